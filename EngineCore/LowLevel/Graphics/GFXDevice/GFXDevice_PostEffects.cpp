// Full-screen post-effect drawing, the effect-program keys and the shadow split inputs. The fixed-function
// drivers of this platform prepare no effect program, so of the full-screen draws only the flat colour
// draws; the program effects check their inputs and answer false.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

#include <cstring>
#include <utility>

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;
constexpr uint32_t kDriverSwappedColours = 4;

// Writes the quad (-1,-1) (1,-1) (1,1) (-1,1) with one colour and texture coordinates (0,0)..(w,h) at the
// running end of helper buffer 0 and draws it as a fan.
void DrawFullScreenQuad(GFXDevice& device, const uint8_t rgba[4], float w, float h) {
    GFXDevice::HelperVertexBuffer& helper = device.HelperVertexBuffers[0];
    GFXVertexBuffer* buffer = helper.Buffer;
    if (!buffer) return;
    uint32_t start = helper.EndVertex;
    // The helper buffer is used as a ring. The quad must end before the last vertex, or it starts
    // again at 0: with 64 vertices a running end of 56 fits (60 < 64), while 60 wraps because 64
    // >= 64.
    if (start + 4 >= buffer->VertexCount) start = 0;
    // A failed lock returns before the running end moves, so the next quad tries the same place.
    if (!buffer->Lock(2, start, 4, 2)) return;
    static const float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float uv[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const bool fixed = (buffer->Flags & GFXVertexBuffer::kFlagFixedPoint) != 0;
    auto put = [fixed](uint8_t* at, const float* values, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            if (fixed) {
                // Fixed-point buffers hold 16.16 values, so 1.0 is written as 65536 and -1.0 as
                // -65536. Both forms take four bytes, which keeps the attribute offsets the same.
                const int32_t f = static_cast<int32_t>(values[k] * 65536.0f);
                std::memcpy(at + 4 * k, &f, 4);
            } else {
                std::memcpy(at + 4 * k, &values[k], 4);
            }
        }
    };
    const int8_t* offsets = buffer->AttributeOffsets;
    for (uint32_t v = 0; v < 4; ++v) {
        // The locked memory is addressed from the first locked vertex, so v counts from 0 here and
        // start is not added.
        uint8_t* vertex = buffer->LockedData + v * buffer->Stride;
        const float position[3] = {kCorners[v][0], kCorners[v][1], 0.0f};
        // A negative offset means the buffer's format lacks that attribute, and it is skipped.
        if (offsets[GFXVertexBuffer::kPosition] >= 0) put(vertex + offsets[GFXVertexBuffer::kPosition], position, 3);
        if (offsets[GFXVertexBuffer::kTexCoord0] >= 0) put(vertex + offsets[GFXVertexBuffer::kTexCoord0], uv[v], 2);
        if (offsets[GFXVertexBuffer::kColor] >= 0) std::memcpy(vertex + offsets[GFXVertexBuffer::kColor], rgba, 4);
    }
    buffer->Unlock();
    // The range is recorded before the draw, and its end is where the next quad will begin.
    helper.FirstVertex = start;
    helper.EndVertex = start + 4;
    // The corners run round the edge, so the fan gives the triangles 0-1-2 and 0-2-3, which
    // together cover the square.
    device.SetPrimitiveType(GFXDevice::kPrimitiveTriangleFan);
    device.DrawBoundBuffers();
}

}  // namespace

