// The Ogg Vorbis decoder over memory and its callbacks.

#include "EngineCore/LowLevel/Sound/OGGMemoryDecoder.h"

#include "support/SoundTesting.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace EngineCore;

namespace {

TEST(OGGMemoryDecoder, CallbacksStayInsideTheBlock) {
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OGGMemoryDecoder decoder;
    decoder.SetSource(data, sizeof(data));
    char out[16] = {};
    // Each row starts where the previous one ended: 4, then 4 + 3 = 7, then 107 is cut to 10, then
    // 10 - 20 is raised to 0, and 50 is cut to 10. The last two rows start at 10 and stay there.
    // Every seek answers 0, even when the target was clamped.
    const struct {
        int64_t offset;
        int whence;
        uint32_t position;
    } seeks[] = {{4, SEEK_SET, 4}, {3, SEEK_CUR, 7}, {100, SEEK_CUR, 10}, {-20, SEEK_CUR, 0}, {50, SEEK_SET, 10},
                 {-3, SEEK_END, 10}, {2, 99, 10}};
    for (const auto& s : seeks) {
        EXPECT_EQ(OGGMemoryDecoder::SeekCallback(&decoder, s.offset, s.whence), 0);
        EXPECT_EQ(decoder.GetPosition(), s.position) << s.offset << " " << s.whence;
        EXPECT_EQ(OGGMemoryDecoder::TellCallback(&decoder), static_cast<long>(s.position));
    }
    // At the end a read answers 0; from 6, asking 4 x 3 bytes gives the 4 left.
    EXPECT_EQ(OGGMemoryDecoder::ReadCallback(out, 1, 5, &decoder), 0u);
    OGGMemoryDecoder::SeekCallback(&decoder, 6, SEEK_SET);
    // The answer counts bytes, not items as fread would: one whole item of 4 bytes is reported as
    // 4.
    EXPECT_EQ(OGGMemoryDecoder::ReadCallback(out, 4, 3, &decoder), 4u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(decoder.GetPosition(), 10u);
    EXPECT_EQ(OGGMemoryDecoder::CloseCallback(&decoder), 0);
}

TEST(OGGMemoryDecoder, DecodesRewindsAndReportsItsStream) {
    // Half a second at 22050 Hz is 11025 frames; in 16-bit stereo each takes 4 bytes, so the
    // decoded size is 44100.
    const std::vector<int16_t> tone = SoundTesting::Tone(440.0, 0.5, 22050);
    const std::vector<uint8_t> ogg = SoundTesting::OggVorbis(SoundTesting::Interleave(tone, tone), 2, 22050);
    ASSERT_FALSE(ogg.empty());
    OGGMemoryDecoder decoder;
    EXPECT_EQ(decoder.GetChannels(), 0u);
    EXPECT_EQ(decoder.GetPCMSize(), -1);
    EXPECT_EQ(decoder.ReadPCM(nullptr, 10), 0);
    ASSERT_TRUE(decoder.Open(ogg.data(), static_cast<uint32_t>(ogg.size())));
    EXPECT_EQ(decoder.GetChannels(), 2u);
    EXPECT_EQ(decoder.GetRate(), 22050u);
    EXPECT_GT(decoder.GetNominalBitrate(), 0);
    EXPECT_EQ(decoder.GetPCMSize(), static_cast<int32_t>(tone.size() * 4));
    EXPECT_NEAR(decoder.GetLength(), 0.5f, 1e-3f);

    // The 100 spare bytes let the later read ask for more than is left: after the first 1000 bytes
    // it asks for 44200 and gets 43100, and the next read gets 0.
    std::vector<uint8_t> pcm(decoder.GetPCMSize() + 100);
    EXPECT_EQ(decoder.ReadPCM(pcm.data(), 0), 0);
    EXPECT_EQ(decoder.ReadPCM(pcm.data(), 1000), 1000);
    EXPECT_GT(decoder.GetCursor(), 0.0f);
    EXPECT_EQ(decoder.ReadPCM(pcm.data(), static_cast<uint32_t>(pcm.size())), decoder.GetPCMSize() - 1000);
    EXPECT_EQ(decoder.ReadPCM(pcm.data(), 100), 0);
    EXPECT_TRUE(decoder.Rewind());
    EXPECT_EQ(decoder.GetCursor(), 0.0f);
    EXPECT_EQ(decoder.ReadPCM(pcm.data(), 4), 4);
    decoder.Close();
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_FALSE(decoder.Rewind());
    // The first 40 bytes are too little of the stream to open, so a cut file fails here and not
    // during decoding.
    EXPECT_FALSE(decoder.Open(ogg.data(), 40));
    EXPECT_FALSE(decoder.Open(nullptr, 0));
}

}  // namespace
