/*
 * Tests the NRV2B decoder and the zlib wrappers for correct output, for refusal of bad input and
 * for staying inside their buffers. NRV2B streams come from sample files and from a small writer
 * and greedy encoder here, whose tokens the decoder must turn back into the same bytes. The zlib
 * half compares with zlib's own calls. In both halves the size argument goes in as the capacity
 * and comes back as the number of bytes produced, so it has to be set again before each call.
 * Random inputs use fixed seeds, so a failing round can be repeated.
 */
#include "EngineCore/LowLevel/Core/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using EngineCore::Compression;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadSample(const std::string& name) {
    std::ifstream file(std::string(PLAYER_TEST_DATA_DIR) + "/nrv2b/" + name, std::ios::binary);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. An unreadable file therefore gives an empty vector, and the callers go on with
    // that.
    EXPECT_TRUE(file.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Decoded {
    bool ok;
    uint32_t size;
    Bytes bytes;  // exactly the capacity, so that ASan sees any write past it
};

Decoded DecodeNRV2B(const Bytes& stream, uint32_t capacity) {
    // size starts as the capacity and is overwritten with the count of bytes decoded, while bytes
    // keeps its full length. Callers with spare room must cut bytes to size before comparing.
    Decoded d{false, capacity, Bytes(capacity)};
    // A copy of exactly the stream's size, so that ASan sees any read past it.
    Bytes source(stream);
    d.ok = Compression::DecompressNRV2B(source.data(), static_cast<uint32_t>(source.size()), d.bytes.data(), &d.size);
    return d;
}

// An NRV2B writer with an 8-bit bit buffer, built from the format: a bit byte is reserved in the output
// when its first bit is written, so it sits where the decoder will fetch it.
class NRV2BWriter {
public:
    void Bit(uint32_t bit) {
        // The byte is remembered by index because literal and offset bytes may be appended before
        // its eight bits are used up, and growing the vector would invalidate a pointer.
        if (used_ == 8) {
            bitByte_ = out_.size();
            out_.push_back(0);
            used_ = 0;
        }
        // Bits fill from the top: 1, 0, 1 give 0x80 | 0x20 = 0xA0.
        if (bit) out_[bitByte_] |= static_cast<uint8_t>(0x80 >> used_);
        ++used_;
    }
    void Byte(uint8_t byte) { out_.push_back(byte); }
    // A number of at least 2: its bits after the leading 1, each followed by a stop bit.
    void Number(uint32_t value) {
        // Finds the highest set bit. It needs a non-zero value, or the shift count would run below
        // 0.
        int top = 31;
        while (!(value >> top)) --top;
        // The stop bit is 1 only after the last bit. 5 is 101 in binary: the leading 1 is implied,
        // then 0 with stop 0 and 1 with stop 1 are written. A value of 1 would write nothing at
        // all, hence the minimum of 2.
        for (int i = top - 1; i >= 0; --i) {
            Bit((value >> i) & 1);
            Bit(i == 0);
        }
    }
    void Literal(uint8_t byte) {
        Bit(1);
        Byte(byte);
    }
    // A match copying length bytes from offset bytes back.
    void Match(uint32_t offset, uint32_t length) {
        Bit(0);
        // The number 2 means "same offset as the last match" and takes no offset byte. Since
        // lastOffset_ starts at 1, even a first match at offset 1 uses this short form.
        if (offset == lastOffset_) {
            Number(2);
        } else {
            // Adding 3 keeps new offsets clear of the 2 that marks a repeat. Offset 300 gives 299
            // = 0x12B, so the prefix is 1 + 3 = 4 and the byte is 0x2B.
            Number(((offset - 1) >> 8) + 3);
            Byte(static_cast<uint8_t>(offset - 1));
            lastOffset_ = offset;
        }
        // Offsets above 0xD00 have one more byte of length implied. The code must come out as at
        // least 1, since two zero bits announce the long form: the shortest match is 2 bytes near
        // and 3 bytes far.
        const uint32_t code = length - 1 - (offset > 0xD00 ? 1 : 0);
        if (code <= 3) {
            Bit(code >> 1);
            Bit(code & 1);
        } else {
            Bit(0);
            Bit(0);
            // Long codes start at 4, so taking 2 off makes them start at 2, the least that Number
            // can write. A near match of 5 bytes has code 4 and is written as 0, 0, then
            // Number(2).
            Number(code - 2);
        }
    }
    Bytes Finish() {
        // The end marker is a match whose offset less 1 has all 32 bits set: (0x1000002 - 3) * 256
        // + 0xFF = 0xFFFFFFFF. It has no length part.
        Bit(0);
        Number(0x1000002);
        Byte(0xFF);
        return out_;
    }

private:
    Bytes out_;
    size_t bitByte_ = 0;
    // Starting as if a byte were full makes the first Bit reserve one; bitByte_ means nothing
    // before that.
    uint32_t used_ = 8;
    // Has to equal the offset the decoder starts with, or a first match in the short form would
    // copy from elsewhere.
    uint32_t lastOffset_ = 1;
};

// Greedy compressor over a bounded window; good enough to produce every kind of token.
Bytes EncodeNRV2B(const Bytes& in) {
    NRV2BWriter w;
    size_t pos = 0;
    while (pos < in.size()) {
        uint32_t bestLength = 0, bestOffset = 0;
        // 6000 reaches well beyond 0xD00 (3328), so matches with the extra implied length byte can
        // turn up too.
        const size_t window = std::min<size_t>(pos, 6000);
        for (size_t offset = 1; offset <= window; ++offset) {
            // The comparison may run past pos into bytes the match itself will produce. A run of
            // one value thus becomes one literal and a long match at offset 1.
            uint32_t length = 0;
            while (pos + length < in.size() && in[pos + length] == in[pos + length - offset]) ++length;
            // A strict comparison keeps the nearest of equally long matches.
            if (length > bestLength) {
                bestLength = length;
                bestOffset = static_cast<uint32_t>(offset);
            }
        }
        // A shorter match would get length code 0, which the decoder takes for the long form. When
        // nothing matches, bestLength is 0 and a literal is written.
        const uint32_t minimum = bestOffset > 0xD00 ? 3 : 2;
        if (bestLength >= minimum) {
            w.Match(bestOffset, bestLength);
            pos += bestLength;
        } else {
            w.Literal(in[pos++]);
        }
    }
    return w.Finish();
}

// Inputs with runs, repeats near and far, and noise.
Bytes MakeInput(std::mt19937& rng, size_t size) {
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0: out.insert(out.end(), rng() % 300 + 1, static_cast<uint8_t>(rng())); break;
            case 1:
                for (uint32_t n = rng() % 40 + 1; n; --n) out.push_back(static_cast<uint8_t>(rng()));
                break;
            // Takes two draws out of four. While out is still empty there is nothing to repeat, so
            // the loop just draws again.
            default:
                if (!out.empty()) {
                    const size_t from = rng() % out.size();
                    // Bounded by the size before copying starts, so from + i stays valid. Indexing
                    // matters, as push_back may move the storage.
                    const size_t length = std::min<size_t>(rng() % 200 + 2, out.size() - from);
                    for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
                }
        }
    }
    // The last piece may overshoot, so the surplus is cut off.
    out.resize(size);
    return out;
}

