#pragma once
// The engine's one graphics device. The kernel constructs it (defaults only) and the client initialises it
// with Init once a current OpenGL ES 1.1 context with a bound framebuffer exists (the shell owns both and
// presents each frame). The device holds the capabilities that the driver reports, the matrices and buffers
// bound for the next draw (counted references), the bound render target and the helper vertex buffers.
// Everything that reaches the graphics API goes through a switch on the driver kind; kind 2 is OpenGL ES
// and kinds 1, 3, 4 and 5 are stubs that answer 0 or do nothing. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable64.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/VegetationQuad.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"

namespace EngineCore {


class GFXCurve;
class GFXDeviceContext;
class GFXFont;
class GFXIndexBuffer;
class GFXPolygonTrailInstance;
class GFXPBuffer;
class GFXRenderTarget;
struct GFXParticle;
class GFXTexture;
class GFXVertexBuffer;
class Resource;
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
        uint8_t DynamicShadowsSupport, DepthTextureSupport, OcclusionQuerySupport, Reserved35;
        uint8_t HardwareRenderingSupport, Reserved37, CompressOnUploadSupport, Reserved39;
        // NoTranslucentDepthPrepass: translucent subsets whose material writes depth get no depth-only
        // pass before their colour draw (the renderer reads it; OpenGL ES sets it).
        uint8_t InstanceBufferSupport, NoTranslucentDepthPrepass, AlphaTestSupport;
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

    /// A light handed to a draw (the renderer fills it from a scene light): a directional light's vector
    /// is the direction in which it shines, any other light's is its position, in world space.
    struct Light {
        static constexpr uint32_t kTypeDirectional = 2;
        uint32_t Type = 0;
        Vector3 Vector;
        float Range = 0.0f;
        GFXColor Color;
    };

    /// A per-draw value that replaces a material value in the proportion Factor (0: not overridden).
    struct OverridePair {
        float Value = 0.0f;
        float Factor = 0.0f;
    };
    static constexpr uint32_t kOverrideEffectIntensity = 0, kOverrideOpacity = 1, kOverrideAlphaReference = 2,
                              kOverrideNormalMapFade = 3;

    /// The additional texture-coordinate transform of an effect map for the draw.
    struct MapUVTransform {
        Vector2 Offset{0.0f, 0.0f};
        Vector2 Scale{1.0f, 1.0f};
        Vector3 Rotation;  ///< centre u, centre v, angle in radians
    };

    /// Kinds of the effect-map override objects.
    static constexpr uint8_t kOverrideNone = 0, kOverrideTexture = 1, kOverrideTextureClip = 2,
                             kOverrideRenderMap = 3, kOverrideMovie = 4, kOverridePixelMap = 5;

    /// What the texture-stage set-up condenses from material, overrides, lights and capabilities for one
    /// pass; program keys are built from it.
    struct FragmentOptionSet {
        uint8_t DirectionalLightCount, PointLightCount, CombinerMode, BaseOption, Fog, SpecularMap, NormalMap,
            NormalMapAlpha, LightMap, PerPixelOption, SpecularLighting, NormalMapOption, SpecularMapOption,
            EffectMap1ProgramsOnly, ForceBlending, ProgramColor, FragmentOption2, EffectMap1Attenuated;
        float EffectMap1Intensity;
        uint8_t NormalMapFaded;
        float NormalMapStrength;
    };

