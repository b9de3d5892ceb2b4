/*
 * Tests the graphics device, its state context and its GLES driver by running them against a
 * headless GLES context and checking three kinds of evidence: the recorded sequence of GL calls,
 * pixels read back, and captured log lines. Most fixtures derive from one that starts a device,
 * and the tests then reach the live context through the static current pointer. States are written
 * to the context, marked with dirty bits and sent by an apply, which also skips values the
 * driver's cache says GL already holds. Tests that need a whole state sent therefore invalidate
 * that cache before recording. Later groups cover failed starts, plain construction without GL,
 * and the choice of vertex streams and draw ranges.
 */
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLCallRecorder.h"
#include "support/GLESTestContext.h"
#include "support/RefusalsInTurn.h"

using EngineCore::GFXColor;
using EngineCore::GFXDevice;
using EngineCore::GFXDeviceContext;
using EngineCore::GFXDeviceGLES;
using EngineCore::GFXIndexBuffer;
using EngineCore::GFXVertexBuffer;
using TestSupport::GLCallRecorder;
using TestSupport::LogCapture;

namespace {

using Calls = std::vector<std::string>;
// Builds the text of an expected call with the recorder's own formatter, so expected and recorded
// entries compare as plain strings. Matrix and pointer arguments are written as the fixed texts
// "x" and "p", so neither matrix contents nor addresses are compared. Array arguments are spelled
// out by hand where they are needed.
const auto C = [](auto... args) { return GLCallRecorder::Call(args...); };

// Base for the tests that need a started device. It adds shortcuts to the current context and to
// the log lines gathered while the device was starting.
class GFXDeviceGLESTest : public TestSupport::GFXDeviceTest {
protected:
    // Dereferences the static pointer without a check, so call it only while a context is current.
    // After a device shutdown the pointer is null.
    GFXDeviceContext& Context() { return *GFXDeviceContext::Current; }

    // Matches level and text in full, so a line with a varying tail, such as the vendor line, has
    // to be searched by prefix instead.
    bool InitLogHas(char level, const std::string& text) const {
        for (const LogCapture::Line& line : mInitLog) {
            if (line.level == level && line.text == text) return true;
        }
        return false;
    }
};

TEST_F(GFXDeviceGLESTest, InitAnswersOneAndLogsItsTexts) {
    EXPECT_EQ(mInitResult, 1);
    EXPECT_EQ(mDevice.IsInitialized(), 1);
    EXPECT_EQ(mDevice.Kind, 2u);
    EXPECT_EQ(GFXDeviceContext::DriverKind, 2u);
    for (const char* text : {"Primary Display Adapter : Unknown", "Current Display Mode : 320 x 480",
                             "Valid Display Modes :", "00) 320 x 480", "Offscreen framebuffer in use : 320x480",
                             "GLES Extensions :", "    GL_OES_framebuffer_object", "Graphic device initialized !",
                             "GPU Max Texture Units : 8 ( 4 recommended ).", "GPU Max Hardware Lights : 8"}) {
        EXPECT_TRUE(InitLogHas('M', text)) << text;
    }
    // The driver appends its own details after the vendor name, so rfind with start position 0 is
    // used as a prefix test: it can match at the first character or not at all.
    bool vendor = false;
    for (const LogCapture::Line& line : mInitLog) vendor |= line.level == 'M' && line.text.rfind("GPU Vendor : Mesa", 0) == 0;
    EXPECT_TRUE(vendor);
    // The window is bound and is the default target, with its context current.
    EngineCore::GFXRenderTarget* bound = nullptr;
    mDevice.GetRenderTarget(bound);
    EngineCore::GFXRenderTarget* fallback = nullptr;
    mDevice.GetDefaultRenderTarget(fallback);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound, fallback);
    // The target is both the bound one and the default one, which accounts for the two references.
    // The getters above hand out plain pointers that this test does not release.
    EXPECT_EQ(bound->GetRefCount(), 2u);
    EXPECT_EQ(GFXDeviceContext::Current, bound->Context);
    EXPECT_EQ(bound->GetWidth(), 320);
    EXPECT_EQ(bound->GetHeight(), 480);
}

TEST_F(GFXDeviceGLESTest, CapabilitiesHoldTheFixedValuesAndTheLimitsFromGL) {
    const GFXDevice::Caps& caps = mDevice.GetCaps();
    // The limits are read from GL directly and compared with the stored capabilities, so the test
    // holds on a driver with other limits.
    GLint units = 0, lights = 0, size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_MAX_LIGHTS, &lights);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    GLfloat lines[2];
    glGetFloatv(GL_SMOOTH_LINE_WIDTH_RANGE, lines);
    EXPECT_EQ(caps.MaxTextureUnits, static_cast<uint32_t>(units));
    EXPECT_EQ(caps.MaxLights, static_cast<uint32_t>(lights));
    EXPECT_EQ(caps.MaxTextureSize, static_cast<uint32_t>(size));
    EXPECT_EQ(caps.MinLineWidth, lines[0]);
    EXPECT_EQ(caps.MaxLineWidth, lines[1]);
    EXPECT_GT(caps.MaxPointSize, 0u);
    EXPECT_EQ(caps.Words0[0], 10u);
    EXPECT_EQ(caps.Words0[1], 11u);
    EXPECT_EQ(caps.Words1[0], 16u);
    EXPECT_EQ(caps.Words1[1], 16u);
    EXPECT_EQ(caps.MaxTextureSizeNPOT, 0u);
    EXPECT_EQ(caps.MaxElementVertices, 0u);
    EXPECT_EQ(caps.MaxAnisotropy, 0u);
    EXPECT_EQ(caps.PreferredRGBFormat, 1u);
    EXPECT_EQ(caps.PreferredRGBAFormat, 3u);
    // The 44 capability bytes, in their order.
    const uint8_t expected[44] = {1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0};
    // The capability bytes are walked as one array starting at the first of them. The offset check
    // that follows stops the test unless the last named byte lies 43 bytes further on, which is
    // what makes indices 0 to 43 cover exactly these members.
    const uint8_t* bytes = &caps.MultiTextureSupport;
    ASSERT_EQ(offsetof(GFXDevice::Caps, Reserved44) - offsetof(GFXDevice::Caps, MultiTextureSupport), 43u);
    // The failure text counts from one, so a mismatch at index 2 is reported as byte 3.
    for (int i = 0; i < 44; ++i) EXPECT_EQ(bytes[i], expected[i]) << "capability byte " << i + 1;
    // Mesa has no PVRTC: the capability keeps its value, the real extension is recorded apart.
    EXPECT_EQ(caps.PVRTCSupport, 1);
    EXPECT_EQ(mDevice.PVRTCExtension, 0);
    // Mesa draws 4-byte indices (the ocean of 512 cells a side needs them).
    EXPECT_EQ(mDevice.ElementIndexUintExtension, 1);
}

TEST_F(GFXDeviceGLESTest, ClearToAColourReadsBack) {
    // Colours are packed with red in the top byte and alpha in the lowest: 0x336699FF gives red
    // 0x33, green 0x66, blue 0x99 and alpha 0xFF.
    mDevice.SetClearColor(0x336699FFu);
    ASSERT_TRUE(mDevice.Clear(true, true, false));
    // The first and last pixel of the 320 by 480 target and its centre are read, so a clear
    // limited to part of the surface would show.
    for (auto [x, y] : {std::pair{0, 0}, {319, 479}, {160, 240}}) {
        const TestSupport::Pixel p = ReadPixel(x, y);
        EXPECT_EQ(p.r, 0x33);
        EXPECT_EQ(p.g, 0x66);
        EXPECT_EQ(p.b, 0x99);
    }
    // The clear set GL's masks behind the cache's back: the next apply sends the cached ones again.
    EXPECT_NE(Context().DirtyFlags & GFXDeviceContext::kDirtyColorWrite, 0u);
    EXPECT_NE(Context().DirtyFlags & GFXDeviceContext::kDirtyDepthWrite, 0u);
}

TEST_F(GFXDeviceGLESTest, DepthOnlyClearKeepsColourAndTheNextApplyRestoresTheColourMask) {
    mDevice.SetClearColor(0x102030FFu);
    mDevice.Clear(true, true, false);
    mDevice.SetClearColor(0xFFFFFFFFu);
    GLCallRecorder recorder;
    recorder.Start();
    // A clear without colour has to switch the colour mask off, and GL then holds a mask the
    // context did not ask for. The apply after it must send the mask of ones again, or later draws
    // would leave no colour. Both calls are expected, in that order.
    mDevice.Clear(false, true, false);
    Context().ApplyStates();
    recorder.Stop();
    EXPECT_EQ(recorder.CallsNamed({"glColorMask"}),
              (Calls{C("glColorMask", GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE), C("glColorMask", 1, 1, 1, 1)}));
    // Red is still 0x10 from the first clear. Had the second clear touched colour, it would read
    // 0xFF.
    EXPECT_EQ(ReadPixel(10, 10).r, 0x10);
}

