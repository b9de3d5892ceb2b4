#pragma once
// A render map (resource type 22, "RenderMaps/*.rmp"): a square render-to-texture target that the renderer
// draws into and materials, HUD components and reflectors sample. The file holds only the desired size;
// Resize makes the colour texture at run time; no driver here offers depth textures, so the depth
// texture stays empty.
// File: the common header (version 1), a u32 kept word, u16 desired width, u16 desired height.

#include <cstdint>

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXTexture;

class GFXRenderMap : public Resource {
public:
    static constexpr uint8_t kVersion = 1;

    GFXRenderMap();
    /// Releases the colour and depth textures.
    ~GFXRenderMap() override;

    /// The resource factory's creator: a render map of 256 x 256 with an empty temporary colour texture;
    /// null, with "Not enougth memory to allocate render map.", when it cannot be allocated.
    static bool Create(Resource*& out);

    bool Load() override;
    [[nodiscard]] bool Save() override;

    void SetDesiredWidth(uint16_t width) { m_desiredWidth = width; }
    void SetDesiredHeight(uint16_t height) { m_desiredHeight = height; }
    uint16_t GetDesiredWidth() const { return m_desiredWidth; }
    uint16_t GetDesiredHeight() const { return m_desiredHeight; }
    /// Makes the textures square: each side down to a power of two, limited by the desired side, then the
    /// smaller of the two. False only when the colour texture cannot be made.
    bool Resize(uint16_t width, uint16_t height);
    bool ResizeToDesiredSize() { return Resize(m_desiredWidth, m_desiredHeight); }

    /// The colour texture (may have no device texture yet).
    GFXTexture* GetTexture() const { return m_colorTexture; }
    GFXTexture* GetDepthTexture() const { return m_depthTexture; }

private:
    // A new temporary texture from the kernel's factory, or a free-standing one when there is no factory.
    static GFXTexture* NewTexture();

    uint32_t m_storedWord = 0;
    uint16_t m_desiredWidth = 256;
    uint16_t m_desiredHeight = 256;
    GFXTexture* m_colorTexture = nullptr;
    GFXTexture* m_depthTexture = nullptr;
};

}  // namespace EngineCore
