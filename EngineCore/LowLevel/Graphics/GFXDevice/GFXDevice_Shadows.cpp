// Shadow receiving: the render states and texture stages that multiply the scene by the shadow term of the
// split textures, and the projected draws. The renderer's shadow manager reaches them only on a device with
// shadow targets (depth textures or pbuffers), which no driver of this platform offers.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;
using TS = Ctx::TextureStage;

void Stage(Ctx& c, uint32_t stage, uint32_t TS::*state, uint32_t value, uint32_t bit) {
    c.SetStageState(stage, state, value, bit);
}

// One wrap mode serves both axes.
void Sampling(Ctx& c, uint32_t stage, uint32_t wrap, uint32_t minFilter, uint32_t magFilter, uint32_t texGen) {
    Stage(c, stage, &TS::WrapU, wrap, Ctx::kStageDirtyWrapU);
    Stage(c, stage, &TS::WrapV, wrap, Ctx::kStageDirtyWrapV);
    Stage(c, stage, &TS::MinFilter, minFilter, Ctx::kStageDirtyMinFilter);
    Stage(c, stage, &TS::MagFilter, magFilter, Ctx::kStageDirtyMagFilter);
    Stage(c, stage, &TS::TexCoordGen, texGen, Ctx::kStageDirtyTexCoordGen);
}

// The alpha is taken over unchanged from a single source. With a replacing colour operation the
// second colour argument has no part in the result, and the callers pass 0 for it.
void Combiners(Ctx& c, uint32_t stage, uint32_t colorOp, uint32_t c0, uint32_t c1, uint32_t alpha) {
    Stage(c, stage, &TS::ColorOp, colorOp, Ctx::kStageDirtyColorOp);
    Stage(c, stage, &TS::ColorArg0, c0, Ctx::kStageDirtyColorArg0);
    Stage(c, stage, &TS::ColorArg1, c1, Ctx::kStageDirtyColorArg1);
    Stage(c, stage, &TS::AlphaOp, Ctx::kCombineReplace, Ctx::kStageDirtyAlphaOp);
    Stage(c, stage, &TS::AlphaArg0, alpha, Ctx::kStageDirtyAlphaArg0);
}

// Capped at the context's stage count, so loops up to this number stay inside its stage array.
uint32_t Units(const GFXDevice& d) {
    const uint32_t units = d.GetCaps().MaxTextureUnits;
    return units < Ctx::kMaxStages ? units : Ctx::kMaxStages;
}

void ClearStagesFrom(Ctx& c, uint32_t first, uint32_t units) {
    for (uint32_t s = first; s < units; ++s) c.SetStageTexture(s, 0);
}

uint32_t Name(const GFXTexture* t) { return t ? t->DeviceTexture : 0; }

// Draws the bound receiver with the shadow stages set up before: its front faces (back ones when its
// world matrix mirrors it), its vertices (skinned when they are), no fragment program.
void DrawReceiverWithShadowStages(GFXDevice& device, Ctx& c) {
    // A mirroring matrix, such as a scale of (-1, 1, 1) with determinant -1, reverses the winding
    // of the triangles, so the face to cull changes with it.
    c.SetState(c.CullFace, device.WorldMatrix.Determinant3() < 0.0f ? Ctx::kFaceFront : Ctx::kFaceBack,
               Ctx::kDirtyCullFace);
    // Vertex processing goes first because the program selection reads the ProgramSkinning it
    // sets. If either fails, nothing is drawn.
    if (!device.SetupVertexProcessing() || !device.SetupVertexPrograms()) return;
    // With no fragment program the colour comes from the texture stages prepared by the receiving
    // set-up.
    c.FragmentProgram = 0;
    device.DrawBoundBuffers();
    device.ResetPerDrawFlags();
}

}  // namespace