// Each name stands for a pair of files: .raw holds the plain bytes and .nrv2b the packed ones.
const char* const kSamples[] = {"empty", "single", "text", "zeros", "random", "far"};

}  // namespace

TEST(CompressionNRV2B, DecodesSamplesOfTheUCLCompressor) {
    for (const char* name : kSamples) {
        SCOPED_TRACE(name);
        const Bytes raw = ReadSample(std::string(name) + ".raw");
        const Bytes packed = ReadSample(std::string(name) + ".nrv2b");
        // Even empty data packs to an end marker, so an empty stream means the sample could not be
        // read.
        ASSERT_FALSE(packed.empty());

        const Decoded exact = DecodeNRV2B(packed, static_cast<uint32_t>(raw.size()));
        EXPECT_TRUE(exact.ok);
        EXPECT_EQ(exact.size, raw.size());
        EXPECT_EQ(exact.bytes, raw);

        Decoded roomy = DecodeNRV2B(packed, static_cast<uint32_t>(raw.size() + 100));
        EXPECT_TRUE(roomy.ok);
        // With 100 bytes to spare, size must report what was decoded and not the capacity. It is
        // asserted because the resize below relies on it.
        ASSERT_EQ(roomy.size, raw.size());
        roomy.bytes.resize(roomy.size);
        EXPECT_EQ(roomy.bytes, raw);
    }
}

