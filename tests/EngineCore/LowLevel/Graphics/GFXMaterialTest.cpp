// Materials: their files in every version the reader takes, the golden bytes of the writer, the map
// slots and their references, and hostile files. Render maps, renderables and movies that fail to open too.

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "TextureTesting.h"

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

// Builds material files field by field, independently of the reader and the writer.
struct MaterialBytes : FileBytes<MaterialBytes> {
    using FileBytes::FileBytes;
    // Colours are stored red, green, blue, alpha.
    MaterialBytes& Color(uint32_t rgba) { return U8(rgba >> 24).U8(rgba >> 16).U8(rgba >> 8).U8(rgba); }
    // Writes one wave record of 20 bytes: the kind byte, three zero bytes that pad it to four,
    // then base, amplitude, phase and frequency as floats. A texture mapping modifier is two bytes
    // followed by five of these, 102 bytes in all, so a caller that sets a modifier flag has to
    // append all five.
    MaterialBytes& Wave(uint8_t kind, float base, float amplitude, float phase, float frequency) {
        return U8(kind).U8(0).U8(0).U8(0).F32(base).F32(amplitude).F32(phase).F32(frequency);
    }
    // Items 1 to 11 of a version 19 file: blend mode 1, the four floats 1, the flags, black colours, zero
    // bytes and addressing and filtering 0.
    MaterialBytes& Body19(uint32_t flags) {
        // The flags decide what has to follow this body. Each map bit set calls for a name, each
        // modifier bit for a modifier record, and the program colour closes the file. The caller
        // appends these itself, in that order for each effect map, or the reader takes later
        // fields from the wrong bytes.
        U8(1).F32(1).F32(1).F32(1).F32(1).U32(flags).Color(0).Color(0).Color(0).Color(0);
        return U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).F32(1).U8(0).U8(0);
    }
    // Items 3 to 5 of an old file (versions 1 to 11): flags, colours, power and opacity as floats.
    MaterialBytes& OldBody(uint32_t flags, float power, float opacity) {
        // The four colours are the ones a new material starts with, in the order emissive,
        // ambient, diffuse, specular. Power and opacity are floats here, where the later layout
        // has one byte for each, which is why the tests can also try fractions and values out of
        // range.
        U32(flags).Color(0x000000FF).Color(0x3F3F3FFF).Color(0x7F7F7FFF).Color(0x000000FF);
        return F32(power).F32(opacity);
    }
};

// Fixture for the material tests, running by default in mode 1, the player. It writes source files
// under the test's own base folder, and the tests then load them through the factory as ordinary
// resources. Materials returned by Load and FreshMaterial belong to the test, which ends its use
// of them with Release.
class GFXMaterialTest : public TextureFixture {
protected:
    explicit GFXMaterialTest(uint32_t mode = 1) : TextureFixture(mode) {}

