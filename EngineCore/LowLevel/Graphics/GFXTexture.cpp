#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cstring>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/JPGDecompressor.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureFormats.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryRendering = 2;
constexpr int kCategoryLoadSave = 3;

uint8_t* AllocPixels(uint64_t bytes) {
    if (bytes == 0 || bytes > Memory::kMaxBlockSize) return nullptr;
    return static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(bytes), MemoryTag::Textures, __FILE__, __LINE__));
}

void FreePixels(uint8_t*& block, uint64_t bytes) {
    if (block) Memory::FreeBlock(block, static_cast<uint32_t>(bytes));
    block = nullptr;
}

}  // namespace

GFXTexture::GFXTexture() : Resource(kTexture) {}

GFXTexture::~GFXTexture() {
    if (!FinishDeferredLoad()) DropPendingDecoder();
    DestroyDeviceTexture();
}

bool GFXTexture::Create(GFXTexture*& out) {
    out = nullptr;
    if (!Memory::Alloc(out, true, __FILE__, __LINE__, MemoryTag::Textures)) {
        Log::Warning(kCategoryLoadSave, "Not enougth memory to allocate texture.");
        return false;
    }
    return true;
}

bool GFXTexture::Create(Resource*& out) {
    GFXTexture* texture = nullptr;
    const bool created = Create(texture);
    out = texture;
    return created;
}

void GFXTexture::DropPendingDecoder() {
    // The decoder's destructor stops its thread and waits for it.
    if (PendingDecoder) Memory::Free(PendingDecoder, true);
}

void GFXTexture::AbandonDeferredLoad() {
    if (PendingDecoder) PendingDecoder->RequestStop();
}

void GFXTexture::ResetImage() {
    if (!FinishDeferredLoad()) DropPendingDecoder();
    DestroyDeviceTexture();
    PixelFormat = 0;
    Width = 0;
    Height = 0;
    MipCount = 0;
    PowerOfTwo = 1;
    DeviceTexture = 0;
    SecondDeviceHandle = 0;
}

bool GFXTexture::OpenFile(File& file, const String& path, uint32_t minimumSize, const uint8_t*& bytes,
                          uint32_t& size) {
    if (!file.OpenForRead(path.GetBuffer(), true, " ", true)) return false;
    size = file.GetBuffer().GetDataSize();
    bytes = file.GetBuffer().GetData();
    if (size < minimumSize || !bytes) {
        file.Close();
        return false;
    }
    return true;
}

bool GFXTexture::FitsDevice(uint32_t width, uint32_t height) {
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    if (!device || !device->IsInitialized()) return true;
    const uint32_t limit = device->GetCaps().MaxTextureSize;
    return width <= limit && height <= limit;
}

bool GFXTexture::Load() {
    ResetImage();
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    const String& name = GetName();
    String folder, file;
    if (!name.SplitPath(folder, file, false)) file = name;
    if (!factory || name.IsEmpty() || !FileUtils::StaysInsideFolder(name)) {
        Log::ErrorF(kCategoryLoadSave, "Could not load texture '%s'", file.GetBuffer());
        return false;
    }
    auto path = [&](const char* extension) { return factory->BuildResourcePath(kTexture, folder, file, extension); };
    bool loaded = false;
    if (kernel->GetMode() == 1) {
        loaded = LoadDDZ(path("ddz")) || LoadDDS(path("dds")) || LoadPVR(path("pvr")) || LoadJPG(path("jpg")) ||
                 LoadTGA(path("tga"));
    } else {
        const String tga = path("tga");
        const String dds = path("dds");
        FileUtils::FileTime tgaTime, ddsTime;
        if (FileUtils::FileExists(tga) && FileUtils::FileExists(dds) && FileUtils::GetFileModificationTime(tga, tgaTime) &&
            FileUtils::GetFileModificationTime(dds, ddsTime) && FileUtils::CompareFileTime(tgaTime, ddsTime) == -1) {
            loaded = LoadDDS(dds);
        }
        if (!loaded) loaded = LoadTGA(tga) || LoadJPG(path("jpg")) || LoadDDS(dds) || LoadDDZ(path("ddz"));
    }
    if (!loaded) Log::ErrorF(kCategoryLoadSave, "Could not load texture '%s'", file.GetBuffer());
    return loaded;
}

