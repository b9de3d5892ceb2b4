#pragma once
// The engine's one graphics device. The kernel constructs it (defaults only) and the client initialises it
// with Init once a current OpenGL ES 1.1 context with a bound framebuffer exists (the shell owns both and
// presents each frame). The device holds the capabilities that the driver reports, the matrices and buffers
// bound for the next draw (counted references), the bound render target and the helper vertex buffers.
// Everything that reaches the graphics API goes through a switch on the driver kind; kind 2 is OpenGL ES
// and kinds 1, 3, 4 and 5 are stubs that answer 0 or do nothing. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace EngineCore {

class GFXIndexBuffer;
class GFXRenderTarget;
class GFXVertexBuffer;
class String;

class GFXDevice {
public:
    /// The capability block: zeroed at construction, filled by the driver during Init.
    struct Caps {
        uint32_t Words0[2];  // 10 and 11 on OpenGL ES; nothing reads them
        uint32_t MaxTextureUnits;
        uint32_t Reserved0;
        uint32_t MaxTextureSize, MaxTextureSizeNPOT;
        uint32_t Reserved1;
        uint32_t MaxPointSize;
        float MinLineWidth, MaxLineWidth;
        uint32_t MaxLights;
        uint32_t MaxElementVertices, MaxElementIndices;
        uint32_t Words1[2];   // 16 and 16 on OpenGL ES; nothing reads them
        uint32_t Words2[18];  // the fourth is the vertex-program constant register count
        uint32_t MaxAnisotropy;
        uint32_t PreferredRGBFormat, PreferredRGBAFormat;
        // Capability bytes, each 0 or 1, in their fixed order (Reserved bytes are read by nothing).
        uint8_t MultiTextureSupport, BufferObjectSupport, DXTSupport, PVRTCSupport;
        uint8_t Reserved5, Reserved6;
        uint8_t MirroredRepeatSupport, MipmapSupport;
        uint8_t Reserved9, Reserved10;
        uint8_t CombinerSupport, CombinerScaleSupport, CombinerCrossbarSupport, BumpMappingSupport;
        uint8_t Reserved15, Reserved16, Reserved17;
        uint8_t NPOTSupport, Reserved19, PBufferSupport, DepthPBufferSupport;
        uint8_t Reserved22, Reserved23, Reserved24, Reserved25;
        uint8_t VertexProgramSupport, FragmentProgramSupport, Reserved28;
        uint8_t RenderToTextureSupport, QuadSupport, FixedPointVertexSupport;
        uint8_t Reserved32, Reserved33, OcclusionQuerySupport, Reserved35;
        uint8_t HardwareRenderingSupport, Reserved37, CompressOnUploadSupport, Reserved39;
        uint8_t InstanceBufferSupport, Reserved41, AlphaTestSupport;
        uint8_t LinkedProgramSupport, Reserved44;
    };

    /// A display mode of the platform.
    struct DisplayMode {
        uint16_t Width = 0;
        uint16_t Height = 0;
    };

    /// One helper vertex buffer and the range its last helper draw filled.
    struct HelperVertexBuffer {
        GFXVertexBuffer* Buffer = nullptr;
        uint32_t FirstVertex = 0;
        uint32_t EndVertex = 0;
    };
    static constexpr uint32_t kHelperVertexBufferCount = 6;

    // Primitive types of the next draw.
    static constexpr uint32_t kPrimitiveTriangles = 0, kPrimitiveTriangleStrip = 1, kPrimitiveTriangleFan = 2,
                              kPrimitiveLines = 3, kPrimitiveLineStrip = 4;

    GFXDevice();
    ~GFXDevice();
    GFXDevice(const GFXDevice&) = delete;
    GFXDevice& operator=(const GFXDevice&) = delete;

    /// Picks the driver, creates the window render target, fills the capabilities and the helper resources.
    /// Returns the initialised flag (1 on success).
    uint8_t Init(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t fullscreen, uint8_t windowFlag,
                 uint8_t antialiasing, uint8_t postEffects, uint32_t windowHandle, uint8_t hintA, uint8_t hintB);
    /// Back to the not-initialised state; true (at once when not initialised).
    bool Shutdown();

