// Scene files: a save and reload keeps settings, objects, camera and tags; old versions read the blocks
// they have; id clashes get new ids; preloading progress; truncated, oversized and random files.

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "../Object/ObjectTesting.h"

#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

class SceneFileTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        std::filesystem::create_directories(m_folder.Path() + "/Scenes");
    }
    Scene* Get(const char* name) { return Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString(name)); }
    void WriteScene(const char* name, const std::string& bytes) {
        FileTesting::WriteBytes(Path(std::string("Scenes/") + name + ".scn"),
                                std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    /// An object chunk of the current version as the object writes it.
    std::string ObjectChunk(uint32_t type, uint32_t id) {
        Object* o = Factory().CreateObject(type, id);
        std::string bytes = SaveBytes([&](File& f) { EXPECT_TRUE(o->Save(f)); });
        o->Release();
        return bytes;
    }
    static Bytes Header(uint8_t version, const char* magic = "RbX") { return Bytes().str(magic).u8(version); }
    /// A navigation chunk's content as the mesh writes it: two connected nodes 1 apart in z, one column, one
    /// region.
    static std::string NavigationMesh() {
        Bytes b;
        b.u8(6).f32(1).u32(2);
        b.u16(1).f32(0).f32(0).f32(0).u32(0xFFFFFFFF).u32(1);
        for (int k = 2; k < 8; ++k) b.u32(0xFFFFFFFF);
        b.u32(0);
        b.u16(1).f32(0).f32(0).f32(1).u32(0);
        for (int k = 1; k < 8; ++k) b.u32(0xFFFFFFFF);
        b.u32(0);
        b.u32(1).f32(0).u32(0).u32(2);
        b.u32(1).u32(2).u32(0).u32(1);
        return b.s;
    }
    static Bytes Empty() { return Bytes(); }
    /// The contents of count consecutive chunks from at; at moves past them.
    static std::vector<std::string> Chunks(const std::string& bytes, size_t& at, int count) {
        std::vector<std::string> contents;
        for (int i = 0; i < count && at + 4 <= bytes.size(); ++i) {
            uint32_t size = 0;
            std::memcpy(&size, &bytes[at], 4);
            contents.push_back(bytes.substr(at + 4, size));
            at += 4 + size;
        }
        return contents;
    }
    /// Settings chunks of a version-28 file with every colour 0x11223344 stored as its bytes R, G, B, A.
    static Bytes Settings() {
        Bytes b;
        Bytes thresholds;
        for (int i = 0; i < 11; ++i) thresholds.f32(0.5f + i);
        const Bytes rgba = Bytes().u8(0x11).u8(0x22).u8(0x33).u8(0x44);
        b.chunk(thresholds);
        b.chunk(Bytes().f32(0.25f).raw(rgba.s).u8(3).f32(2));                          // fog
        b.chunk(Bytes().f32(0.5f).f32(1).f32(1.5f).f32(2));                             // colour levels
        b.chunk(Bytes().f32(0.5f).f32(0.25f).f32(0.125f).f32(1));                       // saturation
        b.chunk(Bytes().f32(1).f32(0.5f).f32(2).f32(0.25f).f32(0.75f));                 // bloom
        b.chunk(Bytes().f32(0.5f).f32(0.25f).f32(0.125f).f32(1));                       // monochrome
        b.chunk(rgba);                                                                  // ambient
        b.chunk(Bytes().raw(rgba.s).str("").f32(1).f32(2).f32(3).f32(4));               // background
        b.chunk(Bytes().raw(rgba.s).str("").str("").str("").str("").str("").str(""));   // sky box
        b.chunk(rgba);                                                                  // shadow ambient
        return b;
    }
};

/// Scenes in the editor's mode, where objects and scenes keep their edition data.
class SceneEditorFileTest : public SceneFileTest {
protected:
    void SetUp() override {
        SceneFileTest::SetUp();
        Kernel::GetInstance()->Shutdown();
        Kernel::GetInstance()->Init(0);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    }
    /// An object chunk as the object writes it, its header's type mask and flags set to the ones given,
    /// with the controller and attribute blocks given (in file order) after the edition chunk.
    std::string ObjectWithBlocks(uint32_t id, uint32_t typeMask, uint32_t flags, const std::vector<std::string>& blocks) {
        Object* o = Factory().CreateObject(0, id);
        o->GetTransform().flags &= ~Transform::kDirty;  // the scene refreshes its objects after a load
        std::string bytes = SaveBytes([&](File& f) { EXPECT_TRUE(o->Save(f)); });
        o->Release();
        std::memcpy(&bytes[0], &typeMask, 4);
        std::memcpy(&bytes[12], &flags, 4);
        for (const std::string& block : blocks) bytes += Bytes().chunk(Bytes().raw(block)).s;
        return bytes;
    }
    /// The content of the block that an object of one kind writes.
    std::string BlockOf(uint32_t type) {
        Object* bare = Factory().CreateObject(0, 1);
        const size_t prefix = SaveBytes([&](File& f) { EXPECT_TRUE(bare->Save(f)); }).size();
        bare->Release();
        Object* o = Factory().CreateObject(type, 1);
        const std::string bytes = SaveBytes([&](File& f) { EXPECT_TRUE(o->Save(f)); });
        o->Release();
        return bytes.substr(prefix + 4);
    }
};

TEST_F(SceneFileTest, ASavedSceneLoadsBackWithItsSettingsObjectsCameraAndTags) {
    Scene* scene = Get("Level");
    scene->SetFlavour(2);
    Object* camera = Factory().CreateObject(Object::kTypeCamera, 0);
    Object* light = Factory().CreateObject(Object::kTypeLight, 0);
    Object* runtime = Factory().CreateObject(0, 0x80000005u);
    for (Object* o : {camera, light, runtime}) {
        ASSERT_TRUE(scene->AddObject(o));
        o->Release();
    }
    scene->SetActiveCamera(camera);
    scene->SetObjectTag(ConstString("lamp"), light->GetID());
    scene->SetBloomIntensity(1.5f);
    scene->SetColorLevelsRed(1.25f);
    scene->GetSettings().fogDensity = 0.5f;
    scene->GetSettings().ambientColor = 0x10203040u;
    scene->GetSettings().renderThresholds[SceneSettings::kNormalMappingFadeScreenSize] = 0.125f;
    scene->GetSettings().backgroundUVScale = Vector2(2.0f, 3.0f);
    ASSERT_TRUE(scene->Save());
    EXPECT_EQ(m_log.Count('M', 3, "Saved scene 'Level' ( 2 objects )"), 1u);
    const auto bytes = FileTesting::ReadBytes(Path("Scenes/Level.scn"));
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 7), "RbI");
    EXPECT_EQ(bytes[7], 28);

    scene->Unload();
    scene->SetFlavour(3);
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(m_log.Count('M', 3, "Scene 'Level' loaded ( 2 objects )"), 1u);
    EXPECT_TRUE(scene->IsLoaded());
    EXPECT_EQ(scene->GetFlavour(), 2);
    EXPECT_EQ(scene->GetObjectCount(), 2u);  // the run-time object is not saved
    ASSERT_NE(scene->GetActiveCamera(), nullptr);
    EXPECT_EQ(scene->GetActiveCamera()->GetID(), 1u);
    ASSERT_NE(scene->GetTaggedObject(ConstString("lamp")), nullptr);
    EXPECT_TRUE(scene->GetTaggedObject(ConstString("lamp"))->IsKindOf(Object::kTypeLight));
    const SceneSettings& s = scene->GetSettings();
    EXPECT_EQ(s.bloomIntensity, 1.5f);
    EXPECT_EQ(s.colorLevels[SceneSettings::kRed], 1.25f);
    EXPECT_EQ(s.fogDensity, 0.5f);
    EXPECT_EQ(s.ambientColor.Value, 0x10203040u);
    EXPECT_EQ(s.renderThresholds[SceneSettings::kNormalMappingFadeScreenSize], 0.125f);
    EXPECT_EQ(s.backgroundUVScale.y, 3.0f);
    EXPECT_EQ(scene->GetNextObjectID(), 3u);

    EXPECT_TRUE(scene->Load());  // already loaded
    EXPECT_EQ(m_log.Count('E', 3, "Scene already loaded..."), 1u);
    scene->Release();
}

