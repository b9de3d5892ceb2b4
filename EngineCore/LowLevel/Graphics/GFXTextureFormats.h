#pragma once
// The texture pixel-format numbers and what each operation counts per pixel of them. The four sizes differ
// by use: GetBytesPerPixel, device memory (DXT in eighths), conversion buffers, and mip generation.

#include <cstdint>

#include "EngineCore/LowLevel/Core/ImageUtils.h"

namespace EngineCore {
namespace TextureFormats {

constexpr uint8_t kRGB = 1, kBGR = 2, kRGBA = 3, kDXT1 = 11, kDXT3 = 12, kDXT5 = 13, kDepth24 = 15, kDepth16 = 16,
                  kPVRTC2 = 18, kPVRTC4 = 19, kPVRTC2Alpha = 20, kPVRTC4Alpha = 21;

inline bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

/// 1 + log2 of the larger side (1 for a zero size).
inline uint8_t FullChainLength(uint32_t width, uint32_t height) {
    uint32_t side = width > height ? width : height;
    uint8_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

inline uint32_t BytesPerPixel(uint32_t format) {
    if (format == 1 || format == 2 || format == 15) return 3;
    if ((format >= 3 && format <= 10) || format == 14 || format == 17) return 4;
    if (format == 16) return 2;
    return 0;
}

inline uint32_t ConversionBytesPerPixel(uint32_t format) { return format == 22 ? 2 : BytesPerPixel(format); }

inline uint32_t MipGenerationBytesPerPixel(uint32_t format) {
    switch (format) {
    case 1: case 2: case 11: case 18: case 19: return 3;
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 12: case 13: case 20: case 21: return 4;
    case 22: return 2;
    default: return 0;
    }
}

/// Level-0 bytes in device memory (DXT1 3/8 and DXT3/5 3/4 of a byte per pixel, PVRTC none).
inline uint64_t DeviceLevelBytes(uint32_t format, uint32_t width, uint32_t height) {
    const uint64_t area = uint64_t(width) * height;
    if (format == kDXT1) return area * 3 / 8;
    if (format == kDXT3 || format == kDXT5) return area * 3 / 4;
    return area * BytesPerPixel(format);
}

/// Bytes of one stored level of a format (DXT blocks, PVRTC blocks, or packed pixels).
inline uint64_t StoredLevelBytes(uint32_t format, uint32_t width, uint32_t height) {
    if (format == kDXT1) return ImageUtils::GetDXTLevelBytes(width, height, false);
    if (format == kDXT3 || format == kDXT5) return ImageUtils::GetDXTLevelBytes(width, height, true);
    if (format >= kPVRTC2 && format <= kPVRTC4Alpha) {
        return ImageUtils::GetPVRTCLevelBytes(width, height, format == kPVRTC2 || format == kPVRTC2Alpha);
    }
    return uint64_t(width) * height * BytesPerPixel(format);
}

/// Bytes of the first levels levels (clamped to the full chain) stored one after the other.
inline uint64_t StoredChainBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t levels) {
    const uint32_t full = FullChainLength(width, height);
    if (levels == 0 || levels > full) levels = full;
    uint64_t total = 0;
    for (uint32_t l = 0; l < levels; ++l) {
        total += StoredLevelBytes(format, width, height);
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

/// Bytes a DDS image must hold: every level it names (texture creation reads the top level, and a device
/// with DXT textures the whole chain).
inline uint64_t DDSBytesNeeded(uint32_t width, uint32_t height, uint32_t format, uint32_t mipCount) {
    return StoredChainBytes(format, width, height, mipCount == 0 ? 1 : mipCount);
}

}  // namespace TextureFormats
}  // namespace EngineCore
