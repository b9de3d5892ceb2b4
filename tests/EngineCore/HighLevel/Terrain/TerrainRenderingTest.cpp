// The terrain and vegetation passes on the headless GL device: a terrain seen from above its surface fills
// the picture below the horizon with the terrain material's colour, the sky keeps the background, a
// terrain whose nodes are all behind the camera draws nothing, and vegetation sprites stand where their
// layer puts them, only the nearest ones up to the layer's limit, fogged as the ground is; a model layer
// draws its model's mesh at each instance, skinned with its own bones; the scene's lights reach the ground
// only when the terrain asks for them; every node draw gets the terrain material's settings, the edition
// displays show a grey ground under a light that follows the camera, a node borrowing its ancestor's
// colour texture shows its own part of it, a node's light map lights it, height fog marks only the nodes
// reaching below the fog height and a node whose sector cannot see the camera's is left out. The device's vegetation quads: textured, tinted and alpha-tested (a texture short of its
// mip chain included), swaying at their tops with time, drawn whole when a batch is larger than their
// buffer.

#include "../../LowLevel/Graphics/TextureTesting.h"
#include "support/SkinningTesting.h"
#include "TerrainTesting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

using namespace TextureTesting;

namespace {

class TerrainRenderingTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        Kernel* kernel = Kernel::GetInstance();
        m_scene = kernel->GetSceneFactory()->GetScene(ConstString("Land"));
        ASSERT_NE(m_scene, nullptr);
        m_scene->GetSettings().backgroundColor = 0x336699FFu;
        m_scene->GetSettings().ambientColor = 0x000000FFu;
        m_camera = kernel->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
        ASSERT_TRUE(m_scene->AddObject(m_camera));
        m_camera->Release();
        m_scene->SetActiveCamera(m_camera);
        m_renderer = kernel->GetMainRenderer();
        // A 4 x 4 grid of 32-unit chunks, flat at 0, meshes of 16 cells a side.
        Terrain* terrain = m_scene->CreateTerrain();
        for (uint32_t row = 0; row < 4; ++row) {
            for (uint32_t column = 0; column < 4; ++column) {
                uint32_t index = 0;
                ASSERT_TRUE(terrain->AddChunk(index));
                TerrainChunk& chunk = terrain->Chunks[index];
                ASSERT_TRUE(chunk.HeightField.Resize(5));
                chunk.BoundsMin = Vector3(32.0f * column, 0, 32.0f * row);
                chunk.BoundsMax = Vector3(32.0f * column + 32, 0, 32.0f * row + 32);
                chunk.Object->GetTransform().SetTranslation(Vector3(32.0f * column + 16, 0, 32.0f * row + 16), kGlobalSpace);
                chunk.Object->Update(true);
            }
        }
        terrain->MeshResolution = 16;
        terrain->EmissiveColor = 0x00C000FFu;
        terrain->AmbientColor = terrain->DiffuseColor = terrain->SpecularColor = 0x000000FFu;
        terrain->RecomputeBounds();
        terrain->ChunkTree.Build(terrain);
    }
    void TearDown() override {
        if (mDevice) mDevice->PrimitivesObserver = nullptr;
        if (m_renderer) m_renderer->SetEditionDisplayMode(0);
        if (m_scene) m_scene->Release();
        TextureFixture::TearDown();
    }
    void Look(const Vector3& at, const Vector3& target) {
        m_camera->GetTransform().SetTranslation(at, kGlobalSpace);
        m_camera->GetTransform().LookAt(target, Vector3(0, 1, 0), 1.0f);
    }

    /// A vegetation layer seen up to 200 units, of the given size, with an (empty) entry on chunk 13; a
    /// model layer when a model is given (its reference passes to the layer).
    uint32_t AddLayer(const Vector2& size, ObjectModel* model = nullptr) {
        Terrain& terrain = *m_scene->GetTerrain();
        uint32_t layer = 0;
        EXPECT_TRUE(terrain.AddVegetationLayer(layer));
        TerrainVegetationLayer& l = terrain.VegetationLayers[layer];
        if (model) {
            l.Kind = TerrainVegetationLayer::kKindModels;
            l.SetModel(model);
            model->Release();
        }
        l.ViewDistance = 200.0f;
        l.Size = size;
        EXPECT_TRUE(terrain.Chunks[13].Vegetation.AddEmpty(layer));
        return layer;
    }

    /// An upright anchor of full size on chunk 13 (its object at (48, 0, 112)) at world point p.
    static void Anchor(TerrainChunk& chunk, uint32_t layer, const Vector3& p, uint32_t colour) {
        auto& anchors = chunk.Vegetation.Get(layer)->Anchors;
        TerrainChunk::EntityAnchor& a = anchors[anchors.AddEmpty(1, true)];
        a.Position = p - Vector3(48, 0, 112);
        const int8_t axes[9] = {127, 0, 0, 0, 127, 0, 0, 0, 127};
        std::memcpy(a.Axes, axes, 9);
        a.Color = colour;
    }
    /// The pixel (from the bottom left) where the camera of the last frame sees world point p.
    TestSupport::Pixel Seen(const Vector3& p) {
        auto* lens = static_cast<ObjectCameraAttributes*>(m_camera->GetAttributes(Object::kTypeCamera));
        const float* m = lens->viewProjectionMatrix.m;
        float clip[4];
        for (int j = 0; j < 4; ++j) clip[j] = p.x * m[j] + p.y * m[4 + j] + p.z * m[8 + j] + m[12 + j];
        const int x = static_cast<int>((clip[0] / clip[3] + 1.0f) * 0.5f * kWidth);
        const int y = static_cast<int>((clip[1] / clip[3] + 1.0f) * 0.5f * kHeight);
        return ReadPixel(x, y);
    }

    /// What the device is handed for one draw.
    struct Draw {
        uint32_t flags = 0;
        uint8_t specularPower = 0, addressing = 0, filtering = 0, blend = 0;
        GFXColor emissive, ambient, diffuse, specular, deviceAmbient;
        uint8_t fogInput = 0, heightFog = 0;
        std::vector<GFXDevice::Light> directional;
        Vector3 at;
        const GFXVertexBuffer* vertices = nullptr;
        std::vector<const Matrix44*> bones;
    };
    /// Draws a frame and answers every draw of it (in a scene of a terrain alone, the terrain's nodes).
    std::vector<Draw> Record(Scene* scene = nullptr) {
        std::vector<Draw> draws;
        mDevice->PrimitivesObserverUser = &draws;
        mDevice->PrimitivesObserver = [](const GFXDevice& d, void* user) {
            Draw r;
            if (const GFXMaterial* m = d.Material) {
                r.flags = m->Flags;
                r.specularPower = m->SpecularPower, r.addressing = m->AddressingMode, r.filtering = m->FilteringMode;
                r.blend = m->EffectMapBlendMode;
                r.emissive = m->Emissive, r.ambient = m->Ambient, r.diffuse = m->Diffuse, r.specular = m->Specular;
            }
            r.deviceAmbient = d.AmbientColor;
            r.fogInput = d.FogInput, r.heightFog = d.HeightFog;
            for (uint32_t i = 0; i < d.ActiveDirectionalLights.GetCount(); ++i) r.directional.push_back(*d.ActiveDirectionalLights[i]);
            r.at = Vector3(d.WorldMatrix.m[12], d.WorldMatrix.m[13], d.WorldMatrix.m[14]);
            r.vertices = d.VertexBuffer;
            for (uint32_t i = 0; i < d.BoneMatrices.GetCount(); ++i) r.bones.push_back(d.BoneMatrices[i]);
            static_cast<std::vector<Draw>*>(user)->push_back(r);
        };
        EXPECT_TRUE(m_renderer->Draw(scene ? scene : m_scene, true));
        mDevice->PrimitivesObserver = nullptr;
        return draws;
    }
    /// Gives every chunk from z = 64 on (the rows nearer the camera) the height h and rebuilds the tree.
    void RaiseNearRows(float h) {
        Terrain& terrain = *m_scene->GetTerrain();
        for (uint32_t i = 0; i < terrain.Chunks.GetCount(); ++i) {
            TerrainChunk& chunk = terrain.Chunks[i];
            if (chunk.BoundsMin.z < 64.0f) continue;
            for (uint32_t ix = 0; ix < 5; ++ix)
                for (uint32_t iz = 0; iz < 5; ++iz) chunk.HeightField.SetHeight(iz, ix, h);
            chunk.BoundsMin.y = chunk.BoundsMax.y = h;
        }
        terrain.RecomputeBounds();
        terrain.ChunkTree.Build(&terrain);
    }
    /// The visible node whose object stands at p (a draw's translation).
    const TerrainChunkTree::Node* NodeAt(const Vector3& p) {
        const TerrainChunkTree& tree = m_scene->GetTerrain()->ChunkTree;
        for (uint32_t i = 0; i < tree.VisibleNodes.GetCount(); ++i) {
            const TerrainChunkTree::Node* node = tree.GetNode(tree.VisibleNodes[i].Node);
            Vector3 q;
            node->Object->GetTransform().ComputeGlobalTranslation(q);
            if ((q - p).Length() < 1e-3f) return node;
        }
        return nullptr;
    }
    void LightTheGround() {
        Terrain& terrain = *m_scene->GetTerrain();
        for (uint32_t i = 0; i < terrain.Chunks.GetCount(); ++i) terrain.Chunks[i].HeightField.ComputeNormals(false);
        terrain.ChunkTree.Build(&terrain);
    }

    Scene* m_scene = nullptr;
    Object* m_camera = nullptr;
    Renderer* m_renderer = nullptr;
};