    /// One screen-space shape of the 2-D drawing: the box from Corner0 (bottom left) to Corner1 (top right)
    /// in -1..1 screen space, turned by Angle (radians) about its centre; the insets cut fractions of the
    /// box off (left, right, top, bottom); the texture coordinates run UVOffset + UVScale x (0..1) over the
    /// box; addressing 0 repeats, 1 clamps. Color2 only takes part in the blending decision. CornerRadius is
    /// read by the rounded rectangle only.
    struct Shape2D {
        Vector2 Corner0{-1.0f, -1.0f};
        Vector2 Corner1{1.0f, 1.0f};
        float Angle = 0.0f;
        bool Filled = true;
        float Z = 0.0f;
        GFXColor Color = 0xFFFFFFFFu;
        GFXColor Color2 = 0xFFFFFFFFu;
        uint8_t BlendMode = 0;
        GFXTexture* Texture = nullptr;
        float InsetLeft = 0.0f, InsetRight = 0.0f, InsetTop = 0.0f, InsetBottom = 0.0f;
        Vector2 UVOffset{0.0f, 0.0f};
        Vector2 UVScale{1.0f, 1.0f};
        uint8_t AddressingU = 1, AddressingV = 1;
        float CornerRadius = 0.0f;
    };
    /// One text block of the 2-D drawing, in the box Corner0..Corner1 (see Shape2D). Height is the glyph
    /// height as a fraction of the box height; alignments are the HUD's (0 centre, 1 left, 2 right,
    /// 3 justify; vertically 0 centre, others top). Cursor 0xFFFF draws no cursor. ClipTop and ClipBottom
    /// cut the glyphs at those fractions of the box height from its top and bottom.
    struct Text2D {
        Vector2 Corner0{-1.0f, -1.0f};
        Vector2 Corner1{1.0f, 1.0f};
        float Angle = 0.0f;
        const char* Text = nullptr;
        GFXFont* Font = nullptr;
        float Z = 0.0f;
        GFXColor Color = 0xFFFFFFFFu;
        GFXColor Color2 = 0xFFFFFFFFu;
        uint8_t BlendMode = 0;
        float Height = 1.0f;
        uint8_t HAlignment = 0, VAlignment = 0;
        bool FixedWidth = false;
        float LetterSpacing = 0.0f, LineSpacing = 0.0f;
        uint16_t Cursor = 0xFFFF;
        GFXColor CursorColor = 0xFFFFFFFFu;
        float ClipTop = 0.0f, ClipBottom = 0.0f;
        bool Antialiasing = false;
    };
    /// Longest text DrawText draws, in bytes (longer texts are cut).
    static constexpr uint32_t kMaxTextBytes = 1023;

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
    /// Starts a frame on the current context; false when the driver does not begin its scene (no context).
    bool BeginFrame(bool clear);
    void EndFrame();
    bool Clear(bool color, bool depth, bool stencil);
    bool ClearWithColor(bool color, bool depth, bool stencil, GFXColor clearColor);
    bool SwapBuffers(uint8_t flag);
    /// The driver sends a render state only when it differs from what the graphics API holds, which it
    /// remembers. Code that issues API calls of its own on the device's context (an offscreen pass of the
    /// shell, a movie drawn by the platform) or makes the context anew calls this before the device draws
    /// again: everything is sent afresh. The API state the device left is whatever its last draw needed.
    void InvalidateAPIStateCache();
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
    bool SetLightMapTexture(GFXTexture* texture);
    /// The lightmap coordinate transform of the next draws (u' = u x scale + offset); offset (0, 0) and
    /// scale (1, 1) leave the coordinates as they are.
    void SetLightMapUVTransform(const Vector2& offset, const Vector2& scale) {
        LightMapUVOffset = offset;
        LightMapUVScale = scale;
    }
    bool SetMaterial(GFXMaterial* material);
    /// Override object and kind (GFXTexture, GFXTextureClip, GFXRenderMap, MOVMovie or pixel map); when the
    /// object is already bound nothing changes, not even the kind.
    bool SetEffectMap0Override(Resource* object, uint8_t kind);
    bool SetEffectMap1Override(Resource* object, uint8_t kind);
    /// Fills the device's own mapping modifier: offset (a) and scale (b) channels, each a constant, for the
    /// non-zero components only.
    bool SetTextureMappingModifier(const float a[2], const float b[2]);
    /// Adds a light to the active lists (directional or other); a light without red, green or blue is
    /// ignored.
    bool AddLight(const Light* light);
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
    /// Makes helper buffer 1 larger than n vertices: a buffer of n or fewer is replaced by one of n + 1, so
    /// that later draws of n keep it.
    bool EnsureSkinningBuffer(uint32_t vertices);

    // Per-draw render states: each writes the current context through its setter protocol; all answer true.
    /// Matrices, raster states, culling, blending, fog, material colours, lights, then depth func <=.
    bool SetupPerDrawStates();
    bool SetupMatrices();
    bool SetupRasterStates();
    bool SetupCulling();
    /// Also leaves the effective opacity of the draw in EffectiveOpacity.
    bool SetupBlending();
    bool SetupFog();
    bool SetupMaterialColors();
    bool SetupLights();

