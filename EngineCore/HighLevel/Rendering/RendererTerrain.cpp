// The terrain pass: every node the chunk tree chose for this camera, drawn with the renderer's terrain
// material (the terrain's four colours, the node's colour texture mapped onto its part of the texture that
// the node uses, and its light map when the terrain uses light maps), lit by the scene's lights that reach
// the node when the terrain asks for it. The vegetation pass: the instances the terrain listed for the
// camera, the nearest ones up to each layer's limit, as the device's vegetation quads or as the layer
// model's mesh.

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

// Reads the translation through the transform's global computation, so an object with a parent
// gives its place in the world, not its offset from the parent.
Vector3 WorldPosition(const Object* object) {
    Vector3 p;
    object->GetTransform().ComputeGlobalTranslation(p);
    return p;
}

// Follows object, shape attributes, mesh instance and mesh, and gives null as soon as one of them
// is absent, so callers need a single test. The cast relies on the attributes stored under
// kTypeShape being ObjectShapeAttributes.
GFXMesh* MeshOf(Object* object) {
    auto* shape = static_cast<ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape));
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetMesh() : nullptr;
}

}  // namespace

// Draws from tree.VisibleNodes, which must already hold this camera's choice. One material serves
// all nodes: the settings common to them are written before the loop, the node's textures and
// mapping inside it. Every path returns true, also when there is nothing to draw. The world matrix
// and fog switches of the last drawn node stay on the device afterwards; RestorePassState puts
// them back.
bool Renderer::DrawTerrain(Object* camera, bool mainView) {
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!terrain || !m_device || !m_terrainMaterial || !camera) return true;
    m_device->SetColorWriteEnable(true);
    m_device->SetDepthTestAndWriteEnable(true, true);
    // Ground meshes have no skinning, so bones left by an object drawn earlier must not stay
    // bound.
    m_device->BoneMatrices.RemoveAll(false);
    GFXMaterial& material = *m_terrainMaterial;
    // The edition views show the bare shape of the ground: grey, lit by one light that follows the camera.
    const bool plainDisplay = m_editionDisplayMode == 1 || m_editionDisplayMode == 2;
    if (plainDisplay) {
        Vector3 x, y, z;
        camera->GetTransform().ComputeGlobalXAxis(x);
        camera->GetTransform().ComputeGlobalYAxis(y);
        camera->GetTransform().ComputeGlobalZAxis(z);
        // The light shines along the camera's negative z axis, tilted towards negative x and y.
        // With axes equal to the world's, the sum is (-0.5, -0.5, -1), of length about 1.225,
        // which normalises to about (-0.41, -0.41, -0.82).
        Vector3 direction = z * -1.0f - x * 0.5f - y * 0.5f;
        const float length = direction.Length();
        // Collapsed axes would give a length near zero; pointing straight down avoids the
        // division.
        direction = length > 1e-6f ? direction * (1.0f / length) : Vector3(0, -1, 0);
        m_editionLight.Type = GFXDevice::Light::kTypeDirectional;
        m_editionLight.Vector = direction;
        m_editionLight.Range = 0.0f;
        m_editionLight.Color = 0x808080FFu;
        // This one light serves the whole loop: in plain display the nodes neither clear the
        // lights nor add their own.
        m_device->ClearLights();
        m_device->AddLight(&m_editionLight);
        m_device->AmbientColor = 0x404044FFu;
        material.SetPerPixelLighting(false);
        material.SetVertexColors(false);
        material.Emissive = 0x000000FFu;
        material.Ambient = 0x000000FFu;
        material.Diffuse = 0x444444FFu;
        material.Specular = 0x000000FFu;
        material.SetEffectMapBlendMode(0);
    } else {
        material.SetPerPixelLighting(true);
        material.SetVertexColors(true);
        // Mode 2: a node's light map takes the place of the material's own emissive and ambient light.
        material.SetVertexColorMode(2);
        material.SetNormalMapOption(true);
        material.Emissive = terrain->EmissiveColor;
        material.Ambient = terrain->AmbientColor;
        material.Diffuse = terrain->DiffuseColor;
        material.Specular = terrain->SpecularColor;
        material.SpecularPower = 127;
        material.SetEffectMapBlendMode(1);
        material.SetAddressingMode(1);
        material.SetFilteringMode(1);
    }
    // The flag is written both ways because the material keeps its flags from one call to the
    // next, and the terrain's setting may have changed since.
    if (terrain->Flags & Terrain::kFlagDynamicLights) material.Flags |= GFXMaterial::kFlagDynamicLighting;
    else material.Flags &= ~GFXMaterial::kFlagDynamicLighting;
    const SceneSectorManager* sectors = m_scene->GetSectorManager();
    // The -1 given without a sector manager is never looked up, since the test in the loop checks
    // the manager first.
    const int32_t cameraSector = sectors ? sectors->FindSectorAt(m_cameraPosition) : -1;
    const bool lightMaps = (terrain->Flags & Terrain::kFlagLightMaps) != 0;
    const TerrainChunkTree& tree = terrain->ChunkTree;
    const Vector3 cameraPosition = WorldPosition(camera);
    const float lodScale = LODScale(camera);
    for (uint32_t e = 0; e < tree.VisibleNodes.GetCount(); ++e) {
        const TerrainChunkTree::VisibleNode& entry = tree.VisibleNodes[e];
        const TerrainChunkTree::Node* node = tree.GetNode(entry.Node);
        Object* object = node ? node->Object : nullptr;
        if (!object) continue;
        if (sectors && !sectors->IsSectorVisibleFrom(object->GetSectorIndex(), cameraSector)) continue;
        if (!IsObjectInFrustum(object)) continue;
        GFXMesh* mesh = MeshOf(object);
        if (!mesh) continue;
        // The ground hides what lies behind it: the objects' occlusion queries are worth issuing.
        m_occlusionManager.RequestQueries();
        Matrix44 world, inverse;
        // The matrix holds the node's position and no turn or scale of the object. That is why the
        // inverse needs only the negated position: a node at (100, 0, 50) gets an inverse that
        // moves by (-100, 0, -50). If nodes could ever be turned, both matrices would have to
        // change together.
        const Vector3 position = WorldPosition(object);
        world.Set(position, Quaternion());
        inverse.Set(-position, Quaternion());
        m_device->SetWorldMatrix(world, &inverse);
        if (m_heightFog) {
            // Height fog is decided node by node from the lowest point of its box. With a fog
            // height of 10, a node reaching from 4 to 30 gets fog and one from 12 to 30 does not.
            const bool on = object->GetBoundingBox().min.y < m_fogHeight;
            m_device->FogInput = on ? 1 : 0;
            m_device->HeightFog = on ? 1 : 0;
        } else {
            m_device->FogInput = 1;
            m_device->HeightFog = 0;
        }
        const BoundingBox& box = object->GetBoundingBox();
        GFXTexture* lightMap = nullptr;
        if (!plainDisplay) {
            // Lights are gathered anew for each node; without this the ones added for the previous
            // node would add up.
            m_device->ClearLights();
            if (terrain->Flags & Terrain::kFlagDynamicLights) {
                const float corners[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
                SetupLightsForBox(corners);
            }
            material.SetEffectMap0Texture(entry.Textures[0]);
            material.SetNormalMapTexture(entry.Textures[1]);
            lightMap = lightMaps ? entry.Textures[2] : nullptr;
            // The x scale alone decides: a value within 1e-6 of 1 counts as the whole texture,
            // while 0.5 sets up the mapping below.
            const bool transformed = std::fabs(entry.TextureScale.x - 1.0f) > 1e-6f;
            // The light map covers what the colour texture covers: the same part of it when that is borrowed.
            if (transformed && lightMap) m_device->SetLightMapUVTransform(entry.TextureOffset, entry.TextureScale);
            // When the modifier cannot be created, control falls to the branch below, which
            // switches off a modifier that exists, so the node is drawn without the mapping.
            if (transformed && material.CreateEffectMap0TextureMappingModifier()) {
                GFXMaterial::TextureMappingModifier* modifier = material.GetEffectMap0Modifier();
                modifier->AnimatedChannels = 15;
                // Each wave is reset before its base is set, because the modifier stays on the
                // shared material and could still carry other wave settings.
                modifier->ScaleU = WaveFunction();
                modifier->ScaleU.base = entry.TextureScale.x;
                modifier->ScaleV = WaveFunction();
                modifier->ScaleV.base = entry.TextureScale.y;
                modifier->OffsetU = WaveFunction();
                modifier->OffsetU.base = entry.TextureOffset.x;
                modifier->OffsetV = WaveFunction();
                modifier->OffsetV.base = entry.TextureOffset.y;
            } else if (GFXMaterial::TextureMappingModifier* modifier = material.GetEffectMap0Modifier()) {
                // Stops the mapping of an earlier node from being applied to this one, which uses
                // its whole texture.
                modifier->AnimatedChannels = 0;
            }
        }
        // The share of the screen that the node covers, used below to pick the index buffer of
        // each subset.
        const float q = ScreenSize(box, cameraPosition, lodScale);
        // Replaces the value set before the loop: outside the main view, or without a normal map,
        // the node goes without per-pixel lighting.
        material.SetPerPixelLighting(mainView && entry.Textures[1] != nullptr);
        m_device->OverrideEmissive = m_device->OverrideAmbient = m_device->OverrideDiffuse = m_device->OverrideSpecular = 0u;
        m_device->SetEffectMap0Override(nullptr, 0);
        m_device->SetEffectMap1Override(nullptr, 0);
        // Comes after the node's textures, mapping and lighting switch are in the material, and is
        // repeated for each node because they differ.
        m_device->SetMaterial(&material);
        for (uint32_t s = 0; s < mesh->GetSubsetCount(); ++s) {
            GFXMeshSubset* subset = mesh->GetSubset(s);
            if (!subset || !subset->VertexBuffer) continue;
            PrepareTangents(material, *subset);
            m_device->SetPrimitiveType(subset->PrimitiveType);
            m_device->SetVertexBuffer(subset->VertexBuffer);
            m_device->SetIndexBuffer(SelectIndexBuffer(*subset, q));
            m_device->SetVertexColorBuffer(nullptr);
            m_device->SetTangentBuffer(subset->TangentBuffer);
            // The light map reads its coordinates from the ground's own vertex buffer. Without a
            // light map both bindings are cleared, so the previous node's map is not used again.
            m_device->SetLightMapUVBuffer(lightMap ? subset->VertexBuffer : nullptr);
            m_device->SetLightMapTexture(lightMap);
            m_device->DrawPrimitives(false, false, 15, 1.0f, 0.0f, 1.0f);
        }
        // Back to zero offset and unit scale, so that the next node with a whole light map, and
        // whatever is drawn later, does not inherit this part. No path leaves the iteration
        // between setting the transform and this line.
        if (lightMaps) m_device->SetLightMapUVTransform(Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f));
    }
    // The material outlives the pass and would otherwise go on naming the last node's textures.
    material.SetEffectMap0Texture(nullptr);
    material.SetNormalMapTexture(nullptr);
    return true;
}

