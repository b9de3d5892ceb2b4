// Texture stages and combiners: the bound material, the effect-map overrides and the lightmap of a draw
// become the texture stages of the current context, whose combiners compute the material's effect-map
// blend mode; the texture mapping modifiers give the stages their texture matrices.

#include <cmath>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;
using TS = Ctx::TextureStage;

// The driver kind that takes the bump stage before the stage it perturbs.
constexpr uint32_t kDriverBumpFirst = 4;

// Without a timer the time is 0 and clips show their first frame.
float KernelTime() {
    const Timer* timer = Kernel::GetInstance()->GetTimer();
    return timer ? timer->GetDt() : 0.0f;
}

// A clip plays once per second: the frame of the fractional part of the kernel time.
GFXTexture* ClipFrame(const GFXTextureClip* clip) {
    const uint32_t count = clip ? clip->GetTextureCount() : 0;
    if (count == 0) return nullptr;
    const float t = KernelTime();
    // At time 2.75 the fraction is 0.75, and a clip of 8 frames shows frame 6. Subtracting the
    // floor keeps the fraction from going negative for negative times.
    const float fraction = t - std::floor(t);
    uint32_t frame = static_cast<uint32_t>(fraction * static_cast<float>(count));
    // Rounding in the product can reach the count itself, one past the last frame.
    if (frame >= count) frame = 0;
    return clip->GetTexture(frame);
}

// Binds a texture on a stage: handle and kind bytes when the handle differs, no dirty bit (the driver binds
// every stage it walks).
void BindStageTexture(Ctx& c, uint32_t stage, uint32_t handle, uint8_t kind) {
    if (stage >= Ctx::kMaxStages || c.Stages[stage].Texture == handle) return;
    c.SetStageTexture(stage, handle);
    c.Stages[stage].TextureKind[0] = kind;
    c.Stages[stage].TextureKind[1] = 0;
}

void SetStage(Ctx& c, uint32_t stage, uint32_t TS::*state, uint32_t value, uint32_t bit) {
    c.SetStageState(stage, state, value, bit);
}

// The helpers that end in a stage without a transform.
void ResetCoordinates(Ctx& c, uint32_t stage) {
    // Both settings may be left from an earlier draw. SetupTextureMappingModifier returns without
    // touching the matrix when there is nothing to transform, so the reset has to come before it.
    SetStage(c, stage, &TS::TexCoordGen, Ctx::kTexCoordGenNone, Ctx::kStageDirtyTexCoordGen);
    SetStage(c, stage, &TS::TextureMatrixEnable, 0, Ctx::kStageDirtyTextureMatrix);
}

// The default 0xFFFFFFFF marks an argument that the operation does not use; the stage keeps its
// earlier value there.
void SetColor(Ctx& c, uint32_t stage, uint32_t op, uint32_t a0, uint32_t a1 = 0xFFFFFFFFu,
              uint32_t a2 = 0xFFFFFFFFu) {
    SetStage(c, stage, &TS::ColorOp, op, Ctx::kStageDirtyColorOp);
    SetStage(c, stage, &TS::ColorArg0, a0, Ctx::kStageDirtyColorArg0);
    if (a1 != 0xFFFFFFFFu) SetStage(c, stage, &TS::ColorArg1, a1, Ctx::kStageDirtyColorArg1);
    if (a2 != 0xFFFFFFFFu) SetStage(c, stage, &TS::ColorArg2, a2, Ctx::kStageDirtyColorArg2);
}

void SetAlpha(Ctx& c, uint32_t stage, uint32_t op, uint32_t a0, uint32_t a1 = 0xFFFFFFFFu) {
    SetStage(c, stage, &TS::AlphaOp, op, Ctx::kStageDirtyAlphaOp);
    SetStage(c, stage, &TS::AlphaArg0, a0, Ctx::kStageDirtyAlphaArg0);
    if (a1 != 0xFFFFFFFFu) SetStage(c, stage, &TS::AlphaArg1, a1, Ctx::kStageDirtyAlphaArg1);
}

