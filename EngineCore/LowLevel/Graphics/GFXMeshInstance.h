#pragma once
// One drawable use of a shared mesh: the mesh's subsets keep the geometry and the instance keeps what
// differs per object: a material per subset, per-subset material overrides and extra effect-map UV
// animation, per-subset vertex colours and lightmap UVs with the lightmap texture, and a combined vertex
// buffer per subset that merges those into the subset's vertex format for drawing. Shape attributes own
// it and read and write its record inside object files.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"

namespace EngineCore {

class File;
class GFXMaterial;
class GFXMesh;
class GFXSkinningData;
class GFXTexture;
class GFXVertexBuffer;
class Resource;

class GFXMeshInstance : public GFXRenderable {
public:
    // State flags.
    static constexpr uint8_t kStateOverrides = 0x02, kStateVertexColors = 0x04, kStateLightMapUVs = 0x08,
                             kStateLightMap = 0x10, kStateSkinningData = 0x20;
    // Kinds of the effect-map override objects.
    static constexpr uint8_t kMapNone = 0, kMapTexture = 1, kMapTextureClip = 2, kMapRenderMap = 3,
                             kMapMovie = 4, kMapPixelMap = 5;

    struct SubsetMaterialOverride {
        GFXColor Emissive = 0u, Ambient = 0u, Diffuse = 0u, Specular = 0u;
        uint8_t EffectMap0Kind = 0, EffectMap1Kind = 0;
        Resource* EffectMap0 = nullptr;
        Resource* EffectMap1 = nullptr;
        float Opacity = 0.0f, OpacityFactor = 0.0f;
        float OpacityThreshold = 0.0f, OpacityThresholdFactor = 0.0f;
        Vector2 EffectMap0UVOffset{0.0f, 0.0f}, EffectMap0UVScale{1.0f, 1.0f};
        Vector3 EffectMap0UVRotation;
        Vector2 EffectMap1UVOffset{0.0f, 0.0f}, EffectMap1UVScale{1.0f, 1.0f};
        Vector3 EffectMap1UVRotation;
        float EffectIntensity = 0.0f, EffectIntensityFactor = 0.0f;
    };

    GFXMeshInstance() = default;
    ~GFXMeshInstance() override;
    GFXMeshInstance(const GFXMeshInstance&) = delete;
    GFXMeshInstance& operator=(const GFXMeshInstance&) = delete;

    /// Keeps materials, overrides and vertex data; refreshes the skinning state.
    void SetMesh(GFXMesh* mesh);
    GFXMesh* GetMesh() const { return Mesh; }
    /// A skinned mesh gets skinning data of this instance's own, bound to the mesh's skeleton; any other
    /// (or none) drops it. kStateSkinningData tells whether the instance has it. True.
    bool UpdateSkinningData();
    GFXSkinningData* GetSkinningData() const { return SkinningData; }
    /// Sets kStateLightMap even for none.
    void SetLightMapTexture(GFXTexture* texture);

    void SetSubsetMaterial(uint32_t subset, GFXMaterial* material);
    GFXMaterial* GetSubsetMaterial(uint32_t subset) const {
        return subset < SubsetMaterials.GetCount() ? SubsetMaterials[subset] : nullptr;
    }
    void ClearSubsetMaterials();

