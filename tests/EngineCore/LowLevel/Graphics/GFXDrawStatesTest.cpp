// What the device makes of a bound material for a draw: the per-draw render states, the texture stages
// and combiners of each effect-map blend mode, the texture mapping modifiers, and real pixels drawn with
// them on the headless GL context.

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "TextureTesting.h"
#include "support/GLCallRecorder.h"

using namespace TextureTesting;
using Ctx = EngineCore::GFXDeviceContext;
using TestSupport::LogCapture;

namespace {

// Runs the device's draw set-up step by step on the headless GL context and compares the state it
// leaves in the current context, and in places real pixels, with worked-out values. The first
// fixture supplies a material and solid textures; those derived from it add the texture stages, a
// drawn quad, and a program driver of the test's own. Control runs from a change to the material
// or device, through SetupPerDrawStates and then SetupTextureStages, to checks on the context.
// Many device fields are set directly and stay set until changed, so tests and TearDown put them
// back by hand, and some checks lean on values an earlier row left.
class GFXDrawStatesTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would go on to use a device that may not exist.
        if (HasFatalFailure()) return;
        Resource* material = nullptr;
        // Create hands back the material with one reference, which belongs to the fixture until
        // TearDown; a bound material counts two.
        ASSERT_TRUE(GFXMaterial::Create(material));
        mMaterial = static_cast<GFXMaterial*>(material);
        // This is the wish for depth test and depth writing. The per-draw set-up decides from it
        // whether depth is really written, for example not in an additive pass.
        mDevice->SetDepthTestAndWriteEnable(true, true);
        // The device starts with black overrides at full strength; a draw of the renderer sets its own.
        mDevice->OverrideEmissive = mDevice->OverrideAmbient = mDevice->OverrideDiffuse = mDevice->OverrideSpecular = 0u;
    }
    // The fixture gives up its own references first; what is still bound stays alive through the
    // device's references until ReleaseDrawInputs and the two override calls drop them. The null
    // checks cover a SetUp that stopped early, and the base TearDown comes last because mDevice is
    // used up to then.
    void TearDown() override {
        for (GFXTexture* t : mTextures) t->Release();
        if (mMaterial) mMaterial->Release();
        if (mDevice) {
            mDevice->ReleaseDrawInputs();
            mDevice->SetEffectMap0Override(nullptr, 0);
            mDevice->SetEffectMap1Override(nullptr, 0);
        }
        TextureFixture::TearDown();
    }
    // Looks up the current context at each call instead of keeping a reference. It is dereferenced
    // unchecked, so it may be used only once SetUp has succeeded.
    Ctx& C() { return *Ctx::Current; }

    // A texture of one colour (0xRRGGBBAA) in the given format (1 RGB or 3 RGBA) with mips levels
    // (0: the full chain); the fixture releases it.
    GFXTexture* Solid(uint32_t rgba, uint8_t format = 3, uint8_t mips = 0, uint16_t size = 4) {
        // Formats 3 and 4 get four bytes a pixel and the others three, so the default 4 x 4
        // texture takes 64 bytes in format 3 and 48 in format 1. The colour 0xFF0000FF becomes the
        // bytes FF 00 00 FF, and format 1 leaves out the last.
        Bytes pixels;
        for (int i = 0; i < size * size; ++i) {
            pixels.push_back(static_cast<uint8_t>(rgba >> 24));
            pixels.push_back(static_cast<uint8_t>(rgba >> 16));
            pixels.push_back(static_cast<uint8_t>(rgba >> 8));
            if (format == 3 || format == 4) pixels.push_back(static_cast<uint8_t>(rgba));
        }
        GFXTexture* t = Fresh();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. A failed creation is reported and the texture is still handed
        // back.
        EXPECT_TRUE(t->CreateFromPixels(format, 0, size, size, pixels.data(), mips, false, 0));
        // The list holds the reference that TearDown releases, so callers must not release the
        // texture themselves.
        mTextures.push_back(t);
        return t;
    }
    // The device keeps the material itself and not a snapshot of it: tests change fields after
    // this call and the next set-up sees them. EndFrame drops the binding, so it has to be made
    // again after a frame.
    void UseMaterial() { mDevice->SetMaterial(mMaterial); }
    // The vector is the way the light shines. The set-up stores the opposite, towards the light,
    // so (0, 0, 1) ends up with z = -1.
    GFXDevice::Light DirectionalLight(const Vector3& v) {
        GFXDevice::Light light;
        light.Type = GFXDevice::Light::kTypeDirectional;
        light.Vector = v;
        light.Color = 0xFFFFFFFFu;
        return light;
    }

    // One reference owned by the fixture; null until SetUp has created the material.
    GFXMaterial* mMaterial = nullptr;
    std::vector<GFXTexture*> mTextures;
};

}  // namespace

// The third case traced: red 0 + 255 x 128 / 255 = 128 (80), green 255 - 128 = 127 (7F), blue 16 -
// 8.03, cut to 16 - 8 = 8, and alpha 64 + 64 x 128 / 255 = 96 (60). Blue tells the rounding apart:
// rounding the negative difference down would give 7.
TEST(GFXDeviceColors, OverridesMixByTheirAlphaStrength) {
    using EngineCore::GFXColor;
    using EngineCore::GFXDeviceColors::Mix;
    EXPECT_EQ(Mix(0x10203040u, 0xFFFFFF00u).Value, 0x10203040u);  // strength 0 keeps the material colour
    EXPECT_EQ(Mix(0x10203040u, 0xA0B0C0FFu).Value, 0xA0B0C0FFu);  // 255 replaces it
    // 128: m + (o - m) x 128 / 255 truncated toward zero, alpha m.a + (w - m.a) x w / 255.
    EXPECT_EQ(Mix(0x00FF1040u, 0xFF000080u).Value, 0x807F0860u);
    // Format 4 does not count as having alpha although Solid writes four bytes a pixel for it. The
    // "format 4" row of the blending test rests on this.
    EXPECT_TRUE(EngineCore::GFXDeviceColors::FormatHasAlpha(3));
    EXPECT_FALSE(EngineCore::GFXDeviceColors::FormatHasAlpha(4));
}

TEST_F(GFXDrawStatesTest, WithoutAMaterialTheNeutralStatesHold) {
    // Depth writing is switched off in the context behind the device's back, against the wish made
    // in SetUp. If the set-up touched it without a material, it would come back as 1 and the check
    // below would fail.
    C().SetState(C().DepthWriteEnable, 0u, Ctx::kDirtyDepthWrite);
    mDevice->SetupPerDrawStates();
    EXPECT_EQ(C().BlendEnable, 0u);
    EXPECT_EQ(C().AlphaTestEnable, 0u);
    EXPECT_EQ(mDevice->EffectiveOpacity, 1.0f);
    EXPECT_EQ(C().DepthWriteEnable, 0u);  // untouched without a material
    EXPECT_EQ(C().CullEnable, 1u);
    EXPECT_EQ(C().ShadeModel, Ctx::kShadeFlat);
    // Half grey is the neutral base colour: the stages modulate by two, and 2 x 128 / 255 is about
    // 1, so a texture keeps its own brightness.
    EXPECT_EQ(C().Color.Value, 0x808080FFu);
    EXPECT_EQ(C().DepthFunc, Ctx::kCompareLessEqual);
    EXPECT_EQ(C().LightingEnable, 0u);
    const GFXDevice::Light light = DirectionalLight(Vector3(0, 0, 1));
    // One light in the pass is enough to change the neutral states: lighting goes on, shading
    // turns from flat to smooth and the material colours are filled in.
    mDevice->PassDirectionalLights.Add(&light);
    mDevice->SetupPerDrawStates();
    EXPECT_EQ(C().MaterialEmissive.Value, 0x000000FFu);
    EXPECT_EQ(C().MaterialAmbient.Value, 0x000000FFu);
    EXPECT_EQ(C().MaterialDiffuse.Value, 0xFFFFFFFFu);
    EXPECT_EQ(C().MaterialSpecular.Value, 0xFFFFFFFFu);
    EXPECT_EQ(C().MaterialShininess, 1u);
    EXPECT_EQ(C().ShadeModel, Ctx::kShadeSmooth);
    EXPECT_EQ(C().LightingEnable, 1u);
    ASSERT_EQ(C().DirectionalLights.GetCount(), 1u);
    EXPECT_EQ(C().DirectionalLights[0].Direction.z, -1.0f);  // towards the light
    // The list lives on the device and feeds later set-ups, so it is emptied before the test ends.
    mDevice->PassDirectionalLights.RemoveAll(false);
}

// With blending mode 0 the set-up blends when the texture's format has alpha, when the opacity is
// below 1, when the flag forces it, or when the draw is additive. Next to alpha blending with
// depth writing on, the alpha test drops pixels of alpha 0, which would otherwise still write
// depth; opaque additive drawing uses no alpha and goes without the test.
TEST_F(GFXDrawStatesTest, BlendingFollowsAlphaOpacityAndFlags) {
    struct Row {
        const char* name;
        uint8_t format;  // 0: no effect map 0
        uint32_t blending;
        uint32_t flags;
        // Zero doubles as "no override": the row then passes a factor of 0, which leaves the
        // material's opacity as it is.
        float opacityOverride;  // factor 1 when not 0
        // depthWish is what the caller asks for. Depth is really written only when it is wished
        // for and the pass is not additive, as the last check of the loop computes.
        bool additivePass, depthWish;
        uint32_t blend, src, dst, alphaTest;
        float opacity;
    };
    const uint32_t add = GFXMaterial::kFlagAdditive;
    const Row rows[] = {
        {"rgb", 1, 0, 0, 0, false, true, 0, 0, 0, 0, 1.0f},
        {"rgba", 3, 0, 0, 0, false, true, 1, Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha, 1, 1.0f},
        {"rgba no depth", 3, 0, 0, 0, false, false, 1, Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha, 0, 1.0f},
        {"format 4", 4, 0, 0, 0, false, true, 0, 0, 0, 0, 1.0f},
        {"half override", 1, 0, 0, 0.5f, false, true, 1, Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha, 1, 0.5f},
        {"alpha test mode", 3, 1, 0, 0, false, true, 0, 0, 0, 1, 1.0f},
        {"blending none", 3, 3, 0, 0, false, true, 0, 0, 0, 0, 1.0f},
        {"additive opaque", 1, 0, add, 0, false, true, 1, Ctx::kBlendOne, Ctx::kBlendOne, 0, 1.0f},
        {"additive half", 1, 0, add, 0.5f, false, true, 1, Ctx::kBlendSrcAlpha, Ctx::kBlendOne, 1, 0.5f},
        {"second pass", 1, 0, 0, 0, true, true, 1, Ctx::kBlendSrcAlpha, Ctx::kBlendOne, 0, 1.0f},
        {"forced", 0, 0, GFXMaterial::kFlagForceBlending, 0, false, true, 1, Ctx::kBlendSrcAlpha,
         Ctx::kBlendInvSrcAlpha, 1, 1.0f},
    };
    UseMaterial();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GFXTexture* texture = row.format ? Solid(0xFFFFFFFF, row.format == 4 ? 3 : row.format) : nullptr;
        // The texture is made as format 3 and relabelled afterwards, so what the row tests is the
        // set-up's reading of PixelFormat, not the creation of a format 4 texture.
        if (texture) texture->PixelFormat = row.format;  // format 4 has alpha bytes but does not count
        mMaterial->SetEffectMap0Texture(texture);
        // The blending mode sits in the top four bits of the flags. The mask clears them together
        // with the two flags the table uses, so nothing carries over from the previous row while
        // the material's other flags survive.
        mMaterial->Flags = (mMaterial->Flags & 0x0FFFFFFFu & ~(add | GFXMaterial::kFlagForceBlending)) |
                           (row.blending << GFXMaterial::kBlendingShift) | row.flags;
        // An override is a value and the strength it is mixed in with. {0.5, 1} replaces the
        // material's opacity by 0.5; {0, 0} changes nothing.
        mDevice->Overrides[GFXDevice::kOverrideOpacity] = {row.opacityOverride, row.opacityOverride ? 1.0f : 0.0f};
        mDevice->AdditivePass = row.additivePass;
        mDevice->SetDepthTestAndWriteEnable(true, row.depthWish);
        // Cleared so that a row that blends cannot pass on factors left by the row before it.
        C().BlendSrc = C().BlendDst = 0;
        mDevice->SetupPerDrawStates();
        EXPECT_EQ(C().BlendEnable, row.blend);
        // The factors matter only while blending is on, so a row without blending leaves them
        // unchecked.
        if (row.blend) {
            EXPECT_EQ(C().BlendSrc, row.src);
            EXPECT_EQ(C().BlendDst, row.dst);
        }
        EXPECT_EQ(C().AlphaTestEnable, row.alphaTest);
        if (row.alphaTest) {
            EXPECT_EQ(C().AlphaFunc, Ctx::kCompareGreater);
            EXPECT_EQ(C().AlphaRef, 0.0f);
        }
        EXPECT_EQ(mDevice->EffectiveOpacity, row.opacity);
        EXPECT_EQ(C().DepthWriteEnable, row.depthWish && !row.additivePass ? 1u : 0u);
    }
    mDevice->AdditivePass = 0;
    mDevice->Overrides[GFXDevice::kOverrideOpacity] = {0.0f, 0.0f};
    // The alpha-test reference: the threshold, mixed with its override.
    mMaterial->Flags = (mMaterial->Flags & 0x0FFFFFFFu) | (GFXMaterial::kBlendingAlphaTest << GFXMaterial::kBlendingShift);
    mMaterial->SetEffectMap0Texture(Solid(0xFFFFFF80, 3));
    // The threshold is a byte that becomes a fraction of 255: 51 / 255 = 0.2.
    mMaterial->OpacityThreshold = 51;
    mDevice->SetupPerDrawStates();
    EXPECT_FLOAT_EQ(C().AlphaRef, 0.2f);
    // Half strength towards 1: 0.2 + (1 - 0.2) x 0.5 = 0.6.
    mDevice->Overrides[GFXDevice::kOverrideAlphaReference] = {1.0f, 0.5f};
    mDevice->SetupPerDrawStates();
    EXPECT_FLOAT_EQ(C().AlphaRef, 0.6f);
}