// The stage settings of the configurations.
void StageL(Ctx& c, uint32_t s) {
    // The lightmap is added to the lighting in the primary colour, and the sum goes on to the next
    // stage as its previous colour.
    SetColor(c, s, Ctx::kCombineAdd, Ctx::kSourcePrimaryColor, Ctx::kSourceTexture);
    SetAlpha(c, s, Ctx::kCombineReplace, Ctx::kSourcePrimaryColor);
}
void StageB(Ctx& c, uint32_t s, bool afterLightMap) {
    // Doubling makes 0.5 the neutral lighting value: 0.5 x texture x 2 is the texture itself, and
    // brighter lighting can raise it above that. After a lightmap stage the previous result
    // already contains the primary colour, so it takes its place.
    SetColor(c, s, Ctx::kCombineModulate2x, afterLightMap ? Ctx::kSourcePrevious : Ctx::kSourcePrimaryColor,
             Ctx::kSourceTexture);
    // The constant's alpha is the draw's opacity, put there by SetupFixedFunctionCombiners.
    SetAlpha(c, s, Ctx::kCombineModulate, Ctx::kSourceConstant, Ctx::kSourceTexture);
}
void StageR(Ctx& c, uint32_t s) {
    // Passes the first map on unlit, so that the next stage blends two plain textures; StageF
    // brings in the lighting.
    SetColor(c, s, Ctx::kCombineReplace, Ctx::kSourceTexture);
    SetAlpha(c, s, Ctx::kCombineReplace, Ctx::kSourceTexture);
}
void StageF(Ctx& c, uint32_t s) {
    // Closes the two-map modes: the blended maps are lit once, with the same doubling as in
    // StageB, and their alpha is scaled by the opacity. The stage's own texture is not read.
    SetColor(c, s, Ctx::kCombineModulate2x, Ctx::kSourcePrevious, Ctx::kSourcePrimaryColor);
    SetAlpha(c, s, Ctx::kCombineModulate, Ctx::kSourcePrevious, Ctx::kSourceConstant);
}

// Row-vector translation matrix.
Matrix44 Translation(float x, float y) {
    // A new matrix is the identity, so two elements are enough.
    Matrix44 t;
    t.m[12] = x;
    t.m[13] = y;
    return t;
}

}  // namespace

// Finds the texture that effect map i shows in this draw. An override replaces the material's map
// completely: if it yields no texture, the material is not asked. noMipmaps is raised for render
// maps, movies and pixel maps, which must then be sampled without mip levels.
GFXTexture* GFXDevice::ResolveEffectMap(uint32_t i, bool& noMipmaps) const {
    noMipmaps = false;
    if (Resource* object = EffectMapOverride[i]) {
        // The kind byte alone decides the cast, so it has to be changed together with the override
        // object.
        switch (EffectMapOverrideKind[i]) {
        case kOverrideTexture: return static_cast<GFXTexture*>(object);
        case kOverrideTextureClip: return ClipFrame(static_cast<GFXTextureClip*>(object));
        case kOverrideRenderMap: noMipmaps = true; return static_cast<GFXRenderMap*>(object)->GetTexture();
        case kOverrideMovie: noMipmaps = true; return static_cast<MOVMovie*>(object)->GetTexture();
        case kOverridePixelMap: noMipmaps = true; return static_cast<GFXPixelMap*>(object)->GetTexture();
        default: return nullptr;
        }
    }
    if (!Material) return nullptr;
    const GFXMaterial& m = *Material;
    // The special sources are asked for first and the plain texture last. A movie is looked for in
    // map 0 but not in map 1.
    if (i == 0) {
        if (GFXRenderMap* map = m.GetEffectMap0AsRenderMap()) {
            noMipmaps = true;
            return map->GetTexture();
        }
        if (GFXTextureClip* clip = m.GetEffectMap0AsTextureClip()) return ClipFrame(clip);
        if (MOVMovie* movie = m.GetEffectMap0AsMovie()) {
            noMipmaps = true;
            return movie->GetTexture();
        }
        return m.GetEffectMap0AsTexture();
    }
    if (GFXRenderMap* map = m.GetEffectMap1AsRenderMap()) {
        noMipmaps = true;
        return map->GetTexture();
    }
    if (GFXTextureClip* clip = m.GetEffectMap1AsTextureClip()) return ClipFrame(clip);
    return m.GetEffectMap1AsTexture();
}

// The options are chosen first because both paths read them: the program path for its stages, key
// and constants, the fixed path for its combiner mode and lightmap.
bool GFXDevice::SetupTextureStages() {
    SelectFragmentOptions();
    return UseFragmentPrograms ? SetupProgramTextureStages() : SetupFixedFunctionCombiners();
}

