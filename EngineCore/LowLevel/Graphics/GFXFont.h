#pragma once
// A bitmap font (resource type 4, "Fonts/*.fnt"): one texture holding the 256 characters in a 16 x 16 grid
// and a table of 256 character widths, in 255ths of the character height (255 = a square cell). The
// device's text drawing draws from the texture and measures with GetTextWidth and WrapText, which work in
// character-height units. The font holds one reference on its texture.
//
// File: the common header (version 2), u32 file word 1, u32 file word 2, the texture name (String), then
// (version 2 and later) the 256 widths.

#include <cstdint>

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXTexture;

class GFXFont : public Resource {
public:
    static constexpr uint8_t kVersion = 2;

    GFXFont();
    /// Releases the texture.
    ~GFXFont() override;

    /// The resource factory's creator: a font whose file word 1 is 1; false, with "Not enougth memory to
    /// allocate font", when it cannot be allocated.
    static bool Create(Resource*& out);
    static bool Create(uint32_t fileWord1, GFXFont*& out);

    /// Reads the file; a missing texture is logged and left out. False only when the file cannot be opened.
    bool Load() override;
    [[nodiscard]] bool Save() override;
    /// Filter 1 or kAnyType: the texture (only when modified, if asked), then the texture's own references.
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;

    /// Holds the texture (a reference of its own; null for none), dropping the previous one.
    void SetTexture(GFXTexture* texture);
    GFXTexture* GetTexture() const { return m_texture; }

    /// Width of count characters from offset, in character heights: the widths (1.0 each when fixed) plus
    /// (count - 1) x spacing; 0 for a null text or a count of 0. The caller keeps the run inside the text.
    float GetTextWidth(const char* text, bool fixedWidth, float letterSpacing, uint32_t offset, uint32_t count) const;
    /// Breaks text in place into the lines of a box (aspect = box width / box height, characterHeight = the
    /// character height as a fraction of the box height): a 0 byte ends a line, a newline stays and ends one
    /// too; the text is cut where it no longer fits. Answers the number of breaks kept.
    uint8_t WrapText(char* text, bool fixedWidth, float letterSpacing, float lineSpacing, float characterHeight,
                     float aspect) const;

    uint32_t FileWord2 = 0;
    uint32_t FileWord1 = 0;
    uint8_t Widths[256];

private:
    float CharacterWidth(char c, bool fixedWidth) const {
        return fixedWidth ? 1.0f : static_cast<float>(Widths[static_cast<uint8_t>(c)]) / 255.0f;
    }

    GFXTexture* m_texture = nullptr;
};

}  // namespace EngineCore