TEST(CompressionNRV2B, RefusesLeftoverInputShortCapacityAndTruncation) {
    for (const char* name : kSamples) {
        SCOPED_TRACE(name);
        const Bytes raw = ReadSample(std::string(name) + ".raw");
        const Bytes packed = ReadSample(std::string(name) + ".nrv2b");
        const uint32_t rawSize = static_cast<uint32_t>(raw.size());

        // One byte more: every byte is decoded, but input is left over.
        Bytes longer = packed;
        longer.push_back(0);
        const Decoded extra = DecodeNRV2B(longer, rawSize);
        EXPECT_FALSE(extra.ok);
        EXPECT_EQ(extra.size, rawSize);
        EXPECT_EQ(extra.bytes, raw);

        if (rawSize > 0) {
            const Decoded small = DecodeNRV2B(packed, rawSize - 1);
            EXPECT_FALSE(small.ok);
            EXPECT_LE(small.size, rawSize - 1);
        }

        // Truncations: every length near the end, a spread of lengths before.
        const size_t step = std::max<size_t>(1, packed.size() / 300);
        // About 300 lengths are spread over a large stream, then the last 20 are tried one by one.
        // Whatever the cut, the end marker is incomplete, so the decoder must refuse even when all
        // the data came through.
        for (size_t length = 0; length < packed.size(); length += (length + 20 >= packed.size() ? 1 : step)) {
            const Decoded cut = DecodeNRV2B(Bytes(packed.begin(), packed.begin() + length), rawSize);
            EXPECT_FALSE(cut.ok) << "length " << length;
            EXPECT_LE(cut.size, rawSize);
        }
    }
}

TEST(CompressionNRV2B, RoundTripsEveryTokenKind) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        // The size can be 0, which leaves a stream holding just the end marker.
        const Bytes raw = MakeInput(rng, rng() % 9000);
        const Bytes packed = EncodeNRV2B(raw);
        const Decoded d = DecodeNRV2B(packed, static_cast<uint32_t>(raw.size()));
        ASSERT_TRUE(d.ok) << "round " << round;
        ASSERT_EQ(d.bytes, raw) << "round " << round;
    }
}

TEST(CompressionNRV2B, RefusesStreamsThatBreakItsBounds) {
    // written is the number of bytes the decoder must report when it stops at the bad token.
    struct Case {
        const char* what;
        Bytes stream;
        uint32_t capacity;
        uint32_t written;
    };
    auto build = [](auto&& body) {
        NRV2BWriter w;
        body(w);
        return w.Finish();
    };
    // A match that does not fit is not copied in part: after 'a' 4 of 5 bytes are left, the match
    // needs 5, and the count stays at 1.
    const Case cases[] = {
        {"match before the start of the output", build([](NRV2BWriter& w) { w.Match(1, 2); }), 10, 0},
        {"match reaching back past the start", build([](NRV2BWriter& w) { w.Literal('a'); w.Match(2, 2); }), 10, 1},
        {"match longer than the room left", build([](NRV2BWriter& w) { w.Literal('a'); w.Match(1, 5); }), 5, 1},
        {"literal past the capacity", build([](NRV2BWriter& w) { w.Literal('a'); w.Literal('b'); }), 1, 1},
        {"offset prefix beyond the end marker's",
         [] {
             NRV2BWriter w;
             w.Bit(0);
             // One above the end marker's prefix. (0x1000003 - 3) * 256 is 2^32, which wraps to 0
             // in 32 bits and would pass for offset 1 without a limit on the prefix.
             w.Number(0x1000003);
             w.Byte(0);
             return w.Finish();
         }(),
         10, 0},
        {"only a bit byte of zeros", Bytes{0x00}, 10, 0},
        {"no input at all", Bytes{}, 10, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodeNRV2B(c.stream, c.capacity);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.size, c.written) << c.what;
    }

    // A match may overlap its own output: one literal repeated by a long match.
    const Bytes run = build([](NRV2BWriter& w) {
        w.Literal('z');
        w.Match(1, 999);
    });
    const Decoded d = DecodeNRV2B(run, 1000);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, Bytes(1000, 'z'));

    Bytes out(10);
    // Set to a non-zero capacity so that the 0 expected below must have been written by the
    // refused call.
    uint32_t size = 10;
    EXPECT_FALSE(Compression::DecompressNRV2B(nullptr, 4, out.data(), &size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(Compression::DecompressNRV2B(run.data(), static_cast<uint32_t>(run.size()), out.data(), nullptr));
}

TEST(CompressionNRV2B, HostileInputStaysWithinItsBuffers) {
    std::mt19937 rng(99);
    const Bytes packed = ReadSample("text.nrv2b");
    for (int round = 0; round < 3000; ++round) {
        Bytes stream;
        if (round % 2) {
            stream.resize(rng() % 200);
            for (auto& b : stream) b = static_cast<uint8_t>(rng());
        } else {
            stream = packed;
            // The | 1 keeps the mask from being 0, so each flip changes its byte.
            for (int flips = rng() % 4 + 1; flips; --flips) stream[rng() % stream.size()] ^= static_cast<uint8_t>(rng() | 1);
        }
        const uint32_t capacity = rng() % 3000;
        // ok is not checked, since a damaged stream may still happen to decode. What counts is the
        // reported size, and the exactly sized buffers that let ASan see a stray access.
        const Decoded d = DecodeNRV2B(stream, capacity);
        ASSERT_LE(d.size, capacity);
    }
}

TEST(CompressionZLib, CompressesAtLevelNineAndRoundTrips) {
    std::mt19937 rng(7);
    // For size 0 the data pointers of the empty vectors may be null, and both directions must
    // still succeed.
    for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(50000)}) {
        SCOPED_TRACE(size);
        const Bytes raw = MakeInput(rng, size);
        // compressBound is zlib's worst case for this size, so lack of room can't be the reason
        // for a failure.
        Bytes packed(compressBound(static_cast<uLong>(size)));
        uint32_t packedSize = static_cast<uint32_t>(packed.size());
        ASSERT_TRUE(Compression::CompressZLib(raw.data(), static_cast<uint32_t>(size), packed.data(), &packedSize));
        packed.resize(packedSize);

        // The very stream that zlib itself makes at level 9.
        Bytes reference(compressBound(static_cast<uLong>(size)));
        uLongf referenceSize = reference.size();
        ASSERT_EQ(compress2(reference.data(), &referenceSize, raw.data(), static_cast<uLong>(size), 9), Z_OK);
        reference.resize(referenceSize);
        EXPECT_EQ(packed, reference);

        Bytes back(size);
        uint32_t backSize = static_cast<uint32_t>(size);
        ASSERT_TRUE(Compression::DecompressZLib(packed.data(), packedSize, back.data(), &backSize));
        EXPECT_EQ(backSize, size);
        EXPECT_EQ(back, raw);
    }
}