    // A 4 x 4 grey TGA texture.
    void WriteTGA(const std::string& name) {
        // All three channels of each pixel get 0x80, which makes the image grey. The buffer is the
        // 18 byte TGA header plus 4 x 4 x 3 = 48 bytes of pixels, 66 bytes, and has to be sized
        // before the call because the writer fills memory it is handed.
        Bytes pixels(4 * 4 * 3, 0x80);
        Bytes tga(18 + pixels.size(), 0);
        uint32_t size = 0;
        EXPECT_TRUE(ImageUtils::WriteTGA(4, 4, 3, pixels.data(), tga.data(), size, false, false));
        WriteTexture(name + ".tga", tga);
    }
    void WriteMaterial(const std::string& name, const Bytes& bytes) { Write("Resources/Materials/" + name + ".mat", bytes); }
    // Goes through the factory by name, so the file is really read and parsed. A failed load comes
    // back as null and the cast keeps it null, so callers test the result before they use it.
    GFXMaterial* Load(const char* name) {
        return static_cast<GFXMaterial*>(mFactory->GetResource(Resource::kMaterial, String(name)));
    }
    // Makes a material directly, with no name and no file behind it, for tests that look only at
    // the object in memory. Tests that call Save use CreateNamedResource instead, since the name
    // gives the file its place.
    GFXMaterial* FreshMaterial() {
        Resource* material = nullptr;
        EXPECT_TRUE(GFXMaterial::Create(material));
        return static_cast<GFXMaterial*>(material);
    }
    // The folder of a kind, for saving.
    void MakeFolder(const char* folder) { std::filesystem::create_directories(mBase + "Resources/" + folder); }
    // Reads the raw bytes in binary mode so that no byte is translated. A file that could not be
    // opened gives an empty result, which then fails the comparison with the expected bytes. The
    // extra parentheses round the first iterator keep the expression from being parsed as a
    // declaration.
    Bytes ReadFile(const std::string& relative) {
        std::ifstream in(mBase + relative, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// The same fixture in mode 0, the editor, where normal maps are loaded from the file instead of
// being dropped. The mode goes to the fixture's constructor, so a test chooses it by its fixture
// class and cannot change it midway.
class GFXMaterialEditionTest : public GFXMaterialTest {
protected:
    GFXMaterialEditionTest() : GFXMaterialTest(0) {}
};

}  // namespace

TEST_F(GFXMaterialTest, ANewMaterialHoldsTheDefaults) {
    GFXMaterial* m = FreshMaterial();
    // 0x20 is the depth write bit, so a new material writes depth and has no map, modifier or
    // other option set. Later tests build their expected flags on this value, so changing the
    // default changes their sums as well.
    EXPECT_EQ(m->Flags, 0x20u);
    EXPECT_EQ(m->Reserved, 1u);
    EXPECT_EQ(m->AddressingMode, 0);
    EXPECT_EQ(m->FilteringMode, 1);
    EXPECT_EQ(m->EffectMapBlendMode, 1);
    EXPECT_EQ(m->SortPriority, 127);
    EXPECT_EQ(m->SpecularPower, 128);
    EXPECT_EQ(m->Opacity, 255);
    EXPECT_EQ(m->Emissive.Value, 0x000000FFu);
    EXPECT_EQ(m->Ambient.Value, 0x3F3F3FFFu);
    EXPECT_EQ(m->Diffuse.Value, 0x7F7F7FFFu);
    EXPECT_EQ(m->Specular.Value, 0x000000FFu);
    EXPECT_EQ(m->ProgramColor.Value, 0u);
    EXPECT_EQ(m->EffectMap1Intensity, 1.0f);
    EXPECT_TRUE(m->HasFlags(Resource::kSavable));
    EXPECT_EQ(m->GetType(), Resource::kMaterial);
    m->Release();
}

TEST_F(GFXMaterialTest, OldVersionsConvertBlendModeIntensityAndOpacity) {
    struct Row {
        const char* name;
        uint8_t version;
        uint8_t storedBlend;
        float intensity;  // stored (versions 14 and later)
        float opacity;    // stored as a float up to version 11
        uint8_t wantBlend;
        float wantIntensity;
        uint8_t wantOpacity;
    };
    // Versions 6 and 7 store the blend mode one lower, so 0 is read as 1, while from version 11 on
    // the stored value stands. Version 18 honours the intensity only for blend mode 5: the same
    // 0.25 comes back as 0.25 with mode 5 but as 1 with mode 3. Version 19 keeps it for mode 3
    // too.
    const Row rows[] = {
        {"v6", 6, 0, 0, 1.0f, 1, 1.0f, 255},       // stored one lower
        {"v7", 7, 0, 0, 1.0f, 1, 1.0f, 255},
        {"v11half", 11, 1, 0, 0.5f, 1, 1.0f, 127},  // 0.5 x 255 truncated
        {"v11over", 11, 1, 0, 1.5f, 1, 1.0f, 255},
        {"v11neg", 11, 1, 0, -0.2f, 1, 1.0f, 0},
        {"v18bump", 18, 5, 0.25f, 0, 5, 0.25f, 255},  // blend mode 5 keeps its intensity
        {"v18add", 18, 3, 0.25f, 0, 3, 1.0f, 255},
        {"v19", 19, 3, 0.25f, 0, 3, 0.25f, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MaterialBytes f(row.version);
        f.U8(row.storedBlend);
        // The layout grows with the version, and each condition has to match the reader's own
        // threshold or every later field shifts. Four floats follow the blend mode from version
        // 14, sort priority appears in version 11, one more float in 16, one more byte in 17 and
        // the closing program colour in 18.
        if (row.version >= 14) f.F32(row.intensity).F32(1).F32(1).F32(1);
        if (row.version <= 11) {
            f.OldBody(0, 0.5f, row.opacity);
            if (row.version == 11) f.U8(9);  // sort priority
        } else {
            f.U32(0).Color(0x000000FF).Color(0x3F3F3FFF).Color(0x7F7F7FFF).Color(0x000000FF).U8(128).U8(255);
            f.U8(127).U8(0).U8(0);  // sort priority, depth bias, opacity threshold
            if (row.version >= 17) f.U8(0);
            if (row.version >= 16) f.F32(1);
        }
        f.U8(0).U8(1);  // addressing, filtering
        if (row.version >= 18) f.Color(0);
        WriteMaterial(row.name, f.b);
        GFXMaterial* m = Load(row.name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->EffectMapBlendMode, row.wantBlend);
        EXPECT_EQ(m->EffectMap1Intensity, row.wantIntensity);
        EXPECT_EQ(m->Opacity, row.wantOpacity);
        if (row.version <= 11) {
            // The file's flags were 0, so the depth write bit can only have come from the
            // conversion. The power of 0.5 becomes 0.5 x 255 = 127.5, cut to 127. Sort priority is
            // 9 where version 11 stores it; the older rows have no such byte and keep the default
            // of 127.
            EXPECT_EQ(m->Flags, GFXMaterial::kFlagDepthWrite);  // forced on for old files
            EXPECT_EQ(m->SpecularPower, 127);
            EXPECT_EQ(m->SortPriority, row.version == 11 ? 9 : 127);
        }
        m->Release();
    }
}

TEST_F(GFXMaterialTest, AVersion5FileReadsItsLegacyWordAndHasNoModifierRecord) {
    // Flags carry 0x100, but files before version 7 have no modifier record: the flag is dropped.
    MaterialBytes f(5);
    // Version 5 has a 32-bit word where version 6 has its blend mode byte. The value written is no
    // usable blend mode, and the material still ends with mode 1, so the word is read past and not
    // used.
    f.U32(0xDEADBEEF).OldBody(GFXMaterial::kFlagEffectMap0Modifier | GFXMaterial::kFlagFog, 1.0f, 1.0f);
    // These two bytes end the file. A reader that acted on the modifier flag would look for a
    // record after them and run out of data, so dropping the flag is what lets the file load, and
    // clearing it keeps the flag and the missing modifier in agreement.
    f.U8(1).U8(2);
    WriteMaterial("old", f.b);
    GFXMaterial* m = Load("old");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->EffectMapBlendMode, 1);
    EXPECT_EQ(m->Flags, GFXMaterial::kFlagFog | GFXMaterial::kFlagDepthWrite);
    EXPECT_EQ(m->GetEffectMap0Modifier(), nullptr);
    EXPECT_EQ(m->AddressingMode, 1);
    EXPECT_EQ(m->FilteringMode, 2);
    m->Release();
}

TEST_F(GFXMaterialTest, SaveWritesVersion19InTheFileOrder) {
    WriteTGA("base");
    GFXMaterial* m = static_cast<GFXMaterial*>(mFactory->CreateNamedResource(Resource::kMaterial, String("golden"), true));
    ASSERT_NE(m, nullptr);
    GFXTexture* base = Get("base");
    ASSERT_NE(base, nullptr);
    GFXRenderMap* map =
        static_cast<GFXRenderMap*>(mFactory->CreateNamedResource(Resource::kRenderMap, String("mirror"), true));
    ASSERT_NE(map, nullptr);
    // The setters turn on the kind bits in Flags themselves and take their own references. The
    // test therefore still owns base and map and releases both at the end, after the file has been
    // compared.
    m->SetEffectMap0Texture(base);
    m->SetEffectMap1RenderMap(map);
    ASSERT_TRUE(m->CreateEffectMap0TextureMappingModifier());
    GFXMaterial::TextureMappingModifier* mod = m->GetEffectMap0Modifier();
    // Nearly every field gets a value different from its neighbours and from its default, so two
    // fields written in swapped order, or one left out, would change the bytes. Colours with four
    // different bytes do the same for the order of the channels.
    mod->TexCoordGenMode = 6;
    mod->AnimatedChannels = 0x1;
    mod->OffsetU.kind = WaveFunction::kSawtooth;
    mod->OffsetU.amplitude = 1.0f;
    mod->OffsetU.frequency = 0.5f;
    m->EffectMapBlendMode = 4;
    m->EffectMap1Intensity = 0.5f;
    m->SpecularPower = 10, m->Opacity = 200, m->SortPriority = 3, m->DepthBias = 4, m->OpacityThreshold = 5;
    m->ReservedByte = 6;
    m->Emissive = 0x01020304u, m->Ambient = 0x05060708u, m->Diffuse = 0x090A0B0Cu, m->Specular = 0x0D0E0F10u;
    m->ProgramColor = 0x11223344u;
    m->AddressingMode = 2, m->FilteringMode = 3;
    MakeFolder("Materials");
    ASSERT_TRUE(m->Save());

    // Four bits were gathered along the way: 0x20 from the default depth write, 0x1 for effect map
    // 0's texture, 0x4000000 for effect map 1's render map and 0x100 for effect map 0's modifier.
    // None of them was set by hand.
    const uint32_t flags = 0x20 | 0x1 | 0x4000000 | 0x100;
    ASSERT_EQ(m->Flags, flags);
    MaterialBytes want(19);
    want.U8(4).F32(0.5f).F32(1).F32(1).F32(1).U32(flags);
    want.Color(0x01020304).Color(0x05060708).Color(0x090A0B0C).Color(0x0D0E0F10);
    want.U8(10).U8(200).U8(3).U8(4).U8(5).U8(6).F32(1).U8(2).U8(3);
    // Effect map 1's render map after effect map 0's texture.
    want.Str("base").Str("mirror");
    // The modifier record follows both names. After the two mode bytes come the waves: the changed
    // sawtooth offset, the untouched offset at base 0, the two scales at base 1, since a scale of
    // 0 would collapse the coordinates, and a last wave of zeros.
    want.U8(6).U8(1).Wave(4, 0, 1, 0, 0.5f).Wave(0, 0, 0, 0, 0).Wave(0, 1, 0, 0, 0).Wave(0, 1, 0, 0, 0);
    want.Wave(0, 0, 0, 0, 0);
    want.Color(0x11223344);
    EXPECT_EQ(ReadFile("Resources/Materials/golden.mat"), want.b);
    map->Release();
    base->Release();
    m->Release();
}

TEST_F(GFXMaterialTest, SavedMaterialsLoadBackTheSame) {
    WriteTGA("a");
    WriteTGA("b");
    // The byte builder serves for the clip file too: version 1, a count of 2, then that many
    // texture names. The count and the names have to agree.
    Write("Resources/TextureClips/anim.txc", MaterialBytes(1).U32(2).Str("a").Str("b").b);
    GFXMaterial* m = static_cast<GFXMaterial*>(mFactory->CreateNamedResource(Resource::kMaterial, String("trip"), true));
    GFXTexture* a = Get("a");
    GFXTextureClip* clip = static_cast<GFXTextureClip*>(mFactory->GetResource(Resource::kTextureClip, String("anim")));
    ASSERT_TRUE(m && a && clip);
    m->SetEffectMap0TextureClip(clip);
    m->SetEffectMap1Texture(a);
    ASSERT_TRUE(m->CreateEffectMap1TextureMappingModifier());
    m->GetEffectMap1Modifier()->ScaleV.base = 3.0f;
    // The blending bits are set to 3 beside the additive flag. The getter answers kBlendingNone
    // for this, yet the raw bits have to survive the round trip, which is why the test compares
    // Flags as a whole as well as the getter's answer.
    m->Flags |= GFXMaterial::kFlagAdditive | (3u << GFXMaterial::kBlendingShift);
    m->EffectMapBlendMode = 9;  // stored as it comes
    MakeFolder("Materials");
    ASSERT_TRUE(m->Save());
    // Copied out before the release, because the material may no longer exist afterwards and the
    // loaded one is compared with this value.
    const uint32_t flags = m->Flags;
    m->Release();
    clip->Release();
    a->Release();

    LogCapture log;
    GFXMaterial* back = Load("trip");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(back->Flags, flags);
    EXPECT_EQ(back->EffectMapBlendMode, 9);
    EXPECT_EQ(back->GetBlendingMode(), GFXMaterial::kBlendingNone);
    ASSERT_NE(back->GetEffectMap0AsTextureClip(), nullptr);
    EXPECT_STREQ(back->GetEffectMap0AsTextureClip()->GetName().GetBuffer(), "anim");
    // For a slot that holds a clip, the texture getter looks through to the clip's current frame,
    // which is frame 0 just after loading. The clip itself is reached only through the getter
    // named for that kind.
    EXPECT_EQ(back->GetEffectMap0Texture(), back->GetEffectMap0AsTextureClip()->GetTexture(0));
    ASSERT_NE(back->GetEffectMap1AsTexture(), nullptr);
    EXPECT_STREQ(back->GetEffectMap1Texture()->GetName().GetBuffer(), "a");
    ASSERT_NE(back->GetEffectMap1Modifier(), nullptr);
    EXPECT_EQ(back->GetEffectMap1Modifier()->ScaleV.base, 3.0f);
    EXPECT_EQ(back->GetEffectMap0Modifier(), nullptr);
    // Loading goes through setting maps and modifiers, but a material that has just been read
    // matches its file, so it must not be left marked as modified.
    EXPECT_FALSE(back->IsModified());
    back->Release();
}

TEST_F(GFXMaterialTest, MissingMapsAreLoggedAndLeftEmpty) {
    MaterialBytes f(19);
    const uint32_t flags = 0x20 | GFXMaterial::kFlagEffectMap0Movie | GFXMaterial::kFlagEffectMap1TextureClip;
    f.Body19(flags);
    // Effect map 0's name comes first and belongs to the movie, then effect map 1's, which is
    // empty. The empty name is still looked up and reported like any other, and the closing colour
    // follows at once because no modifier bit is set.
    f.Str("film").Str("").Color(0);
    WriteMaterial("holes", f.b);
    LogCapture log;
    GFXMaterial* m = Load("holes");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(log.Count('E', "Could not load movie : 'film'"), 1u);
    EXPECT_EQ(log.Count('E', "Could not load texture clip : ''"), 1u);
    for (const LogCapture::Line& line : log.Lines()) {
        // A failed lookup may log lines of its own in other categories, so only the messages of
        // the form "Could not load ... : '" are held to category 3.
        if (line.text.rfind("Could not load", 0) == 0 && line.text.find(" : '") != std::string::npos) {
            EXPECT_EQ(line.category, 3);
        }
    }
    // The kind bits go together with the missing objects. A bit left on would make the material
    // claim a map it does not hold, and saving it would promise a name that is not there.
    EXPECT_EQ(m->Flags & (GFXMaterial::kEffectMap0Kinds | GFXMaterial::kEffectMap1Kinds), 0u);
    EXPECT_EQ(m->GetEffectMap0Texture(), nullptr);
    m->Release();
}

TEST_F(GFXMaterialTest, ThePlayerDropsNormalAndSpecularMapsSilently) {
    WriteTGA("n");
    MaterialBytes f(19);
    const uint32_t flags = 0x20 | GFXMaterial::kFlagNormalMapTexture | GFXMaterial::kFlagSpecularMapTextureClip;
    f.Body19(flags);
    // The texture "n" exists, so its absence afterwards shows that the player chose to drop it.
    // "nowhere" does not exist, so the lack of an error shows that the name was never looked up.
    f.Str("n").Str("nowhere").Color(0x01020304);
    WriteMaterial("bumpy", f.b);
    LogCapture log;
    GFXMaterial* m = Load("bumpy");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(log.CountLevel('E'), 0u);
    EXPECT_EQ(m->GetNormalMap(), nullptr);
    EXPECT_EQ(m->GetSpecularMap(), nullptr);
    EXPECT_EQ(m->Flags, 0x20u);
    EXPECT_EQ(m->ProgramColor.Value, 0x01020304u);  // the names were read past
    m->Release();
}

TEST_F(GFXMaterialEditionTest, TheEditorLoadsNormalMaps) {
    WriteTGA("n");
    MaterialBytes f(19);
    f.Body19(0x20 | GFXMaterial::kFlagNormalMapTexture);
    f.Str("n").Color(0);
    WriteMaterial("bumpy", f.b);
    GFXMaterial* m = Load("bumpy");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->GetNormalMapTexture(), nullptr);
    EXPECT_STREQ(m->GetNormalMapTexture()->GetName().GetBuffer(), "n");
    m->Release();
}

TEST_F(GFXMaterialTest, MapSettersKeepOneObjectAndOneKindPerSlot) {
    GFXMaterial* m = FreshMaterial();
    GFXTexture* t = TextureFixture::Fresh();
    m->SetEffectMap0Texture(t);
    m->SetEffectMap0Texture(t);  // the same object again takes no second reference
    // One reference is the test's and one the material's. Giving the slot a clip next drops the
    // texture to 1 and raises the clip to 2, so replacing a map releases the old object and clears
    // its kind bit in one step.
    EXPECT_EQ(t->GetRefCount(), 2u);
    EXPECT_EQ(m->Flags & GFXMaterial::kEffectMap0Kinds, GFXMaterial::kFlagEffectMap0Texture);
    Resource* c = nullptr;
    ASSERT_TRUE(GFXTextureClip::Create(c));
    GFXTextureClip* clip = static_cast<GFXTextureClip*>(c);
    m->SetEffectMap0TextureClip(clip);
    EXPECT_EQ(t->GetRefCount(), 1u);
    EXPECT_EQ(clip->GetRefCount(), 2u);
    EXPECT_EQ(m->Flags & GFXMaterial::kEffectMap0Kinds, GFXMaterial::kFlagEffectMap0TextureClip);
    EXPECT_EQ(m->GetEffectMap0Texture(), nullptr);  // a clip without frames
    clip->AddTexture(t);
    EXPECT_EQ(m->GetEffectMap0Texture(), t);
    m->SetEffectMap0TextureClip(nullptr);
    EXPECT_EQ(clip->GetRefCount(), 1u);
    EXPECT_EQ(m->Flags, 0x20u);
    // Each slot keeps its own kinds.
    m->SetNormalMapTexture(t);
    m->SetSpecularMapTextureClip(clip);
    m->SetEffectMap1Texture(t);
    EXPECT_EQ(m->Flags, 0x20u | GFXMaterial::kFlagNormalMapTexture | GFXMaterial::kFlagSpecularMapTextureClip |
                            GFXMaterial::kFlagEffectMap1Texture);
    EXPECT_EQ(m->GetSpecularMapTexture(), t);
    // Releasing the material gives back two of these four references, leaving the clip's and the
    // test's, and takes the clip down to the test's own. The clip's reference to the texture goes
    // only when the clip is released.
    EXPECT_EQ(t->GetRefCount(), 4u);  // clip, normal map, effect map 1 and the test
    m->Release();
    EXPECT_EQ(t->GetRefCount(), 2u);
    EXPECT_EQ(clip->GetRefCount(), 1u);
    clip->Release();
    t->Release();
}

TEST_F(GFXMaterialTest, FlagAndByteSetters) {
    GFXMaterial* m = FreshMaterial();
    m->SetVertexColorMode(2);
    EXPECT_EQ(m->Flags & GFXMaterial::kFlagVertexColorMode, GFXMaterial::kFlagVertexColorMode);
    m->SetVertexColorMode(1);
    EXPECT_EQ(m->Flags & GFXMaterial::kFlagVertexColorMode, 0u);
    m->SetDepthWrite(false);
    m->SetTwoSided(true);
    m->SetFog(true);
    m->SetVertexColors(true);
    m->SetCastShadows(true);
    m->SetReceiveShadows(true);
    m->SetPerPixelLighting(true);
    m->SetNormalMapOption(true);
    // Seven options are on and each has its own bit. The default 0x20 is missing because depth
    // write was turned off, and the vertex colour mode bit is missing because mode 1 cleared it
    // after mode 2 had set it.
    EXPECT_EQ(m->Flags, 0x80u | 0x400 | 0x800 | 0x2000 | 0x4000 | 0x80000 | 0x800000);
    ASSERT_TRUE(m->CreateEffectMap0TextureMappingModifier());
    GFXMaterial::TextureMappingModifier* first = m->GetEffectMap0Modifier();
    ASSERT_TRUE(m->CreateEffectMap0TextureMappingModifier());
    // Asking again for a modifier that exists succeeds and keeps the same object, so pointers
    // already handed out stay valid and values already set are not reset to the defaults.
    EXPECT_EQ(m->GetEffectMap0Modifier(), first);
    EXPECT_EQ(first->ScaleU.base, 1.0f);
    EXPECT_EQ(first->OffsetU.base, 0.0f);
    EXPECT_EQ(m->Flags & 0x300u, 0x100u);
    m->Release();
}

TEST_F(GFXMaterialTest, ReferencedResourcesFollowTheFilterAndEnterClips) {
    WriteTGA("a");
    WriteTGA("b");
    Write("Resources/TextureClips/anim.txc", MaterialBytes(1).U32(1).Str("b").b);
    GFXMaterial* m = FreshMaterial();
    GFXTexture* a = Get("a");
    GFXTextureClip* clip = static_cast<GFXTextureClip*>(mFactory->GetResource(Resource::kTextureClip, String("anim")));
    ASSERT_TRUE(a && clip);
    m->SetEffectMap0TextureClip(clip);
    m->SetEffectMap1Texture(a);
    Array<ResourceRef, 0> refs;
    // Type 1: the clip itself is not added, its texture is.
    EXPECT_TRUE(m->SearchReferencedResources(Resource::kTexture, refs, false, false));
    // The results follow the slots: "b" from the clip in effect map 0, then "a" from effect map 1.
    // With kAnyType the clip is listed ahead of its own texture, which makes three; the material
    // itself is not among them.
    ASSERT_EQ(refs.GetCount(), 2u);
    EXPECT_STREQ(refs[0].GetName().GetBuffer(), "b");
    EXPECT_STREQ(refs[1].GetName().GetBuffer(), "a");
    refs.RemoveAll(true);
    EXPECT_TRUE(m->SearchReferencedResources(Resource::kAnyType, refs, false, false));
    ASSERT_EQ(refs.GetCount(), 3u);
    EXPECT_EQ(refs[0].GetType(), Resource::kTextureClip);
    refs.RemoveAll(true);
    EXPECT_FALSE(m->SearchReferencedResources(Resource::kAnyType, refs, true, false));  // nothing modified
    EXPECT_FALSE(m->SearchReferencedResources(Resource::kMovie, refs, false, false));
    EXPECT_EQ(refs.GetCount(), 0u);
    m->Release();
    clip->Release();
    a->Release();
}

TEST_F(GFXMaterialTest, HostileFilesFailCleanly) {
    WriteTGA("t");
    MaterialBytes good(19);
    const uint32_t flags = 0x20 | 0x1 | 0x100 | 0x200;
    // Both effect map modifiers are switched on, so the file holds two full records and the cuts
    // below can fall inside every kind of field. It has to load whole first, or the failures of
    // its shortened copies would prove nothing.
    good.Body19(flags);
    good.Str("t").U8(1).U8(2).Wave(1, 0, 0, 0, 0).Wave(1, 0, 0, 0, 0).Wave(1, 0, 0, 0, 0).Wave(1, 0, 0, 0, 0);
    good.Wave(1, 0, 0, 0, 0).U8(0).U8(0).Wave(1, 0, 0, 0, 0).Wave(1, 0, 0, 0, 0).Wave(1, 0, 0, 0, 0);
    good.Wave(1, 0, 0, 0, 0).Wave(1, 0, 0, 0, 0).Color(0);
    WriteMaterial("good", good.b);
    GFXMaterial* ok = Load("good");
    ASSERT_NE(ok, nullptr);
    ok->Release();

    LogCapture quiet;
    std::vector<Bytes> files;
    // Every proper prefix is tried, from the empty file to the one that lacks only its last byte.
    for (size_t cut = 0; cut < good.b.size(); ++cut) files.emplace_back(good.b.begin(), good.b.begin() + cut);
    Bytes huge = good.b;
    PutU32(huge, 8 + 1 + 16 + 4 + 16 + 10 + 4 + 2, 0xFFFFFFF0u);  // the texture name's length
    files.push_back(huge);
    // The fixed seed gives the same files on every run, so a failure can be repeated. Each round
    // adds two files: the good one with up to six bytes changed after the first eight, which gets
    // the reader past the header, and one of 8 to 207 random bytes behind a valid version 3 start.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        Bytes noise = good.b;
        for (int k = 0; k < 6; ++k) noise[8 + random() % (noise.size() - 8)] = static_cast<uint8_t>(random());
        files.push_back(noise);
        Bytes bytes(8 + random() % 200);
        for (uint8_t& v : bytes) v = static_cast<uint8_t>(random());
        bytes[0] = 3, bytes[1] = bytes[2] = bytes[3] = 0, bytes[4] = 'R', bytes[5] = 'b', bytes[6] = 'X';
        files.push_back(bytes);
    }
    size_t failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // A name per file: the file manager caches what it has read.
        const std::string name = "bad" + std::to_string(i);
        WriteMaterial(name, files[i]);
        GFXMaterial* m = Load(name.c_str());
        if (!m) {
            ++failed;
            continue;
        }
        // Whatever loaded keeps the slot invariants: a modifier exactly where its flag is set.
        EXPECT_EQ((m->Flags & GFXMaterial::kFlagEffectMap0Modifier) != 0, m->GetEffectMap0Modifier() != nullptr);
        EXPECT_EQ((m->Flags & GFXMaterial::kFlagEffectMap1Modifier) != 0, m->GetEffectMap1Modifier() != nullptr);
        m->Release();
    }
    EXPECT_GE(failed, good.b.size());  // every truncation and the huge name fail
    size_t truncated = 0;
    for (const LogCapture::Line& line : quiet.Lines()) truncated += line.text.find("ends before its data") != std::string::npos;
    // Cuts that keep at least the first eight bytes number size - 8, and each of those has to be
    // reported as ending early. Shorter cuts may fail in the header with some other message, so
    // they are left out of the bound.
    EXPECT_GE(truncated, good.b.size() - 8);
}