// Boils the material, overrides, lights and device limits down to the FragmentOptions of the draw.
// A feature whose texture, buffer or texture units are lacking is switched off here, so the
// set-ups that follow need not test for it again.
bool GFXDevice::SelectFragmentOptions() {
    FragmentOptionSet& f = FragmentOptions;
    const GFXMaterial* m = Material;
    const uint32_t flags = m ? m->Flags : 0;
    const GFXColor diffuse = GFXDeviceColors::Mix(m ? m->Diffuse : GFXColor(0u), OverrideDiffuse);
    const GFXColor specular = GFXDeviceColors::Mix(m ? m->Specular : GFXColor(0u), OverrideSpecular);
    const uint32_t directional = PassDirectionalLights.GetCount(), point = PassPointLights.GetCount();
    const bool lights = directional + point > 0;
    // The shift drops the alpha byte: 0x000000FF is black and counts as no diffuse lighting,
    // however opaque it is.
    const bool diffuseLighting = lights && (diffuse.Value >> 8) != 0;
    const bool specularLighting = lights && (specular.Value >> 8) != 0;
    const uint32_t units = DeviceCaps.MaxTextureUnits;

    const bool effectMap0 = EffectMapOverride[0] || (flags & GFXMaterial::kEffectMap0Kinds);
    bool effectMap1 = (EffectMapOverride[1] || (flags & GFXMaterial::kEffectMap1Kinds)) && units > 1;
    const bool perPixel = (diffuseLighting || specularLighting) && (flags & GFXMaterial::kFlagPerPixelLighting) &&
                          OptionByte0;
    // Specular and normal maps depend on per-pixel lighting and on at least three texture units.
    const bool specularMap = (flags & GFXMaterial::kSpecularMapKinds) && units > 2 && perPixel && specularLighting;
    const bool normalMap = (flags & GFXMaterial::kNormalMapKinds) && units > 2 && perPixel && TangentBuffer;
    const bool lightMap = LightMapCoordsPresent && LightMapTexture && LightMapUVBuffer && units >= 2 && !AdditivePass;
    const bool programsOnly =
        effectMap0 && m && m->GetBlendingMode() == GFXMaterial::kBlendingEffectMap1Programs;
    // The material's blending needs programs for its second map; without them the draw goes on
    // with effect map 0 alone, through the mode fallback below.
    if (programsOnly && !UseFragmentPrograms) effectMap1 = false;

    float intensity = 1.0f;
    if (effectMap1 && m) {
        intensity = m->EffectMap1Intensity;
        const OverridePair& o = Overrides[kOverrideEffectIntensity];
        // The factor moves the intensity from the material's value to the override's: factor 0.25,
        // override 0 and material 1 give 0.75.
        if (o.Factor > 0.0f) intensity = o.Factor * o.Value + intensity * (1.0f - o.Factor);
    }
    float strength = 1.0f;
    const OverridePair& fade = Overrides[kOverrideNormalMapFade];
    // Fades from full strength towards the override: factor 0.5 and value 0.2 give 0.6.
    if (normalMap && fade.Factor > 0.0f) strength = 1.0f - fade.Factor + fade.Factor * fade.Value;

    uint32_t mode = m ? m->EffectMapBlendMode : 0;
    switch (mode) {
    // The vertex colours are the weight between the two maps in mode 3, so without them, or
    // without the second map, the mode falls back to 1, effect map 0 alone.
    case 3: mode = effectMap1 && VertexColorsPresent ? 3 : 1; break;
    case 7: mode = effectMap1 && !AdditivePass ? 7 : 1; break;
    case 2: case 4: case 5: case 6: mode = effectMap1 ? mode : 1; break;
    default: break;
    }
    // Comes after the switch because the fallbacks there choose mode 1, which needs effect map 0.
    if (!effectMap0) mode = 0;

    const GFXTexture* normalTexture = normalMap && m ? m->GetNormalMapTexture() : nullptr;
    // Without per-pixel lighting the counts are 0, and SetupProgramTextureStages then loads no
    // light constants.
    f.DirectionalLightCount = static_cast<uint8_t>(perPixel ? directional : 0);
    f.PointLightCount = static_cast<uint8_t>(perPixel ? point : 0);
    f.CombinerMode = static_cast<uint8_t>(mode);
    f.BaseOption = 1;
    f.Fog = FogInput && FogDensity > 0.0f;
    f.SpecularMap = specularMap;
    f.NormalMap = normalMap;
    f.NormalMapAlpha = normalTexture && GFXDeviceColors::FormatHasAlpha(normalTexture->PixelFormat);
    f.LightMap = lightMap;
    f.PerPixelOption = perPixel && (flags & GFXMaterial::kFlagFragmentOption);
    f.SpecularLighting = specularLighting;
    f.NormalMapOption = normalMap && (flags & GFXMaterial::kFlagNormalMapOption);
    f.SpecularMapOption = specularMap && (flags & GFXMaterial::kFlagSpecularMapOption);
    f.EffectMap1ProgramsOnly = programsOnly;
    f.ForceBlending = (flags & GFXMaterial::kFlagForceBlending) != 0;
    f.ProgramColor = m && m->ProgramColor.GetA8() != 0;
    f.FragmentOption2 = (flags & GFXMaterial::kFlagFragmentOption2) != 0;
    // The small tolerance keeps a rounding error in the mix from asking for the attenuated
    // variant: 0.9995 still counts as full intensity.
    f.EffectMap1Attenuated = intensity < 0.999f;
    f.EffectMap1Intensity = intensity;
    f.NormalMapFaded = strength < 0.999f;
    f.NormalMapStrength = strength;
    return true;
}