TEST_F(SceneFileTest, OldVersionsReadOnlyTheBlocksTheyHave) {
    // Version 14: thresholds D, C, B, A only; no bloom colouring; no camera chunks past tags.
    Bytes v14 = Header(14);
    v14.chunk(Bytes().f32(0.5f).f32(0.25f).f32(0.125f).f32(0.0625f));
    v14.chunk(Bytes().f32(0.3f).u8(0x11).u8(0x22).u8(0x33).u8(0x44));           // fog
    v14.chunk(Bytes().f32(2.0f).f32(0.5f).f32(4.0f));                            // bloom
    v14.chunk(Bytes().u8(1).u8(2).u8(3).u8(4));                                  // ambient
    v14.chunk(Bytes().u8(9).u8(9).u8(9).u8(9).str(""));                         // background
    v14.chunk(Bytes().u8(5).u8(6).u8(7).u8(8));                                  // shadow ambient
    v14.u32(2).chunk(Bytes().raw(ObjectChunk(0, 4))).chunk(Bytes().raw(ObjectChunk(Object::kTypeLight, 4)));
    v14.u32(4);                                                                  // camera: not a camera
    v14.chunk(Bytes().u32(1).str("t").u32(4));                                   // tags
    v14.chunk(Empty()).chunk(Empty());                                           // navigation, music
    v14.chunk(Empty());                                                          // edition
    WriteScene("Old14", v14.s);
    Scene* scene = Get("Old14");
    ASSERT_TRUE(scene->Load());
    const SceneSettings& s = scene->GetSettings();
    EXPECT_EQ(s.renderThresholds[SceneSettings::kThresholdD], 0.5f);
    EXPECT_EQ(s.renderThresholds[SceneSettings::kThresholdA], 0.0625f);
    EXPECT_EQ(s.renderThresholds[SceneSettings::kPerPixelLightingMinScreenSize], 0.03f);
    EXPECT_EQ(s.renderThresholds[SceneSettings::kDynamicShadowsMaxDistance], std::numeric_limits<float>::max());
    EXPECT_EQ(s.fogDensity, 0.3f);
    EXPECT_EQ(s.bloomIntensity, 2.0f);
    EXPECT_EQ(s.bloomParameter, 4.0f);
    EXPECT_EQ(s.bloomColoring, 0.5f);
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    // The clashing object came after the others with the next id.
    EXPECT_EQ(scene->GetObjectCount(), 2u);
    ASSERT_NE(scene->GetObjectByID(5), nullptr);
    EXPECT_TRUE(scene->GetObjectByID(5)->IsKindOf(Object::kTypeLight));
    EXPECT_EQ(m_log.Count('E', 3, "Changed ID of object '' to 0x00000005"), 1u);
    EXPECT_EQ(m_log.Count('M', 3, "No edition data found"), 1u);
    EXPECT_EQ(scene->GetTaggedObject(ConstString("t")), scene->GetObjectByID(4));
    scene->Release();

    // Version 5: fog, ambient, background colour, shadow ambient, seven object blocks, edition; rewritten.
    Bytes v5 = Header(5, "RbP");
    v5.chunk(Bytes().f32(0.7f).u32(0));
    v5.chunk(Bytes().u8(1).u8(1).u8(1).u8(1));
    v5.chunk(Bytes().u8(2).u8(2).u8(2).u8(2));
    v5.chunk(Bytes().u8(3).u8(3).u8(3).u8(3));
    for (int block = 0; block < 7; ++block) {
        if (block == 2)
            v5.u32(1).chunk(Bytes().raw(ObjectChunk(Object::kTypeCamera, 9)));
        else
            v5.u32(0);
    }
    v5.chunk(Empty());
    WriteScene("Old5", v5.s);
    scene = Get("Old5");
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetSettings().fogDensity, 0.7f);
    EXPECT_EQ(scene->GetObjectCount(), 1u);
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    const auto rewritten = FileTesting::ReadBytes(Path("Scenes/Old5.scn"));
    ASSERT_GT(rewritten.size(), 8u);
    EXPECT_EQ(std::string(rewritten.begin() + 4, rewritten.begin() + 7), "RbP");
    EXPECT_EQ(rewritten[7], 28);
    scene->Release();
}

