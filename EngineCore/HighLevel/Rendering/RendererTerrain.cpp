// The terrain pass: every node the chunk tree chose for this camera, drawn with the renderer's terrain
// material (the terrain's four colours, the node's colour texture mapped onto its part of the texture that
// the node uses, and its light map when the terrain uses light maps), lit by the scene's lights that reach
// the node when the terrain asks for it.

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

#include <cmath>

namespace EngineCore {

namespace {

Vector3 WorldPosition(const Object* object) {
    Vector3 p;
    object->GetTransform().ComputeGlobalTranslation(p);
    return p;
}

GFXMesh* MeshOf(Object* object) {
    auto* shape = static_cast<ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape));
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetMesh() : nullptr;
}

}  // namespace

bool Renderer::DrawTerrain(Object* camera, bool mainView) {
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!terrain || !m_device || !m_terrainMaterial || !camera) return true;
    m_device->SetColorWriteEnable(true);
    m_device->SetDepthTestAndWriteEnable(true, true);
    GFXMaterial& material = *m_terrainMaterial;
    material.SetPerPixelLighting(true);
    material.SetNormalMapOption(true);
    material.Emissive = terrain->EmissiveColor;
    material.Ambient = terrain->AmbientColor;
    material.Diffuse = terrain->DiffuseColor;
    material.Specular = terrain->SpecularColor;
    material.SetEffectMapBlendMode(1);
    if (terrain->Flags & Terrain::kFlagDynamicLights) material.Flags |= GFXMaterial::kFlagDynamicLighting;
    else material.Flags &= ~GFXMaterial::kFlagDynamicLighting;
    const bool lightMaps = (terrain->Flags & Terrain::kFlagLightMaps) != 0;
    const TerrainChunkTree& tree = terrain->ChunkTree;
    for (uint32_t e = 0; e < tree.VisibleNodes.GetCount(); ++e) {
        const TerrainChunkTree::VisibleNode& entry = tree.VisibleNodes[e];
        const TerrainChunkTree::Node* node = tree.GetNode(entry.Node);
        Object* object = node ? node->Object : nullptr;
        if (!object || !IsObjectInFrustum(object)) continue;
        GFXMesh* mesh = MeshOf(object);
        if (!mesh) continue;
        Matrix44 world, inverse;
        const Vector3 position = WorldPosition(object);
        world.Set(position, Quaternion());
        inverse.Set(-position, Quaternion());
        m_device->SetWorldMatrix(world, &inverse);
        if (m_heightFog) {
            const bool on = object->GetBoundingBox().min.y < m_fogHeight;
            m_device->FogInput = on ? 1 : 0;
            m_device->HeightFog = on ? 1 : 0;
        } else {
            m_device->FogInput = 1;
            m_device->HeightFog = 0;
        }
        m_device->ClearLights();
        if (terrain->Flags & Terrain::kFlagDynamicLights) {
            const BoundingBox& b = object->GetBoundingBox();
            const float box[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
            SetupLightsForBox(box);
        }
        material.SetEffectMap0Texture(entry.Textures[0]);
        material.SetNormalMapTexture(entry.Textures[1]);
        if (std::fabs(entry.TextureScale.x - 1.0f) > 1e-6f && material.CreateEffectMap0TextureMappingModifier()) {
            GFXMaterial::TextureMappingModifier* modifier = material.GetEffectMap0Modifier();
            modifier->AnimatedChannels = 15;
            modifier->ScaleU = WaveFunction();
            modifier->ScaleU.base = entry.TextureScale.x;
            modifier->ScaleV = WaveFunction();
            modifier->ScaleV.base = entry.TextureScale.y;
            modifier->OffsetU = WaveFunction();
            modifier->OffsetU.base = entry.TextureOffset.x;
            modifier->OffsetV = WaveFunction();
            modifier->OffsetV.base = entry.TextureOffset.y;
        } else if (GFXMaterial::TextureMappingModifier* modifier = material.GetEffectMap0Modifier()) {
            modifier->AnimatedChannels = 0;
        }
        material.SetPerPixelLighting(mainView && entry.Textures[1] != nullptr);
        m_device->OverrideEmissive = m_device->OverrideAmbient = m_device->OverrideDiffuse = m_device->OverrideSpecular = 0u;
        m_device->SetEffectMap0Override(nullptr, 0);
        m_device->SetEffectMap1Override(nullptr, 0);
        m_device->SetMaterial(&material);
        GFXTexture* lightMap = lightMaps ? entry.Textures[2] : nullptr;
        for (uint32_t s = 0; s < mesh->GetSubsetCount(); ++s) {
            GFXMeshSubset* subset = mesh->GetSubset(s);
            if (!subset || !subset->VertexBuffer) continue;
            m_device->SetPrimitiveType(subset->PrimitiveType);
            m_device->SetVertexBuffer(subset->VertexBuffer);
            m_device->SetIndexBuffer(subset->IndexBuffer);
            m_device->SetVertexColorBuffer(nullptr);
            m_device->SetTangentBuffer(subset->TangentBuffer);
            m_device->SetLightMapUVBuffer(lightMap ? subset->VertexBuffer : nullptr);
            m_device->SetLightMapTexture(lightMap);
            m_device->DrawPrimitives(false, false, 15, 1.0f, 0.0f, 1.0f);
        }
    }
    material.SetEffectMap0Texture(nullptr);
    material.SetNormalMapTexture(nullptr);
    return true;
}

void Renderer::RestorePassState() {
    if (!m_device) return;
    m_device->SetWorldMatrix(Matrix44());
    m_device->SetColorWriteEnable(true);
    m_device->FogInput = m_heightFog;
}

}  // namespace EngineCore