// Turns the combiner mode into a row of stages, filled from `next` upwards. Each map's helper sets
// the texture, sampling and coordinates, and the combiner follows; then the stages left over are
// unbound. Modes that the device has no means for are first reduced to mode 1.
bool GFXDevice::SetupFixedFunctionCombiners() {
    Ctx* cp = Ctx::Current;
    if (!cp) return true;
    Ctx& c = *cp;
    float opacity = EffectiveOpacity * 255.0f;
    if (!(opacity > 0.0f)) opacity = 0.0f;
    if (opacity > 255.0f) opacity = 255.0f;
    // The opacity lands in the low byte, which is alpha: 0.5 becomes 0x0000007F, with black as its
    // colour.
    const GFXColor env(static_cast<uint32_t>(opacity));
    if (c.TextureEnvColor != env) {
        // The colour is sent with every stage: walk them all at the next apply.
        c.TextureEnvColor = env;
        c.DirtyFlags |= Ctx::kDirtyStageCount;
    }

    const uint32_t units = DeviceCaps.MaxTextureUnits;
    const bool lightMap = FragmentOptions.LightMap != 0;
    const bool combiners = DeviceCaps.CombinerSupport != 0;
    uint32_t mode = FragmentOptions.CombinerMode;
    bool fits = true;
    switch (mode) {
    // A lightmap in front of the two maps makes three stages.
    case 2: fits = !lightMap || (combiners && units >= 3); break;
    // Modes 3, 4, 6 and 7 use three stages for the two maps and the lighting, so they do not take
    // a lightmap as well.
    case 3: case 4: fits = !lightMap && units >= 3; break;
    case 5: fits = DeviceCaps.BumpMappingSupport && units >= 3; break;
    case 6: case 7: fits = !lightMap && combiners && units >= 3; break;
    default: break;
    }
    if (!fits) {
        mode = 1;
        // Stored back so that later readers of the options, such as the linked program's key, see
        // the mode that was really set up.
        FragmentOptions.CombinerMode = 1;
    }
    if (mode > 7) {
        Log::Error(2, "FFP : Material texture combinaison not currently supported");
        // An unknown mode is logged and leaves the stages as they are, but it does not fail the
        // draw.
        return true;
    }

    uint32_t next = 0;
    // In modes 0 and 1 the lightmap needs a stage of its own in front, whose sum the next stage
    // doubles; without scaled combiners it is left out.
    const bool leadingLightMap = lightMap && combiners && DeviceCaps.CombinerScaleSupport;
    switch (mode) {
    case 0:
    case 1:
        if (leadingLightMap) {
            SetupLightMapStage(next);
            StageL(c, next++);
        }
        if (mode == 0) {
            // White stands in for the missing map, so the result is twice the lighting.
            SetupDefaultTextureStage(next);
            StageB(c, next++, leadingLightMap);
        } else {
            SetupEffectMap0Stage(next);
            // Without scaled modulation the stage keeps whatever combiner it had.
            if (DeviceCaps.CombinerScaleSupport) StageB(c, next, leadingLightMap);
            ++next;
        }
        break;
    case 2:
        if (lightMap) {
            SetupLightMapStage(next);
            StageL(c, next++);
        }
        SetupEffectMap0Stage(next);
        // Not doubled here, because the stage of the second map doubles: a detail value of 0.5
        // there leaves the lit first map as it is.
        SetColor(c, next, Ctx::kCombineModulate, lightMap ? Ctx::kSourcePrevious : Ctx::kSourcePrimaryColor,
                 Ctx::kSourceTexture);
        SetAlpha(c, next++, Ctx::kCombineModulate, Ctx::kSourceConstant, Ctx::kSourceTexture);
        SetupEffectMap1Stage(next);
        SetColor(c, next, Ctx::kCombineModulate2x, Ctx::kSourcePrevious, Ctx::kSourceTexture);
        SetAlpha(c, next++, Ctx::kCombineReplace, Ctx::kSourcePrevious);
        break;
    case 3:
    case 4:
    case 6:
    case 7:
        SetupEffectMap0Stage(next);
        StageR(c, next++);
        SetupEffectMap1Stage(next);
        if (mode == 3) {
            // Interpolation gives first x weight + second x (1 - weight). The weight comes from
            // the primary colour: 1 shows effect map 0 and 0 shows effect map 1.
            SetColor(c, next, Ctx::kCombineInterpolate, Ctx::kSourcePrevious, Ctx::kSourceTexture,
                     Ctx::kSourcePrimaryColor);
        } else if (mode == 4) {
            // Here effect map 1 is its own weight: it covers effect map 0 where the weight is 1
            // and leaves it visible where it is 0.
            SetColor(c, next, Ctx::kCombineInterpolate, Ctx::kSourceTexture, Ctx::kSourcePrevious, Ctx::kSourceTexture);
        } else {
            // Modes 6 and 7 add the two maps.
            SetColor(c, next, Ctx::kCombineAdd, Ctx::kSourceTexture, Ctx::kSourcePrevious);
        }
        SetAlpha(c, next++, Ctx::kCombineReplace, Ctx::kSourcePrevious);
        // The lighting needs a stage of its own after the blend; white is bound to keep that stage
        // in use.
        SetupDefaultTextureStage(next);
        StageF(c, next++);
        break;
    case 5: {
        // Bump mapping: no driver of this platform offers it; kept for the drivers that do.
        if (lightMap) {
            SetupLightMapStage(next);
            StageL(c, next++);
        } else {
            SetupDefaultTextureStage(next);
            // The first stage just carries the lighting and the opacity on to the two bump stages.
            SetColor(c, next, Ctx::kCombineReplace, Ctx::kSourcePrimaryColor);
            SetAlpha(c, next++, Ctx::kCombineReplace, Ctx::kSourceConstant);
        }
        // Driver kind 4 takes the bump map (effect map 1) before the map it perturbs, with its matrix
        // turned the other way; the other kinds take effect map 0 first.
        const bool bumpFirst = Kind == kDriverBumpFirst;
        const float i = FragmentOptions.EffectMap1Intensity;
        // With `next` at 1, driver kind 4 gets the bump map on stage 1 and the base on stage 2;
        // the other kinds get the base on 1 and the bump map on 2.
        const uint32_t bumpStage = next + (bumpFirst ? 0 : 1);
        const uint32_t baseStage = next + (bumpFirst ? 1 : 0);
        SetupEffectMap1Stage(bumpStage);
        SetColor(c, bumpStage, Ctx::kCombineBumpEnvMap, Ctx::kSourceTexture);
        const float bump[2][4] = {{i, -i, -i, i}, {i, i, -i, -i}};
        // The bool picks the row: 0 for the usual order, 1 for the bump map first. Both rows are
        // scaled by the intensity, so an intensity of 0 perturbs nothing.
        for (int k = 0; k < 4; ++k) c.Stages[bumpStage].BumpMatrix[k] = bump[bumpFirst][k];
        SetAlpha(c, bumpStage, Ctx::kCombineReplace, Ctx::kSourcePrevious);
        SetupEffectMap0Stage(baseStage);
        SetColor(c, baseStage, Ctx::kCombineModulate2x, Ctx::kSourcePrevious, Ctx::kSourceTexture);
        SetAlpha(c, baseStage, Ctx::kCombineModulate, Ctx::kSourceTexture, Ctx::kSourcePrevious);
        // Both stages are counted together, since their order depends on the driver.
        next += 2;
        break;
    }
    default: break;
    }
    // Stages past the configuration that still hold a texture are unbound.
    for (uint32_t s = next; s < units && s < Ctx::kMaxStages; ++s) {
        if (c.Stages[s].Texture == 0) continue;
        c.SetStageTexture(s, 0);
        c.Stages[s].TextureKind[0] = 1;
        c.Stages[s].TextureKind[1] = 0;
    }
    return true;
}