// A flip, a mirroring world matrix and the vertical flip each swap the culled face, so a mirror
// with a flip is back at the back face. Two-sided turns culling off, but two-sided with a flip
// culls the front faces. Normals are renormalised only for lit draws whose matrix has a scale
// other than 1 or is flipped vertically.
TEST_F(GFXDrawStatesTest, CullingFollowsTwoSidedFlipAndMirroring) {
    struct Row {
        const char* name;
        bool twoSided, flip, lit, verticalFlip;
        float sx, sy, sz;
        uint32_t cull, face, normalize;
    };
    const Row rows[] = {
        {"identity", false, false, true, false, 1, 1, 1, 1, Ctx::kFaceBack, 0},
        {"two-sided", true, false, false, false, 1, 1, 1, 0, Ctx::kFaceBack, 0},
        {"two-sided flipped", true, true, false, false, 1, 1, 1, 1, Ctx::kFaceFront, 0},
        {"mirror", false, false, true, false, -1, 1, 1, 1, Ctx::kFaceFront, 1},
        {"mirror flipped", false, true, false, false, -1, 1, 1, 1, Ctx::kFaceBack, 0},
        {"scaled lit", false, false, true, false, 2, 2, 2, 1, Ctx::kFaceBack, 1},
        {"scaled unlit", false, false, false, false, 2, 2, 2, 1, Ctx::kFaceBack, 0},
        {"vertical flip", false, false, true, true, 1, 1, 1, 1, Ctx::kFaceFront, 1},
    };
    UseMaterial();
    const GFXDevice::Light light = DirectionalLight(Vector3(0, 0, 1));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        mMaterial->SetTwoSided(row.twoSided);
        mDevice->FlipCullingFlag = row.flip;
        mDevice->VerticalFlip = row.verticalFlip;
        // Emptied in each round, otherwise the light of an earlier lit row would make an unlit row
        // count as lit and ask for normalising.
        mDevice->PassDirectionalLights.RemoveAll(false);
        if (row.lit) mDevice->PassDirectionalLights.Add(&light);
        Matrix44 world;
        // The scale goes on the diagonal. With -1 on one axis the determinant is negative, which
        // reverses the winding of the triangles on screen.
        world.m[0] = row.sx, world.m[5] = row.sy, world.m[10] = row.sz;
        mDevice->SetWorldMatrix(world);
        mDevice->SetupPerDrawStates();
        EXPECT_EQ(C().CullEnable, row.cull);
        EXPECT_EQ(C().CullFace, row.face);
        EXPECT_EQ(C().NormalizeEnable, row.normalize);
    }
    // The vertical flip negates the first three values of the projection's second row.
    Matrix44 projection;
    // Each element gets a value of its own (m[4] = 5, m[6] = 7, m[7] = 8), so a wrong row or one
    // element too many shows up. VerticalFlip is still on from the table's last row, and these
    // checks depend on that row staying last.
    for (int i = 0; i < 16; ++i) projection.m[i] = static_cast<float>(i + 1);
    mDevice->SetProjectionMatrix(projection);
    mDevice->SetupMatrices();
    EXPECT_EQ(C().ProjectionMatrix.m[4], -5.0f);
    EXPECT_EQ(C().ProjectionMatrix.m[6], -7.0f);
    EXPECT_EQ(C().ProjectionMatrix.m[7], 8.0f);
    EXPECT_EQ(C().ProjectionMatrix.m[0], 1.0f);
    // The flip flags and the light are device state that would turn the faces of later draws, so
    // they are put back.
    mDevice->VerticalFlip = 0;
    mDevice->FlipCullingFlag = 0;
    mDevice->PassDirectionalLights.RemoveAll(false);
}

// The ambient light scales the colour and the result is truncated: 0x3F x 128 / 255 = 31.6, stored
// as 0x1F. When the combiner cannot multiply by two, the colour is doubled beforehand, after that
// truncation: 31 x 2 = 62, 0x3E, and not 0x3F.
TEST_F(GFXDrawStatesTest, MaterialColoursMixAmbientAndDoubleWithoutScaledModulation) {
    struct Row {
        uint32_t ambient;
        uint8_t scaled;
        uint32_t color;
    };
    const Row rows[] = {{0x808080FF, 1, 0x1F1F1FFF}, {0xFFFFFFFF, 1, 0x3F3F3FFF}, {0x808080FF, 0, 0x3E3E3EFF},
                        {0xFFFFFFFF, 0, 0x7E7E7EFF}};
    UseMaterial();
    // The capability is the device's own, so the value found is kept and written back once the
    // doubling has been checked.
    const uint8_t saved = mDevice->DeviceCaps.CombinerScaleSupport;
    for (const Row& row : rows) {
        mDevice->AmbientColor = row.ambient;
        mDevice->DeviceCaps.CombinerScaleSupport = row.scaled;
        mDevice->SetupPerDrawStates();
        EXPECT_EQ(C().Color.Value, row.color) << std::hex << row.ambient << " " << int(row.scaled);
        EXPECT_EQ(C().MaterialEmissive.Value, row.color);
    }
    // A channel of 128 or more doubles to 255.
    mMaterial->Emissive = 0x90104000u;
    // With black ambient light only the emissive colour counts, and doubling is still on from the
    // table's last row: 0x90 passes 255 and is held at FF, 0x10 becomes 0x20 and 0x40 becomes
    // 0x80.
    mDevice->AmbientColor = 0x000000FFu;
    mDevice->SetupPerDrawStates();
    EXPECT_EQ(C().Color.Value, 0xFF2080FFu);
    mDevice->DeviceCaps.CombinerScaleSupport = saved;
    // Vertex colours with a bound colour buffer: no base colour at all.
    mMaterial->SetVertexColors(true);
    GFXVertexBuffer* colours = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(3, 1, 4, colours));
    mDevice->SetVertexColorBuffer(colours);
    // The test gives up its reference at once and relies on the device keeping one of its own
    // while the buffer is bound.
    colours->Release();
    mDevice->SetupPerDrawStates();
    EXPECT_EQ(C().Color.Value, 0u);
    EXPECT_EQ(C().MaterialEmissive.Value, 0u);
    // Lit: ambient black, diffuse (doubled when needed), specular never doubled, shininess from the power.
    const GFXDevice::Light light = DirectionalLight(Vector3(0, 0, 1));
    mDevice->PassDirectionalLights.Add(&light);
    // The values fit power x 128 / 255, truncated and at least 1: 128 gives 64.25 and so 64, and
    // 255 gives 128, the highest exponent fixed-function GL accepts. Powers 0 and 1 both end at 1.
    for (auto [power, shininess] : {std::pair<uint8_t, uint32_t>{0, 1}, {1, 1}, {128, 64}, {255, 128}}) {
        mMaterial->SpecularPower = power;
        mDevice->SetupPerDrawStates();
        EXPECT_EQ(C().MaterialShininess, shininess) << int(power);
    }
    EXPECT_EQ(C().MaterialAmbient.Value, 0u);
    EXPECT_EQ(C().MaterialDiffuse.Value, 0x7F7F7FFFu);
    EXPECT_EQ(C().Color.Value, 0x7F7F7FFFu);
    // An alpha of FF is full strength, so the override replaces the material's specular colour
    // altogether.
    mDevice->OverrideSpecular = 0xFF0000FFu;
    mDevice->SetupPerDrawStates();
    EXPECT_EQ(C().MaterialSpecular.Value, 0xFF0000FFu);
    mDevice->PassDirectionalLights.RemoveAll(false);
}