TEST_F(TerrainRenderingTest, TheGroundFillsThePictureBelowTheHorizon) {
    Look(Vector3(64, 10, 140), Vector3(64, 10, 0));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    const TestSupport::Pixel ground = ReadPixel(kWidth / 2, 10);  // rows counted from the bottom
    EXPECT_GT(ground.g, 120) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
    EXPECT_LT(ground.r, 20);
    EXPECT_LT(ground.b, 20);
    EXPECT_TRUE(Near(ReadPixel(kWidth / 2, kHeight - 10), 0x33, 0x66, 0x99, 1));
    EXPECT_FALSE(m_scene->GetTerrain()->ChunkTree.VisibleNodes.IsEmpty());
}

TEST_F(TerrainRenderingTest, NothingIsDrawnBehindTheCamera) {
    Look(Vector3(64, 10, 140), Vector3(64, 10, 300));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_TRUE(Near(ReadPixel(kWidth / 2, 10), 0x33, 0x66, 0x99, 1));
}

TEST_F(TerrainRenderingTest, SpritesStandWhereTheirLayerPutsThemUpToItsLimit) {
    Terrain& terrain = *m_scene->GetTerrain();
    const uint32_t layer = AddLayer(Vector2(1, 4));  // every sprite nearer than half its distance: none fades
    TerrainVegetationLayer& sprites = terrain.VegetationLayers[layer];
    sprites.MaxVisibleInstances = 3;
    // Ten upright red sprites on chunk 13 (its object at (48, 0, 112)), 8 units apart in depth and fanned
    // out across the view, the nearer ones to the left.
    TerrainChunk& chunk = terrain.Chunks[13];
    std::vector<Vector3> at;
    for (int i = 0; i < 10; ++i) {
        const float depth = 20.0f + 8.0f * i;
        at.push_back(Vector3(64.0f + (i - 4.5f) * 0.05f * depth, 0, 140.0f - depth));
        Anchor(chunk, layer, at.back(), 0xFF0000FFu);
    }
    Look(Vector3(64, 10, 140), Vector3(64, 6, 0));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(sprites.VisibleInstances.GetCount(), 10u);
    for (int i = 0; i < 10; ++i) {
        const TestSupport::Pixel p = Seen(at[i] + Vector3(0, 2, 0));
        const bool red = p.r > 200 && p.g < 60 && p.b < 60;
        EXPECT_EQ(red, i < 3) << i << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
    }
    // With the default limit all ten stand; hidden, none.
    sprites.MaxVisibleInstances = 1000000;
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_GT(Seen(at[9] + Vector3(0, 2, 0)).r, 200);
    m_scene->GetTerrain()->SetVegetationLayerVisible(layer, false);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_LT(Seen(at[0] + Vector3(0, 2, 0)).r, 60);
}

