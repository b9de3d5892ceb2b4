// The per-draw render states: the bound material, the per-draw inputs and the lights of the pass become
// fixed-function states of the current context, through its compare-before-store setters.

#include <cmath>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;

// A division by 255, as the product the device has always used.
constexpr float kInv255 = 0.003921569f;

// D(X) of the lit colours: without scaled modulation, red, green and blue are doubled here (saturating
// from 128) instead of by the combiners.
GFXColor Doubled(GFXColor c, bool scaledModulation) {
    if (scaledModulation) return c;
    // The cap also keeps the packing below intact: 127 becomes 254, but 128 would become 256 and
    // carry into the neighbouring channel. Alpha is passed through without doubling.
    auto twice = [](uint8_t v) -> uint32_t { return v >= 128 ? 255u : static_cast<uint32_t>(v) * 2u; };
    return GFXColor((twice(c.GetR8()) << 24) | (twice(c.GetG8()) << 16) | (twice(c.GetB8()) << 8) | c.GetA8());
}

}  // namespace

// Reads only the device's current inputs, so material, matrices, pass lights and vertex buffers
// must be set before the call. The effect batches call it with no material and then replace
// several of the states it leaves.
bool GFXDevice::SetupPerDrawStates() {
    SetupMatrices();
    SetupRasterStates();
    SetupCulling();
    SetupBlending();
    SetupFog();
    SetupMaterialColors();
    SetupLights();
    // Equal depth passes, so a later pass can draw again over the same surface instead of being
    // rejected by its own depth.
    if (Ctx* c = Ctx::Current) c->SetState(c->DepthFunc, Ctx::kCompareLessEqual, Ctx::kDirtyDepthFunc);
    return true;
}

bool GFXDevice::SetupMatrices() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    c->ProjectionMatrix = ProjectionMatrix;
    // Only the context's copy is flipped. The device's own matrix stays as it was, so repeated
    // calls, such as one for each particle draw, give the same result and do not undo each other.
    if (VerticalFlip) {
        // Upside-down images: the row that multiplies y is negated, its fourth value kept.
        for (int j = 0; j < 3; ++j) c->ProjectionMatrix.m[4 + j] = -c->ProjectionMatrix.m[4 + j];
    }
    c->ViewMatrix = ViewMatrix;
    c->WorldMatrix = WorldMatrix;
    return true;
}

bool GFXDevice::SetupRasterStates() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    c->SetState(c->LineWidth, LineWidth, Ctx::kDirtyLineWidth);
    c->SetState(c->FillMode, FillFlag ? Ctx::kFillWireframe : Ctx::kFillSolid, Ctx::kDirtyFillMode);
    const float d = PassPolygonOffset;
    // Wireframe turns the offset on even when its amount is 0; filled polygons need an amount of
    // at least 1e-6 in size.
    const bool offset = FillFlag || std::fabs(d) >= 1e-6f;
    c->SetState(c->PolygonOffsetEnable, offset ? 1u : 0u, Ctx::kDirtyPolygonOffsetEnable);
    c->SetState(c->PolygonOffset, offset ? d : 0.0f, Ctx::kDirtyPolygonOffset);
    return true;
}

bool GFXDevice::SetupCulling() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    // FlipCullingFlag wins over a two-sided material: while it is set, culling stays on. Without a
    // material the result is culled as well.
    const bool twoSided = Material && (Material->Flags & GFXMaterial::kFlagTwoSided) && !FlipCullingFlag;
    c->SetState(c->CullEnable, twoSided ? 0u : 1u, Ctx::kDirtyCullEnable);
    // A negative determinant means that the world matrix mirrors and so reverses the winding of
    // the triangles. The vertical flip made in SetupMatrices mirrors once more, hence the change
    // of sign.
    float det = WorldMatrix.Determinant3();
    if (VerticalFlip) det = -det;
    // A mirroring world matrix culls the other face.
    const bool front = (det < 0.0f) != (FlipCullingFlag != 0);
    c->SetState(c->CullFace, front ? Ctx::kFaceFront : Ctx::kFaceBack, Ctx::kDirtyCullFace);
    uint32_t normalize = 0;
    // Normals need rescaling only for fixed-function lighting, so vertex programs and passes
    // without lights skip it. A determinant other than 1 is taken as the sign of scaling: a
    // uniform scale of 2 gives 8.
    if (!UseVertexPrograms && !(std::fabs(det - 1.0f) < 1e-6f)) {
        normalize = PassDirectionalLights.GetCount() + PassPointLights.GetCount() > 0 ? 1u : 0u;
    }
    c->SetState(c->NormalizeEnable, normalize, Ctx::kDirtyNormalize);
    return true;
}