    // Texture stages and combiners.
    /// Fragment options, then the fixed-function combiners (or the program path when fragment programs are
    /// on); false only when the program path finds no program.
    bool SetupTextureStages();
    bool SelectFragmentOptions();
    bool SetupFixedFunctionCombiners();
    /// The program path: binds the stages the fragment options use (lightmap, effect maps by the combiner
    /// mode, normal map, specular map), then the fragment program of the options, created through the
    /// driver kind when the cache lacks it (false, binding 0, when there is none), and writes its
    /// constants: c0 opacity, c1 effect-map-1 intensity and normal-map strength, c2 specular colour and
    /// exponent, c3 the material's program colour, then three per directional and two per point light.
    bool SetupProgramTextureStages();
    /// After the texture stages: SelectPrograms when vertex programs are in use, else true.
    bool SetupVertexPrograms();
    /// Binds the vertex program of the draw's option bytes and, with linked programs, the linked program
    /// of the vertex and fragment keys; false (binding 0) when one can be neither found nor created.
    bool SelectPrograms();
    /// The vertex step of a pass: ComputeVertexProgramOptions, then SetupProgramVertices with vertex
    /// programs, else SetupFixedFunctionVertices. True.
    bool SetupVertexProcessing();
    /// Decides SkinnedDraw and ProgramSkinning for the bound buffers; true.
    bool ComputeVertexProgramOptions();
    /// The program form of the vertex step: height-fog constants, bone constants (or CPU skinning when
    /// the program cannot skin), then the streams. True.
    bool SetupProgramVertices();
    /// Bone i's first three matrix columns into vertex constants 2 + 3i to 4 + 3i; ProgramSkinning = 1.
    void UploadBoneMatrices();
    /// The twenty vertex-program option bytes of the draw (0 influences with program skinning, 1 and 2
    /// the pass's light counts, 3 vertex-colour lighting, 4 vertex alpha blending, 5 per-pixel lighting,
    /// 6 normal mapping, 7 lightmap, 8 height fog, 9 two UV sets, 10 forced blending or program colour,
    /// 11 post-effect drawing, 12 to 19 the per-stage generation kinds and texture-matrix flags).
    void GatherVertexProgramOptions(uint8_t options[20]) const;
    /// Driver-kind creation of a program under its key: every kind of this platform answers 0 (a driver
    /// stood in by ProgramCreator adds the program to its cache and answers 1).
    uint32_t CreateVertexProgram(uint32_t key);
    uint32_t CreateFragmentProgram(uint32_t key);
    uint32_t CreateLinkedProgram(uint32_t vertexKey, uint32_t fragmentKey);
    /// Program creation of a driver that offers programs (tests stand one in); no driver of this
    /// platform does. Kinds: 0 vertex, 1 fragment, 2 linked.
    struct ProgramDriver {
        uint8_t (*Create)(void* user, GFXDevice& device, uint32_t kind, uint32_t vertexKey, uint32_t fragmentKey);
        void* User;
    };
    ProgramDriver* ProgramCreator = nullptr;
    bool SetupDefaultTextureStage(uint32_t stage);
    bool SetupLightMapStage(uint32_t stage);
    bool SetupEffectMap0Stage(uint32_t stage);
    bool SetupEffectMap1Stage(uint32_t stage);
    bool SetupNormalMapStage(uint32_t stage);
    bool SetupSpecularMapStage(uint32_t stage);
    /// Sampling states of one stage from the material's addressing and filtering modes.
    void SetupTextureFilteringAndAddressing(const GFXMaterial* material, uint32_t stage, bool noMipmaps);
    /// Texture-coordinate generation and texture matrix of one stage from a modifier (or null) and the
    /// draw's additional transform.
    void SetupTextureMappingModifier(const GFXMaterial::TextureMappingModifier* modifier, const Vector2& offset,
                                     const Vector2& scale, const Vector3& rotation, uint32_t stage);

    // World-space batches of the effect passes (each family between its Begin and End; all answer true).
    /// Curves in helper buffer 5: the render state for lines, textures off.
    bool BeginCurveDrawing();
    /// A curve of at least 2 points (not both colours transparent) as a line strip: its points for a
    /// poly-line, 4n - 3 samples otherwise, the colours running from start to end, alpha scaled by opacity.
    bool DrawCurve(const GFXCurve* curve, uint8_t additive, float opacity);
    bool EndCurveDrawing();
    /// Particle quads in helper buffer 2: depth test without writes, blending, flat shading, no fog.
    bool BeginParticleDrawing();
    /// One quad per particle facing the camera (or flat in XZ), turned by its angle when rotate is set;
    /// alpha scaled by opacity. Batches beyond the buffer are drawn in parts.
    bool DrawParticles(const GFXParticle* particles, uint32_t count, GFXTexture* texture, uint8_t additive,
                       uint8_t localSpace, float opacity, uint8_t flat, uint8_t rotate);
    bool EndParticleDrawing();
    /// Trail strips in helper buffer 3: as the particles, smoothly shaded, texture repeated along v.
    bool BeginPolygonTrailDrawing();
    /// The live pairs of a trail instance as triangle strips (a break ends a strip), fading and narrowing
    /// with age; strips beyond the buffer are drawn in parts.
    bool DrawPolygonTrail(const GFXPolygonTrailInstance* trail, float opacity);
    bool EndPolygonTrailDrawing();
    /// Vegetation quads in helper buffer 4: depth test and writes, alpha test and blending, flat shading.
    bool BeginVegetationDrawing();
    /// One upright quad per record (x from -0.5 to 0.5, y from 0 to 1 in its matrix's x-y plane) in the
    /// record's colour, alpha-tested against alphaReference; the top corners sway with the device time when
    /// swayAmplitude is above 0. Batches beyond the buffer are drawn in parts.
    bool DrawVegetation(const VegetationQuad* quads, uint32_t count, GFXTexture* texture, float alphaReference,
                        float swayAmplitude, float swayFrequency);
    bool EndVegetationDrawing();