bool Renderer::DrawVegetation(Object* camera) {
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!m_device) return true;
    // Runs before the terrain test, so the pass state is put right even when there is no
    // vegetation to draw.
    RestorePassState();
    if (!terrain || terrain->VegetationLayers.IsEmpty() || !camera) return true;
    m_device->AmbientColor = m_scene->GetSettings().ambientColor;
    m_device->ClearLights();
    m_device->OverrideEmissive = m_device->OverrideAmbient = m_device->OverrideDiffuse = m_device->OverrideSpecular = 0u;
    m_device->SetEffectMap0Override(nullptr, 0);
    m_device->SetEffectMap1Override(nullptr, 0);
    const Vector3 cameraPosition = WorldPosition(camera);
    const float lodScale = LODScale(camera);
    for (uint32_t l = 0; l < terrain->VegetationLayers.GetCount(); ++l) {
        const TerrainVegetationLayer& layer = terrain->VegetationLayers[l];
        if (layer.Flags & TerrainVegetationLayer::kFlagHidden) continue;
        if (m_reflectionPass && !(layer.Flags & TerrainVegetationLayer::kFlagReflection)) continue;
        if (m_refractionPass && !(layer.Flags & TerrainVegetationLayer::kFlagRefraction)) continue;
        const uint32_t count = layer.VisibleInstances.GetCount();
        const uint32_t n = count < layer.MaxVisibleInstances ? count : layer.MaxVisibleInstances;
        if (n == 0) continue;
        // Takes the last n entries, as the nearest instances stand at the end of the list. With
        // 500 listed and a limit of 200, drawing starts at entry 300.
        const TerrainVegetationLayer::VisibleInstance* last = layer.VisibleInstances.GetData() + (count - n);
        m_device->SetDepthTestAndWriteEnable(true, true);
        if (layer.Kind == TerrainVegetationLayer::kKindBillboards) {
            // A model layer drawn before leaves its last instance's matrix on the device; the
            // quads are drawn without one.
            m_device->SetWorldMatrix(Matrix44());
            if (m_device->BeginVegetationDrawing()) {
                m_device->DrawVegetation(last, n, layer.Texture, layer.AlphaReference, layer.SwayAmplitude,
                                         layer.SwaySpeed);
                m_device->EndVegetationDrawing();
            }
            continue;
        }
        if (layer.Kind != TerrainVegetationLayer::kKindModels || !layer.Model) continue;
        // All instances share the model's default object, and with it one mesh, one set of
        // materials and one pose; only the matrix, lights and index buffer change between them.
        Object* model = layer.Model->GetDefaultObject();
        auto* shape = model ? static_cast<ObjectShapeAttributes*>(model->GetAttributes(Object::kTypeShape)) : nullptr;
        GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
        GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
        if (!mesh) continue;
        for (uint32_t s = 0; s < mesh->GetSubsetCount(); ++s) {
            GFXMeshSubset* subset = mesh->GetSubset(s);
            if (!subset || !subset->VertexBuffer) continue;
            // The model's own bones, never those the last skinned object left bound.
            UpdateSkinning(mesh, instance, subset);
            GFXMaterial* material = instance->GetSubsetMaterial(s);
            if (!material) material = m_defaultMaterial;
            if (!material) continue;
            PrepareTangents(*material, *subset);
            m_device->SetMaterial(material);
            const bool combined = m_device->GetCaps().InstanceBufferSupport != 0;
            m_device->SetPrimitiveType(subset->PrimitiveType);
            // A device with instance buffer support reads the vertices of the mesh instance,
            // others those of the shared subset.
            m_device->SetVertexBuffer(combined ? instance->GetSubsetVertexBuffer(s) : subset->VertexBuffer);
            m_device->SetVertexColorBuffer(nullptr);
            m_device->SetTangentBuffer(nullptr);
            m_device->SetLightMapUVBuffer(nullptr);
            m_device->SetLightMapTexture(nullptr);
            const float r = mesh->SphereRadius;
            // Counts down from the end of the list, so the nearest instance is drawn first and the
            // depth test can reject what it hides. The decrement inside the test keeps the
            // unsigned index from wrapping: n = 3 gives 2, 1, 0.
            for (uint32_t i = n; i-- > 0;) {
                Matrix44 world;
                std::memcpy(world.m, last[i].Matrix, sizeof(world.m));
                const float w = world.m[15];
                // The translation is divided by the matrix's last element; when that is almost
                // zero the translation is dropped instead of dividing by it.
                const float inverseW = std::fabs(w) < 1e-6f ? 0.0f : 1.0f / w;
                const Vector3 centre = mesh->SphereCenter + Vector3(world.m[12], world.m[13], world.m[14]) * inverseW;
                const float distance = (cameraPosition - centre).Length();
                // Sphere diameter over distance, times the lens scale, then clamped to 0..1. A
                // radius of 2 at distance 40 with scale 1 gives 4 / 40 = 0.1; at distance 3 it
                // gives 1.33, clamped to 1.
                float q = distance < 1e-6f ? 0.0f : 2.0f * std::fabs(r) / distance * lodScale;
                q = q < 0.0f ? 0.0f : q > 1.0f ? 1.0f : q;
                m_device->SetWorldMatrix(world);
                // Cleared for materials without dynamic lighting too, so they do not take the
                // lights of the instance before.
                m_device->ClearLights();
                if (material->Flags & GFXMaterial::kFlagDynamicLighting) {
                    const float box[6] = {centre.x, centre.y, centre.z - r / 2, centre.x, centre.y, centre.z + r / 2};
                    SetupLightsForBox(box);
                }
                m_device->SetIndexBuffer(SelectIndexBuffer(*subset, q));
                m_device->DrawPrimitives(false, false, 15, instance->Opacity / 255.0f, 0.0f, 1.0f);
            }
        }
    }
    RestorePassState();
    return true;
}

// Sets the world matrix, colour writing and fog that passes start from. DrawVegetation calls it on
// entry and again at its end, as its instances change the world matrix.
void Renderer::RestorePassState() {
    if (!m_device) return;
    m_device->SetWorldMatrix(Matrix44());
    m_device->SetColorWriteEnable(true);
    // Distance fog, unless the height fog takes its place.
    m_device->FogInput = m_heightFog ? 0 : 1;
    m_device->HeightFog = m_heightFog;
}

}  // namespace EngineCore
