// The managers' chunks in whole scene files: a scene with sectors, music, lightmaps and edition layers
// saved, loaded and saved again byte for byte in the editor, then loaded by the player, which keeps no
// edition manager and no lightmap images; and a hand-built version-5 file with an edition chunk upgraded.

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "support/SoundTesting.h"
#include "../Object/ObjectTesting.h"

#include <cstring>
#include <filesystem>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

// Sends whole scenes through files in the test's folder and checks both the raw bytes and the
// state after loading. SetUp writes a music file and starts the kernel in mode 0, the editor; a
// test calls Start(1) to open the same scene file as the player. Kernel pointers do not carry over
// a restart, so a test releases its scene first and passes state on through the folder.
// ManagerChunks walks a saved file by its size prefixes, so that single manager blocks can be
// compared with expected bytes.
class SceneManagersFileTest : public ObjectTest {
protected:
    void SetUp() override {
        // Wave output has to be chosen before Start initialises the sound device.
        SoundTesting::UseWaveOutput();
        ObjectTest::SetUp();
        std::filesystem::create_directories(m_folder.Path() + "/Scenes");
        const auto tune = SoundTesting::OggVorbis(SoundTesting::Tone(440.0, 0.2, 11025), 1, 11025);
        // A fatal failure here ends SetUp before Start, and gtest then skips the test body but
        // still runs TearDown; Stop copes because both pointers are still null.
        ASSERT_FALSE(tune.empty());
        FileTesting::WriteBytes(Path("Resources/Musics/tune.mus"), tune);
        Start(0);
    }
    void TearDown() override {
        Stop();
        ObjectTest::TearDown();
    }
    /// Restarts the kernel in a mode, with a sound device and the named mesh "lit" that the shapes use.
    void Start(uint32_t mode) {
        // The mesh and material references go back while the kernel that created them is still
        // running. On the first call both are null and nothing happens.
        Stop();
        Kernel* kernel = Kernel::GetInstance();
        kernel->Shutdown();
        kernel->Init(mode);
        kernel->SetBasePath(m_folder.Path().c_str());
        ASSERT_TRUE(kernel->GetSoundDevice()->Init());
        // No mesh file is put on disk, so the reference held in m_mesh is what keeps "lit"
        // available while a scene unloads and loads again.
        m_mesh = static_cast<GFXMesh*>(kernel->GetResourceFactory()->CreateNamedResource(Resource::kMesh, String("lit"), true));
        m_mesh->CreateSubset();
        m_mesh->BoxMin = Vector3(-1, -1, -1);
        m_mesh->BoxMax = Vector3(1, 1, 1);
        // Lightmap UVs are kept (and saved) only for subsets whose material takes the lightmap.
        m_material = static_cast<GFXMaterial*>(
            kernel->GetResourceFactory()->CreateNamedResource(Resource::kMaterial, String("lm"), true));
        m_material->SetVertexColors(true);
        m_material->SetVertexColorMode(2);
    }
    // Nulling the pointers lets Stop run repeatedly, as it does from Start and again from
    // TearDown.
    void Stop() {
        if (m_mesh) m_mesh->Release();
        if (m_material) m_material->Release();
        m_mesh = nullptr;
        m_material = nullptr;
    }
    // Does not read the scene file: tests call Load themselves, and each releases the scene it
    // got.
    Scene* Get(const char* name) { return Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString(name)); }
    std::string Read(const char* name) {
        const auto bytes = FileTesting::ReadBytes(Path(std::string("Scenes/") + name + ".scn"));
        return std::string(bytes.begin(), bytes.end());
    }
    /// The manager chunks of a saved file: navigation, music, lightmaps, terrain, sectors, edition.
    static std::vector<std::string> ManagerChunks(const std::string& bytes) {
        // The header takes 8 bytes: the string "RbX" with its 4-byte length, then the version byte
        // at offset 7.
        size_t at = 8;
        // Each block is a 4-byte size, which does not count itself, followed by the content. The
        // music block with "tune" has 1 + 4 + 4 + 4 = 13 bytes of content, so the offset moves by
        // 17. An empty block yields "" and moves it by 4.
        auto chunk = [&]() {
            uint32_t size = 0;
            std::memcpy(&size, &bytes[at], 4);
            std::string content = bytes.substr(at + 4, size);
            at += 4 + size;
            return content;
        };
        // These eleven blocks are only stepped over, to reach the object count.
        for (int i = 0; i < 11; ++i) chunk();
        // The count has no size prefix of its own, but every object after it is a sized block, so
        // objects can be skipped without knowing their format.
        uint32_t objects = 0;
        std::memcpy(&objects, &bytes[at], 4);
        at += 4;
        for (uint32_t i = 0; i < objects; ++i) chunk();
        at += 4;  // active camera
        chunk();  // tags
        std::vector<std::string> managers;
        for (int i = 0; i < 6; ++i) managers.push_back(chunk());
        return managers;
    }
    // Adds a shape whose id the scene assigns, since it is created with id 0. The creation
    // reference is given up here, so the returned pointer is borrowed and callers must not release
    // it. A shape without lightmap UVs would lose its lightmap on an editor save.
    Object* AddShape(Scene* scene, bool lightmapUVs) {
        Object* o = Factory().CreateObject(Object::kTypeShape, 0);
        auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
        shape->CreateMeshInstance(m_mesh);
        shape->GetMeshInstance()->SetSubsetMaterial(0, m_material);
        if (lightmapUVs) {
            GFXVertexBuffer* uvs = nullptr;
            GFXVertexBuffer::Create(7, 0, 4, uvs);
            shape->GetMeshInstance()->SetSubsetLightMapUVs(0, uvs);
            uvs->Release();
        }
        scene->AddObject(o);
        o->Release();
        return o;
    }

    GFXMesh* m_mesh = nullptr;
    GFXMaterial* m_material = nullptr;
};

}  // namespace