    /// Creates the helper resources (the white texture, the helper material, the helper vertex buffers with
    /// the quad lists pre-filled); false on the first failure.
    bool CreateHelperResources();
    /// Releases the helper resources.
    void ReleaseHelperResources();

    // Options the kernel applies by number.
    /// Option values 0 to 4 set the anisotropy to the smaller of 1, 2, 4, 8, 16 and MaxAnisotropy.
    void SetAnisotropyOption(uint32_t value);
    /// 0 clears both program flags; 1 sets the vertex flag from its capability; 2 sets both from theirs.
    void SetProgramsOption(uint32_t value);
    /// Option values 0 to 3 set the viewport rotation to 0, -90, 180, 90.
    void SetViewportRotationOption(uint32_t value);

    // 2-D drawing (helper buffer 0): every shape, text and line is drawn between Begin2DDrawing and
    // End2DDrawing, without lights, depth or materials. Begin2DDrawing fails without a current context.
    bool Begin2DDrawing();
    bool End2DDrawing();
    /// Blend factors of mode 0 (alpha), 1 (modulate) or 2 (add); other modes change nothing.
    bool Set2DBlendMode(uint8_t mode);
    bool DrawRectangle(const Shape2D& shape);
    /// Nothing when the box is narrower or lower than 1e-6.
    bool DrawRoundRectangle(const Shape2D& shape);
    /// The ellipse inscribed in the box (the insets are not read).
    bool DrawEllipse(const Shape2D& shape);
    bool DrawLine(const Vector2& from, const Vector2& to, float z, GFXColor fromColor, GFXColor toColor,
                  uint8_t blendMode);
    /// Wrapped, aligned text (cut to kMaxTextBytes); false without a usable font (the given one, else the
    /// default font).
    bool DrawText(const Text2D& text);
    /// A full-screen rectangle in the colour's red, green and blue with alpha opacity x 255.
    bool DrawFullScreenFade(GFXColor color, float opacity);
    /// Counted reference to the font that text drawing uses when it is given none.
    bool SetDefaultFont(GFXFont* font);
    GFXFont* GetDefaultFont() const { return DefaultFont; }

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
    /// Drawing into and out of a pbuffer: no driver of this platform draws into one, so both answer 0 and
    /// the draws between them reach the bound target. The counters say how often each was asked.
    uint8_t BeginPBufferRendering(GFXPBuffer*) {
        ++PBufferRenderingCalls[0];
        return 0;
    }
    uint8_t EndPBufferRendering() {
        ++PBufferRenderingCalls[1];
        return 0;
    }
    uint32_t PBufferRenderingCalls[2] = {0, 0};
    /// Draws the bound vertex buffer, indexed by the bound index buffer's first DrawCount indices.
    void DrawBoundBuffers();
    /// Draws the bound buffers with the bound material in as many additive passes as the active lights
    /// need (an unlit base pass first for vertex-coloured materials). True when drawn or skipped (nothing
    /// bound, invisible); false for wireframe on OpenGL ES or when every light-limit fall-back failed.
    bool DrawPrimitives(bool wireframe, bool flipCulling, uint32_t mask, float opacity, float depthOffset,
                        float lineWidth);
    /// Feeds the current context's vertex streams from the bound buffers (position, normal, UV sets,
    /// lightmap UVs, colours) and the colour-material switch. A skinned draw whose vertices were skinned
    /// takes positions, normals, UV set 0 and colours from its region of the skinning buffer; one whose
    /// skinning wrote nothing draws its vertices as stored (the bind pose), never a stale region.
    bool SetupVertexStreams();
    /// The vertex step of a pass: SkinVertices for a skinned vertex buffer, then SetupVertexStreams.
    bool SetupFixedFunctionVertices();
    /// Skins the bound vertex buffer on the processor with BoneMatrices into the next region of the
    /// skinning buffer (helper buffer 1): positions, normals (only when the pass has lights), UV set 0 and
    /// colours. An influence whose bone index has no matrix adds nothing. False when the skinning buffer
    /// cannot be made; true otherwise, SkinnedVerticesWritten telling whether the region was written.
    bool SkinVertices();
    /// The per-draw clean-up after each pass: the vertex step's flags, the stages' option bytes and, with
    /// fragment programs, the fragment options.
    void ResetPerDrawFlags();
    /// Empties the active and per-pass light lists.
    void ClearLights();
    /// DrawPrimitives calls since the device was made (each call, drawn or skipped, counts once).
    uint32_t DrawPrimitivesCalls = 0;
    /// Told of every DrawPrimitives call first, with the device's inputs as the draw finds them (tests record
    /// what each draw is handed); none by default.
    using DrawObserver = void (*)(const GFXDevice& device, void* user);
    DrawObserver PrimitivesObserver = nullptr;
    void* PrimitivesObserverUser = nullptr;
    /// Occlusion queries of a driver that offers them (tests stand one in); no driver of this platform does.
    struct OcclusionQueryDriver {
        uint32_t (*Create)(void* user);
        void (*Destroy)(void* user, uint32_t query);
        uint8_t (*Begin)(void* user, uint32_t query);
        void (*End)(void* user, uint32_t query);
        /// 1 with the visible pixel count when the result is available, else 0.
        uint8_t (*Result)(void* user, uint32_t query, uint32_t& pixels);
        void* User;
    };
    OcclusionQueryDriver* QueryDriver = nullptr;
    uint32_t CreateOcclusionQuery() { return QueryDriver ? QueryDriver->Create(QueryDriver->User) : 0; }
    void DestroyOcclusionQuery(uint32_t q) {
        if (QueryDriver) QueryDriver->Destroy(QueryDriver->User, q);
    }
    uint8_t BeginOcclusionQuery(uint32_t q) { return QueryDriver ? QueryDriver->Begin(QueryDriver->User, q) : 0; }
    void EndOcclusionQuery(uint32_t q) {
        if (QueryDriver) QueryDriver->End(QueryDriver->User, q);
    }
    uint8_t GetOcclusionQueryResult(uint32_t q, uint32_t& pixels) {
        return QueryDriver ? QueryDriver->Result(QueryDriver->User, q, pixels) : 0;
    }