TEST_F(GFXMaterialTest, RenderMapsResizeToSquarePowersOfTwo) {
    struct Row {
        uint16_t desiredW, desiredH, width, height, side;
    };
    // In these rows the side is the largest power of two that fits the smaller of width and
    // height: 320 x 480 gives 256 and 600 x 1000 gives 512. A width of 0 gives 1, so the texture
    // never has an empty side.
    const Row rows[] = {{256, 256, 320, 480, 256}, {512, 512, 320, 480, 256}, {128, 64, 128, 64, 64},
                        {256, 256, 0, 3, 1}, {1024, 1024, 600, 1000, 512}};
    for (const Row& row : rows) {
        Resource* r = nullptr;
        ASSERT_TRUE(GFXRenderMap::Create(r));
        GFXRenderMap* map = static_cast<GFXRenderMap*>(r);
        ASSERT_NE(map->GetTexture(), nullptr);
        // The texture object exists from creation, but it has no device texture until the first
        // Resize.
        EXPECT_EQ(map->GetTexture()->DeviceTexture, 0u);
        map->SetDesiredWidth(row.desiredW);
        map->SetDesiredHeight(row.desiredH);
        LogCapture log;
        ASSERT_TRUE(map->Resize(row.width, row.height));
        EXPECT_EQ(map->GetTexture()->Width, row.side);
        EXPECT_EQ(map->GetTexture()->Height, row.side);
        char text[96];
        std::snprintf(text, sizeof(text), "Resized RenderMap : %dx%d (desired : %dx%d)", row.side, row.side,
                      row.desiredW, row.desiredH);
        EXPECT_EQ(log.Count('M', text), 1u);
        GFXTexture* first = map->GetTexture();
        ASSERT_TRUE(map->Resize(row.width, row.height));  // the same size again: nothing changes
        EXPECT_EQ(map->GetTexture(), first);
        EXPECT_EQ(log.Lines().size(), 1u);
        map->Release();
    }
}