// Lists the calls a full apply makes after a reset, for the given number of texture stages. The
// result is compared as a whole sequence, so a changed order in the driver breaks the test just as
// a changed value does.
Calls FirstApplyAfterReset(uint32_t stages) {
    // Fixed-point arguments use 65536 for 1.0, so a line width of 0x10000 is 1.0 and the shininess
    // of 64 becomes 64 * 65536. The bytes of glColor4ub come from the colour 0x11223344 that the
    // calling test stores before its reset.
    Calls calls = {
        C("glViewport", 0, 0, 0, 0), C("glMatrixMode", GL_PROJECTION), C("glLoadMatrixf", "x"),
        C("glMatrixMode", GL_MODELVIEW), C("glLoadMatrixf", "x"), C("glMultMatrixf", "x"), C("glDisable", GL_BLEND),
        C("glBlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), C("glDisable", GL_ALPHA_TEST),
        C("glAlphaFuncx", GL_GREATER, 0), C("glDisable", GL_COLOR_MATERIAL), C("glColorMask", 1, 1, 1, 1),
        C("glDisable", GL_CULL_FACE), C("glCullFace", GL_BACK), C("glDisable", GL_DEPTH_TEST),
        C("glDepthFunc", GL_LEQUAL), C("glDepthMask", 0), C("glDisable", GL_FOG), C("glFogx", GL_FOG_DENSITY, 0),
        "glFogxv(" + std::to_string(GL_FOG_COLOR) + ",[0,0,0,65536])", C("glDisable", GL_LIGHTING),
        C("glDisable", GL_NORMALIZE), C("glDisable", GL_POLYGON_OFFSET_FILL), C("glPolygonOffsetx", 0, 0),
        C("glLineWidthx", 0x10000), C("glDisable", GL_LINE_SMOOTH), C("glShadeModel", GL_FLAT),
        C("glColor4ub", 0x11, 0x22, 0x33, 0x44),
        "glMaterialxv(" + std::to_string(GL_FRONT_AND_BACK) + "," + std::to_string(GL_EMISSION) + ",[0,0,0,0])",
        "glMaterialxv(" + std::to_string(GL_FRONT_AND_BACK) + "," + std::to_string(GL_AMBIENT) + ",[0,0,0,0])",
        "glMaterialxv(" + std::to_string(GL_FRONT_AND_BACK) + "," + std::to_string(GL_DIFFUSE) +
            ",[65536,65536,65536,65536])",
        "glMaterialxv(" + std::to_string(GL_FRONT_AND_BACK) + "," + std::to_string(GL_SPECULAR) + ",[0,0,0,0])",
        C("glMaterialx", GL_FRONT_AND_BACK, GL_SHININESS, 64 * 65536),
    };
    // A stage without a texture costs three calls: select the unit, bind name 0, disable
    // texturing. With 8 stages that is 24 calls after the fixed part.
    for (uint32_t i = 0; i < stages; ++i) {
        calls.push_back(C("glActiveTexture", GL_TEXTURE0 + i));
        calls.push_back(C("glBindTexture", GL_TEXTURE_2D, 0));
        calls.push_back(C("glDisable", GL_TEXTURE_2D));
    }
    return calls;
}

TEST_F(GFXDeviceGLESTest, FirstApplyAfterResetSendsTheWholeStateInItsOrder) {
    GFXDeviceContext& c = Context();
    // Color is given a recognisable value before the reset, because the reset keeps it and it then
    // appears in the expected glColor4ub call.
    c.Color = 0x11223344u;
    c.Reset();
    EXPECT_EQ(c.DirtyFlags, 0xFFFFFFFFu);
    EXPECT_EQ(c.DirtyFlags2, 0xFFFFFFFFu);
    EXPECT_EQ(c.Color, GFXColor(0x11223344u));  // Reset leaves Color alone
    // Nothing is known of what GL holds (a new context): the apply sends all of it.
    mDevice.InvalidateAPIStateCache();
    GLCallRecorder recorder;
    recorder.Start();
    c.ApplyStates();
    recorder.Stop();
    EXPECT_EQ(recorder.Calls(), FirstApplyAfterReset(8));
    // Only the bits that are never examined stay set.
    EXPECT_EQ(c.DirtyFlags, GFXDeviceContext::kDirtyReserved0 | GFXDeviceContext::kDirtyReserved1 |
                                GFXDeviceContext::kDirtyFillMode);
    // In the second word a single bit is examined by the apply, the one for line smoothing, so
    // that bit alone is cleared and the rest remain set.
    EXPECT_EQ(c.DirtyFlags2, ~GFXDeviceContext::kDirty2LineSmooth);
    // The count of stages to walk goes back to zero once an apply has handled them. Later stage
    // setters raise it again.
    EXPECT_EQ(c.StageCount, 0u);
    // A reset walks every state again, but GL already holds each value: nothing is sent.
    c.Reset();
    recorder.Start();
    c.ApplyStates();
    recorder.Stop();
    // The text after << is evaluated only if the expectation fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(recorder.Calls().empty()) << recorder.Calls().front();
}

TEST_F(GFXDeviceGLESTest, SettingAStateToItsCurrentValueIssuesNoCall) {
    GFXDeviceContext& c = Context();
    c.Reset();
    c.ApplyStates();
    // The flags are not zero here, because some bits survive every apply. The test therefore
    // compares with this snapshot and not with zero.
    const uint32_t before = c.DirtyFlags;
    // The four values repeat what the reset has just stored, so each SetState must leave its dirty
    // bit alone. A default changed in the reset has to be changed here too.
    c.SetState(c.BlendEnable, 0u, GFXDeviceContext::kDirtyBlendEnable);
    c.SetState(c.DepthFunc, GFXDeviceContext::kCompareLessEqual, GFXDeviceContext::kDirtyDepthFunc);
    c.SetState(c.AlphaRef, 0.0f, GFXDeviceContext::kDirtyAlphaRef);
    c.SetState(c.FogColor, GFXColor(0x000000FFu), GFXDeviceContext::kDirtyFogColor);
    EXPECT_EQ(c.DirtyFlags, before);
    GLCallRecorder recorder;
    recorder.Start();
    c.ApplyStates();
    // The viewport, matrices, colour and material that every apply looks at are what GL holds already.
    EXPECT_TRUE(recorder.Calls().empty());
    recorder.Clear();
    c.SetState(c.BlendEnable, 1u, GFXDeviceContext::kDirtyBlendEnable);
    c.SetState(c.BlendDst, GFXDeviceContext::kBlendOne, GFXDeviceContext::kDirtyBlendDst);
    c.ApplyStates();
    recorder.Stop();
    // Only the destination factor was changed, yet GL takes both factors in one call, so the
    // unchanged source factor is sent along with it.
    EXPECT_EQ(recorder.CallsNamed({"glEnable", "glDisable", "glBlendFunc"}),
              (Calls{C("glEnable", GL_BLEND), C("glBlendFunc", GL_SRC_ALPHA, GL_ONE)}));
}

TEST_F(GFXDeviceGLESTest, StageSettersRaiseTheStageCountAndATexturedStageIsSentWhole) {
    GFXDeviceContext& c = Context();
    c.Reset();
    c.ApplyStates();
    // Setting a state on stage 3 raises the count to 4, the index plus one, so the next apply
    // walks stages 0 to 3 even though just one of them gets a texture.
    c.SetStageState(3, &GFXDeviceContext::TextureStage::WrapU, GFXDeviceContext::kWrapClamp,
                    GFXDeviceContext::kStageDirtyWrapU);
    EXPECT_EQ(c.StageCount, 4u);
    uint32_t texture = 0;
    // Room for a complete chain of a 2 by 2 image with four bytes a texel: 4 texels for level 0
    // and 1 texel for level 1, 20 bytes in all.
    const uint8_t pixels[(4 + 1) * 4] = {};
    ASSERT_TRUE(mDevice.CreateTexture(texture, 3, 2, 2, 2, 0, pixels, 3));  // with its whole chain: mipmapped
    c.SetStageTexture(1, texture);
    c.SetStageState(1, &GFXDeviceContext::TextureStage::MagFilter, GFXDeviceContext::kFilterMagLinear,
                    GFXDeviceContext::kStageDirtyMagFilter);
    c.SetStageState(1, &GFXDeviceContext::TextureStage::MinFilter, GFXDeviceContext::kFilterMinPointMipPoint,
                    GFXDeviceContext::kStageDirtyMinFilter);
    c.SetStageState(1, &GFXDeviceContext::TextureStage::WrapU, GFXDeviceContext::kWrapMirror,
                    GFXDeviceContext::kStageDirtyWrapU);
    c.SetStageState(1, &GFXDeviceContext::TextureStage::ColorOp, GFXDeviceContext::kCombineModulate2x,
                    GFXDeviceContext::kStageDirtyColorOp);
    // Nothing known of GL: the walked stages are sent completely.
    mDevice.InvalidateAPIStateCache();
    GLCallRecorder recorder;
    recorder.Start();
    c.ApplyStates();
    recorder.Stop();
    EXPECT_EQ(c.StageCount, 0u);
    const Calls stageCalls = recorder.CallsNamed({"glActiveTexture", "glBindTexture", "glTexParameterx", "glTexEnvx"});
    // Untextured stages 0, 2 and 3 appear with just a unit selection and a bind of name 0. The
    // textured stage sends its combiner and sampler settings in full. Modulate2x has no mode of
    // its own in GL: it is sent as GL_MODULATE with an RGB scale of 0x20000, which is 2.0 in fixed
    // point. Enable and disable calls are left out by the name filter above.
    const Calls expected = {
        C("glActiveTexture", GL_TEXTURE0), C("glBindTexture", GL_TEXTURE_2D, 0),
        C("glActiveTexture", GL_TEXTURE1), C("glBindTexture", GL_TEXTURE_2D, texture),
        C("glTexEnvx", GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE),
        C("glTexEnvx", GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE), C("glTexEnvx", GL_TEXTURE_ENV, GL_RGB_SCALE, 0x20000),
        C("glTexEnvx", GL_TEXTURE_ENV, GL_SRC0_RGB, GL_PREVIOUS), C("glTexEnvx", GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PREVIOUS),
        C("glTexEnvx", GL_TEXTURE_ENV, GL_SRC2_RGB, GL_PREVIOUS),
        C("glTexEnvx", GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE),
        C("glTexEnvx", GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PREVIOUS), C("glTexEnvx", GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PREVIOUS),
        C("glTexEnvx", GL_TEXTURE_ENV, GL_SRC2_ALPHA, GL_PREVIOUS),
        C("glTexParameterx", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT_OES),
        C("glTexParameterx", GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT),
        C("glTexParameterx", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR),
        C("glTexParameterx", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST),
        C("glActiveTexture", GL_TEXTURE2), C("glBindTexture", GL_TEXTURE_2D, 0),
        C("glActiveTexture", GL_TEXTURE3), C("glBindTexture", GL_TEXTURE_2D, 0)};
    EXPECT_EQ(stageCalls, expected);
    // The untextured stage 0 kept its dirty bits; the textured stage keeps only those never examined.
    EXPECT_EQ(c.Stages[0].DirtyFlags, 0xFFFFFFFFu);
    EXPECT_EQ(c.Stages[1].DirtyFlags & (GFXDeviceContext::kStageDirtyColorOp | GFXDeviceContext::kStageDirtyTextureMatrix),
              0u);
    // The wrap bit stays set although the wrap mode was sent, so it does not tell whether GL is up
    // to date. A change of wrap mode must not be judged by this bit.
    EXPECT_NE(c.Stages[1].DirtyFlags & GFXDeviceContext::kStageDirtyWrapU, 0u);
    // A texture of one level under the same filter is sampled from that level alone (with a mipmap filter
    // it would be incomplete and sample as no texture).
    uint32_t single = 0;
    ASSERT_TRUE(mDevice.CreateTexture(single, 3, 2, 2, 1, 0, pixels, 3));
    c.SetStageTexture(1, single);
    // Without dropping the cache, parameters equal to those already sent could be skipped, and the
    // filter call looked for below might be missing.
    mDevice.InvalidateAPIStateCache();
    recorder.Start();
    c.ApplyStates();
    recorder.Stop();
    const Calls filters = recorder.CallsNamed({"glTexParameterx"});
    // The minification filter is the last texture parameter sent for a stage, as the full list
    // above shows, so back() picks it out.
    EXPECT_EQ(filters.back(), C("glTexParameterx", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
    // The stage lets go of the texture name before the names are deleted, so the context does not
    // keep a name that GL may hand out again.
    c.SetStageTexture(1, 0);
    mDevice.DestroyTexture(texture);
    mDevice.DestroyTexture(single);
    // The device keeps the names of textures with a level chain in this list, and destroying the
    // texture has to remove its entry. A stale entry would make a later one-level texture with the
    // same name look mipmapped.
    EXPECT_EQ(mDevice.MipmappedTextures.GetCount(), 0u);
}

TEST_F(GFXDeviceGLESTest, LightsFillTheFixedFunctionLightsAndDisableTheRest) {
    GFXDeviceContext& c = Context();
    c.SetState(c.LightingEnable, 1u, GFXDeviceContext::kDirtyLighting);
    c.SetState(c.MaterialDiffuse, GFXColor(0xFF8000FFu), GFXDeviceContext::kDirtyMaterialDiffuse);
    // Five directional and two point lights make seven. Directional lights are numbered first, so
    // they take GL lights 0 to 4, the point lights take 5 and 6, and light 7 must be switched off.
    for (int i = 0; i < 5; ++i) c.DirectionalLights.Add({GFXColor(0xFFFFFFFFu), EngineCore::Vector3(0.0f, 1.0f, 0.0f)});
    c.PointLights.Add({GFXColor(0x80808080u), EngineCore::Vector3(1.0f, 2.0f, -3.0f), 0.5f});
    c.PointLights.Add({GFXColor(0x80808080u), EngineCore::Vector3(0.0f, 0.0f, 0.0f), 0.25f});
    GLCallRecorder recorder;
    recorder.Start();
    c.ApplyStates();
    recorder.Stop();
    const Calls enabled = recorder.CallsNamed({"glEnable", "glDisable"});
    EXPECT_NE(std::find(enabled.begin(), enabled.end(), C("glEnable", GL_LIGHT6)), enabled.end());
    EXPECT_NE(std::find(enabled.begin(), enabled.end(), C("glDisable", GL_LIGHT7)), enabled.end());
    const Calls all = recorder.Calls();
    // Searches the whole recording, so these checks prove that a call was made but say nothing
    // about when. It refers to the list above by reference and must not outlive it.
    auto has = [&all](const std::string& call) { return std::find(all.begin(), all.end(), call) != all.end(); };
    // Diffuse = light colour x material diffuse per channel, in fixed point; alpha 0.
    EXPECT_TRUE(has("glLightxv(" + std::to_string(GL_LIGHT0) + "," + std::to_string(GL_DIFFUSE) + ",[65536,32896,0,0])"));
    // The fourth component is 0, which tells GL that the first three are a direction. The point
    // light below has 65536, that is 1.0, there, and its position (1, 2, -3) becomes 65536,
    // 131072, -196608.
    EXPECT_TRUE(has("glLightxv(" + std::to_string(GL_LIGHT0) + "," + std::to_string(GL_POSITION) + ",[0,65536,0,0])"));
    EXPECT_TRUE(has("glLightxv(" + std::to_string(GL_LIGHT5) + "," + std::to_string(GL_POSITION) +
                    ",[65536,131072,-196608,65536])"));
    // The single attenuation value of the point light, 0.5, is sent as both the linear and the
    // quadratic factor, 0x8000 each. Directional lights do not fade with distance, so light 0 gets
    // 0.
    EXPECT_TRUE(has(C("glLightx", GL_LIGHT5, GL_LINEAR_ATTENUATION, 0x8000)));
    EXPECT_TRUE(has(C("glLightx", GL_LIGHT5, GL_QUADRATIC_ATTENUATION, 0x8000)));
    EXPECT_TRUE(has(C("glLightx", GL_LIGHT0, GL_LINEAR_ATTENUATION, 0)));
}

TEST(GFXDeviceGLESFixedPoint, ConversionsFollowTheirRules) {
    struct Row {
        float f;
        int32_t fixed;
    };
    // Conversion drops the fraction towards zero: 0.3 * 65536 is 19660.8 and becomes 19660, and
    // -0.3 becomes -19660. Values out of range stick at the ends of int32_t, and NaN gives 0. The
    // lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    for (const Row& row : {Row{1.0f, 0x10000}, Row{-1.5f, -0x18000}, Row{0.3f, 19660}, Row{-0.3f, -19660},
                           Row{1e10f, 2147483647}, Row{-1e10f, -2147483647 - 1}, Row{NAN, 0}}) {
        EXPECT_EQ(GFXDeviceGLES::ToFixed(row.f), row.fixed) << row.f;
    }
    // A full byte has to map to exactly 1.0, so the division is by 255 and not 256. For 128 the
    // exact result is 32896.5, and the fraction is dropped.
    EXPECT_EQ(GFXDeviceGLES::ColorToFixed(255), 0x10000);
    EXPECT_EQ(GFXDeviceGLES::ColorToFixed(0), 0);
    EXPECT_EQ(GFXDeviceGLES::ColorToFixed(128), 32896);
    EXPECT_EQ(GFXDeviceGLES::FixedMul(0x10000, 0x8000), 0x8000);
    EXPECT_EQ(GFXDeviceGLES::FixedMul(-0x10000, 0x8000), -0x8000);
    // The exact product is -1.5 units in the last place. Cutting the magnitude gives -1, where an
    // arithmetic right shift of the negative product would give -2.
    EXPECT_EQ(GFXDeviceGLES::FixedMul(-3, 0x8000), -1);  // truncated on the magnitude
    // The true product is far beyond 32 bits, so the result stops at the largest int32_t instead
    // of wrapping round.
    EXPECT_EQ(GFXDeviceGLES::FixedMul(0x7FFFFFFF, 0x7FFFFFFF), 0x7FFFFFFF);
}

// A vertex buffer of format 5 (position, colour) bound to the context's streams from client memory.
void BindPositionsAndColours(GFXDeviceContext& c, GFXVertexBuffer& vb) {
    // Fills the position stream and no other. Both the client address and the buffer object name
    // are passed on; the name is 0 for buffers that live in client memory.
    c.Streams.Pointer[GFXDeviceContext::StreamPosition] = vb.Data;
    c.Streams.Name[GFXDeviceContext::StreamPosition] = vb.DeviceBuffer;
    c.Streams.Stride[GFXDeviceContext::StreamPosition] = vb.Stride;
    c.Streams.Offset[GFXDeviceContext::StreamPosition] = static_cast<uint32_t>(vb.AttributeOffsets[GFXVertexBuffer::kPosition]);
}

// Writes the first 12 bytes of a vertex, x, y and a zero z, and leaves the rest of its bytes
// alone. memcpy is used because the target is a plain byte pointer.
void WriteVertex(uint8_t* v, float x, float y) {
    const float p[3] = {x, y, 0.0f};
    std::memcpy(v, p, sizeof(p));
}

// Prepares a black target and two separate triangles drawn through six 16-bit indices. The tests
// change the buffers or the device settings, draw, and look at chosen pixels.
class GFXDeviceDrawTest : public GFXDeviceGLESTest {
protected:
    void SetUp() override {
        GFXDeviceGLESTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so it has to be
        // noticed here before the device is used.
        if (HasFatalFailure()) return;
        mDevice.SetClearColor(0x000000FFu);
        mDevice.Clear(true, true, false);
        mDevice.SetupViewport();
        // Two triangles in clip space: the left half (x < 0) and the right half.
        ASSERT_TRUE(GFXVertexBuffer::Create(5, 0, 6, mVertices));
        ASSERT_TRUE(mVertices->Lock(2, 0, 0, 0));
        // Indices 0 to 2 form the left triangle and 3 to 5 the right one. Along the bottom edge
        // they end at x = -0.1 and start again at x = 0.1, which on 320 pixels is column 144 and
        // column 176, leaving a gap around the centre.
        const float corners[6][2] = {{-1, -1}, {-0.1f, -1}, {-1, 1}, {0.1f, -1}, {1, -1}, {1, 1}};
        for (int i = 0; i < 6; ++i) WriteVertex(mVertices->LockedData + i * mVertices->Stride, corners[i][0], corners[i][1]);
        mVertices->Unlock();
        ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 6, mIndices));
        ASSERT_TRUE(mIndices->Lock(2, 0, 0, 0));
        for (uint16_t i = 0; i < 6; ++i) {
            // The locked data is bytes, so each 16-bit index is written low byte first, as a
            // little-endian machine reads it. All values are below 256, so the high byte is 0.
            mIndices->LockedData[i * 2] = static_cast<uint8_t>(i);
            mIndices->LockedData[i * 2 + 1] = 0;
        }
        mIndices->Unlock();
    }
    void TearDown() override {
        // The device gives up its references first, then the fixture its own, and all of this
        // happens before the base class takes the device down. The null checks cover a SetUp that
        // stopped before both buffers existed.
        mDevice.ReleaseDrawInputs();
        if (mVertices) mVertices->Release();
        if (mIndices) mIndices->Release();
        GFXDeviceGLESTest::TearDown();
    }
    // Binds whatever buffers the members point to at that moment, so a test can swap or edit them
    // first and reuse the same draw.
    void Draw() {
        GFXDeviceContext& c = Context();
        c.Color = 0xFF8000FFu;  // unlit: the colour is the pixel
        BindPositionsAndColours(c, *mVertices);
        mDevice.SetVertexBuffer(mVertices);
        mDevice.SetIndexBuffer(mIndices);
        mDevice.SetPrimitiveType(GFXDevice::kPrimitiveTriangles);
        mDevice.DrawBoundBuffers();
    }
    // Compares with the draw colour 0xFF8000FF set in Draw. Alpha is not checked.
    bool IsDrawn(int x, int y) {
        const TestSupport::Pixel p = ReadPixel(x, y);
        return p.r == 0xFF && p.g == 0x80 && p.b == 0x00;
    }
    bool IsBackground(int x, int y) {
        const TestSupport::Pixel p = ReadPixel(x, y);
        return p.r == 0 && p.g == 0 && p.b == 0;
    }

    GFXVertexBuffer* mVertices = nullptr;
    GFXIndexBuffer* mIndices = nullptr;
};