// Fog of this kind needs all three: fog input on, a density above 0, and no height fog. Additive
// passes fog towards black, since the fog colour is already in the picture from the first pass and
// would otherwise be added again.
TEST_F(GFXDrawStatesTest, FogRasterAndLights) {
    UseMaterial();
    struct FogRow {
        uint8_t input;
        float density;
        uint8_t height;
        bool additive;
        uint32_t enable;
    };
    mDevice->FogColor = 0x336699FFu;
    mDevice->FogStart = 2.0f, mDevice->FogEnd = 9.0f;
    for (const FogRow& row : {FogRow{1, 0.0f, 0, false, 0}, FogRow{0, 1.0f, 0, false, 0}, FogRow{1, 1.0f, 1, false, 0},
                              FogRow{1, 0.5f, 0, false, 1}, FogRow{1, 0.5f, 0, true, 1}}) {
        mDevice->FogInput = row.input, mDevice->FogDensity = row.density, mDevice->HeightFog = row.height;
        mDevice->AdditivePass = row.additive;
        mDevice->SetupPerDrawStates();
        EXPECT_EQ(C().FogEnable, row.enable);
        // The fog's colour, density and range are compared only where fog is on; for the other
        // rows they have no effect on the draw.
        if (row.enable) {
            EXPECT_EQ(C().FogColor.Value, row.additive ? 0x000000FFu : 0x336699FFu);
            EXPECT_EQ(C().FogDensity, row.density);
            EXPECT_EQ(C().FogStart, 2.0f);
            EXPECT_EQ(C().FogEnd, 9.0f);
        }
    }
    mDevice->AdditivePass = 0, mDevice->FogInput = 0;

    struct RasterRow {
        uint8_t fill;
        float offset;
        uint32_t enable;
        float stored;
    };
    // An offset of 5e-7 counts as zero and is stored as 0 with the offset off, while -1 switches
    // it on. Wireframe switches it on even with an offset of 0.
    for (const RasterRow& row : {RasterRow{0, 5e-7f, 0, 0.0f}, RasterRow{0, -1.0f, 1, -1.0f}, RasterRow{1, 0.0f, 1, 0.0f}}) {
        mDevice->FillFlag = row.fill, mDevice->PassPolygonOffset = row.offset;
        mDevice->SetupPerDrawStates();
        EXPECT_EQ(C().FillMode, row.fill ? Ctx::kFillWireframe : Ctx::kFillSolid);
        EXPECT_EQ(C().PolygonOffsetEnable, row.enable);
        EXPECT_EQ(C().PolygonOffset, row.stored);
    }
    mDevice->FillFlag = 0, mDevice->PassPolygonOffset = 0.0f;

    // Lights in the object's space: the world moves the object by (10, 0, 0) and turns nothing.
    Matrix44 world;
    world.m[12] = 10.0f;
    mDevice->SetWorldMatrix(world);
    const GFXDevice::Light sun = DirectionalLight(Vector3(0, -2, 0));
    // The lamp's position is taken into the object's space: 12 - 10 = 2 on x. Its range arrives
    // unchanged as the attenuation. The sun has no position, so the translation leaves it alone.
    GFXDevice::Light lamp;
    lamp.Vector = Vector3(12, 1, 0);
    lamp.Range = 7.0f;
    lamp.Color = 0x00FF00FFu;
    mDevice->PassDirectionalLights.Add(&sun);
    mDevice->PassPointLights.Add(&lamp);
    mDevice->SetupPerDrawStates();
    ASSERT_EQ(C().DirectionalLights.GetCount(), 1u);
    EXPECT_EQ(C().DirectionalLights[0].Direction.y, 2.0f);  // not normalised
    ASSERT_EQ(C().PointLights.GetCount(), 1u);
    EXPECT_EQ(C().PointLights[0].Position.x, 2.0f);
    EXPECT_EQ(C().PointLights[0].Attenuation, 7.0f);
    EXPECT_EQ(C().PointLights[0].Color.Value, 0x00FF00FFu);
    mDevice->PassDirectionalLights.RemoveAll(false);
    mDevice->PassPointLights.RemoveAll(false);
}

TEST_F(GFXDrawStatesTest, DeviceBindingsLightsAndTheOwnModifier) {
    GFXDevice::Light black;
    black.Color = 0x000000FFu;
    GFXDevice::Light faint;
    faint.Color = 0x00000100u;
    faint.Type = GFXDevice::Light::kTypeDirectional;
    // The colour channels decide and not the alpha: black with alpha FF is dropped, while a blue
    // of 1 with alpha 0 is kept. The faint light goes to the directional list, so the general list
    // stays empty.
    mDevice->AddLight(&black);
    mDevice->AddLight(&faint);
    EXPECT_EQ(mDevice->ActiveLights.GetCount(), 0u);
    EXPECT_EQ(mDevice->ActiveDirectionalLights.GetCount(), 1u);
    GFXTexture* t = Solid(0xFFFFFFFF);
    mDevice->SetEffectMap0Override(t, GFXDevice::kOverrideTexture);
    mDevice->SetEffectMap0Override(t, GFXDevice::kOverrideMovie);  // already bound: the kind stays
    EXPECT_EQ(mDevice->EffectMapOverrideKind[0], GFXDevice::kOverrideTexture);
    // One reference is the fixture's and one the device's. The second call with the same texture
    // added none, or the count would be 3.
    EXPECT_EQ(t->GetRefCount(), 2u);
    mDevice->SetMaterial(mMaterial);
    // Binding the same material again must not count it twice; the expected 2 is the fixture's
    // reference and the device's.
    mDevice->SetMaterial(mMaterial);
    EXPECT_EQ(mMaterial->GetRefCount(), 2u);
    mDevice->BeginFrame(false);
    mDevice->EndFrame();  // drops every binding
    EXPECT_EQ(t->GetRefCount(), 1u);
    EXPECT_EQ(mMaterial->GetRefCount(), 1u);
    EXPECT_EQ(mDevice->EffectMapOverrideKind[0], 0);
    EXPECT_EQ(mDevice->ActiveDirectionalLights.GetCount(), 0u);
    const float a[2] = {0.25f, 0.0f}, b[2] = {0.0f, 2.0f};
    // The first pair is the offset and the second the scale. A component of 0 leaves its channel's
    // bit clear, so 0.25 on the u offset sets bit 0, 2.0 on the v scale sets bit 3, and the other
    // two stay off.
    mDevice->SetTextureMappingModifier(a, b);
    EXPECT_EQ(mDevice->MappingModifier.AnimatedChannels, 0x1 | 0x8);
    EXPECT_EQ(mDevice->MappingModifier.OffsetU.base, 0.25f);
    EXPECT_EQ(mDevice->MappingModifier.ScaleV.base, 2.0f);
    // The device's helpers exist after Init.
    ASSERT_NE(mDevice->WhiteTexture, nullptr);
    EXPECT_EQ(mDevice->WhiteTexture->Width, 8);
    EXPECT_NE(mDevice->HelperMaterial, nullptr);
}

namespace {

// Adds the texture stages to the per-draw states, with short checks on a stage's combiner. The
// stages read what the per-draw states worked out, so RunSetup keeps the two in that order.
class GFXTextureStagesTest : public GFXDrawStatesTest {
protected:
    // Per-draw states then texture stages, as a draw runs them.
    void RunSetup() {
        mDevice->SetupPerDrawStates();
        mDevice->SetupTextureStages();
    }
    // A live view of the current context's stage and not a copy: what it shows changes with the
    // next set-up.
    const Ctx::TextureStage& S(uint32_t i) { return C().Stages[i]; }
    void ExpectColor(uint32_t stage, uint32_t op, uint32_t a0, uint32_t a1) {
        EXPECT_EQ(S(stage).ColorOp, op) << "stage " << stage;
        EXPECT_EQ(S(stage).ColorArg0, a0) << "stage " << stage;
        EXPECT_EQ(S(stage).ColorArg1, a1) << "stage " << stage;
    }
    void ExpectAlpha(uint32_t stage, uint32_t op, uint32_t a0, uint32_t a1) {
        EXPECT_EQ(S(stage).AlphaOp, op) << "stage " << stage;
        EXPECT_EQ(S(stage).AlphaArg0, a0) << "stage " << stage;
        // 0xFFFFFFFF as the second argument means "do not check". It serves the replace operation,
        // which reads just one argument, so whatever the other holds is of no interest.
        if (a1 != 0xFFFFFFFFu) {
            EXPECT_EQ(S(stage).AlphaArg1, a1) << "stage " << stage;
        }
    }
    // Binds a lightmap with its coordinates.
    void UseLightMap(GFXTexture* lightMap) {
        GFXVertexBuffer* uv = nullptr;
        // A failed ASSERT leaves this helper alone, and the calling test runs on without a
        // lightmap.
        ASSERT_TRUE(GFXVertexBuffer::Create(7, 1, 4, uv));
        mDevice->SetLightMapUVBuffer(uv);
        uv->Release();
        mDevice->SetLightMapTexture(lightMap);
        // The flag is set by hand because these tests skip the vertex set-up. A bound lightmap
        // without it gets no stage, so tests switch the lightmap off by clearing the flag.
        mDevice->LightMapCoordsPresent = 1;
    }
};

}  // namespace

TEST_F(GFXTextureStagesTest, OneEffectMapUsesOneStageAndUnbindsTheRest) {
    GFXTexture* base = Solid(0xFF0000FF);
    mMaterial->SetEffectMap0Texture(base);
    UseMaterial();
    // Textures are left on stages 1 and 3 on purpose, with a gap at 2, to show that the set-up
    // clears the stages it does not use even when they do not follow each other.
    C().SetStageTexture(1, mDevice->WhiteTexture->DeviceTexture);
    C().SetStageTexture(3, mDevice->WhiteTexture->DeviceTexture);
    RunSetup();
    EXPECT_EQ(S(0).Texture, base->DeviceTexture);
    EXPECT_EQ(S(0).TextureKind[0], 1);
    ExpectColor(0, Ctx::kCombineModulate2x, Ctx::kSourcePrimaryColor, Ctx::kSourceTexture);
    // The constant carries the draw's opacity, so the alpha leaving the stage is opacity times
    // texture alpha.
    ExpectAlpha(0, Ctx::kCombineModulate, Ctx::kSourceConstant, Ctx::kSourceTexture);
    EXPECT_EQ(S(0).TexCoordGen, Ctx::kTexCoordGenNone);
    EXPECT_EQ(S(0).TextureMatrixEnable, 0u);
    for (uint32_t i : {1u, 3u}) {
        EXPECT_EQ(S(i).Texture, 0u);
        EXPECT_EQ(S(i).TextureKind[0], 1);
    }
    EXPECT_EQ(mDevice->FragmentOptions.CombinerMode, 1);
    EXPECT_EQ(mDevice->FragmentOptions.BaseOption, 1);
    // With a lightmap: the lightmap stage adds first, effect map 0 then reads the previous stage.
    GFXTexture* lightMap = Solid(0x404040FF, 1);
    UseLightMap(lightMap);
    RunSetup();
    EXPECT_EQ(S(0).Texture, lightMap->DeviceTexture);
    ExpectColor(0, Ctx::kCombineAdd, Ctx::kSourcePrimaryColor, Ctx::kSourceTexture);
    ExpectAlpha(0, Ctx::kCombineReplace, Ctx::kSourcePrimaryColor, 0xFFFFFFFFu);
    EXPECT_EQ(S(0).WrapU, Ctx::kWrapClamp);
    EXPECT_EQ(S(0).MinFilter, Ctx::kFilterMinLinear);
    EXPECT_EQ(S(0).MagFilter, Ctx::kFilterMagLinear);
    EXPECT_EQ(S(1).Texture, base->DeviceTexture);
    ExpectColor(1, Ctx::kCombineModulate2x, Ctx::kSourcePrevious, Ctx::kSourceTexture);
    EXPECT_EQ(mDevice->FragmentOptions.LightMap, 1);
    // No effect map at all: the white texture lit.
    mMaterial->SetEffectMap0Texture(nullptr);
    // The lightmap texture is still set on the device; clearing the flag alone takes its stage
    // away.
    mDevice->LightMapCoordsPresent = 0;
    RunSetup();
    EXPECT_EQ(mDevice->FragmentOptions.CombinerMode, 0);
    EXPECT_EQ(S(0).Texture, mDevice->WhiteTexture->DeviceTexture);
    EXPECT_EQ(S(0).MinFilter, Ctx::kFilterMinPoint);
    EXPECT_EQ(S(1).Texture, 0u);
}