namespace {
// The states shared by both receiving set-ups.
void ReceivingStates(GFXDevice& d, Ctx& c) {
    c.Reset();
    d.SetupViewport();
    c.SetState(c.FillMode, Ctx::kFillSolid, Ctx::kDirtyFillMode);
    c.SetState(c.PolygonOffsetEnable, 1u, Ctx::kDirtyPolygonOffsetEnable);
    // The receiver is drawn over depth it has already written; the negative offset pulls it
    // towards the viewer so that the two surfaces do not fight.
    c.SetState(c.PolygonOffset, -1.0f, Ctx::kDirtyPolygonOffset);
    c.SetState(c.CullEnable, 1u, Ctx::kDirtyCullEnable);
    c.SetState(c.NormalizeEnable, 0u, Ctx::kDirtyNormalize);
    // The scene is multiplied by the shadow term.
    c.SetState(c.BlendEnable, 1u, Ctx::kDirtyBlendEnable);
    // Zero times the source plus the destination times the source colour: a shadow term of 0.5
    // turns a scene value of 0.8 into 0.4, and a term of 1 leaves it as it was.
    c.SetState(c.BlendSrc, Ctx::kBlendZero, Ctx::kDirtyBlendSrc);
    c.SetState(c.BlendDst, Ctx::kBlendSrcColor, Ctx::kDirtyBlendDst);
    c.SetState(c.AlphaTestEnable, 1u, Ctx::kDirtyAlphaTestEnable);
    c.SetState(c.AlphaRef, 0.0f, Ctx::kDirtyAlphaRef);
    c.SetState(c.DepthWriteEnable, 0u, Ctx::kDirtyDepthWrite);
    if (d.FogDensity > 0.0f) {
        // Shadows fade to no effect in the fog.
        c.SetState(c.FogEnable, 1u, Ctx::kDirtyFogEnable);
        c.SetState(c.FogDensity, d.FogDensity, Ctx::kDirtyFogDensity);
        // White is the neutral value of the multiplying blend, so the thicker the fog, the closer
        // the term comes to 1.
        c.SetState(c.FogColor, GFXColor(0xFFFFFFFFu), Ctx::kDirtyFogColor);
    } else {
        c.SetState(c.FogEnable, 0u, Ctx::kDirtyFogEnable);
    }
    c.SetState(c.LightingEnable, 0u, Ctx::kDirtyLighting);
    c.SetState(c.ShadeModel, Ctx::kShadeFlat, Ctx::kDirtyShadeModel);
    // Black with full alpha. The colour and depth shadow stages take their alpha from this primary
    // colour, so it has to stay 0xFF.
    c.SetState(c.Color, GFXColor(0x000000FFu), Ctx::kDirtyColor);
}
}  // namespace

bool GFXDevice::BeginShadowReceiving() {
    Ctx* c = Ctx::Current;
    if (!c) return false;
    ReceivingStates(*this, *c);
    ShadowReceiving = SetupColorShadowStage(0, 0) ? 1 : 0;
    return ShadowReceiving != 0;
}

// Prepares up to four splits, split s on stage s. It gives up before touching any state when split
// 0 has no map of any kind.
bool GFXDevice::BeginSplitShadowReceiving() {
    Ctx* c = Ctx::Current;
    if (!c || (!ShadowSplitMapA[0] && !ShadowSplitMapB[0] && !ShadowSplitMapC[0])) return false;
    ReceivingStates(*this, *c);
    bool result = false;
    // For each split a platform surface goes before a depth map and a depth map before a colour
    // map. The first split with none ends the loop: with maps for 0, 1 and 3, split 3 is not set
    // up.
    for (uint32_t s = 0; s < 4; ++s) {
        if (ShadowSplitMapC[s]) result = SetupPBufferShadowStage(s, s);
        else if (ShadowSplitMapB[s]) result = SetupDepthShadowStage(s, s);
        else if (ShadowSplitMapA[s]) result = SetupColorShadowStage(s, s);
        else break;
    }
    ShadowReceiving = result ? 1 : 0;
    return result;
}

bool GFXDevice::SetupColorShadowStage(uint32_t split, uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c || split >= 4 || stage >= Ctx::kMaxStages) return false;
    c->SetStageTexture(stage, Name(ShadowSplitMapA[split]));
    Sampling(*c, stage, Ctx::kWrapClampAlt, Ctx::kFilterMinLinear, Ctx::kFilterMagLinear, Ctx::kTexCoordGenProjective);
    Combiners(*c, stage, Ctx::kCombineReplace, Ctx::kSourceTexture, 0, Ctx::kSourcePrimaryColor);
    // A later split's colour stage leaves the stages after it as they are.
    if (stage == 0) ClearStagesFrom(*c, 1, Units(*this));
    return true;
}

bool GFXDevice::SetupDepthShadowStage(uint32_t split, uint32_t stage) {
    Ctx* c = Ctx::Current;
    if (!c || split >= 4 || stage >= Ctx::kMaxStages) return false;
    c->SetStageTexture(stage, Name(ShadowSplitMapB[split]));
    c->Stages[stage].Reserved = 1;  // the depth compare, which OpenGL ES does not apply
    // Point filtering, since averaging neighbouring depths would give a depth that belongs to no
    // surface.
    Sampling(*c, stage, Ctx::kWrapClampAlt, Ctx::kFilterMinPoint, Ctx::kFilterMagPoint, Ctx::kTexCoordGenProjective);
    Combiners(*c, stage, Ctx::kCombineReplace, Ctx::kSourceTexture, 0, Ctx::kSourcePrimaryColor);
    const uint32_t units = Units(*this);
    if (stage + 1 < units) {
        // The combiner of this second stage does not read the white texture; it is bound because a
        // fixed-function stage without a texture would be skipped.
        c->SetStageTexture(stage + 1, Name(WhiteTexture));
        GFXColor shadow = ShadowColor;
        shadow.SetA8(0xFF);
        c->SetState(c->TextureEnvColor, shadow, 0u);
        // The shadow colour is added to the first stage's result, which saturates at 1: a result
        // of 0 becomes the shadow colour and a result of 1 stays 1.
        Combiners(*c, stage + 1, Ctx::kCombineAdd, Ctx::kSourcePrevious, Ctx::kSourceConstant, Ctx::kSourcePrevious);
        Sampling(*c, stage + 1, Ctx::kWrapClamp, Ctx::kFilterMinLinear, Ctx::kFilterMagLinear, Ctx::kTexCoordGenNone);
    }
    ClearStagesFrom(*c, stage + 2, units);
    return true;
}