TEST_F(TerrainRenderingTest, SpritesAreFoggedAsTheGroundIsUnlessHeightFogTakesItsPlace) {
    Terrain& terrain = *m_scene->GetTerrain();
    const uint32_t layer = AddLayer(Vector2(4, 8));
    TerrainChunk& chunk = terrain.Chunks[13];
    const Vector3 at(64, 0, 110);  // 30 units before the camera
    Anchor(chunk, layer, at, 0xFF0000FFu);
    Look(Vector3(64, 4, 140), Vector3(64, 4, 0));
    SceneSettings& settings = m_scene->GetSettings();
    settings.fogColor = 0x0000FFFFu;
    struct Case {
        float density;
        uint8_t flags;
        bool fogged;
    };
    for (const Case& c : {Case{0.0f, 1, false}, Case{0.2f, 1, true}, Case{0.2f, 1 | 0x2, false}}) {
        SCOPED_TRACE(c.flags);
        settings.fogDensity = c.density;
        settings.fogFlags = c.flags;
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        const TestSupport::Pixel p = Seen(at + Vector3(0, 4, 0));
        if (c.fogged) {
            EXPECT_TRUE(p.b > 200 && p.r < 60) << int(p.r) << " " << int(p.g) << " " << int(p.b);
        } else {
            EXPECT_TRUE(p.r > 200 && p.b < 60) << int(p.r) << " " << int(p.g) << " " << int(p.b);
        }
    }
}

TEST_F(TerrainRenderingTest, AModelLayerDrawsItsMeshAtEveryInstanceUpToItsLimit) {
    // A model whose default object is a shape with a 2-unit blue box, unlit.
    ObjectModel* model = Kernel::GetInstance()->GetObjectModelFactory()->CreateObjectModel(Object::kTypeShape);
    ASSERT_NE(model, nullptr);
    auto* mesh = static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh));
    GFXMeshGenerator::GetInstance().CreateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0));
    mesh->ComputeBoundingVolumes();
    auto* material = static_cast<GFXMaterial*>(mFactory->CreateResource(Resource::kMaterial));
    material->Emissive = 0x0000FFFFu;
    material->Ambient = 0x000000FFu;
    auto* shape = static_cast<ObjectShapeAttributes*>(model->GetDefaultObject()->GetAttributes(Object::kTypeShape));
    ASSERT_TRUE(shape->CreateMeshInstance(mesh));
    shape->GetMeshInstance()->SetSubsetMaterial(0, material);
    mesh->Release();
    material->Release();

    Terrain& terrain = *m_scene->GetTerrain();
    const uint32_t layer = AddLayer(Vector2(1, 1), model);
    TerrainVegetationLayer& boxes = terrain.VegetationLayers[layer];
    TerrainChunk& chunk = terrain.Chunks[13];  // its object at (48, 0, 112)
    const Vector3 at[2] = {Vector3(56, 2, 100), Vector3(72, 2, 100)};
    for (const Vector3& p : at) Anchor(chunk, layer, p, 0xFFFFFFFFu);
    Look(Vector3(64, 10, 140), Vector3(64, 2, 100));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_EQ(boxes.VisibleInstances.GetCount(), 2u);
    for (const Vector3& p : at) {
        const TestSupport::Pixel seen = Seen(p);
        EXPECT_TRUE(Near(seen, 0, 0, 0xFF, 8)) << int(seen.r) << " " << int(seen.g) << " " << int(seen.b);
    }
    // With a limit of one only the nearest is drawn (both stand at the same depth: the last listed).
    boxes.MaxVisibleInstances = 1;
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    const bool first = Near(Seen(at[0]), 0, 0, 0xFF, 8), second = Near(Seen(at[1]), 0, 0, 0xFF, 8);
    EXPECT_NE(first, second);
}

