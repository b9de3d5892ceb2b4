// Voice streams: the ADPCM codec steps, the output bookkeeping, the transform and the converter's mix.

#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/SoundTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace EngineCore;

namespace {

// Returns a copy, so the bytes stay valid after the stream consumes or compacts its buffer.
std::vector<uint8_t> Bytes(const Buffer& buffer) {
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetDataSize());
}

// An odd last byte is dropped by the division. The empty check keeps memcpy from being called with
// pointers that may be null.
std::vector<int16_t> Samples(const Buffer& buffer) {
    std::vector<int16_t> out(buffer.GetDataSize() / 2);
    if (!out.empty()) std::memcpy(out.data(), buffer.GetData(), out.size() * 2);
    return out;
}

// Compacting before adding drops the bytes already read, so after this call the input cursor no
// longer counts from where it did before. Tests that compare cursors must keep that in mind. Both
// steps happen under one input lock.
void Append(SNDStream& stream, const void* data, uint32_t size) {
    stream.LockInput();
    stream.CompactInput();
    stream.GetInputAudioBuffer().AddData(size, data);
    stream.UnlockInput();
}

// Estimates pitch from sign changes, with zero counted as positive. n crossings span n - 1 half
// periods: crossings at samples 10, 22 and 35 at 11025 Hz give 2 / 2 * 11025 / 25 = 441 Hz. Fewer
// than three return 0, which also avoids dividing by a zero distance.
double ZeroCrossingFrequency(const std::vector<int16_t>& samples, uint32_t rate) {
    size_t crossings = 0, first = 0, last = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) == (samples[i] < 0)) continue;
        if (crossings++ == 0) first = i;
        last = i;
    }
    return crossings < 3 ? 0.0 : (crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
}

// An encoder at 11025 Hz, set up.
struct Encoder {
    SNDStream stream;
    Encoder() {
        stream.SetTask(SNDStream::kTaskEncode);
        stream.SetChannels(1);
        stream.SetRate(11025);
        stream.SetQuality(0.1f);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor.
        EXPECT_TRUE(stream.SetupEncoder());
    }
    // Everything the encoder makes of pcm, taking its output after each step.
    std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm) {
        Append(stream, pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
        std::vector<uint8_t> out;
        // Normally ends at the first step that yields nothing; the cap of 100 only stops a loop
        // that would not end. Input too short for another step stays in the stream and is missing
        // from the result.
        for (int i = 0; i < 100; ++i) {
            stream.Encode();
            stream.LockOutput();
            const std::vector<uint8_t> step = Bytes(stream.GetOutputAudioBuffer().GetData());
            // The step was copied before being consumed. Taking exactly its size empties the
            // output, without which the next Encode() would do nothing.
            stream.Consume(static_cast<uint32_t>(step.size()));
            stream.UnlockOutput();
            if (step.empty()) break;
            out.insert(out.end(), step.begin(), step.end());
        }
        return out;
    }
};

TEST(SNDStream, SetUpNeedsFormatAndForEncodingAQuality) {
    SNDStream stream;
    EXPECT_EQ(stream.GetRate(), 0u);
    EXPECT_FALSE(stream.SetupDecoder());
    EXPECT_FALSE(stream.Decode());
    stream.SetChannels(1);
    stream.SetRate(8000);
    EXPECT_FALSE(stream.SetupEncoder());  // quality 0
    // Channels were set above, yet the getter still answers 0: the requested format takes effect
    // only when a set-up succeeds.
    EXPECT_EQ(stream.GetChannels(), 0u);
    EXPECT_TRUE(stream.SetupDecoder());
    EXPECT_EQ(stream.GetChannels(), 1u);
    EXPECT_EQ(stream.GetRate(), 8000u);
    EXPECT_EQ(stream.GetOutputAudioBuffer().GetRate(), 8000u);
    stream.SetQuality(0.5f);
    EXPECT_TRUE(stream.SetupEncoder());
    // The encode bit is present although this test never calls SetTask(), so SetupEncoder() sets
    // it.
    EXPECT_EQ(stream.GetTask() & SNDStream::kTaskEncode, SNDStream::kTaskEncode);
}