TEST_F(GFXDeviceDrawTest, IndexedTrianglesCoverTheirPixelsAndNoOthers) {
    // Static buffers live in buffer objects.
    EXPECT_NE(mVertices->DeviceBuffer, 0u);
    EXPECT_NE(mIndices->DeviceBuffer, 0u);
    Draw();
    // Pixel (10, 10) lies at about (-0.93, -0.96) in clip space. For (310, 400), about (0.94,
    // 0.67), the slanted edge is at x = 0.85 on that row, so the pixel is inside the right
    // triangle.
    EXPECT_TRUE(IsDrawn(10, 10));     // inside the left triangle
    EXPECT_TRUE(IsDrawn(310, 400));   // inside the right triangle
    // At this height, y = 0.96, the left triangle reaches only to about x = -0.98, while the pixel
    // is at x = -0.93.
    EXPECT_TRUE(IsBackground(10, 470));   // above the left triangle's hypotenuse
    EXPECT_TRUE(IsBackground(160, 240));  // the gap between them
    EXPECT_TRUE(IsDrawn(300, 20));
}

TEST_F(GFXDeviceDrawTest, LoweredDrawCountDrawsOnlyItsPrefix) {
    // The buffer still holds six indices. With a count of 3 the first three are drawn, which is
    // the left triangle, and the right half stays background.
    mIndices->DrawCount = 3;
    Draw();
    EXPECT_TRUE(IsDrawn(10, 10));
    EXPECT_TRUE(IsBackground(310, 400));
}

