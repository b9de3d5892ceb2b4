// Fonts: their files (golden bytes, version 1 without widths, hostile files), the texture they hold, the
// width of a run of characters and the in-place word wrap.

#include "EngineCore/LowLevel/Graphics/GFXFont.h"

#include <cstring>

#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "../TextureTesting.h"

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

// Spells font files out byte by byte, so what Save writes is compared with a layout stated here
// and not with the loader's own idea of it. Fonts and textures a test obtains are references it
// has to release itself.
class GFXFontTest : public TextureFixture {
protected:
    void WriteTGA(const std::string& relative) {
        Bytes pixels(4 * 4 * 3, 0x80);
        // WriteTGA fills a raw pointer, so the buffer is sized beforehand: 18 header bytes plus 4
        // x 4 x 3 pixel bytes make 66.
        Bytes tga(18 + pixels.size(), 0);
        uint32_t size = 0;
        EXPECT_TRUE(ImageUtils::WriteTGA(4, 4, 3, pixels.data(), tga.data(), size, false, false));
        Write(relative, tga);
    }
    // The name is stored as a length and its characters, without a terminating 0. The width table
    // is not added here: version 1 ends after the name, and version 2 callers append their own
    // bytes.
    static Bytes FontFile(uint8_t version, uint32_t word1, uint32_t word2, const std::string& texture) {
        Bytes b{3, 0, 0, 0, 'R', 'b', 'X', version};
        PutU32(b, b.size(), word1);
        PutU32(b, b.size(), word2);
        PutU32(b, b.size(), static_cast<uint32_t>(texture.size()));
        b.insert(b.end(), texture.begin(), texture.end());
        return b;
    }
    GFXFont* Load(const char* name) {
        return static_cast<GFXFont*>(mFactory->GetResource(Resource::kFont, String(name)));
    }
};

// A font outside the factory with the given widths for 'a' and 'b'.
struct LooseFont {
    // ASSERT macros cannot be used in a constructor, so a failed Create is only recorded and the
    // test goes on.
    LooseFont() { EXPECT_TRUE(GFXFont::Create(1, font)); }
    ~LooseFont() { font->Release(); }
    GFXFont* font = nullptr;
};

}  // namespace

TEST_F(GFXFontTest, SavedFontsHaveTheirBytesAndLoadBack) {
    const uint32_t deviceTextures = mDevice->TextureNames.GetCount();  // the device's own
    WriteTGA("Resources/Textures/grid.tga");
    GFXFont* font = static_cast<GFXFont*>(mFactory->CreateNamedResource(Resource::kFont, String("f"), true));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FileWord1, 1u);  // the factory's creator passes 1
    EXPECT_TRUE(font->HasFlags(Resource::kSavable));
    GFXTexture* texture = Get("grid");
    font->SetTexture(texture);
    // The font holds its own reference by now, so the test can drop the one it got from the
    // lookup.
    texture->Release();
    font->FileWord2 = 0x01020304;
    // A different width for each character makes a shifted or reordered table visible in the byte
    // comparison.
    for (int c = 0; c < 256; ++c) font->Widths[c] = static_cast<uint8_t>(c);
    std::filesystem::create_directories(mBase + "Resources/Fonts");
    ASSERT_TRUE(font->Save());
    Bytes expected = FontFile(2, 1, 0x01020304, "grid");
    for (int c = 0; c < 256; ++c) expected.push_back(static_cast<uint8_t>(c));
    std::ifstream in(mBase + "Resources/Fonts/f.fnt", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), expected);

    Array<ResourceRef, 0> references;
    // The result tells whether something was added: a material search finds nothing, the search
    // for any type adds the texture, and the texture search returns false because it is already
    // listed, so the count stays 1.
    EXPECT_FALSE(font->SearchReferencedResources(Resource::kMaterial, references, false, false));
    EXPECT_TRUE(font->SearchReferencedResources(Resource::kAnyType, references, false, false));
    EXPECT_FALSE(font->SearchReferencedResources(Resource::kTexture, references, false, false));
    EXPECT_EQ(references.GetCount(), 1u);
    font->Release();

    // Loaded under the current pack, the texture name gets the pack in front.
    Kernel::GetInstance()->PushPack(String("pk/"));
    // Only the texture has a copy in the pack. The font file itself is still found outside it.
    WriteTGA("pk/Resources/Textures/grid.tga");
    GFXFont* loaded = Load("f");
    // Popped before the assertions, because a failing ASSERT leaves the test and the kernel
    // instance would keep the pack.
    Kernel::GetInstance()->PopPack();
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->GetTexture(), nullptr);
    EXPECT_STREQ(loaded->GetTexture()->GetName().GetBuffer(), "pk/grid");
    EXPECT_EQ(loaded->GetTexture()->GetRefCount(), 1u);  // the font's own reference only
    EXPECT_EQ(loaded->FileWord2, 0x01020304u);
    EXPECT_EQ(loaded->Widths[200], 200);
    EXPECT_FALSE(loaded->IsModified());
    loaded->Release();
    // Back at the starting count: releasing each font also gave up the texture it held.
    EXPECT_EQ(mDevice->TextureNames.GetCount(), deviceTextures);
}

TEST_F(GFXFontTest, FilesWithoutWidthsOrTexturesStillLoad) {
    Write("Resources/Fonts/v1.fnt", FontFile(1, 5, 6, ""));
    Write("Resources/Fonts/lost.fnt", FontFile(1, 5, 6, "nowhere"));
    LogCapture log;
    GFXFont* v1 = Load("v1");
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(log.Count('E', "Null Texture name, discarding it."), 1u);
    EXPECT_EQ(v1->GetTexture(), nullptr);
    EXPECT_EQ(v1->FileWord1, 5u);
    // 255 is a full cell, since measuring divides widths by 255. A file without a table therefore
    // gives characters of width 1.
    for (int c = 0; c < 256; ++c) ASSERT_EQ(v1->Widths[c], 255) << c;  // square cells
    v1->Release();
    GFXFont* lost = Load("lost");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(log.Count('E', "Invalid Texture 'nowhere', discarding it."), 1u);
    EXPECT_EQ(lost->GetTexture(), nullptr);
    lost->Release();
}