bool GFXTexture::FinishDeferredLoad() {
    if (!PendingDecoder) return true;
    if (PendingDecoder->IsRunning()) return false;
    if (PendingDecoder->Failure == ImageUtils::JPEGFailure::kTooManyScans) {
        Log::ErrorF(kCategoryLoadSave, "Could not decode texture '%s': it has more than %u scans", GetName().GetBuffer(),
                    ImageUtils::kMaxJPEGScans);
    } else if (PendingDecoder->Failed) {
        // A decode that its texture let go of (AbandonDeferredLoad) is no failure of the file's.
        if (PendingDecoder->Failure != ImageUtils::JPEGFailure::kStopped)
            Log::ErrorF(kCategoryLoadSave, "Could not decode texture '%s'", GetName().GetBuffer());
    } else {
        CreateFromPixels(TextureFormats::kRGB, kUsagePixels, static_cast<uint16_t>(PendingDecoder->Width),
                         static_cast<uint16_t>(PendingDecoder->Height), PendingDecoder->Pixels, 0, true, 0);
    }
    Memory::Free(PendingDecoder, true);
    return true;
}

uint32_t GFXTexture::GetDeviceMemorySize() const {
    uint64_t level = TextureFormats::DeviceLevelBytes(PixelFormat, Width, Height);
    uint64_t total = level;
    for (uint32_t l = 1; l < MipCount; ++l) {
        level /= 4;
        total += level;
    }
    return static_cast<uint32_t>(total) + Resource::GetDeviceMemorySize();
}

bool GFXTexture::CreateFromPixels(uint8_t format, uint8_t usage, uint16_t width, uint16_t height,
                                  const uint8_t* pixels, uint8_t mipCount, bool allowCompression,
                                  uint32_t driverHint) {
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    if (!device || !device->IsInitialized()) {
        Log::Error(kCategoryRendering, "Graphic device not initialized");
        return false;
    }
    const GFXDevice::Caps& caps = device->GetCaps();
    const bool pot = TextureFormats::IsPowerOfTwo(width) && TextureFormats::IsPowerOfTwo(height);
    PowerOfTwo = pot ? 1 : 0;
    uint32_t limit = caps.MaxTextureSize;
    if (!pot) {
        if (!caps.NPOTSupport) {
            Log::Error(kCategoryRendering, "Graphic device does not support non power of two textures");
            return false;
        }
        limit = caps.MaxTextureSizeNPOT;
    }
    if (width > limit || height > limit) return false;

    // A texture made again gives its previous device texture back first.
    DestroyDeviceTexture();
    PixelFormat = format;
    UsageKind = usage;
    Width = width;
    Height = height;
    // No chain is longer than the halvings down to 1 x 1.
    const uint8_t fullChain = TextureFormats::FullChainLength(width, height);
    MipCount = (mipCount == 0 || mipCount > fullChain) ? fullChain : mipCount;
    if (!pixels || !pot || !caps.MipmapSupport) MipCount = 1;

    uint8_t source = format;
    uint8_t target = format;
    uint8_t* buffer = nullptr;
    uint64_t bufferBytes = 0;
    const uint64_t area = uint64_t(width) * height;
    const uint64_t roomFactor = MipCount > 1 ? 2 : 1;
    auto allocBuffer = [&](uint8_t forFormat) {
        bufferBytes = area * TextureFormats::ConversionBytesPerPixel(forFormat) * roomFactor;
        buffer = AllocPixels(bufferBytes);
        if (!buffer) {
            bufferBytes = 0;
            Log::ErrorF(kCategoryRendering, "Could not allocate memory for texture (%dx%d)", width, height);
        }
        return buffer != nullptr;
    };
    if (pixels) {
        const uint8_t preferredRGB = static_cast<uint8_t>(caps.PreferredRGBFormat);
        const uint8_t preferredRGBA = static_cast<uint8_t>(caps.PreferredRGBAFormat);
        bool compressOnUpload = false;
        if (caps.DXTSupport) {
            compressOnUpload = allowCompression && pot && caps.CompressOnUploadSupport && (format == 1 || format == 3);
            if (compressOnUpload) target = format == 1 ? TextureFormats::kDXT1 : TextureFormats::kDXT5;
            else if (format == TextureFormats::kRGB) target = preferredRGB;
            else if (format == TextureFormats::kRGBA) target = preferredRGBA;
        } else if (format == TextureFormats::kRGB) {
            target = preferredRGB;
        } else if (format == TextureFormats::kRGBA) {
            target = preferredRGBA;
        } else if (format >= TextureFormats::kDXT1 && format <= TextureFormats::kDXT5) {
            target = format == TextureFormats::kDXT1 ? preferredRGB : preferredRGBA;
            if (!allocBuffer(target)) return false;
            if (format == TextureFormats::kDXT1) ImageUtils::DecompressDXT1(width, height, pixels, buffer);
            if (format == TextureFormats::kDXT3) ImageUtils::DecompressDXT3(width, height, pixels, buffer);
            if (format == TextureFormats::kDXT5) ImageUtils::DecompressDXT5(width, height, pixels, buffer);
            source = format == TextureFormats::kDXT1 ? TextureFormats::kRGB : TextureFormats::kRGBA;
        }
        if (target != source && !compressOnUpload) {
            if (buffer) {
                if (ImageUtils::ConvertPixelFormat(width, height, buffer, source, buffer, target)) source = target;
            } else if (TextureFormats::ConversionBytesPerPixel(target) != 0) {
                if (!allocBuffer(target)) return false;
                if (ImageUtils::ConvertPixelFormat(width, height, pixels, source, buffer, target)) source = target;
            }
        }
    }

    // The mip chain, each level half the previous one, stored one after the other.
    if (MipCount > 1 && source <= 10 && TextureFormats::MipGenerationBytesPerPixel(target) != 0) {
        const uint32_t bpp = TextureFormats::ConversionBytesPerPixel(source);
        const uint64_t top = area * bpp;
        if (buffer && bufferBytes < 2 * top) FreePixels(buffer, bufferBytes);
        if (!buffer) {
            if (!allocBuffer(source)) return false;
            std::memcpy(buffer, pixels, top);
        }
        uint8_t* level = buffer;
        uint32_t w = width, h = height;
        for (uint32_t l = 1; l < MipCount; ++l) {
            const uint32_t nw = w > 1 ? w / 2 : 1;
            const uint32_t nh = h > 1 ? h / 2 : 1;
            uint8_t* next = level + uint64_t(w) * h * bpp;
            ImageUtils::ResizeImage(w, h, bpp, level, nw, nh, next);
            level = next;
            w = nw;
            h = nh;
        }
    }

    bool created = false;
    if (usage == kUsageRenderTarget) {
        DeviceTexture = device->CreateRenderTargetTexture();
        created = DeviceTexture != 0;
    } else {
        created = device->CreateTexture(DeviceTexture, target, width, height, MipCount, usage,
                                        buffer ? buffer : pixels, source);
    }
    (void)driverHint;  // no driver here reads it
    FreePixels(buffer, bufferBytes);
    if (created) Memory::NotifyDeviceAlloc(MemoryTag::Textures, GetDeviceMemorySize());
    return created;
}