    /// Creates default records up to the index; false when memory runs out.
    bool GetSubsetMaterialOverride(uint32_t subset);
    /// The record of a subset, or null when none exists.
    const SubsetMaterialOverride* FindSubsetMaterialOverride(uint32_t subset) const {
        return subset < SubsetOverrides.GetCount() ? &SubsetOverrides[subset] : nullptr;
    }
    void OverrideSubsetMaterialEmissive(uint32_t subset, GFXColor color);
    void OverrideSubsetMaterialAmbient(uint32_t subset, GFXColor color);
    void OverrideSubsetMaterialDiffuse(uint32_t subset, GFXColor color);
    void OverrideSubsetMaterialSpecular(uint32_t subset, GFXColor color);
    void OverrideSubsetMaterialOpacity(uint32_t subset, float value, float factor);
    void OverrideSubsetMaterialOpacityThreshold(uint32_t subset, float value, float factor);
    void OverrideSubsetMaterialEffectIntensity(uint32_t subset, float value, float factor);
    void SetSubsetEffectMap0AdditionalUVOffset(uint32_t subset, float u, float v);
    void SetSubsetEffectMap0AdditionalUVScale(uint32_t subset, float u, float v);
    void SetSubsetEffectMap0AdditionalUVRotation(uint32_t subset, float u, float v, float angle);
    void SetSubsetEffectMap1AdditionalUVOffset(uint32_t subset, float u, float v);
    void SetSubsetEffectMap1AdditionalUVScale(uint32_t subset, float u, float v);
    void SetSubsetEffectMap1AdditionalUVRotation(uint32_t subset, float u, float v, float angle);
    /// Map overrides by kind (kMapTexture ... kMapPixelMap); a null object stores kMapNone.
    void OverrideSubsetMaterialEffectMap0(uint32_t subset, Resource* object, uint8_t kind);
    void OverrideSubsetMaterialEffectMap1(uint32_t subset, Resource* object, uint8_t kind);
    void ClearSubsetMaterialOverrides();

    /// Format-3 buffers only (null accepted).
    void SetSubsetVertexColors(uint32_t subset, GFXVertexBuffer* buffer);
    /// Format-7 buffers only (null accepted).
    void SetSubsetLightMapUVs(uint32_t subset, GFXVertexBuffer* buffer);
    GFXVertexBuffer* GetSubsetVertexColors(uint32_t subset) const {
        return subset < SubsetVertexColors.GetCount() ? SubsetVertexColors[subset] : nullptr;
    }
    GFXVertexBuffer* GetSubsetLightMapUVs(uint32_t subset) const {
        return subset < SubsetLightMapUVs.GetCount() ? SubsetLightMapUVs[subset] : nullptr;
    }
    void ClearVertexColors();
    void ClearLightMapUVs();
    void ClearSubsetVertexColorRGB(uint32_t subset);
    void SetSubsetVertexColorAlphaOpaque(uint32_t subset);

    /// The buffer the renderer draws for a subset: the subset's own or the combined one.
    GFXVertexBuffer* GetSubsetVertexBuffer(uint32_t subset);
    bool BuildSubsetVertexBuffer(uint32_t subset);
    void PurgeUnusedVertexData();

    bool Copy(const GFXMeshInstance* other);
    /// False when a part could not be written (every part is still attempted).
    [[nodiscard]] bool Save(File& file);
    bool Load(File& file, uint8_t version);

    uint32_t InstanceFlags = 0;
    uint8_t StateFlags = 0;
    uint8_t Opacity = 255;
    int16_t CastShadowsSubsetCount = 0;
    int16_t ReceiveShadowsSubsetCount = 0;
    GFXMesh* Mesh = nullptr;
    Array<GFXMaterial*, 0> SubsetMaterials;
    Array<SubsetMaterialOverride, 0> SubsetOverrides;
    Array<GFXVertexBuffer*, 0> SubsetVertexColors;
    Array<GFXVertexBuffer*, 0> SubsetLightMapUVs;
    GFXTexture* LightMapTexture = nullptr;
    Array<GFXVertexBuffer*, 0> CombinedBuffers;
    GFXSkinningData* SkinningData = nullptr;

private:
    void CountShadows(GFXMaterial* material, int delta);
    void SetSubsetBuffer(Array<GFXVertexBuffer*, 0>& list, uint8_t flag, uint32_t subset, GFXVertexBuffer* buffer);
    void ClearBuffers(Array<GFXVertexBuffer*, 0>& list, uint8_t flag);
    void CutMaterialsToMesh();
    [[nodiscard]] bool SaveBuffers(File& file, Array<GFXVertexBuffer*, 0>& list, const char* error);
    void LoadBuffers(File& file, Array<GFXVertexBuffer*, 0>& list, uint8_t flag, const char* error);
    // Locks a buffer write-only and calls edit(vertex colour bytes) on each vertex.
    void EditSubsetVertexColors(uint32_t subset, void (*edit)(uint8_t* rgba));
};

}  // namespace EngineCore
