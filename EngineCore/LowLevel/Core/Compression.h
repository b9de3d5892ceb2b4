#pragma once
// Buffer-to-buffer compression: NRV2B decoding (the packs of early format versions) and zlib inflate and
// deflate. All three take a source and its size, a destination and a size word that holds the
// destination's capacity on entry and the number of bytes produced on return. None of them allocates,
// logs or keeps state, so they may run on any thread at the same time.

#include <cstdint>

namespace EngineCore {

class Compression {
public:
    /// Decodes an NRV2B stream (8-bit bit buffer). True only when the end marker is reached with every
    /// source byte consumed. destSize receives the bytes written, on success and on failure alike.
    /// Never reads outside the source, never writes at or past the capacity.
    static bool DecompressNRV2B(const void* source, uint32_t sourceSize, void* dest, uint32_t* destSize);

    /// Inflates a zlib stream (zlib's uncompress). True exactly when zlib answers Z_OK; destSize receives
    /// what uncompress leaves in it.
    static bool DecompressZLib(const void* source, uint32_t sourceSize, void* dest, uint32_t* destSize);
    /// Whether the bytes begin as a zlib stream does: a two-byte header naming deflate with a window of at
    /// most 32 KiB whose check makes it a multiple of 31. Every stream DecompressZLib takes begins so.
    static bool BeginsZLibStream(const void* source, uint32_t sourceSize);

    /// Deflates into a zlib stream at level 9 (what zlib's compress2 writes), a piece at a time: each piece
    /// counts among the steps of the work it runs in (LongWork). True when the stream is whole; false when
    /// the destination is too small or that work must end. destSize then receives the compressed size.
    static bool CompressZLib(const void* source, uint32_t sourceSize, void* dest, uint32_t* destSize);
};

}  // namespace EngineCore