TEST_F(GFXDeviceDrawTest, ClientMemoryBuffersDrawTheSame) {
    GFXVertexBuffer* dynamicVertices = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(5, 1, 6, dynamicVertices));
    EXPECT_EQ(dynamicVertices->DeviceBuffer, 0u);
    // Six vertices of 16 bytes are copied from the static buffer's Data, so that buffer keeps a
    // readable copy in memory beside its buffer object.
    std::memcpy(dynamicVertices->Data, mVertices->Data, 6 * 16);
    GFXIndexBuffer* dynamicIndices = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 1, 3, dynamicIndices));
    EXPECT_EQ(dynamicIndices->DeviceBuffer, 0u);
    // The 16-bit indices 3, 4 and 5, low byte first: just the right triangle, so the result
    // differs visibly from a draw of the static index buffer.
    const uint8_t right[6] = {3, 0, 4, 0, 5, 0};
    std::memcpy(dynamicIndices->Data, right, sizeof(right));
    // Draw reads the members, so the client-memory pair is swapped into them. From here on the two
    // locals hold the static buffers made in SetUp.
    std::swap(dynamicVertices, mVertices);
    std::swap(dynamicIndices, mIndices);
    Draw();
    EXPECT_TRUE(IsBackground(10, 10));
    EXPECT_TRUE(IsDrawn(310, 400));
    mDevice.ReleaseDrawInputs();
    // Because of the swap these calls release the static pair. The client-memory pair now belongs
    // to the members and is released in TearDown.
    dynamicVertices->Release();
    dynamicIndices->Release();
}