// The order matters: the coordinates are reset before the mapping modifier may set them, and the
// filtering waits until the mip count of the texture is known.
bool GFXDevice::SetupEffectMapStage(uint32_t map, uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    bool noMipmaps = false;
    if (GFXTexture* texture = ResolveEffectMap(map, noMipmaps)) {
        // A mip filter on a texture with a single level would make it incomplete for OpenGL, which
        // then does not sample it.
        if (texture->MipCount <= 1) noMipmaps = true;
        BindStageTexture(*c, stage, texture->DeviceTexture, texture->PowerOfTwo);
    }
    ResetCoordinates(*c, stage);
    SetupTextureFilteringAndAddressing(Material, stage, noMipmaps);
    // Without a material there is no modifier, but the device's own offset, scale and rotation for
    // the map still apply.
    const GFXMaterial::TextureMappingModifier* modifier =
        Material ? (map == 0 ? Material->GetEffectMap0Modifier() : Material->GetEffectMap1Modifier()) : nullptr;
    const MapUVTransform& uv = EffectMapUVTransform[map];
    SetupTextureMappingModifier(modifier, uv.Offset, uv.Scale, uv.Rotation, stage);
    return true;
}

bool GFXDevice::SetupEffectMap0Stage(uint32_t stage) { return SetupEffectMapStage(0, stage); }