bool GFXTexture::CreateFromDDSImage(DDSImage& image, uint32_t dataSize) {
    return CreateFromDDSData(image.Width, image.Height, image.Kind, image.MipCount, image.Data, dataSize);
}

bool GFXTexture::CreateFromDDSData(uint16_t width, uint16_t height, uint32_t kind, uint8_t mipCount, uint8_t* data,
                                   uint32_t dataSize) {
    uint8_t format = 0;
    switch (kind) {
    case kDDSDXT1: format = TextureFormats::kDXT1; break;
    case kDDSDXT3: format = TextureFormats::kDXT3; break;
    case kDDSDXT5: format = TextureFormats::kDXT5; break;
    case kDDSR8G8B8: format = TextureFormats::kRGB; break;
    case kDDSA8R8G8B8: format = TextureFormats::kRGBA; break;
    default: return false;
    }
    if (!data || dataSize < TextureFormats::DDSBytesNeeded(width, height, format, mipCount)) return false;
    const uint32_t step = kind == kDDSR8G8B8 ? 3 : kind == kDDSA8R8G8B8 ? 4 : 0;
    if (step) {
        for (uint64_t i = 0; i + step <= dataSize; i += step) {
            const uint8_t t = data[i];
            data[i] = data[i + 2];
            data[i + 2] = t;
        }
    }
    return CreateFromPixels(format, kUsagePixels, width, height, data, mipCount, false, 0);
}