TEST_F(SceneFileTest, BadNamesMagicsAndNewerVersionsAreReported) {
    Scene* scene = Get("Bad");
    WriteScene("Bad", Header(28, "RbZ").s);
    EXPECT_FALSE(scene->Load());
    EXPECT_EQ(m_log.Count('E', 3, "Trying to load scene file '" + Path("Scenes/Bad.scn") + "' with a bad magic number"),
              1u);
    Scene* missing = Get("Missing");
    EXPECT_FALSE(missing->Load());
    Scene* escape = Get("../escape");
    EXPECT_FALSE(escape->Load());
    EXPECT_FALSE(escape->Save());

    // A newer version with a trailing block the reader does not know.
    Scene* source = Get("Newer");
    Object* o = Factory().CreateObject(0, 0);
    source->AddObject(o);
    o->Release();
    ASSERT_TRUE(source->Save());
    auto bytes = FileTesting::ReadBytes(Path("Scenes/Newer.scn"));
    bytes[7] = 30;
    FileTesting::WriteBytes(Path("Scenes/Newer30.scn"), bytes);  // a new name: the file layer caches
    Scene* newer = Get("Newer30");
    EXPECT_TRUE(newer->Load());
    EXPECT_EQ(newer->GetObjectCount(), 1u);
    EXPECT_EQ(m_log.Count('E', 3, "Trying to load file '" + Path("Scenes/Newer30.scn") +
                                      "' which has been saved in a more recent format..."),
              1u);
    for (Scene* s : {scene, missing, escape, source, newer}) s->Release();
}

