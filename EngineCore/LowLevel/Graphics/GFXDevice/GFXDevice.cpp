/*
 * Holds the drawing state of the graphics device and forwards driver work to GFXDeviceGLES when
 * Kind selects it. Init chooses the driver, opens the window and has the capabilities set up.
 * Frames then run between BeginFrame and EndFrame, while the setters collect matrices, buffers,
 * lights and material in the device for DrawBoundBuffers. Viewport, write masks and depth test are
 * also mirrored into GFXDeviceContext::Current, which can be null, so its users check it first.
 * Inputs last until the frame ends or the render target changes, and must then be set again.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// The value of Kind for the GLES driver. Kind 0 means that no driver was chosen, and the
// forwarding methods then fail or do nothing.
constexpr uint32_t kDriverGLES = 2;
constexpr int kCategoryRendering = 2;
// The largest finite float, so that no finite distance lies beyond a shadow or split distance that
// has not been set.
constexpr float kFarDistance = 3.4028235e38f;

// A temporary resource from the kernel's factory; without a factory (a device used on its own) the
// resource is made directly.
template <typename T> T* NewHelperResource(Resource::Type type) {
    if (ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory()) {
        return static_cast<T*>(factory->CreateTemporaryResource(type));
    }
    // Create reports through a Resource pointer, hence the cast back to T. A failure becomes
    // nullptr, which CreateHelperResources turns into a false result.
    Resource* created = nullptr;
    return T::Create(created) ? static_cast<T*>(created) : nullptr;
}

}  // namespace

GFXDevice::GFXDevice()
    : Kind(0), Initialized(0), PVRTCExtension(0), ElementIndexUintExtension(0), DefaultRenderTarget(nullptr), HelperMaterial(nullptr),
      WhiteTexture(nullptr), DefaultFont(nullptr), MaxDirectionalLightsPerPass(3),
      MaxPointLightsPerPass(3), MaxLightsPerPass(6), ScreenToTextureOffset{0.0f, 0.0f},
      ScreenToTextureScale{1.0f, 1.0f}, CameraPosition(), CameraRotation(0.0f, 0.0f, 0.0f, 1.0f),
      CameraScale(1.0f, 1.0f, 1.0f), CameraReserved{0.0f, 0.0f, 0.0f}, CameraAxisX(1.0f, 0.0f, 0.0f),
      CameraAxisY(0.0f, 1.0f, 0.0f), CameraAxisZ(0.0f, 0.0f, 1.0f), VertexBuffer(nullptr),
      VertexColorBuffer(nullptr), TangentBuffer(nullptr), IndexBuffer(nullptr), LightMapUVBuffer(nullptr),
      LightMapTexture(nullptr), Material(nullptr),
      OverrideEmissive(0x000000FFu), OverrideAmbient(0x000000FFu), OverrideDiffuse(0x000000FFu),
      OverrideSpecular(0x000000FFu), EffectMapOverrideKind{0, 0},
      EffectMapOverride{nullptr, nullptr}, EffectMapUVTransformUsed{0, 0, 0, 0, 0, 0}, AmbientColor(0x000000FFu), ShadowColor(0x888888FFu), ClearColor(0x000000FFu),
      FogInput(0), FogColor(0), FogDensity(0.0f), FogStart(0.0f), FogEnd(1.0f), FogHeight(0.0f), HeightFog(0),
      PrimitiveType(0), DrawOpacity(1.0f), PassPolygonOffset(0.0f), LineWidth(1.0f), Anisotropy(1), FillFlag(0),
      FlipCullingFlag(0), OptionByte0(0), ColorWriteEnable(0), DepthTestEnable(0), DepthWriteEnable(0),
      OptionByte4(0), OptionByte5(0), ViewportRotation(0), DepthTextureFlag(0), UseVertexPrograms(0),
      UseFragmentPrograms(0), VerticalFlip(0), OptionByte10(0), OptionByte11(0), AspectRatio(1.0f),
      RenderTarget(nullptr), ShadowMapPlatformSurface{0, 0, 0, 0},
      ShadowSplitDistances{kFarDistance, kFarDistance, kFarDistance, kFarDistance},
      ShadowSplitMapA{nullptr, nullptr, nullptr, nullptr}, ShadowSplitMapB{nullptr, nullptr, nullptr, nullptr},
      ShadowSplitMapC{nullptr, nullptr, nullptr, nullptr},
      ShadowDistances{kFarDistance, kFarDistance}, InFrame(0), Helper2DDrawing(0), PostEffectDrawing(0), HelperDrawing{0, 0, 0, 0},
      AdditivePass(0), LightMapCoordsPresent(0), VertexColorsPresent(0), EffectiveOpacity(0.0f),
      StageTexGenKind{0, 0, 0, 0}, StageTextureMatrixFlag{0, 0, 0, 0}, FrameStartTime(0.0f) {
    // Both structures are cleared as raw bytes, so they must remain plain data without members
    // that need a constructor.
    std::memset(&DeviceCaps, 0, sizeof(DeviceCaps));
    std::memset(&FragmentOptions, 0, sizeof(FragmentOptions));
    // The device's own modifier starts with every parameter zeroed (scales included).
    MappingModifier.ScaleU.base = MappingModifier.ScaleV.base = 0.0f;
}

// The releases after Shutdown also serve a device that never finished Init: Shutdown is skipped
// there, yet a font, split maps or some helper resources may already be held.
GFXDevice::~GFXDevice() {
    if (Initialized) Shutdown();
    SetDefaultFont(nullptr);
    ReleaseShadowSplitMaps();
    ReleaseHelperResources();
}

// Logs the adapter and its modes, then chooses a driver, creates the window and sets up the
// capabilities, in that order. Returns 0 when one of these steps fails, otherwise the value of
// Initialized.
uint8_t GFXDevice::Init(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t fullscreen,
                        uint8_t windowFlag, uint8_t antialiasing, uint8_t postEffects, uint32_t windowHandle,
                        uint8_t hintA, uint8_t hintB) {
    (void)antialiasing;  // the window of this platform reads neither the antialiasing level
    (void)windowHandle;  // nor the window handle
    String adapter;
    GetAdapterName(adapter);
    Log::MessageF(kCategoryRendering, "Primary Display Adapter : %s", adapter.GetLength() ? adapter.GetBuffer() : "");
    DisplayMode desktop;
    if (GetDesktopDisplayMode(desktop)) {
        Log::MessageF(kCategoryRendering, "Current Display Mode : %d x %d", desktop.Width, desktop.Height);
    }
    Array<DisplayMode> modes;
    if (GetDisplayModes(modes)) {
        Log::Message(kCategoryRendering, "--------------------------------------------");
        Log::Message(kCategoryRendering, "Valid Display Modes :");
        for (uint32_t i = 0; i < modes.GetCount(); ++i) {
            // The '#' flag does nothing for %d; the line keeps it as it always had it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
            Log::MessageF(kCategoryRendering, "%#.2d) %d x %d", static_cast<int>(i), modes[i].Width, modes[i].Height);
#pragma GCC diagnostic pop
        }
    }
    modes.RemoveAll(true);

    // Kind has to be set before anything below: InvalidateAPIStateCache, the window creation and
    // the capability setup all depend on it.
    Kind = ChooseDriverKind(hintA, hintB);
    if (Kind == 0) {
        Log::Error(kCategoryRendering, "Could not find a suitable 3D driver");
        return 0;
    }
    // The context may be new: nothing is known of what it holds.
    InvalidateAPIStateCache();
    RenderTarget = Kind == kDriverGLES
                       ? GFXDeviceGLES::CreateWindow(*this, x, y, width, height, fullscreen, windowFlag)
                       : nullptr;
    if (!RenderTarget) {
        Log::Error(kCategoryRendering, "Could not create 3D window");
        return 0;
    }
    // Init does not set Initialized itself; the driver functions receive the device for that. An
    // initialized device with an incomplete setup is shut down again, while one that is not
    // initialized falls through to the final return with 0.
    const uint8_t complete = Kind == kDriverGLES ? GFXDeviceGLES::SetupCaps(*this) : 0;
    if (Initialized && !complete) {
        // A device without its helper resources would fail in the first helper draw: undo the start.
        Log::Error(kCategoryRendering, "Could not create the graphic device helper resources");
        Shutdown();
        return 0;
    }
    if (Initialized) {
        if (DefaultRenderTarget) DefaultRenderTarget->SetupPostRenderEffects(postEffects);
        Log::Message(kCategoryRendering, "Graphic device initialized !");
    }
    return Initialized;
}

// Releases what the device holds before it closes the driver, since a buffer or texture that dies
// on the way may still need the driver to delete its GL name. Does nothing when the device is not
// initialized.
bool GFXDevice::Shutdown() {
    if (!Initialized) return true;
    Log::Message(kCategoryRendering, "Graphic device shutting down...");
    if (IsFullscreen()) LeaveFullscreenMode();
    ClearEffectMapOverrides();
    SetDefaultFont(nullptr);
    EmptyLightLists();
    BoneMatrices.RemoveAll(true);
    m_fixedBones.RemoveAll(true);
    ReleaseShadowSplitMaps();
    ReleaseFragmentPrograms();
    ReleaseVertexPrograms();
    ReleaseHelperResources();
    // ReleaseDrawInputs returns early once Initialized is 0, so it has to run before the driver is
    // shut down.
    ReleaseDrawInputs();
    RestoreDefaultRenderTarget();
    if (Kind == kDriverGLES) GFXDeviceGLES::Shutdown(*this);
    return true;
}

// The viewport is stored in the context before the clear and before the states are applied.
// Without a current context the frame is still marked as begun and timed, but the result is false,
// so the caller can tell that there is nothing to draw on.
bool GFXDevice::BeginFrame(bool clear) {
    InFrame = 1;
    SetupViewport();
    GFXDeviceContext* context = GFXDeviceContext::Current;
    if (context) {
        if (clear) context->Clear(1, 1, 1, ClearColor);
        context->Reset();
        context->ApplyStates();
    }
    FrameTimer.Update();
    FrameStartTime = FrameTimer.GetDt();
    return context && context->BeginScene() != 0;
}

// Drops the inputs, shadow split maps and effect map overrides of the frame, so the device does
// not keep those resources alive between frames. InFrame is 0 before the closing states are
// applied.
void GFXDevice::EndFrame() {
    FogInput = 0;
    ReleaseDrawInputs();
    ClearEffectMapOverrides();
    GFXDeviceContext* context = GFXDeviceContext::Current;
    if (context) {
        // The program names are zeroed ahead of Reset and ApplyStates, so that the closing apply
        // does not start from the last draw's programs.
        context->VertexProgram = 0;
        context->FragmentProgram = 0;
    }
    InFrame = 0;
    if (context) {
        context->Reset();
        context->ApplyStates();
        context->EndScene();
    }
}

// Refreshes the viewport first, because the render target's size or viewport fractions may have
// changed since the last frame began.
bool GFXDevice::Clear(bool color, bool depth, bool stencil) {
    SetupViewport();
    return ClearWithColor(color, depth, stencil, ClearColor);
}

// Works with the viewport that the context already holds; Clear is the variant that refreshes it.
// Without a current context nothing is cleared and the result is still true.
bool GFXDevice::ClearWithColor(bool color, bool depth, bool stencil, GFXColor clearColor) {
    GFXDeviceContext* context = GFXDeviceContext::Current;
    if (!context) return true;
    context->Clear(color, depth, stencil, clearColor);
    // The clear left GL's colour and depth masks as it set them: make the next apply send the cached ones.
    context->DirtyFlags |= GFXDeviceContext::kDirtyColorWrite | GFXDeviceContext::kDirtyDepthWrite;
    return true;
}

void GFXDevice::InvalidateAPIStateCache() {
    if (Kind == kDriverGLES) GFXDeviceGLES::InvalidateStateCache();
}

bool GFXDevice::SwapBuffers(uint8_t flag) {
    if (GFXDeviceContext::Current) GFXDeviceContext::Current->Present(flag);
    return true;
}

// Setting the present target again returns at once and keeps the inputs. A real change drops
// buffers, material, lights and bones, so callers set the target first and the inputs afterwards.
// The shadow split maps survive the change.
bool GFXDevice::SetRenderTarget(GFXRenderTarget* target) {
    if (target == RenderTarget) return true;
    DropDrawInputs();
    ReplaceReference(RenderTarget, target);
    return GFXDeviceContext::MakeCurrent(target ? target->Context : nullptr) != 0;
}

uint8_t GFXDevice::IsFullscreen() const { return DefaultRenderTarget ? DefaultRenderTarget->Fullscreen : 0; }

// Turns the target's viewport fractions into pixels and derives AspectRatio as height over width:
// a full viewport on an 800 x 480 target gives 480 / 800 = 0.6. Without a context or a target the
// previous values stay.
void GFXDevice::SetupViewport() {
    GFXDeviceContext* context = GFXDeviceContext::Current;
    if (!context || !RenderTarget) return;
    const float w = static_cast<float>(RenderTarget->GetWidth());
    const float h = static_cast<float>(RenderTarget->GetHeight());
    const float* r = RenderTarget->Viewport;
    // Fractions outside 0..1 are the caller's; the truncation to pixels is kept within the 32-bit range.
    auto pixels = [](float v) -> int32_t {
        // The negated comparison catches a NaN as well as zero and negative values, none of which
        // may reach the integer conversion.
        if (!(v > 0.0f)) return 0;
        return v >= 2147483647.0f ? 2147483647 : static_cast<int32_t>(static_cast<uint32_t>(v));
    };
    context->Viewport[0] = pixels(w * r[0]);
    context->Viewport[1] = pixels(h * r[1]);
    context->Viewport[2] = pixels(w * r[2]);
    context->Viewport[3] = pixels(h * r[3]);
    const float width = w * r[2];
    float ratio = std::fabs(width) >= 1e-6f ? (h * r[3]) / width : 0.0f;
    // A viewport of almost no width was given ratio 0 above and ends here too. Leaving with 1 also
    // keeps the reciprocal below from dividing by zero.
    if (ratio < 0.01f) {
        AspectRatio = 1.0f;
        return;
    }
    // A quarter turn swaps width and height, so 0.6 becomes about 1.667. A half turn leaves the
    // ratio as it is.
    if (ViewportRotation == 90 || ViewportRotation == -90) ratio = 1.0f / ratio;
    AspectRatio = ratio;
}

// A given inverse is stored without a check, so it must belong to the same world matrix; pass null
// to have it computed here.
bool GFXDevice::SetWorldMatrix(const Matrix44& world, const Matrix44* inverse) {
    WorldMatrix = world;
    if (inverse) {
        InverseWorldMatrix = *inverse;
    } else {
        InverseWorldMatrix.SetInverse(world);
    }
    return true;
}

bool GFXDevice::SetViewMatrix(const Matrix44& view) {
    ViewMatrix = view;
    // The axes are reset on each call because they are rotated in place below; without this the
    // rotations of successive views would add up.
    CameraAxisX = Vector3(1.0f, 0.0f, 0.0f);
    CameraAxisY = Vector3(0.0f, 1.0f, 0.0f);
    CameraAxisZ = Vector3(0.0f, 0.0f, 1.0f);
    Vector3 translation, scale, shear;
    Quaternion rotation;
    // A matrix that cannot be decomposed leaves the unit axes set above, while camera position,
    // rotation and scale keep their earlier values. ViewMatrix is stored in either case.
    if (!view.Decompose(translation, rotation, scale, shear)) return true;
    CameraPosition = translation;
    CameraRotation = rotation;
    CameraScale = scale;
    CameraAxisX = rotation.TransformVector(CameraAxisX);
    CameraAxisY = rotation.TransformVector(CameraAxisY);
    CameraAxisZ = rotation.TransformVector(CameraAxisZ);
    // Replaces the plain translation assigned above. With no rotation, a view translation of (0,
    // 0, -5) puts the camera at (0, 0, 5).
    CameraPosition = rotation.TransformVector(Vector3(-translation.x, -translation.y, -translation.z));
    return true;
}

bool GFXDevice::SetProjectionMatrix(const Matrix44& projection) {
    ProjectionMatrix = projection;
    return true;
}

bool GFXDevice::GetWorldMatrix(Matrix44& out) const {
    out = WorldMatrix;
    return true;
}

bool GFXDevice::GetViewMatrix(Matrix44& out) const {
    out = ViewMatrix;
    return true;
}

bool GFXDevice::GetProjectionMatrix(Matrix44& out) const {
    out = ProjectionMatrix;
    return true;
}

bool GFXDevice::SetTextureMatrix(uint8_t index, const Matrix44& matrix) {
    // There are four matrices; a higher index is ignored, and the result is true all the same.
    if (index < 4) TextureMatrices[index] = matrix;
    return true;
}

bool GFXDevice::SetIndexBuffer(GFXIndexBuffer* buffer) {
    ReplaceReference(IndexBuffer, buffer);
    return true;
}

bool GFXDevice::SetVertexBuffer(GFXVertexBuffer* buffer) {
    ReplaceReference(VertexBuffer, buffer);
    return true;
}

bool GFXDevice::SetVertexColorBuffer(GFXVertexBuffer* buffer) {
    ReplaceReference(VertexColorBuffer, buffer);
    return true;
}

bool GFXDevice::SetTangentBuffer(GFXVertexBuffer* buffer) {
    ReplaceReference(TangentBuffer, buffer);
    return true;
}

bool GFXDevice::SetLightMapUVBuffer(GFXVertexBuffer* buffer) {
    ReplaceReference(LightMapUVBuffer, buffer);
    return true;
}

bool GFXDevice::SetLightMapTexture(GFXTexture* texture) {
    ReplaceReference(LightMapTexture, texture);
    return true;
}

bool GFXDevice::SetMaterial(GFXMaterial* material) {
    ReplaceReference(Material, material);
    return true;
}

bool GFXDevice::SetEffectMap0Override(Resource* object, uint8_t kind) {
    if (object == EffectMapOverride[0]) return true;
    ReplaceReference(EffectMapOverride[0], object);
    EffectMapOverrideKind[0] = kind;
    return true;
}

bool GFXDevice::SetEffectMap1Override(Resource* object, uint8_t kind) {
    if (object == EffectMapOverride[1]) return true;
    ReplaceReference(EffectMapOverride[1], object);
    EffectMapOverrideKind[1] = kind;
    return true;
}

// The overrides are not part of DropDrawInputs, so they outlast a change of render target;
// EndFrame and Shutdown call this.
void GFXDevice::ClearEffectMapOverrides() {
    for (uint32_t i = 0; i < 2; ++i) {
        ReplaceReference(EffectMapOverride[i], nullptr);
        EffectMapOverrideKind[i] = kOverrideNone;
    }
}

// Bit i of AnimatedChannels marks channel i, in the order offset U, offset V, scale U, scale V.
// With a = {0.5, 0} and b = {2, 0} bits 0 and 2 are set, which makes the mask 5.
bool GFXDevice::SetTextureMappingModifier(const float a[2], const float b[2]) {
    GFXMaterial::TextureMappingModifier& m = MappingModifier;
    m.AnimatedChannels = 0;
    // a drives the offsets, b the scales, each channel a constant.
    const float values[4] = {a[0], a[1], b[0], b[1]};
    WaveFunction* channels[4] = {&m.OffsetU, &m.OffsetV, &m.ScaleU, &m.ScaleV};
    for (uint32_t i = 0; i < 4; ++i) {
        // A zero leaves the channel's bit clear and its record untouched.
        if (values[i] == 0.0f) continue;
        m.AnimatedChannels = static_cast<uint8_t>(m.AnimatedChannels | (1u << i));
        // A constant wave evaluates to base + amplitude, so it yields exactly the given value only
        // while the amplitude is 0.
        channels[i]->kind = WaveFunction::kConstant;
        channels[i]->base = values[i];
    }
    return true;
}

bool GFXDevice::AddLight(const Light* light) {
    // The shift drops the alpha byte: 0x000000FF is black whatever its alpha, adds no light and is
    // left out of the lists.
    if (!light || (light->Color.Value >> 8) == 0) return true;
    if (light->Type == Light::kTypeDirectional) {
        ActiveDirectionalLights.Add(light);
    } else {
        ActiveLights.Add(light);
    }
    return true;
}

// The lists hold pointers to lights owned elsewhere, so a light must stay alive until this call.
// The pass lists are emptied together with the active ones, so none keeps a light from before.
void GFXDevice::EmptyLightLists() {
    ActiveDirectionalLights.RemoveAll(false);
    ActiveLights.RemoveAll(false);
    PassDirectionalLights.RemoveAll(false);
    PassPointLights.RemoveAll(false);
}

bool GFXDevice::SetPrimitiveType(uint32_t type) {
    PrimitiveType = type;
    return true;
}

bool GFXDevice::SetShadowColor(GFXColor color) {
    ShadowColor = color;
    return true;
}

bool GFXDevice::SetShadowDistance0(float distance) {
    ShadowDistances[0] = distance;
    return true;
}

bool GFXDevice::SetShadowDistance1(float distance) {
    ShadowDistances[1] = distance;
    return true;
}

bool GFXDevice::SetShadowSplitDistance(uint8_t split, float distance) {
    if (split < 4) ShadowSplitDistances[split] = distance;
    return true;
}

// The device keeps its own copy and mirrors it into the current context under a dirty bit; GL gets
// the value when the states are next applied. Without a context only the device's copy changes.
bool GFXDevice::SetColorWriteEnable(bool enable) {
    ColorWriteEnable = enable ? 1 : 0;
    if (GFXDeviceContext* c = GFXDeviceContext::Current) {
        c->SetState(c->ColorWriteEnable, static_cast<uint32_t>(ColorWriteEnable), GFXDeviceContext::kDirtyColorWrite);
    }
    return true;
}

bool GFXDevice::SetDepthTestAndWriteEnable(bool test, bool write) {
    DepthTestEnable = test ? 1 : 0;
    DepthWriteEnable = write ? 1 : 0;
    if (GFXDeviceContext* c = GFXDeviceContext::Current) {
        c->SetState(c->DepthTestEnable, static_cast<uint32_t>(DepthTestEnable), GFXDeviceContext::kDirtyDepthTest);
        c->SetState(c->DepthWriteEnable, static_cast<uint32_t>(DepthWriteEnable), GFXDeviceContext::kDirtyDepthWrite);
    }
    return true;
}

bool GFXDevice::SetViewportRotation(int16_t degrees) {
    ViewportRotation = degrees;
    return true;
}

bool GFXDevice::SetClearColor(GFXColor color) {
    ClearColor = color;
    return true;
}

bool GFXDevice::ReleaseDrawInputs() {
    if (!Initialized) return true;
    DropDrawInputs();
    ReleaseShadowSplitMaps();
    return true;
}

// The part shared with SetRenderTarget: it runs whether or not the device is initialized and
// leaves the shadow split maps alone, which ReleaseDrawInputs releases in addition.
void GFXDevice::DropDrawInputs() {
    ReplaceReference(VertexBuffer, nullptr);
    ReplaceReference(VertexColorBuffer, nullptr);
    ReplaceReference(TangentBuffer, nullptr);
    ReplaceReference(IndexBuffer, nullptr);
    ReplaceReference(LightMapUVBuffer, nullptr);
    ReplaceReference(LightMapTexture, nullptr);
    ReplaceReference(Material, nullptr);
    EmptyLightLists();
    BoneMatrices.RemoveAll(false);
}

// Makes sure that helper buffer 1 has room for more than the given number of vertices, replacing
// it when it is too small. On failure the slot stays empty, because the old buffer is dropped
// before the new one is made.
bool GFXDevice::EnsureSkinningBuffer(uint32_t vertices) {
    HelperVertexBuffer& helper = HelperVertexBuffers[1];
    // The comparison is strict and the buffer is created with one vertex extra, so the two must
    // change together: a request for 5000 creates 5001, and the next request for 5000 passes here.
    if (helper.Buffer && vertices < helper.Buffer->VertexCount) return true;
    ReplaceReference(helper.Buffer, nullptr);
    // One more than this count would wrap around to 0.
    if (vertices == UINT32_MAX) return false;
    GFXVertexBuffer* created = nullptr;
    // Format 8 is also what CreateHelperResources gives slot 1; both places must name the same
    // format.
    const bool ok = GFXVertexBuffer::Create(8, 1, vertices + 1, created);
    if (!ok) {
        if (created) created->Release();
        return false;
    }
    // In the form the driver takes, like the buffer it replaces.
    created->ConvertFixedPoint(DeviceCaps.FixedPointVertexSupport != 0);
    helper.Buffer = created;
    // The new buffer holds none of the earlier vertices, so the used range starts over.
    helper.FirstVertex = helper.EndVertex = 0;
    return true;
}

// Builds the white texture, the helper material and the helper vertex buffers, replacing earlier
// ones, so it can run again. On failure the pieces already made stay in their members until
// ReleaseHelperResources drops them.
bool GFXDevice::CreateHelperResources() {
    // Entry i of both tables describes helper buffer i, so they must be kept in step.
    static const uint32_t kCounts[kHelperVertexBufferCount] = {1024, 4096, 4096, 2048, 1024, 512};
    static const uint8_t kFormats[kHelperVertexBufferCount] = {6, 8, 6, 6, 6, 5};
    ReplaceReference(WhiteTexture, nullptr);
    WhiteTexture = NewHelperResource<GFXTexture>(Resource::kTexture);
    if (!WhiteTexture) return false;
    uint8_t white[8 * 8 * 4];
    std::memset(white, 0xFF, sizeof(white));
    if (!WhiteTexture->CreateRGBA(8, 8, GFXTexture::kUsagePixels, 0, white, 3, false)) return false;
    ReplaceReference(HelperMaterial, nullptr);
    HelperMaterial = NewHelperResource<GFXMaterial>(Resource::kMaterial);
    if (!HelperMaterial) return false;
    for (uint32_t i = 0; i < kHelperVertexBufferCount; ++i) {
        HelperVertexBuffer& helper = HelperVertexBuffers[i];
        ReplaceReference(helper.Buffer, nullptr);
        helper.FirstVertex = helper.EndVertex = 0;
        GFXVertexBuffer* created = nullptr;
        if (!GFXVertexBuffer::Create(kFormats[i], 1, kCounts[i], created)) {
            if (created) created->Release();
            return false;
        }
        helper.Buffer = created;
        // Slots 2 and 4 are the quad lists; the other buffers need no prepared contents.
        if (i != 2 && i != 4) continue;
        // Quad lists carry their texture coordinates from the start: quad draws write positions and colours.
        if (!created->Lock(2, 0, 0, 0)) continue;  // a lock failure still counts as success
        // Without quad support a quad is two triangles of six vertices: (0,0) (1,0) (1,1) and
        // (0,1) (0,0) (1,1). With it, the first four entries of kUV are the corners in order. Code
        // that writes positions has to follow the same order.
        const uint32_t perQuad = DeviceCaps.QuadSupport ? 4 : 6;
        const bool fixed = (created->Flags & GFXVertexBuffer::kFlagFixedPoint) != 0;
        static const float kUV[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 1}};
        const uint32_t stride = created->Stride;
        const int8_t offset = created->AttributeOffsets[GFXVertexBuffer::kTexCoord0];
        // Only whole quads are filled: 4096 vertices at six per quad make 682 quads, and the last
        // four vertices stay unwritten.
        for (uint32_t quad = 0; quad + 1 <= created->VertexCount / perQuad; ++quad) {
            for (uint32_t v = 0; v < perQuad; ++v) {
                uint8_t* uv = created->LockedData + (quad * perQuad + v) * stride + offset;
                // The buffer's own flag decides the number format; in 16.16 form a coordinate of 1
                // is stored as 65536.
                if (fixed) {
                    const int32_t fx[2] = {static_cast<int32_t>(kUV[v][0] * 65536.0f),
                                           static_cast<int32_t>(kUV[v][1] * 65536.0f)};
                    std::memcpy(uv, fx, sizeof(fx));
                } else {
                    std::memcpy(uv, kUV[v], sizeof(kUV[v]));
                }
            }
        }
        created->Unlock();
    }
    return true;
}

void GFXDevice::ReleaseHelperResources() {
    ReplaceReference(WhiteTexture, nullptr);
    ReplaceReference(HelperMaterial, nullptr);
    for (HelperVertexBuffer& helper : HelperVertexBuffers) {
        ReplaceReference(helper.Buffer, nullptr);
        helper.FirstVertex = helper.EndVertex = 0;
    }
}

// The option is an index into the levels, capped by the device: option 3 asks for 8 and gives 4
// where the maximum is 4. It needs the capabilities to be filled in, since the maximum is 0 before
// that. Options above 4 change nothing.
void GFXDevice::SetAnisotropyOption(uint32_t value) {
    static const uint32_t kLevels[5] = {1, 2, 4, 8, 16};
    if (value > 4) return;
    Anisotropy = kLevels[value] < DeviceCaps.MaxAnisotropy ? kLevels[value] : DeviceCaps.MaxAnisotropy;
}

// Option 0 turns programs off, 1 allows vertex programs and 2 allows both kinds, each only as far
// as the device supports it. Other values keep the present setting.
void GFXDevice::SetProgramsOption(uint32_t value) {
    switch (value) {
    case 0: UseVertexPrograms = UseFragmentPrograms = 0; break;
    case 1:
        UseVertexPrograms = DeviceCaps.VertexProgramSupport;
        UseFragmentPrograms = 0;
        break;
    case 2:
        UseVertexPrograms = DeviceCaps.VertexProgramSupport;
        UseFragmentPrograms = DeviceCaps.FragmentProgramSupport;
        break;
    default: break;
    }
}

// Stores the angle only; AspectRatio follows at the next SetupViewport. Options above 3 are
// ignored.
void GFXDevice::SetViewportRotationOption(uint32_t value) {
    static const int16_t kDegrees[4] = {0, -90, 180, 90};
    if (value < 4) ViewportRotation = kDegrees[value];
}

uint8_t GFXDevice::SetSwapInterval(uint32_t) { return 0; }  // no driver kind supports it

bool GFXDevice::CreateVertexBuffer(uint32_t& name, uint8_t, uint32_t bytes, uint8_t usage) {
    // Cleared before the driver check, so a call without a driver leaves 0 instead of an old name;
    // the other create functions do the same.
    name = 0;
    return Kind == kDriverGLES && GFXDeviceGLES::CreateBuffer(*this, false, name, bytes, usage);
}

bool GFXDevice::CreateIndexBuffer(uint32_t& name, uint8_t, uint32_t bytes, uint8_t usage) {
    name = 0;
    return Kind == kDriverGLES && GFXDeviceGLES::CreateBuffer(*this, true, name, bytes, usage);
}

bool GFXDevice::UpdateVertexBuffer(uint32_t name, uint32_t offset, uint32_t bytes, const void* data,
                                   uint8_t discard) {
    return Kind == kDriverGLES && GFXDeviceGLES::UpdateVertexBuffer(*this, name, offset, bytes, data, discard);
}

// The last argument, the counterpart of discard for vertex buffers, is not passed on to the
// driver.
bool GFXDevice::UpdateIndexBuffer(uint32_t name, uint32_t offset, uint32_t bytes, const void* data, uint8_t) {
    return Kind == kDriverGLES && GFXDeviceGLES::UpdateIndexBuffer(*this, name, offset, bytes, data);
}

void GFXDevice::DestroyVertexBuffer(uint32_t name) {
    if (Kind == kDriverGLES) GFXDeviceGLES::DestroyBuffer(*this, false, name);
}

void GFXDevice::DestroyIndexBuffer(uint32_t name) {
    if (Kind == kDriverGLES) GFXDeviceGLES::DestroyBuffer(*this, true, name);
}

bool GFXDevice::CreateTexture(uint32_t& name, uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                              uint32_t, const void* pixels, uint32_t sourceFormat) {
    name = 0;
    return Kind == kDriverGLES &&
           GFXDeviceGLES::CreateTexture(*this, name, format, width, height, levels, pixels, sourceFormat);
}

bool GFXDevice::UpdateTexture(uint32_t name, int32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                              const void* pixels, uint32_t format) {
    return Kind == kDriverGLES &&
           GFXDeviceGLES::UpdateTexture(*this, name, level, x, y, width, height, pixels, format);
}

void GFXDevice::DestroyTexture(uint32_t name) {
    if (Kind == kDriverGLES) GFXDeviceGLES::DestroyTexture(*this, name);
}

// Draws from the state collected in the device, so the inputs must have been set after the latest
// SetRenderTarget change or EndFrame, both of which drop them.
void GFXDevice::DrawBoundBuffers() {
    if (Kind == kDriverGLES) GFXDeviceGLES::DrawBoundBuffers(*this);
}

}  // namespace EngineCore