TEST_F(TerrainRenderingTest, AModelLayerSkinsItsMeshWithItsOwnBones) {
    // A skinned character in the view, drawn before the vegetation, leaves its bones bound; the model
    // layer's skinned square must not be drawn with them.
    GFXSkeleton* rig = SkinningTesting::TwoJointSkeleton(mFactory);
    GFXMesh* characterMesh = SkinningTesting::SkinnedQuad(mFactory, rig, 1.0f);
    GFXMesh* plantMesh = SkinningTesting::SkinnedQuad(mFactory, rig, 1.0f);
    auto* red = static_cast<GFXMaterial*>(mFactory->CreateResource(Resource::kMaterial));
    red->Emissive = 0xFF0000FFu;
    Object* character = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 0);
    character->SetFlags(Object::kFlagVisible, true);
    character->GetTransform().SetTranslation(Vector3(60, 4, 110), kGlobalSpace);
    auto* characterShape = static_cast<ObjectShapeAttributes*>(character->GetAttributes(Object::kTypeShape));
    ASSERT_TRUE(characterShape->CreateMeshInstance(characterMesh));
    characterShape->GetMeshInstance()->SetSubsetMaterial(0, red);
    ASSERT_TRUE(m_scene->AddObject(character));
    character->Release();
    character->Update(true);
    character->UpdateBoundingVolumes();
    const GFXSkinningData* characterSkin = characterShape->GetMeshInstance()->GetSkinningData();
    ASSERT_NE(characterSkin, nullptr);

    ObjectModel* model = Kernel::GetInstance()->GetObjectModelFactory()->CreateObjectModel(Object::kTypeShape);
    ASSERT_NE(model, nullptr);
    auto* plantShape = static_cast<ObjectShapeAttributes*>(model->GetDefaultObject()->GetAttributes(Object::kTypeShape));
    ASSERT_TRUE(plantShape->CreateMeshInstance(plantMesh));
    plantShape->GetMeshInstance()->SetSubsetMaterial(0, red);
    Terrain& terrain = *m_scene->GetTerrain();
    const uint32_t layer = AddLayer(Vector2(1, 1), model);
    TerrainChunk& chunk = terrain.Chunks[13];
    Anchor(chunk, layer, Vector3(68, 2, 110), 0xFFFFFFFFu);
    Look(Vector3(64, 4, 140), Vector3(64, 4, 110));

    const std::vector<Draw> draws = Record();
    const GFXVertexBuffer* plantVertices = plantMesh->GetSubset(0)->VertexBuffer;
    const auto characters = [characterSkin](const Matrix44* m) {
        for (uint32_t j = 0; j < characterSkin->GetJointCount(); ++j)
            if (m == &characterSkin->Joints[j].SkinningMatrix) return true;
        return false;
    };
    int characterDraws = 0, plantDraws = 0;
    for (const Draw& d : draws) {
        const bool anyCharacters = std::any_of(d.bones.begin(), d.bones.end(), characters);
        if (d.vertices == plantVertices) {
            ++plantDraws;
            EXPECT_FALSE(anyCharacters) << "the plant drew with the character's bones";
            EXPECT_EQ(d.bones.size(), 2u);  // its own two joints
        } else if (anyCharacters) {
            ++characterDraws;
        }
    }
    EXPECT_GE(characterDraws, 1);
    EXPECT_EQ(plantDraws, 1);
    characterMesh->Release();
    plantMesh->Release();
    red->Release();
    rig->Release();
}

TEST_F(TerrainRenderingTest, TheScenesLightsReachTheGroundOnlyWhenTheTerrainAsksForThem) {
    Terrain& terrain = *m_scene->GetTerrain();
    for (uint32_t i = 0; i < terrain.Chunks.GetCount(); ++i) terrain.Chunks[i].HeightField.ComputeNormals(false);
    terrain.ChunkTree.Build(&terrain);
    terrain.EmissiveColor = 0x000000FFu;
    terrain.DiffuseColor = 0x808080FFu;
    Object* light = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeLight, 0);
    light->SetFlags(Object::kFlagVisible, true);
    auto* l = static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
    l->kind = ObjectLightAttributes::kKindDirectional;
    l->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
    l->colour = 0xFFFFFFFFu;
    // A directional light turned a quarter about X, onto the ground.
    Quaternion q;
    q.SetEulerAngles(1.5707963f, 0.0f, 0.0f);
    light->GetTransform().SetRotation(q, kGlobalSpace);
    ASSERT_TRUE(m_scene->AddObject(light));
    light->Release();
    Look(Vector3(64, 10, 140), Vector3(64, 10, 0));
    struct Case {
        uint32_t flags;
        bool lit;
    };
    for (const Case& c : {Case{Terrain::kFlagDynamicLights, true}, Case{0, false}}) {
        SCOPED_TRACE(c.flags);
        terrain.Flags = c.flags;
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        const TestSupport::Pixel ground = ReadPixel(kWidth / 2, 10);
        if (c.lit)
            EXPECT_GT(ground.r, 60) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
        else
            EXPECT_LT(ground.r, 20) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
    }
}