TEST_F(SceneFileTest, HostileFilesLoadWhatTheyCanAndNeverRunAway) {
    // Huge counts where the bytes end.
    Bytes huge = Header(28);
    huge.chunk(Bytes().u32(0xFFFFFFF0u));  // referenced resources
    for (int i = 0; i < 10; ++i) huge.chunk(Empty());
    huge.u32(0xFFFFFFFFu);  // objects
    WriteScene("Huge", huge.s);
    Scene* scene = Get("Huge");
    EXPECT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    scene->Unload();
    EXPECT_TRUE(scene->StartPreloading());
    EXPECT_EQ(scene->GetPreloadPendingCount(), 0u);
    EXPECT_EQ(scene->GetPreloadingStatus(), 1.0f);

    // Every truncation of a real file, and random bytes after a valid header.
    Scene* source = Get("Real");
    for (uint32_t t : {0x1u, 0x4u, 0x2u, 0u}) {
        Object* o = Factory().CreateObject(t, 0);
        source->AddObject(o);
        o->Release();
    }
    source->SetObjectTag(ConstString("x"), 2);
    ASSERT_TRUE(source->Save());
    const auto full = FileTesting::ReadBytes(Path("Scenes/Real.scn"));
    Scene* cut = Get("Cut");
    for (size_t n = 0; n < full.size(); n += 3) {
        FileTesting::WriteBytes(Path("Scenes/Cut.scn"), std::vector<uint8_t>(full.begin(), full.begin() + n));
        cut->Unload();
        cut->Load();
        EXPECT_LE(cut->GetObjectCount(), 4u);
    }
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> bytes(full.begin(), full.begin() + 8);
        const size_t n = random() % 400;
        for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(random()));
        FileTesting::WriteBytes(Path("Scenes/Cut.scn"), bytes);
        cut->Unload();
        cut->Load();
        cut->StartPreloading();
        cut->ClearPreloadList();
    }
    for (Scene* s : {scene, source, cut}) s->Release();
}