bool GFXDevice::SetupEffectMap1Stage(uint32_t stage) { return SetupEffectMapStage(1, stage); }

// White is neutral in a product, so a stage that needs some texture but no image can use it. All
// its texels are alike, which makes point sampling enough.
bool GFXDevice::SetupDefaultTextureStage(uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    if (WhiteTexture) BindStageTexture(*c, stage, WhiteTexture->DeviceTexture, 1);
    ResetCoordinates(*c, stage);
    SetStage(*c, stage, &TS::WrapU, Ctx::kWrapRepeat, Ctx::kStageDirtyWrapU);
    SetStage(*c, stage, &TS::WrapV, Ctx::kWrapRepeat, Ctx::kStageDirtyWrapV);
    SetStage(*c, stage, &TS::MinFilter, Ctx::kFilterMinPoint, Ctx::kStageDirtyMinFilter);
    SetStage(*c, stage, &TS::MagFilter, Ctx::kFilterMagPoint, Ctx::kStageDirtyMagFilter);
    return true;
}

bool GFXDevice::SetupLightMapStage(uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    if (LightMapTexture) BindStageTexture(*c, stage, LightMapTexture->DeviceTexture, 1);
    ResetCoordinates(*c, stage);
    // Clamped, so that filtering at one edge does not mix in texels from the opposite edge.
    SetStage(*c, stage, &TS::WrapU, Ctx::kWrapClamp, Ctx::kStageDirtyWrapU);
    SetStage(*c, stage, &TS::WrapV, Ctx::kWrapClamp, Ctx::kStageDirtyWrapV);
    SetStage(*c, stage, &TS::MinFilter, Ctx::kFilterMinLinear, Ctx::kStageDirtyMinFilter);
    SetStage(*c, stage, &TS::MagFilter, Ctx::kFilterMagLinear, Ctx::kStageDirtyMagFilter);
    // The lightmap follows the device's MappingModifier, not one of the material's, and it is not
    // rotated.
    SetupTextureMappingModifier(&MappingModifier, LightMapUVOffset, LightMapUVScale, Vector3(), stage);
    return true;
}

bool GFXDevice::SetupNormalMapStage(uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    GFXTexture* texture = Material ? Material->GetNormalMapTexture() : nullptr;
    // A missing texture counts as 0 levels and so gets a filter without mip levels.
    const uint8_t mips = texture ? texture->MipCount : 0;
    if (texture) BindStageTexture(*c, stage, texture->DeviceTexture, 1);
    ResetCoordinates(*c, stage);
    SetupTextureFilteringAndAddressing(Material, stage, mips < 2);
    // Has to follow the call above, whose filters it replaces: a normal map with mip levels is
    // filtered linearly within and between them, whatever the material asks for.
    if (mips > 1) {
        SetStage(*c, stage, &TS::MinFilter, Ctx::kFilterMinLinearMipLinear, Ctx::kStageDirtyMinFilter);
        SetStage(*c, stage, &TS::MagFilter, Ctx::kFilterMagLinear, Ctx::kStageDirtyMagFilter);
    }
    return true;
}

bool GFXDevice::SetupSpecularMapStage(uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    GFXTexture* texture = Material ? Material->GetSpecularMapTexture() : nullptr;
    if (texture) BindStageTexture(*c, stage, texture->DeviceTexture, 1);
    ResetCoordinates(*c, stage);
    // Unlike the normal map, the specular map keeps the material's own filtering mode.
    SetupTextureFilteringAndAddressing(Material, stage, !texture || texture->MipCount < 2);
    return true;
}

