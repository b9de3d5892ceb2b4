#pragma once
// A texture clip (resource type 17, "TextureClips/*.txc"): an ordered list of textures, each held by one
// reference. Materials and overrides that use a clip draw its first texture; nothing steps through it.
// File: the common header (version 1), a u32 count, then count String names.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXTexture;

class GFXTextureClip : public Resource {
public:
    static constexpr uint8_t kVersion = 1;

    GFXTextureClip();
    /// Releases the textures from the front of the list.
    ~GFXTextureClip() override;

    /// The resource factory's creator; null, with "Not enougth memory to allocate texture clip.", when the
    /// clip cannot be allocated.
    static bool Create(Resource*& out);

    /// Appends the texture with a reference of its own; false for null.
    bool AddTexture(GFXTexture* texture);
    uint32_t GetTextureCount() const { return m_textures.GetCount(); }
    /// Texture i, or null past the end.
    GFXTexture* GetTexture(uint32_t i) const { return i < m_textures.GetCount() ? m_textures[i] : nullptr; }

    /// Appends the textures the file names (the kernel's current pack name before each); a missing one is
    /// logged ("Could not load texture") and skipped.
    bool Load() override;
    [[nodiscard]] bool Save() override;
    /// Filter 1 or kAnyType: a texture reference per texture not yet in the list (only modified ones when
    /// asked).
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;

private:
    Array<GFXTexture*, 0> m_textures;
};

}  // namespace EngineCore
