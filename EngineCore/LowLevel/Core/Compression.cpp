#include "EngineCore/LowLevel/Core/Compression.h"

#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <zlib.h>

namespace EngineCore {

namespace {

// Bits of an NRV2B stream with an 8-bit bit buffer: each bit byte is taken from the input at the moment
// the first of its bits is needed, so bit bytes sit between the literal and offset bytes in decoding
// order. Bits are read most significant first; a marker bit shifted along tells when the byte is used up.
struct NRV2BInput {
    const uint8_t* data;
    uint32_t size;
    uint32_t pos = 0;
    uint32_t bits = 0;

    // Reads the next bit; false when a new bit byte would lie past the end of the input.
    bool Bit(uint32_t& bit) {
        if (bits & 0x7F) {
            bits <<= 1;
        } else {
            if (pos >= size) return false;
            bits = (static_cast<uint32_t>(data[pos++]) << 1) | 1;
        }
        bit = (bits >> 8) & 1;
        return true;
    }

    // Reads a variable-length number: value = value * 2 + bit, each step followed by a stop bit (1 ends
    // it). False on an input overrun, when the input is used up before the number ends, or when the
    // value reaches bound.
    bool Number(uint32_t& value, uint32_t bound) {
        uint32_t bit;
        do {
            if (!Bit(bit)) return false;
            value = value * 2 + bit;
            if (pos >= size || value >= bound) return false;
            if (!Bit(bit)) return false;
        } while (!bit);
        return true;
    }

    bool HasByte() const { return pos < size; }
    uint8_t Byte() { return data[pos++]; }
};

// Prefix of the end marker's offset, (0xFFFFFF + 3); larger prefixes are corrupt.
constexpr uint32_t kMaxOffsetPrefix = 0x1000002;
// Matches farther back than this are one byte longer than their length code says.
constexpr uint32_t kFarOffset = 0xD00;

// Decodes into out[0, capacity); o receives the bytes written. True on the end marker with no input left.
bool DecodeNRV2B(NRV2BInput& in, uint8_t* out, uint32_t capacity, uint32_t& o) {
    uint32_t lastOffset = 1;
    uint32_t bit;
    for (;;) {
        for (;;) {
            if (!in.Bit(bit)) return false;
            if (!bit) break;
            if (!in.HasByte() || o >= capacity) return false;
            out[o++] = in.Byte();
        }

        uint32_t m = 1;
        if (!in.Number(m, kMaxOffsetPrefix + 1)) return false;
        uint32_t offset = lastOffset;
        if (m != 2) {
            if (!in.HasByte()) return false;
            offset = (m - 3) * 256 + in.Byte();
            if (offset == 0xFFFFFFFFu) return in.pos == in.size;
            offset += 1;
            lastOffset = offset;
        }

        uint32_t high, low;
        if (!in.Bit(high) || !in.Bit(low)) return false;
        uint32_t n = high * 2 + low;
        if (n == 0) {
            n = 1;
            if (!in.Number(n, capacity)) return false;
            n += 2;
        }
        if (offset > kFarOffset) n += 1;

        if (static_cast<uint64_t>(o) + n + 1 > capacity || offset > o) return false;
        // Byte by byte, so that a match overlapping its own output repeats the last bytes.
        for (uint32_t k = 0; k <= n; ++k, ++o) out[o] = out[o - offset];
    }
}

// zlib's state (its window, its tables) is the engine's own block: of a fixed size, whatever the stream,
// it never comes back refused, so a stream that does not inflate is a damaged one, never one the heap left
// short. A counted array keeps its size for the free.
voidpf ZLibAlloc(voidpf, uInt items, uInt size) {
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    if (bytes == 0 || bytes > Memory::kMaxBlockSize) return Z_NULL;
    return Memory::AllocArrayBlock(static_cast<uint32_t>(bytes), 1, MemoryTag::None, __FILE__, __LINE__);
}

void ZLibFree(voidpf, voidpf block) { Memory::FreeArrayBlock(block, 1); }

}  // namespace

bool Compression::DecompressNRV2B(const void* source, uint32_t sourceSize, void* dest, uint32_t* destSize) {
    if (!destSize) return false;
    const uint32_t capacity = dest ? *destSize : 0;
    *destSize = 0;
    if (!source && sourceSize) return false;
    NRV2BInput in{static_cast<const uint8_t*>(source), sourceSize};
    return DecodeNRV2B(in, static_cast<uint8_t*>(dest), capacity, *destSize);
}

bool Compression::DecompressZLib(const void* source, uint32_t sourceSize, void* dest, uint32_t* destSize) {
    if (!destSize) return false;
    if ((!source && sourceSize) || (!dest && *destSize)) {
        *destSize = 0;
        return false;
    }
    // uncompress's stream, its state from the engine's allocator. Without room, a byte of its own tells a
    // stream of nothing from one that has bytes for it.
    const uint32_t capacity = *destSize;
    Bytef spare = 0;
    z_stream stream = {};
    stream.zalloc = &ZLibAlloc;
    stream.zfree = &ZLibFree;
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
    stream.avail_in = sourceSize;
    stream.next_out = capacity ? static_cast<Bytef*>(dest) : &spare;
    stream.avail_out = capacity ? capacity : 1;
    *destSize = 0;
    if (inflateInit(&stream) != Z_OK) return false;
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && (capacity != 0 || stream.total_out == 0);
    if (capacity) *destSize = static_cast<uint32_t>(stream.total_out);
    inflateEnd(&stream);
    return whole;
}

bool Compression::BeginsZLibStream(const void* source, uint32_t sourceSize) {
    if (!source || sourceSize < 2) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    const uint32_t method = bytes[0] & 0x0F, window = bytes[0] >> 4;
    return method == 8 && window <= 7 && ((uint32_t(bytes[0]) << 8) | bytes[1]) % 31 == 0;
}

bool Compression::CompressZLib(const void* source, uint32_t sourceSize, void* dest, uint32_t* destSize) {
    if (!destSize) return false;
    if ((!source && sourceSize) || (!dest && *destSize)) {
        *destSize = 0;
        return false;
    }
    // compress2's stream, given a piece at a time: level 9 takes about a second for 16 MiB of some texts, and
    // each piece counts among the steps of the work it runs in (LongWork), which may end it (a failure).
    constexpr uint32_t kPiece = 256 * 1024;
    z_stream stream = {};
    stream.zalloc = &ZLibAlloc;
    stream.zfree = &ZLibFree;
    if (deflateInit(&stream, 9) != Z_OK) {
        *destSize = 0;
        return false;
    }
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = *destSize;
    const Bytef* in = static_cast<const Bytef*>(source);
    uint32_t left = sourceSize;
    int result = Z_OK;
    while (result == Z_OK) {
        const uint32_t piece = left < kPiece ? left : kPiece;
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = piece;
        result = deflate(&stream, piece == left ? Z_FINISH : Z_NO_FLUSH);
        // Input left over means the destination is full.
        if (result == Z_OK && stream.avail_in != 0) result = Z_BUF_ERROR;
        in += piece;
        left -= piece;
        if (result == Z_OK && !LongWork::StepBytes(piece)) result = Z_BUF_ERROR;
    }
    *destSize = static_cast<uint32_t>(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

}  // namespace EngineCore