namespace {

// The side and usage of each depth texture made, by the colour stand-in.
std::vector<std::pair<uint16_t, uint8_t>> g_depthMade;
bool RecordedDepthStandIn(GFXTexture& texture, uint16_t width, uint16_t height, uint8_t usage) {
    // A width and height that differ are recorded as 0, so comparing one number per entry later
    // also checks that the depth texture was square.
    g_depthMade.emplace_back(width == height ? width : 0, usage);
    return ColourDepthStandIn(texture, width, height, usage);
}

}  // namespace

TEST_F(GFXMaterialTest, RenderMapsGetADepthTextureOnlyFromADeviceThatOffersThem) {
    // The device's capabilities and its own depth textures come back however the test ends.
    struct Restore {
        GFXDevice* device;
        GFXDevice::Caps caps;
        // A failed ASSERT returns from the test at once, so the restoring is done in a destructor
        // and not at the end of the body. The capabilities are held as a copy, since the test
        // changes those of the device itself.
        ~Restore() {
            GFXTexture::SetDepthTextureMaker(nullptr);
            device->DeviceCaps = caps;
        }
    } restore{mDevice, mDevice->GetCaps()};
    Resource* r = nullptr;
    ASSERT_TRUE(GFXRenderMap::Create(r));
    GFXRenderMap* map = static_cast<GFXRenderMap*>(r);
    map->SetDesiredWidth(512);
    map->SetDesiredHeight(512);
    // This platform's device: no depth textures, none made.
    ASSERT_TRUE(map->Resize(320, 480));
    EXPECT_EQ(map->GetDepthTexture(), nullptr);
    // A device that says it offers them, whose driver cannot make one: the map still resizes, without one.
    mDevice->DeviceCaps.DepthTextureSupport = 1;
    // The side has to change from 256 to 128 here, because a resize to the same side does nothing
    // and would never reach the attempt to make a depth texture.
    ASSERT_TRUE(map->Resize(128, 128));
    EXPECT_EQ(map->GetTexture()->Width, 128);
    EXPECT_EQ(map->GetDepthTexture(), nullptr);
    // With depth textures: one of the map's side, for rendering into, made again whenever the side changes.
    g_depthMade.clear();
    GFXTexture::SetDepthTextureMaker(RecordedDepthStandIn);
    // This goes from 128 back to 256, so the map is rebuilt and asks the new maker for its depth
    // texture. The 300 x 1000 that follows also comes to 256 and adds no entry, and the desired
    // size of 512 adds the second.
    ASSERT_TRUE(map->Resize(320, 480));
    ASSERT_NE(map->GetDepthTexture(), nullptr);
    EXPECT_EQ(map->GetDepthTexture()->Width, 256);
    ASSERT_TRUE(map->Resize(300, 1000));  // the same side: nothing is made again
    ASSERT_TRUE(map->ResizeToDesiredSize());
    EXPECT_EQ(map->GetDepthTexture()->Width, 512);
    EXPECT_EQ(g_depthMade, (std::vector<std::pair<uint16_t, uint8_t>>{{256, GFXTexture::kUsageRenderTarget},
                                                                      {512, GFXTexture::kUsageRenderTarget}}));
    // Capability gone: the depth texture is kept as it is.
    mDevice->DeviceCaps.DepthTextureSupport = 0;
    ASSERT_TRUE(map->Resize(64, 64));
    ASSERT_NE(map->GetDepthTexture(), nullptr);
    EXPECT_EQ(map->GetDepthTexture()->Width, 512);
    map->Release();
}