TEST_F(SceneFileTest, AnAttributeBlockRunningPastItsObjectChunkLeavesTheLaterObjectsLoaded) {
    // Three light objects; the first one's light block records more bytes than its object chunk holds.
    for (uint32_t blockSize : {0x20u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(blockSize);
        Bytes first;
        first.u32(Object::kTypeLight).u8(37).u8(0).u16(0).u32(1).u32(0x11);
        first.f32(100).f32(100).f32(125).f32(0.5f).u32(0x1F0002);
        first.f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(1).f32(1).f32(1).f32(1).f32(0).f32(0).f32(0);
        first.str("").u32(0);
        first.u32(blockSize).u32(1).u32(0x11223344);
        Bytes file = Header(28);
        file.chunk(Bytes().u32(0));
        for (int i = 0; i < 10; ++i) file.chunk(Empty());
        file.u32(3).chunk(first).chunk(Bytes().raw(ObjectChunk(Object::kTypeLight, 2)));
        file.chunk(Bytes().raw(ObjectChunk(Object::kTypeLight, 3)));
        file.u32(0).u32(0xFFFFFFFFu).chunk(Bytes().u32(0));
        for (int i = 0; i < 6; ++i) file.chunk(Empty());
        // A name per case: the file layer keeps what it read.
        const std::string name = "Overrun" + std::to_string(blockSize);
        WriteScene(name.c_str(), file.s);
        Scene* scene = Get(name.c_str());
        ASSERT_TRUE(scene->Load());
        EXPECT_EQ(scene->GetObjectCount(), 3u);
        EXPECT_NE(scene->GetObjectByID(2), nullptr);
        EXPECT_NE(scene->GetObjectByID(3), nullptr);
        scene->Release();
    }
}

TEST_F(SceneFileTest, FileObjectsWithARunTimeIDOrAnUnsavedFlagSurviveTheNextSave) {
    // Run-time IDs are the game's: a file object carrying one (here a group whose child carries one, and a
    // light that does) would be left out of the next save.
    Object* group = Factory().CreateObject(Object::kTypeGroup, 2);
    Object* child = Factory().CreateObject(Object::kTypeLight, 0x5A5A5A5Au);
    ASSERT_TRUE(static_cast<ObjectGroupAttributes*>(group->GetAttributes(Object::kTypeGroup))->AddChild(child, false));
    std::string groupChunk = SaveBytes([&](File& f) { EXPECT_TRUE(group->Save(f)); });
    child->Release();
    group->Release();
    // The writer leaves run-time children out: the child's stored ID becomes 0x80000007 afterwards.
    const size_t at = groupChunk.find("\x5A\x5A\x5A\x5A");
    ASSERT_NE(at, std::string::npos);
    groupChunk.replace(at, 4, std::string("\x07\x00\x00\x80", 4));
    // A file object flagged as not saved with the scene would be dropped by the next save as well.
    Object* unsaved = Factory().CreateObject(Object::kTypeLight, 7);
    unsaved->SetFlags(Object::kFlagNotSavedWithScene, true);
    const std::string unsavedChunk = SaveBytes([&](File& f) { EXPECT_TRUE(unsaved->Save(f)); });
    unsaved->Release();
    Bytes file = Header(28);
    file.chunk(Bytes().u32(0));
    for (int i = 0; i < 10; ++i) file.chunk(Empty());
    file.u32(4).chunk(Bytes().raw(ObjectChunk(Object::kTypeLight, 0xFFFFFFFEu)));
    file.chunk(Bytes().raw(ObjectChunk(Object::kTypeCamera, 5))).chunk(Bytes().raw(groupChunk));
    file.chunk(Bytes().raw(unsavedChunk));
    file.u32(0xFFFFFFFFu).chunk(Bytes().u32(0));
    for (int i = 0; i < 6; ++i) file.chunk(Empty());
    WriteScene("Runtime", file.s);
    Scene* scene = Get("Runtime");
    ASSERT_TRUE(scene->Load());
    ASSERT_EQ(scene->GetObjectCount(), 5u);
    EXPECT_EQ(scene->CountUnsavedObjects(Object::kTypeAll), 0u);
    EXPECT_NE(scene->GetObjectByID(5), nullptr) << "the camera keeps its ID";
    EXPECT_EQ(scene->GetObjectByID(0xFFFFFFFEu), nullptr);
    EXPECT_EQ(scene->GetObjectByID(0x80000007u), nullptr);
    EXPECT_EQ(m_log.Count('E', 3, "Changed ID of object '' to 0x00000008"), 1u);
    ASSERT_TRUE(scene->Save());
    scene->Unload();
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetObjectCount(), 5u);
    ASSERT_NE(scene->GetObjectByID(7), nullptr);
    scene->Release();
}