TEST_F(GFXDeviceDrawTest, BadIndexSizeAndUnknownPrimitiveDrawNothing) {
    LogCapture log;
    // A size that is neither 2 nor 4, and 4 on a driver without 32-bit elements.
    const struct {
        uint8_t size, extension;
    } rows[] = {{3, 1}, {4, 0}};
    // The second row pretends that the driver lacks 32-bit indices. The real value is kept so that
    // it can be put back afterwards.
    const uint8_t extension = mDevice.ElementIndexUintExtension;
    for (const auto& row : rows) {
        mIndices->IndexSize = row.size;
        mDevice.ElementIndexUintExtension = row.extension;
        Draw();
    }
    // A valid index size is restored first, so that the next draw is refused for its primitive
    // type and not again for its index size.
    mIndices->IndexSize = 2;
    mDevice.ElementIndexUintExtension = extension;
    // One message for each of the two rows, and the background pixel shows that neither draw
    // reached the target.
    EXPECT_EQ(log.Count('E', "Bad Index Size"), 2u);
    EXPECT_TRUE(IsBackground(10, 10));
    mDevice.SetVertexBuffer(mVertices);
    mDevice.SetPrimitiveType(7);
    mDevice.DrawBoundBuffers();
    EXPECT_EQ(log.Count('E', "Unknown Primitive Type"), 1u);
    EXPECT_TRUE(IsBackground(10, 10));
    EXPECT_EQ(log.Lines().front().category, 2);
}

TEST_F(GFXDeviceGLESTest, BufferObjectsOnlyForStaticUsage) {
    // Starts at a value other than zero, so that the 0 after the refused creation must have been
    // written by the call.
    uint32_t name = 77;
    EXPECT_FALSE(mDevice.CreateVertexBuffer(name, 1, 64, 1));
    EXPECT_EQ(name, 0u);
    ASSERT_TRUE(mDevice.CreateVertexBuffer(name, 1, 64, 0));
    EXPECT_NE(name, 0u);
    uint32_t index = 0;
    // The device keeps a list of the buffer names it has created. The entry appears with the
    // creation and is gone after the destroy at the end.
    EXPECT_TRUE(mDevice.VertexBufferNames.Search(name, index));
    const uint8_t data[16] = {1, 2, 3};
    EXPECT_TRUE(mDevice.UpdateVertexBuffer(name, 0, 16, data, 0));
    // The second half of the 64-byte buffer's first 32 bytes is written, showing that an update
    // may start at an offset. Null data and the name 0 are refused by the next two calls.
    EXPECT_TRUE(mDevice.UpdateVertexBuffer(name, 16, 16, data, 1));
    EXPECT_FALSE(mDevice.UpdateVertexBuffer(name, 0, 16, nullptr, 0));
    EXPECT_FALSE(mDevice.UpdateVertexBuffer(0, 0, 16, data, 0));
    mDevice.DestroyVertexBuffer(name);
    EXPECT_FALSE(mDevice.VertexBufferNames.Search(name, index));
}

TEST_F(GFXDeviceGLESTest, CreateTextureTakesPowersOfTwoInItsFormats) {
    // Twice the size of the 512 by 256 base level at four bytes a texel. A full chain needs about
    // a third more than its base level, so every upload below stays within the vector.
    std::vector<uint8_t> pixels(512 * 256 * 4 * 2, 0xFF);
    uint32_t name = 0;
    // The refusals are taken in turn: a width that is not a power of two, a width of zero, no
    // levels at all, a source in another format, and a format the driver does not take.
    EXPECT_FALSE(mDevice.CreateTexture(name, 3, 320, 256, 1, 0, pixels.data(), 3));
    EXPECT_FALSE(mDevice.CreateTexture(name, 3, 0, 256, 1, 0, pixels.data(), 3));
    EXPECT_FALSE(mDevice.CreateTexture(name, 3, 256, 256, 0, 0, pixels.data(), 3));
    EXPECT_FALSE(mDevice.CreateTexture(name, 3, 256, 256, 1, 0, pixels.data(), 1));  // format differs from source
    EXPECT_FALSE(mDevice.CreateTexture(name, 5, 256, 256, 1, 0, pixels.data(), 5));  // not a driver format
    EXPECT_EQ(mDevice.TextureNames.GetCount(), 1u);  // the white texture; a failed level deletes the texture again
    GLCallRecorder recorder;
    recorder.Start();
    // Ten levels are the full chain for a width of 512, since 512 halves to 1 in nine steps. The
    // height of 256 reaches 1 one level earlier and stays there, so level 9 is 1 by 1.
    ASSERT_TRUE(mDevice.CreateTexture(name, 3, 512, 256, 10, 0, pixels.data(), 3));
    recorder.Stop();
    const Calls uploads = recorder.CallsNamed({"glTexImage2D"});
    ASSERT_EQ(uploads.size(), 10u);
    EXPECT_EQ(uploads.back(), C("glTexImage2D", GL_TEXTURE_2D, 9, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, "p"));
    EXPECT_EQ(uploads[1], C("glTexImage2D", GL_TEXTURE_2D, 1, GL_RGBA, 256, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, "p"));
    EXPECT_EQ(mDevice.TextureNames.GetCount(), 2u);
    const uint8_t rgb[3] = {1, 2, 3};
    // A three-byte source in format 1 is accepted for a texture of format 3, so an update converts
    // where a creation demands equal formats. The source format 2 is refused.
    EXPECT_TRUE(mDevice.UpdateTexture(name, -1, 0, 0, 1, 1, rgb, 1));
    EXPECT_FALSE(mDevice.UpdateTexture(name, 0, 0, 0, 1, 1, rgb, 2));
    mDevice.DestroyTexture(name);
    EXPECT_EQ(mDevice.TextureNames.GetCount(), 1u);
    // Without the real PVRTC extension those formats are decoded on the processor and uploaded as RGBA.
    LogCapture log;
    GLCallRecorder pvr;
    pvr.Start();
    ASSERT_TRUE(mDevice.CreateTexture(name, 19, 8, 8, 1, 0, pixels.data(), 19));
    pvr.Stop();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(pvr.CallsNamed({"glCompressedTexImage2D"}).empty());
    // One plain upload and no compressed one show that the decoding took place before GL was
    // called, and the empty log shows that this counts as a normal path.
    EXPECT_EQ(pvr.CallsNamed({"glTexImage2D"}).size(), 1u);
    EXPECT_EQ(mDevice.TextureNames.GetCount(), 2u);
    mDevice.DestroyTexture(name);
    EXPECT_FALSE(mDevice.CreateTexture(name, 19, 8, 8, 1, 0, pixels.data(), 3));  // source differs
}

TEST_F(GFXDeviceGLESTest, StubDriverKindsAnswerNeutrally) {
    uint32_t name = 5;
    const uint8_t pixels[16] = {};
    // Kind belongs to the device object and selects its driver. With each of these values
    // creations and updates must answer false, and the returned name must be 0 instead of its old
    // value.
    for (uint32_t kind : {1u, 3u, 4u, 5u}) {
        mDevice.Kind = kind;
        EXPECT_FALSE(mDevice.CreateVertexBuffer(name, 1, 64, 0));
        EXPECT_EQ(name, 0u);
        EXPECT_FALSE(mDevice.CreateIndexBuffer(name, 2, 64, 0));
        EXPECT_FALSE(mDevice.UpdateVertexBuffer(1, 0, 4, pixels, 0));
        EXPECT_FALSE(mDevice.CreateTexture(name, 3, 2, 2, 1, 0, pixels, 3));
        EXPECT_FALSE(mDevice.UpdateTexture(1, 0, 0, 0, 1, 1, pixels, 3));
        EXPECT_EQ(mDevice.SetSwapInterval(1), 0);
        EXPECT_EQ(mDevice.CreateOcclusionQuery(), 0u);
    }
    // The device goes back to kind 2 before the context's own switch is tried, so the two
    // selections are tested independently.
    mDevice.Kind = 2;
    GFXDeviceContext* current = GFXDeviceContext::Current;
    GLCallRecorder recorder;
    recorder.Start();
    for (uint32_t kind : {0u, 1u, 3u, 4u, 5u}) {
        // DriverKind is static and shared by all contexts. It has to be set back to 2 after the
        // loop, or the teardown and later tests would run without a GL driver.
        GFXDeviceContext::DriverKind = kind;
        EXPECT_EQ(GFXDeviceContext::MakeCurrent(nullptr), 0);
        EXPECT_EQ(current->BeginScene(), 0);
        EXPECT_EQ(current->EndScene(), 0);
        current->Clear(1, 1, 0, 0xFFFFFFFFu);
        current->ApplyStates();
        current->DrawArrays(GL_TRIANGLES, 0, 3);
    }
    recorder.Stop();
    GFXDeviceContext::DriverKind = 2;
    EXPECT_TRUE(recorder.Calls().empty());
    // MakeCurrent(nullptr) under the other kinds must not clear the current pointer, since the
    // fixture still works through it.
    EXPECT_EQ(GFXDeviceContext::Current, current);
}

