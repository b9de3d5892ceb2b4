#pragma once
// The render-state cache of one drawable target. Code that sets up a draw never calls the graphics API: it
// writes the wanted value into the current context, and only a value that differs from the cached one is
// stored and marks its dirty bit. Right before each draw the driver applies the dirty states in a fixed
// order and clears their bits. Reset puts every state back to its default and marks everything dirty.
//
// A context is owned by what embeds or allocates it (the window render target holds one). It keeps no
// references: textures and buffers are raw OpenGL names and client pointers.
//
// This class is also the facade of the context operations: each switches on the global driver kind;
// kind 2 is OpenGL ES, kinds 1, 3, 4 and 5 are stubs that answer 0 or do nothing.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace EngineCore {

class GFXDevice;

class GFXDeviceContext {
public:
    // Dirty bits of DirtyFlags.
    static constexpr uint32_t kDirtyBlendEnable = 0x00000001;
    static constexpr uint32_t kDirtyBlendSrc = 0x00000002;
    static constexpr uint32_t kDirtyBlendDst = 0x00000004;
    static constexpr uint32_t kDirtyAlphaTestEnable = 0x00000008;
    static constexpr uint32_t kDirtyAlphaFunc = 0x00000010;
    static constexpr uint32_t kDirtyAlphaRef = 0x00000020;
    static constexpr uint32_t kDirtyColorMaterial = 0x00000040;
    static constexpr uint32_t kDirtyColorWrite = 0x00000080;
    static constexpr uint32_t kDirtyCullEnable = 0x00000100;
    static constexpr uint32_t kDirtyDepthTest = 0x00000200;
    static constexpr uint32_t kDirtyDepthWrite = 0x00000400;
    static constexpr uint32_t kDirtyFogEnable = 0x00000800;
    static constexpr uint32_t kDirtyFogColor = 0x00001000;
    static constexpr uint32_t kDirtyFogDensity = 0x00002000;
    static constexpr uint32_t kDirtyLighting = 0x00004000;
    static constexpr uint32_t kDirtyNormalize = 0x00008000;
    static constexpr uint32_t kDirtyPolygonOffsetEnable = 0x00010000;
    static constexpr uint32_t kDirtyReserved0 = 0x00020000;
    static constexpr uint32_t kDirtyReserved1 = 0x00040000;
    static constexpr uint32_t kDirtyShadeModel = 0x00080000;
    static constexpr uint32_t kDirtyCullFace = 0x00100000;
    static constexpr uint32_t kDirtyFillMode = 0x00200000;
    static constexpr uint32_t kDirtyDepthFunc = 0x00400000;
    static constexpr uint32_t kDirtyPolygonOffset = 0x00800000;
    static constexpr uint32_t kDirtyColor = 0x01000000;
    static constexpr uint32_t kDirtyLineWidth = 0x02000000;
    static constexpr uint32_t kDirtyMaterialEmissive = 0x04000000;
    static constexpr uint32_t kDirtyMaterialAmbient = 0x08000000;
    static constexpr uint32_t kDirtyMaterialDiffuse = 0x10000000;
    static constexpr uint32_t kDirtyMaterialSpecular = 0x20000000;
    static constexpr uint32_t kDirtyMaterialShininess = 0x40000000;
    static constexpr uint32_t kDirtyStageCount = 0x80000000;
    // Dirty bits of DirtyFlags2.
    static constexpr uint32_t kDirty2LineSmooth = 0x1;
    static constexpr uint32_t kDirty2FogStart = 0x2;
    static constexpr uint32_t kDirty2FogEnd = 0x4;
    // Dirty bits of TextureStage::DirtyFlags.
    static constexpr uint32_t kStageDirtyColorOp = 0x2;
    static constexpr uint32_t kStageDirtyColorArg0 = 0x4;
    static constexpr uint32_t kStageDirtyColorArg1 = 0x8;
    static constexpr uint32_t kStageDirtyColorArg2 = 0x10;
    static constexpr uint32_t kStageDirtyAlphaOp = 0x80;
    static constexpr uint32_t kStageDirtyAlphaArg0 = 0x100;
    static constexpr uint32_t kStageDirtyAlphaArg1 = 0x200;
    static constexpr uint32_t kStageDirtyAlphaArg2 = 0x400;
    static constexpr uint32_t kStageDirtyTexCoordGen = 0x1000;
    static constexpr uint32_t kStageDirtyWrapU = 0x2000;
    static constexpr uint32_t kStageDirtyWrapV = 0x4000;
    static constexpr uint32_t kStageDirtyMinFilter = 0x8000;
    static constexpr uint32_t kStageDirtyMagFilter = 0x10000;
    static constexpr uint32_t kStageDirtyMaxAnisotropy = 0x20000;
    static constexpr uint32_t kStageDirtyTextureMatrix = 0x40000;  // TextureMatrixEnable and TextureMatrix

