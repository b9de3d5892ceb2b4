// The ocean pass: the scene's ocean surface, after the terrain and before the objects.

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

namespace EngineCore {

// Every path returns true, including those where there is nothing to draw. The reflection and
// refraction passes leave the ocean out, as the surface itself shows the maps that such passes
// fill.
bool Renderer::DrawOcean() {
    SceneOcean* ocean = m_scene ? m_scene->GetOcean() : nullptr;
    if (m_reflectionPass || m_refractionPass || !ocean || !ocean->surface || !m_device) return true;
    GFXMesh* mesh = ocean->surface->GetMesh();
    if (!mesh) return true;
    m_device->SetColorWriteEnable(true);
    m_device->SetDepthTestAndWriteEnable(true, true);
    m_device->BoneMatrices.RemoveAll(false);
    Matrix44 world, inverse;
    // Only the translation is written, so both matrices rely on starting as identity. The inverse
    // of a pure translation is its negation: a centerX of 100 gives 100 here and -100 in the
    // inverse, with no general inversion needed.
    world.m[12] = ocean->centerX;
    world.m[13] = ocean->wavesMeanHeight;
    world.m[14] = ocean->centerZ;
    inverse.m[12] = -ocean->centerX;
    inverse.m[13] = -ocean->wavesMeanHeight;
    inverse.m[14] = -ocean->centerZ;
    m_device->SetWorldMatrix(world, &inverse);
    m_device->FogInput = 0;
    m_device->ClearLights();
    // The material's colours and flag are written again on each draw, so changes made to it
    // elsewhere do not carry over. Without a material, null is set below and the surface is still
    // drawn.
    if (m_oceanMaterial) {
        GFXMaterial& m = *m_oceanMaterial;
        m.EffectMapBlendMode = 0;
        m.Emissive = m.Ambient = 0x000000FFu;
        m.Diffuse = m.Specular = 0x808080FFu;
        m.Flags |= 0x20u;
    }
    m_device->SetMaterial(m_oceanMaterial);
    GFXTexture* reflection = nullptr;
    GFXTexture* refraction = nullptr;
    // The reflector is optional. Without it, or without a map or its texture, the pointer stays
    // null and is handed to DrawOceanSurface like that.
    if (auto* block = ocean->reflector ? static_cast<ObjectReflectorAttributes*>(
                                              ocean->reflector->GetAttributes(Object::kTypeReflector))
                                       : nullptr) {
        if (GFXRenderMap* map = block->GetReflectionRenderMap()) reflection = map->GetTexture();
        if (GFXRenderMap* map = block->GetRefractionRenderMap()) refraction = map->GetTexture();
    }
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) {
        GFXMeshSubset* subset = mesh->GetSubset(i);
        // A subset without vertices is skipped; the others are still drawn.
        if (!subset || !subset->VertexBuffer) continue;
        UpdateSkinning(mesh, ocean->surface, subset);
        m_device->SetPrimitiveType(subset->PrimitiveType);
        // The level for a size on screen of 1: the first level, then each next one whose threshold exceeds 1.
        GFXIndexBuffer* indices = subset->IndexBuffer;
        // With level values 5, 2 and 0.5, the loop moves to level 1 because 2 exceeds 1, then
        // stops at 0.5 and uses the buffer of level 1. The first level's own value is never
        // tested.
        if ((subset->Flags & GFXMeshSubset::kFlagLODs) && !subset->LODs.IsEmpty()) {
            uint32_t k = 0;
            while (k + 1 < subset->LODs.GetCount() && subset->LODs[k + 1].Value > 1.0f) ++k;
            indices = subset->LODs[k].Buffer;
        }
        m_device->SetVertexBuffer(subset->VertexBuffer);
        m_device->SetIndexBuffer(indices);
        m_device->SetVertexColorBuffer(nullptr);
        m_device->SetTangentBuffer(nullptr);
        m_device->SetLightMapUVBuffer(nullptr);
        m_device->SetLightMapTexture(nullptr);
        m_device->DrawOceanSurface(0, reflection, 0, refraction, ocean->normalMap, ocean->foamMap,
                                   ocean->wavesAmplitude, m_editionDisplayMode == 1 ? 1 : 0);
    }
    // Unbinds the buffers and the material, so the device does not keep pointing at the ocean's
    // resources after the pass.
    m_device->SetVertexBuffer(nullptr);
    m_device->SetIndexBuffer(nullptr);
    m_device->SetMaterial(nullptr);
    ocean->surface->UpdateLastRenderTime();
    // This pass does not draw with m_colorMaterial; the flag is cleared on it for whatever draws
    // with that material next.
    if (m_colorMaterial) m_colorMaterial->Flags &= ~GFXMaterial::kFlagVertexColors;
    return true;
}

}  // namespace EngineCore