// Each pair of rows isolates one need: mode 3 wants vertex colours, 4 more than two units, 6 no
// lightmap, 7 a pass that is not additive, 2 more than one unit, and 5 bump mapping. If the need
// is not met the draw falls back to mode 1, which shows effect map 0 alone.
TEST_F(GFXTextureStagesTest, BlendModesFallBackToModeOneWhenTheyCannotRun) {
    struct Row {
        const char* name;
        uint8_t blendMode;
        uint8_t vertexColors;
        uint32_t units;
        bool lightMap, additivePass;
        uint8_t mode;
    };
    const Row rows[] = {
        {"3 without vertex colours", 3, 0, 8, false, false, 1}, {"3 with vertex colours", 3, 1, 8, false, false, 3},
        {"4 on two units", 4, 0, 2, false, false, 1},          {"4", 4, 0, 8, false, false, 4},
        {"6 with a lightmap", 6, 0, 8, true, false, 1},        {"6", 6, 0, 8, false, false, 6},
        {"7 in an additive pass", 7, 0, 8, false, true, 1},    {"7", 7, 0, 8, false, false, 7},
        {"2 without effect map 1 units", 2, 0, 1, false, false, 1}, {"2 with a lightmap", 2, 0, 8, true, false, 2},
        {"5 without bump mapping", 5, 0, 8, false, false, 1},
    };
    const uint32_t units = mDevice->DeviceCaps.MaxTextureUnits;
    GFXTexture* e0 = Solid(0xFF0000FF);
    GFXTexture* e1 = Solid(0x00FF00FF);
    GFXTexture* lightMap = Solid(0x404040FF, 1);
    mMaterial->SetEffectMap0Texture(e0);
    mMaterial->SetEffectMap1Texture(e1);
    UseMaterial();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        mMaterial->EffectMapBlendMode = row.blendMode;
        mDevice->VertexColorsPresent = row.vertexColors;
        mDevice->DeviceCaps.MaxTextureUnits = row.units;
        mDevice->AdditivePass = row.additivePass;
        // The lightmap is taken off before each row, because a row without one would otherwise
        // inherit it from the row above and fall back for the wrong reason.
        mDevice->SetLightMapTexture(nullptr);
        mDevice->LightMapCoordsPresent = 0;
        if (row.lightMap) UseLightMap(lightMap);
        RunSetup();
        EXPECT_EQ(mDevice->FragmentOptions.CombinerMode, row.mode);
    }
    // The real unit count returns before mode 3 is looked at in detail, as that mode spreads over
    // three stages.
    mDevice->DeviceCaps.MaxTextureUnits = units;
    mDevice->AdditivePass = 0;
    // Mode 3's stages: effect map 0 replaced, effect map 1 interpolated by the lit alpha, then the white
    // texture with the lighting.
    mDevice->SetLightMapTexture(nullptr);
    mDevice->LightMapCoordsPresent = 0;
    mDevice->VertexColorsPresent = 1;
    mMaterial->EffectMapBlendMode = 3;
    RunSetup();
    // The second argument is compared with itself, which checks nothing: replace does not read it.
    ExpectColor(0, Ctx::kCombineReplace, Ctx::kSourceTexture, S(0).ColorArg1);
    EXPECT_EQ(S(1).Texture, e1->DeviceTexture);
    ExpectColor(1, Ctx::kCombineInterpolate, Ctx::kSourcePrevious, Ctx::kSourceTexture);
    // The third argument is the weight. In GL's interpolation it multiplies the first argument, so
    // a lit alpha of 1 shows effect map 0 alone and an alpha of 0 effect map 1 alone.
    EXPECT_EQ(S(1).ColorArg2, Ctx::kSourcePrimaryColor);
    EXPECT_EQ(S(2).Texture, mDevice->WhiteTexture->DeviceTexture);
    ExpectColor(2, Ctx::kCombineModulate2x, Ctx::kSourcePrevious, Ctx::kSourcePrimaryColor);
    ExpectAlpha(2, Ctx::kCombineModulate, Ctx::kSourcePrevious, Ctx::kSourceConstant);
    // An unknown mode is reported once per draw and binds nothing new.
    mMaterial->EffectMapBlendMode = 9;
    // Stage 0 is emptied first. The check after the run can then tell that the unknown mode bound
    // nothing, instead of finding the texture of the earlier draw.
    C().SetStageTexture(0, 0);
    LogCapture log;
    RunSetup();
    EXPECT_EQ(log.Count('E', "FFP : Material texture combinaison not currently supported"), 1u);
    EXPECT_EQ(log.Lines().back().category, 2);
    EXPECT_EQ(S(0).Texture, 0u);
}

// Bump mapping, with the capability forced on (no driver here has it): the lightmap or the primary colour
// first, then the two effect maps; driver kind 4 puts effect map 1 (the bump stage) before effect map 0 and
// turns the bump matrix the other way.
TEST_F(GFXTextureStagesTest, BumpModeOrdersItsEffectMapsByDriverKind) {
    // bumpStage and baseStage say where effect map 1 and effect map 0 must land. Stage 0 is taken
    // by the lightmap or by the primary colour, so the two share stages 1 and 2 in either order.
    struct Row {
        const char* name;
        uint32_t kind;
        bool lightMap;
        uint32_t bumpStage, baseStage;
        float matrix[4];
    };
    // A quarter is exact in binary floating point, so the matrix elements can be compared for
    // equality.
    constexpr float I = 0.25f;
    const Row rows[] = {
        {"OpenGL ES kind", 2, false, 2, 1, {I, -I, -I, I}},
        {"kind 4", 4, false, 1, 2, {I, I, -I, -I}},
        {"OpenGL ES kind with a lightmap", 2, true, 2, 1, {I, -I, -I, I}},
        {"kind 4 with a lightmap", 4, true, 1, 2, {I, I, -I, -I}},
    };
    const uint32_t kind = mDevice->Kind;
    const uint8_t bump = mDevice->DeviceCaps.BumpMappingSupport;
    mDevice->DeviceCaps.BumpMappingSupport = 1;
    GFXTexture* e0 = Solid(0xFF0000FF);
    GFXTexture* e1 = Solid(0x00FF00FF);
    GFXTexture* lightMap = Solid(0x404040FF, 1);
    mMaterial->SetEffectMap0Texture(e0);
    mMaterial->SetEffectMap1Texture(e1);
    mMaterial->EffectMapBlendMode = 5;
    mMaterial->EffectMap1Intensity = I;
    UseMaterial();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        mDevice->SetLightMapTexture(nullptr);
        mDevice->LightMapCoordsPresent = 0;
        if (row.lightMap) UseLightMap(lightMap);
        // Zeroed so that the matrix found afterwards was written by this row's set-up; rows with
        // the same signs would otherwise pass on what an earlier one left.
        for (uint32_t s = 0; s < 3; ++s) std::memset(C().Stages[s].BumpMatrix, 0, sizeof C().Stages[s].BumpMatrix);
        // The kind is changed just for the set-up and put back before anything else uses the
        // device, so the rest of the test goes on with the real driver's kind.
        mDevice->Kind = row.kind;
        RunSetup();
        mDevice->Kind = kind;
        EXPECT_EQ(mDevice->FragmentOptions.CombinerMode, 5);
        if (row.lightMap) {
            EXPECT_EQ(S(0).Texture, lightMap->DeviceTexture);
            ExpectColor(0, Ctx::kCombineAdd, Ctx::kSourcePrimaryColor, Ctx::kSourceTexture);
        } else {
            // The white texture is bound to keep the stage active. Its colour does not show, since
            // the stage replaces it with the primary colour and takes its alpha from the constant.
            EXPECT_EQ(S(0).Texture, mDevice->WhiteTexture->DeviceTexture);
            EXPECT_EQ(S(0).ColorOp, Ctx::kCombineReplace);
            EXPECT_EQ(S(0).ColorArg0, Ctx::kSourcePrimaryColor);
            ExpectAlpha(0, Ctx::kCombineReplace, Ctx::kSourceConstant, 0xFFFFFFFFu);
        }
        EXPECT_EQ(S(row.bumpStage).Texture, e1->DeviceTexture);
        EXPECT_EQ(S(row.bumpStage).ColorOp, Ctx::kCombineBumpEnvMap);
        EXPECT_EQ(S(row.bumpStage).ColorArg0, Ctx::kSourceTexture);
        ExpectAlpha(row.bumpStage, Ctx::kCombineReplace, Ctx::kSourcePrevious, 0xFFFFFFFFu);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(S(row.bumpStage).BumpMatrix[k], row.matrix[k]) << "element " << k;
        EXPECT_EQ(S(row.baseStage).Texture, e0->DeviceTexture);
        ExpectColor(row.baseStage, Ctx::kCombineModulate2x, Ctx::kSourcePrevious, Ctx::kSourceTexture);
        ExpectAlpha(row.baseStage, Ctx::kCombineModulate, Ctx::kSourceTexture, Ctx::kSourcePrevious);
        // Three stages are in use in every row, so the fourth must be empty.
        EXPECT_EQ(S(3).Texture, 0u);
    }
    mDevice->DeviceCaps.BumpMappingSupport = bump;
}

TEST_F(GFXTextureStagesTest, ClipsPlayOncePerSecondOnTheKernelClock) {
    Timer* timer = Kernel::GetInstance()->GetTimer();
    Resource* r = nullptr;
    ASSERT_TRUE(GFXTextureClip::Create(r));
    GFXTextureClip* clip = static_cast<GFXTextureClip*>(r);
    std::vector<GFXTexture*> frames;
    for (int i = 0; i < 10; ++i) {
        // The frames get red values from 0 to 180 in steps of 20. The comparison below goes by
        // texture handle, so the colours just make the frames differ in content.
        frames.push_back(Solid(0x000000FFu | (static_cast<uint32_t>(i * 20) << 24)));
        clip->AddTexture(frames.back());
    }
    mMaterial->SetEffectMap0TextureClip(clip);
    UseMaterial();
    // The kernel clock only moves when the kernel updates its timer: the frame of its fraction is drawn.
    for (int i = 0; i < 3; ++i) {
        timer->Update();
        const float t = timer->GetDt();
        // The whole seconds are dropped and the fraction picks one of ten frames: at 3.47 s the
        // fraction 0.47 gives frame 4.
        uint32_t frame = static_cast<uint32_t>((t - std::floor(t)) * 10.0f);
        // A fraction just below 1 can round up to 10 when multiplied, one past the last frame, and
        // then counts as frame 0.
        if (frame >= 10) frame = 0;
        RunSetup();
        EXPECT_EQ(S(0).Texture, frames[frame]->DeviceTexture) << t;
        // The three draws are at least 140 ms apart from first to last and a frame lasts 100 ms,
        // so the clip must have moved on in between. A clip stuck on one frame cannot pass.
        usleep(70000);
    }
    // The override wins over the material.
    mDevice->SetEffectMap0Override(frames[2], GFXDevice::kOverrideTexture);
    RunSetup();
    EXPECT_EQ(S(0).Texture, frames[2]->DeviceTexture);
    mDevice->SetEffectMap0Override(nullptr, 0);
    // This gives up the test's reference. The clip is still set on the material, which is released
    // later in TearDown.
    clip->Release();
}