    // State values shared by all render states.
    static constexpr uint32_t kBlendZero = 0, kBlendOne = 1, kBlendSrcColor = 2, kBlendDstColor = 3,
                              kBlendSrcAlpha = 4, kBlendInvSrcAlpha = 5, kBlendInvSrcColor = 6;
    static constexpr uint32_t kFillSolid = 8, kFillWireframe = 9;
    static constexpr uint32_t kCompareLessEqual = 10, kCompareGreater = 11;
    static constexpr uint32_t kFaceFront = 12, kFaceBack = 13;
    static constexpr uint32_t kShadeFlat = 14, kShadeSmooth = 15;
    static constexpr uint32_t kWrapRepeat = 19, kWrapMirror = 20, kWrapClamp = 21, kWrapClampAlt = 22;
    static constexpr uint32_t kFilterMinPoint = 23, kFilterMinPointMipPoint = 24, kFilterMinPointMipLinear = 25,
                              kFilterMinLinear = 26, kFilterMinLinearMipPoint = 27, kFilterMinLinearMipLinear = 28,
                              kFilterMagPoint = 29, kFilterMagLinear = 30;
    static constexpr uint32_t kTexCoordGenNone = 31, kTexCoordGenKind1 = 32, kTexCoordGenPlanar = 35,
                              kTexCoordGenProjective = 36;
    // Combiner values (bump environment mapping: no driver of this platform applies it).
    static constexpr uint32_t kCombineModulate = 0, kCombineModulate2x = 1, kCombineAdd = 2,
                              kCombineInterpolate = 3, kCombineReplace = 4, kCombineBumpEnvMap = 5;
    static constexpr uint32_t kSourcePrimaryColor = 6, kSourcePrevious = 7, kSourceConstant = 8,
                              kSourceTexture = 9, kSourceTexture0 = 10, kSourceTexture1 = 11;

    // Vertex streams.
    static constexpr uint32_t StreamPosition = 0, StreamNormal = 1, StreamColor = 2, StreamTexCoord0 = 3,
                              StreamTexCoord1 = 4, StreamTexCoordLightMap = 5, StreamSkinWeights = 6,
                              StreamSkinIndices = 7, StreamTangent = 8;
    static constexpr uint32_t kStreamCount = 9;
    static constexpr uint32_t kMaxStages = 8;

    struct VertexArray {
        const void* Pointer[kStreamCount];  // client memory, null = none
        uint32_t Name[kStreamCount];        // buffer object, 0 = none; wins over the pointer
        uint32_t Stride[kStreamCount];
        uint32_t Offset[kStreamCount];  // byte offset of the attribute
        uint32_t Reserved;
        bool IsPresent(uint32_t stream) const { return Name[stream] != 0 || Pointer[stream] != nullptr; }
    };

    struct TextureStage {
        uint32_t Texture;         // OpenGL texture name; 0 switches the stage off
        uint8_t TextureKind[2];   // not read by the OpenGL ES driver
        Matrix44 TexGenMatrix;    // not applied by the OpenGL ES driver
        Matrix44 TextureMatrix;
        float BumpMatrix[4];      // not applied by the OpenGL ES driver
        uint32_t DirtyFlags;
        uint32_t ColorReserved0, ColorOp, ColorArg0, ColorArg1, ColorArg2, ColorReserved1;
        uint32_t AlphaReserved0, AlphaOp, AlphaArg0, AlphaArg1, AlphaArg2, AlphaReserved1;
        uint32_t TexCoordGen, WrapU, WrapV, MinFilter, MagFilter, MaxAnisotropy, TextureMatrixEnable, Reserved;
    };