bool GFXDevice::SetupBlending() {
    Ctx* c = Ctx::Current;
    // Without a material the draw is opaque. EffectiveOpacity is set on this path and the one
    // below even when there is no context, which is why the context is tested so late.
    if (!Material) {
        EffectiveOpacity = 1.0f;
        if (c) {
            c->SetState(c->BlendEnable, 0u, Ctx::kDirtyBlendEnable);
            c->SetState(c->AlphaTestEnable, 0u, Ctx::kDirtyAlphaTestEnable);
        }
        return true;
    }
    const GFXMaterial& m = *Material;
    // Depth is written only if the device and the material both allow it, and not in an additive
    // pass, which adds to what is already there.
    const bool depthWrite = DepthWriteEnable && (m.Flags & GFXMaterial::kFlagDepthWrite) && !AdditivePass;
    if (c) c->SetState(c->DepthWriteEnable, depthWrite ? 1u : 0u, Ctx::kDirtyDepthWrite);

    // Whether effect map 0 carries alpha; a map with no texture to look at counts as none.
    const GFXTexture* texture = nullptr;
    if (Resource* override0 = EffectMapOverride[0]) {
        // An override replaces the material's own map entirely. The cast relies on the stored kind
        // matching the resource; a kind not listed leaves the texture null, which counts as no
        // alpha.
        switch (EffectMapOverrideKind[0]) {
        case kOverrideTexture: texture = static_cast<GFXTexture*>(override0); break;
        case kOverrideTextureClip: texture = static_cast<GFXTextureClip*>(override0)->GetTexture(0); break;
        case kOverridePixelMap: texture = static_cast<GFXPixelMap*>(override0)->GetTexture(); break;
        default: break;
        }
    } else if (m.Flags & GFXMaterial::kEffectMap0Kinds) {
        texture = m.GetEffectMap0Texture();
    }
    const bool hasAlpha = texture && GFXDeviceColors::FormatHasAlpha(texture->PixelFormat);
    const uint32_t blending = m.GetBlendingMode();
    const bool autoBlend = hasAlpha && blending == GFXMaterial::kBlendingAuto;

    const OverridePair& opacity = Overrides[kOverrideOpacity];
    // The override is mixed in by its factor, and the draw's own opacity scales the result. A
    // material opacity of 255 with an override value of 0.5 at factor 0.5 gives 0.25 + 0.5 = 0.75,
    // which is below 1 and so needs blending.
    const float o = (opacity.Value * opacity.Factor + m.Opacity * kInv255 * (1.0f - opacity.Factor)) * DrawOpacity;
    EffectiveOpacity = o;
    const bool blendNeeded = autoBlend || o < 1.0f || (m.Flags & GFXMaterial::kFlagForceBlending);
    // The alpha reference, from 0 to 1: a threshold of 51 gives 0.2. An override moves it by its
    // factor and replaces it wholly at factor 1.
    float t = m.OpacityThreshold * kInv255;
    const OverridePair& reference = Overrides[kOverrideAlphaReference];
    if (reference.Factor > 0.0f) t = reference.Factor * reference.Value + t * (1.0f - reference.Factor);
    if (!c) return true;

    const bool additive = (m.Flags & GFXMaterial::kFlagAdditive) != 0;
    // The function and reference are written only when the test is on; while it is off their old
    // values have no effect.
    auto alphaTest = [&](bool on) {
        c->SetState(c->AlphaTestEnable, on ? 1u : 0u, Ctx::kDirtyAlphaTestEnable);
        if (!on) return;
        c->SetState(c->AlphaFunc, Ctx::kCompareGreater, Ctx::kDirtyAlphaFunc);
        c->SetState(c->AlphaRef, t, Ctx::kDirtyAlphaRef);
    };
    // The order of the cases matters. A faded additive material has to be taken here, where source
    // alpha scales what it adds; the next case adds the full colour and ignores alpha.
    if (blendNeeded || AdditivePass) {
        c->SetState(c->BlendEnable, 1u, Ctx::kDirtyBlendEnable);
        c->SetState(c->BlendSrc, Ctx::kBlendSrcAlpha, Ctx::kDirtyBlendSrc);
        c->SetState(c->BlendDst, (additive || AdditivePass) ? Ctx::kBlendOne : Ctx::kBlendInvSrcAlpha,
                    Ctx::kDirtyBlendDst);
        // The test is left out only when AlphaTestSupport is set, no depth is written and the
        // reference is practically 0. While depth is written it stays on, so that rejected pixels
        // leave no depth behind.
        alphaTest(!(DeviceCaps.AlphaTestSupport && !depthWrite && t < 1e-6f));
    } else if (additive) {
        c->SetState(c->BlendEnable, 1u, Ctx::kDirtyBlendEnable);
        c->SetState(c->BlendSrc, Ctx::kBlendOne, Ctx::kDirtyBlendSrc);
        c->SetState(c->BlendDst, Ctx::kBlendOne, Ctx::kDirtyBlendDst);
        alphaTest(false);
    } else if (hasAlpha && blending == GFXMaterial::kBlendingAlphaTest) {
        // Cut-out materials stay opaque: a pixel is either rejected by the test or drawn in full.
        c->SetState(c->BlendEnable, 0u, Ctx::kDirtyBlendEnable);
        alphaTest(true);
    } else {
        c->SetState(c->BlendEnable, 0u, Ctx::kDirtyBlendEnable);
        alphaTest(false);
    }
    return true;
}