TEST_F(GFXDeviceGLESTest, ShutdownReleasesTheTargetsAndLogsOnce) {
    LogCapture log;
    EXPECT_TRUE(mDevice.Shutdown());
    EXPECT_EQ(log.Count('M', "Graphic device shutting down..."), 1u);
    EXPECT_EQ(log.Count('M', "Releasing current render target..."), 1u);
    EXPECT_EQ(log.Count('M', "Releasing default render target..."), 1u);
    EXPECT_EQ(log.Count('M', "Graphic device shut down..."), 1u);
    EXPECT_EQ(mDevice.IsInitialized(), 0);
    EXPECT_EQ(GFXDeviceContext::Current, nullptr);
    log.Clear();
    // A second shutdown succeeds and logs nothing, so callers may shut a device down without
    // asking whether it is running. The failure fixture further down relies on this in its
    // TearDown.
    EXPECT_TRUE(mDevice.Shutdown());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(GFXDeviceGLESTest, HelperVertexBuffersAndQuadLists) {
    // Expected sizes and vertex formats of the helper buffers in index order. Code elsewhere in
    // these tests refers to them by index, for example buffer 3 with its 2048 vertices.
    const uint32_t counts[6] = {1024, 4096, 4096, 2048, 1024, 512};
    const uint8_t formats[6] = {6, 8, 6, 6, 6, 5};
    for (int i = 0; i < 6; ++i) {
        GFXVertexBuffer* b = mDevice.HelperVertexBuffers[i].Buffer;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->VertexCount, counts[i]);
        EXPECT_EQ(b->Format, formats[i]);
        EXPECT_EQ(b->Usage, 1);
        EXPECT_EQ(b->DeviceBuffer, 0u);
    }
    // Without quad support a quad is six vertices: (0,0) (1,0) (1,1) (0,1) (0,0) (1,1).
    const GFXVertexBuffer* quads = mDevice.HelperVertexBuffers[2].Buffer;
    // The seventh row is the first vertex of the next quad, which shows that the pattern repeats
    // every six vertices.
    const float expected[7][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 1}, {0, 0}};
    for (int v = 0; v < 7; ++v) {
        float uv[2];
        // In this 24-byte vertex format the texture coordinates are the last 8 bytes, from offset
        // 16.
        std::memcpy(uv, quads->Data + v * quads->Stride + 16, sizeof(uv));
        EXPECT_EQ(uv[0], expected[v][0]) << v;
        EXPECT_EQ(uv[1], expected[v][1]) << v;
    }
    // A request for 100 vertices fits the 4096 already there, so the buffer keeps its size.
    EXPECT_TRUE(mDevice.EnsureSkinningBuffer(100));
    EXPECT_EQ(mDevice.HelperVertexBuffers[1].Buffer->VertexCount, 4096u);
    // A larger draw grows the buffer past its count, so that the same count keeps it.
    EXPECT_TRUE(mDevice.EnsureSkinningBuffer(5000));
    const GFXVertexBuffer* grown = mDevice.HelperVertexBuffers[1].Buffer;
    EXPECT_EQ(grown->VertexCount, 5001u);
    EXPECT_TRUE(mDevice.EnsureSkinningBuffer(5000));
    // The same address means the buffer was kept. Creating a new one for each equal draw would be
    // wasteful and would change the pointer.
    EXPECT_EQ(mDevice.HelperVertexBuffers[1].Buffer, grown);
}

TEST_F(GFXDeviceGLESTest, BindingTheBoundObjectAddsNoReference) {
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 1, 3, vb));
    mDevice.SetVertexBuffer(vb);
    mDevice.SetVertexBuffer(vb);
    // One reference belongs to the creator and one to the device, however often the same buffer is
    // bound. A second reference here would never be given back by the single unbind below.
    EXPECT_EQ(vb->GetRefCount(), 2u);
    mDevice.SetVertexBuffer(nullptr);
    EXPECT_EQ(vb->GetRefCount(), 1u);
    vb->Release();
}

TEST(GFXDeviceOptions, OptionsAndPlatformAnswers) {
    GFXDevice device;
    EXPECT_EQ(device.IsInitialized(), 0);
    EXPECT_TRUE(device.Shutdown());
    // The option is limited by the capability, so with a maximum of 0 the result is 0. With a
    // maximum of 8, option 4 gives 8 and option 1 gives 2.
    device.SetAnisotropyOption(4);
    EXPECT_EQ(device.Anisotropy, 0u);  // MaxAnisotropy is 0 with these capabilities
    device.DeviceCaps.MaxAnisotropy = 8;
    device.SetAnisotropyOption(4);
    EXPECT_EQ(device.Anisotropy, 8u);
    device.SetAnisotropyOption(1);
    EXPECT_EQ(device.Anisotropy, 2u);
    // Options 0 to 3 are quarter turns stored as signed degrees, so a turn of 270 appears as -90
    // or 90 depending on its direction.
    for (auto [option, degrees] : {std::pair{0u, 0}, {1u, -90}, {2u, 180}, {3u, 90}}) {
        device.SetViewportRotationOption(option);
        EXPECT_EQ(device.ViewportRotation, degrees);
    }
    EngineCore::Array<GFXDevice::DisplayMode> modes;
    // Two entries are put in beforehand to show that the call empties the array first. Afterwards
    // it holds the one 320 by 480 mode.
    modes.Add(GFXDevice::DisplayMode{});
    modes.Add(GFXDevice::DisplayMode{});
    EXPECT_TRUE(device.GetDisplayModes(modes));
    ASSERT_EQ(modes.GetCount(), 1u);
    EXPECT_EQ(modes[0].Width, 320);
    EXPECT_EQ(modes[0].Height, 480);
    EXPECT_EQ(device.ChooseDriverKind(0, 0), 2u);  // no current context
    EXPECT_FALSE(device.EnterFullscreenMode(320, 480));
    uint32_t name = 3;
    EXPECT_FALSE(device.CreateVertexBuffer(name, 1, 16, 0));  // not initialised
}

}  // namespace

namespace {

uint32_t gFailSize = 0;
// Allocation hook: returning false refuses the block. It refuses every block of exactly this size,
// so the size chosen must belong to the allocation under test and not to an earlier one.
bool FailOneSize(uint32_t size) { return size != gFailSize; }

// For tests that start the device themselves, so that the start can be made to fail. The device is
// a member and each test registers it with the kernel.
class GFXDeviceInitFailureTest : public TestSupport::GLESHeadlessTest {
protected:
    void TearDown() override {
        // The hook goes first, so that nothing during the shutdown is refused. The kernel then
        // forgets the device before the member is destroyed.
        EngineCore::Memory::SetAllocHook(nullptr);
        mDevice.Shutdown();
        EngineCore::Kernel::GetInstance()->SetGraphicDevice(nullptr);
        GLESHeadlessTest::TearDown();
    }
    GFXDevice mDevice;
};

// The window's records are blocks of the engine's own: the first one refused comes once the reserve went and
// the device starts; refused again, the run ends there, as the program ends for want of memory.
TEST_F(GFXDeviceInitFailureTest, AWindowWhoseBlockIsRefusedIsMadeOnceTheReserveWentOrTheRunEnds) {
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(&mDevice);
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "every block refused" : "the first block refused");
        LogCapture log;
        // Declared outside the lambda because Init may not return: in the second round the run
        // ends inside it and the value stays 0.
        uint32_t started = 0;
        TestSupport::WithHeapRefusal(1, later, [&] { started = mDevice.Init(0, 0, 320, 480, 0, 1, 0, 0, 0, 0, 0); });
        EXPECT_EQ(TestSupport::RunEnded(), later);
        if (later) {
            EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
        } else {
            EXPECT_NE(started, 0u);
            EXPECT_EQ(log.Count('E', "Could not create 3D window"), 0u);
        }
        // Brings the device down after each round, so that the second Init begins from a stopped
        // device and not from the running one of the first.
        mDevice.Shutdown();
    }
}

