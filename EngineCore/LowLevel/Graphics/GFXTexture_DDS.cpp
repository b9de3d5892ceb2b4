// DDS and DDZ texture files: the DirectDraw Surface header (128 bytes with the magic) and the pixel data of
// every level; a DDZ file holds the same header under the magic "DDZ " and the data as one zlib stream.

#include <cstring>

#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureFormats.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;
constexpr uint32_t kHeaderBytes = 128;
// zlib cannot inflate to more than about 1032 times its input.
constexpr uint64_t kMaxInflateRatio = 1032;

// Assembles the bytes lowest first, so neither the host's byte order nor the alignment of p
// matters: 80 00 00 00 in hexadecimal gives 128. The upper two bytes are widened before the shift
// because a byte of 128 or more shifted by 24 would overflow a signed int.
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The DDS pixel kind of a header (0 when refused).
uint32_t DDSKind(const uint8_t* header) {
    const uint32_t flags = U32(header + 80);
    const uint32_t bits = U32(header + 88);
    // In the DDS pixel format 0x40 marks uncompressed RGB, 0x1 an alpha channel and 0x4 a
    // four-character code. The RGB bit is tested first and each path under it returns, so a header
    // with both bits set is not looked up by its code.
    if (flags & 0x40) {
        if (bits == 32 && (flags & 0x1)) return GFXTexture::kDDSA8R8G8B8;
        if (bits == 24 && !(flags & 0x1)) return GFXTexture::kDDSR8G8B8;
        return GFXTexture::kDDSNone;
    }
    if (flags & 0x4) {
        if (std::memcmp(header + 84, "DXT1", 4) == 0) return GFXTexture::kDDSDXT1;
        if (std::memcmp(header + 84, "DXT3", 4) == 0) return GFXTexture::kDDSDXT3;
        if (std::memcmp(header + 84, "DXT5", 4) == 0) return GFXTexture::kDDSDXT5;
    }
    return GFXTexture::kDDSNone;
}

uint8_t FormatOfKind(uint32_t kind) {
    switch (kind) {
    case GFXTexture::kDDSDXT1: return TextureFormats::kDXT1;
    case GFXTexture::kDDSDXT3: return TextureFormats::kDXT3;
    case GFXTexture::kDDSDXT5: return TextureFormats::kDXT5;
    case GFXTexture::kDDSR8G8B8: return TextureFormats::kRGB;
    default: return TextureFormats::kRGBA;
    }
}

}  // namespace

bool GFXTexture::LoadDDS(const String& path) { return LoadDDSFile(path, false); }

bool GFXTexture::LoadDDZ(const String& path) { return LoadDDSFile(path, true); }

// DDS and DDZ differ here in the magic, the size bound and how the pixels reach the temporary
// block, which is copied for one and inflated for the other. CreateFromDDSData builds the texture
// from that block, and the block is freed whatever the result.
bool GFXTexture::LoadDDSFile(const String& path, bool zipped) {
    File file;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    // The fixed header offsets read below and the later size - kHeaderBytes need at least 128
    // bytes, hence the minimum of the header plus one byte passed here.
    if (!OpenFile(file, path, kHeaderBytes + 1, bytes, size)) return false;
    if (std::memcmp(bytes, zipped ? "DDZ " : "DDS ", 4) != 0) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" doesn't appear to be a valid .%s file !", path.GetBuffer(),
                    zipped ? "ddz" : "dds");
        file.Close();
        return false;
    }
    const uint32_t kind = DDSKind(bytes);
    if (kind == kDDSNone) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" doesn't appear to be R8G8B8, A8R8G8B8, DXT1, DXT3, or DXT5 !",
                    path.GetBuffer());
        file.Close();
        return false;
    }
    const uint16_t height = static_cast<uint16_t>(U32(bytes + 12));
    const uint16_t width = static_cast<uint16_t>(U32(bytes + 16));
    const uint32_t mipField = U32(bytes + 28);
    const uint8_t mipCount = static_cast<uint8_t>(mipField == 0 ? 1 : mipField);
    // This is a log message and not a refusal: loading goes on with the small image.
    if (!zipped && (width < 8 || height < 8)) {
        Log::ErrorF(kCategoryLoadSave,
                    "The file \"%s\" has a width and/or height smaller than 8, this may crash on some systems",
                    path.GetBuffer());
    }
    if (!FitsDevice(width, height)) {
        file.Close();
        return false;
    }
    // What the header announces (the top level, doubled for a chain) and what the levels really take.
    uint64_t announced = U32(bytes + 20);
    if (mipField > 1) announced *= 2;
    // Sums all the levels. A 4 x 4 24-bit image with 3 levels needs 48 + 12 + 3 = 63 bytes.
    const uint64_t needed = TextureFormats::DDSBytesNeeded(width, height, FormatOfKind(kind), mipCount);
    const uint32_t available = size - kHeaderBytes;
    // For a DDZ file this is the most its stream could inflate to, so 100 compressed bytes give
    // 104224. An image that needs more is refused before any memory is taken for it.
    const uint64_t reachable = zipped ? uint64_t(available) * kMaxInflateRatio + 1024 : available;
    if (needed == 0 || needed > reachable || needed > Memory::kMaxBlockSize) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" is too short for its image size", path.GetBuffer());
        file.Close();
        return false;
    }
    // Starts from the announced size, limits it to what the file can yield, then raises it to what
    // the levels take. With 96 announced, 70 reachable and 63 needed the block gets 70 bytes. The
    // last limit cannot cut into needed, which was checked against kMaxBlockSize above.
    uint64_t capacity = announced < reachable ? announced : reachable;
    if (capacity < needed) capacity = needed;
    if (capacity > Memory::kMaxBlockSize) capacity = Memory::kMaxBlockSize;
    uint8_t* data = static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(capacity), MemoryTag::Textures, __FILE__, __LINE__));
    if (!data) {
        file.Close();
        return false;
    }
    uint32_t dataSize = 0;
    bool read = true;
    if (zipped) {
        // Passes in the room in the block; the value left afterwards is compared with needed,
        // because a stream can inflate without error and still be too short for the levels.
        dataSize = static_cast<uint32_t>(capacity);
        read = Compression::DecompressZLib(bytes + kHeaderBytes, available, data, &dataSize);
    } else {
        dataSize = static_cast<uint32_t>(capacity < available ? capacity : available);
        std::memcpy(data, bytes + kHeaderBytes, dataSize);
    }
    file.Close();
    bool created = false;
    if (read && dataSize < needed) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" is too short for its image size", path.GetBuffer());
    } else if (read) {
        created = CreateFromDDSData(width, height, kind, mipCount, data, dataSize);
    }
    // The block is given back with the size it was allocated with, which may differ from dataSize.
    Memory::FreeBlock(data, static_cast<uint32_t>(capacity));
    return created;
}

}  // namespace EngineCore