TEST(SNDStream, AnEncoderStepTakesAPowerOfTwoAndWaitsForItsOutputToBeTaken) {
    Encoder encoder;
    // A duration of 1500 / 11025 seconds is chosen to give exactly 1500 samples, or 3000 bytes.
    const std::vector<int16_t> pcm = SoundTesting::Tone(300.0, 1500.0 / 11025.0, 11025);
    ASSERT_EQ(pcm.size() * 2, 3000u);
    Append(encoder.stream, pcm.data(), 3000);
    ASSERT_TRUE(encoder.stream.Encode());
    // 2048 bytes: 1024 samples, 512 ADPCM bytes and a header before data bytes 1 and 257; 952 bytes wait.
    EXPECT_EQ(encoder.stream.GetInputCursor(), 2048u);
    const std::vector<uint8_t> out = Bytes(encoder.stream.GetOutputAudioBuffer().GetData());
    ASSERT_EQ(out.size(), 512u + 2 * 4);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(out[1], 0);  // index and predictor of the first block: the starting state
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    // The first block takes bytes 0 to 3 for its header and 4 to 259 for data, so the second
    // header starts at 260. Its last byte of data is at 519, which matches the total of 520.
    EXPECT_EQ(out[4 + 256], 0x55);
    // Output not taken: the next step does nothing.
    encoder.stream.Encode();
    EXPECT_EQ(encoder.stream.GetInputCursor(), 2048u);
    // 952 bytes left: 512 is at most 11025 / 8 bytes, so they wait for more.
    encoder.stream.LockOutput();
    encoder.stream.Consume(static_cast<uint32_t>(out.size()));
    encoder.stream.UnlockOutput();
    encoder.stream.Encode();
    // The cursor stays at 2048 rather than returning to 0 because Encode() does not compact the
    // input; Append() does that.
    EXPECT_EQ(encoder.stream.GetInputCursor(), 2048u);
    EXPECT_TRUE(encoder.stream.GetOutputAudioBuffer().GetData().IsEmpty());
}

TEST(SNDStream, EncodedVoiceDecodesBackToItsPitch) {
    Encoder encoder;
    const std::vector<int16_t> tone = SoundTesting::Tone(440.0, 1.0, 11025, 6000);
    const std::vector<uint8_t> adpcm = encoder.EncodeAll(tone);
    ASSERT_GT(adpcm.size(), 2000u);

    SNDStream decoder;
    decoder.SetTask(SNDStream::kTaskDecode);
    decoder.SetChannels(1);
    decoder.SetRate(11025);
    ASSERT_TRUE(decoder.SetupDecoder());
    Append(decoder, adpcm.data(), static_cast<uint32_t>(adpcm.size()));
    // The first step only notes what is there; later steps decode what is due, paced by the clock.
    decoder.Decode();
    EXPECT_TRUE(decoder.GetOutputAudioBuffer().GetData().IsEmpty());
    // Adds no bytes; it only compacts the input.
    Append(decoder, adpcm.data(), 0);
    const uint8_t more = 0x77;
    for (int i = 0; i < 40; ++i) {
        Append(decoder, &more, 1);  // something new arrives every step
        // 40 steps of 0.02 s make 0.8 s, or about 8820 samples due at 11025 Hz. The check for more
        // than 4000 leaves ample room for pacing.
        decoder.AdvanceTime(0.02f);
        decoder.Decode();
    }
    EXPECT_TRUE(decoder.HasDecoded());
    const std::vector<int16_t> decoded = Samples(decoder.GetOutputAudioBuffer().GetData());
    ASSERT_GT(decoded.size(), 4000u);
    // 500 samples are cut from both ends so that the codec's run-in and the tail do not disturb
    // the estimate. The size check above keeps this range valid.
    EXPECT_NEAR(ZeroCrossingFrequency(std::vector<int16_t>(decoded.begin() + 500, decoded.end() - 500), 11025), 440.0, 10.0);
    EXPECT_GT(decoder.GetPeak(), 256u);
}