TEST_F(SceneFileTest, PreloadingReportsProgressUntilTheSceneIsLoaded) {
    Bytes file = Header(28);
    file.chunk(Bytes().u32(3).u8(1).str("a").u8(1).str("b").u8(1).str("c"));
    for (int i = 0; i < 10; ++i) file.chunk(Empty());
    file.u32(0).u32(0xFFFFFFFFu).chunk(Bytes().u32(0));
    for (int i = 0; i < 6; ++i) file.chunk(Empty());
    WriteScene("Pre", file.s);
    Scene* scene = Get("Pre");
    ASSERT_TRUE(scene->StartPreloading());
    EXPECT_EQ(scene->GetPreloadPendingCount(), 3u);
    EXPECT_EQ(scene->GetPreloadingStatus(), 0.0f);
    scene->PreloadStep();  // the texture does not exist: nothing is kept
    EXPECT_EQ(scene->GetPreloadPendingCount(), 2u);
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetPreloadPendingCount(), 0u);
    EXPECT_EQ(scene->GetPreloadingStatus(), 1.0f);
    EXPECT_FALSE(scene->StartPreloading());  // loaded
    scene->Release();
}

TEST_F(SceneEditorFileTest, ALoadAndSaveKeepsEveryChunkAndBlockByteForByte) {
    // The managers' chunks as they write them: no music, no lightmap, no stored sector, no terrain, the
    // edition settings with one layer holding both objects.
    const std::string music = Bytes().u8(1).u32(0).s;
    const std::string lightmaps = Bytes().u8(2).u32(0).s;
    const std::string sectors = Bytes().u32(10).f32(16).f32(16).f32(16).u32(0).s;
    Bytes edition;
    edition.u8(7).u32(0).u32(0x2203FF).u32(20).f32(1).f32(10).u32(0).u8(0).u16(50).f32(0.01f).f32(10);
    for (uint8_t b : {0, 5, 1, 2, 1, 3, 0}) edition.u8(b);
    edition.f32(0.01f).f32(0.5f).f32(0).f32(10).u16(0).u16(1);
    edition.str("ground").u8(0x57).u8(0x57).u8(0x57).u8(0xFF).u32(0).u32(2).u32(1).u32(2);
    const std::vector<std::string> manager = {NavigationMesh(), music, lightmaps, "", sectors, edition.s};
    const std::string nav;  // the navigation controller's block is empty
    const std::string sfx = Bytes().u8(0).u8(0).s;
    // Every block kind: camera, group, light, sfx, shape, sensor, occluder, collider, reflector.
    std::vector<std::string> blocks = {nav};
    for (uint32_t bit = Object::kTypeCamera; bit <= Object::kTypeReflector; bit <<= 1)
        blocks.push_back(bit == Object::kTypeSfx ? sfx : BlockOf(bit));
    Bytes file = Header(28);
    file.chunk(Bytes().u32(0));
    file.raw(Settings().s);
    file.u32(2);
    file.chunk(Bytes().raw(ObjectWithBlocks(1, 0x1FF, 0x1 | 0x100, blocks)));
    file.chunk(Bytes().raw(ObjectWithBlocks(2, Object::kTypeSfx, 0x1, {sfx})));
    file.u32(1);                                   // active camera
    file.chunk(Bytes().u32(1).str("t").u32(2));    // tags
    for (const std::string& chunk : manager) file.chunk(Bytes().raw(chunk));
    WriteScene("Every", file.s);

    Scene* scene = Get("Every");
    ASSERT_TRUE(scene->Load());
    ASSERT_EQ(scene->GetObjectCount(), 2u);
    ASSERT_NE(scene->GetActiveCamera(), nullptr);
    EXPECT_EQ(scene->GetTerrain(), nullptr);
    ASSERT_TRUE(scene->Save());
    const auto saved = FileTesting::ReadBytes(Path("Scenes/Every.scn"));
    const std::string savedBytes(saved.begin(), saved.end());
    // Everything after the referenced-resources list, which the save recomputes.
    size_t inAt = 8, outAt = 8;
    Chunks(file.s, inAt, 1);
    Chunks(savedBytes, outAt, 1);
    ASSERT_LT(outAt, savedBytes.size());
    EXPECT_EQ(savedBytes.substr(outAt), file.s.substr(inAt));
    scene->Release();
}