// Prepares for drawing quads given directly in the -1..1 range: world and view become identity and
// the projection maps that square onto the viewport. The matrices and buffers are set first
// because SetupMatrices and SetupVertexStreams come after them. DrawFullScreenQuad binds no buffer
// itself and relies on helper buffer 0 being bound here.
bool GFXDevice::BeginPostRenderEffectDrawing() {
    Ctx* c = Ctx::Current;
    if (c) c->Reset();
    EmptyLightLists();
    ViewMatrix.SetIdentity();
    WorldMatrix.SetIdentity();
    InverseWorldMatrix.SetIdentity();
    ProjectionMatrix.SetOrthoOffCenter(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), -1.0f, 1.0f);
    SetIndexBuffer(nullptr);
    SetVertexBuffer(HelperVertexBuffers[0].Buffer);
    // The quad carries its own colours, so the same buffer is also the colour source;
    // SetupVertexStreams reads colours only from this binding.
    SetVertexColorBuffer(HelperVertexBuffers[0].Buffer);
    SetTangentBuffer(nullptr);
    SetupViewport();
    SetupMatrices();
    SetupVertexStreams();
    if (c) {
        SetScreenOverlayStates(*c, 0u, 0u);
        if (DeviceCaps.CombinerScaleSupport) {
            // The unit count reported by the driver is capped at the number of stages the context
            // keeps.
            const uint32_t units = DeviceCaps.MaxTextureUnits < Ctx::kMaxStages ? DeviceCaps.MaxTextureUnits : Ctx::kMaxStages;
            for (uint32_t i = 0; i < units; ++i) {
                c->SetStageTexture(i, 0);
                c->SetStageState(i, &Ctx::TextureStage::WrapU, Ctx::kWrapClamp, Ctx::kStageDirtyWrapU);
                c->SetStageState(i, &Ctx::TextureStage::WrapV, Ctx::kWrapClamp, Ctx::kStageDirtyWrapV);
                c->SetStageState(i, &Ctx::TextureStage::MinFilter, Ctx::kFilterMinLinear, Ctx::kStageDirtyMinFilter);
                c->SetStageState(i, &Ctx::TextureStage::MagFilter, Ctx::kFilterMagLinear, Ctx::kStageDirtyMagFilter);
                c->SetStageState(i, &Ctx::TextureStage::TextureMatrixEnable, 0u, Ctx::kStageDirtyTextureMatrix);
                c->SetStageState(i, &Ctx::TextureStage::TexCoordGen, Ctx::kTexCoordGenNone, Ctx::kStageDirtyTexCoordGen);
            }
        }
    }
    PostEffectDrawing = 1;
    return true;
}

// Counterpart of BeginPostRenderEffectDrawing: it unbinds the helper buffer and clears the flag.
// The matrices and the context states changed there are not put back, so the next draw has to set
// its own.
bool GFXDevice::EndPostRenderEffectDrawing() {
    SetIndexBuffer(nullptr);
    SetVertexBuffer(nullptr);
    SetVertexColorBuffer(nullptr);
    SetMaterial(nullptr);
    ResetPerDrawFlags();
    PostEffectDrawing = 0;
    return true;
}

// Picks the blend factors for a full-screen draw. Opacity itself is not stored; it only decides
// whether modes 0 and 1 can go without blending, so the caller must already have worked it into
// the source colour. A mode above 4 leaves the blending as it was and still answers true.
bool GFXDevice::SetFullScreenBlendMode(uint8_t mode, float opacity) {
    Ctx* c = Ctx::Current;
    if (!c || mode > 4) return true;
    auto blend = [c](uint32_t enable, uint32_t src, uint32_t dst) {
        c->SetState(c->BlendEnable, enable, Ctx::kDirtyBlendEnable);
        // With blending off the factors have no effect, so they keep their old values.
        if (!enable) return;
        c->SetState(c->BlendSrc, src, Ctx::kDirtyBlendSrc);
        c->SetState(c->BlendDst, dst, Ctx::kDirtyBlendDst);
    };
    const bool opaque = opacity >= 1.0f;
    switch (mode) {
    // Below full opacity the destination factor is zero, so the source is darkened by its alpha
    // and the old picture is lost, unlike mode 1, which keeps the remainder of it.
    case 0: opaque ? blend(0, 0, 0) : blend(1, Ctx::kBlendSrcAlpha, Ctx::kBlendZero); break;
    case 1: opaque ? blend(0, 0, 0) : blend(1, Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha); break;
    // The result is destination times source: white leaves the picture alone and black clears it.
    case 2: blend(1, Ctx::kBlendZero, Ctx::kBlendSrcColor); break;
    // Source times destination is added twice, giving 2 * source * destination, so a source of 0.5
    // leaves the picture unchanged, darker values darken and brighter ones brighten.
    case 3: blend(1, Ctx::kBlendDstColor, Ctx::kBlendSrcColor); break;
    default: blend(1, Ctx::kBlendSrcAlpha, Ctx::kBlendOne); break;
    }
    return true;
}

bool GFXDevice::DrawFullScreenColor(GFXColor color, uint8_t mode, float opacity) {
    uint8_t r = color.GetR8(), b = color.GetB8();
    // The bytes go into the vertex as they are, so for this driver kind red and blue trade places
    // beforehand.
    if (Kind == kDriverSwappedColours) std::swap(r, b);
    const uint8_t source[4] = {r, color.GetG8(), b, color.GetA8()};
    uint8_t rgba[4];
    for (int k = 0; k < 4; ++k) {
        // All four channels are scaled, not just alpha. An opacity of 0.5 turns 255 into 127.5,
        // which is cut to 127.
        const float v = opacity * source[k] / 255.0f * 255.0f;
        // The negated test also sends NaN to 0, and values from 255 up are capped before the cast,
        // because converting an out-of-range float to a byte is undefined.
        rgba[k] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
    }
    if (Ctx* c = Ctx::Current) {
        c->FragmentProgram = 0;
        // Without a texture on stage 0 the quad shows its vertex colour alone, which is why the
        // texture coordinates passed below are all zero.
        c->SetStageTexture(0, 0);
    }
    SetFullScreenBlendMode(mode, opacity);
    DrawFullScreenQuad(*this, rgba, 0.0f, 0.0f);
    return true;
}