TEST_F(GFXMaterialTest, RenderMapsKeepTheirDesiredSizeInTheirFile) {
    GFXRenderMap* map =
        static_cast<GFXRenderMap*>(mFactory->CreateNamedResource(Resource::kRenderMap, String("water"), true));
    ASSERT_NE(map, nullptr);
    map->SetDesiredWidth(512);
    map->SetDesiredHeight(128);
    MakeFolder("RenderMaps");
    ASSERT_TRUE(map->Save());
    // After the version and a zero word come the two sizes as 16-bit numbers, low byte first: 512
    // is 0x0200, stored as 0 and 2, and 128 is stored as 128 and 0.
    EXPECT_EQ(ReadFile("Resources/RenderMaps/water.rmp"), MaterialBytes(1).U32(0).U8(0).U8(2).U8(128).U8(0).b);
    map->Release();
    GFXRenderMap* back = static_cast<GFXRenderMap*>(mFactory->GetResource(Resource::kRenderMap, String("water")));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDesiredWidth(), 512);
    EXPECT_EQ(back->GetDesiredHeight(), 128);
    back->Release();
}

TEST_F(GFXMaterialTest, AMovieFileThatIsNoOggFailsToOpen) {
    // Sixty-four zero bytes make a file that is found but holds no Ogg stream, so it is the
    // opening that fails and not the search for the name. The factory answers null after one
    // error.
    Write("Resources/Movies/intro.ogg", Bytes(64, 0));
    LogCapture log;
    EXPECT_EQ(mFactory->GetResource(Resource::kMovie, String("intro")), nullptr);
    EXPECT_EQ(log.Count('E', "Error while opening movie 'intro'"), 1u);
    Resource* r = nullptr;
    ASSERT_TRUE(MOVMovie::Create(r));
    EXPECT_EQ(static_cast<MOVMovie*>(r)->GetTexture(), nullptr);
    r->Release();
}