    // Full-screen post-effect drawing (GFXDevice_PostEffects.cpp). The bracket sets a 2-D state (identity
    // matrices, orthographic -1..1, helper buffer 0, no depth, no lighting) and the post-effect flag.
    bool BeginPostRenderEffectDrawing();
    bool EndPostRenderEffectDrawing();
    /// Blending of the next full-screen draw: modes 0 and 1 replace at opacity 1 or more and blend below
    /// it (0 darkens, 1 mixes); 2 multiplies; 3 multiplies by twice the colour; 4 adds by alpha; others
    /// change nothing. True.
    bool SetFullScreenBlendMode(uint8_t mode, float opacity);
    /// A flat colour over the whole target, each channel scaled by opacity (at most 255); works on every
    /// driver. True.
    bool DrawFullScreenColor(GFXColor color, uint8_t mode, float opacity);
    // The program effects: each needs its texture and an effect program that no driver kind of this
    // platform prepares, so each answers false and draws nothing.
    bool DrawFullScreenTexture(GFXTexture* texture, uint8_t mode, float opacity);
    bool DrawColorAdjust(GFXTexture* texture, uint8_t mode, float opacity, float p0, float p1, float p2);
    bool DrawLuminanceFilter(GFXTexture* texture, uint8_t mode, float opacity, float a, float b);
    bool DrawHorizontalBlur(GFXTexture* texture, uint8_t mode, float opacity);
    bool DrawVerticalBlur(GFXTexture* texture, uint8_t mode, float opacity);
    bool DrawDistortion(GFXTexture* texture, uint8_t mode, float opacity, float amplitude, float frequency,
                        float tiling);
    bool DrawDepthTint(GFXColor color, uint8_t mode, float opacity, float scale, GFXTexture* depth, float nearZ,
                       float farZ);
    bool DrawDepthBlur(GFXTexture* texture, uint8_t mode, float opacity, GFXTexture* depth, float nearZ, float farZ,
                       float x, float r);
    bool DrawBloomBrightPass(GFXTexture* texture, uint8_t mode, float opacity, float threshold, float coloring);
    bool DrawMonochromeFilter(GFXTexture* texture, uint8_t mode, float factor, float r, float g, float b);
    bool DrawDepthColorEffect(GFXColor color, uint8_t mode, float a, float b, GFXTexture* depth, float nearZ,
                              float farZ);
    /// The first two fragment constants of the distortion: c0 = (tiling, tiling, time x frequency,
    /// amplitude) with amplitude clamped to 0..1, frequency f as 2 pi f below 10 and 20 pi from 10 (0 when
    /// not positive) and tiling clamped to 0.1..1000.
    static void ComputeDistortionConstants(float amplitude, float frequency, float tiling, float time, float c0[4]);