    // Frame and target operations.
    void BeginFrame(bool clear);
    void EndFrame();
    bool Clear(bool color, bool depth, bool stencil);
    bool ClearWithColor(bool color, bool depth, bool stencil, GFXColor clearColor);
    bool SwapBuffers(uint8_t flag);
    /// Binds a render target (with a reference) and makes its context current; the result of MakeCurrent.
    bool SetRenderTarget(GFXRenderTarget* target);
    bool RestoreDefaultRenderTarget() { return SetRenderTarget(DefaultRenderTarget); }
    bool GetRenderTarget(GFXRenderTarget*& out) const {
        out = RenderTarget;
        return true;
    }
    bool GetDefaultRenderTarget(GFXRenderTarget*& out) const {
        out = DefaultRenderTarget;
        return true;
    }
    uint8_t IsInitialized() const { return Initialized; }
    uint8_t IsFullscreen() const;
    const Caps& GetCaps() const { return DeviceCaps; }
    /// The viewport step: the current context's viewport from the bound target's size and viewport
    /// rectangle, and the aspect ratio.
    void SetupViewport();

    // Bindings for the next draw (the counted-reference setters keep one reference; all return true).
    bool SetWorldMatrix(const Matrix44& world, const Matrix44* inverse = nullptr);
    bool SetViewMatrix(const Matrix44& view);
    bool SetProjectionMatrix(const Matrix44& projection);
    bool GetWorldMatrix(Matrix44& out) const;
    bool GetViewMatrix(Matrix44& out) const;
    bool GetProjectionMatrix(Matrix44& out) const;
    bool SetTextureMatrix(uint8_t index, const Matrix44& matrix);
    bool SetIndexBuffer(GFXIndexBuffer* buffer);
    bool SetVertexBuffer(GFXVertexBuffer* buffer);
    bool SetVertexColorBuffer(GFXVertexBuffer* buffer);
    bool SetTangentBuffer(GFXVertexBuffer* buffer);
    bool SetLightMapUVBuffer(GFXVertexBuffer* buffer);
    bool SetPrimitiveType(uint32_t type);
    bool SetShadowColor(GFXColor color);
    bool SetShadowDistance0(float distance);
    bool SetShadowDistance1(float distance);
    bool SetShadowSplitDistance(uint8_t split, float distance);
    bool SetColorWriteEnable(bool enable);
    bool SetDepthTestAndWriteEnable(bool test, bool write);
    bool SetViewportRotation(int16_t degrees);
    bool SetClearColor(GFXColor color);
    /// Releases every bound draw input and empties the light and bone lists; true.
    bool ReleaseDrawInputs();
    /// Makes helper buffer 1 hold at least n vertices (a new buffer of exactly n unless it is larger).
    bool EnsureSkinningBuffer(uint32_t vertices);

    /// Creates the helper vertex buffers (the quad lists pre-filled); false on the first failure.
    bool CreateHelperResources();
    /// Releases the helper vertex buffers.
    void ReleaseHelperResources();

    // Options the kernel applies by number.
    /// Option values 0 to 4 set the anisotropy to the smaller of 1, 2, 4, 8, 16 and MaxAnisotropy.
    void SetAnisotropyOption(uint32_t value);
    /// 0 clears both program flags; 1 sets the vertex flag from its capability; 2 sets both from theirs.
    void SetProgramsOption(uint32_t value);
    /// Option values 0 to 3 set the viewport rotation to 0, -90, 180, 90.
    void SetViewportRotationOption(uint32_t value);

    // Driver operations: a switch on Kind.
    uint8_t SetSwapInterval(uint32_t interval);
    bool CreateVertexBuffer(uint32_t& name, uint8_t format, uint32_t bytes, uint8_t usage);
    bool CreateIndexBuffer(uint32_t& name, uint8_t indexSize, uint32_t bytes, uint8_t usage);
    bool UpdateVertexBuffer(uint32_t name, uint32_t offset, uint32_t bytes, const void* data, uint8_t discard);
    bool UpdateIndexBuffer(uint32_t name, uint32_t offset, uint32_t bytes, const void* data, uint8_t flags);
    void DestroyVertexBuffer(uint32_t name);
    void DestroyIndexBuffer(uint32_t name);
    /// A power-of-two texture with all its levels (formats 1, 3 and 18 to 21; PVRTC is decoded on the
    /// processor when the GL lacks the extension).
    bool CreateTexture(uint32_t& name, uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                       uint32_t hint, const void* pixels, uint32_t sourceFormat);
    bool UpdateTexture(uint32_t name, int32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                       const void* pixels, uint32_t format);
    void DestroyTexture(uint32_t name);
    uint32_t CreateRenderTargetTexture() { return 0; }
    void DestroyRenderTargetTexture() {}
    uint8_t BeginRenderToTexture() { return 0; }
    uint8_t EndRenderToTexture() { return 0; }
    uint8_t BeginOffscreenDrawing() { return 0; }
    uint8_t EndOffscreenDrawing() { return 0; }
    /// Draws the bound vertex buffer, indexed by the bound index buffer's first DrawCount indices.
    void DrawBoundBuffers();
    uint32_t CreateOcclusionQuery() { return 0; }
    void DestroyOcclusionQuery(uint32_t) {}
    uint8_t BeginOcclusionQuery(uint32_t) { return 0; }
    void EndOcclusionQuery(uint32_t) {}
    uint8_t GetOcclusionQueryResult(uint32_t, uint32_t&) { return 0; }