TEST_F(SceneFileTest, ThePlayerWritesTheEditionChunkEmptyAndKeepsTheNavigationAndTerrainChunks) {
    Bytes file = Header(28);
    file.chunk(Bytes().u32(0)).raw(Settings().s).u32(0).u32(0xFFFFFFFFu).chunk(Bytes().u32(0));
    const std::string music = Bytes().u8(1).u32(0).s;  // no music
    const std::string sectors = Bytes().u32(4).f32(16).f32(16).f32(16).u32(0).s;
    for (const std::string& chunk : {NavigationMesh(), music, std::string(), std::string(), sectors,
                                     std::string("edition")})
        file.chunk(Bytes().raw(chunk));
    WriteScene("Player", file.s);
    Scene* scene = Get("Player");
    ASSERT_TRUE(scene->Load());
    ASSERT_TRUE(scene->Save());
    const auto saved = FileTesting::ReadBytes(Path("Scenes/Player.scn"));
    const std::string bytes(saved.begin(), saved.end());
    size_t at = 8;
    Chunks(bytes, at, 11);
    at += 8;  // object count, active camera
    const auto tail = Chunks(bytes, at, 7);
    // An empty lightmap chunk is written back as the manager writes no lightmap.
    const std::vector<std::string> expected = {std::string("\0\0\0\0", 4), NavigationMesh(), music,
                                               Bytes().u8(2).u32(0).s, "", sectors, ""};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(at, bytes.size());
    scene->Release();
}

