/*
 * Keeps a square colour texture, and a depth texture where the device supports it, within a
 * desired size that is loaded and saved. Load and Save touch only the stored word and that size;
 * the textures change in Resize, which has to be called before the map has a sized target. Resize
 * replaces the texture objects, so a pointer taken from GetTexture earlier may no longer be the
 * map's.
 */
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// The largest power of two not above v; 0 gives 1.
uint16_t PowerOfTwoBelow(uint16_t v) {
    // For v = 100 the loop runs while p <= 50 and stops at 64. Comparing with v / 2 keeps the
    // doubling within 16 bits: for 65535 it ends at 32768.
    uint16_t p = 1;
    while (p <= v / 2) p = static_cast<uint16_t>(p * 2);
    return p;
}

}  // namespace

GFXRenderMap::GFXRenderMap() : Resource(kRenderMap) { SetFlags(kSavable); }

GFXRenderMap::~GFXRenderMap() {
    if (m_colorTexture) m_colorTexture->Release();
    if (m_depthTexture) m_depthTexture->Release();
}

GFXTexture* GFXRenderMap::NewTexture() {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (factory) return static_cast<GFXTexture*>(factory->CreateTemporaryResource(kTexture));
    GFXTexture* texture = nullptr;
    return GFXTexture::Create(texture) ? texture : nullptr;
}

bool GFXRenderMap::Create(Resource*& out) {
    GFXRenderMap* map = nullptr;
    if (!Memory::Alloc(map, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate render map.");
        out = nullptr;
        return false;
    }
    // A null texture does not make the creation fail; Resize asks for a new one.
    map->m_colorTexture = NewTexture();
    out = map;
    return true;
}

bool GFXRenderMap::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    file >> m_storedWord >> m_desiredWidth >> m_desiredHeight;
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool GFXRenderMap::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << m_storedWord << m_desiredWidth << m_desiredHeight;
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

bool GFXRenderMap::Resize(uint16_t width, uint16_t height) {
    uint16_t w = PowerOfTwoBelow(width), h = PowerOfTwoBelow(height);
    if (w > m_desiredWidth) w = m_desiredWidth;
    if (h > m_desiredHeight) h = m_desiredHeight;
    // A request of 300 x 200 with a desired size of 256 x 256 gives 256 and 128, so the side is
    // 128.
    const uint16_t side = w < h ? w : h;
    if (m_colorTexture && m_colorTexture->Width == side && m_colorTexture->Height == side) return true;
    if (m_colorTexture) m_colorTexture->Release();
    // The member is overwritten at once, if need be with null, so it never keeps pointing at the
    // texture just released.
    m_colorTexture = NewTexture();
    if (!m_colorTexture) return false;
    if (!m_colorTexture->CreateRGBA(side, side, GFXTexture::kUsageRenderMap, 0, nullptr, 3, false)) return false;
    Log::MessageF(2, "Resized RenderMap : %dx%d (desired : %dx%d)", side, side, m_desiredWidth, m_desiredHeight);
    // A device without depth textures (this platform's) keeps the depth texture as it was.
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    if (device && device->GetCaps().DepthTextureSupport) {
        if (m_depthTexture) m_depthTexture->Release();
        m_depthTexture = NewTexture();
        // A depth texture that cannot be made is dropped and leaves null; Resize still succeeds
        // with colour alone.
        if (m_depthTexture && !m_depthTexture->CreateDepth24(side, side, GFXTexture::kUsageRenderTarget, 0)) {
            m_depthTexture->Release();
            m_depthTexture = nullptr;
        }
    }
    return true;
}

}  // namespace EngineCore