    // Platform functions.
    bool GetAdapterName(String& out) const;
    bool GetDesktopDisplayMode(DisplayMode& out) const;
    bool GetDisplayModes(Array<DisplayMode>& out) const;
    uint32_t ChooseDriverKind(uint8_t hintA, uint8_t hintB) const;
    bool EnterFullscreenMode(uint16_t, uint16_t) { return false; }
    bool LeaveFullscreenMode() { return false; }
    uint8_t IsShadowMapPlatformSurface(const void*) const { return 0; }

    uint32_t Kind;
    Caps DeviceCaps;
    uint8_t Initialized;
    /// The real PVRTC extension of the GL (the capability byte keeps its fixed value).
    uint8_t PVRTCExtension;
    GFXRenderTarget* DefaultRenderTarget;
    HelperVertexBuffer HelperVertexBuffers[kHelperVertexBufferCount];

    Array<uint32_t> VertexBufferNames;
    Array<uint32_t> IndexBufferNames;
    Array<uint32_t> UnusedNames0;
    Array<uint32_t> TextureNames;
    Array<uint32_t> UnusedNames1;

    uint32_t MaxDirectionalLightsPerPass, MaxPointLightsPerPass, MaxLightsPerPass;

    // The per-draw inputs.
    float ScreenToTextureOffset[2], ScreenToTextureScale[2];
    Matrix44 ProjectionMatrix, ViewMatrix, WorldMatrix, InverseWorldMatrix;
    Matrix44 TextureMatrices[4];
    Array<const Matrix44*> BoneMatrices;
    Vector3 CameraPosition;
    Quaternion CameraRotation;
    Vector3 CameraScale;
    float CameraReserved[3];
    Vector3 CameraAxisX, CameraAxisY, CameraAxisZ;
    GFXVertexBuffer* VertexBuffer;
    GFXVertexBuffer* VertexColorBuffer;
    GFXVertexBuffer* TangentBuffer;
    GFXIndexBuffer* IndexBuffer;
    GFXVertexBuffer* LightMapUVBuffer;
    GFXColor OverrideEmissive, OverrideAmbient, OverrideDiffuse, OverrideSpecular;
    GFXColor AmbientColor, ShadowColor, ClearColor;
    uint8_t FogInput;
    GFXColor FogColor;
    float FogDensity, FogStart, FogEnd, FogHeight;
    uint8_t HeightFog;
    uint32_t PrimitiveType;
    float DrawOpacity, PassPolygonOffset, LineWidth;
    uint32_t Anisotropy;
    uint8_t FillFlag, FlipCullingFlag;
    uint8_t OptionByte0, ColorWriteEnable, DepthTestEnable, DepthWriteEnable, OptionByte4, OptionByte5;
    int16_t ViewportRotation;
    uint8_t DepthTextureFlag, UseVertexPrograms, UseFragmentPrograms, VerticalFlip, OptionByte10, OptionByte11;
    float AspectRatio;
    GFXRenderTarget* RenderTarget;
    uint8_t ShadowMapPlatformSurface[4];
    float ShadowSplitDistances[4];
    float ShadowDistances[2];

    // Per-draw flags.
    uint8_t InFrame;
    /// Set while 2-D or post-effect drawing uses helper buffer 0.
    uint8_t Helper2DDrawing;
    /// Set while a helper draw uses helper buffer 2, 3, 4 or 5 (index 0 is buffer 2).
    uint8_t HelperDrawing[4];

    Timer FrameTimer;
    float FrameStartTime;
};

}  // namespace EngineCore