void GFXDevice::SetupTextureFilteringAndAddressing(const GFXMaterial* material, uint32_t stage, bool noMipmaps) {
    Ctx* c = Ctx::Current;
    if (!c || !material) return;
    // 0 stands for no choice: an addressing mode outside 0 to 2 leaves the stage's wrapping as it
    // was. The filters below work the same way.
    uint32_t wrap = 0;
    switch (material->AddressingMode) {
    case 0: wrap = Ctx::kWrapRepeat; break;
    case 1: wrap = Ctx::kWrapClamp; break;
    case 2: wrap = Ctx::kWrapMirror; break;
    default: break;
    }
    if (wrap) {
        SetStage(*c, stage, &TS::WrapU, wrap, Ctx::kStageDirtyWrapU);
        SetStage(*c, stage, &TS::WrapV, wrap, Ctx::kStageDirtyWrapV);
    }
    const bool linear = DeviceCaps.HardwareRenderingSupport != 0;
    uint32_t minFilter = 0, magFilter = 0;
    uint32_t mode = material->FilteringMode;
    // Without hardware rendering the linear modes 1 and 2 become point sampling, which still uses
    // mip levels if the texture has them.
    if ((mode == 1 || mode == 2) && !linear) mode = 0;
    switch (mode) {
    case 0:
        minFilter = noMipmaps ? Ctx::kFilterMinPoint : Ctx::kFilterMinPointMipPoint;
        magFilter = Ctx::kFilterMagPoint;
        break;
    case 1:
        minFilter = noMipmaps ? Ctx::kFilterMinLinear : Ctx::kFilterMinLinearMipPoint;
        magFilter = Ctx::kFilterMagLinear;
        break;
    case 2:
        minFilter = noMipmaps ? Ctx::kFilterMinLinear : Ctx::kFilterMinLinearMipLinear;
        magFilter = Ctx::kFilterMagLinear;
        break;
    // Modes 3 and 4 do without mip levels even when the texture has them.
    case 3:
        minFilter = Ctx::kFilterMinPoint;
        magFilter = Ctx::kFilterMagPoint;
        break;
    case 4:
        minFilter = linear ? Ctx::kFilterMinLinear : Ctx::kFilterMinPoint;
        magFilter = linear ? Ctx::kFilterMagLinear : Ctx::kFilterMagPoint;
        break;
    default: break;
    }
    if (minFilter) {
        SetStage(*c, stage, &TS::MinFilter, minFilter, Ctx::kStageDirtyMinFilter);
        SetStage(*c, stage, &TS::MagFilter, magFilter, Ctx::kStageDirtyMagFilter);
    }
    SetStage(*c, stage, &TS::MaxAnisotropy, Anisotropy, Ctx::kStageDirtyMaxAnisotropy);
}