bool GFXDevice::SetupPBufferShadowStage(uint32_t split, uint32_t stage) {
    if (split >= 4) return false;
    // The answer is recorded for the split even when it is no, before the context is looked at.
    ShadowMapPlatformSurface[split] = IsShadowMapPlatformSurface(ShadowSplitMapC[split]);
    if (!ShadowMapPlatformSurface[split]) return false;
    Ctx* c = Ctx::Current;
    if (!c || stage >= Ctx::kMaxStages) return false;
    Sampling(*c, stage, Ctx::kWrapClampAlt, Ctx::kFilterMinLinear, Ctx::kFilterMagLinear, Ctx::kTexCoordGenProjective);
    c->SetState(c->TextureEnvColor, ShadowColor, 0u);
    // Does in one stage what the depth path does in two: the texture's own value plus the shadow
    // colour.
    Combiners(*c, stage, Ctx::kCombineAdd, Ctx::kSourceTexture, Ctx::kSourceConstant, Ctx::kSourceTexture);
    if (stage == 0) ClearStagesFrom(*c, 1, Units(*this));
    return true;
}

bool GFXDevice::EndShadowReceiving() {
    ShadowReceiving = 0;
    return true;
}

bool GFXDevice::EndSplitShadowReceiving() {
    // Undoes the compare mark of SetupDepthShadowStage for the splits that chose a depth map, by
    // the same preference as the set-up. The map arrays must therefore not change between begin
    // and end.
    if (Ctx* c = Ctx::Current)
        for (uint32_t s = 0; s < 4; ++s)
            if (ShadowSplitMapB[s] && !ShadowSplitMapC[s]) c->Stages[s].Reserved = 0;
    ShadowReceiving = 0;
    return true;
}

bool GFXDevice::DrawProjectedShadow() {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    SetupMatrices();
    Matrix44 bias;
    // Brings the projected range -1 to 1 into the texture range 0 to 1: 0.5 x -1 + 0.5 = 0 and 0.5
    // x 1 + 0.5 = 1.
    bias.m[0] = bias.m[5] = 0.5f;
    bias.m[12] = bias.m[13] = 0.5f;
    // Read from the right: world, view, projection, then the bias, so a vertex gets its own place
    // on the screen as texture coordinate. The matrix is stored transposed, like the projective
    // one in SetupTextureMappingModifier.
    c->Stages[0].TextureMatrix = (((bias * ProjectionMatrix) * ViewMatrix) * WorldMatrix).Transposed();
    // The matrix is assigned directly, not through SetStageState, so its dirty bit is raised by
    // hand.
    c->Stages[0].DirtyFlags |= Ctx::kStageDirtyTextureMatrix;
    Stage(*c, 0, &TS::TexCoordGen, Ctx::kTexCoordGenProjective, Ctx::kStageDirtyTexCoordGen);
    // Kind 3 is the projective one; GatherVertexProgramOptions copies it into the vertex key, so
    // it must be set before the draw selects its programs.
    StageTexGenKind[0] = 3;
    DrawReceiverWithShadowStages(*this, *c);
    return true;
}

bool GFXDevice::DrawSplitShadows(uint8_t) {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    SetupMatrices();
    // Stops at the first split without a map, as BeginSplitShadowReceiving does. That call already
    // made the stages projective, so only their matrices are loaded here.
    for (uint32_t s = 0; s < 4 && (ShadowSplitMapA[s] || ShadowSplitMapB[s] || ShadowSplitMapC[s]); ++s) {
        c->Stages[s].TextureMatrix = TextureMatrices[s];
        c->Stages[s].DirtyFlags |= Ctx::kStageDirtyTextureMatrix;
        StageTexGenKind[s] = 3;
    }
    // No driver of this platform prepares the split shadow programs: the fixed-function stages do the work.
    DrawReceiverWithShadowStages(*this, *c);
    return true;
}

}  // namespace EngineCore