    /// Draws the bound ocean buffers as a triangle list with the bound material: stage 0 the reflection
    /// texture, 1 the refraction texture, 2 the normal map, 3 the foam map (each skipped when missing). No
    /// driver of this platform has ocean programs: the fixed-function stages combine them. True.
    bool DrawOceanSurface(uint32_t reserved0, GFXTexture* reflection, uint32_t reserved1, GFXTexture* refraction,
                          GFXTexture* normalMap, GFXTexture* foamMap, float wavesAmplitude, uint8_t editionMode);

    // Effect programs. A key is 0 when its program capability is off.
    uint32_t ComputeVertexProgramKey(const uint8_t options[20]) const;
    uint32_t ComputeFragmentProgramKey(const FragmentOptionSet& options) const;
    static uint64_t ComputeLinkedProgramKey(uint32_t vertexKey, uint32_t fragmentKey) {
        return static_cast<uint64_t>(vertexKey) | (static_cast<uint64_t>(fragmentKey) << 32);
    }
    /// A program of the caches: the driver's handle (0 none) and, for vertex and fragment programs, its size.
    struct VertexProgram {
        uint32_t Handle;
        uint16_t Size;
    };
    using FragmentProgram = VertexProgram;
    struct LinkedProgram {
        uint32_t Handle;
    };
    static constexpr uint32_t kVertexProgramSlots = 4, kFragmentProgramSlots = 29;
    /// Destroy every cached and fixed program through the driver kind (their sizes leave the shader
    /// counter) and empty the caches; Shutdown runs them, fragment programs first.
    void ReleaseFragmentPrograms();
    void ReleaseVertexPrograms();
    /// Prepares a fixed effect program through the driver kind: no kind of this platform offers programs.
    uint8_t PrepareEffectProgram(uint32_t effect) const;

    // Shadow inputs of up to four splits (counted references): colour texture (A), depth texture (B) and
    // pbuffer (C).
    bool SetShadowSplitMapA(uint8_t split, GFXTexture* texture);
    bool SetShadowSplitMapB(uint8_t split, GFXTexture* texture);
    bool SetShadowSplitMapC(uint8_t split, GFXPBuffer* pbuffer);
    /// Releases every shadow split input.
    void ReleaseShadowSplitMaps();

    // Shadow receiving (GFXDevice_Shadows.cpp): the scene is multiplied by the shadow term of the split
    // textures, projected onto the bound buffers.
    /// One split: the colour shadow texture of split 0 on stage 0; the result is kept in ShadowReceiving.
    bool BeginShadowReceiving();
    /// Up to four splits, each on its own stage (pbuffer, else depth texture, else colour texture); false
    /// without any input in split 0.
    bool BeginSplitShadowReceiving();
    bool EndShadowReceiving();
    bool EndSplitShadowReceiving();
    bool SetupColorShadowStage(uint32_t split, uint32_t stage);
    /// Stage i holds the depth texture (compare on), stage i + 1 adds the shadow colour to it.
    bool SetupDepthShadowStage(uint32_t split, uint32_t stage);
    /// False (and nothing set) when the platform cannot bind the pbuffer as a texture: always here.
    bool SetupPBufferShadowStage(uint32_t split, uint32_t stage);
    /// Draws the bound buffers with stage 0 projecting the shadow through world, view and projection.
    bool DrawProjectedShadow();
    /// Draws the bound buffers with each split's texture matrix on its stage (fixed-function stages).
    bool DrawSplitShadows(uint8_t fixedFunction);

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
    /// The GL draws 4-byte indices (GL_OES_element_index_uint).
    uint8_t ElementIndexUintExtension;
    GFXRenderTarget* DefaultRenderTarget;
    GFXMaterial* HelperMaterial;
    GFXTexture* WhiteTexture;
    GFXFont* DefaultFont;
    HelperVertexBuffer HelperVertexBuffers[kHelperVertexBufferCount];

