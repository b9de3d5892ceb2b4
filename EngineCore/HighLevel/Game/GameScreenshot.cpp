// Screenshots: the main render target's frame read back, optionally resampled, turned upright for the
// viewport rotation and encoded as BMP, JPEG or TGA for the player-file hook or the cache.
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileReport.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

constexpr uint32_t kDriverGLES = 2;
constexpr uint32_t kTextureResource = 1;
constexpr uint32_t kJPEGQuality = 90;
// Room for the JPEG headers on top of the w x h x 3 block, so that tiny images encode too.
constexpr uint32_t kJPEGHeaderRoom = 4096;
constexpr uint32_t kLockRead = 1, kLockWrite = 2, kLockReadWrite = 3;
// The largest side a script may ask a screenshot to be resampled to: 4096 x 4096 pixels take 64 MiB, and the
// encoders as much again; a script's size never sets a larger allocation.
constexpr uint32_t kMaxRequestedSide = 4096;

// Releases the pixel buffers a screenshot made, on every path.
struct PixelBuffers {
    GFXPixelBuffer* capture = nullptr;
    GFXPixelBuffer* resized = nullptr;
    ~PixelBuffers() {
        if (resized) resized->Release();
        if (capture) capture->Release();
    }
};

// The image being saved: a pixel buffer and its current size.
struct Image {
    GFXPixelBuffer* pixels;
    uint32_t width;
    uint32_t height;
};

void PutLittle16(Buffer& out, bool& ok, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    ok = out.AddData(2, bytes) && ok;
}

void PutLittle32(Buffer& out, bool& ok, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    ok = out.AddData(4, bytes) && ok;
}

// Replaces the image by a width x height resample; the image stays as it is when that cannot be made.
void Resample(Image& image, PixelBuffers& buffers, uint32_t width, uint32_t height) {
    GFXPixelBuffer* resized = nullptr;
    const uint64_t pixelCount = uint64_t(width) * height;
    if (pixelCount > 0xFFFFFFFFu || !GFXPixelBuffer::Create(static_cast<uint32_t>(pixelCount),
                                                            image.pixels->GetPixelFormat(), resized)) {
        if (resized) resized->Release();
        return;
    }
    const bool locked = image.pixels->Lock(kLockRead, 0, 0);
    if (locked && resized->Lock(kLockWrite, 0, 0)) {
        ImageUtils::ResizeImage(image.width, image.height, image.pixels->GetBytesPerPixel(),
                                image.pixels->GetLockedData(), width, height, resized->GetLockedData(), 0);
        resized->Unlock();
        image.pixels->Unlock();
        buffers.resized = resized;
        image = Image{resized, width, height};
        return;
    }
    if (locked) image.pixels->Unlock();
    resized->Release();
}

// Turns the image upright for the viewport rotation (0, 90, 180 or -90 degrees); false when the heap
// refused the copy that a turn needs (as large as the image), the image then not upright.
bool Turn(Image& image, int16_t rotation) {
    if (rotation == 0 || !image.pixels->Lock(kLockReadWrite, 0, 0)) return true;
    uint8_t* pixels = image.pixels->GetLockedData();
    const uint32_t bytesPerPixel = image.pixels->GetBytesPerPixel();
    bool turned = false;
    if (rotation == 180) {
        turned = ImageUtils::RotateImage(image.width, image.height, bytesPerPixel, pixels, false) &&
                 ImageUtils::RotateImage(image.height, image.width, bytesPerPixel, pixels, false);
    } else if (ImageUtils::RotateImage(image.width, image.height, bytesPerPixel, pixels, rotation < 0)) {
        const uint32_t width = image.width;
        image.width = image.height;
        image.height = width;
        turned = true;
    }
    image.pixels->Unlock();
    return turned;
}

// The three lowercase characters after a final '.' four characters from the end, or "".
String ReadExtension(const String& name) {
    const uint32_t length = name.GetLength();
    String extension;
    if (length < 4 || name[length - 4] != '.') return extension;
    for (uint32_t i = length - 3; i < length; ++i)
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return extension;
}