// Works in two independent parts: the modifier may generate the coordinates from the position, and
// the offset, scale, rotation and animation curves may give the stage a texture matrix. Callers
// reset the stage first, as a part that does not apply leaves it untouched.
void GFXDevice::SetupTextureMappingModifier(const GFXMaterial::TextureMappingModifier* modifier,
                                            const Vector2& offset, const Vector2& scale, const Vector3& rotation,
                                            uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c || stage >= Ctx::kMaxStages) return;
    TS& s = c->Stages[stage];
    if (modifier && modifier->TexCoordGenMode >= 1 && modifier->TexCoordGenMode <= 8) {
        // Planar projections: Pxy, Pyz, Pxz keep two of the coordinates.
        Matrix44 pxy, pyz, pxz;
        for (Matrix44* p : {&pxy, &pyz, &pxz}) {
            // A new matrix is the identity; it is cleared so that just the two elements set below
            // carry a coordinate over.
            for (float& v : p->m) v = 0.0f;
        }
        // Element 4 x r + c takes position coordinate c into texture coordinate r: m[1] puts y
        // into u and m[6] puts z into v.
        pxy.m[0] = 1.0f, pxy.m[5] = 1.0f;
        pyz.m[1] = 1.0f, pyz.m[6] = 1.0f;
        pxz.m[0] = 1.0f, pxz.m[6] = 1.0f;
        // The projections are laid out transposed, so the world matrix is transposed to match
        // before they are multiplied.
        Matrix44 worldT;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) worldT.m[4 * i + j] = WorldMatrix.m[4 * j + i];
        }
        uint32_t gen = Ctx::kTexCoordGenPlanar;
        uint8_t kind = 2;
        switch (modifier->TexCoordGenMode) {
        case 1: gen = Ctx::kTexCoordGenKind1; kind = 1; break;
        // Modes 2 to 4 project the world position and modes 6 to 8 the object's own. For an object
        // moved by 5 along x, mode 2 gives u = x + 5 and mode 6 gives u = x.
        case 2: s.TexGenMatrix = worldT * pxy; break;
        case 3: s.TexGenMatrix = worldT * pyz; break;
        case 4: s.TexGenMatrix = worldT * pxz; break;
        case 5: {
            Matrix44 a, b;
            a.m[0] = ScreenToTextureScale[0], a.m[5] = ScreenToTextureScale[1];
            a.m[12] = ScreenToTextureOffset[0], a.m[13] = ScreenToTextureOffset[1];
            b.m[0] = 0.5f, b.m[5] = 0.5f, b.m[12] = 0.5f, b.m[13] = 0.5f;
            // From the right: the vertex goes to clip space, b brings -1 to 1 into 0 to 1, and a
            // fits that to the part of the texture the screen covers.
            const Matrix44 product = a * b * ProjectionMatrix * ViewMatrix * WorldMatrix;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) s.TexGenMatrix.m[4 * i + j] = product.m[4 * j + i];
            }
            gen = Ctx::kTexCoordGenProjective;
            kind = 3;
            break;
        }
        case 6: s.TexGenMatrix = pxy; break;
        case 7: s.TexGenMatrix = pyz; break;
        default: s.TexGenMatrix = pxz; break;
        }
        c->SetStageState(stage, &TS::TexCoordGen, gen, Ctx::kStageDirtyTexCoordGen);
        // The kinds are kept for the first four stages, the ones GatherVertexProgramOptions reads.
        if (stage < 4) StageTexGenKind[stage] = kind;
    }

    const uint32_t mask = modifier ? modifier->AnimatedChannels : 0;
    const float angle = rotation.z;
    // Nothing moves the coordinates, so the stage stays without a matrix and its flag in the
    // vertex key is not raised here.
    if (mask == 0 && offset.x == 0.0f && offset.y == 0.0f && scale.x == 1.0f && scale.y == 1.0f &&
        std::fabs(angle) < 1e-6f) {
        return;
    }
    const float t = FrameStartTime;
    // A set bit means that the modifier exists, because the mask is 0 without one. An animated
    // scale multiplies the fixed one, while an animated offset is added to it: curve 2 with scale
    // 0.5 gives 1.
    const float su = ((mask & 0x4) ? modifier->ScaleU.Evaluate(t) : 1.0f) * scale.x;
    const float sv = ((mask & 0x8) ? modifier->ScaleV.Evaluate(t) : 1.0f) * scale.y;
    const float ou = ((mask & 0x1) ? modifier->OffsetU.Evaluate(t) : 0.0f) + offset.x;
    const float ov = ((mask & 0x2) ? modifier->OffsetV.Evaluate(t) : 0.0f) + offset.y;
    Matrix44 m;
    if (std::fabs(angle) < 1e-6f) {
        // The offset is added after the scale.
        m.m[0] = su, m.m[5] = sv, m.m[12] = ou, m.m[13] = ov;
    } else {
        // The offset is added before the rotation and the scale, around the rotation centre.
        Quaternion q;
        // Only z is an angle; x and y of the rotation vector are the centre to turn around.
        q.SetEulerAngles(0.0f, 0.0f, angle);
        Matrix44 scaled;
        scaled.m[0] = su, scaled.m[5] = sv;
        scaled.Rotate(q);
        // From the right: the centre is moved to the origin, the coordinates are scaled and
        // turned, and the centre is moved back, so it stays in place.
        m = Translation(rotation.x, rotation.y) * scaled * Translation(-rotation.x, -rotation.y);
        // Passing the offset through the matrix without its translation and adding the result to
        // the translation equals shifting the coordinates before the transform.
        const Vector3 shift = m.TransformVector(Vector3(ou, ov, 0.0f));
        m.m[12] += shift.x, m.m[13] += shift.y, m.m[14] += shift.z;
    }
    c->SetStageState(stage, &TS::TextureMatrixEnable, 1, Ctx::kStageDirtyTextureMatrix);
    s.TextureMatrix = m;
    // Becomes one of the option bytes 16 to 19 of the vertex key, so it must be set before the
    // programs are selected.
    if (stage < 4) StageTextureMatrixFlag[stage] = 1;
}

}  // namespace EngineCore