    Array<uint32_t> VertexBufferNames;
    Array<uint32_t> IndexBufferNames;
    Array<uint32_t> UnusedNames0;
    Array<uint32_t> TextureNames;
    /// The driver's textures made with every level down to 1 x 1 (name -> level count): only these may be
    /// sampled through a mipmap filter; any other would be incomplete and draw untextured.
    IntegerHashTable<uint8_t> MipmappedTextures;
    Array<uint32_t> UnusedNames1;
    // Program caches by key, and the fixed effect-program slots (vegetation sway, the two blurs and the
    // ocean surface; the effect fragment programs). They stay empty: no driver of this platform builds
    // programs.
    IntegerHashTable<VertexProgram> VertexPrograms;
    IntegerHashTable<FragmentProgram> FragmentPrograms;
    IntegerHashTable64<LinkedProgram> LinkedPrograms;
    VertexProgram VertexProgramSlots[kVertexProgramSlots] = {};
    FragmentProgram FragmentProgramSlots[kFragmentProgramSlots] = {};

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
    GFXTexture* LightMapTexture;
    Vector2 LightMapUVOffset = Vector2(0.0f, 0.0f), LightMapUVScale = Vector2(1.0f, 1.0f);
    /// The device's own mapping modifier (SetTextureMappingModifier); the lightmap stage uses it.
    GFXMaterial::TextureMappingModifier MappingModifier;
    GFXMaterial* Material;
    GFXColor OverrideEmissive, OverrideAmbient, OverrideDiffuse, OverrideSpecular;
    uint8_t EffectMapOverrideKind[2];
    Resource* EffectMapOverride[2];
    OverridePair Overrides[4];
    MapUVTransform EffectMapUVTransform[2];
    uint8_t EffectMapUVTransformUsed[6];
    GFXColor AmbientColor, ShadowColor, ClearColor;
    uint8_t FogInput;
    GFXColor FogColor;
    float FogDensity, FogStart, FogEnd, FogHeight;
    uint8_t HeightFog;
    Array<const Light*> ActiveDirectionalLights, ActiveLights;
    /// The lights of the current pass, split by type (filled by the primitive drawing).
    Array<const Light*> PassDirectionalLights, PassPointLights;
    uint32_t PrimitiveType;
    float DrawOpacity, PassPolygonOffset, LineWidth;
    uint32_t Anisotropy;
    uint8_t FillFlag, FlipCullingFlag;
    /// OptionByte0: per-pixel lighting is allowed for the draw (the renderer sets it from the capability).
    uint8_t OptionByte0, ColorWriteEnable, DepthTestEnable, DepthWriteEnable, OptionByte4, OptionByte5;
    int16_t ViewportRotation;
    uint8_t DepthTextureFlag, UseVertexPrograms, UseFragmentPrograms, VerticalFlip, OptionByte10, OptionByte11;
    float AspectRatio;
    /// The reflections switch: reflectors and the ocean sample render maps drawn for them (on only with
    /// rendering into textures).
    uint8_t Reflections = 0;
    /// The edition-mode flag of the last ocean draw.
    uint8_t OceanEditionMode = 0;
    GFXRenderTarget* RenderTarget;
    uint8_t ShadowMapPlatformSurface[4];
    float ShadowSplitDistances[4];
    GFXTexture* ShadowSplitMapA[4];
    GFXTexture* ShadowSplitMapB[4];
    GFXPBuffer* ShadowSplitMapC[4];
    float ShadowDistances[2];

    // Per-draw flags.
    uint8_t InFrame;
    /// Set while 2-D or post-effect drawing uses helper buffer 0.
    uint8_t Helper2DDrawing;
    /// Set between BeginPostRenderEffectDrawing and EndPostRenderEffectDrawing.
    uint8_t PostEffectDrawing;
    /// The result of the last shadow-receiving set-up; cleared by the End operations.
    uint8_t ShadowReceiving = 0;
    /// Set while a helper draw uses helper buffer 2, 3, 4 or 5 (index 0 is buffer 2).
    uint8_t HelperDrawing[4];
    /// Set for the second and later lighting passes of a draw (they add to the first).
    uint8_t AdditivePass;
    /// Set by the vertex set-up: lightmap coordinates and vertex colours reach the draw.
    uint8_t LightMapCoordsPresent, VertexColorsPresent;
    /// Set by the vertex set-up: the bound vertex buffer has skin weights and indices, and SkinVertices
    /// wrote this pass's region of the skinning buffer.
    uint8_t SkinnedDraw = 0, SkinnedVerticesWritten = 0;
    /// Set by the vertex step: the vertex program skins from bone constants (vertex programs only).
    uint8_t ProgramSkinning = 0;
    /// The draw's opacity after material, override and draw opacity (SetupBlending; 0 after a draw).
    float EffectiveOpacity;
    /// Vertex-program option bytes of stages 0 to 3: generation kind (0 to 3) and texture-matrix flag.
    uint8_t StageTexGenKind[4], StageTextureMatrixFlag[4];
    FragmentOptionSet FragmentOptions;