TEST(GFXRenderable, TimeSinceTheLastRenderFollowsTheKernelTimer) {
    // The kernel's threads sleep, so the real clock is used: only the kernel timer's readings matter.
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    Timer* timer = kernel->GetTimer();
    ASSERT_NE(timer, nullptr);
    usleep(20000);
    timer->Update();
    // The timer's reading moves only when Update is called, and it accumulates: the second reading
    // below is larger than this one. Exact float comparisons therefore hold, as everything between
    // two updates sees the same value.
    const float first = timer->GetDt();
    ASSERT_GT(first, 0.0f);
    GFXRenderable never;
    EXPECT_EQ(never.GetTimeSinceLastRender(), first);  // never drawn: the whole elapsed time
    GFXRenderable drawn;
    drawn.UpdateLastRenderTime();
    drawn.UpdateLastRenderTime();  // twice in one frame: the same time
    EXPECT_EQ(drawn.GetLastRenderTime(), first);
    EXPECT_EQ(drawn.GetTimeSinceLastRender(), 0.0f);
    usleep(20000);
    timer->Update();
    EXPECT_EQ(drawn.GetTimeSinceLastRender(), timer->GetDt() - first);  // grows with the frames
    EXPECT_GT(drawn.GetTimeSinceLastRender(), 0.0f);
    kernel->Shutdown();
}