bool GFXDevice::SetupFog() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    // Written as a negated comparison, so a density that is not a number also turns the fog off.
    if (!FogInput || !(FogDensity > 0.0f) || (HeightFog && !UseVertexPrograms)) {
        // Height fog is evaluated only by vertex programs.
        c->SetState(c->FogEnable, 0u, Ctx::kDirtyFogEnable);
        return true;
    }
    c->SetState(c->FogEnable, 1u, Ctx::kDirtyFogEnable);
    c->SetState(c->FogDensity, FogDensity, Ctx::kDirtyFogDensity);
    // An additive pass fogs towards black, so its contribution fades out with distance. With the
    // real colour, the fog would be added again on top of the passes before it.
    c->SetState(c->FogColor, AdditivePass ? GFXColor(0x000000FFu) : FogColor, Ctx::kDirtyFogColor);
    c->SetState2(c->FogStart, FogStart, Ctx::kDirty2FogStart);
    c->SetState2(c->FogEnd, FogEnd, Ctx::kDirty2FogEnd);
    return true;
}

bool GFXDevice::SetupMaterialColors() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    // The same test as in SetupLights, so the colours chosen here match whether lighting is
    // switched on there.
    const bool unlit = PassDirectionalLights.IsEmpty() && PassPointLights.IsEmpty();
    if (!Material) {
        if (unlit) {
            c->SetState(c->ShadeModel, Ctx::kShadeFlat, Ctx::kDirtyShadeModel);
            c->SetState(c->Color, GFXColor(0x808080FFu), Ctx::kDirtyColor);
            return true;
        }
        c->SetState(c->MaterialEmissive, GFXColor(0x000000FFu), Ctx::kDirtyMaterialEmissive);
        c->SetState(c->MaterialAmbient, GFXColor(0x000000FFu), Ctx::kDirtyMaterialAmbient);
        c->SetState(c->MaterialDiffuse, GFXColor(0xFFFFFFFFu), Ctx::kDirtyMaterialDiffuse);
        c->SetState(c->MaterialSpecular, GFXColor(0xFFFFFFFFu), Ctx::kDirtyMaterialSpecular);
        c->SetState(c->MaterialShininess, 1u, Ctx::kDirtyMaterialShininess);
        c->SetState(c->ShadeModel, Ctx::kShadeSmooth, Ctx::kDirtyShadeModel);
        return true;
    }
    const GFXMaterial& m = *Material;
    const bool scaled = DeviceCaps.CombinerScaleSupport != 0;
    GFXColor k(0u);
    // With vertex colours or a light map in use, the constant term is left out: k stays 0 in all
    // four channels, alpha included.
    const bool vertexLit =
        (m.Flags & GFXMaterial::kFlagVertexColors) && (VertexColorBuffer || (LightMapUVBuffer && LightMapTexture));
    if (!vertexLit) {
        const GFXColor e = GFXDeviceColors::Mix(m.Emissive, OverrideEmissive);
        const GFXColor a = GFXDeviceColors::Mix(m.Ambient, OverrideAmbient);
        uint32_t value = 0;
        // Each channel is emissive plus ambient light times material ambient. An emissive of 100
        // with both ambients at 128 gives 100 + 64 = 164. The sum stops at 255, since a larger one
        // would spill into the channel above it.
        for (int shift = 24; shift >= 0; shift -= 8) {
            const uint32_t ec = (e.Value >> shift) & 0xFF, ac = (a.Value >> shift) & 0xFF;
            const uint32_t lc = (AmbientColor.Value >> shift) & 0xFF;
            const float product = ((static_cast<float>(lc) * kInv255) * (static_cast<float>(ac) * kInv255)) * 255.0f;
            uint32_t sum = ec + static_cast<uint32_t>(product);
            if (sum > 255) sum = 255;
            value |= sum << shift;
        }
        k = GFXColor(value);
    }
    const GFXColor dk = Doubled(k, scaled);
    // With lighting off the current colour is what is drawn, so the constant term goes there as
    // well.
    if (unlit) {
        c->SetState(c->MaterialEmissive, dk, Ctx::kDirtyMaterialEmissive);
        c->SetState(c->Color, dk, Ctx::kDirtyColor);
    } else {
        const GFXColor diffuse = Doubled(GFXDeviceColors::Mix(m.Diffuse, OverrideDiffuse), scaled);
        c->SetState(c->MaterialEmissive, dk, Ctx::kDirtyMaterialEmissive);
        // The ambient product is already part of the emissive colour. A material ambient other
        // than 0 could let it count twice.
        c->SetState(c->MaterialAmbient, GFXColor(0u), Ctx::kDirtyMaterialAmbient);
        c->SetState(c->MaterialDiffuse, diffuse, Ctx::kDirtyMaterialDiffuse);
        c->SetState(c->MaterialSpecular, GFXDeviceColors::Mix(m.Specular, OverrideSpecular),
                    Ctx::kDirtyMaterialSpecular);
        // Scales the power to about half: 255 gives 128. The lower bound of 1 below takes effect
        // for powers of 0 and 1.
        const uint32_t shininess = static_cast<uint32_t>(m.SpecularPower * 0.5019608f);
        c->SetState(c->MaterialShininess, shininess > 1 ? shininess : 1u, Ctx::kDirtyMaterialShininess);
        c->SetState(c->Color, diffuse, Ctx::kDirtyColor);
    }
    c->SetState(c->ShadeModel, Ctx::kShadeSmooth, Ctx::kDirtyShadeModel);
    return true;
}