    struct DirectionalLight {
        GFXColor Color;
        Vector3 Direction;
    };
    struct PointLight {
        GFXColor Color;
        Vector3 Position;
        float Attenuation;
    };

    /// Zeroes the device, size and dirty masks, then resets. Without a device no stage is reset.
    GFXDeviceContext();

    /// Puts every state back to its default and marks everything dirty; calls no API.
    /// Color, FogStart and FogEnd keep their values.
    void Reset();

    /// Setter protocol: stores value and raises bit in DirtyFlags only when it differs from the cache.
    template <typename T> void SetState(T& state, const T& value, uint32_t bit) {
        if (!(state == value)) {
            state = value;
            DirtyFlags |= bit;
        }
    }
    /// The same for the states of DirtyFlags2.
    template <typename T> void SetState2(T& state, const T& value, uint32_t bit) {
        if (!(state == value)) {
            state = value;
            DirtyFlags2 |= bit;
        }
    }
    /// The same for a state of stage i; a change also raises StageCount to i + 1.
    void SetStageState(uint32_t stage, uint32_t TextureStage::*state, uint32_t value, uint32_t bit);
    /// Binds a texture name on stage i (the stage is sent completely by the next apply); raises StageCount.
    void SetStageTexture(uint32_t stage, uint32_t texture);

    // Facade of the context operations (switch on DriverKind).
    /// Makes context current (null allowed): the one left and the new one are reset and applied.
    static uint8_t MakeCurrent(GFXDeviceContext* context);
    uint8_t BeginScene();
    uint8_t EndScene();
    void Present(uint8_t flag);
    void Clear(uint8_t color, uint8_t depth, uint8_t stencil, GFXColor clearColor);
    void Flush(uint8_t flag);
    void ApplyStates();
    void DrawIndexedBuffer(uint32_t primitive, uint32_t offset, uint32_t count, uint32_t indexType,
                           uint32_t bufferName);
    void DrawIndexedClient(uint32_t primitive, uint32_t offset, uint32_t count, uint32_t indexType,
                           const void* indices);
    void DrawArrays(uint32_t primitive, uint32_t first, uint32_t count);
    void SetupVertexArrays();
    void ReleaseVertexArrays();
    void BeginDraw() {}
    void EndDraw() {}

    /// The current context, null until the window exists and again after shutdown.
    static GFXDeviceContext* Current;
    /// The driver kind of every context operation: 0 at start, 2 once the OpenGL ES window exists.
    static uint32_t DriverKind;

    GFXDevice* Device;
    uint32_t PlatformWords[4];
    uint16_t Width, Height;
    uint32_t PlatformWord;

    uint32_t VertexProgram, VertexConstFirst, VertexConstEnd;
    uint32_t FragmentProgram, FragmentConstFirst, FragmentConstEnd;
    uint32_t LinkedProgram;

    uint32_t StageCount;
    VertexArray Streams;

    uint32_t DirtyFlags;
    uint32_t DirtyFlags2;

    uint32_t BlendEnable, BlendSrc, BlendDst;
    uint32_t AlphaTestEnable, AlphaFunc;
    float AlphaRef;
    uint32_t ColorMaterialEnable, ColorWriteEnable, CullEnable, DepthTestEnable, DepthWriteEnable, FogEnable;
    GFXColor FogColor;
    float FogDensity;
    uint32_t LightingEnable, NormalizeEnable, PolygonOffsetEnable;
    uint32_t ReservedState[2];
    uint32_t ShadeModel, CullFace, FillMode, DepthFunc;
    float PolygonOffset;
    GFXColor Color;
    float LineWidth;
    GFXColor MaterialEmissive, MaterialAmbient, MaterialDiffuse, MaterialSpecular;
    uint32_t MaterialShininess;
    GFXColor TextureEnvColor;
    uint32_t LineSmoothEnable;
    float FogStart, FogEnd;

    TextureStage Stages[kMaxStages];

    float VertexConstants[256][4];
    float FragmentConstants[64][4];

    Array<DirectionalLight> DirectionalLights;
    Array<PointLight> PointLights;

    Matrix44 ProjectionMatrix, ViewMatrix, WorldMatrix;
    int32_t Viewport[4];
};

}  // namespace EngineCore
