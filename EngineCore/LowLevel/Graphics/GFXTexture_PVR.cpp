// PVR texture files: the legacy 52-byte PowerVR header and PVRTC data (2 or 4 bits per pixel) of every
// level. Without the real PVRTC extension the graphics device decodes the levels on the processor.

#include <cstring>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureFormats.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;
constexpr uint32_t kHeaderBytes = 52;

uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool GFXTexture::LoadPVR(const String& path) {
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    // Devices that do not report PVRTC support are turned away before the file is opened.
    if (!device || !device->GetCaps().PVRTCSupport) return false;
    File file;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!OpenFile(file, path, kHeaderBytes + 1, bytes, size)) return false;
    if (std::memcmp(bytes + 44, "PVR!", 4) != 0) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" doesn't appear to be a valid .pvr file !", path.GetBuffer());
        file.Close();
        return false;
    }
    // The low byte of this header word holds the pixel type: 12 and 24 are the 2-bit kinds, 13 and
    // 25 the 4-bit kinds. The other bits are flags and are dropped by the cast.
    const uint8_t type = static_cast<uint8_t>(U32(bytes + 16));
    const bool twoBits = type == 12 || type == 24;
    if (!twoBits && type != 13 && type != 25) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" doesn't appear to be compressed using PVRTC2 or PVRTC4 !",
                    path.GetBuffer());
        file.Close();
        return false;
    }
    // This word is the alpha bit mask; any nonzero value selects the format with alpha.
    const bool alpha = U32(bytes + 40) != 0;
    const uint8_t format = twoBits ? (alpha ? TextureFormats::kPVRTC2Alpha : TextureFormats::kPVRTC2)
                                   : (alpha ? TextureFormats::kPVRTC4Alpha : TextureFormats::kPVRTC4);
    const uint16_t height = static_cast<uint16_t>(U32(bytes + 4));
    const uint16_t width = static_cast<uint16_t>(U32(bytes + 8));
    // The header counts the levels below the top one, so a field of 0 means 1 level and a field of
    // 3 means 4.
    const uint8_t levels = static_cast<uint8_t>(U32(bytes + 12) + 1);
    if (!FitsDevice(width, height)) {
        file.Close();
        return false;
    }
    const uint32_t announced = U32(bytes + 20);
    const uint32_t available = size - kHeaderBytes;
    // StoredChainBytes limits the count to the full chain: an 8 x 8 image that names 10 levels is
    // measured with 4 (8, 4, 2 and 1).
    const uint64_t needed = TextureFormats::StoredChainBytes(format, width, height, levels);
    // The levels must fit both the size the header gives and the bytes really present, since
    // either one can be the smaller.
    if (width == 0 || height == 0 || needed > announced || needed > available) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" is too short for its image size", path.GetBuffer());
        file.Close();
        return false;
    }
    // Taking the smaller size keeps the copy within the file, and the test above has shown that it
    // still covers needed.
    const uint32_t dataSize = announced < available ? announced : available;
    uint8_t* data = static_cast<uint8_t*>(Memory::TryAllocBlock(dataSize, MemoryTag::Textures, __FILE__, __LINE__));
    if (!data) {
        file.Close();
        return false;
    }
    std::memcpy(data, bytes + kHeaderBytes, dataSize);
    // The pixels are copied out before the file is closed, so texture creation works from the
    // temporary block alone.
    file.Close();
    const bool created = CreateFromPixels(format, kUsagePixels, width, height, data, levels, true, 0);
    Memory::FreeBlock(data, dataSize);
    return created;
}

}  // namespace EngineCore