TEST_F(GFXTextureStagesTest, SamplingFollowsAddressingAndFilteringModes) {
    struct Row {
        uint8_t addressing, filtering, mips;
        uint32_t wrap, min, mag;
    };
    // Modes 0 to 2 use the mip chain, and modes 3 and 4 ignore it even when it is there. A texture
    // with a single level loses the mip part of its filter. Addressing 7 and filtering 9 are
    // unknown and leave the stage as it was, so the last row expects the values of the row above
    // it and must stay behind it.
    const Row rows[] = {
        {0, 0, 0, Ctx::kWrapRepeat, Ctx::kFilterMinPointMipPoint, Ctx::kFilterMagPoint},
        {1, 1, 0, Ctx::kWrapClamp, Ctx::kFilterMinLinearMipPoint, Ctx::kFilterMagLinear},
        {2, 2, 0, Ctx::kWrapMirror, Ctx::kFilterMinLinearMipLinear, Ctx::kFilterMagLinear},
        {1, 2, 1, Ctx::kWrapClamp, Ctx::kFilterMinLinear, Ctx::kFilterMagLinear},  // a single level
        {0, 3, 0, Ctx::kWrapRepeat, Ctx::kFilterMinPoint, Ctx::kFilterMagPoint},
        {0, 4, 0, Ctx::kWrapRepeat, Ctx::kFilterMinLinear, Ctx::kFilterMagLinear},
        {7, 9, 0, Ctx::kWrapRepeat, Ctx::kFilterMinLinear, Ctx::kFilterMagLinear},  // unchanged
    };
    UseMaterial();
    for (const Row& row : rows) {
        mMaterial->SetEffectMap0Texture(Solid(0xFFFFFFFF, 3, row.mips));
        mMaterial->AddressingMode = row.addressing;
        mMaterial->FilteringMode = row.filtering;
        RunSetup();
        EXPECT_EQ(S(0).WrapU, row.wrap) << int(row.addressing);
        EXPECT_EQ(S(0).WrapV, row.wrap);
        EXPECT_EQ(S(0).MinFilter, row.min) << int(row.filtering);
        EXPECT_EQ(S(0).MagFilter, row.mag);
    }
}

TEST_F(GFXTextureStagesTest, TheOpacityByteReachesTheEnvironmentColour) {
    mMaterial->SetEffectMap0Texture(Solid(0xFFFFFFFF, 1));
    UseMaterial();
    RunSetup();
    EXPECT_EQ(C().TextureEnvColor.Value, 0x000000FFu);
    // With the flags cleared, the second run shows whether an unchanged opacity marks the state as
    // dirty again; it must not, or each draw would send the colour once more.
    C().DirtyFlags = 0;
    RunSetup();
    EXPECT_EQ(C().DirtyFlags & Ctx::kDirtyStageCount, 0u);
    mDevice->DrawOpacity = 0.5f;
    RunSetup();
    // The opacity becomes a byte by truncation: 0.5 x 255 = 127.5, stored as 0x7F.
    EXPECT_EQ(C().TextureEnvColor.Value, 0x0000007Fu);
    EXPECT_NE(C().DirtyFlags & Ctx::kDirtyStageCount, 0u);
    // The draw opacity belongs to the device and would fade later draws.
    mDevice->DrawOpacity = 1.0f;
}

TEST_F(GFXTextureStagesTest, MappingModifiersBuildTheTextureMatrix) {
    // (u, v) through the stage's texture matrix, row-vector convention.
    auto apply = [](const Matrix44& m, float u, float v) {
        return std::pair<float, float>(u * m.m[0] + v * m.m[4] + m.m[12], u * m.m[1] + v * m.m[5] + m.m[13]);
    };
    // Puts stage 0 back to no generated coordinates and an identity matrix that is off, then calls
    // the set-up for that stage. Without this a case could pass on what the one before it left.
    auto run = [&](const GFXMaterial::TextureMappingModifier* modifier, Vector2 offset, Vector2 scale, Vector3 rotation) {
        C().SetStageState(0, &Ctx::TextureStage::TexCoordGen, Ctx::kTexCoordGenNone, Ctx::kStageDirtyTexCoordGen);
        C().SetStageState(0, &Ctx::TextureStage::TextureMatrixEnable, 0, Ctx::kStageDirtyTextureMatrix);
        C().Stages[0].TextureMatrix = Matrix44();
        // Cleared after the resets above, which can mark the stage dirty themselves; any bit found
        // later then comes from the set-up under test.
        C().Stages[0].DirtyFlags = 0;
        mDevice->SetupTextureMappingModifier(modifier, offset, scale, rotation, 0);
    };
    // Offset 0, scale 1 and no rotation change nothing, so the matrix stays off and the stage is
    // not even marked dirty.
    run(nullptr, Vector2(0, 0), Vector2(1, 1), Vector3());
    EXPECT_EQ(S(0).TextureMatrixEnable, 0u);
    EXPECT_EQ(S(0).DirtyFlags, 0u);

    run(nullptr, Vector2(0.25f, 0), Vector2(1, 1), Vector3());
    EXPECT_EQ(S(0).TextureMatrixEnable, 1u);
    EXPECT_NE(S(0).DirtyFlags & Ctx::kStageDirtyTextureMatrix, 0u);
    EXPECT_EQ(S(0).TextureMatrix.m[12], 0.25f);
    EXPECT_EQ(S(0).TextureMatrix.m[0], 1.0f);
    EXPECT_EQ(mDevice->StageTextureMatrixFlag[0], 1);

    GFXMaterial::TextureMappingModifier scroll;
    scroll.AnimatedChannels = 0x1;
    scroll.OffsetU.kind = WaveFunction::kSawtooth;
    scroll.OffsetU.amplitude = 1.0f;
    scroll.OffsetU.frequency = 0.5f;
    // 1.5 s at 0.5 cycles a second is 0.75 of a cycle, and the sawtooth of amplitude 1 rises in
    // step with it, which gives an offset of 0.75.
    mDevice->FrameStartTime = 1.5f;
    run(&scroll, Vector2(0, 0), Vector2(1, 1), Vector3());
    EXPECT_FLOAT_EQ(S(0).TextureMatrix.m[12], 0.75f);

    run(nullptr, Vector2(0.5f, 0), Vector2(2, 2), Vector3());
    EXPECT_FLOAT_EQ(apply(S(0).TextureMatrix, 1, 0).first, 2.5f);  // offset after the scale
    // Any rotation, however small, takes another order: the offset is now added before the scale,
    // so u becomes 2 x (u + 0.5) = 2u + 1. At u = 1 that is 3, where the case without rotation
    // gives 2.5. The tolerance absorbs the tiny turn itself.
    run(nullptr, Vector2(0.5f, 0), Vector2(2, 2), Vector3(0, 0, 1e-5f));
    for (float u : {0.0f, 0.5f, 1.0f}) {
        for (float v : {0.0f, 1.0f}) EXPECT_NEAR(apply(S(0).TextureMatrix, u, v).first, 2 * u + 1.0f, 1e-4f);
    }
    // A quarter turn about (0.5, 0.5): u' = x cos a + y sin a + 0.5 with x = u - 0.5, y = v - 0.5.
    run(nullptr, Vector2(0, 0), Vector2(1, 1), Vector3(0.5f, 0.5f, 1.5707964f));
    // For (1, 0.5), x is 0.5 and y is 0. The cosine of a quarter turn is 0, so u' = 0.5, and v' =
    // 0.5 - 0.5 x 1 = 0.
    const auto turned = apply(S(0).TextureMatrix, 1.0f, 0.5f);
    EXPECT_NEAR(turned.first, 0.5f, 1e-5f);
    EXPECT_NEAR(turned.second, 0.0f, 1e-5f);

    GFXMaterial::TextureMappingModifier planar;
    planar.TexCoordGenMode = 6;
    run(&planar, Vector2(0.3f, 0), Vector2(1, 1), Vector3());
    EXPECT_EQ(S(0).TexCoordGen, Ctx::kTexCoordGenPlanar);
    // The generation matrix keeps x and y and drops the rest, so the coordinates come from the
    // position. The offset is not mixed into it but goes to the texture matrix as usual.
    EXPECT_EQ(S(0).TexGenMatrix.m[0], 1.0f);
    EXPECT_EQ(S(0).TexGenMatrix.m[5], 1.0f);
    EXPECT_EQ(S(0).TexGenMatrix.m[10], 0.0f);
    EXPECT_EQ(S(0).TexGenMatrix.m[15], 0.0f);
    EXPECT_EQ(mDevice->StageTexGenKind[0], 2);
    EXPECT_FLOAT_EQ(S(0).TextureMatrix.m[12], 0.3f);

    GFXMaterial::TextureMappingModifier unknownBit;
    // A channel bit outside the known ones still switches the matrix on, but it changes no
    // element, so the matrix stays the identity.
    unknownBit.AnimatedChannels = 0x10;
    run(&unknownBit, Vector2(0, 0), Vector2(1, 1), Vector3());
    EXPECT_EQ(S(0).TextureMatrixEnable, 1u);
    EXPECT_EQ(S(0).TextureMatrix.m[0], 1.0f);
    EXPECT_EQ(S(0).TextureMatrix.m[12], 0.0f);
}

namespace {

// Draws a full-viewport quad with the device's states, texture coordinates (0, 0) at the bottom left.
class GFXMaterialPixelTest : public GFXTextureStagesTest {
protected:
    void SetUp() override {
        GFXTextureStagesTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(GFXVertexBuffer::Create(6, 0, 4, mQuad));
        ASSERT_TRUE(mQuad->Lock(2, 0, 0, 0));
        // Each row is x, y, u, v. The order bottom left, bottom right, top left, top right is the
        // one a triangle strip needs to cover the whole rectangle with two triangles.
        const float corners[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}};
        for (int i = 0; i < 4; ++i) {
            uint8_t* v = mQuad->LockedData + i * mQuad->Stride;
            const float p[3] = {corners[i][0], corners[i][1], 0.0f};
            std::memcpy(v, p, sizeof(p));
            // The texture coordinate's place comes from the buffer's own offsets, and 8 bytes are
            // the two floats u and v.
            std::memcpy(v + mQuad->AttributeOffsets[GFXVertexBuffer::kTexCoord0], corners[i] + 2, 8);
        }
        mQuad->Unlock();
        mMaterial->Emissive = 0x808080FFu;  // lit colour 0.5: the combiners' x2 gives the texture back
        mMaterial->Ambient = 0x000000FFu;
        UseMaterial();
    }
    void TearDown() override {
        if (mQuad) mQuad->Release();
        GFXTextureStagesTest::TearDown();
    }
    // Draws the quad once in a frame of its own over black and returns the pixel at (u, v). The
    // vertex streams are filled in here because the vertex set-up is not run. The pixel has to be
    // read before EndFrame closes the frame.
    TestSupport::Pixel DrawAndProbe(float u, float v) {
        mDevice->SetClearColor(0x000000FFu);
        mDevice->BeginFrame(true);
        mDevice->SetupViewport();  // the frame start reset the context; a draw sets its viewport first
        RunSetup();
        Ctx& c = C();
        std::memset(&c.Streams, 0, sizeof(c.Streams));
        for (uint32_t stream : {Ctx::StreamPosition, Ctx::StreamTexCoord0}) {
            c.Streams.Pointer[stream] = mQuad->Data;
            c.Streams.Name[stream] = mQuad->DeviceBuffer;
            c.Streams.Stride[stream] = mQuad->Stride;
        }
        c.Streams.Offset[Ctx::StreamTexCoord0] = static_cast<uint32_t>(mQuad->AttributeOffsets[GFXVertexBuffer::kTexCoord0]);
        mDevice->SetVertexBuffer(mQuad);
        mDevice->SetPrimitiveType(GFXDevice::kPrimitiveTriangleStrip);
        mDevice->DrawBoundBuffers();
        const TestSupport::Pixel p = Probe(u, v);
        // The streams point into the quad's memory, so they are wiped before the quad can be
        // released and leave no dangling pointer in the context.
        std::memset(&c.Streams, 0, sizeof(c.Streams));
        mDevice->SetVertexBuffer(nullptr);
        mDevice->EndFrame();
        // EndFrame dropped the material along with the other bindings. Binding it again lets a
        // test change a field and draw once more.
        UseMaterial();
        return p;
    }
    GFXVertexBuffer* mQuad = nullptr;
};

}  // namespace