TEST_F(GFXDeviceInitFailureTest, AMissingHelperResourceShutsTheDeviceDownAgain) {
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(&mDevice);
    LogCapture log;
    // Helper buffer 3 has 2048 vertices of 24 bytes, 49152 bytes in all. Change this product along
    // with that buffer's count or format, or the hook will no longer hit it.
    gFailSize = 2048 * 24;  // the vertices of helper buffer 3
    EngineCore::Memory::SetAllocHook(&FailOneSize);
    EXPECT_EQ(mDevice.Init(0, 0, 320, 480, 0, 1, 0, 0, 0, 0, 0), 0);
    // The hook is removed before the checks, because logging and the test framework may allocate
    // too.
    EngineCore::Memory::SetAllocHook(nullptr);
    EXPECT_EQ(log.Count('W', "Not enougth memory to allocate vertex buffer data"), 1u);
    EXPECT_EQ(log.Count('M', "Graphic device shut down..."), 1u);
    EXPECT_EQ(log.Count('M', "Graphic device initialized !"), 0u);
    EXPECT_EQ(mDevice.IsInitialized(), 0);
    EXPECT_EQ(GFXDeviceContext::Current, nullptr);
    // A failed start must leave no helper buffer behind, so that a later start does not meet
    // pointers from the failed one.
    for (const GFXDevice::HelperVertexBuffer& helper : mDevice.HelperVertexBuffers) EXPECT_EQ(helper.Buffer, nullptr);
}

}  // namespace

namespace {

TEST(GFXDeviceConstruction, DefaultsBeforeInit) {
    GFXDevice device;
    EXPECT_EQ(device.Kind, 0u);
    EXPECT_EQ(device.IsInitialized(), 0);
    EXPECT_EQ(device.IsFullscreen(), 0);
    EXPECT_EQ(device.GetCaps().MaxTextureUnits, 0u);
    EXPECT_EQ(device.GetCaps().MultiTextureSupport, 0);
    const EngineCore::Matrix44 identity;
    // Compares the bit patterns, which is exact for the zeros and ones of an identity matrix.
    EXPECT_EQ(std::memcmp(device.WorldMatrix.m, identity.m, sizeof(identity.m)), 0);
    EXPECT_EQ(std::memcmp(device.TextureMatrices[3].m, identity.m, sizeof(identity.m)), 0);
    EXPECT_EQ(device.OverrideEmissive, GFXColor(0x000000FFu));
    EXPECT_EQ(device.OverrideSpecular, GFXColor(0x000000FFu));
    EXPECT_EQ(device.ClearColor, GFXColor(0x000000FFu));
    EXPECT_EQ(device.AmbientColor, GFXColor(0x000000FFu));
    EXPECT_EQ(device.ShadowColor, GFXColor(0x888888FFu));
    EXPECT_EQ(device.AspectRatio, 1.0f);
    EXPECT_EQ(device.DrawOpacity, 1.0f);
    EXPECT_EQ(device.LineWidth, 1.0f);
    EXPECT_EQ(device.FogEnd, 1.0f);
    EXPECT_EQ(device.Anisotropy, 1u);
    EXPECT_EQ(device.MaxDirectionalLightsPerPass, 3u);
    EXPECT_EQ(device.MaxPointLightsPerPass, 3u);
    EXPECT_EQ(device.MaxLightsPerPass, 6u);
    // This is the largest finite float, so by default no real distance lies beyond these limits.
    EXPECT_EQ(device.ShadowSplitDistances[0], 3.4028235e38f);
    EXPECT_EQ(device.ShadowDistances[1], 3.4028235e38f);
    EXPECT_EQ(device.ScreenToTextureScale[1], 1.0f);
    EXPECT_EQ(device.CameraRotation.w, 1.0f);
    EXPECT_EQ(device.CameraScale.y, 1.0f);
    EXPECT_EQ(device.RenderTarget, nullptr);
    // A pointer that is not null and never dereferenced. The null found after the call must
    // therefore have been written by the call, which reports success even without a target.
    EngineCore::GFXRenderTarget* target = reinterpret_cast<EngineCore::GFXRenderTarget*>(1);
    EXPECT_TRUE(device.GetDefaultRenderTarget(target));
    EXPECT_EQ(target, nullptr);
}

TEST(GFXDeviceConstruction, ContextWithoutADeviceResetsNoStage) {
    GFXDeviceContext context;
    EXPECT_EQ(context.Device, nullptr);
    EXPECT_EQ(context.StageCount, 0u);
    // With no device attached the stages keep 0, while the tests above see all bits set in a stage
    // after a reset with a device.
    EXPECT_EQ(context.Stages[0].DirtyFlags, 0u);
    EXPECT_EQ(context.DirtyFlags, 0xFFFFFFFFu);
    EXPECT_EQ(context.BlendSrc, GFXDeviceContext::kBlendSrcAlpha);
    EXPECT_EQ(context.BlendDst, GFXDeviceContext::kBlendInvSrcAlpha);
    EXPECT_EQ(context.AlphaFunc, GFXDeviceContext::kCompareGreater);
    EXPECT_EQ(context.ColorWriteEnable, 1u);
    EXPECT_EQ(context.MaterialDiffuse, GFXColor(0x000000FFu));
    EXPECT_EQ(context.MaterialShininess, 64u);
    EXPECT_EQ(context.VertexConstFirst, 0xFFFFFFFFu);
    EXPECT_EQ(context.VertexConstEnd, 0u);
    // An apply without a device does nothing at all.
    GLCallRecorder recorder;
    recorder.Start();
    EngineCore::GFXDeviceGLES::ApplyStates(context);
    recorder.Stop();
    EXPECT_TRUE(recorder.Calls().empty());
    // Reset keeps Color, FogStart and FogEnd.
    context.Color = 0x01020304u;
    context.FogStart = 2.0f;
    context.FogEnd = 9.0f;
    // The line width is moved away from its default, so that the 1.0 after the reset is proved to
    // come from the reset. The three values set before it must survive.
    context.SetState(context.LineWidth, 3.0f, GFXDeviceContext::kDirtyLineWidth);
    context.Reset();
    EXPECT_EQ(context.Color, GFXColor(0x01020304u));
    EXPECT_EQ(context.FogStart, 2.0f);
    EXPECT_EQ(context.FogEnd, 9.0f);
    EXPECT_EQ(context.LineWidth, 1.0f);
}

TEST(GFXDeviceConstruction, ViewMatrixGivesTheCameraFrame) {
    GFXDevice device;
    EngineCore::Matrix44 view;
    // Elements 12 to 14 hold the translation. Without rotation the camera stands at its negation,
    // so (1, 2, 3) in the view matrix gives (-1, -2, -3).
    view.m[12] = 1.0f;
    view.m[13] = 2.0f;
    view.m[14] = 3.0f;
    device.SetViewMatrix(view);
    EXPECT_FLOAT_EQ(device.CameraPosition.x, -1.0f);
    EXPECT_FLOAT_EQ(device.CameraPosition.y, -2.0f);
    EXPECT_FLOAT_EQ(device.CameraPosition.z, -3.0f);
    EXPECT_FLOAT_EQ(device.CameraAxisZ.z, 1.0f);
    // A matrix that cannot be decomposed leaves the axes at the unit vectors.
    device.CameraAxisX = EngineCore::Vector3(0.0f, 0.0f, 0.0f);
    EngineCore::Matrix44 flat;
    flat.m[15] = 0.0f;
    device.SetViewMatrix(flat);
    EXPECT_EQ(device.CameraAxisX.x, 1.0f);
    // The matrix itself is stored even though no camera frame could be taken from it.
    EXPECT_EQ(std::memcmp(device.ViewMatrix.m, flat.m, sizeof(flat.m)), 0);
}

}  // namespace