bool EncodeBMP(const Image& image, Buffer& out) {
    const uint32_t bytesPerPixel = image.pixels->GetBytesPerPixel();
    const uint64_t rowBytes = uint64_t(image.width) * bytesPerPixel;
    const uint64_t stride = (rowBytes + 3) & ~uint64_t(3);
    const uint64_t imageSize = stride * image.height;
    // The whole file at once: the buffer grows to exactly what it is asked for.
    if (imageSize + 54 > 0xFFFFFFFFu || !out.Reserve(out.GetDataSize() + static_cast<uint32_t>(imageSize + 54))) return false;
    const bool swap = image.pixels->GetPixelFormat() != GFXPixelBuffer::kFormatBGRA;
    bool ok = true;
    PutLittle16(out, ok, 0x4D42);
    PutLittle32(out, ok, static_cast<uint32_t>(imageSize + 54));
    PutLittle16(out, ok, 0);
    PutLittle16(out, ok, 0);
    PutLittle32(out, ok, 54);
    PutLittle32(out, ok, 40);
    PutLittle32(out, ok, image.width);
    PutLittle32(out, ok, image.height);
    PutLittle16(out, ok, 1);
    PutLittle16(out, ok, bytesPerPixel == 4 ? 32 : 24);
    PutLittle32(out, ok, 0);
    PutLittle32(out, ok, static_cast<uint32_t>(imageSize));
    PutLittle32(out, ok, 0);
    PutLittle32(out, ok, 0);
    PutLittle32(out, ok, 0);
    PutLittle32(out, ok, 0);
    if (!ok || !image.pixels->Lock(kLockRead, 0, 0)) return false;
    const uint8_t* pixels = image.pixels->GetLockedData();
    Buffer row;
    ok = row.Reserve(static_cast<uint32_t>(stride)) && row.SetDataSize(static_cast<uint32_t>(stride));
    for (uint32_t y = 0; ok && y < image.height; ++y) {
        uint8_t* line = row.GetData();
        const uint8_t* source = pixels + y * rowBytes;
        std::memcpy(line, source, rowBytes);
        if (swap) {
            for (uint64_t i = 0; i < rowBytes; i += bytesPerPixel) {
                const uint8_t red = line[i];
                line[i] = line[i + 2];
                line[i + 2] = red;
            }
        }
        for (uint64_t i = rowBytes; i < stride; ++i) line[i] = 0;
        ok = out.AddData(static_cast<uint32_t>(stride), line);
    }
    image.pixels->Unlock();
    return ok;
}

bool EncodeJPEG(const Image& image, Buffer& out) {
    const uint32_t bytesPerPixel = image.pixels->GetBytesPerPixel();
    const uint64_t pixelCount = uint64_t(image.width) * image.height;
    const uint64_t rgbBytes = pixelCount * 3;
    if (rgbBytes + kJPEGHeaderRoom > 0xFFFFFFFFu || !image.pixels->Lock(kLockRead, 0, 0)) return false;
    const uint8_t* pixels = image.pixels->GetLockedData();
    Buffer rgb;
    bool ok = true;
    if (bytesPerPixel != 3) {
        ok = rgb.Reserve(static_cast<uint32_t>(rgbBytes)) && rgb.SetDataSize(static_cast<uint32_t>(rgbBytes));
        for (uint64_t i = 0; ok && i < pixelCount; ++i) {
            rgb.GetData()[i * 3 + 0] = pixels[i * bytesPerPixel + 0];
            rgb.GetData()[i * 3 + 1] = pixels[i * bytesPerPixel + 1];
            rgb.GetData()[i * 3 + 2] = pixels[i * bytesPerPixel + 2];
        }
        pixels = rgb.GetData();
    }
    Buffer block;
    uint32_t byteCount = static_cast<uint32_t>(rgbBytes + kJPEGHeaderRoom);
    ok = ok && block.Reserve(byteCount) &&
         ImageUtils::CompressJPEG(image.width, image.height, 3, pixels, block.GetData(), byteCount, kJPEGQuality) &&
         byteCount <= block.GetAllocSize() && out.AddData(byteCount, block.GetData());
    image.pixels->Unlock();
    return ok;
}

bool EncodeTGA(const Image& image, Buffer& out) {
    const uint32_t bytesPerPixel = image.pixels->GetBytesPerPixel();
    const uint64_t worstCase = 18 + uint64_t(image.height) * (uint64_t(image.width) * bytesPerPixel + (image.width + 127) / 128);
    if (worstCase > 0xFFFFFFFFu || !image.pixels->Lock(kLockRead, 0, 0)) return false;
    Buffer block;
    uint32_t byteCount = static_cast<uint32_t>(worstCase);
    const bool ok = block.Reserve(byteCount) &&
                    ImageUtils::WriteTGA(image.width, image.height, bytesPerPixel, image.pixels->GetLockedData(),
                                         block.GetData(), byteCount, true, false) &&
                    byteCount <= block.GetAllocSize() && out.AddData(byteCount, block.GetData());
    image.pixels->Unlock();
    return ok;
}

}  // namespace