TEST_F(GFXMaterialPixelTest, TheBaseTextureDrawsLitAndBlendsByOpacity) {
    mMaterial->SetEffectMap0Texture(Solid(0xFF0000FF, 1));
    EXPECT_TRUE(Near(DrawAndProbe(0.5f, 0.5f), 255, 0, 0));
    // The texture has no alpha, so it is the opacity that turns blending on: 255 x 128 / 255 over
    // black leaves a red of 128.
    mMaterial->Opacity = 128;  // half over the black clear
    EXPECT_TRUE(Near(DrawAndProbe(0.5f, 0.5f), 128, 0, 0));
}

TEST_F(GFXMaterialPixelTest, AddModeSumsBothEffectMaps) {
    mMaterial->SetEffectMap0Texture(Solid(0xFF0000FF, 1));
    mMaterial->SetEffectMap1Texture(Solid(0x00FF00FF, 1));
    mMaterial->EffectMapBlendMode = 6;
    EXPECT_TRUE(Near(DrawAndProbe(0.5f, 0.5f), 255, 255, 0));
    mMaterial->EffectMapBlendMode = 2;  // multiply: red x green is black
    EXPECT_TRUE(Near(DrawAndProbe(0.5f, 0.5f), 0, 0, 0));
}

TEST_F(GFXMaterialPixelTest, AnOffsetModifierScrollsTheTexture) {
    // Left column red, right column green, sampled by nearest texel.
    const uint8_t pixels[] = {255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0};
    GFXTexture* split = Fresh();
    ASSERT_TRUE(split->CreateFromPixels(1, 0, 2, 2, pixels, 1, false, 0));
    mTextures.push_back(split);
    mMaterial->SetEffectMap0Texture(split);
    // Mode 3 takes the nearest texel. A linear filter would mix red and green around the middle
    // and blur the expected colours.
    mMaterial->FilteringMode = 3;
    EXPECT_TRUE(Near(DrawAndProbe(0.25f, 0.5f), 255, 0, 0));
    ASSERT_TRUE(mMaterial->CreateEffectMap0TextureMappingModifier());
    // The channel bit has to be set as well: it marks the u offset as one that the modifier
    // supplies.
    mMaterial->GetEffectMap0Modifier()->AnimatedChannels = 0x1;
    // Half a texture further on, u = 0.25 reads 0.75, the green column, and u = 0.75 reads 1.25,
    // which wraps to 0.25, the red one.
    mMaterial->GetEffectMap0Modifier()->OffsetU.base = 0.5f;
    EXPECT_TRUE(Near(DrawAndProbe(0.25f, 0.5f), 0, 255, 0));
    EXPECT_TRUE(Near(DrawAndProbe(0.75f, 0.5f), 255, 0, 0));  // repeat addressing wraps
}

TEST_F(GFXMaterialPixelTest, APixelMapOverrideDrawsThePixelMapAndBlendsByItsAlpha) {
    mMaterial->SetEffectMap0Texture(Solid(0xFF0000FF, 1));  // an opaque red material texture
    auto* map = static_cast<GFXPixelMap*>(mFactory->CreateNamedResource(Resource::kPixelMap, String("paint"), true));
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->SetSize(4, 4));
    for (uint16_t y = 0; y < 4; ++y)
        for (uint16_t x = 0; x < 4; ++x) map->SetPixel(x, y, 0x00FF0080u);  // half-transparent green
    // The pixels set above are handed on to the texture here, before the draws that sample it.
    map->Upload();
    struct Row {
        const char* name;
        bool pixelMap;
        uint8_t r, g;
        uint32_t blend;
    };
    // The first row is the control: the same material without the override is opaque red. With the
    // override, the green of 255 at alpha 128 over black gives 128, and blending follows the pixel
    // map's format and not the material's.
    for (const Row& row : {Row{"the material's texture", false, 255, 0, 0u},
                           Row{"the pixel map, half over black", true, 0, 128, 1u}}) {
        if (row.pixelMap) mDevice->SetEffectMap0Override(map, GFXDevice::kOverridePixelMap);
        mDevice->SetupPerDrawStates();
        EXPECT_EQ(C().BlendEnable, row.blend) << row.name;  // the pixel map's RGBA texture has alpha
        if (row.pixelMap) mDevice->SetEffectMap0Override(map, GFXDevice::kOverridePixelMap);
        const TestSupport::Pixel p = DrawAndProbe(0.5f, 0.5f);
        EXPECT_TRUE(Near(p, row.r, row.g, 0)) << row.name;
    }
    map->Release();
}

TEST_F(GFXTextureStagesTest, TheCombinerReachesGLOnceAndAnUnchangedDrawSendsNoStage) {
    using TestSupport::GLCallRecorder;
    mMaterial->SetEffectMap0Texture(Solid(0xFF0000FF, 1));
    UseMaterial();
    // The set-up records the wanted states in the context. GL hears of them at ApplyStates, which
    // is why the recorder runs around that call alone.
    RunSetup();
    GLCallRecorder first;
    first.Start();
    C().ApplyStates();
    first.Stop();
    // Writes an expected call in the recorder's own text form. GL_RGB_SCALE takes 16.16 fixed
    // point, so 0x20000 is 2.0.
    const auto env = [](int name, int value) { return GLCallRecorder::Call("glTexEnvx", GL_TEXTURE_ENV, name, value); };
    // Only what differs from the context's defaults: modulate x2 of primary colour and texture, alpha the
    // constant (the opacity) times the texture.
    const std::vector<std::string> want = {
        env(GL_TEXTURE_ENV_MODE, GL_COMBINE), env(GL_COMBINE_RGB, GL_MODULATE), env(GL_RGB_SCALE, 0x20000),
        env(GL_SRC0_RGB, GL_PRIMARY_COLOR),   env(GL_SRC1_RGB, GL_TEXTURE),     env(GL_SRC0_ALPHA, GL_CONSTANT),
        env(GL_SRC1_ALPHA, GL_TEXTURE)};
    // The lists are compared in order, so a change in the order of the calls fails here just as a
    // missing or an extra one does.
    EXPECT_EQ(first.CallsNamed({"glTexEnvx"}), want);
    // The same set-up again writes the same values, so nothing should be due when the states are
    // applied a second time.
    RunSetup();
    GLCallRecorder second;
    second.Start();
    C().ApplyStates();
    second.Stop();
    EXPECT_TRUE(second.CallsNamed({"glTexEnvx", "glTexEnvxv", "glBindTexture", "glEnable", "glDisable"}).empty());
}

// The program path, on a device that claims vertex and fragment programs: the real driver creates none,
// so a stand-in driver adds a program to its cache for every key asked (or none when refusing).
namespace {

// Answers the device's requests for programs and keeps a list of them. Kind 0 is a vertex program,
// 1 a fragment program and any other a linked one; each goes into the device's cache under its
// key, where a later draw finds it without asking again.
struct StandInPrograms {
    std::vector<std::pair<uint32_t, uint64_t>> asked;  // kind, key (linked: fragment key x 2^32 + vertex key)
    bool refuse = false;
    // Static, because the device calls it through a plain function pointer and passes the object
    // back as user. It returns 1 once the program is in the cache and 0 on failure.
    static uint8_t Create(void* user, GFXDevice& device, uint32_t kind, uint32_t vertexKey, uint32_t fragmentKey) {
        auto* self = static_cast<StandInPrograms*>(user);
        const uint64_t linked = GFXDevice::ComputeLinkedProgramKey(vertexKey, fragmentKey);
        self->asked.push_back({kind, kind == 0 ? vertexKey : kind == 1 ? fragmentKey : linked});
        if (self->refuse) return 0;
        // The handle is 100 plus the number of requests so far, refused ones included. The tests
        // rely on it: after one refusal the first program made is 102.
        const uint32_t handle = static_cast<uint32_t>(100 + self->asked.size());
        if (kind == 0) return device.VertexPrograms.Add(vertexKey, GFXDevice::VertexProgram{handle, 64}) ? 1 : 0;
        if (kind == 1) return device.FragmentPrograms.Add(fragmentKey, GFXDevice::FragmentProgram{handle, 32}) ? 1 : 0;
        return device.LinkedPrograms.Add(linked, GFXDevice::LinkedProgram{handle}) ? 1 : 0;
    }
};

// Turns the program path on by claiming the capabilities and installing the test's own driver.
// TearDown clears the fields that steer this path, so nothing of it reaches the code that runs
// afterwards.
class GFXProgramPathTest : public GFXTextureStagesTest {
protected:
    void SetUp() override {
        GFXTextureStagesTest::SetUp();
        if (HasFatalFailure()) return;
        // The whole set of capabilities is kept, so tests may change any of them without restoring
        // it themselves.
        mSavedCaps = mDevice->DeviceCaps;
        mDevice->DeviceCaps.VertexProgramSupport = 1;
        mDevice->DeviceCaps.FragmentProgramSupport = 1;
        mDevice->UseFragmentPrograms = 1;
        mDriver = {&StandInPrograms::Create, &mPrograms};
        mDevice->ProgramCreator = &mDriver;
    }
    void TearDown() override {
        if (mDevice) {
            // The device holds a bare pointer to a member of this fixture, so it has to go before
            // the fixture does.
            mDevice->ProgramCreator = nullptr;
            mDevice->DeviceCaps = mSavedCaps;
            mDevice->UseVertexPrograms = mDevice->UseFragmentPrograms = 0;
            mDevice->OptionByte0 = mDevice->AdditivePass = mDevice->PostEffectDrawing = 0;
            mDevice->FogInput = mDevice->HeightFog = 0;
            mDevice->FogDensity = 0.0f;
            mDevice->DrawOpacity = 1.0f;
            mDevice->SetViewMatrix(Matrix44());
            mDevice->PassDirectionalLights.RemoveAll(false);
            mDevice->PassPointLights.RemoveAll(false);
            mDevice->BoneMatrices.RemoveAll(false);
            // The caches hold invented handles with no GL program behind them, so they are emptied
            // before a draw can find one.
            mDevice->VertexPrograms.RemoveAll(true);
            mDevice->FragmentPrograms.RemoveAll(true);
            mDevice->LinkedPrograms.RemoveAll(true);
            mDevice->ResetPerDrawFlags();
            mDevice->FragmentOptions = GFXDevice::FragmentOptionSet();
            // The device lets go of its buffers first, then the fixture drops its own references
            // on the next line.
            mDevice->ReleaseDrawInputs();
            mBuffers.clear();
            // The handles still noted in the context are invented too and are set back to none.
            // The context may already be gone, hence the check.
            if (Ctx* c = Ctx::Current) c->VertexProgram = c->FragmentProgram = c->LinkedProgram = 0;
        }
        GFXTextureStagesTest::TearDown();
    }
    GFXVertexBuffer* Buffer(uint8_t format) {
        GFXVertexBuffer* b = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(format, 1, 4, b));
        // The buffers are counted by reference, so the owning pointer gets a function that
        // releases them; its default would delete the object outright.
        mBuffers.emplace_back(b, &ReleaseBuffer);
        return b;
    }
    static void ReleaseBuffer(GFXVertexBuffer* b) {
        if (b) b->Release();
    }
    void ExpectConstant(uint32_t i, float x, float y, float z, float w) {
        const float* f = C().FragmentConstants[i];
        EXPECT_NEAR(f[0], x, 1e-5f) << "c" << i;
        EXPECT_NEAR(f[1], y, 1e-5f) << "c" << i;
        EXPECT_NEAR(f[2], z, 1e-5f) << "c" << i;
        EXPECT_NEAR(f[3], w, 1e-5f) << "c" << i;
    }

