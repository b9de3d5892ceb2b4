// TGA texture files: Truevision TGA images of type 2 (raw) or 10 (run-length packets), 24 or 32 bits,
// without colour map. Sides that are not powers of two are resampled down to the power of two below.

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureFormats.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Whether size bytes can hold pixels pixels of bpp bytes in the image type's encoding (run-length packets
// hold at most 128 pixels for 1 + bpp bytes).
bool CanHold(uint8_t type, uint64_t pixels, uint32_t bpp, uint32_t size) {
    // Raw pixels take exactly bpp bytes each. The product is 64-bit, so large sides do not wrap.
    if (type == 2) return pixels * bpp <= size;
    // Rounds up to whole packets: 300 pixels of 3 bytes need at least 3 packets of 4 bytes, so 12
    // bytes. This is the best case for run-length data, so a file that passes can still turn out
    // too short while it is decoded.
    return (pixels + 127) / 128 * (1 + bpp) <= size;
}

}  // namespace

bool GFXTexture::DecodeTGAPixels(uint8_t imageType, uint16_t width, uint16_t height, uint8_t pixelDepth,
                                 uint8_t descriptor, const uint8_t* data, uint32_t size, uint8_t* destination) {
    return ImageUtils::DecodeTGAPixels(imageType, width, height, pixelDepth, descriptor, data, size, destination);
}

// Checks the header and the sizes, decodes into a block of the final power-of-two size, directly
// or through a full-size image, and hands that block to CreateFromPixels. Both temporary blocks
// are freed here.
bool GFXTexture::LoadTGA(const String& path) {
    File file;
    if (!file.OpenForRead(path.GetBuffer(), true, " ", true)) return false;
    const uint32_t size = file.GetBuffer().GetDataSize();
    const uint8_t* bytes = file.GetBuffer().GetData();
    if (size == 0 || !bytes) {
        Log::ErrorF(kCategoryLoadSave, "Null size image file : '%s'", path.GetBuffer());
        file.Close();
        return false;
    }
    // The header is copied into a zeroed array so that a file under 18 bytes can be parsed without
    // reading past its end. Such a file is then refused, either for its type or because its size
    // is below start.
    uint8_t header[18] = {};
    for (uint32_t i = 0; i < 18 && i < size; ++i) header[i] = bytes[i];
    const uint8_t idLength = header[0];
    const uint8_t colorMapType = header[1];
    const uint8_t type = header[2];
    const uint16_t width = U16(header + 12);
    const uint16_t height = U16(header + 14);
    const uint8_t depth = header[16];
    const uint8_t descriptor = header[17];
    if ((type != 2 && type != 10) || colorMapType != 0 || (depth != 24 && depth != 32)) {
        Log::ErrorF(kCategoryLoadSave, "Unknown image format : '%s'", path.GetBuffer());
        file.Close();
        return false;
    }
    // A nonzero image origin is logged and otherwise ignored; loading goes on.
    if (U16(header + 8) != 0 || U16(header + 10) != 0) {
        Log::ErrorF(kCategoryLoadSave, "TGA internal offset not supported, image wil be incorrect : '%s'",
                    path.GetBuffer());
    }
    const uint32_t bpp = depth == 32 ? 4 : 3;
    const uint32_t targetWidth = ImageUtils::FloorPowerOfTwo(width);
    const uint32_t targetHeight = ImageUtils::FloorPowerOfTwo(height);
    // The optional image ID, up to 255 bytes, lies between the header and the pixels. No colour
    // map has to be skipped, as files with one were refused above.
    const uint32_t start = 18u + idLength;
    const uint32_t pixelBytes = size > start ? size - start : 0;
    const uint64_t pixels = uint64_t(width) * height;
    if (size < start || pixels == 0 || !CanHold(type, pixels, bpp, pixelBytes)) {
        Log::ErrorF(kCategoryLoadSave, "Truncated image file : '%s'", path.GetBuffer());
        file.Close();
        return false;
    }
    // The device limit applies to the rounded sides, because that is the size the texture gets;
    // the source image may be larger.
    if (!FitsDevice(targetWidth, targetHeight)) {
        file.Close();
        return false;
    }
    const uint64_t targetBytes = uint64_t(targetWidth) * targetHeight * bpp;
    uint8_t* target = static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(targetBytes), MemoryTag::Textures, __FILE__, __LINE__));
    if (!target) {
        file.Close();
        return false;
    }
    bool decoded = false;
    // An image of 256 x 128 is decoded straight into target. One of 300 x 200 with 24 bits first
    // needs a 180000-byte image, which is then resampled to 256 x 128, or 98304 bytes.
    if (targetWidth == width && targetHeight == height) {
        decoded = DecodeTGAPixels(type, width, height, depth, descriptor, bytes + start, pixelBytes, target);
    } else {
        Log::ErrorF(kCategoryLoadSave, "Bad texture size (%dx%d) : '%s'", width, height, path.GetBuffer());
        const uint64_t imageBytes = pixels * bpp;
        // Two 16-bit sides at 4 bytes per pixel can exceed 32 bits, so the size is compared with
        // the block limit before it is cast. Without an image block decoded stays false and the
        // load fails below.
        uint8_t* image = imageBytes <= Memory::kMaxBlockSize
                             ? static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(imageBytes), MemoryTag::Textures, __FILE__, __LINE__))
                             : nullptr;
        if (image) {
            decoded = DecodeTGAPixels(type, width, height, depth, descriptor, bytes + start, pixelBytes, image);
            if (decoded) ImageUtils::ResizeImage(width, height, bpp, image, targetWidth, targetHeight, target);
            Memory::FreeBlock(image, static_cast<uint32_t>(imageBytes));
        }
    }
    // The file stays open until here because bytes points into its buffer, which the decoder
    // reads.
    file.Close();
    bool created = false;
    if (decoded) {
        created = CreateFromPixels(bpp == 4 ? TextureFormats::kRGBA : TextureFormats::kRGB, kUsagePixels,
                                   static_cast<uint16_t>(targetWidth), static_cast<uint16_t>(targetHeight), target, 0,
                                   true, 0);
    } else {
        Log::ErrorF(kCategoryLoadSave, "Truncated image file : '%s'", path.GetBuffer());
    }
    Memory::FreeBlock(target, static_cast<uint32_t>(targetBytes));
    return created;
}

}  // namespace EngineCore
