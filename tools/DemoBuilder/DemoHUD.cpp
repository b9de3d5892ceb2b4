// The demo game's HUD, written by the engine's own writers: the bitmap font "DemoFont" (its texture drawn
// here from a 5 x 7 table of capitals, digits and a few signs) and the HUD template "DemoHUD" with a title
// label and a button whose action "pressed" the game completes with a message to its user AI.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "tools/DemoBuilder/DemoBuilder.h"

namespace DemoTools {

namespace {

namespace fs = std::filesystem;
using namespace EngineCore;

// Seven rows of five pixels per character, the top row first, the leftmost pixel in bit 4.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
    {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
    {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'!', {4, 4, 4, 4, 4, 0, 4}},        {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'?', {14, 17, 1, 2, 4, 0, 4}},
};
constexpr uint32_t kSide = 256;    // texture side: 16 x 16 cells
constexpr uint32_t kCell = 16;     // cell side in texels
constexpr uint32_t kScale = 2;     // texels per table pixel
constexpr uint8_t kWidth = 191;    // 12 of 16 texels: the glyph and a column of space on each side
constexpr uint8_t kSpaceWidth = 128;

// The font texture as a 32-bit TGA (rows from the bottom): white glyphs on transparent cells, cell (c & 15,
// c >> 4) counted from the top left; lower-case letters share the capitals' pictures.
std::vector<uint8_t> FontTGA() {
    std::vector<uint8_t> bgra(kSide * kSide * 4, 0);
    auto draw = [&bgra](uint32_t code, const Glyph& g) {
        const uint32_t left = (code & 15) * kCell + kScale, top = (code >> 4) * kCell + 1;
        for (uint32_t row = 0; row < 7; ++row)
            for (uint32_t column = 0; column < 5; ++column) {
                if (!(g.rows[row] & (16u >> column))) continue;
                for (uint32_t dy = 0; dy < kScale; ++dy)
                    for (uint32_t dx = 0; dx < kScale; ++dx) {
                        const uint32_t x = left + column * kScale + dx;
                        const uint32_t yFromTop = top + row * kScale + dy;
                        std::memset(&bgra[((kSide - 1 - yFromTop) * kSide + x) * 4], 0xFF, 4);
                    }
            }
    };
    for (const Glyph& g : kGlyphs) {
        draw(static_cast<uint8_t>(g.c), g);
        if (g.c >= 'A' && g.c <= 'Z') draw(static_cast<uint8_t>(g.c - 'A' + 'a'), g);
    }
    const uint8_t header[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 32, 8};
    std::vector<uint8_t> tga(sizeof header + bgra.size());
    std::memcpy(tga.data(), header, sizeof header);
    std::memcpy(tga.data() + sizeof header, bgra.data(), bgra.size());
    return tga;
}

}  // namespace

bool WriteDemoHUD(const fs::path& scratch) {
    if (!MakeScratchFolders(scratch, {"Resources/Textures", "Resources/Fonts", "Resources/HUD"}) ||
        !WriteScratchFile(scratch / "Resources/Textures/DemoFont.tga", FontTGA()))
        return false;
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    if (!resources) return false;
    // The font names its texture; the player loads the TGA written above under that name.
    auto* texture = static_cast<GFXTexture*>(resources->CreateNamedResource(Resource::kTexture, String("DemoFont"), true));
    auto* font = static_cast<GFXFont*>(resources->CreateNamedResource(Resource::kFont, String("DemoFont"), true));
    auto* hud = static_cast<HUDTemplate*>(resources->CreateNamedResource(Resource::kHUDTemplate, String("DemoHUD"), false));
    bool ok = texture && font && hud;
    if (ok) {
        font->SetTexture(texture);
        std::memset(font->Widths, kWidth, sizeof(font->Widths));
        font->Widths[static_cast<uint8_t>(' ')] = kSpaceWidth;
        ok = font->Save();
    }
    if (ok) {
        // Both components in opaque colours of the 2-D drawing, which shows colours doubled.
        HUDTemplate::ElementDesc* title = hud->CreateElementDesc(String("title"), HUDElement::kTypeLabel);
        title->Flags = HUDElement::kFlagVisible;
        title->Position = Vector2(0.0f, 0.8f);
        title->Size = Vector2(1.9f, 0.16f);
        title->Opacity = 255;
        title->ZOrder = 127;
        title->ForegroundColor = 0xFFFFFFFFu;
        title->Text = "ORU DEMO";
        title->TextHeight = 0.7f;
        title->TextLetterSpacing = 0.05f;
        title->LabelFont = font;
        font->AddRef();  // a description holds a reference on each resource it names
        HUDTemplate::ElementDesc* button = hud->CreateElementDesc(String("button"), HUDElement::kTypeButton);
        button->Flags = HUDElement::kFlagVisible | HUDElement::kFlagActive;
        // Bottom right: with the view turned sideways it stays clear of the ball's fall.
        button->Position = Vector2(0.5f, -0.75f);
        button->Size = Vector2(0.8f, 0.16f);
        button->Opacity = 255;
        button->ZOrder = 127;
        button->BackgroundColor = 0x20407FFFu;
        button->ForegroundColor = 0xFFFFFFFFu;
        button->BorderColor = 0x7F7F7FFFu;
        button->Text = "PRESS";
        button->TextHeight = 0.6f;
        button->TextLetterSpacing = 0.05f;
        button->ButtonFont = font;
        font->AddRef();
        button->ButtonOnClickedAction = "pressed";
        hud->CreateActionDesc(String("pressed"));
        ok = hud->Save();
    }
    for (Resource* r : {static_cast<Resource*>(texture), static_cast<Resource*>(font), static_cast<Resource*>(hud)})
        if (r) r->Release();
    return ok;
}

}  // namespace DemoTools
