/*
 * Loads and saves a bitmap font, and measures and wraps text with its width table. Load and Save
 * handle the same fields in the same order, so a change to one needs the matching change to the
 * other. Measuring reads only the width table, so it works without a texture. WrapText edits the
 * caller's buffer while it measures.
 */
#include "EngineCore/LowLevel/Graphics/GFXFont.h"

#include <cmath>
#include <cstring>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {
constexpr int kCategoryLoadSave = 3;
}  // namespace

GFXFont::GFXFont() : Resource(kFont) {
    SetFlags(kSavable);
    // 255 / 255 = 1.0, so until a table is loaded the variable widths equal the fixed one; a
    // version 1 file, which has no table, leaves them so.
    std::memset(Widths, 255, sizeof(Widths));
}

GFXFont::~GFXFont() { SetTexture(nullptr); }

bool GFXFont::Create(Resource*& out) {
    // A Resource* cannot bind to the other overload's GFXFont*&, hence the local pointer; it is
    // null on failure, and so is out.
    GFXFont* font = nullptr;
    const bool made = Create(1, font);
    out = font;
    return made;
}

bool GFXFont::Create(uint32_t fileWord1, GFXFont*& out) {
    out = nullptr;
    if (!Memory::Alloc(out, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate font");
        return false;
    }
    out->FileWord1 = fileWord1;
    return true;
}

void GFXFont::SetTexture(GFXTexture* texture) {
    ReplaceReference(m_texture, texture);
}

bool GFXFont::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    String name;
    file >> FileWord1 >> FileWord2 >> name;
    GFXTexture* texture = nullptr;
    if (file.HasFailed() || name.IsEmpty()) {
        Log::Error(kCategoryLoadSave, "Null Texture name, discarding it.");
    } else {
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* factory = kernel->GetResourceFactory();
        Resource* found = factory ? factory->GetResource(kTexture, kernel->GetCurrentPack() + name) : nullptr;
        texture = static_cast<GFXTexture*>(found);
        if (!texture) Log::ErrorF(kCategoryLoadSave, "Invalid Texture '%s', discarding it.", name.GetBuffer());
    }
    // Runs for null too, so a reload with a bad name drops the former texture. It must precede the
    // Release, which could otherwise destroy the texture before the font holds it.
    SetTexture(texture);
    if (texture) texture->Release();  // the factory's reference: the font keeps its own
    if (version > 1) {
        uint8_t widths[256];
        file.ReadData(widths, 1, sizeof(widths));
        // A table cut short leaves the widths the font had.
        if (!file.HasFailed()) std::memcpy(Widths, widths, sizeof(Widths));
        else Log::ErrorF(kCategoryLoadSave, "Bad font file '%s'", GetName().GetBuffer());
    }
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool GFXFont::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << FileWord1 << FileWord2;
    // Without a texture, an empty name keeps the layout; Load logs it and goes on to the widths.
    if (m_texture) file << m_texture->GetName();
    else file << String();
    file.WriteData(Widths, 1, sizeof(Widths));
    // A failed close leaves kModified set, so the font still counts as unsaved.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

bool GFXFont::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                        bool recursiveFlag) const {
    if (!m_texture) return false;
    bool added = false;
    if ((filter == kTexture || filter == kAnyType) && (!onlyModified || m_texture->IsModified()))
        added = references.AddIfNotPresent(ResourceRef(kTexture, m_texture->GetName()));
    // Kept in its own variable, since || would skip this call once the texture itself was added.
    const bool textureAdded = m_texture->SearchReferencedResources(filter, references, onlyModified, recursiveFlag);
    return added || textureAdded;
}

float GFXFont::GetTextWidth(const char* text, bool fixedWidth, float letterSpacing, uint32_t offset,
                            uint32_t count) const {
    // The zero test also keeps count - 1 from wrapping. Widths 255, 51 and 102 with spacing 0.1
    // give 1.0 + 0.2 + 0.4 + 2 x 0.1 = 1.8.
    if (!text || count == 0) return 0.0f;
    float width = 0.0f;
    for (uint32_t i = 0; i < count; ++i) width += CharacterWidth(text[offset + i], fixedWidth);
    return width + static_cast<float>(count - 1) * letterSpacing;
}

// Works in one pass, in character heights. With fixed widths, no spacing, height 0.25 and aspect
// 1.25 the box is 5 by 4: in "ab cd ef" the width reaches 5 at d, so the space before c becomes 0,
// and the same happens at f, which gives three lines and the answer 2.
uint8_t GFXFont::WrapText(char* text, bool fixedWidth, float letterSpacing, float lineSpacing, float characterHeight,
                          float aspect) const {
    if (!text || text[0] == 0) return 0;
    // A height near zero would divide by zero; the box of size 0 used instead cuts the text to
    // nothing.
    const bool flat = std::fabs(characterHeight) < 1e-6f;
    const float boxWidth = flat ? 0.0f : aspect / characterHeight;
    const float boxHeight = flat ? 0.0f : 1.0f / characterHeight;
    float lineWidth = 0.0f, wordWidth = 0.0f, usedHeight = 1.0f;
    uint32_t breaks = 0;
    char* breakPoint = nullptr;
    uint32_t count = 0;  // characters since the last space or line start, the current one included
    for (char* c = text; *c; ++c) {
        const float w = CharacterWidth(*c, fixedWidth);
        const float candidate = lineWidth + w;
        wordWidth += w;
        ++count;
        char* wordStart = c + 1 - count;
        const bool ends = *c == ' ' || *c == '\n';
        // Reaching the edge exactly already ends the line: a separator is overwritten there, while
        // a letter sends its whole word to the next line.
        if (std::fabs(candidate - boxWidth) < 1e-6f) {
            if (ends) {
                *c = 0;
                ++breaks;
                breakPoint = c;
                lineWidth = wordWidth = 0.0f;
                count = 0;
                usedHeight += lineSpacing + 1.0f;
            } else if (breakPoint) {
                *breakPoint = 0;
                ++breaks;
                lineWidth = wordWidth;
                breakPoint = nullptr;
                usedHeight += lineSpacing + 1.0f;
            } else {
                *c = 0;
                return static_cast<uint8_t>(breaks);
            }
        } else if (candidate > boxWidth) {
            if (!breakPoint) {
                *wordStart = 0;
                return static_cast<uint8_t>(breaks);
            }
            *breakPoint = 0;
            ++breaks;
            // The word moved down opens the new line with the width it has so far.
            lineWidth = wordWidth;
            breakPoint = nullptr;
            usedHeight += lineSpacing + 1.0f;
        } else if (*c == '\n') {
            ++breaks;
            breakPoint = c;
            lineWidth = wordWidth = 0.0f;
            count = 0;
            usedHeight += lineSpacing + 1.0f;
        } else if (*c == ' ') {
            breakPoint = c;
            lineWidth = candidate + letterSpacing;
            wordWidth = 0.0f;
            count = 0;
        } else {
            lineWidth = candidate + letterSpacing;
            wordWidth += letterSpacing;
        }
        // In a box 4 high without line spacing, the fourth break raises the used height to 5; the
        // text is cut there and 3 breaks remain for four lines.
        if (boxHeight < usedHeight) {
            *(breakPoint ? breakPoint : wordStart) = 0;
            return static_cast<uint8_t>(breaks ? breaks - 1 : 0);
        }
    }
    return static_cast<uint8_t>(breaks);
}

}  // namespace EngineCore