TEST_F(SceneManagersFileTest, TheEditorSavesLoadsAndSavesAgainByteForByteAndThePlayerLoadsWithoutItsParts) {
    Scene* scene = Get("Round");
    SceneEditionManager* edition = scene->GetEditionManager();
    ASSERT_NE(edition, nullptr);
    Object* first = AddShape(scene, true);
    Object* second = AddShape(scene, true);
    // With a mesh box from -1 to 1, the shapes cover -1 to 1 and 39 to 41 on x, far enough apart
    // for the later check that there is more than one sector.
    second->GetTransform().SetTranslation(Vector3(40, 0, 0), kGlobalSpace);
    Object* light = Factory().CreateObject(Object::kTypeLight, 0);
    scene->AddObject(light);
    light->Release();
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t rgb565[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE0, 0x07, 0xFF, 0xFF};
    // Lightmaps are keyed by object id, so the shapes must already be in the scene. Format 0 takes
    // 2 x 2 x 3 = 12 bytes, format 1 takes 2 x 2 x 2 = 8.
    ASSERT_TRUE(scene->GetLightmapManager()->SetLightmap(first->GetID(), 0, 2, 2, rgb));
    ASSERT_TRUE(scene->GetLightmapManager()->SetLightmap(second->GetID(), 1, 2, 2, rgb565));
    Resource* tune = Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kMusic, String("tune"));
    ASSERT_NE(tune, nullptr);
    scene->GetMusicManager()->AddMusic(static_cast<SNDMusic*>(tune));
    tune->Release();
    uint16_t layer = 0;
    // Two layers are added but three are expected after loading, because the manager starts with
    // one.
    edition->AddLayer(layer);
    edition->AddLayer(layer);
    edition->SetObjectLayer(second, 1);
    first->GetEditionData()->flags = ObjectEditionData::kFlagSelected;
    edition->GetSettings().settingF = 3.5f;
    scene->RefreshAllObjects();  // as a load leaves them: transforms up to date
    ASSERT_TRUE(scene->GetSectorManager()->Sectorize());

    ASSERT_TRUE(scene->Save());
    const std::string saved = Read("Round");
    const auto managers = ManagerChunks(saved);
    EXPECT_EQ(managers[1], Bytes().u8(1).u32(1).str("tune").s);
    EXPECT_EQ(managers[4], Bytes().u32(10).f32(16).f32(16).f32(16).u32(0).s);  // no terrain: no tree stored
    EXPECT_EQ(managers[5].substr(0, 1), "\x07");

    scene->Unload();
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetMusicManager()->GetMusicCount(), 1u);
    EXPECT_EQ(scene->GetLightmapManager()->GetLightmapCount(), 2u);
    ASSERT_NE(scene->GetLightmapManager()->GetLightmap(second->GetID()), nullptr);
    // The pixels stay in their 16-bit source form; widening them would break both this check and
    // the identical second save.
    EXPECT_EQ(std::memcmp(scene->GetLightmapManager()->GetLightmap(2)->pixels, rgb565, 8), 0);
    EXPECT_EQ(edition->GetLayerCount(), 3u);
    EXPECT_EQ(edition->GetObjectLayer(scene->GetObjectByID(2)), 1);
    EXPECT_EQ(edition->GetSelectionCount(), 1u);
    EXPECT_EQ(edition->GetSettings().settingF, 3.5f);
    EXPECT_GT(scene->GetSectorManager()->GetSectorCount(), 1u);
    ASSERT_TRUE(scene->Save());
    EXPECT_EQ(Read("Round"), saved);
    scene->Release();

    // The player: no edition manager, lightmaps without images; its save writes them so.
    Start(1);
    Scene* played = Get("Round");
    ASSERT_TRUE(played->Load());
    EXPECT_EQ(played->GetEditionManager(), nullptr);
    EXPECT_EQ(played->GetLightmapManager()->GetLightmapCount(), 2u);
    EXPECT_EQ(played->GetMusicManager()->GetMusicCount(), 1u);
    ASSERT_TRUE(played->Save());
    const auto playerManagers = ManagerChunks(Read("Round"));
    // Each record ends at its image size of 0; the packed size and data that follow a non-zero
    // size are left out.
    EXPECT_EQ(playerManagers[2],
              Bytes().u8(2).u32(2).u32(1).u8(0).u16(2).u16(2).u32(0).u32(2).u8(1).u16(2).u16(2).u32(0).s);
    // The edition block is still written, with size 0, so the six-block layout holds for player
    // files too.
    EXPECT_EQ(playerManagers[5], "");
    EXPECT_EQ(playerManagers[1], managers[1]);
    played->Release();
}

