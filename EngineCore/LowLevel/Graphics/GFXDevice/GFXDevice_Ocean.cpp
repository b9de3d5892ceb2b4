// The ocean surface draw. With the fixed-function drivers of this platform no ocean program exists: the
// reflection texture (stage 0) is laid over the material's diffuse colour, the refraction texture (stage 1)
// is mixed in by half, and the normal map and foam map are bound to stages 2 and 3 without changing the
// colour.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"


namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;
using TS = Ctx::TextureStage;

// Only the colour follows the arguments. Alpha is passed straight through: stage 0 takes it from
// the primary colour and later stages from the stage before, so the material's diffuse alpha
// leaves the last stage unchanged.
void Combine(Ctx& c, uint32_t stage, uint32_t op, uint32_t a0, uint32_t a1, uint32_t a2) {
    c.SetStageState(stage, &TS::ColorOp, op, Ctx::kStageDirtyColorOp);
    c.SetStageState(stage, &TS::ColorArg0, a0, Ctx::kStageDirtyColorArg0);
    c.SetStageState(stage, &TS::ColorArg1, a1, Ctx::kStageDirtyColorArg1);
    c.SetStageState(stage, &TS::ColorArg2, a2, Ctx::kStageDirtyColorArg2);
    c.SetStageState(stage, &TS::AlphaOp, Ctx::kCombineReplace, Ctx::kStageDirtyAlphaOp);
    c.SetStageState(stage, &TS::AlphaArg0, stage == 0 ? Ctx::kSourcePrimaryColor : Ctx::kSourcePrevious,
                    Ctx::kStageDirtyAlphaArg0);
}

}  // namespace

bool GFXDevice::DrawOceanSurface(uint32_t, GFXTexture* reflection, uint32_t, GFXTexture* refraction,
                                 GFXTexture* normalMap, GFXTexture* foamMap, float, uint8_t editionMode) {
    OceanEditionMode = editionMode;
    SetupViewport();
    SetupPerDrawStates();
    SetupVertexStreams();
    Ctx* c = Ctx::Current;
    // With no current context nothing is drawn, yet the answer is still true.
    if (!c) return true;
    // Unlit: the primary colour is the material's diffuse colour.
    c->SetState(c->LightingEnable, 0u, Ctx::kDirtyLighting);
    c->SetState(c->Color, Material ? Material->Diffuse : GFXColor(0x808080FFu), Ctx::kDirtyColor);
    GFXTexture* textures[4] = {reflection, refraction, normalMap, foamMap};
    const uint32_t units = DeviceCaps.MaxTextureUnits < 4 ? DeviceCaps.MaxTextureUnits : 4;
    const uint32_t anisotropy = Anisotropy < 16 ? Anisotropy : 16;
    uint32_t stage = 0;
    // Two counters run here: i names the texture's role, stage the unit it lands on. A missing
    // texture uses up no unit, so with no reflection the refraction goes to stage 0, and with two
    // units the first two textures present win.
    for (uint32_t i = 0; i < 4 && stage < units; ++i) {
        GFXTexture* t = textures[i];
        if (!t || !t->DeviceTexture) continue;
        c->SetStageTexture(stage, t->DeviceTexture);
        const uint32_t wrap = i < 2 ? Ctx::kWrapMirror : Ctx::kWrapRepeat;
        c->SetStageState(stage, &TS::WrapU, wrap, Ctx::kStageDirtyWrapU);
        c->SetStageState(stage, &TS::WrapV, wrap, Ctx::kStageDirtyWrapV);
        c->SetStageState(stage, &TS::MinFilter, Ctx::kFilterMinLinear, Ctx::kStageDirtyMinFilter);
        c->SetStageState(stage, &TS::MagFilter, Ctx::kFilterMagLinear, Ctx::kStageDirtyMagFilter);
        c->SetStageState(stage, &TS::MaxAnisotropy, anisotropy, Ctx::kStageDirtyMaxAnisotropy);
        c->SetStageState(stage, &TS::TexCoordGen, Ctx::kTexCoordGenNone, Ctx::kStageDirtyTexCoordGen);
        c->SetStageState(stage, &TS::TextureMatrixEnable, 0u, Ctx::kStageDirtyTextureMatrix);
        if (i == 0) {
            // The doubling makes mid-grey neutral: with the 0x80 fallback colour a texel is scaled
            // by 2 * 128 / 255, about 1.004.
            Combine(*c, stage, Ctx::kCombineModulate2x, Ctx::kSourceTexture, Ctx::kSourcePrimaryColor, 0);
        } else if (i == 1) {
            // On stage 0 there is no earlier result to mix with, so the primary colour stands in.
            const uint32_t previous = stage == 0 ? Ctx::kSourcePrimaryColor : Ctx::kSourcePrevious;
            // The constant is the mixing weight: 0x80 is 128 / 255, about 0.502 of the texture,
            // the rest coming from the previous colour.
            c->SetState(c->TextureEnvColor, GFXColor(0x80808080u), 0u);
            Combine(*c, stage, Ctx::kCombineInterpolate, Ctx::kSourceTexture, previous, Ctx::kSourceConstant);
        } else {
            Combine(*c, stage, Ctx::kCombineReplace, stage == 0 ? Ctx::kSourcePrimaryColor : Ctx::kSourcePrevious, 0, 0);
        }
        ++stage;
    }
    // Units past the last texture are unbound, or a texture from an earlier draw would still take
    // part.
    for (uint32_t s = stage; s < units; ++s) c->SetStageTexture(s, 0);
    // The count is only raised here, so a larger one set earlier stays.
    if (c->StageCount < stage) c->StageCount = stage;
    c->VertexProgram = 0;
    c->FragmentProgram = 0;
    SetPrimitiveType(kPrimitiveTriangles);
    DrawBoundBuffers();
    ResetPerDrawFlags();
    return true;
}

}  // namespace EngineCore
