// The driver sends each piece of fixed-function state once while draws share it, and again when it
// changes: checked through the recorded GL calls of real draws on the headless context.

#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESStateCache.h"
#include "support/GLCallRecorder.h"
#include "support/GLESTestContext.h"

using EngineCore::GFXColor;
using EngineCore::GFXDeviceContext;
using EngineCore::GLESFunctions;
using EngineCore::GLESStateCache;
using TestSupport::GLCallRecorder;

namespace {

using Ctx = GFXDeviceContext;
using Calls = std::vector<std::string>;

// A call shorter than the prefix compares unequal, so it needs no length check.
bool StartsWith(const std::string& call, const std::string& prefix) { return call.compare(0, prefix.size(), prefix) == 0; }
// The argument is left open: Prefix("glEnable", 3042) gives "glEnable(3042". Callers add "," or
// ")" themselves, or a longer number that begins with the same digits would match too.
std::string Prefix(const char* name, uint32_t first) { return std::string(name) + "(" + std::to_string(first); }

// Keeps two of each object with equal contents, so a draw can switch to another name while nothing
// else about it differs. A send that follows such a switch is then due to the name alone.
class GLESStateCacheTest : public TestSupport::GFXDeviceTest {
protected:
    void SetUp() override {
        TestSupport::GFXDeviceTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the objects would be created on a device that failed to start.
        if (HasFatalFailure()) return;
        // Three vertices of three floats, 12 bytes each, which is the stride SetBaseline sets.
        // With identity matrices they cover the lower left half of the viewport, where the tests
        // read pixel (10, 10).
        const float triangle[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
        const uint16_t indices[3] = {0, 1, 2};
        for (uint32_t& vb : mVertexBuffers) {
            ASSERT_TRUE(mDevice.CreateVertexBuffer(vb, 1, sizeof(triangle), 0));
            ASSERT_TRUE(mDevice.UpdateVertexBuffer(vb, 0, sizeof(triangle), triangle, 0));
        }
        for (uint32_t& ib : mIndexBuffers) {
            ASSERT_TRUE(mDevice.CreateIndexBuffer(ib, 2, sizeof(indices), 0));
            ASSERT_TRUE(mDevice.UpdateIndexBuffer(ib, 0, sizeof(indices), indices, 0));
        }
        const uint8_t texel[4] = {255, 255, 255, 255};
        for (uint32_t& texture : mTextures) ASSERT_TRUE(mDevice.CreateTexture(texture, 3, 1, 1, 1, 0, texel, 3));
    }
    void TearDown() override {
        Ctx& c = *Ctx::Current;
        // The context is reset while the objects still exist, and the base fixture is torn down
        // last because the destroy calls need its device.
        c.Reset();
        for (uint32_t texture : mTextures) mDevice.DestroyTexture(texture);
        for (uint32_t vb : mVertexBuffers) mDevice.DestroyVertexBuffer(vb);
        for (uint32_t ib : mIndexBuffers) mDevice.DestroyIndexBuffer(ib);
        TestSupport::GFXDeviceTest::TearDown();
    }

    // The state every draw of the test starts from: a lit, textured triangle from buffer objects. Setting
    // it again changes nothing, so only what a row changes is new.
    void SetBaseline(Ctx& c) {
        // The viewport and the streams are plain fields written without a dirty bit, unlike the
        // states below that go through SetState. States not listed here, such as blending or
        // culling, keep whatever the previous draw gave them.
        c.Viewport[0] = c.Viewport[1] = 0;
        c.Viewport[2] = 320;
        c.Viewport[3] = 480;
        c.SetState(c.DepthTestEnable, 1u, Ctx::kDirtyDepthTest);
        c.SetState(c.LightingEnable, 1u, Ctx::kDirtyLighting);
        c.SetState(c.MaterialDiffuse, GFXColor(0xFFFFFFFFu), Ctx::kDirtyMaterialDiffuse);
        // The list is rebuilt for each draw, so a second light added by the previous draw is gone
        // and light 0 has its colour and direction back.
        c.DirectionalLights.RemoveAll(false);
        c.DirectionalLights.Add({GFXColor(0xFFFFFFFFu), EngineCore::Vector3(0.0f, 0.0f, 1.0f)});
        c.SetStageTexture(0, mTextures[0]);
        c.StageCount = 1;  // stage 0 is walked by every apply
        c.Streams.Name[Ctx::StreamPosition] = mVertexBuffers[0];
        c.Streams.Stride[Ctx::StreamPosition] = 12;
        // The positions double as texture coordinates. Their values don't matter to the picture,
        // as the textures have a single texel.
        c.Streams.Name[Ctx::StreamTexCoord0] = mVertexBuffers[0];
        c.Streams.Stride[Ctx::StreamTexCoord0] = 12;
        c.Streams.Name[Ctx::StreamColor] = 0;
        c.Streams.Pointer[Ctx::StreamColor] = nullptr;
    }

    uint32_t mVertexBuffers[2] = {0, 0};
    uint32_t mIndexBuffers[2] = {0, 0};
    uint32_t mTextures[2] = {0, 0};
};

// One kind of state: how a draw sets it (variant 0 or 1), and which recorded calls send it. The matrix
// calls depend on the matrix mode and the texture-unit calls on the active unit, which the scan follows.
struct Row {
    const char* name;
    // Runs after SetBaseline on each draw. It has to write variant 0 as well as variant 1, unless
    // the baseline already restores variant 0, or the last draw could not go back.
    std::function<void(Ctx&, int, const uint32_t* vbs, const uint32_t* textures)> set;
    std::function<bool(const std::string& call, uint32_t mode, uint32_t unit)> sends;
    // The index buffer is an argument of the draw call and not a field of the context, so `set`
    // cannot vary it; the test picks it from the variant when this is true.
    bool differentIndexBuffer = false;
};

using Sends = std::function<bool(const std::string&, uint32_t, uint32_t)>;

Sends Named(std::vector<std::string> prefixes) {
    // The prefixes are captured by value because the returned function outlives the argument.
    return [prefixes](const std::string& call, uint32_t, uint32_t) {
        for (const std::string& p : prefixes)
            if (StartsWith(call, p)) return true;
        return false;
    };
}

// Either direction counts as a send: with GL's state unknown, a capability that is to be off needs
// its glDisable just as one that is to be on needs its glEnable.
Sends Capability(uint32_t cap) { return Named({Prefix("glEnable", cap) + ")", Prefix("glDisable", cap) + ")"}); }

// The load calls don't say which matrix they replace, so the mode tracked by the scan tells a
// projection load from a texture one. An identity may be sent by either call, so both count.
Sends MatrixLoadIn(uint32_t wantedMode) {
    return [wantedMode](const std::string& call, uint32_t mode, uint32_t) {
        return mode == wantedMode && (StartsWith(call, "glLoadMatrixf(") || StartsWith(call, "glLoadIdentity("));
    };
}

// Calls for texture unit 0 (the others are walked too after a reset).
Sends OnUnit0(Sends sends) {
    return [sends](const std::string& call, uint32_t mode, uint32_t unit) { return unit == GL_TEXTURE0 && sends(call, mode, unit); };
}

// T is deduced from the field and from the value, so both must have the same type: hence 0u or a
// cast to uint32_t instead of a plain int.
template <typename T> void Set(Ctx& c, T& state, T value, uint32_t bit) { c.SetState(state, value, bit); }

std::vector<Row> Rows() {
    using V = const uint32_t*;
    // World and view matrix look for the same call: a change of either must show up as exactly one
    // glMultMatrixf. Likewise "vertex array" and "array buffer" make the same change and watch its
    // two effects, the pointer and the binding.
    return {
        {"viewport", [](Ctx& c, int v, V, V) { c.Viewport[3] = v ? 240 : 480; }, Named({"glViewport("})},
        {"projection matrix", [](Ctx& c, int v, V, V) { c.ProjectionMatrix.m[0] = v ? 2.0f : 1.0f; },
         MatrixLoadIn(GL_PROJECTION)},
        {"world matrix", [](Ctx& c, int v, V, V) { c.WorldMatrix.m[12] = v ? 0.5f : 0.0f; }, Named({"glMultMatrixf("})},
        {"view matrix", [](Ctx& c, int v, V, V) { c.ViewMatrix.m[13] = v ? 0.5f : 0.0f; }, Named({"glMultMatrixf("})},
        {"colour (unlit)",
         [](Ctx& c, int v, V, V) {
             // The current colour is sent for unlit draws only, and the baseline has just turned
             // lighting on again, so both variants turn it off.
             Set(c, c.LightingEnable, 0u, Ctx::kDirtyLighting);
             Set(c, c.Color, GFXColor(v ? 0x00FF00FFu : 0xFF8000FFu), Ctx::kDirtyColor);
         },
         Named({"glColor4ub("})},
        {"material ambient",
         [](Ctx& c, int v, V, V) { Set(c, c.MaterialAmbient, GFXColor(v ? 0x404040FFu : 0u), Ctx::kDirtyMaterialAmbient); },
         Named({Prefix("glMaterialxv", GL_FRONT_AND_BACK) + "," + std::to_string(GL_AMBIENT) + ","})},
        {"material emission",
         [](Ctx& c, int v, V, V) { Set(c, c.MaterialEmissive, GFXColor(v ? 0x808080FFu : 0u), Ctx::kDirtyMaterialEmissive); },
         Named({Prefix("glMaterialxv", GL_FRONT_AND_BACK) + "," + std::to_string(GL_EMISSION) + ","})},
        {"material specular",
         [](Ctx& c, int v, V, V) { Set(c, c.MaterialSpecular, GFXColor(v ? 0xFFFFFFFFu : 0u), Ctx::kDirtyMaterialSpecular); },
         Named({Prefix("glMaterialxv", GL_FRONT_AND_BACK) + "," + std::to_string(GL_SPECULAR) + ","})},
        {"material shininess", [](Ctx& c, int v, V, V) { Set(c, c.MaterialShininess, v ? 8u : 64u, Ctx::kDirtyMaterialShininess); },
         Named({Prefix("glMaterialx", GL_FRONT_AND_BACK) + "," + std::to_string(GL_SHININESS) + ","})},
        {"light colour", [](Ctx& c, int v, V, V) { c.DirectionalLights[0].Color = v ? 0xFF0000FFu : 0xFFFFFFFFu; },
         Named({Prefix("glLightxv", GL_LIGHT0) + "," + std::to_string(GL_DIFFUSE) + ","})},
        {"light direction", [](Ctx& c, int v, V, V) { c.DirectionalLights[0].Direction.y = v ? 1.0f : 0.0f; },
         Named({Prefix("glLightxv", GL_LIGHT0) + "," + std::to_string(GL_POSITION) + ","})},
        {"lights enabled",
         [](Ctx& c, int v, V, V) {
             // The baseline leaves one light, so this one becomes GL_LIGHT1. Variant 0 adds
             // nothing and expects GL_LIGHT1 to be disabled, once at the first draw and again at
             // the last.
             if (v) c.DirectionalLights.Add({GFXColor(0x808080FFu), EngineCore::Vector3(1.0f, 0.0f, 0.0f)});
         },
         Capability(GL_LIGHT1)},
        {"lighting", [](Ctx& c, int v, V, V) { Set(c, c.LightingEnable, v ? 0u : 1u, Ctx::kDirtyLighting); },
         Capability(GL_LIGHTING)},
        {"element buffer", [](Ctx&, int, V, V) {}, Named({Prefix("glBindBuffer", GL_ELEMENT_ARRAY_BUFFER) + ","}), true},
        {"vertex array", [](Ctx& c, int v, V vbs, V) { c.Streams.Name[Ctx::StreamPosition] = vbs[v]; },
         Named({"glVertexPointer("})},
        {"array buffer", [](Ctx& c, int v, V vbs, V) { c.Streams.Name[Ctx::StreamPosition] = vbs[v]; },
         Named({Prefix("glBindBuffer", GL_ARRAY_BUFFER) + ","})},
        {"colour array",
         [](Ctx& c, int v, V vbs, V) {
             // A stream with a buffer name has its array enabled, and name 0 with a null pointer
             // has it disabled. The buffer holds positions, not colours, which is no matter as
             // only the calls are checked.
             c.Streams.Name[Ctx::StreamColor] = v ? vbs[0] : 0;
             c.Streams.Stride[Ctx::StreamColor] = 12;
         },
         Named({Prefix("glEnableClientState", GL_COLOR_ARRAY) + ")", Prefix("glDisableClientState", GL_COLOR_ARRAY) + ")"})},
        {"texture coordinate array",
         [](Ctx& c, int v, V, V) { c.Streams.Offset[Ctx::StreamTexCoord0] = v ? 4 : 0; }, Named({"glTexCoordPointer("})},
        {"texture binding", [](Ctx& c, int v, V, V textures) { c.SetStageTexture(0, textures[v]); },
         OnUnit0(Named({Prefix("glBindTexture", GL_TEXTURE_2D) + ","}))},
        {"texture unit enable", [](Ctx& c, int v, V, V textures) { c.SetStageTexture(0, v ? 0 : textures[0]); },
         OnUnit0(Capability(GL_TEXTURE_2D))},
        {"texture environment colour",
         [](Ctx& c, int v, V, V) {
             // The mask is 0, so the change names no dirty bit, yet the row still expects one send
             // for each change.
             c.SetState(c.TextureEnvColor, GFXColor(v ? 0x20406080u : 0x000000FFu), 0);
         },
         Named({Prefix("glTexEnvxv", GL_TEXTURE_ENV) + "," + std::to_string(GL_TEXTURE_ENV_COLOR) + ","})},
        {"texture combiner",
         [](Ctx& c, int v, V, V) {
             c.SetStageState(0, &Ctx::TextureStage::ColorOp, v ? Ctx::kCombineAdd : Ctx::kCombineModulate,
                             Ctx::kStageDirtyColorOp);
         },
         Named({Prefix("glTexEnvx", GL_TEXTURE_ENV) + "," + std::to_string(GL_COMBINE_RGB) + ","})},
        {"texture sampling",
         [](Ctx& c, int v, V, V) {
             c.SetStageState(0, &Ctx::TextureStage::WrapU, v ? Ctx::kWrapClamp : Ctx::kWrapRepeat, Ctx::kStageDirtyWrapU);
         },
         Named({Prefix("glTexParameterx", GL_TEXTURE_2D) + "," + std::to_string(GL_TEXTURE_WRAP_S) + ","})},
        {"texture matrix",
         [](Ctx& c, int v, V, V) {
             // The matrix is written directly and starts from identity, so the 0.5 of a variant 1
             // draw is not left behind when the last draw goes back. Draws 4 and 5 write the same
             // values again and must send nothing.
             c.Stages[0].TextureMatrix.SetIdentity();
             c.SetStageState(0, &Ctx::TextureStage::TextureMatrixEnable, static_cast<uint32_t>(v),
                             Ctx::kStageDirtyTextureMatrix);
             // Elements 12 and 13 hold the x and y translation in GL's column order. The value
             // only has to be in place before ApplyStates.
             if (v) c.Stages[0].TextureMatrix.m[12] = 0.5f;
         },
         MatrixLoadIn(GL_TEXTURE)},
        {"blending", [](Ctx& c, int v, V, V) { Set(c, c.BlendEnable, static_cast<uint32_t>(v), Ctx::kDirtyBlendEnable); },
         Capability(GL_BLEND)},
        {"blend function", [](Ctx& c, int v, V, V) { Set(c, c.BlendDst, v ? Ctx::kBlendOne : Ctx::kBlendInvSrcAlpha, Ctx::kDirtyBlendDst); },
         Named({"glBlendFunc("})},
        {"depth test", [](Ctx& c, int v, V, V) { Set(c, c.DepthTestEnable, v ? 0u : 1u, Ctx::kDirtyDepthTest); },
         Capability(GL_DEPTH_TEST)},
        {"depth function", [](Ctx& c, int v, V, V) { Set(c, c.DepthFunc, v ? Ctx::kCompareGreater : Ctx::kCompareLessEqual, Ctx::kDirtyDepthFunc); },
         Named({"glDepthFunc("})},
        {"depth writes", [](Ctx& c, int v, V, V) { Set(c, c.DepthWriteEnable, static_cast<uint32_t>(v), Ctx::kDirtyDepthWrite); },
         Named({"glDepthMask("})},
        {"culling", [](Ctx& c, int v, V, V) { Set(c, c.CullEnable, static_cast<uint32_t>(v), Ctx::kDirtyCullEnable); },
         Capability(GL_CULL_FACE)},
        {"cull face", [](Ctx& c, int v, V, V) { Set(c, c.CullFace, v ? Ctx::kFaceFront : Ctx::kFaceBack, Ctx::kDirtyCullFace); },
         Named({"glCullFace("})},
        {"alpha test", [](Ctx& c, int v, V, V) { Set(c, c.AlphaTestEnable, static_cast<uint32_t>(v), Ctx::kDirtyAlphaTestEnable); },
         Capability(GL_ALPHA_TEST)},
        {"alpha function", [](Ctx& c, int v, V, V) { Set(c, c.AlphaRef, v ? 0.5f : 0.0f, Ctx::kDirtyAlphaRef); },
         Named({"glAlphaFuncx("})},
        {"fog colour", [](Ctx& c, int v, V, V) { Set(c, c.FogColor, GFXColor(v ? 0xFF0000FFu : 0x000000FFu), Ctx::kDirtyFogColor); },
         Named({"glFogxv("})},
    };
}

TEST_F(GLESStateCacheTest, EachStateIsSentOnceWhileDrawsShareItAndAgainWhenItChanges) {
    // Variants of the seven draws: three share variant 0, one changes to 1, two share it, one goes back.
    const int variants[7] = {0, 0, 0, 1, 1, 1, 0};
    // Calls expected before each draw: one at draw 0, where GL's state is unknown, one at draw 3
    // for the change and one at draw 6 for the way back. More than one at these draws is a failure
    // too, as is any at the others.
    const int expected[7] = {1, 0, 0, 1, 0, 0, 1};
    for (const Row& row : Rows()) {
        Ctx& c = *Ctx::Current;
        // Undoes what the previous row set in the context, so that a row does not depend on its
        // place in the table.
        c.Reset();
        // A context whose GL state nothing is known of: the first draw sends what it needs.
        mDevice.InvalidateAPIStateCache();
        GLCallRecorder recorder;
        recorder.Start();
        for (int draw = 0; draw < 7; ++draw) {
            // The baseline comes first, since it would overwrite the row's value otherwise. It
            // also makes the states flip between draws: in the lighting row, draw 4 sets lighting
            // to 1 and then back to 0 before ApplyStates. GL already has it off, so nothing may be
            // sent.
            SetBaseline(c);
            row.set(c, variants[draw], mVertexBuffers, mTextures);
            c.ApplyStates();
            const uint32_t ib = mIndexBuffers[row.differentIndexBuffer ? variants[draw] : 0];
            c.DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, ib);
        }
        recorder.Stop();
        // Count the calls of the row's state between draws, following the matrix mode.
        std::vector<int> sent(1, 0);
        // Both start at 0, which is no valid matrix mode or unit: a matrix load before the first
        // glMatrixMode, or a texture call before the first glActiveTexture, is not counted for the
        // rows that depend on them.
        uint32_t mode = 0, unit = 0;
        for (const std::string& call : recorder.Calls()) {
            // 13 and 16 are the lengths of "glMatrixMode(" and "glActiveTexture(", so the
            // substring begins with the decimal argument; stoul stops at the closing bracket.
            if (StartsWith(call, "glMatrixMode(")) mode = static_cast<uint32_t>(std::stoul(call.substr(13)));
            if (StartsWith(call, "glActiveTexture(")) unit = static_cast<uint32_t>(std::stoul(call.substr(16)));
            if (row.sends(call, mode, unit)) ++sent.back();
            // Each draw closes its count and opens the next, so sends are credited to the draw
            // they precede, including an index buffer bound inside DrawIndexedBuffer.
            if (StartsWith(call, "glDrawElements(")) sent.push_back(0);
        }
        // Seven closed counts and the open one after the last draw, which is not compared. Fatal,
        // because the loop below indexes `sent` by draw.
        ASSERT_EQ(sent.size(), 8u) << row.name;
        for (int draw = 0; draw < 7; ++draw) EXPECT_EQ(sent[draw], expected[draw]) << row.name << ", draw " << draw;
    }
}

TEST_F(GLESStateCacheTest, ADrawLikeThePreviousOneSendsNothingButItsDraw) {
    Ctx& c = *Ctx::Current;
    c.Reset();
    SetBaseline(c);
    c.ApplyStates();
    // Not recorded: this draw only brings GL to the baseline, so that the recorded one has nothing
    // left to change.
    c.DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, mIndexBuffers[0]);
    GLCallRecorder recorder;
    recorder.Start();
    c.Reset();  // a reset walks every state again; GL holds them all already
    SetBaseline(c);
    c.ApplyStates();
    c.DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, mIndexBuffers[0]);
    recorder.Stop();
    // The whole list is compared, so even a repeated buffer binding would fail. The null pointer
    // is offset 0 into the bound index buffer.
    EXPECT_EQ(recorder.Calls(),
              (Calls{GLCallRecorder::Call("glDrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, static_cast<const void*>(nullptr))}));
}

TEST_F(GLESStateCacheTest, LitDrawsOfDifferentColoursLeaveGLsColourAloneAndAnUnlitDrawSendsIt) {
    Ctx& c = *Ctx::Current;
    c.Reset();
    // With the cached colour unknown, the absence of glColor4ub cannot come from a colour that
    // happened to match the cached one.
    mDevice.InvalidateAPIStateCache();
    GLCallRecorder recorder;
    recorder.Start();
    // Lit without colour material, the current colour reaches no pixel: changing it draw after draw would
    // only slow the driver down.
    const uint32_t colors[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
    for (uint32_t color : colors) {
        SetBaseline(c);
        c.SetState(c.Color, GFXColor(color), Ctx::kDirtyColor);
        c.ApplyStates();
        c.DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, mIndexBuffers[0]);
    }
    EXPECT_TRUE(recorder.CallsNamed({"glColor4ub"}).empty());
    // The first unlit draw sends the colour it wants, and the pixels show it.
    SetBaseline(c);
    c.SetState(c.LightingEnable, 0u, Ctx::kDirtyLighting);
    // Depth testing and the texture are switched off so that the pixel shows the plain colour,
    // whatever depth the three lit draws left behind.
    c.SetState(c.DepthTestEnable, 0u, Ctx::kDirtyDepthTest);
    c.SetStageTexture(0, 0);
    // The same colour as the last lit draw, so the context holds it already although GL was never
    // given it. The send must therefore depend on what GL has, not on whether this value changed.
    c.SetState(c.Color, GFXColor(0x0000FFFFu), Ctx::kDirtyColor);
    c.ApplyStates();
    c.DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, mIndexBuffers[0]);
    recorder.Stop();
    // Red is in the top byte: 0x0000FFFF unpacks to 0, 0, 255, 255.
    EXPECT_EQ(recorder.CallsNamed({"glColor4ub"}), (Calls{GLCallRecorder::Call("glColor4ub", 0, 0, 255, 255)}));
    const TestSupport::Pixel p = ReadPixel(10, 10);
    EXPECT_EQ(p.b, 255);
    EXPECT_EQ(p.r, 0);
    EXPECT_EQ(p.g, 0);
}

TEST_F(GLESStateCacheTest, DeletedObjectsAreForgottenSoANameGivenAgainIsSetUpAgain) {
    GLESStateCache& gs = GLESStateCache::Instance();
    mDevice.InvalidateAPIStateCache();
    // Calls the cache directly, without the device context. The order matters: a texture parameter
    // applies to the bound texture, and a vertex pointer takes the array buffer bound at that
    // moment.
    auto use = [&] {
        const GLESFunctions& gl = GLESFunctions::Get();  // the recorder's table while it runs
        gs.BindTexture(gl, 0, mTextures[0]);
        gs.TexParameter(gl, 0, GL_TEXTURE_WRAP_S, GL_REPEAT);
        gs.ArrayPointer(gl, GL_VERTEX_ARRAY, 0, 3, GL_FLOAT, 12, mVertexBuffers[0], nullptr);
    };
    // Fills the cache before recording; the second run must then be silent.
    use();
    GLCallRecorder recorder;
    recorder.Start();
    use();
    EXPECT_TRUE(recorder.Calls().empty());
    // The texture and the buffer go; a driver may hand their names out again, so all of it is sent afresh.
    gs.TextureDeleted(mTextures[0]);
    // Only the cache is told of the deletion here. The GL objects still exist, so the names can be
    // bound again right away.
    gs.BufferDeleted(mVertexBuffers[0]);
    use();
    recorder.Stop();
    EXPECT_EQ(recorder.Calls(),
              (Calls{GLCallRecorder::Call("glBindTexture", GL_TEXTURE_2D, mTextures[0]),
                     GLCallRecorder::Call("glTexParameterx", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT),
                     GLCallRecorder::Call("glBindBuffer", GL_ARRAY_BUFFER, mVertexBuffers[0]),
                     GLCallRecorder::Call("glVertexPointer", 3, GL_FLOAT, 12, static_cast<const void*>(nullptr))}));

    // Through the device: the draws after new objects took the place of the old ones show the new texture.
    Ctx& c = *Ctx::Current;
    c.Reset();
    SetBaseline(c);
    c.ApplyStates();
    c.DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, mIndexBuffers[0]);
    // Each object is destroyed just before its successor is created, which gives the driver the
    // chance to reuse the name. The new name is stored in the same array slot, where SetBaseline
    // picks it up.
    mDevice.DestroyVertexBuffer(mVertexBuffers[0]);
    ASSERT_TRUE(mDevice.CreateVertexBuffer(mVertexBuffers[0], 1, 36, 0));
    const float triangle[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
    ASSERT_TRUE(mDevice.UpdateVertexBuffer(mVertexBuffers[0], 0, sizeof(triangle), triangle, 0));
    mDevice.DestroyTexture(mTextures[0]);
    // Blue in place of the white texel of SetUp.
    const uint8_t texel[4] = {0, 0, 255, 255};
    ASSERT_TRUE(mDevice.CreateTexture(mTextures[0], 3, 1, 1, 1, 0, texel, 3));
    SetBaseline(c);
    c.SetState(c.LightingEnable, 0u, Ctx::kDirtyLighting);
    c.SetState(c.DepthTestEnable, 0u, Ctx::kDirtyDepthTest);
    // Replacing with the texture as source makes the pixel the texel itself, with no vertex colour
    // mixed in.
    c.SetStageState(0, &Ctx::TextureStage::ColorOp, Ctx::kCombineReplace, Ctx::kStageDirtyColorOp);
    c.SetStageState(0, &Ctx::TextureStage::ColorArg0, Ctx::kSourceTexture, Ctx::kStageDirtyColorArg0);
    c.ApplyStates();
    c.DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, mIndexBuffers[0]);
    const TestSupport::Pixel p = ReadPixel(10, 10);
    // Blue is 255 in the old white texel as well; the red of 0 below is what proves that the new
    // texture was used.
    EXPECT_EQ(p.b, 255);
    EXPECT_EQ(p.r, 0);
}

TEST_F(GLESStateCacheTest, CallsOfOtherCodeAreForgottenThroughTheDevice) {
    Ctx& c = *Ctx::Current;
    c.Reset();
    SetBaseline(c);
    c.SetState(c.BlendEnable, 1u, Ctx::kDirtyBlendEnable);
    c.ApplyStates();
    // Other code on the context: blending off, another viewport, the texture unbound.
    glDisable(GL_BLEND);
    glViewport(0, 0, 10, 10);
    glBindTexture(GL_TEXTURE_2D, 0);
    mDevice.InvalidateAPIStateCache();
    GLCallRecorder recorder;
    recorder.Start();
    c.Reset();
    SetBaseline(c);
    c.SetState(c.BlendEnable, 1u, Ctx::kDirtyBlendEnable);
    c.ApplyStates();
    recorder.Stop();
    const Calls& calls = recorder.Calls();
    // Looks for a call anywhere in the list, so neither the order nor the other calls sent after
    // the invalidation matter.
    auto has = [&calls](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    EXPECT_TRUE(has(GLCallRecorder::Call("glEnable", GL_BLEND)));
    EXPECT_TRUE(has(GLCallRecorder::Call("glViewport", 0, 0, 320, 480)));
    EXPECT_TRUE(has(GLCallRecorder::Call("glBindTexture", GL_TEXTURE_2D, mTextures[0])));
    // Asks GL itself, to show that the recorded calls also took effect: the height is back from 10
    // to 480 and blending is on.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[3], 480);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

}  // namespace