TEST(CompressionZLib, DecompressesStreamsOfZLibAndRefusesWhatDoesNotFit) {
    const Bytes raw = ReadSample("text.raw");
    Bytes packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedSize = packed.size();
    // Level 1 here, to show that decoding doesn't depend on the level used for packing.
    ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 1), Z_OK);
    packed.resize(packedSize);

    Bytes out(raw.size() + 10);
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_TRUE(Compression::DecompressZLib(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), &size));
    EXPECT_EQ(size, raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), out.begin()));

    // One byte short of the data: the call must fail and report no more than the room it had.
    Bytes small(raw.size() - 1);
    size = static_cast<uint32_t>(small.size());
    EXPECT_FALSE(Compression::DecompressZLib(packed.data(), static_cast<uint32_t>(packed.size()), small.data(), &size));
    EXPECT_LE(size, small.size());

    size = static_cast<uint32_t>(out.size());
    // A zlib stream ends with a 4-byte checksum. Cutting 3 bytes leaves the data whole but the
    // checksum incomplete, which must count as failure.
    EXPECT_FALSE(Compression::DecompressZLib(packed.data(), static_cast<uint32_t>(packed.size() - 3), out.data(), &size));

    // Too small for any zlib stream, whose header and checksum alone take 6 bytes.
    Bytes tiny(4);
    size = 4;
    EXPECT_FALSE(Compression::CompressZLib(raw.data(), static_cast<uint32_t>(raw.size()), tiny.data(), &size));
}

TEST(CompressionZLib, HostileInputStaysWithinItsBuffers) {
    std::mt19937 rng(5);
    const Bytes raw = ReadSample("text.raw");
    Bytes packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    packed.resize(packedSize);
    for (int round = 0; round < 1000; ++round) {
        Bytes stream;
        if (round % 2) {
            stream.resize(rng() % 300);
            for (auto& b : stream) b = static_cast<uint8_t>(rng());
        } else {
            stream = packed;
            // The first two bytes are the zlib header. Sparing them lets the damage reach the
            // compressed data or the checksum instead of being refused at once.
            stream[2 + rng() % (stream.size() - 2)] ^= static_cast<uint8_t>(rng() | 1);
        }
        Bytes out(rng() % 30000);
        uint32_t size = static_cast<uint32_t>(out.size());
        // The result is ignored because random bytes may fail at any point; size must stay within
        // the capacity in either case.
        Compression::DecompressZLib(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), &size);
        ASSERT_LE(size, out.size());
    }
}