// Effect programs ---------------------------------------------------------------------------------------

namespace {
// Destroys one program through the driver kind: no kind of this platform has programs to destroy.
void DestroyProgram(uint32_t) {}

// Reports the size of each cached and each slotted program as freed, then empties both places.
// Used slots are reset, so a second call finds no handle and reports nothing twice. The cache is
// emptied last, since the first loop still reads it.
template <typename Table> void ReleasePrograms(Table& cache, GFXDevice::VertexProgram* slots, uint32_t count) {
    for (uint32_t i = 0; i < cache.GetCount(); ++i) {
        Memory::NotifyDeviceFree(MemoryTag::Shaders, cache.GetAt(i).Size);
        DestroyProgram(cache.GetAt(i).Handle);
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!slots[i].Handle) continue;
        Memory::NotifyDeviceFree(MemoryTag::Shaders, slots[i].Size);
        DestroyProgram(slots[i].Handle);
        slots[i] = GFXDevice::VertexProgram{};
    }
    cache.RemoveAll(true);
}
}  // namespace

void GFXDevice::ReleaseFragmentPrograms() {
    ReleasePrograms(FragmentPrograms, FragmentProgramSlots, kFragmentProgramSlots);
}

void GFXDevice::ReleaseVertexPrograms() {
    ReleasePrograms(VertexPrograms, VertexProgramSlots, kVertexProgramSlots);
    LinkedPrograms.RemoveAll(true);
}

uint8_t GFXDevice::PrepareEffectProgram(uint32_t) const {
    // Every driver kind's preparation entry answers 0: no kind of this platform runs programs.
    return 0;
}

namespace {
// The fixed effect programs, by the slot each effect prepares.
enum EffectProgram : uint32_t {
    kProgramFullScreenTexture, kProgramColorAdjust, kProgramLuminance, kProgramHorizontalBlur,
    kProgramVerticalBlur, kProgramDistortion, kProgramDepthTint, kProgramDepthBlur, kProgramBloomBright,
    kProgramMonochrome, kProgramDepthColor
};
}  // namespace

// This and the effect draws below share one pattern: the null test comes first, so no program is
// prepared without its input texture, and the unnamed parameters have no influence on the answer.
bool GFXDevice::DrawFullScreenTexture(GFXTexture* texture, uint8_t, float) {
    return texture && PrepareEffectProgram(kProgramFullScreenTexture);
}
bool GFXDevice::DrawColorAdjust(GFXTexture* texture, uint8_t, float, float, float, float) {
    return texture && PrepareEffectProgram(kProgramColorAdjust);
}
bool GFXDevice::DrawLuminanceFilter(GFXTexture* texture, uint8_t, float, float, float) {
    return texture && PrepareEffectProgram(kProgramLuminance);
}
bool GFXDevice::DrawHorizontalBlur(GFXTexture* texture, uint8_t, float) {
    return texture && PrepareEffectProgram(kProgramHorizontalBlur);
}
bool GFXDevice::DrawVerticalBlur(GFXTexture* texture, uint8_t, float) {
    return texture && PrepareEffectProgram(kProgramVerticalBlur);
}
bool GFXDevice::DrawDistortion(GFXTexture* texture, uint8_t, float, float, float, float) {
    return texture && PrepareEffectProgram(kProgramDistortion);
}
// The colour comes as a plain value, so the depth texture is the only input that can be missing.
bool GFXDevice::DrawDepthTint(GFXColor, uint8_t, float, float, GFXTexture* depth, float, float) {
    return depth && PrepareEffectProgram(kProgramDepthTint);
}
bool GFXDevice::DrawDepthBlur(GFXTexture* texture, uint8_t, float, GFXTexture* depth, float, float, float, float) {
    return texture && depth && PrepareEffectProgram(kProgramDepthBlur);
}
bool GFXDevice::DrawBloomBrightPass(GFXTexture* texture, uint8_t, float, float, float) {
    return texture && PrepareEffectProgram(kProgramBloomBright);
}
bool GFXDevice::DrawMonochromeFilter(GFXTexture* texture, uint8_t, float, float, float, float) {
    return texture && PrepareEffectProgram(kProgramMonochrome);
}
bool GFXDevice::DrawDepthColorEffect(GFXColor, uint8_t, float, float, GFXTexture* depth, float, float) {
    return depth && PrepareEffectProgram(kProgramDepthColor);
}