TEST(SNDStream, TheDecoderTakesHeadersOnlyAtBlockStarts) {
    // The first byte goes in alone because the first Decode() only takes note of the input. The
    // rest follows with the clock advanced, so that one further step does all the decoding. A low
    // rate of 1000 Hz keeps the number of samples due small enough to check by hand.
    auto decode = [](const std::vector<uint8_t>& bytes) {
        SNDStream decoder;
        decoder.SetTask(SNDStream::kTaskDecode);
        decoder.SetChannels(1);
        decoder.SetRate(1000);
        EXPECT_TRUE(decoder.SetupDecoder());
        Append(decoder, bytes.data(), 1);
        decoder.Decode();
        Append(decoder, bytes.data() + 1, static_cast<uint32_t>(bytes.size() - 1));
        decoder.AdvanceTime(0.012f);  // 12 samples due: 6 bytes
        decoder.Decode();
        return Samples(decoder.GetOutputAudioBuffer().GetData());
    };
    // A header (index 10, predictor 1000) then data: decoding starts from the header's state.
    std::vector<uint8_t> withHeader = {0x55, 10, 0xE8, 0x03, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    // The predictor is little-endian: 0xE8, 0x03 is 0x03E8, or 1000. The padding ensures that the
    // amount decoded is limited by the clock and not by the input.
    withHeader.resize(40, 0x00);
    const std::vector<int16_t> a = decode(withHeader);
    // The twelve samples come from the six 0x11 bytes, two per byte; the four header bytes produce
    // none.
    ASSERT_EQ(a.size(), 12u);
    // Code 1 at index 10 (step 19): delta = 2 + 4 = 6 over 1000; the index drops to 9 (step 17).
    EXPECT_EQ(a[0], 1006);
    // 17 >> 3 is 2 and 17 >> 2 is 4, so the expected value is 1012.
    EXPECT_EQ(a[1], 1006 + (17 >> 3) + (17 >> 2));
    // Without a header: predictor 0, index 0 (step 7, delta 1 for code 1); 0x55 later is data.
    std::vector<uint8_t> noHeader = {0x11, 0x55, 0x11, 0x11, 0x11, 0x11};
    noHeader.resize(40, 0x00);
    const std::vector<int16_t> b = decode(noHeader);
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b[0], 1);
    // The second code adds 1 again because the index is already 0 and cannot drop further, so the
    // step stays at 7.
    EXPECT_EQ(b[1], 2);
}

TEST(SNDStream, HostileInputNeverReadsPastItsBytes) {
    std::vector<uint8_t> bytes(4096);
    uint32_t x = 12345;
    // A fixed generator gives repeatable noise, and roughly one byte in seven is forced to 0x55,
    // so header marks turn up often, including close to the end of a piece.
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
        if ((x >> 8) % 7 == 0) b = 0x55;
    }
    // The rates span both extremes of pacing. At 1 Hz half a second is less than one sample due,
    // while at 44100 Hz it is 22050 samples, or 11025 bytes, far more than the whole input.
    for (uint32_t rate : {1u, 8000u, 44100u}) {
        SNDStream decoder;
        decoder.SetTask(SNDStream::kTaskDecode);
        decoder.SetChannels(1);
        decoder.SetRate(rate);
        ASSERT_TRUE(decoder.SetupDecoder());
        // Pieces of 97 bytes do not line up with the 256-byte blocks, so headers get split between
        // calls. The last piece holds only 22 bytes, hence the std::min.
        for (size_t at = 0; at < bytes.size(); at += 97) {
            Append(decoder, bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(97, bytes.size() - at)));
            decoder.AdvanceTime(0.5f);
            decoder.Decode();
        }
        EXPECT_LE(decoder.GetInputCursor(), bytes.size());
    }
}