bool Game::SaveScreenshot(const String& name, bool textureMode, uint16_t width, uint16_t height) {
    GamePlayer* player = GetCurrentPlayer();
    if (!player || !m_writePlayerFile.function) return false;
    // A screenshot for the game's save folder that is not made is a save of the game's data not made, whatever
    // kept it: told to the host (FileReport) by its name, as the file's place is the host's.
    const auto tellNotSaved = [&](const char* why) {
        if (textureMode) return;
        char problem[256];
        std::snprintf(problem, sizeof problem, "the game's saved data cannot be written: %s", why);
        FileReport::Unsaved(name.GetBuffer(), problem);
    };
    if (!FileUtils::StaysInsideFolder(name)) {
        Log::ErrorF(5, "Screenshot name refused : '%s'", name.GetBuffer());
        tellNotSaved("its name leaves the game's save folder");
        return false;
    }
    Kernel* kernel = Kernel::GetInstance();
    GFXRenderTarget* target = kernel->GetMainRenderTarget();
    if (!target) return false;
    const uint32_t frameWidth = target->GetWidth(), frameHeight = target->GetHeight();
    // The image's blocks are as large as the frame or the size asked: the heap may refuse them, and nothing
    // is saved then, said in one line.
    const Memory::RefusalWatch refusals;
    const auto notSaved = [&](const char* why) {
        if (refusals.Refused()) Log::ErrorF(5, "Screenshot '%s' not saved : not enough memory%s", name.GetBuffer(), why);
        tellNotSaved(refusals.Refused() ? "Cannot allocate memory" : "its image could not be made");
        return false;
    };
    PixelBuffers buffers;
    const uint32_t format =
        GFXDeviceContext::DriverKind == kDriverGLES ? GFXPixelBuffer::kFormatRGBA : GFXPixelBuffer::kFormatRGB;
    if (!GFXPixelBuffer::Create(frameWidth * frameHeight, format, buffers.capture)) return notSaved("");
    if (!target->ReadPixels(buffers.capture, 0, 0, static_cast<uint16_t>(frameWidth), static_cast<uint16_t>(frameHeight)))
        return notSaved("");

    Image image{buffers.capture, frameWidth, frameHeight};
    // A request that keeps either side of the frame keeps the frame's size, as the handset's did; any other
    // is resampled, smaller or larger than the frame, up to a bound.
    if (width != 0 && height != 0 && width != frameWidth && height != frameHeight) {
        if (width <= kMaxRequestedSide && height <= kMaxRequestedSide)
            Resample(image, buffers, width, height);
        else
            Log::WarningF(5, "Screenshot size %u x %u refused: a side may be at most %u pixels; the frame's %u x %u is kept",
                          static_cast<uint32_t>(width), static_cast<uint32_t>(height), kMaxRequestedSide, frameWidth,
                          frameHeight);
    }
    const GFXDevice* device = kernel->GetGraphicDevice();
    // An image that could not be turned upright is not saved sideways, over an earlier shot.
    if (device && !Turn(image, device->ViewportRotation)) return notSaved(" to turn it upright");

    String extension = ReadExtension(name);
    const bool hasExtension = !extension.IsEmpty();
    if (extension != "bmp" && extension != "jpg" && extension != "tga") {
        tellNotSaved("its name has no image format the player writes (.bmp, .jpg or .tga)");
        // A texture without one is a TGA.
        if (!textureMode || hasExtension) return false;
        extension = "tga";
    }
    const String textureName = hasExtension ? name.Left(name.GetLength() - 4) : name;
    const String cacheName = hasExtension ? name : name + ".tga";
    Buffer output;
    bool encoded = false;
    if (extension == "bmp") encoded = EncodeBMP(image, output);
    else if (extension == "jpg") encoded = EncodeJPEG(image, output);
    else if (extension == "tga") encoded = EncodeTGA(image, output);
    if (!encoded) return notSaved("");

    if (!textureMode) return m_writePlayerFile.function(player, name, output, m_writePlayerFile.userData);
    const bool written = kernel->WriteCacheFile(cacheName, output);
    ResourceFactory* factory = kernel->GetResourceFactory();
    if (written && factory && factory->FindResource(kTextureResource, textureName)) {
        if (Resource* texture = factory->GetResource(kTextureResource, textureName)) {
            texture->Load();
            texture->Release();
        }
    }
    return written;
}

}  // namespace EngineCore
