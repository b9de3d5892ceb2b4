// Full-screen post-effect drawing on the real OpenGL ES device (pixels read back), the render target's
// colour filters, the program effects that this driver cannot run, and the effect-program keys.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"

using EngineCore::GFXColor;
using EngineCore::GFXDevice;
using EngineCore::GFXDeviceContext;
using EngineCore::GFXRenderTarget;
using TestSupport::LogCapture;
using TestSupport::Pixel;

namespace {

// The bool from rfind is added straight to the count. Searching from position 0 and asking for a
// result of 0 makes it a prefix test, so a line that mentions the text further on is not counted.
size_t BloomLines(const LogCapture& log) {
    size_t n = 0;
    for (const LogCapture::Line& line : log.Lines()) n += line.text.rfind("Created Bloom Textures", 0) == 0;
    return n;
}

// The base fixture supplies mDevice, ReadPixel and the kWidth and kHeight of the surface; the
// helpers here add the fill, draw and read-back steps that the pixel tests share.
class GFXPostEffectsTest : public TestSupport::GFXDeviceTest {
protected:
    GFXRenderTarget& Target() { return *mDevice.DefaultRenderTarget; }
    // Colours are packed as 0xRRGGBBAA: a fill with 0x204060FF reads back as red 0x20, green 0x40,
    // blue 0x60.
    void Fill(GFXColor colour) { mDevice.ClearWithColor(true, true, false, colour); }
    void DrawColour(GFXColor colour, uint8_t mode, float opacity) {
        // The draw has to sit between Begin and End. A failed ASSERT leaves this helper only, not
        // the test that called it, so the caller would go on to read a frame without the draw.
        ASSERT_TRUE(mDevice.BeginPostRenderEffectDrawing());
        EXPECT_TRUE(mDevice.DrawFullScreenColor(colour, mode, opacity));
        EXPECT_TRUE(mDevice.EndPostRenderEffectDrawing());
    }
    // The tolerance applies to each channel separately and alpha is not compared; a test that
    // cares about alpha reads the pixel itself.
    static bool Near(const Pixel& p, int r, int g, int b, int tolerance) {
        return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
    }
    // Two opposite corners, one pixel in from the edge, and the centre are sampled, so a quad that
    // misses part of the surface shows up without reading the whole frame.
    void ExpectEverywhere(int r, int g, int b, int tolerance) {
        for (auto [x, y] : {std::pair{1, 1}, {kWidth / 2, kHeight / 2}, {kWidth - 2, kHeight - 2}}) {
            const Pixel p = ReadPixel(x, y);
            EXPECT_TRUE(Near(p, r, g, b, tolerance))
                << x << "," << y << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
        }
    }
};

TEST_F(GFXPostEffectsTest, AFullScreenColourIsScaledByItsOpacity) {
    Fill(0x000000FFu);
    DrawColour(0x80808080u, 1, 2.0f);  // 2 x 128 saturates at 255; opaque, so it replaces the frame
    ExpectEverywhere(255, 255, 255, 0);
    EXPECT_EQ(ReadPixel(5, 5).a, 255);

    // The first half left the frame white, so it must be cleared again. Over white the same draw
    // would give about 16 + 191 = 207 instead of 16.
    Fill(0x000000FFu);
    DrawColour(0x80808080u, 1, 0.5f);  // 64 with alpha 64 blended over black: 64 x 64 / 255
    ExpectEverywhere(16, 16, 16, 1);
}

// Modes 0 and 1 need blending only below full opacity, while modes 2 and 4 keep it on even at 1.0.
// Mode 3's pair gives src x dst + dst x src, twice the product, so a mid-grey source leaves the
// frame nearly as it was.
TEST_F(GFXPostEffectsTest, BlendModesFollowTheirTable) {
    struct Row {
        uint8_t mode;
        float opacity;
        uint32_t enable, src, dst;
    } rows[] = {
        {0, 1.0f, 0, 0, 0},
        {0, 0.5f, 1, GFXDeviceContext::kBlendSrcAlpha, GFXDeviceContext::kBlendZero},
        {1, 1.0f, 0, 0, 0},
        {1, 0.5f, 1, GFXDeviceContext::kBlendSrcAlpha, GFXDeviceContext::kBlendInvSrcAlpha},
        {2, 1.0f, 1, GFXDeviceContext::kBlendZero, GFXDeviceContext::kBlendSrcColor},
        {3, 0.2f, 1, GFXDeviceContext::kBlendDstColor, GFXDeviceContext::kBlendSrcColor},
        {4, 1.0f, 1, GFXDeviceContext::kBlendSrcAlpha, GFXDeviceContext::kBlendOne},
    };
    GFXDeviceContext& c = *GFXDeviceContext::Current;
    for (const Row& row : rows) {
        // Values that no row expects are planted first, so a state the call failed to write cannot
        // pass by keeping the right value from the row before.
        c.BlendEnable = 7;
        c.BlendSrc = c.BlendDst = 99;
        EXPECT_TRUE(mDevice.SetFullScreenBlendMode(row.mode, row.opacity));
        EXPECT_EQ(c.BlendEnable, row.enable) << int(row.mode);
        // With blending off the factors have no effect, so rows with enable 0 leave them
        // unchecked.
        if (row.enable) {
            EXPECT_EQ(c.BlendSrc, row.src) << int(row.mode);
            EXPECT_EQ(c.BlendDst, row.dst) << int(row.mode);
        }
    }
    c.BlendEnable = 7;
    // An unknown mode still answers true, and the planted 7 shows that the enable state was left
    // alone.
    EXPECT_TRUE(mDevice.SetFullScreenBlendMode(5, 1.0f));
    EXPECT_EQ(c.BlendEnable, 7u);  // other modes change nothing
}

TEST_F(GFXPostEffectsTest, ProgramEffectsDrawNothingOnThisDriver) {
    // A distinct value in each channel makes a stray draw or a channel swap visible in the exact
    // comparison at the end.
    Fill(0x204060FFu);
    ASSERT_TRUE(mDevice.BeginPostRenderEffectDrawing());
    EngineCore::GFXTexture* t = mDevice.WhiteTexture;
    // A real texture is passed to the draws below, so their false answers cannot be put down to a
    // missing input; the null texture gets its own call last.
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(mDevice.DrawFullScreenTexture(t, 0, 1.0f));
    EXPECT_FALSE(mDevice.DrawColorAdjust(t, 0, 1.0f, 1, 1, 1));
    EXPECT_FALSE(mDevice.DrawLuminanceFilter(t, 0, 1.0f, 1, 1));
    EXPECT_FALSE(mDevice.DrawHorizontalBlur(t, 0, 1.0f));
    EXPECT_FALSE(mDevice.DrawVerticalBlur(t, 0, 1.0f));
    EXPECT_FALSE(mDevice.DrawDistortion(t, 0, 1.0f, 1, 1, 1));
    EXPECT_FALSE(mDevice.DrawDepthTint(0xFFFFFFFFu, 0, 1.0f, 1, t, 1, 10));
    EXPECT_FALSE(mDevice.DrawDepthBlur(t, 0, 1.0f, t, 1, 10, 0.5f, 0.5f));
    EXPECT_FALSE(mDevice.DrawFullScreenTexture(nullptr, 0, 1.0f));
    // The failed draws do not spoil the bracket: End still succeeds, and the frame must match the
    // fill with no tolerance.
    EXPECT_TRUE(mDevice.EndPostRenderEffectDrawing());
    ExpectEverywhere(0x20, 0x40, 0x60, 0);
}

TEST_F(GFXPostEffectsTest, DistortionConstantsAreClamped) {
    float c0[4];
    // The third argument, 0, is raised to the lower limit 0.1. The second, 12, is cut to 10 and
    // then multiplied by 2 pi and by the fourth argument, 2, giving 20 turns. The first, 3, is cut
    // to 1.
    GFXDevice::ComputeDistortionConstants(3.0f, 12.0f, 0.0f, 2.0f, c0);
    EXPECT_FLOAT_EQ(c0[0], 0.1f);
    EXPECT_FLOAT_EQ(c0[1], 0.1f);
    EXPECT_FLOAT_EQ(c0[2], 2.0f * 62.831856f);
    EXPECT_FLOAT_EQ(c0[3], 1.0f);
    // The other end of the third argument's range: 5000 is cut to 1000. The second and first
    // arguments lie inside their ranges, so 0.5 becomes half a turn and 0.25 passes through
    // unchanged.
    GFXDevice::ComputeDistortionConstants(0.25f, 0.5f, 5000.0f, 1.0f, c0);
    EXPECT_FLOAT_EQ(c0[0], 1000.0f);
    EXPECT_FLOAT_EQ(c0[2], 6.2831855f * 0.5f);
    EXPECT_FLOAT_EQ(c0[3], 0.25f);
    // Negative first and second arguments are raised to 0, while 4 is within range and is kept.
    GFXDevice::ComputeDistortionConstants(-1.0f, -2.0f, 4.0f, 1.0f, c0);
    EXPECT_FLOAT_EQ(c0[0], 4.0f);
    EXPECT_FLOAT_EQ(c0[2], 0.0f);
    EXPECT_FLOAT_EQ(c0[3], 0.0f);
}

TEST_F(GFXPostEffectsTest, ProgramKeysPackTheirOptionsOnlyWithTheCapability) {
    uint8_t options[20] = {};
    options[0] = 4;
    options[12] = 3;
    EXPECT_EQ(mDevice.ComputeVertexProgramKey(options), 0u);  // the GLES driver offers no vertex programs
    // The empty braces zero the remaining options, so the key checked later holds nothing but the
    // two fields set here.
    GFXDevice::FragmentOptionSet fragment{};
    fragment.CombinerMode = 0x12;
    fragment.NormalMapFaded = 1;
    EXPECT_EQ(mDevice.ComputeFragmentProgramKey(fragment), 0u);
    // The same options are keyed again with the capabilities forced on, which shows that the zeros
    // above came from the capability check and not from the packing.
    mDevice.DeviceCaps.VertexProgramSupport = 1;
    mDevice.DeviceCaps.FragmentProgramSupport = 1;
    // Option 0 holds 4, which is already bit 2. Option 12 holds 3 and is shifted up by 9, which
    // sets bits 9 and 10.
    EXPECT_EQ(mDevice.ComputeVertexProgramKey(options), (1u << 2) | (1u << 9) | (1u << 10));
    // The two earlier options are cleared so that their bits drop out; the three flags that follow
    // must then account for the whole key.
    options[0] = 0;
    options[12] = 0;
    options[4] = 1;
    options[19] = 1;
    options[11] = 1;
    EXPECT_EQ(mDevice.ComputeVertexProgramKey(options), (1u << 23) | (1u << 20) | (1u << 27));
    // The combiner mode sits unshifted in the low bits and the faded normal map flag is bit 29.
    EXPECT_EQ(mDevice.ComputeFragmentProgramKey(fragment), 0x12u | (1u << 29));
    // The vertex key fills the low 32 bits and the fragment key the high 32, so two different
    // pairs cannot share a linked key.
    EXPECT_EQ(GFXDevice::ComputeLinkedProgramKey(0x12, 0x34), 0x0000003400000012ull);
    mDevice.DeviceCaps.VertexProgramSupport = 0;
    mDevice.DeviceCaps.FragmentProgramSupport = 0;
}

TEST_F(GFXPostEffectsTest, DrawsFindTheirProgramsByKeyAndFailWithoutOne) {
    GFXDeviceContext* c = GFXDeviceContext::Current;
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(mDevice.SetupVertexPrograms());  // the fixed-function path: no program step
    mDevice.DeviceCaps.VertexProgramSupport = 1;
    mDevice.DeviceCaps.FragmentProgramSupport = 1;
    mDevice.DeviceCaps.LinkedProgramSupport = 1;
    mDevice.UseVertexPrograms = 1;
    // A non-zero kind on stage 0 gives the vertex key something to hold: it is gathered into
    // option 12 and packed as 2 << 9, or 1024.
    mDevice.StageTexGenKind[0] = 2;
    // A made-up handle is bound first, so the 0 expected after the failed step proves an unbind
    // and not just an untouched field.
    c->VertexProgram = 99;
    // No driver kind of this platform creates programs: the draw's step fails and unbinds.
    EXPECT_FALSE(mDevice.SetupVertexPrograms());
    EXPECT_EQ(c->VertexProgram, 0u);
    uint8_t options[20];
    // The array is left uninitialised on purpose of the call: Gather must write each option that
    // the key reads, or the key would depend on stack contents.
    mDevice.GatherVertexProgramOptions(options);
    EXPECT_EQ(options[12], 2);
    const uint32_t vertexKey = mDevice.ComputeVertexProgramKey(options);
    EXPECT_EQ(vertexKey, 2u << 9);
    ASSERT_TRUE(mDevice.VertexPrograms.Add(vertexKey, GFXDevice::VertexProgram{7, 100}));
    // Selection works in steps and does not roll back. The vertex program is found and stays bound
    // as 7 although the call fails at the linked program, which is left at 0.
    EXPECT_FALSE(mDevice.SelectPrograms());  // the linked program is still missing
    EXPECT_EQ(c->VertexProgram, 7u);
    EXPECT_EQ(c->LinkedProgram, 0u);
    const uint32_t fragmentKey = mDevice.ComputeFragmentProgramKey(mDevice.FragmentOptions);
    // The linked entry is filed under the key built from both current option sets; with it in
    // place the same call succeeds and binds 9.
    ASSERT_TRUE(mDevice.LinkedPrograms.Add(GFXDevice::ComputeLinkedProgramKey(vertexKey, fragmentKey),
                                           GFXDevice::LinkedProgram{9}));
    EXPECT_TRUE(mDevice.SelectPrograms());
    EXPECT_EQ(c->LinkedProgram, 9u);
    // The fragment program of the texture stages' program path.
    c->FragmentProgram = 99;
    // A missing fragment program is handled like a missing vertex program: the step fails and the
    // planted 99 is replaced by 0. Once an entry exists under the same fragment key, its handle 5
    // is bound.
    EXPECT_FALSE(mDevice.SetupProgramTextureStages());
    EXPECT_EQ(c->FragmentProgram, 0u);
    ASSERT_TRUE(mDevice.FragmentPrograms.Add(fragmentKey, GFXDevice::FragmentProgram{5, 10}));
    EXPECT_TRUE(mDevice.SetupProgramTextureStages());
    EXPECT_EQ(c->FragmentProgram, 5u);
    // The handles 7, 5 and 9 were invented here and not created by the driver, so the entries are
    // taken out before the capabilities and bindings are put back to 0.
    mDevice.VertexPrograms.RemoveAll(true);
    mDevice.FragmentPrograms.RemoveAll(true);
    mDevice.LinkedPrograms.RemoveAll(true);
    mDevice.StageTexGenKind[0] = 0;
    mDevice.UseVertexPrograms = 0;
    mDevice.DeviceCaps.VertexProgramSupport = 0;
    mDevice.DeviceCaps.FragmentProgramSupport = 0;
    mDevice.DeviceCaps.LinkedProgramSupport = 0;
    c->VertexProgram = c->FragmentProgram = c->LinkedProgram = 0;
}

TEST_F(GFXPostEffectsTest, OnThisDeviceOnlyTheColourFiltersAreAvailable) {
    LogCapture log;
    EXPECT_FALSE(Target().SetupPostRenderEffects(1));
    EXPECT_EQ(BloomLines(log), 0u);
    for (uint32_t e = 0; e < GFXRenderTarget::kEffectCount; ++e) {
        // Enabling is a request: for an effect that is not available it is dropped, so the enabled
        // state reads false straight after being set to true.
        Target().SetPostRenderEffectEnabled(e, true);
        EXPECT_EQ(Target().IsPostRenderEffectEnabled(e), e == 1 || e == 2) << e;
        EXPECT_EQ(Target().IsPostRenderEffectAvailable(e), e == 1 || e == 2) << e;
    }
    // The frame is untouched by the effects that cannot run.
    for (uint32_t e : {1u, 2u}) Target().SetPostRenderEffectEnabled(e, false);
    Fill(0x305070FFu);
    // With the two colour filters switched off again there is nothing to draw, and applying the
    // effects still counts as success.
    EXPECT_TRUE(Target().ApplyPostRenderEffects());
    ExpectEverywhere(0x30, 0x50, 0x70, 0);
}

TEST_F(GFXPostEffectsTest, ColourLevelsMultiplyTheFrame) {
    struct Row {
        float factor, level;
        int expected;
    } rows[] = {
        {1.0f, 0.0f, 0},     // black
        {1.0f, 1.0f, 128},   // the byte is 127, doubled: unchanged within 1
        {0.5f, 1.5f, 160},   // 1 - x + x * level = 1.25
        {1.0f, 2.0f, 255},   // doubled and saturated
    };
    for (const Row& row : rows) {
        // The filter multiplies what is already in the frame, so each row needs a fresh mid-grey;
        // otherwise the black result of the first row would carry into the rest.
        Fill(0x808080FFu);
        Target().SetPostRenderEffectEnabled(1, true);
        // Parameter 5 is the strength and 6 to 8 are the levels of the three channels. For
        // strength 0.5 and level 1.5 the factor is 1 - 0.5 + 0.75 = 1.25, and 128 x 1.25 = 160.
        Target().SetPostRenderEffectParameter(5, row.factor);
        for (uint32_t i = 6; i <= 8; ++i) Target().SetPostRenderEffectParameter(i, row.level);
        EXPECT_TRUE(Target().ApplyPostRenderEffects());
        ExpectEverywhere(row.expected, row.expected, row.expected, 1);
    }
}

TEST_F(GFXPostEffectsTest, ColourSaturationAddsItsColour) {
    Fill(0x404040FFu);
    Target().SetPostRenderEffectEnabled(2, true);
    const float params[4] = {0.5f, 1.0f, 0.0f, 0.0f};
    // Parameter 9 is the strength and 10 to 12 are red, green and blue. Strength 0.5 with full red
    // adds about 127 to red, 64 + 127 = 191, and leaves the other channels at 64.
    for (uint32_t i = 0; i < 4; ++i) Target().SetPostRenderEffectParameter(9 + i, params[i]);
    EXPECT_TRUE(Target().ApplyPostRenderEffects());
    ExpectEverywhere(0x40 + 127, 0x40, 0x40, 1);
}

TEST_F(GFXPostEffectsTest, WithTheThreeCapabilitiesAnEmptyWindowStillReleasesAndFails) {
    GFXDevice::Caps saved = mDevice.DeviceCaps;
    mDevice.DeviceCaps.NPOTSupport = 1;
    mDevice.DeviceCaps.RenderToTextureSupport = 1;
    EngineCore::GFXDeviceContext* context = Target().Context;
    const uint16_t w = context->Width;
    // A width of 0 stands for an empty window. It is put back right after the failing call because
    // the later calls need the real size.
    context->Width = 0;
    LogCapture log;
    EXPECT_FALSE(Target().SetupPostRenderEffects(1));
    context->Width = w;
    EXPECT_TRUE(Target().SetupPostRenderEffects(0));  // asked not to create: true with a window
    // Neither the failed set-up nor the one asked not to create may have logged any textures.
    EXPECT_EQ(BloomLines(log), 0u);
    EXPECT_TRUE(Target().SetupPostRenderEffects(1));
    // The sizes step down from the first: half of 160x240 is 80x120, and a quarter of that is
    // 20x30. A count of 1 also rules out a second creation.
    EXPECT_EQ(log.Count('M', "Created Bloom Textures : 160x240, 80x120, 20x30"), 1u);
    EXPECT_TRUE(Target().SetupPostRenderEffects(0));
    // The whole capability set is restored from the copy, which covers both of the fields changed
    // above.
    mDevice.DeviceCaps = saved;
}

}  // namespace