namespace {

// Adds nothing to its base. It gives the stream tests a suite name of their own.
class GFXDeviceStreamsTest : public GFXDeviceGLESTest {};

TEST_F(GFXDeviceStreamsTest, TextureCoordinatesComeFromTheStreamOfTheirStage) {
    // Each texture-coordinate stream gets its own stride, so the glTexCoordPointer call names it.
    constexpr uint32_t kFirst = 8, kSecond = 12, kLightMap = 20;
    struct Row {
        bool second, lightMap;
        std::vector<uint32_t> strides;  // per textured stage 0, 1, 2
    };
    // The expected rule is that the light map stream, if present, takes stage 0, followed by the
    // first and then the second set of coordinates. Stages left over fall back to the first set,
    // as stage 2 does in the second row.
    const Row rows[] = {
        {false, false, {kFirst, kFirst, kFirst}},
        {true, false, {kFirst, kSecond, kFirst}},
        {false, true, {kLightMap, kFirst, kFirst}},
        {true, true, {kLightMap, kFirst, kSecond}},
    };
    static const uint8_t kData[64] = {};
    uint32_t texture = 0;
    ASSERT_TRUE(mDevice.CreateTexture(texture, 3, 1, 1, 1, 0, kData, 3));
    GFXDeviceContext& c = Context();
    for (const Row& row : rows) {
        // Clears what the previous row set. A left-over pointer would make a stream seem present
        // in a row that expects it to be absent.
        std::memset(&c.Streams, 0, sizeof(c.Streams));
        c.Streams.Pointer[GFXDeviceContext::StreamTexCoord0] = kData;
        c.Streams.Stride[GFXDeviceContext::StreamTexCoord0] = kFirst;
        if (row.second) {
            c.Streams.Pointer[GFXDeviceContext::StreamTexCoord1] = kData;
            c.Streams.Stride[GFXDeviceContext::StreamTexCoord1] = kSecond;
        }
        if (row.lightMap) {
            c.Streams.Pointer[GFXDeviceContext::StreamTexCoordLightMap] = kData;
            c.Streams.Stride[GFXDeviceContext::StreamTexCoordLightMap] = kLightMap;
        }
        // Stages 0 to 2 have a texture, stage 3 has none: the walk stops there.
        for (uint32_t stage = 0; stage < 3; ++stage) c.Stages[stage].Texture = texture;
        c.Stages[3].Texture = 0;
        // A texture beyond the gap at stage 3 proves that the walk ends at the first untextured
        // stage: unit 4 must still have its coordinate array off.
        c.Stages[4].Texture = texture;
        mDevice.InvalidateAPIStateCache();
        GLCallRecorder recorder;
        recorder.Start();
        c.SetupVertexArrays();
        // The number of calls so far is kept, so that the check at the end of the loop can show
        // that releasing the arrays sends nothing to GL.
        const size_t setupCalls = recorder.Calls().size();
        c.ReleaseVertexArrays();
        recorder.Stop();
        Calls expected;
        for (uint32_t stage = 0; stage < 3; ++stage) {
            expected.push_back(C("glTexCoordPointer", 2, GL_FLOAT, row.strides[stage], "p"));
        }
        EXPECT_EQ(recorder.CallsNamed({"glTexCoordPointer"}), expected) << row.second << row.lightMap;
        // Units 0 to 2 read their coordinates; the others, stage 4's included, have their array off.
        Calls arrays;
        // All 8 units are expected with an explicit on or off, since the cache was dropped and the
        // driver cannot assume how GL has them.
        for (uint32_t unit = 0; unit < 8; ++unit) {
            arrays.push_back(C("glClientActiveTexture", GL_TEXTURE0 + unit));
            arrays.push_back(C(unit < 3 ? "glEnableClientState" : "glDisableClientState", GL_TEXTURE_COORD_ARRAY));
        }
        Calls recorded;
        // The position, normal and colour arrays go through the same enable calls, so they are
        // filtered out by the decimal value of their enum in the text. What remains is the unit
        // selections and the coordinate arrays.
        for (const std::string& call : recorder.CallsNamed({"glClientActiveTexture", "glEnableClientState", "glDisableClientState"}))
            if (call.find(std::to_string(GL_VERTEX_ARRAY)) == std::string::npos &&
                call.find(std::to_string(GL_NORMAL_ARRAY)) == std::string::npos &&
                call.find(std::to_string(GL_COLOR_ARRAY)) == std::string::npos)
                recorded.push_back(call);
        EXPECT_EQ(recorded, arrays);
        // The arrays stay as they are for the next draw.
        EXPECT_EQ(recorder.Calls().size(), setupCalls);
    }
    // Takes the texture out of all stages before its name is destroyed, as the stages were written
    // directly and not through the setter.
    for (GFXDeviceContext::TextureStage& stage : c.Stages) stage.Texture = 0;
    mDevice.DestroyTexture(texture);
}

TEST_F(GFXDeviceStreamsTest, WithoutIndicesTheDrawTakesTheVertexOrHelperRange) {
    GFXVertexBuffer* vertices = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(5, 1, 12, vertices));
    // The buffer has room for 12 vertices but just 9 are to be drawn, and the first recorded draw
    // must use the 9.
    vertices->DrawnVertexCount = 9;
    mDevice.SetVertexBuffer(vertices);
    mDevice.SetPrimitiveType(GFXDevice::kPrimitiveLineStrip);
    GLCallRecorder recorder;
    recorder.Start();
    mDevice.DrawBoundBuffers();
    // The end is exclusive: 4 to 10 draws 6 vertices starting at 4, and 2 to 3 in buffer 4 draws a
    // single vertex starting at 2.
    mDevice.HelperVertexBuffers[0].FirstVertex = 4;
    mDevice.HelperVertexBuffers[0].EndVertex = 10;
    mDevice.HelperVertexBuffers[4].FirstVertex = 2;
    mDevice.HelperVertexBuffers[4].EndVertex = 3;
    mDevice.HelperDrawing[2] = 1;  // helper buffer 4
    mDevice.DrawBoundBuffers();
    // Both helper flags are set for this draw, which settles which one takes precedence. They are
    // cleared again before the fixture's teardown.
    mDevice.Helper2DDrawing = 1;  // helper buffer 0 wins
    mDevice.DrawBoundBuffers();
    recorder.Stop();
    mDevice.Helper2DDrawing = 0;
    mDevice.HelperDrawing[2] = 0;
    EXPECT_EQ(recorder.CallsNamed({"glDrawArrays"}),
              (Calls{C("glDrawArrays", GL_LINE_STRIP, 0, 9), C("glDrawArrays", GL_LINE_STRIP, 2, 1),
                     C("glDrawArrays", GL_LINE_STRIP, 4, 6)}));
    mDevice.SetVertexBuffer(nullptr);
    vertices->Release();
}

TEST(GFXRenderTarget, WindowWithoutHandleKeepsItsPlaceAndSize) {
    EngineCore::GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(EngineCore::Memory::Alloc(target, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(target->Viewport[2], 1.0f);
    EXPECT_EQ(target->GetWindow(), 0u);
    ASSERT_TRUE(EngineCore::Memory::Alloc(target->Context, true, __FILE__, __LINE__, 0));
    target->Context->Width = 320;
    target->Context->Height = 480;
    LogCapture log;
    // Without a window handle the call reports success but leaves the position at 0, whereas a
    // resize in the same state reports false.
    EXPECT_TRUE(target->SetPosition(5, 6));
    EXPECT_EQ(target->X, 0);
    EXPECT_FALSE(target->ResizeWindow(640, 480));
    // Any value other than zero counts as a handle here. No real window stands behind it.
    target->WindowHandle = 1;
    EXPECT_FALSE(target->ResizeWindow(320, 480));  // the same size
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(target->ResizeWindow(640, 480));
    EXPECT_EQ(log.Count('M', "Resizing window from 320x480 to 640x480"), 1u);
    EXPECT_EQ(target->GetWidth(), 640);
    // The total is taken while both objects are alive. The release must lower it by exactly the
    // sizes of the target and its context, which shows that the target owns the context.
    const uint32_t before = EngineCore::Memory::GetAllocatedBytes();
    target->Release();  // frees its context too
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(),
              before - sizeof(EngineCore::GFXRenderTarget) - sizeof(GFXDeviceContext));
}

TEST_F(GFXDeviceInitFailureTest, FullScreenByteOfTheWindow) {
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(&mDevice);
    // The fifth argument is 1 here and 0 in the other calls of Init in these tests, and it is what
    // IsFullscreen reports afterwards.
    ASSERT_EQ(mDevice.Init(0, 0, 320, 480, 1, 1, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(mDevice.IsFullscreen(), 1);
}

}  // namespace