TEST(SNDStream, ConsumeAndCompactKeepTheirCursors) {
    SNDStream stream;
    stream.SetChannels(1);
    stream.SetRate(8000);
    ASSERT_TRUE(stream.SetupDecoder());
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Buffer& out = stream.GetOutputAudioBuffer().GetData();
    // Before anything was decoded, consuming past the end only empties.
    out.AddData(10, ten);
    // Consuming takes bytes from the front: 4 of 10 leave 6, beginning with the value 4.
    stream.Consume(4);
    EXPECT_EQ(out.GetDataSize(), 6u);
    EXPECT_EQ(out.GetData()[0], 4);
    stream.Consume(50);
    EXPECT_EQ(out.GetDataSize(), 0u);
    // The output cursor did not run ahead even though 54 bytes were asked for and only 10 existed.
    EXPECT_EQ(stream.GetOutputCursor(), 0u);

    // Input: a cursor past the bytes is carried over; inside them the read bytes go.
    Append(stream, ten, 10);
    // Nothing has been read yet, so the cursor is 0 and compacting must keep the ten bytes.
    stream.CompactInput();
    EXPECT_EQ(stream.GetInputAudioBuffer().GetDataSize(), 10u);
    stream.Reset();
    EXPECT_EQ(stream.GetInputCursor(), 0u);
}

TEST(SNDStream, TheTransformRoundTripsAndFindsATone) {
    const uint32_t n = 64;
    std::vector<float> data(2 * n), original;
    for (uint32_t i = 0; i < n; ++i) {
        // Values are stored as real and imaginary pairs. Five whole cycles fit into the 64 points,
        // so the tone falls exactly on a bin and does not leak into its neighbours.
        data[2 * i] = static_cast<float>(std::cos(2.0 * M_PI * 5.0 * i / n));
        data[2 * i + 1] = 0.0f;
    }
    original = data;
    SNDStream::FFT(data.data(), n, 1);
    // A real cosine splits evenly between bin 5 and its mirror, bin 59, each holding 64 / 2 = 32.
    EXPECT_NEAR(data[2 * 5], n / 2.0, 1e-3);
    EXPECT_NEAR(data[2 * (n - 5)], n / 2.0, 1e-3);
    EXPECT_NEAR(data[2 * 7], 0.0, 1e-3);
    SNDStream::FFT(data.data(), n, -1);
    // Neither direction scales, so forward and back multiply the data by n, which is divided out
    // here.
    for (uint32_t i = 0; i < 2 * n; ++i) EXPECT_NEAR(data[i] / n, original[i], 1e-4) << i;
}

// Mixing through a converter whose passes the test runs by hand.
class SNDMixTest : public ::testing::Test {
protected:
    // With manual passes the mix changes only when a test calls RunPass(), which makes the
    // contents of the buffers predictable.
    void SetUp() override { m_device.GetConverter().SetManualPasses(true); }
    void TearDown() override {
        // The converter holds plain pointers to the streams, and m_s is destroyed before m_device,
        // so they must be taken out here. A stream that a test has already removed is passed
        // again.
        for (SNDStream* stream : m_streams) m_device.GetConverter().RemoveStream(stream);
    }
    // Task, channels and rate are set before AddStream(), which decides from them whether the
    // stream can join the mix.
    SNDStream* Add(SNDStream& stream, uint32_t rate, uint32_t channels = 1) {
        stream.SetTask(SNDStream::kTaskDecode | SNDStream::kTaskMix);
        stream.SetChannels(channels);
        stream.SetRate(rate);
        EXPECT_TRUE(m_device.AddStream(&stream));
        m_streams.push_back(&stream);
        return &stream;
    }
    // Places samples directly in the output as if they had been decoded. The peak must be given by
    // hand, since no decoding step computes it and the mix uses it to pick out quiet streams.
    static void Fill(SNDStream& stream, const std::vector<int16_t>& samples, uint32_t peak) {
        stream.LockOutput();
        stream.GetOutputAudioBuffer().GetData().AddData(static_cast<uint32_t>(samples.size() * 2), samples.data());
        stream.SetPeak(peak);
        stream.UnlockOutput();
    }
    std::vector<int16_t> Mixed() { return Samples(m_device.GetConverter().GetMixBuffer().GetData()); }

    SNDDevice m_device;
    // Members, so that they outlive TearDown, which takes them out of the converter.
    SNDStream m_s[4];
    std::vector<SNDStream*> m_streams;
};