namespace {

using EngineCore::GFXPBuffer;

TEST_F(GFXPostEffectsTest, ShadowReceivingSetsTheMultiplyingStatesAndOneStagePerSplit) {
    GFXDeviceContext& c = *GFXDeviceContext::Current;
    EXPECT_FALSE(mDevice.BeginSplitShadowReceiving());  // no split input
    EngineCore::GFXTexture* t = mDevice.WhiteTexture;
    mDevice.SetShadowSplitMapB(0, t);
    mDevice.SetShadowSplitMapA(2, t);  // split 1 has none: the walk stops there
    // A non-zero density is what should switch fog on in the receiving pass; it is set back to 0
    // at the end of the test.
    mDevice.FogDensity = 0.25f;
    ASSERT_TRUE(mDevice.BeginSplitShadowReceiving());
    EXPECT_EQ(mDevice.ShadowReceiving, 1);
    EXPECT_EQ(c.BlendEnable, 1u);
    // Zero and source colour multiply the frame by what is drawn: black darkens fully and white
    // changes nothing, which is why white fog makes a shadow vanish with distance.
    EXPECT_EQ(c.BlendSrc, GFXDeviceContext::kBlendZero);
    EXPECT_EQ(c.BlendDst, GFXDeviceContext::kBlendSrcColor);
    EXPECT_EQ(c.PolygonOffsetEnable, 1u);
    EXPECT_EQ(c.PolygonOffset, -1.0f);
    EXPECT_EQ(c.DepthWriteEnable, 0u);
    EXPECT_EQ(c.FogEnable, 1u);
    EXPECT_EQ(c.FogColor.Value, 0xFFFFFFFFu);  // shadows fade out in the fog
    EXPECT_EQ(c.Color.Value, 0x000000FFu);
    // Split 0's depth texture on stage 0 (compare on, point sampling, projected), the shadow colour added
    // on stage 1 over the white texture, nothing from stage 2 on.
    EXPECT_EQ(c.Stages[0].Texture, t->DeviceTexture);
    EXPECT_EQ(c.Stages[0].Reserved, 1u);
    EXPECT_EQ(c.Stages[0].MinFilter, GFXDeviceContext::kFilterMinPoint);
    EXPECT_EQ(c.Stages[0].TexCoordGen, GFXDeviceContext::kTexCoordGenProjective);
    EXPECT_EQ(c.Stages[1].Texture, mDevice.WhiteTexture->DeviceTexture);
    EXPECT_EQ(c.Stages[1].ColorOp, GFXDeviceContext::kCombineAdd);
    EXPECT_EQ(c.Stages[1].ColorArg1, GFXDeviceContext::kSourceConstant);
    // Had the walk skipped the gap at split 1 and gone on to split 2, a further stage would be in
    // use here.
    EXPECT_EQ(c.Stages[2].Texture, 0u);
    EXPECT_TRUE(mDevice.EndSplitShadowReceiving());
    // The depth compare must be switched off again, or the next ordinary texture on stage 0 would
    // be sampled as a shadow map.
    EXPECT_EQ(c.Stages[0].Reserved, 0u);
    EXPECT_EQ(mDevice.ShadowReceiving, 0);
    // A pbuffer cannot be bound as a texture on this platform: the set-up answers false.
    GFXPBuffer* pbuffer = new GFXPBuffer();
    // The test drops its own reference right after this call, so the device has to hold one of its
    // own for the pbuffer to be there during the set-up below.
    mDevice.SetShadowSplitMapC(0, pbuffer);
    pbuffer->Release();
    EXPECT_FALSE(mDevice.BeginSplitShadowReceiving());
    EXPECT_EQ(mDevice.ShadowMapPlatformSurface[0], 0);
    // The frame's end releases every split input.
    mDevice.ReleaseDrawInputs();
    EXPECT_EQ(mDevice.ShadowSplitMapB[0], nullptr);
    EXPECT_EQ(mDevice.ShadowSplitMapC[0], nullptr);
    mDevice.FogDensity = 0.0f;
}

}  // namespace

