/*
 * Holds one drawing context's render state and forwards its drawing calls to the GLES code. Reset
 * and the stage setters only record values and dirty bits in the context; ApplyStates and the draw
 * calls hand the whole context to GFXDeviceGLES, which can read them there. The static DriverKind
 * is shared by all contexts and gates each forwarded call: it starts at 0, and until it is 2 those
 * calls do nothing and the ones with a result return 0. StageCount is the number of leading
 * texture stages in use; Reset takes it from the device and the setters can raise it.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"

#include <cstring>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"

namespace EngineCore {

GFXDeviceContext* GFXDeviceContext::Current = nullptr;
uint32_t GFXDeviceContext::DriverKind = 0;

namespace {

constexpr uint32_t kDriverGLES = 2;

// The texture-unit count of the owning device, at most 8 (0 without a device).
uint32_t DeviceStageCount(const GFXDevice* device) {
    if (!device) return 0;
    const uint32_t units = device->GetCaps().MaxTextureUnits;
    // The clamp keeps Reset's loop inside the Stages array: 16 units give 8, while 4 units give 4.
    return units < GFXDeviceContext::kMaxStages ? units : GFXDeviceContext::kMaxStages;
}

}  // namespace

// Color, FogStart and FogEnd get their first values here because Reset leaves them alone.
GFXDeviceContext::GFXDeviceContext()
    : Device(nullptr), PlatformWords{0, 0, 0, 0}, Width(0), Height(0), PlatformWord(0), StageCount(0),
      DirtyFlags(0), DirtyFlags2(0), Color(0), FogStart(0.0f), FogEnd(0.0f) {
    std::memset(&Streams, 0, sizeof(Streams));
    // The stages are cleared by hand because Device is still null when Reset runs below:
    // StageCount becomes 0 and its stage loop covers nothing. The stage defaults therefore arrive
    // only with a Reset made after Device is set.
    for (TextureStage& stage : Stages) {
        stage.Texture = 0;
        stage.TextureKind[0] = stage.TextureKind[1] = 0;
        std::memset(stage.BumpMatrix, 0, sizeof(stage.BumpMatrix));
        stage.DirtyFlags = 0;
        stage.ColorReserved0 = stage.ColorOp = stage.ColorArg0 = stage.ColorArg1 = stage.ColorArg2 = 0;
        stage.ColorReserved1 = stage.AlphaReserved0 = stage.AlphaOp = stage.AlphaArg0 = stage.AlphaArg1 = 0;
        stage.AlphaArg2 = stage.AlphaReserved1 = stage.TexCoordGen = stage.WrapU = stage.WrapV = 0;
        stage.MinFilter = stage.MagFilter = stage.MaxAnisotropy = stage.TextureMatrixEnable = stage.Reserved = 0;
    }
    std::memset(VertexConstants, 0, sizeof(VertexConstants));
    std::memset(FragmentConstants, 0, sizeof(FragmentConstants));
    Reset();
}

void GFXDeviceContext::Reset() {
    ProjectionMatrix.SetIdentity();
    ViewMatrix.SetIdentity();
    WorldMatrix.SetIdentity();
    Viewport[0] = Viewport[1] = Viewport[2] = Viewport[3] = 0;

    VertexProgram = FragmentProgram = LinkedProgram = 0;
    // First above end marks an empty range, so no shader constant counts as changed. The constant
    // arrays themselves keep their contents.
    VertexConstFirst = FragmentConstFirst = 0xFFFFFFFFu;
    VertexConstEnd = FragmentConstEnd = 0;

    StageCount = DeviceStageCount(Device);
    std::memset(&Streams, 0, sizeof(Streams));
    // Setting every bit marks all state as changed, so nothing applied before the reset passes for
    // up to date.
    DirtyFlags = DirtyFlags2 = 0xFFFFFFFFu;

    BlendEnable = 0;
    BlendSrc = kBlendSrcAlpha;
    BlendDst = kBlendInvSrcAlpha;
    // The function and reference are stored although the test is off. Enabling it alone then
    // rejects just the fragments whose alpha is 0.
    AlphaTestEnable = 0;
    AlphaFunc = kCompareGreater;
    AlphaRef = 0.0f;
    ColorMaterialEnable = 0;
    ColorWriteEnable = 1;
    CullEnable = DepthTestEnable = DepthWriteEnable = FogEnable = 0;
    // With red in the top byte and alpha in the lowest, as Mix packs them, this is opaque black.
    FogColor = 0x000000FFu;
    FogDensity = 0.0f;
    LightingEnable = NormalizeEnable = PolygonOffsetEnable = 0;
    ReservedState[0] = ReservedState[1] = 0;
    ShadeModel = kShadeFlat;
    CullFace = kFaceBack;
    FillMode = kFillSolid;
    DepthFunc = kCompareLessEqual;
    PolygonOffset = 0.0f;
    LineWidth = 1.0f;
    MaterialEmissive = 0x00000000u;
    MaterialAmbient = 0x00000000u;
    MaterialDiffuse = 0x000000FFu;
    MaterialSpecular = 0x00000000u;
    MaterialShininess = 64;
    TextureEnvColor = 0x000000FFu;
    LineSmoothEnable = 0;
    // Color, FogStart and FogEnd keep their values.

    for (uint32_t i = 0; i < StageCount; ++i) {
        TextureStage& stage = Stages[i];
        stage.Texture = 0;
        stage.DirtyFlags = 0xFFFFFFFFu;
        // Replacing with the previous result in every argument makes a stage pass its incoming
        // colour and alpha on unchanged.
        stage.ColorOp = stage.AlphaOp = kCombineReplace;
        stage.ColorArg0 = stage.ColorArg1 = stage.ColorArg2 = kSourcePrevious;
        stage.AlphaArg0 = stage.AlphaArg1 = stage.AlphaArg2 = kSourcePrevious;
        stage.ColorReserved0 = 15;
        stage.ColorReserved1 = 7;
        stage.AlphaReserved0 = 15;
        stage.AlphaReserved1 = 7;
        stage.Reserved = 0;
        stage.TexCoordGen = kTexCoordGenNone;
        stage.WrapU = stage.WrapV = kWrapRepeat;
        stage.MinFilter = kFilterMinPoint;
        stage.MagFilter = kFilterMagPoint;
        stage.MaxAnisotropy = 1;
        stage.TextureMatrixEnable = 0;
    }

    DirectionalLights.RemoveAll(false);
    PointLights.RemoveAll(false);
}

// The member pointer picks the field, so one method serves all the uint32_t stage states, with bit
// naming the matching dirty flag. An equal value returns early and neither sets the flag nor
// raises StageCount. Otherwise the count grows to include the stage: with a count of 2, a change
// to stage 4 makes it 5, so stages 2 and 3 are counted too.
void GFXDeviceContext::SetStageState(uint32_t stage, uint32_t TextureStage::*state, uint32_t value, uint32_t bit) {
    if (stage >= kMaxStages) return;
    TextureStage& s = Stages[stage];
    if (s.*state == value) return;
    s.*state = value;
    s.DirtyFlags |= bit;
    if (StageCount < stage + 1) StageCount = stage + 1;
}

// Works like SetStageState, except that the stage's DirtyFlags stay untouched.
void GFXDeviceContext::SetStageTexture(uint32_t stage, uint32_t texture) {
    if (stage >= kMaxStages) return;
    if (Stages[stage].Texture == texture) return;
    Stages[stage].Texture = texture;
    if (StageCount < stage + 1) StageCount = stage + 1;
}

uint8_t GFXDeviceContext::MakeCurrent(GFXDeviceContext* context) {
    return DriverKind == kDriverGLES ? GFXDeviceGLES::MakeCurrent(context) : 0;
}

// Does no work of its own; the result only tells whether the GLES driver is selected.
uint8_t GFXDeviceContext::BeginScene() { return DriverKind == kDriverGLES ? 1 : 0; }

uint8_t GFXDeviceContext::EndScene() { return DriverKind == kDriverGLES ? 1 : 0; }

void GFXDeviceContext::Present(uint8_t) {
    // The shell presents the frame on every kind.
}

void GFXDeviceContext::Clear(uint8_t color, uint8_t depth, uint8_t stencil, GFXColor clearColor) {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::Clear(*this, color, depth, stencil, clearColor);
}

void GFXDeviceContext::Flush(uint8_t) {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::Flush();
}

void GFXDeviceContext::ApplyStates() {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::ApplyStates(*this);
}

// Takes the indices from a buffer named by bufferName, whereas DrawIndexedClient takes them
// through a pointer.
void GFXDeviceContext::DrawIndexedBuffer(uint32_t primitive, uint32_t offset, uint32_t count, uint32_t indexType,
                                         uint32_t bufferName) {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::DrawIndexedBuffer(*this, primitive, offset, count, indexType, bufferName);
}

void GFXDeviceContext::DrawIndexedClient(uint32_t primitive, uint32_t offset, uint32_t count, uint32_t indexType,
                                         const void* indices) {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::DrawIndexedClient(*this, primitive, offset, count, indexType, indices);
}

void GFXDeviceContext::DrawArrays(uint32_t primitive, uint32_t first, uint32_t count) {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::DrawArrays(*this, primitive, first, count);
}

void GFXDeviceContext::SetupVertexArrays() {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::SetupVertexArrays(*this);
}

void GFXDeviceContext::ReleaseVertexArrays() {
    if (DriverKind == kDriverGLES) GFXDeviceGLES::ReleaseVertexArrays(*this);
}

}  // namespace EngineCore