TEST_F(TerrainRenderingTest, EveryNodeIsDrawnWithTheTerrainsColoursAndItsMaterialSettings) {
    Terrain& terrain = *m_scene->GetTerrain();
    terrain.AmbientColor = 0x102030FFu;
    terrain.DiffuseColor = 0x405060FFu;
    terrain.SpecularColor = 0x708090FFu;
    Look(Vector3(64, 10, 140), Vector3(64, 10, 0));
    const std::vector<Draw> draws = Record();
    ASSERT_FALSE(draws.empty());
    const uint32_t wanted = GFXMaterial::kFlagVertexColors | GFXMaterial::kFlagVertexColorMode |
                            GFXMaterial::kFlagNormalMapOption;
    for (const Draw& d : draws) {
        EXPECT_EQ(d.flags & wanted, wanted) << std::hex << d.flags;
        EXPECT_EQ(d.specularPower, 127);
        EXPECT_EQ(d.addressing, 1);
        EXPECT_EQ(d.filtering, 1);
        EXPECT_EQ(d.blend, 1);
        EXPECT_EQ(d.emissive.Value, 0x00C000FFu);
        EXPECT_EQ(d.ambient.Value, 0x102030FFu);
        EXPECT_EQ(d.diffuse.Value, 0x405060FFu);
        EXPECT_EQ(d.specular.Value, 0x708090FFu);
        EXPECT_EQ(d.deviceAmbient.Value, 0x000000FFu);  // the scene's
        EXPECT_TRUE(d.directional.empty());
        EXPECT_EQ(d.fogInput, 1);
        EXPECT_EQ(d.heightFog, 0);
    }
}

TEST_F(TerrainRenderingTest, TheEditionDisplaysShowTheBareGroundUnderALightThatFollowsTheCamera) {
    LightTheGround();
    struct View {
        Vector3 from, to;
    };
    // Looking ahead the light falls on the ground at a slant; looking down, more squarely.
    const View views[2] = {{Vector3(64, 10, 140), Vector3(64, 10, 0)}, {Vector3(64, 40, 150), Vector3(64, 0, 60)}};
    for (const uint8_t mode : {1, 2}) {
        SCOPED_TRACE(int(mode));
        m_renderer->SetEditionDisplayMode(mode);
        for (int v = 0; v < 2; ++v) {
            Look(views[v].from, views[v].to);
            const std::vector<Draw> draws = Record();
            ASSERT_FALSE(draws.empty());
            Vector3 x = m_camera->GetTransform().GetXAxis(kGlobalSpace), y = m_camera->GetTransform().GetYAxis(kGlobalSpace),
                    z = m_camera->GetTransform().GetZAxis(kGlobalSpace);
            Vector3 towards = z * -1.0f - x * 0.5f - y * 0.5f;
            towards = towards * (1.0f / towards.Length());
            for (const Draw& d : draws) {
                EXPECT_EQ(d.flags & (GFXMaterial::kFlagVertexColors | GFXMaterial::kFlagPerPixelLighting), 0u);
                EXPECT_EQ(d.emissive.Value, 0x000000FFu);
                EXPECT_EQ(d.ambient.Value, 0x000000FFu);
                EXPECT_EQ(d.diffuse.Value, 0x444444FFu);
                EXPECT_EQ(d.specular.Value, 0x000000FFu);
                EXPECT_EQ(d.blend, 0);
                EXPECT_EQ(d.deviceAmbient.Value, 0x404044FFu);
                ASSERT_EQ(d.directional.size(), 1u);
                EXPECT_EQ(d.directional[0].Type, GFXDevice::Light::kTypeDirectional);
                EXPECT_EQ(d.directional[0].Color.Value, 0x808080FFu);
                EXPECT_LT((d.directional[0].Vector - towards).Length(), 1e-4f);
            }
            const TestSupport::Pixel ground = ReadPixel(kWidth / 2, 10);
            EXPECT_EQ(ground.r, ground.g);  // grey, not the terrain's green
            EXPECT_LE(std::abs(int(ground.b) - int(ground.r)), 1);
            // The flat ground (normal +Y) takes 0x44 doubled, lit by the half-bright light as it meets it.
            EXPECT_NEAR(ground.r, 2 * 0x44 * (128.0f / 255.0f) * -towards.y, 4) << v;
        }
    }
    // Back in the normal display the terrain's own material returns.
    m_renderer->SetEditionDisplayMode(0);
    Look(views[0].from, views[0].to);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_GT(ReadPixel(kWidth / 2, 10).g, 120);
}

TEST_F(TerrainRenderingTest, ANodesLightMapLightsItInPlaceOfTheMaterialsOwnColour) {
    // Every node gets a red light map.
    const std::vector<uint8_t> texels(4 * 4 * 4, 0);
    std::vector<uint8_t> red = texels;
    for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 0xFF;
    GFXTexture* lightMap = Fresh();
    ASSERT_TRUE(lightMap->CreateFromPixels(3, GFXTexture::kUsagePixels, 4, 4, red.data(), 1, false, 0));
    TerrainChunkTree& tree = m_scene->GetTerrain()->ChunkTree;
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i) {
        lightMap->AddRef();
        tree.GetNode(i)->Textures[2] = lightMap;
    }
    lightMap->Release();
    Look(Vector3(64, 10, 140), Vector3(64, 10, 0));
    struct Case {
        uint32_t flags;
        bool red;
    };
    for (const Case& c : {Case{Terrain::kFlagLightMaps, true}, Case{0, false}}) {
        SCOPED_TRACE(c.flags);
        m_scene->GetTerrain()->Flags = c.flags;
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        const TestSupport::Pixel ground = ReadPixel(kWidth / 2, 10);
        if (c.red) {
            EXPECT_TRUE(ground.r > 200 && ground.g < 40) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
        } else {
            EXPECT_TRUE(ground.r < 20 && ground.g > 120) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
        }
    }
}