TEST_F(SceneManagersFileTest, AHandBuiltVersionFiveFileWithAnEditionChunkIsUpgraded) {
    // Id 9 ties the parts together: the edition chunk's second layer lists it, and the checks look
    // the object up by it.
    Object* o = Factory().CreateObject(Object::kTypeLight, 9);
    const std::string object = SaveBytes([&](File& f) { EXPECT_TRUE(o->Save(f)); });
    o->Release();
    Bytes v5;
    v5.str("RbX").u8(5);
    v5.chunk(Bytes().f32(0.25f).u32(0));                   // fog
    v5.chunk(Bytes().u8(1).u8(2).u8(3).u8(4));             // ambient
    v5.chunk(Bytes().u8(5).u8(6).u8(7).u8(8));             // background colour
    v5.chunk(Bytes().u8(9).u8(9).u8(9).u8(9));             // shadow ambient
    v5.u32(1).chunk(Bytes().raw(object));
    // The block holding the one object counts as block 0; blocks 1 to 6 are just a zero count.
    for (int block = 1; block < 7; ++block) v5.u32(0);
    Bytes edition;
    edition.u8(5).u32(4).u32(0x3FF).u32(20).f32(1).f32(10).u32(0).u8(0).u16(50).f32(0.01f).f32(10);
    for (uint8_t b : {0, 5, 1, 2, 1, 3, 0}) edition.u8(b);
    // The last two values are the current layer, 1, and the number of layers, 2, whose records
    // follow.
    edition.f32(0.01f).f32(0.5f).u16(1).u16(2);
    edition.str("base").u8(0x80).u8(0x80).u8(0x80).u8(0xFF).u32(0).u32(0);
    // A layer record ends with a count and that many object ids: here one id, 9, which puts the
    // light in layer 1.
    edition.str("lamps").u8(0x80).u8(0x80).u8(0x80).u8(0xFF).u32(0).u32(1).u32(9);
    v5.chunk(edition);
    FileTesting::WriteBytes(Path("Scenes/Old.scn"), std::vector<uint8_t>(v5.s.begin(), v5.s.end()));

    Scene* scene = Get("Old");
    ASSERT_TRUE(scene->Load());
    SceneEditionManager* manager = scene->GetEditionManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetLayerCount(), 2u);
    EXPECT_EQ(manager->GetCurrentLayer(), 1);
    EXPECT_EQ(manager->GetObjectLayer(scene->GetObjectByID(9)), 1);
    // The stored 0x3FF is kept, and the upgrade adds bit 21 (0x200000).
    EXPECT_EQ(manager->GetDisplayFlags(), 0x2003FFu);
    EXPECT_EQ(scene->GetSettings().fogDensity, 0.25f);
    // Rewritten at once as version 28, with an edition chunk of version 7.
    const std::string rewritten = Read("Old");
    // Load alone must have rewritten the file, as Save is never called here. The size check guards
    // the version byte read at offset 7.
    ASSERT_GT(rewritten.size(), 8u);
    EXPECT_EQ(rewritten[7], 28);
    const auto managers = ManagerChunks(rewritten);
    ASSERT_FALSE(managers[5].empty());
    EXPECT_EQ(managers[5][0], 7);
    scene->Release();
}