TEST_F(GFXFontTest, HostileFontFilesLoadNothingHarmful) {
    Bytes huge = FontFile(2, 1, 0, "");
    // The name length sits at offset 16, after the 8 header bytes and the two words. Added to the
    // offset 20 behind it, this value wraps in 32 bits to 4, so a bounds check on such a sum would
    // pass.
    PutU32(huge, 16, 0xFFFFFFF0u);  // a name length past the end
    Write("Resources/Fonts/huge.fnt", huge);
    Bytes cut = FontFile(2, 1, 0, "");
    // 100 of the 256 widths are present, all 9, so a table that was taken over in part shows up as
    // a 9 where the loop below wants 255.
    cut.resize(cut.size() + 100, 9);  // width table cut short
    Write("Resources/Fonts/cut.fnt", cut);
    Write("Resources/Fonts/short.fnt", Bytes{3, 0, 0, 0, 'R', 'b', 'X', 2, 1});
    // A fixed seed, so that a failure can be repeated with the same bytes.
    srand(7);
    Bytes noise(300);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rand());
    Write("Resources/Fonts/noise.fnt", noise);
    LogCapture log;
    for (const char* name : {"huge", "cut", "short", "noise"}) {
        GFXFont* font = Load(name);
        // Refusing the file and returning a font in its default state are both accepted; what must
        // not appear is a texture or a width taken from the bad data.
        if (!font) continue;
        EXPECT_EQ(font->GetTexture(), nullptr) << name;
        for (int c = 0; c < 256; ++c) ASSERT_EQ(font->Widths[c], 255) << name;
        font->Release();
    }
}

TEST(GFXFontMeasureTest, TextWidthSumsWidthsAndSpacing) {
    LooseFont f;
    f.font->Widths['a'] = 128;
    f.font->Widths['b'] = 255;
    // Spacing goes between characters only: 128/255 for 'a', 1 for 'b' and a single gap of 0.1
    // give about 1.602.
    EXPECT_NEAR(f.font->GetTextWidth("ab", false, 0.1f, 0, 2), 128.0f / 255 + 1.0f + 0.1f, 1e-6f);
    // Start 2 and count 2 pick the "ab" at the end of "xaab".
    EXPECT_NEAR(f.font->GetTextWidth("xaab", false, 0.0f, 2, 2), 128.0f / 255 + 1.0f, 1e-6f);
    // With the flag set each character counts as 1 whatever its width: 4 cells and 3 gaps of 0.5
    // make 5.5.
    EXPECT_NEAR(f.font->GetTextWidth("aaaa", true, 0.5f, 0, 4), 4 + 3 * 0.5f, 1e-6f);
    EXPECT_EQ(f.font->GetTextWidth(nullptr, true, 0.5f, 0, 4), 0.0f);
    EXPECT_EQ(f.font->GetTextWidth("ab", true, 0.5f, 0, 0), 0.0f);
}

TEST(GFXFontMeasureTest, WrapBreaksCutsAndCountsByTheBox) {
    struct Case {
        const char* what;
        const char* text;
        float height;  // character height as a fraction of the box height
        float aspect;  // box width / box height
        // Line breaks, not lines: a final cut that ends the text is not counted.
        uint8_t breaks;
        const char* lines;  // the text afterwards, 0 bytes shown as '|'
    };
    // Characters are square here, so a line holds aspect / height of them and the box holds 1 /
    // height lines. Height 0.5 with aspect 2.5 gives two lines of five characters; aspect 1.5
    // gives two lines of three, which is why "cc dd" is dropped.
    const Case cases[] = {
        {"the space becomes the break", "aaa bbb", 0.5f, 2.5f, 1, "aaa|bbb"},
        {"a word wider than the box is cut at its start", "aaaaaaa", 0.5f, 2.75f, 0, ""},
        {"the fifth character ends at the edge: cut there", "aaaaaaa", 0.5f, 2.5f, 0, "aaaa"},
        {"a newline counts and stays", "ab\ncd", 0.25f, 2.5f, 1, "ab\ncd"},
        {"an overflowing space without a break point cuts the word before it", "aaa bbb", 0.5f, 1.75f, 0, ""},
        {"lines past the box height end the text", "aa bb cc dd", 0.5f, 1.5f, 1, "aa|bb"},
        {"a flat character height is a box of nothing", "abc", 0.0f, 1.0f, 0, ""},
        {"empty text", "", 0.5f, 1.0f, 0, ""},
    };
    LooseFont f;
    for (const Case& c : cases) {
        char text[64];
        std::strcpy(text, c.text);
        // Taken before the wrap, because the zeros it writes would make strlen stop at the first
        // break.
        const size_t length = std::strlen(c.text);
        EXPECT_EQ(f.font->WrapText(text, true, 0.0f, 0.0f, c.height, c.aspect), c.breaks) << c.what;
        std::string shown;
        for (size_t i = 0; i < length; ++i) shown += text[i] ? text[i] : '|';
        // Only what stays before the first cut counts: drop the tail after a final 0.
        const size_t end = std::string(c.lines).size();
        EXPECT_EQ(shown.substr(0, end), c.lines) << c.what;
        // When fewer characters are expected than the text had, the wrap must have put a 0 right
        // behind them.
        if (end < length) {
            EXPECT_EQ(text[end], 0) << c.what;
        }
    }
}
