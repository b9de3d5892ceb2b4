// Drawing a bound vertex buffer with a bound material: the effective opacity, the split of the active
// lights into additive passes, the vertex streams of each pass (skinned buffers through the skinning
// buffer) and the fall-back of the per-pass light limits when a pass cannot be set up.

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;
constexpr int kCategoryRendering = 2;
constexpr uint32_t kDriverGLES = 2;
constexpr uint32_t kDriverSwappedColours = 4;


// Points one stream at an attribute of b. If the buffer lacks the attribute, the stream keeps what
// it had, which after the clearing in SetupVertexStreams means empty. The base is in bytes and
// selects a later starting vertex.
void Feed(Ctx::VertexArray& s, uint32_t stream, const GFXVertexBuffer* b, uint32_t attribute, uint32_t base = 0) {
    const int8_t at = b->AttributeOffsets[attribute];
    if (at < 0) return;
    s.Name[stream] = b->DeviceBuffer;
    // A device buffer is addressed by name and offset with a null pointer; otherwise the stream
    // reads the buffer's data in main memory.
    s.Pointer[stream] = b->DeviceBuffer ? nullptr : b->Data;
    s.Stride[stream] = b->Stride;
    s.Offset[stream] = base + static_cast<uint32_t>(at);
}

}  // namespace

void GFXDevice::ClearLights() { EmptyLightLists(); }

bool GFXDevice::SetupVertexStreams() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    // Streams are cleared first because Feed skips absent attributes, and a stream from the
    // previous draw would otherwise stay in use.
    std::memset(&c->Streams, 0, sizeof(c->Streams));
    VertexColorsPresent = 0;
    LightMapCoordsPresent = 0;
    GFXVertexBuffer* v = VertexBuffer;
    if (!v) {
        c->SetState(c->ColorMaterialEnable, 0u, Ctx::kDirtyColorMaterial);
        return true;
    }
    // Drivers that take 16.16 vertices get the buffer in that form.
    if (DeviceCaps.FixedPointVertexSupport) v->ConvertFixedPoint(true);
    const HelperVertexBuffer& skinning = HelperVertexBuffers[1];
    if (SkinnedDraw && SkinnedVerticesWritten && skinning.Buffer) {
        // UV set 1 is never skinned.
        const GFXVertexBuffer* b = skinning.Buffer;
        // Skinned vertices may begin anywhere in the helper buffer. With first vertex 100 and a
        // stride of 32 the base is 3200 bytes, and an attribute at offset 12 is then read from
        // 3212.
        const uint32_t base = skinning.FirstVertex * b->Stride;
        Feed(c->Streams, Ctx::StreamPosition, b, GFXVertexBuffer::kPosition, base);
        Feed(c->Streams, Ctx::StreamNormal, b, GFXVertexBuffer::kNormal, base);
        Feed(c->Streams, Ctx::StreamTexCoord0, b, GFXVertexBuffer::kTexCoord0, base);
    } else {
        Feed(c->Streams, Ctx::StreamPosition, v, GFXVertexBuffer::kPosition);
        Feed(c->Streams, Ctx::StreamNormal, v, GFXVertexBuffer::kNormal);
        Feed(c->Streams, Ctx::StreamTexCoord0, v, GFXVertexBuffer::kTexCoord0);
        if (Kind != kDriverSwappedColours || v->Format == 11 || v->Format == 14)
            Feed(c->Streams, Ctx::StreamTexCoord1, v, GFXVertexBuffer::kTexCoord1);
        if (ProgramSkinning) {
            Feed(c->Streams, Ctx::StreamSkinWeights, v, GFXVertexBuffer::kSkinWeights);
            Feed(c->Streams, Ctx::StreamSkinIndices, v, GFXVertexBuffer::kSkinIndices);
        }
    }
    if (UseFragmentPrograms && TangentBuffer) Feed(c->Streams, Ctx::StreamTangent, TangentBuffer, GFXVertexBuffer::kTangent);

    const uint32_t flags = Material ? Material->Flags : 0;
    const bool lightMapMode = (flags & GFXMaterial::kFlagVertexColors) && (flags & GFXMaterial::kFlagVertexColorMode);
    // The light map belongs to the first pass only; in an additive pass its light would be added
    // again.
    if (LightMapUVBuffer && LightMapTexture && lightMapMode && !AdditivePass) {
        if (DeviceCaps.FixedPointVertexSupport) LightMapUVBuffer->ConvertFixedPoint(true);
        const uint8_t set = LightMapUVBuffer->LightMapUVSet;
        // A set other than 0 or 1 falls to the third coordinate set.
        const uint32_t attribute = set == 0 ? GFXVertexBuffer::kTexCoord0
                                   : set == 1 ? GFXVertexBuffer::kTexCoord1
                                              : GFXVertexBuffer::kTexCoord2;
        if (LightMapUVBuffer->AttributeOffsets[attribute] >= 0) {
            Feed(c->Streams, Ctx::StreamTexCoordLightMap, LightMapUVBuffer, attribute);
            LightMapCoordsPresent = MaxTextureUnitsAbove1() ? 1 : 0;
        }
    }
    const bool colours = GFXVertexBuffer::HasColours(VertexColorBuffer);
    bool bound = false;
    // With vertex programs, colours are bound in every pass that has them. Without, additive
    // passes get none, and effect-map blend mode 3 also demands the material's vertex colour flag.
    if (UseVertexPrograms) {
        bound = colours;
    } else if (!AdditivePass) {
        bound = (Material && Material->EffectMapBlendMode == 3) ? colours && (flags & GFXMaterial::kFlagVertexColors)
                                                                  : colours;
    }
    VertexColorsPresent = bound ? 1 : 0;
    if (bound) Feed(c->Streams, Ctx::StreamColor, VertexColorBuffer, GFXVertexBuffer::kColor);
    c->SetState(c->ColorMaterialEnable, bound ? 1u : 0u, Ctx::kDirtyColorMaterial);
    return true;
}