    Timer FrameTimer;
    float FrameStartTime;

private:
    // Resets the context, binds helper buffer slot as vertex and colour buffer, runs the viewport,
    // render-state and vertex steps; false without a current context.
    bool BeginHelperBatch(uint32_t slot);
    // Unbinds the vertex buffers and clears drawing flag index (0 is helper buffer 2).
    bool EndHelperBatch(uint32_t flag);
    // Draws count quads through helper buffer slot, as many per draw as the buffer holds; quad(i, corners,
    // rgba) gives quad i's corners (bottom-left, bottom-right, top-right, top-left) and colour.
    template <typename Quad> void DrawQuadBatches(uint32_t slot, uint32_t count, const Quad& quad);
    // Locks count vertices of helper buffer slot for writing at its running end, or from vertex 0 when they
    // would not fit there; null when the buffer is smaller than count or the lock fails.
    uint8_t* LockHelperVertices(uint32_t slot, uint32_t count, bool respecify, uint32_t& first);
    // Unlocks the vertices written, records them as the slot's range and draws them.
    void DrawHelperVertices(uint32_t slot, uint32_t first, uint32_t count, uint32_t primitive);
    bool MaxTextureUnitsAbove1() const { return DeviceCaps.MaxTextureUnits > 1; }
    // The shared steps of the 2-D shapes: world matrix, stage 0 texture and addressing, blending.
    void Setup2DShape(const Vector2& corner0, const Vector2& corner1, float angle, bool filled, GFXColor color,
                      GFXColor color2, uint8_t blendMode, GFXTexture* texture, uint8_t addressingU,
                      uint8_t addressingV);
    // The world matrix turning by angle about centre on the aspect-corrected screen (identity for no angle).
    Matrix44 Make2DRotation(const Vector2& centre, float angle) const;
    // Opens count vertices of the 2-D buffer (restarting at 0 when they do not fit); null when the lock fails.
    uint8_t* Lock2DVertices(uint32_t count);
    // Closes them and draws them as the primitive.
    void Draw2DVertices(uint32_t primitive);
    // One 2-D vertex (position, colour bytes R, G, B, A, texture coordinates) at slot i of the open range.
    void Put2DVertex(uint8_t* data, uint32_t i, float x, float y, float z, GFXColor color, float u, float v) const;
    // Draws one line of text glyphs; the pen position before each byte goes to pens (count + 1 entries).
    void Draw2DTextLine(const Text2D& text, GFXFont* font, const char* line, uint32_t count, const Matrix44& world,
                        float clipBottom, float clipTop, float* pens);
    // Releases both effect-map override objects; kinds back to none.
    void ClearEffectMapOverrides();
    // Empties the active and per-pass light lists (storage kept).
    void EmptyLightLists();
    // Releases the bound buffers, light-map texture and material; empties the light and bone lists.
    void DropDrawInputs();
    // The render states shared by 2-D and full-screen effect drawing: solid, smooth, no depth, lighting,
    // culling, fog or polygon offset; colour writes and colour material on; blending source alpha over
    // inverse source alpha, switched by blend; alpha testing switched by alphaTest.
    void SetScreenOverlayStates(GFXDeviceContext& c, uint32_t alphaTest, uint32_t blend);
    // The bone matrices in 16.16 (sixteen words a bone) for skinning on drivers that take fixed-point
    // vertices; emptied, not freed, before each draw.
    Array<int32_t, 0> m_fixedBones;
    // The texture a stage binds for effect map i (override first, then the material) and whether it is
    // sampled without mipmaps by its kind.
    GFXTexture* ResolveEffectMap(uint32_t i, bool& noMipmaps) const;
    // The shared steps of the two effect-map stages.
    bool SetupEffectMapStage(uint32_t map, uint32_t stage);
};

}  // namespace EngineCore