    GFXDevice::Caps mSavedCaps{};
    StandInPrograms mPrograms;
    // Holds the address of mPrograms, which is a member as well, so both live equally long.
    GFXDevice::ProgramDriver mDriver{};
    std::vector<std::unique_ptr<GFXVertexBuffer, void (*)(GFXVertexBuffer*)>> mBuffers;
};

}  // namespace

TEST_F(GFXProgramPathTest, TheProgramPathBindsItsStagesAndProgramAndWritesItsConstants) {
    GFXTexture* base = Solid(0xFF0000FF);
    GFXTexture* second = Solid(0x00FF00FF);
    mMaterial->SetEffectMap0Texture(base);
    mMaterial->SetEffectMap1Texture(second);
    mMaterial->SetEffectMapBlendMode(2);
    mMaterial->EffectMap1Intensity = 0.5f;
    mMaterial->Diffuse = 0x808080FFu;
    mMaterial->Specular = 0x336699FFu;
    mMaterial->SpecularPower = 255;
    mMaterial->ProgramColor = 0x11223344u;
    mMaterial->Flags |= GFXMaterial::kFlagPerPixelLighting | GFXMaterial::kFlagFragmentOption;
    UseMaterial();
    // This is the renderer's leave for per-pixel lighting; with the material's flag alone the
    // light would be worked out per vertex.
    mDevice->OptionByte0 = 1;
    mDevice->DrawOpacity = 0.5f;
    Matrix44 view;
    view.m[14] = -5.0f;  // the camera 5 units along +z
    mDevice->SetViewMatrix(view);
    GFXDevice::Light sun = DirectionalLight(Vector3(2, 0, 0));  // shines along +x
    GFXDevice::Light lamp;
    lamp.Vector = Vector3(1, 2, 3);
    lamp.Range = 0.25f;
    lamp.Color = 0xFF0000FFu;
    mDevice->PassDirectionalLights.Add(&sun);
    mDevice->PassPointLights.Add(&lamp);

    // A driver that makes no program: the path fails and leaves none bound.
    mPrograms.refuse = true;
    // A handle is left in place so that the failed set-up can be seen to clear it. Left alone, the
    // draw would run with the program of an earlier one.
    C().FragmentProgram = 7;
    mDevice->SetupPerDrawStates();
    EXPECT_FALSE(mDevice->SetupTextureStages());
    EXPECT_EQ(C().FragmentProgram, 0u);
    const uint32_t key = mDevice->ComputeFragmentProgramKey(mDevice->FragmentOptions);
    ASSERT_EQ(mPrograms.asked.size(), 1u);
    EXPECT_EQ(mPrograms.asked[0], std::make_pair(1u, static_cast<uint64_t>(key)));
    // Mode 2, per-pixel lighting with one light of each kind, the fragment option, specular lighting, the
    // program colour and effect map 1's intensity.
    EXPECT_EQ(key, 2u | 1u << 8 | 1u << 10 | 1u << 12 | 1u << 16 | 1u << 17 | 1u << 25 | 1u << 28);

    mPrograms.refuse = false;
    // The range of changed constants starts out empty, first at the maximum and end at 0, so that
    // it grows with each write. The nine constants c0 to c8 must leave it at 0 to 9, the end being
    // one past the last.
    C().FragmentConstFirst = 0xFFFFFFFFu;
    C().FragmentConstEnd = 0;
    mDevice->SetupPerDrawStates();
    ASSERT_TRUE(mDevice->SetupTextureStages());
    EXPECT_EQ(C().FragmentProgram, 102u);
    EXPECT_EQ(S(0).Texture, base->DeviceTexture);
    EXPECT_EQ(S(1).Texture, second->DeviceTexture);
    ExpectConstant(0, 0, 0, 0, 127.0f / 255.0f);  // the opacity byte
    // Effect map 1's intensity and its negative fill the first two values.
    ExpectConstant(1, 0.5f, -0.5f, 1.0f, 1.0f);
    // The specular colour as fractions of 255, with the specular power beside it as an exponent:
    // 255 becomes 128, as in the fixed path.
    ExpectConstant(2, 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 128.0f);
    ExpectConstant(3, 0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f);
    // The sun: towards it in view space, the half vector with the eye axis, its colour on the diffuse.
    const float d = 128.0f / 255.0f, h = std::sqrt(0.5f);
    // The sun's vector (2, 0, 0) is turned round and brought to length 1, unlike in the fixed
    // path, which keeps its length.
    ExpectConstant(4, -1, 0, 0, 0);
    // Halfway between (-1, 0, 0) and the eye axis (0, 0, 1) lies (-1, 0, 1), which at length 1 is
    // 0.7071 on both axes.
    ExpectConstant(5, -h, 0, h, 0);
    ExpectConstant(6, d, d, d, 1);
    // The lamp: its position moved by the view, its range beside it.
    ExpectConstant(7, 1, 2, -2, 0.25f);
    // The red lamp times the grey diffuse leaves 128 / 255 in red and nothing in the other
    // channels. The range is repeated in the last place.
    ExpectConstant(8, d, 0, 0, 0.25f);
    EXPECT_EQ(C().FragmentConstFirst, 0u);
    EXPECT_EQ(C().FragmentConstEnd, 9u);
    // Found in the cache the next time: nothing more is created.
    mDevice->SetupPerDrawStates();
    EXPECT_TRUE(mDevice->SetupTextureStages());
    EXPECT_EQ(mPrograms.asked.size(), 2u);
}

// Mode 5 runs here without the bump mapping capability, which the fixed path insists on, and it
// puts the second map in front of the base. A lightmap takes stage 0 and moves the others up by
// one.
TEST_F(GFXProgramPathTest, StagesFollowTheCombinerModeAfterTheLightMap) {
    struct Row {
        uint8_t mode;
        bool lightMap;
        int expected[3];  // 0 none, 1 base, 2 second, 3 lightmap
    };
    const Row rows[] = {
        {1, false, {1, 0, 0}}, {2, false, {1, 2, 0}}, {6, false, {1, 2, 0}},
        {5, false, {2, 1, 0}}, {1, true, {3, 1, 0}},  {4, true, {3, 1, 2}},
    };
    GFXTexture* base = Solid(0xFF0000FF);
    GFXTexture* second = Solid(0x00FF00FF);
    GFXTexture* lightMap = Solid(0x404040FF, 1);
    // The table's codes index this array, so code 0 expects an empty stage.
    const uint32_t handles[4] = {0, base->DeviceTexture, second->DeviceTexture, lightMap->DeviceTexture};
    mMaterial->SetEffectMap0Texture(base);
    mMaterial->SetEffectMap1Texture(second);
    UseMaterial();
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(r.mode) << (r.lightMap ? " with a lightmap" : ""));
        // Emptied first, so that a texture found afterwards was bound by this row.
        for (uint32_t s = 0; s < 3; ++s) C().SetStageTexture(s, 0);
        mMaterial->SetEffectMapBlendMode(r.mode);
        if (r.lightMap) UseLightMap(lightMap);
        // The lightmap stays bound on the device once a row has used it; the flag decides whether
        // this row has one.
        mDevice->LightMapCoordsPresent = r.lightMap ? 1 : 0;
        mDevice->SetupPerDrawStates();
        EXPECT_TRUE(mDevice->SetupTextureStages());
        EXPECT_EQ(mDevice->FragmentOptions.CombinerMode, r.mode);
        for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(S(s).Texture, handles[r.expected[s]]) << "stage " << s;
    }
}

// Each row changes a cleared device, gathers the 20 option bytes and packs them into the key.
// Bytes 12 to 15 are the four stages' coordinate generation and 16 to 19 their texture matrix
// flags, so stage 0 projective shows in byte 12 and the matrix of stage 1 in byte 17.
TEST_F(GFXProgramPathTest, VertexOptionBytesAndTheirKeys) {
    GFXDevice::Light sun = DirectionalLight(Vector3(0, 0, -1));
    Matrix44 bone;
    struct Row {
        const char* name;
        std::function<void()> set;
        std::vector<std::pair<int, int>> bytes;  // the non-zero option bytes
        uint32_t key;
    };
    GFXDevice& d = *mDevice;
    GFXMaterial& m = *mMaterial;
    const std::vector<Row> rows = {
        {"nothing", [] {}, {}, 0u},
        {"program skinning of four bones",
         [&] {
             GFXVertexBuffer* skinned = Buffer(2);
             // The influence count goes into byte 0 as a number and makes up the key's lowest
             // bits, so 3 influences give the key 3.
             skinned->MaxSkinInfluences = 3;
             d.SetVertexBuffer(skinned);
             for (int i = 0; i < 4; ++i) d.BoneMatrices.Add(&bone);
             d.UseVertexPrograms = 1;
             d.DeviceCaps.Words2[3] = 64;  // 3 x 4 + 32 registers are below 64
         },
         {{0, 3}},
         3u},
        {"too few registers: skinned on the processor",
         [&] {
             d.SetVertexBuffer(Buffer(2));
             // Eleven is the first count that does not fit: ten bones would need 3 x 10 + 32 = 62
             // registers, still below 64.
             for (int i = 0; i < 11; ++i) d.BoneMatrices.Add(&bone);
             d.UseVertexPrograms = 1;
             d.DeviceCaps.Words2[3] = 64;  // 3 x 11 + 32 is not
         },
         {},
         0u},
        {"vertex-colour lighting with two UV sets and a light",
         [&] {
             m.Flags |= GFXMaterial::kFlagVertexColors;
             d.SetVertexBuffer(Buffer(8));
             d.SetVertexColorBuffer(Buffer(3));
             d.PassDirectionalLights.Add(&sun);
         },
         {{1, 1}, {3, 1}, {9, 1}},
         1u << 3 | 1u << 7 | 1u << 25},
        {"vertex colours in an additive pass light nothing",
         [&] {
             // The same colours light the vertices in a normal pass; here the additive pass alone
             // makes all option bytes come out 0.
             m.Flags |= GFXMaterial::kFlagVertexColors;
             d.SetVertexColorBuffer(Buffer(3));
             d.AdditivePass = 1;
         },
         {},
         0u},
        {"vertex alpha blending and a program colour",
         [&] {
             m.SetEffectMapBlendMode(3);
             m.ProgramColor = 0x00000001u;
             d.SetVertexColorBuffer(Buffer(5));
         },
         {{4, 1}, {10, 1}},
         1u << 23 | 1u << 26},
        {"per-pixel lighting with a normal map",
         [&] {
             m.Flags |= GFXMaterial::kFlagPerPixelLighting | GFXMaterial::kFlagNormalMapTexture;
             d.OptionByte0 = 1;
             d.SetTangentBuffer(Buffer(4));
             d.PassDirectionalLights.Add(&sun);
             // The same light serves in the point list as well, because the options tell merely
             // that a list has a light in it.
             d.PassPointLights.Add(&sun);
         },
         {{1, 1}, {2, 1}, {5, 1}, {6, 1}},
         1u << 3 | 1u << 5 | 1u << 8 | 1u << 21},
        {"per-pixel lighting needs the renderer's permission",
         [&] {
             m.Flags |= GFXMaterial::kFlagPerPixelLighting;
             // Without OptionByte0 the material's flag has no effect, and the light sets byte 1,
             // the per-vertex lighting, by itself.
             d.PassDirectionalLights.Add(&sun);
         },
         {{1, 1}},
         1u << 3},
        {"a lightmap, height fog and forced blending",
         [&] {
             m.Flags |= GFXMaterial::kFlagVertexColors | GFXMaterial::kFlagVertexColorMode |
                        GFXMaterial::kFlagForceBlending;
             d.SetLightMapUVBuffer(Buffer(7));
             // Any texture will do as a lightmap, since the options depend on its presence and not
             // on its content.
             d.SetLightMapTexture(mDevice->WhiteTexture);
             d.FogInput = d.HeightFog = 1;
             d.FogDensity = 0.5f;
         },
         {{7, 1}, {8, 1}, {10, 1}},
         1u << 22 | 1u << 24 | 1u << 26},
        {"post-effect drawing with a projective stage 0",
         [&] {
             d.PostEffectDrawing = 1;
             d.StageTexGenKind[0] = 3;
             d.StageTextureMatrixFlag[1] = 1;
         },
         {{11, 1}, {12, 3}, {17, 1}},
         1u << 27 | 3u << 9 | 1u << 14},
    };
    const uint32_t savedFlags = m.Flags;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m.Flags = savedFlags;
        m.SetEffectMapBlendMode(0);
        m.ProgramColor = 0u;
        // This unbinds the material along with the buffers, which is why the material is bound
        // again right after it.
        d.ReleaseDrawInputs();
        UseMaterial();
        d.BoneMatrices.RemoveAll(false);
        d.PassDirectionalLights.RemoveAll(false);
        d.PassPointLights.RemoveAll(false);
        d.UseVertexPrograms = d.OptionByte0 = d.AdditivePass = d.PostEffectDrawing = d.FogInput = d.HeightFog = 0;
        d.FogDensity = 0.0f;
        // With no registers to offer, skinning by program is out of the question until a row
        // claims some.
        d.DeviceCaps.Words2[3] = 0;
        r.set();
        // The options have to be computed first; gathering then lays them out as bytes, and the
        // key is built from those bytes.
        d.ComputeVertexProgramOptions();
        uint8_t options[20];
        d.GatherVertexProgramOptions(options);
        uint8_t expected[20] = {};
        for (const auto& [i, v] : r.bytes) expected[i] = static_cast<uint8_t>(v);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(options[i], expected[i]) << "byte " << i;
        EXPECT_EQ(d.ComputeVertexProgramKey(options), r.key);
        // Clears the stage bytes that a row has set directly, so they do not turn up in the next
        // row's key.
        d.ResetPerDrawFlags();
    }
    d.ReleaseDrawInputs();
    m.Flags = savedFlags;
}