TEST_F(SceneFileTest, SceneColoursAreStoredRedGreenBlueAlpha) {
    const std::string rgba = "\x11\x22\x33\x44";
    Scene* scene = Get("Colours");
    SceneSettings& s = scene->GetSettings();
    s.fogColor = s.ambientColor = s.backgroundColor = s.skyBoxColor = s.shadowAmbientColor = 0x11223344u;
    ASSERT_TRUE(scene->Save());
    const auto saved = FileTesting::ReadBytes(Path("Scenes/Colours.scn"));
    const std::string bytes(saved.begin(), saved.end());
    size_t at = 8;
    const auto chunks = Chunks(bytes, at, 11);
    ASSERT_EQ(chunks.size(), 11u);
    EXPECT_EQ(chunks[2].substr(4, 4), rgba);  // fog, after its density
    EXPECT_EQ(chunks[7], rgba);               // ambient
    EXPECT_EQ(chunks[8].substr(0, 4), rgba);  // background
    EXPECT_EQ(chunks[9].substr(0, 4), rgba);  // sky box
    EXPECT_EQ(chunks[10], rgba);              // shadow ambient
    scene->Release();

    // And the bytes R, G, B, A read back as 0x11223344.
    Bytes file = Header(28);
    file.chunk(Bytes().u32(0)).raw(Settings().s).u32(0).u32(0xFFFFFFFFu).chunk(Bytes().u32(0));
    for (int i = 0; i < 6; ++i) file.chunk(Empty());
    WriteScene("Read", file.s);
    Scene* read = Get("Read");
    ASSERT_TRUE(read->Load());
    const SceneSettings& r = read->GetSettings();
    for (GFXColor c : {r.fogColor, r.ambientColor, r.backgroundColor, r.skyBoxColor, r.shadowAmbientColor})
        EXPECT_EQ(c.Value, 0x11223344u);
    read->Release();
}

TEST_F(SceneFileTest, AnOldFileWithNavigationControllersIsRewrittenOnLoad) {
    auto oldFile = [&](const std::string& object) {
        Bytes v5 = Header(5);
        v5.chunk(Bytes().f32(0.7f).u32(0)).chunk(Bytes().u32(0)).chunk(Bytes().u32(0)).chunk(Bytes().u32(0));
        v5.u32(1).chunk(Bytes().raw(object));
        for (int block = 1; block < 7; ++block) v5.u32(0);
        return v5.chunk(Empty()).s;
    };
    // The navigation controller's block is an empty chunk; stray bytes in it are passed over.
    const std::string navBlock = Bytes().chunk(Empty()).s;
    Bytes current = ObjectBody(37, 0, 3, 0x1 | 0x100, Bytes().f32(1).f32(2).f32(3).f32(4));
    current.str("").u32(0).chunk(Empty());
    Bytes old = ObjectBody(5, 4, 3, 0x1 | 0x100, Bytes().str(""));  // kind number 4: none
    old.str("").u32(0).chunk(Bytes().u32(0xDEADBEEF).u32(7));
    const std::pair<const char*, std::string> cases[] = {{"Current5", current.s}, {"Old5Nav", old.s}};
    for (const auto& c : cases) {
        WriteScene(c.first, oldFile(c.second));
        Scene* scene = Get(c.first);
        ASSERT_TRUE(scene->Load()) << c.first;
        ASSERT_NE(scene->GetObjectByID(3), nullptr) << c.first;
        EXPECT_NE(scene->GetObjectByID(3)->GetNAVController(), nullptr) << c.first;
        scene->Release();
        const auto rewritten = FileTesting::ReadBytes(Path(std::string("Scenes/") + c.first + ".scn"));
        ASSERT_GT(rewritten.size(), 8u) << c.first;
        EXPECT_EQ(rewritten[7], 28) << c.first;
        const std::string rewrittenBytes(rewritten.begin(), rewritten.end());
        EXPECT_NE(rewrittenBytes.find(navBlock), std::string::npos) << c.first;
        EXPECT_EQ(rewrittenBytes.find(Bytes().u32(0xDEADBEEF).s), std::string::npos) << c.first;

        // The rewritten file loads with its controller.
        scene = Get(c.first);
        ASSERT_TRUE(scene->Load()) << c.first;
        ASSERT_NE(scene->GetObjectByID(3), nullptr) << c.first;
        EXPECT_NE(scene->GetObjectByID(3)->GetNAVController(), nullptr) << c.first;
        scene->Release();
    }
    EXPECT_EQ(m_log.Count('E', 3, "Unable to create NAVController when loading object ''"), 0u);
}

}  // namespace