bool GFXDevice::SetupLights() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    // The lists in the context are not emptied on this path; with lighting off they are not
    // needed.
    if (PassDirectionalLights.IsEmpty() && PassPointLights.IsEmpty()) {
        c->SetState(c->LightingEnable, 0u, Ctx::kDirtyLighting);
        return true;
    }
    c->SetState(c->LightingEnable, 1u, Ctx::kDirtyLighting);
    // The context still holds the lights of the draw before, and adding to them would make them
    // pile up from draw to draw.
    c->DirectionalLights.RemoveAll(false);
    c->PointLights.RemoveAll(false);
    for (uint32_t i = 0; i < PassDirectionalLights.GetCount(); ++i) {
        const Light& light = *PassDirectionalLights[i];
        // Towards the light, in the object's own space.
        const Vector3 v = InverseWorldMatrix.TransformVector(light.Vector);
        Ctx::DirectionalLight out;
        out.Color = light.Color;
        // The vector of a directional light is negated: with an identity world matrix, (0, -1, 0)
        // becomes (0, 1, 0).
        out.Direction = Vector3(-v.x, -v.y, -v.z);
        c->DirectionalLights.Add(out);
    }
    for (uint32_t i = 0; i < PassPointLights.GetCount(); ++i) {
        const Light& light = *PassPointLights[i];
        Ctx::PointLight out;
        out.Color = light.Color;
        // For point lights the same field holds a position, so the translation of the matrix has
        // to be applied too, unlike for the direction above.
        out.Position = InverseWorldMatrix.TransformAffinePoint(light.Vector);
        out.Attenuation = light.Range;
        c->PointLights.Add(out);
    }
    return true;
}

}  // namespace EngineCore