TEST_F(GFXProgramPathTest, AProgramSkinnedDrawFeedsBonesAndWeightsAndItsProgramsAreFoundByKey) {
    GFXVertexBuffer* skinned = Buffer(2);
    skinned->MaxSkinInfluences = 2;
    Matrix44 moved;
    moved.m[12] = 7.0f;  // translation x
    mMaterial->SetEffectMap0Texture(Solid(0xFF0000FF));
    UseMaterial();
    mDevice->SetVertexBuffer(skinned);
    mDevice->BoneMatrices.Add(&moved);
    mDevice->BoneMatrices.Add(&moved);
    mDevice->UseVertexPrograms = 1;
    mDevice->DeviceCaps.LinkedProgramSupport = 1;
    // Two bones need 3 x 2 + 32 = 38 registers, well below 96, so the draw is skinned by the
    // program.
    mDevice->DeviceCaps.Words2[3] = 96;
    mDevice->FogInput = mDevice->HeightFog = 1;
    mDevice->FogDensity = 0.1f;
    mDevice->FogHeight = 4.0f;
    C().VertexConstFirst = 0xFFFFFFFFu;
    C().VertexConstEnd = 0;
    mDevice->SetupPerDrawStates();
    ASSERT_TRUE(mDevice->SetupVertexProcessing());
    EXPECT_EQ(mDevice->ProgramSkinning, 1);
    EXPECT_EQ(mDevice->SkinnedVerticesWritten, 0);  // nothing skinned on the processor
    // Height fog: the world matrix's second column and the fog height; then bone i's three columns.
    EXPECT_EQ(C().VertexConstants[0][1], 1.0f);
    EXPECT_EQ(C().VertexConstants[1][0], 4.0f);
    // Bone i takes three constants from 2 + 3i on, after the two for the fog. The translation of 7
    // sits in the last place of the first of them. Two bones end at 2 + 6 = 8, which is the end of
    // the range checked below.
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(C().VertexConstants[2 + 3 * i][0], 1.0f);
        EXPECT_EQ(C().VertexConstants[2 + 3 * i][3], 7.0f);
        EXPECT_EQ(C().VertexConstants[3 + 3 * i][1], 1.0f);
        EXPECT_EQ(C().VertexConstants[4 + 3 * i][2], 1.0f);
    }
    EXPECT_EQ(C().VertexConstFirst, 0u);
    EXPECT_EQ(C().VertexConstEnd, 8u);
    // The streams come from the buffer itself, weights and indices included.
    EXPECT_EQ(C().Streams.Pointer[Ctx::StreamPosition], skinned->Data);
    EXPECT_EQ(C().Streams.Offset[Ctx::StreamSkinWeights], 32u);
    EXPECT_EQ(C().Streams.Offset[Ctx::StreamSkinIndices], 36u);
    EXPECT_EQ(C().Streams.Pointer[Ctx::StreamSkinIndices], skinned->Data);
    // The texture stages and programs: fragment, vertex and linked programs each made once, then found.
    ASSERT_TRUE(mDevice->SetupTextureStages());
    ASSERT_TRUE(mDevice->SetupVertexPrograms());
    uint8_t options[20];
    mDevice->GatherVertexProgramOptions(options);
    const uint32_t vertexKey = mDevice->ComputeVertexProgramKey(options);
    EXPECT_EQ(vertexKey, 2u | 1u << 24);  // two influences, height fog
    const uint32_t fragmentKey = mDevice->ComputeFragmentProgramKey(mDevice->FragmentOptions);
    ASSERT_EQ(mPrograms.asked.size(), 3u);
    EXPECT_EQ(mPrograms.asked[1], std::make_pair(0u, static_cast<uint64_t>(vertexKey)));
    EXPECT_EQ(mPrograms.asked[2], std::make_pair(2u, GFXDevice::ComputeLinkedProgramKey(vertexKey, fragmentKey)));
    EXPECT_EQ(C().VertexProgram, 102u);
    EXPECT_EQ(C().LinkedProgram, 103u);
    mDevice->ResetPerDrawFlags();
    EXPECT_EQ(mDevice->ProgramSkinning, 0);
    // Past 64 bones the draw is skinned on the processor.
    for (int i = 0; i < 63; ++i) mDevice->BoneMatrices.Add(&moved);
    // 65 bones need 3 x 65 + 32 = 227 registers. With 1024 on offer the registers cannot be the
    // reason, so the limit on bones is what the check sees.
    mDevice->DeviceCaps.Words2[3] = 1024;
    ASSERT_TRUE(mDevice->SetupVertexProcessing());
    EXPECT_EQ(mDevice->ProgramSkinning, 0);
    EXPECT_EQ(mDevice->SkinnedVerticesWritten, 1);
    // The vertices are already moved when they reach GL, so the weight stream has to be off; left
    // on, it would still feed the earlier program-skinned draw's data.
    EXPECT_EQ(C().Streams.Pointer[Ctx::StreamSkinWeights], nullptr);
    EXPECT_EQ(C().Streams.Name[Ctx::StreamSkinWeights], 0u);
}

TEST_F(GFXProgramPathTest, TheStageOptionBytesOfADrawDoNotLeakIntoTheNext) {
    // These land in option bytes 14 and 16, one in each half of the range that is checked
    // afterwards.
    mDevice->StageTexGenKind[2] = 3;
    mDevice->StageTextureMatrixFlag[0] = 1;
    mDevice->FragmentOptions.CombinerMode = 4;
    mDevice->ResetPerDrawFlags();
    uint8_t options[20];
    mDevice->GatherVertexProgramOptions(options);
    for (int i = 12; i < 20; ++i) EXPECT_EQ(options[i], 0) << "byte " << i;
    EXPECT_EQ(mDevice->FragmentOptions.CombinerMode, 0);  // cleared with fragment programs on
}

// Both ways of drawing a shadow onto a mesh must skin it first, or the shadow would lie where the
// mesh stood before its bones moved. The shadow draws are called directly, with no material bound.
TEST_F(GFXTextureStagesTest, ShadowsProjectedOntoASkinnedBufferFollowItsBones) {
    GFXVertexBuffer* skinned = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(2, 1, 3, skinned));
    ASSERT_TRUE(skinned->Lock(2, 0, 0, 0));
    for (int i = 0; i < 3; ++i) {
        uint8_t* v = skinned->LockedData + i * skinned->Stride;
        // The corners are (0, 0), (1, 0) and (0, 1), so the vertex with index 1 is the one that
        // starts at x = 1.
        const float p[3] = {float(i == 1), float(i == 2), 0.0f};
        std::memcpy(v, p, sizeof(p));
        // The full weight of 255 lies on bone 0, so each vertex follows that one matrix exactly.
        const uint8_t weights[4] = {255, 0, 0, 0}, bones[4] = {0, 0, 0, 0};
        std::memcpy(v + 32, weights, 4);
        std::memcpy(v + 36, bones, 4);
    }
    skinned->Unlock();
    // Works from the weights, so it has to follow the writing of the vertices.
    skinned->ComputeMaxSkinInfluences();
    mDevice->SetVertexBuffer(skinned);
    skinned->Release();
    Matrix44 moved;
    moved.m[12] = 5.0f;
    mDevice->BoneMatrices.Add(&moved);
    GFXTexture* shadow = Solid(0x808080FF);
    mDevice->SetShadowSplitMapA(0, shadow);
    for (int split = 0; split < 2; ++split) {
        SCOPED_TRACE(split ? "split shadows" : "projected shadow");
        EXPECT_TRUE(split ? mDevice->DrawSplitShadows(0) : mDevice->DrawProjectedShadow());
        // The draw read the skinning buffer's region, where the bone moved the vertices 5 units along x.
        const GFXDevice::HelperVertexBuffer& helper = mDevice->HelperVertexBuffers[1];
        ASSERT_NE(helper.Buffer, nullptr);
        EXPECT_EQ(C().Streams.Pointer[Ctx::StreamPosition], helper.Buffer->Data);
        EXPECT_EQ(C().Streams.Offset[Ctx::StreamPosition], helper.FirstVertex * helper.Buffer->Stride);
        float x = 0.0f;
        // Reads the second vertex of the region, counted from FirstVertex because the draw's
        // vertices need not start at the beginning of the shared buffer: 1 + 5 = 6.
        std::memcpy(&x, helper.Buffer->Data + (helper.FirstVertex + 1) * helper.Buffer->Stride, sizeof(x));
        EXPECT_FLOAT_EQ(x, 6.0f);
        EXPECT_EQ(S(0).TexCoordGen, Ctx::kTexCoordGenProjective);
        // The stage's option byte belonged to that draw only.
        EXPECT_EQ(mDevice->StageTexGenKind[0], 0);
    }
    // The split map was set on the device by this test, so it is taken off again before the
    // fixture gives up the texture.
    mDevice->ReleaseShadowSplitMaps();
    mDevice->BoneMatrices.RemoveAll(false);
}
