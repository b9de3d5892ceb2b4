// The video capture device's texture: the latest camera picture, uploaded for the renderer.

#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureFormats.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>
#include <utility>

namespace EngineCore {

// Doubles from 2 until the side exceeds frameSide: 640 gives 1024 and 2048 gives 4096, so the
// casts to uint16_t in UpdateFrameTexture lose nothing for an accepted picture.
uint32_t VIDDevice::GetTextureSide(uint16_t frameSide) {
    // Strictly above: a 256-pixel side gets 512.
    uint32_t side = 2;
    while (side <= frameSide) side <<= 1;
    return side;
}

void VIDDevice::ReleaseFrameTexture() {
    if (m_frameTexture) {
        m_frameTexture->Release();
        m_frameTexture = nullptr;
    }
    if (m_framePixels) {
        Memory::FreeBlock(m_framePixels, m_framePixelsSize);
        m_framePixels = nullptr;
        m_framePixelsSize = 0;
    }
}

bool VIDDevice::UpdateFrameTexture() {
    uint16_t width = 0, height = 0;
    if (!IsInitialized() || !IsCaptureOpen() || !m_thread.GetFrameSize(width, height)) {
        ReleaseFrameTexture();
        return false;
    }
    // A picture that shrinks keeps the larger texture. One that outgrows either side has it
    // rebuilt, as when 640 x 480 in a 1024 x 512 texture becomes 1280 x 720.
    if (m_frameTexture && m_frameTexture->Width >= width && m_frameTexture->Height >= height) return true;

    ReleaseFrameTexture();
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory) return false;
    GFXTexture* texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTexture));
    if (!texture) return false;
    const uint32_t textureWidth = GetTextureSide(width), textureHeight = GetTextureSide(height);
    // From here each failure releases the local texture. The members are set only at the end, so
    // they hold both a texture and its pixels or neither.
    if (!texture->CreateRGB(static_cast<uint16_t>(textureWidth), static_cast<uint16_t>(textureHeight),
                            GFXTexture::kUsageDynamic, 0, nullptr, TextureFormats::kRGB, false)) {
        texture->Release();
        return false;
    }
    // Pictures arrive as R, G, B rows; a texture of another layout could not take them.
    if (texture->PixelFormat != TextureFormats::kRGB && texture->PixelFormat != TextureFormats::kBGR) {
        texture->Release();
        return false;
    }
    // The staging block has the texture's size, not the picture's: 1024 x 512 at 3 bytes a pixel
    // is 1572864 bytes. GetFrameTexture relies on this when it reuses the block for a picture of
    // another size.
    const uint32_t size = textureWidth * textureHeight * texture->GetBytesPerPixel();
    uint8_t* pixels = static_cast<uint8_t*>(Memory::TryAllocBlock(size, MemoryTag::None, __FILE__, __LINE__));
    if (!pixels) {
        texture->Release();
        return false;
    }
    std::memset(pixels, 0, size);
    m_frameTexture = texture;
    m_framePixels = pixels;
    m_framePixelsSize = size;
    return true;
}

GFXTexture* VIDDevice::GetFrameTexture() {
    // UpdateFrameTexture releases the texture before it fails, so this returns null.
    if (!UpdateFrameTexture()) return m_frameTexture;
    uint16_t width = 0, height = 0;
    // The size is asked again because the picture may have changed since the update; one that no
    // longer fits is skipped and the texture keeps its earlier contents.
    if (m_thread.GetFrameSize(width, height) && width <= m_frameTexture->Width && height <= m_frameTexture->Height &&
        m_thread.GetFrameRGB(m_framePixels, m_framePixelsSize)) {
        // Swaps the first and third byte of each pixel in place: 10, 20, 30 becomes 30, 20, 10.
        if (m_frameTexture->PixelFormat == TextureFormats::kBGR) {
            const uint32_t count = uint32_t{width} * height;
            for (uint32_t i = 0; i < count; ++i) std::swap(m_framePixels[3 * i], m_framePixels[3 * i + 2]);
        }
        m_frameTexture->UpdateImage(m_framePixels, 0, 0, width, height);
    }
    return m_frameTexture;
}

}  // namespace EngineCore