namespace {

// CreateRGBA and CreateRGB: the device's preferred format for run-time contents, the given pixels, or an
// opaque white image of the plain format.
bool CreateColor(GFXTexture& texture, uint8_t plainFormat, uint32_t bytesPerPixel, uint16_t width, uint16_t height,
                 uint8_t usage, uint32_t driverHint, const uint8_t* pixels, uint8_t format, bool allowCompression) {
    if (usage == GFXTexture::kUsageDynamic || usage == GFXTexture::kUsageRenderMap) {
        GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
        const GFXDevice::Caps* caps = device ? &device->GetCaps() : nullptr;
        const uint32_t preferred = !caps ? plainFormat : bytesPerPixel == 4 ? caps->PreferredRGBAFormat : caps->PreferredRGBFormat;
        return texture.CreateFromPixels(static_cast<uint8_t>(preferred), usage, width, height, nullptr, 0, false, driverHint);
    }
    if (usage != GFXTexture::kUsagePixels) return false;
    if (pixels) return texture.CreateFromPixels(format, usage, width, height, pixels, 1, allowCompression, driverHint);
    const uint64_t bytes = uint64_t(width) * height * bytesPerPixel;
    uint8_t* white = AllocPixels(bytes);
    if (!white) return false;
    std::memset(white, 0xFF, bytes);
    const bool created = texture.CreateFromPixels(plainFormat, usage, width, height, white, 1, allowCompression, driverHint);
    FreePixels(white, bytes);
    return created;
}

}  // namespace

bool GFXTexture::CreateRGBA(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint, const uint8_t* pixels,
                            uint8_t format, bool allowCompression) {
    return CreateColor(*this, TextureFormats::kRGBA, 4, width, height, usage, driverHint, pixels, format, allowCompression);
}

bool GFXTexture::CreateRGB(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint, const uint8_t* pixels,
                           uint8_t format, bool allowCompression) {
    return CreateColor(*this, TextureFormats::kRGB, 3, width, height, usage, driverHint, pixels, format, allowCompression);
}

namespace {

GFXTexture::DepthTextureMaker g_depthTextureMaker = nullptr;

bool CreateDepth(GFXTexture& texture, uint8_t format, uint32_t bytesPerPixel, uint16_t width, uint16_t height,
                 uint8_t usage, uint32_t driverHint) {
    if (g_depthTextureMaker) return g_depthTextureMaker(texture, width, height, usage);
    if (usage >= 1 && usage <= 3) return texture.CreateFromPixels(format, usage, width, height, nullptr, 0, false, driverHint);
    if (usage != 0) return false;
    const uint64_t bytes = uint64_t(width) * height * bytesPerPixel;
    uint8_t* filled = AllocPixels(bytes);
    if (!filled) return false;
    std::memset(filled, 0xFF, bytes);
    const bool created = texture.CreateFromPixels(format, usage, width, height, filled, 1, true, driverHint);
    FreePixels(filled, bytes);
    return created;
}

}  // namespace

void GFXTexture::SetDepthTextureMaker(DepthTextureMaker maker) { g_depthTextureMaker = maker; }

bool GFXTexture::CreateDepth24(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint) {
    return CreateDepth(*this, TextureFormats::kDepth24, 3, width, height, usage, driverHint);
}

bool GFXTexture::CreateDepth16(uint16_t width, uint16_t height, uint8_t usage, uint32_t driverHint) {
    return CreateDepth(*this, TextureFormats::kDepth16, 2, width, height, usage, driverHint);
}

bool GFXTexture::UpdateImage(const uint8_t* pixels, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    if (PixelFormat < 1 || PixelFormat > 10) return false;
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    if (!device) return false;
    const uint32_t w = width ? width : Width;
    const uint32_t h = height ? height : Height;
    return device->UpdateTexture(DeviceTexture, 0, x, y, w, h, pixels, PixelFormat);
}

uint32_t GFXTexture::GetBytesPerPixel() const { return TextureFormats::BytesPerPixel(PixelFormat); }

void GFXTexture::DestroyDeviceTexture() {
    if (DeviceTexture == 0) return;
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    if (device) {
        if (UsageKind == kUsageRenderTarget) device->DestroyRenderTargetTexture();
        else device->DestroyTexture(DeviceTexture);
    }
    DeviceTexture = 0;
    Memory::NotifyDeviceFree(MemoryTag::Textures, GetDeviceMemorySize());
}

}  // namespace EngineCore
