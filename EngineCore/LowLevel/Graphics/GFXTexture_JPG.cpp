// JPEG texture files: the file is read on the main thread, decoded on a short-lived thread
// (ImageUtils::JPGDecompressor) and turned into the device texture by FinishDeferredLoad once the thread
// has stopped; the resource factory polls it through its pending list.

#include <cstring>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/JPGDecompressor.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// A few hundred bytes of JPEG can announce an image of 65500 x 65500 pixels. Sides above this are not
// decoded (beyond the device's own limit), so that such a file costs neither gigabytes nor minutes.
constexpr uint32_t kMaxSide = 4096;

}  // namespace

bool GFXTexture::LoadJPG(const String& path) {
    File file;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!OpenFile(file, path, 1, bytes, size)) return false;
    uint32_t width = 0, height = 0;
    const bool readable = (bytes[0] == 0xFF || bytes[0] == 0xD8) &&
                          ImageUtils::ReadJPEGHeader(bytes, size, width, height) && width != 0 && height != 0;
    if (!readable) {
        file.Close();
        return false;
    }
    // The declared sides are checked before they are rounded down: the decoder reads the whole image at
    // its declared size, whatever size the texture then takes.
    if (width > kMaxSide || height > kMaxSide) {
        file.Close();
        return false;
    }
    width = ImageUtils::FloorPowerOfTwo(width);
    height = ImageUtils::FloorPowerOfTwo(height);
    ImageUtils::JPGDecompressor* decoder = nullptr;
    if (!FitsDevice(width, height) ||
        !Memory::Alloc(decoder, true, __FILE__, __LINE__, MemoryTag::None)) {
        file.Close();
        return false;
    }
    const bool ready = decoder->SetCompressedData(bytes, size) && decoder->AllocatePixels(width, height);
    file.Close();
    if (ready) std::memset(decoder->Pixels, 0, decoder->PixelBytes);
    if (!ready || !decoder->Start("the JPEG decoder of a texture", WithoutThread::kGoOn)) {
        Memory::Free(decoder, true);
        return false;
    }
    PendingDecoder = decoder;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (factory) factory->AddPendingResource(this);
    return true;
}

}  // namespace EngineCore