// Clears what holds for one draw only, so skinning and texture-matrix flags must be set again
// before the next one.
void GFXDevice::ResetPerDrawFlags() {
    if (Ctx* c = Ctx::Current) c->SetState(c->ColorMaterialEnable, 0u, Ctx::kDirtyColorMaterial);
    VertexColorsPresent = 0;
    LightMapCoordsPresent = 0;
    SkinnedDraw = 0;
    SkinnedVerticesWritten = 0;
    ProgramSkinning = 0;
    for (uint32_t s = 0; s < 4; ++s) StageTexGenKind[s] = StageTextureMatrixFlag[s] = 0;
    if (UseFragmentPrograms) FragmentOptions = FragmentOptionSet();
}

// Draws the bound buffer in one or more passes, the later ones added on top to bring in lights
// that do not fit in the first. If a pass cannot be set up, a light limit is lowered and the whole
// draw starts again. True also covers cases where nothing is drawn, such as a missing buffer or
// material, or an opacity near zero.
bool GFXDevice::DrawPrimitives(bool wireframe, bool flipCulling, uint32_t mask, float opacity, float depthOffset,
                               float lineWidth) {
    if (wireframe && Kind == kDriverGLES) return false;
    ++DrawPrimitivesCalls;
    if (PrimitivesObserver) PrimitivesObserver(*this, PrimitivesObserverUser);
    FillFlag = wireframe ? 1 : 0;
    FlipCullingFlag = flipCulling ? 1 : 0;
    LineWidth = lineWidth < DeviceCaps.MinLineWidth ? DeviceCaps.MinLineWidth
                : lineWidth > DeviceCaps.MaxLineWidth ? DeviceCaps.MaxLineWidth
                                                      : lineWidth;
    DrawOpacity = opacity;
    SetupViewport();
    if (!VertexBuffer || !Material) return true;
    const OverridePair& o = Overrides[kOverrideOpacity];
    // The override's factor mixes its value with the material's opacity before the caller's
    // opacity scales both. Value 0, factor 0.25, material opacity 255 and opacity 0.5 give (0 +
    // 0.75) * 0.5 = 0.375.
    const float effective = (o.Value * o.Factor + Material->Opacity / 255.0f * (1.0f - o.Factor)) * opacity;
    if (!(effective > 1e-6f)) return true;

    const uint32_t directional = ActiveDirectionalLights.GetCount(), point = ActiveLights.GetCount();
    bool lit = directional + point != 0;
    if (lit) {
        const GFXColor d = GFXDeviceColors::Mix(Material->Diffuse, OverrideDiffuse);
        const GFXColor s = GFXDeviceColors::Mix(Material->Specular, OverrideSpecular);
        // The shift drops alpha. If diffuse and specular are both black, lights could add nothing,
        // so one unlit pass is enough.
        if ((d.Value >> 8) == 0 && (s.Value >> 8) == 0) lit = false;
    }
    uint32_t passes = 1;
    if (lit) {
        // Rounds up: five point lights at two per pass give (5 - 1) / 2 + 1 = 3 passes. The kind
        // that needs more passes decides.
        const uint32_t qd = directional ? (directional - 1) / MaxDirectionalLightsPerPass : 0;
        const uint32_t qp = point ? (point - 1) / MaxPointLightsPerPass : 0;
        passes = (qd > qp ? qd : qp) + 1;
    }
    const uint32_t flags = Material->Flags;
    const bool unlitBase = lit && GFXVertexBuffer::HasColours(VertexColorBuffer) && (flags & GFXMaterial::kFlagVertexColors) &&
                           !(flags & GFXMaterial::kFlagVertexColorMode) && !UseVertexPrograms;
    // Without vertex programs, additive passes bind no vertex colours, so these are drawn first in
    // a pass of their own without lights.
    if (unlitBase) ++passes;

    const GFXColor savedEmissive = OverrideEmissive, savedAmbient = OverrideAmbient;
    uint32_t nextDirectional = 0, nextPoint = 0;
    bool failed = false;
    for (uint32_t p = 0; p < passes && !failed; ++p) {
        // SetupVertexStreams reads this flag, so it must be set before the pass is prepared.
        AdditivePass = p != 0 ? 1 : 0;
        // Additive passes redraw the same surface, so they get one more unit of offset: a depth
        // offset of 2 gives -2 for the first pass and -3 for the rest.
        PassPolygonOffset = -depthOffset - (p != 0 ? 1.0f : 0.0f);
        PassDirectionalLights.RemoveAll(false);
        PassPointLights.RemoveAll(false);
        if (lit && !(p == 0 && unlitBase)) {
            const uint32_t dEnd = nextDirectional + MaxDirectionalLightsPerPass < directional
                                      ? nextDirectional + MaxDirectionalLightsPerPass : directional;
            // Directional lights are taken first and point lights fill what the total limit
            // leaves. The two indices carry on from pass to pass, so no light is added twice.
            while (nextDirectional < dEnd && PassDirectionalLights.GetCount() < MaxLightsPerPass)
                PassDirectionalLights.Add(ActiveDirectionalLights[nextDirectional++]);
            const uint32_t pEnd = nextPoint + MaxPointLightsPerPass < point ? nextPoint + MaxPointLightsPerPass : point;
            while (nextPoint < pEnd && PassDirectionalLights.GetCount() + PassPointLights.GetCount() < MaxLightsPerPass)
                PassPointLights.Add(ActiveLights[nextPoint++]);
        }
        if (p != 0 && lit) {
            // Emissive and ambient do not depend on the split lights, and would be added once more
            // with each pass if they were not black here.
            OverrideEmissive = 0x000000FFu;
            OverrideAmbient = 0x000000FFu;
        }
        if (SetupPerDrawStates() && SetupVertexProcessing() && SetupTextureStages() && SetupVertexPrograms()) {
            DrawBoundBuffers();
            ResetPerDrawFlags();
        } else {
            failed = true;
        }
    }
    // This runs after a failure too, so the retry below starts from the caller's override colours.
    AdditivePass = 0;
    OverrideEmissive = savedEmissive;
    OverrideAmbient = savedAmbient;
    PassDirectionalLights.RemoveAll(false);
    PassPointLights.RemoveAll(false);
    if (!failed) return true;

    // Point lights give way first, then directional ones, then the total. The lowered limits stay
    // for later draws, and since every retry reduces one, the recursion ends, with false once all
    // are down to 1.
    if (MaxPointLightsPerPass > 1) {
        --MaxPointLightsPerPass;
        --MaxLightsPerPass;
        Log::ErrorF(kCategoryRendering, "Falling back to max %d point light(s) per pass", int(MaxPointLightsPerPass));
    } else if (MaxDirectionalLightsPerPass > 1) {
        --MaxDirectionalLightsPerPass;
        --MaxLightsPerPass;
        Log::ErrorF(kCategoryRendering, "Falling back to max %d directional light(s) per pass",
                    int(MaxDirectionalLightsPerPass));
    } else if (MaxLightsPerPass > 1) {
        --MaxLightsPerPass;
        Log::ErrorF(kCategoryRendering, "Falling back to max %d light(s) per pass", int(MaxLightsPerPass));
    } else {
        return false;
    }
    // The retry begins at the first pass and counts as a new call, so the counter and the observer
    // run again.
    return DrawPrimitives(wireframe, flipCulling, mask, opacity, depthOffset, lineWidth);
}

}  // namespace EngineCore