namespace {

TEST_F(GFXPostEffectsTest, ProgramCachesStayEmptyAndShutdownEmptiesWhatTheyHold) {
    EXPECT_EQ(mDevice.VertexPrograms.GetCount(), 0u);
    EXPECT_EQ(mDevice.FragmentPrograms.GetCount(), 0u);
    EXPECT_EQ(mDevice.LinkedPrograms.GetCount(), 0u);
    // A driver that had built programs: its entries and fixed slots are released at shutdown.
    EXPECT_TRUE(mDevice.FragmentPrograms.Add(7u, GFXDevice::FragmentProgram{3, 128}));
    EXPECT_TRUE(mDevice.LinkedPrograms.Add(GFXDevice::ComputeLinkedProgramKey(1, 2), GFXDevice::LinkedProgram{4}));
    // The fixed slots are stored apart from the keyed caches, so shutdown has to clear them as
    // well; the handle is checked for 0 afterwards.
    mDevice.VertexProgramSlots[1] = GFXDevice::VertexProgram{5, 64};
    // Linked keys order by the fragment key first.
    EXPECT_TRUE(mDevice.LinkedPrograms.Add(GFXDevice::ComputeLinkedProgramKey(0xFFFFFFFFu, 1), GFXDevice::LinkedProgram{6}));
    // The newer entry comes first: its key is 0x00000001FFFFFFFF, below the 0x0000000200000001 of
    // the earlier one, although its vertex half is far larger.
    EXPECT_EQ(mDevice.LinkedPrograms.GetAt(0).Handle, 6u);
    EXPECT_TRUE(mDevice.Shutdown());
    EXPECT_EQ(mDevice.FragmentPrograms.GetCount(), 0u);
    EXPECT_EQ(mDevice.LinkedPrograms.GetCount(), 0u);
    EXPECT_EQ(mDevice.VertexProgramSlots[1].Handle, 0u);
}

}  // namespace