TEST_F(TerrainRenderingTest, ANodeInASectorThatCannotSeeTheCamerasIsNotDrawn) {
    // One 100-unit chunk in sector 7 of nine, the camera in sector 5.
    Scene* meadow = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Meadow"));
    ASSERT_NE(meadow, nullptr);
    Terrain* terrain = meadow->CreateTerrain();
    TerrainTesting::MakeGrid(*terrain, 1, 1, 100.0f, 2, TerrainTesting::Flat(0));
    Object* camera = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
    ASSERT_TRUE(meadow->AddObject(camera));
    camera->Release();
    meadow->SetActiveCamera(camera);
    camera->GetTransform().SetTranslation(Vector3(50, 10, 150), kGlobalSpace);
    camera->GetTransform().LookAt(Vector3(50, 0, 0), Vector3(0, 1, 0), 1.0f);
    FileTesting::TempFolder folder;
    struct Case {
        uint8_t sevenSeesLow;  // bit 5: sector 5
        bool drawn;
    };
    for (const Case& c : {Case{0xFF, true}, Case{static_cast<uint8_t>(0xFF & ~0x20), false}}) {
        SCOPED_TRACE(c.drawn);
        const std::string bytes = TerrainTesting::NineSectors(c.sevenSeesLow);
        const std::string path = folder / (c.drawn ? "sees.bin" : "blind.bin");
        FileTesting::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        File file;
        ASSERT_TRUE(file.OpenForRead(path.c_str(), true, nullptr, false));
        ASSERT_TRUE(meadow->GetSectorManager()->Load(file));
        terrain->UpdateObjectSectors();
        ASSERT_EQ(terrain->Chunks[0].Object->GetSectorIndex(), 7);
        const std::vector<Draw> draws = Record(meadow);
        EXPECT_EQ(terrain->ChunkTree.VisibleNodes.GetCount(), 1u);
        EXPECT_EQ(!draws.empty(), c.drawn);
    }
    meadow->Release();
}

TEST_F(TerrainRenderingTest, ANodeBorrowingItsAncestorsTextureShowsItsOwnPartOfIt) {
    // The root holds a colour texture of two texels along u (which runs along Z): red below u = 0.5, green
    // above. The leaves have none of their own (theirs cannot be found) and borrow the root's: the leaf at
    // z 96..128 shows u 0.75..1 of it, all green; drawn untransformed its nearer half would be red.
    const uint8_t texels[8] = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    GFXTexture* texture = Fresh();
    ASSERT_TRUE(texture->CreateFromPixels(3, GFXTexture::kUsagePixels, 2, 1, texels, 1, false, 0));
    Terrain& terrain = *m_scene->GetTerrain();
    terrain.EmissiveColor = 0x808080FFu;  // doubled: the texture's own colours
    TerrainChunkTree& tree = terrain.ChunkTree;
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i) {
        TerrainChunkTree::Node* node = tree.GetNode(i);
        node->TextureNames[0] = String(node->Parent == TerrainChunkTree::kNone ? "Ground" : "Missing");
        if (node->Parent != TerrainChunkTree::kNone) continue;
        texture->AddRef();
        node->Textures[0] = texture;
    }
    texture->Release();
    Look(Vector3(64, 10, 140), Vector3(64, 0, 90));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    for (const float z : {100.0f, 124.0f}) {
        const TestSupport::Pixel p = Seen(Vector3(64, 0, z));
        EXPECT_TRUE(p.g > 200 && p.r < 40) << z << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
    }
}