// Fills one four-part constant: tiling twice, then the phase, then the amplitude. Amplitude is
// held to 0..1 and tiling to 0.1..1000. Frequency becomes radians per unit of time and is capped
// at 10 turns, so a frequency of 2 at time 0.5 gives 12.566 * 0.5 = 6.283, one full turn. Zero or
// negative frequency freezes the phase at 0, and the comparisons are written so that a NaN
// amplitude, frequency or tiling takes the lowest value.
void GFXDevice::ComputeDistortionConstants(float amplitude, float frequency, float tiling, float time, float c0[4]) {
    const float a = !(amplitude > 0.0f) ? 0.0f : amplitude > 1.0f ? 1.0f : amplitude;
    float f = 0.0f;
    if (frequency > 0.0f) f = frequency < 10.0f ? 6.2831855f * frequency : 62.831856f;
    const float t = !(tiling > 0.1f) ? 0.1f : tiling > 1000.0f ? 1000.0f : tiling;
    c0[0] = t;
    c0[1] = t;
    c0[2] = time * f;
    c0[3] = a;
}

uint32_t GFXDevice::ComputeVertexProgramKey(const uint8_t o[20]) const {
    if (!DeviceCaps.VertexProgramSupport) return 0;
    static const uint8_t kShift[20] = {0, 3, 5, 7, 23, 8, 21, 22, 24, 25, 26, 27, 9, 12, 15, 18, 11, 14, 17, 20};
    uint32_t key = 0;
    // Options are not masked, so each must fit in the bits before the next used shift, or two
    // option sets could share a key. Option 0 has three bits: 5 there and 2 in option 1 give 5 |
    // (2 << 3) = 21.
    for (uint32_t i = 0; i < 20; ++i) key |= static_cast<uint32_t>(o[i]) << kShift[i];
    return key;
}

uint32_t GFXDevice::ComputeFragmentProgramKey(const FragmentOptionSet& o) const {
    if (!DeviceCaps.FragmentProgramSupport) return 0;
    auto at = [](uint8_t v, uint32_t bit) { return static_cast<uint32_t>(v) << bit; };
    // The same rule holds here: both light counts have two bits and so may not exceed 3. Two
    // directional lights and one point light add (2 << 10) + (1 << 12) = 6144.
    return at(o.CombinerMode, 0) | at(o.BaseOption, 8) | at(o.Fog, 9) | at(o.DirectionalLightCount, 10) |
           at(o.PointLightCount, 12) | at(o.SpecularMap, 14) | at(o.NormalMap, 15) | at(o.PerPixelOption, 16) |
           at(o.SpecularLighting, 17) | at(o.NormalMapOption, 18) | at(o.SpecularMapOption, 19) |
           at(o.LightMap, 21) | at(o.NormalMapAlpha, 22) | at(o.EffectMap1ProgramsOnly, 23) |
           at(o.ForceBlending, 24) | at(o.ProgramColor, 25) | at(o.FragmentOption2, 26) |
           at(o.EffectMap1Attenuated, 28) | at(o.NormalMapFaded, 29);
}

// Shadow split inputs ----------------------------------------------------------------------------------

bool GFXDevice::SetShadowSplitMapA(uint8_t split, GFXTexture* texture) {
    // A split index of 4 or more is ignored, yet the answer is true, so callers cannot detect it
    // from the result.
    if (split < 4) ReplaceReference(ShadowSplitMapA[split], texture);
    return true;
}

bool GFXDevice::SetShadowSplitMapB(uint8_t split, GFXTexture* texture) {
    if (split < 4) ReplaceReference(ShadowSplitMapB[split], texture);
    return true;
}

bool GFXDevice::SetShadowSplitMapC(uint8_t split, GFXPBuffer* pbuffer) {
    if (split < 4) ReplaceReference(ShadowSplitMapC[split], pbuffer);
    return true;
}

void GFXDevice::ReleaseShadowSplitMaps() {
    for (uint8_t i = 0; i < 4; ++i) {
        ReplaceReference(ShadowSplitMapA[i], nullptr);
        ReplaceReference(ShadowSplitMapB[i], nullptr);
        ReplaceReference(ShadowSplitMapC[i], nullptr);
    }
}

}  // namespace EngineCore