TEST_F(SNDMixTest, StreamsOfTheMixRateJoinAndOthersPlayAlone) {
    SNDStream &a = m_s[0], &b = m_s[1], &c = m_s[2], &stereo = m_s[3];
    Add(a, 11025);
    Add(b, 11025);
    Add(c, 22050);
    Add(stereo, 11025, 2);
    // The first stream fixes the mix rate at 11025 and the second matches it. The third differs in
    // rate and the fourth in channels, so neither is counted.
    EXPECT_EQ(m_device.GetConverter().GetMixingStreamCount(), 2u);
    EXPECT_EQ(m_device.GetConverter().GetMixBuffer().GetRate(), 11025u);
    EXPECT_TRUE(a.GetTask() & SNDStream::kTaskMix);
    // Add() asked for mixing on each stream; the converter clears the bit on those that must play
    // alone.
    EXPECT_FALSE(c.GetTask() & SNDStream::kTaskMix);
    EXPECT_FALSE(stereo.GetTask() & SNDStream::kTaskMix);
    m_device.RemoveStream(&b);
    EXPECT_EQ(m_device.GetConverter().GetMixingStreamCount(), 1u);
    EXPECT_FALSE(m_device.GetConverter().IsListed(&b));
}

TEST_F(SNDMixTest, LaterStreamsBlendOverTheFirstAndZerosLeaveIt) {
    SNDStream &a = m_s[0], &b = m_s[1];
    Add(a, 8000);
    Add(b, 8000);
    a.SetAudioPanning(1.0f, 0.5f);
    Fill(a, {1000, 2000, -3000, 4000}, 4000);
    Fill(b, {0, 1000, 1000, 0}, 1000);
    // 0.0001 s is less than one sample at 8000 Hz, and the streams have no encoded input, so what
    // is mixed is just what Fill() supplied.
    m_device.GetConverter().RunPass(0.0001f);
    const std::vector<int16_t> mix = Mixed();
    // Four mono samples become four stereo frames, left and right interleaved.
    ASSERT_EQ(mix.size(), 8u);
    // Frame 0: b is 0 there, so a's (1000, 500) stays.
    EXPECT_EQ(mix[0], 1000);
    EXPECT_EQ(mix[1], 500);
    // Frame 1: 2000 + 1000 - (1000 x 2000 >> 16).
    EXPECT_EQ(mix[2], 2000 + 1000 - ((1000 * 2000) >> 16));
    // a's panning halves its right side to 1000. 1000 * 1000 >> 16 is 15, so the result is 1985.
    EXPECT_EQ(mix[3], 1000 + 1000 - ((1000 * 1000) >> 16));
    // The shift of a negative product rounds down: -3000000 >> 16 is -46, so the result is -1954.
    EXPECT_EQ(mix[4], -3000 + 1000 - ((1000 * -3000) >> 16));
    EXPECT_EQ(mix[6], 4000);
    EXPECT_TRUE(a.GetOutputAudioBuffer().GetData().IsEmpty());
    EXPECT_TRUE(b.GetOutputAudioBuffer().GetData().IsEmpty());
}

TEST_F(SNDMixTest, QuietStreamsAreConsumedUnmixedAndMutedOnesAreNotWaitedFor) {
    SNDStream &loud = m_s[0], &quiet = m_s[1], &muted = m_s[2];
    Add(loud, 8000);
    Add(quiet, 8000);
    Add(muted, 8000);
    // This stream has no output at all. If it counted towards the shortest stream, the pass would
    // mix nothing.
    muted.SetAudioPanning(0.0f, 0.0f);
    Fill(loud, {3000, 3000, 3000, 3000}, 3000);
    Fill(quiet, {200, 200}, 200);
    m_device.GetConverter().RunPass(0.0001f);
    // The quiet stream holds the least (2 samples): two frames, loud's only.
    const std::vector<int16_t> mix = Mixed();
    // Two frames of two channels give four values.
    ASSERT_EQ(mix.size(), 4u);
    EXPECT_EQ(mix[0], 3000);
    EXPECT_EQ(mix[1], 3000);
    EXPECT_TRUE(quiet.GetOutputAudioBuffer().GetData().IsEmpty());
    // Of loud's 8 bytes, the two mixed samples took 4. The rest waits for a later pass.
    EXPECT_EQ(loud.GetOutputAudioBuffer().GetData().GetDataSize(), 4u);
}

}  // namespace