TEST_F(TerrainRenderingTest, HeightFogMarksOnlyTheNodesThatReachBelowTheFogHeight) {
    // The near rows stand 20 above the far ones: their nodes, skirts included, lie wholly above a fog
    // height of 5 and the far ones reach below it.
    RaiseNearRows(20.0f);
    SceneSettings& settings = m_scene->GetSettings();
    settings.fogDensity = 0.3f;
    settings.fogColor = 0x0000FFFFu;
    Look(Vector3(64, 30, 140), Vector3(64, 10, 0));
    // Plain fog: every node is fogged and the ground turns to the fog's blue.
    std::vector<Draw> draws = Record();
    ASSERT_FALSE(draws.empty());
    for (const Draw& d : draws) EXPECT_TRUE(d.fogInput == 1 && d.heightFog == 0);
    TestSupport::Pixel ground = ReadPixel(kWidth / 2, 10);
    EXPECT_TRUE(ground.b > 200 && ground.g < 60) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
    // Height fog: a node whose box reaches below the fog height is marked for it, one wholly above has no fog.
    settings.fogFlags |= 0x2;
    settings.fogParameter = 5.0f;
    draws = Record();
    int below = 0, above = 0;
    for (const Draw& d : draws) {
        const TerrainChunkTree::Node* node = NodeAt(d.at);
        ASSERT_NE(node, nullptr);
        const bool reaches = node->Object->GetBoundingBox().min.y < 5.0f;
        (reaches ? below : above) += 1;
        EXPECT_EQ(d.fogInput, reaches ? 1 : 0);
        EXPECT_EQ(d.heightFog, reaches ? 1 : 0);
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
    // The fixed-function device cannot draw height fog: the ground keeps its own colour.
    ground = ReadPixel(kWidth / 2, 10);
    EXPECT_TRUE(ground.g > 120 && ground.b < 40) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
}

// A quad of the given size standing on foot in the device's clip space (identity matrices).
VegetationQuad Quad(float x, float y, float width, float height, uint32_t colour) {
    VegetationQuad q{};
    q.Matrix[0] = width;
    q.Matrix[5] = height;
    q.Matrix[10] = 1;
    q.Matrix[12] = x;
    q.Matrix[13] = y;
    q.Matrix[15] = 1;
    q.Color = colour;
    return q;
}

TEST_F(TerrainRenderingTest, VegetationQuadsAreTexturedTintedAndAlphaTested) {
    // Two texels across: the left one transparent white, the right one opaque white.
    const uint8_t texels[8] = {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    GFXTexture* texture = Fresh();
    // With its mip chain: the quads' filter picks the nearest mip level.
    ASSERT_TRUE(texture->CreateFromPixels(3, GFXTexture::kUsagePixels, 2, 1, texels, 0, false, 0));
    // A yellow quad over the lower half of the view, one with no texture above it.
    const VegetationQuad quads[2] = {Quad(0, -0.9f, 1.6f, 0.8f, 0xFFFF00FFu), Quad(0, 0.1f, 1.6f, 0.8f, 0x00FFFFFFu)};
    mDevice->SetClearColor(0x000000FFu);
    mDevice->BeginFrame(true);
    mDevice->SetViewMatrix(Matrix44());
    mDevice->SetProjectionMatrix(Matrix44());
    mDevice->SetWorldMatrix(Matrix44());
    ASSERT_TRUE(mDevice->BeginVegetationDrawing());
    EXPECT_TRUE(mDevice->DrawVegetation(quads, 1, texture, 0.5f, 0.0f, 1.0f));
    EXPECT_TRUE(mDevice->DrawVegetation(quads + 1, 1, nullptr, 0.5f, 0.0f, 1.0f));
    EXPECT_TRUE(mDevice->DrawVegetation(quads, 0, texture, 0.5f, 0.0f, 1.0f));
    EXPECT_TRUE(mDevice->EndVegetationDrawing());
    mDevice->EndFrame();
    const auto at = [this](float x, float y) {
        return ReadPixel(static_cast<int32_t>((x + 1) * 0.5f * kWidth), static_cast<int32_t>((y + 1) * 0.5f * kHeight));
    };
    // The quad spans x -0.8 .. 0.8: u 0 .. 1 from left to right.
    const TestSupport::Pixel left = at(-0.6f, -0.5f);
    EXPECT_TRUE(Near(left, 0, 0, 0)) << "the transparent texel fails the alpha test: " << int(left.r) << " "
                                     << int(left.g) << " " << int(left.b);
    EXPECT_TRUE(Near(at(0.6f, -0.5f), 0xFF, 0xFF, 0));
    EXPECT_TRUE(Near(at(0.0f, 0.5f), 0, 0xFF, 0xFF));
    EXPECT_TRUE(Near(at(0.9f, -0.5f), 0, 0, 0));
    texture->Release();
}

TEST_F(TerrainRenderingTest, TheQuadsMipFilterSamplesATextureWithoutAFullChainAtItsTopLevel) {
    // The quads ask for mipmap filtering; a texture that lacks levels down to 1 x 1 must still show its
    // texels (sampled from level 0), not draw as if it had none.
    std::vector<uint8_t> texels;
    for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {0xFF, 0x00, 0x00, 0xFF});
    for (const uint8_t levels : {1, 2, 0}) {  // one level, a cut chain, the full chain
        SCOPED_TRACE(int(levels));
        GFXTexture* texture = Fresh();
        ASSERT_TRUE(texture->CreateFromPixels(3, GFXTexture::kUsagePixels, 4, 4, texels.data(), levels, false, 0));
        const VegetationQuad quad = Quad(0, -0.5f, 1.0f, 1.0f, 0xFFFFFFFFu);
        mDevice->SetClearColor(0x000000FFu);
        mDevice->BeginFrame(true);
        mDevice->SetViewMatrix(Matrix44());
        mDevice->SetProjectionMatrix(Matrix44());
        mDevice->SetWorldMatrix(Matrix44());
        ASSERT_TRUE(mDevice->BeginVegetationDrawing());
        EXPECT_TRUE(mDevice->DrawVegetation(&quad, 1, texture, 0.5f, 0.0f, 1.0f));
        EXPECT_TRUE(mDevice->EndVegetationDrawing());
        mDevice->EndFrame();
        const TestSupport::Pixel p = ReadPixel(kWidth / 2, kHeight / 2);
        EXPECT_TRUE(Near(p, 0xFF, 0, 0)) << int(p.r) << " " << int(p.g) << " " << int(p.b);
        texture->Release();
    }
}

TEST_F(TerrainRenderingTest, SwayingQuadsMoveTheirTopsWithTimeAndStillOnesDoNot) {
    // Two white quads side by side, 0.4 wide and 0.8 tall, their feet at y -0.5; frames at device times 0
    // and 0.7 (a sway frequency of 1). The right-hand top corner of a swaying quad (x + 0.2) moves by
    // (d, d, d), d = amplitude cos(t + x) sin(t + z): still at t = 0, up and to the right at t = 0.7.
    struct Frame {
        float time, amplitude;
    };
    const auto drawAt = [this](const Frame& f) {
        const VegetationQuad quads[2] = {Quad(-0.5f, -0.5f, 0.4f, 0.8f, 0xFFFFFFFFu), Quad(0.5f, -0.5f, 0.4f, 0.8f, 0xFFFFFFFFu)};
        mDevice->SetClearColor(0x000000FFu);
        mDevice->BeginFrame(true);
        mDevice->FrameStartTime = f.time;
        mDevice->SetViewMatrix(Matrix44());
        mDevice->SetProjectionMatrix(Matrix44());
        mDevice->SetWorldMatrix(Matrix44());
        EXPECT_TRUE(mDevice->BeginVegetationDrawing());
        EXPECT_TRUE(mDevice->DrawVegetation(quads, 1, nullptr, 0.0f, f.amplitude, 1.0f));  // the left one sways
        EXPECT_TRUE(mDevice->DrawVegetation(quads + 1, 1, nullptr, 0.0f, 0.0f, 1.0f));     // the right one is still
        EXPECT_TRUE(mDevice->EndVegetationDrawing());
        mDevice->EndFrame();
        // Rows of probes across both quads: just above their unswayed tops, just below them, at their feet.
        std::vector<bool> lit;
        for (float x = -0.9f; x < 0.95f; x += 0.05f) {
            for (float y : {0.32f, 0.25f, -0.45f}) {
                const TestSupport::Pixel p = ReadPixel(static_cast<int32_t>((x + 1) * 0.5f * kWidth),
                                                       static_cast<int32_t>((y + 1) * 0.5f * kHeight));
                lit.push_back(p.r > 128);
            }
        }
        return lit;
    };
    enum Row { kAbove, kBelow, kFeet };
    const auto at = [](const std::vector<bool>& lit, float x, Row row) {
        return lit[3 * static_cast<size_t>(std::lround((x + 0.9f) / 0.05f)) + row];
    };
    const std::vector<bool> early = drawAt({0.0f, 0.5f}), late = drawAt({0.7f, 0.5f});
    // Above the swaying quad's right-hand top: empty at first, covered once its corner has swung up.
    EXPECT_FALSE(at(early, -0.35f, kAbove));
    EXPECT_TRUE(at(late, -0.35f, kAbove));
    // The feet stay where they stand; the still quad is the same in both frames, and so is a quad of no sway.
    for (float x : {-0.6f, -0.4f, 0.4f, 0.6f}) {
        EXPECT_TRUE(at(early, x, kFeet)) << x;
        EXPECT_TRUE(at(late, x, kFeet)) << x;
    }
    for (float x = 0.05f; x < 0.95f; x += 0.05f) {
        EXPECT_EQ(at(early, x, kAbove), at(late, x, kAbove)) << x;
        EXPECT_EQ(at(early, x, kBelow), at(late, x, kBelow)) << x;
    }
    EXPECT_TRUE(at(late, 0.5f, kBelow));
    EXPECT_EQ(drawAt({0.0f, 0.0f}), drawAt({0.7f, 0.0f}));
}

TEST_F(TerrainRenderingTest, AVegetationBatchLargerThanItsBufferIsDrawnWhole) {
    // 400 quads of 6 vertices do not fit the 1,024 vertices of the vegetation buffer: three parts.
    std::vector<VegetationQuad> quads;
    for (uint32_t i = 0; i < 400; ++i)
        quads.push_back(Quad(-0.95f + (i % 20) * 0.1f, -0.975f + (i / 20) * 0.1f, 0.05f, 0.05f,
                             i < 380 ? 0x00FF00FFu : 0xFF0000FFu));
    mDevice->SetClearColor(0x000000FFu);
    mDevice->BeginFrame(true);
    mDevice->SetViewMatrix(Matrix44());
    mDevice->SetProjectionMatrix(Matrix44());
    mDevice->SetWorldMatrix(Matrix44());
    ASSERT_TRUE(mDevice->BeginVegetationDrawing());
    EXPECT_TRUE(mDevice->DrawVegetation(quads.data(), 400, nullptr, 0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(mDevice->EndVegetationDrawing());
    mDevice->EndFrame();
    for (uint32_t i : {0u, 169u, 170u, 340u, 379u, 380u, 399u}) {
        const VegetationQuad& q = quads[i];
        const TestSupport::Pixel p = ReadPixel(static_cast<int32_t>((q.Matrix[12] + 1) * 0.5f * kWidth),
                                               static_cast<int32_t>((q.Matrix[13] + 0.025f + 1) * 0.5f * kHeight));
        EXPECT_TRUE(i < 380 ? Near(p, 0, 0xFF, 0) : Near(p, 0xFF, 0, 0)) << i;
    }
}

}  // namespace
