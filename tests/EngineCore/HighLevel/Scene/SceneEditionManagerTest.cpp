// The edition manager of the editor's mode: layer colours, layer removal, the objects' layers kept by the
// scene, the selection rebuilt from the objects, gizmo permissions, Reset, and the edition chunk of every
// version with its defaults, the lightness fix of layer colours and a current layer that must exist.

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "../Object/ObjectTesting.h"

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

class SceneEditionManagerTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        Kernel::GetInstance()->Shutdown();
        Kernel::GetInstance()->Init(0);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
        m_scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Edited"));
        m_edition = m_scene->GetEditionManager();
        ASSERT_NE(m_edition, nullptr);
    }
    void TearDown() override {
        if (m_scene) m_scene->Release();
        ObjectTest::TearDown();
    }
    Object* Add(uint32_t type = 0) {
        Object* o = Factory().CreateObject(type, 0);
        m_scene->AddObject(o);
        o->Release();
        return o;
    }
    void Load(const Bytes& chunk) {
        File file;
        OpenBytes(file, chunk.s);
        m_edition->Load(file);
    }
    /// An edition chunk of version v up to setting E (version 4 and later).
    static Bytes Settings(uint8_t v) {
        Bytes b;
        b.u8(v).u32(7).u32(0x11).u32(30).f32(2.0f).f32(11.0f).u8(1).u8(2).u8(3).u8(4).u8(9).u16(60).f32(0.5f).f32(12);
        for (int i = 0; i < 7; ++i) b.u8(static_cast<uint8_t>(10 + i));
        return b.f32(0.25f).f32(0.75f);
    }
    static Bytes Layer(const char* name, uint32_t rgba, std::initializer_list<uint32_t> ids) {
        Bytes b;
        b.str(name).u8(rgba >> 24).u8(rgba >> 16).u8(rgba >> 8).u8(rgba).u32(5).u32(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) b.u32(id);
        return b;
    }

    Scene* m_scene = nullptr;
    SceneEditionManager* m_edition = nullptr;
};

}  // namespace

TEST_F(SceneEditionManagerTest, LayersAreColouredByTheirIndexWithWrap) {
    ASSERT_EQ(m_edition->GetLayerCount(), 1u);
    EXPECT_EQ(m_edition->GetLayerColor(0).Value, 0x575757FFu);
    EXPECT_EQ(m_edition->GetDisplayFlags(), 0x2203FFu);
    uint16_t index = 0;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(m_edition->AddLayer(index));
    EXPECT_EQ(index, 8);
    const uint32_t expected[9] = {0x575757FFu, 0x57CC57FFu, 0x5757CCFFu, 0x575700FFu, 0x577A8AFFu,
                                  0x57EF8AFFu, 0x577AFFFFu, 0x577A33FFu, 0x579DBDFFu};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(m_edition->GetLayerColor(i).Value, expected[i]) << i;
    EXPECT_EQ(m_edition->GetLayerColor(9).Value, 0x808080FFu);
    // Blue wraps: layer 16 gets 0x57 + 4 x 51 = 0x123 in its blue byte.
    for (int i = 0; i < 8; ++i) m_edition->AddLayer(index);
    EXPECT_EQ(m_edition->GetLayerColor(16).Value, 0x57E323FFu);
}

TEST_F(SceneEditionManagerTest, ObjectsFollowTheirLayersAsLayersComeAndGo) {
    Object* a = Add();
    Object* b = Add();
    Object* runtime = Factory().CreateObject(0, 0x80000001u);
    m_scene->AddObject(runtime);
    runtime->Release();
    // New objects join the current layer; run-time ones none.
    EXPECT_EQ(m_edition->GetObjectLayer(a), 0);
    EXPECT_EQ(m_edition->GetLayerAt(0).objects.GetCount(), 2u);
    EXPECT_EQ(m_edition->GetObjectLayer(runtime), SceneEditionManager::kNoLayer);
    uint16_t one = 0, two = 0;
    m_edition->AddLayer(one);
    m_edition->AddLayer(two);
    EXPECT_TRUE(m_edition->SetObjectLayer(b, two));
    EXPECT_EQ(m_edition->GetLayerAt(0).objects.GetCount(), 1u);
    EXPECT_EQ(m_edition->GetLayerAt(2).objects.GetCount(), 1u);
    EXPECT_FALSE(m_edition->SetObjectLayer(nullptr, 1));

    // Removing the current layer does nothing; a layer below the current one lowers it by one, and its
    // objects join the current layer; the layers above are numbered again.
    m_edition->RemoveLayer(0);
    EXPECT_EQ(m_edition->GetLayerCount(), 3u);
    // Layer 1 made current through the chunk: saved, its current layer field set to 1, loaded after a Reset.
    const std::string saved = SaveBytes([&](File& f) { m_edition->Save(f); });
    Bytes edited;
    edited.raw(saved);
    edited.s[1 + 4 * 4 + 4 + 4 + 1 + 2 + 4 * 2 + 7 + 4 * 4] = 1;
    m_edition->Reset();
    EXPECT_EQ(m_edition->GetObjectLayer(b), 0);
    Load(edited);
    ASSERT_EQ(m_edition->GetLayerCount(), 3u);
    EXPECT_EQ(m_edition->GetCurrentLayer(), 1);
    EXPECT_EQ(m_edition->GetObjectLayer(b), 2);
    m_edition->RemoveLayer(0);
    EXPECT_EQ(m_edition->GetCurrentLayer(), 0);
    EXPECT_EQ(m_edition->GetLayerCount(), 2u);
    EXPECT_EQ(m_edition->GetObjectLayer(a), 0);
    EXPECT_EQ(m_edition->GetObjectLayer(b), 1);

    // Removing an object takes it off its layer.
    const uint32_t before = m_edition->GetLayerAt(0).objects.GetCount();
    m_scene->RemoveObject(a);
    EXPECT_EQ(m_edition->GetLayerAt(0).objects.GetCount(), before - 1);
}

TEST_F(SceneEditionManagerTest, ResetKeepsTheCurrentLayerWithEveryObjectAndRestsTheSwitches) {
    Object* a = Add();
    uint16_t one = 0;
    m_edition->AddLayer(one);
    m_edition->SetObjectLayer(a, one);
    a->GetEditionData()->flags = ObjectEditionData::kFlagSelected | ObjectEditionData::kFlagState4;
    m_edition->RebuildSelection();
    EXPECT_EQ(m_edition->GetSelectionCount(), 1u);
    m_edition->SetGizmoMode(2);
    m_edition->Reset();
    EXPECT_EQ(m_edition->GetLayerCount(), 1u);
    EXPECT_EQ(m_edition->GetObjectLayer(a), 0);
    EXPECT_EQ(m_edition->GetLayerAt(0).objects.GetCount(), 1u);
    EXPECT_EQ(m_edition->GetSelectionCount(), 0u);
    EXPECT_EQ(a->GetEditionData()->flags, ObjectEditionData::kFlagState4);
    EXPECT_EQ(m_edition->GetDisplayFlags(), 0x2603FFu);
    EXPECT_EQ(m_edition->GetGizmoMode(), 0u);
}

TEST_F(SceneEditionManagerTest, GizmoAxesFollowModeConstraintAndPermissions) {
    for (uint32_t i = 0; i < 9; ++i) m_edition->SetPermission(i, 1);
    m_edition->SetGizmoMode(3);
    m_edition->SetGizmoAxis(4, true);
    for (uint8_t axis = 1; axis <= 3; ++axis) EXPECT_TRUE(m_edition->CanTransformAxis(axis));
    m_edition->SetGizmoMode(1);
    for (uint8_t axis = 1; axis <= 3; ++axis) EXPECT_FALSE(m_edition->CanTransformAxis(axis));
    m_edition->SetGizmoAxis(2, true);
    EXPECT_TRUE(m_edition->CanTransformAxis(2));
    EXPECT_FALSE(m_edition->CanTransformAxis(1));
    m_edition->SetGizmoLocked(true);
    EXPECT_FALSE(m_edition->CanTransformAxis(2));
    m_edition->SetGizmoLocked(false);
    m_edition->SetGizmoMode(0);
    EXPECT_FALSE(m_edition->CanTransformAxis(2));
    // A selected object lowers the permissions it does not grant.
    Object* a = Add();
    a->GetEditionData()->permissions = 0x1FF & ~0x2u;
    m_edition->UpdatePermissions(a);
    EXPECT_EQ(m_edition->GetPermission(1), 0);
    EXPECT_EQ(m_edition->GetPermission(0), 1);
    // The gizmo size: an eighth of the distance to the last selected object.
    a->GetTransform().SetTranslation(Vector3(0, 0, 16), kGlobalSpace);
    a->GetEditionData()->flags = ObjectEditionData::kFlagSelected;
    m_edition->RebuildSelection();
    m_edition->UpdateGizmoSize();
    EXPECT_EQ(m_edition->GetGizmoSize(), 1.0f);
    m_edition->SetGizmoMode(1);
    m_edition->UpdateGizmoSize();
    EXPECT_FLOAT_EQ(m_edition->GetGizmoSize(), 2.0f);
    EXPECT_EQ(m_edition->GetFirstSelected(Object::kTypeAll, true), a);
    EXPECT_EQ(m_edition->GetFirstSelected(Object::kTypeCamera, false), nullptr);
    EXPECT_EQ(m_edition->GetLastSelected(0, false), a);
    EXPECT_EQ(m_edition->GetNextSelected(Object::kTypeAll, false, a), nullptr);
}

TEST_F(SceneEditionManagerTest, OlderChunksReadWhatTheirVersionHas) {
    Object* a = Add();
    Object* b = Add();
    // Version 4 stops after setting E, keeps one layer and adds the switch 0x200000.
    Load(Settings(4).raw(Bytes().u16(0).u16(2).s));
    const SceneEditionManager::Settings& s = m_edition->GetSettings();
    EXPECT_EQ(s.editionWord, 7u);
    EXPECT_EQ(m_edition->GetDisplayFlags(), 0x200011u);
    EXPECT_EQ(s.terrainValueA, 30u);
    EXPECT_EQ(s.color.Value, 0x01020304u);
    EXPECT_EQ(s.shortSetting, 60);
    EXPECT_EQ(s.byteSettings[6], 16);
    EXPECT_EQ(s.settingE, 0.75f);
    EXPECT_EQ(s.settingG, 10.0f);
    EXPECT_EQ(m_edition->GetLayerCount(), 1u);

    // Version 5 reads the layers (the first fills layer 0), not settings F and G.
    Bytes v5 = Settings(5).u16(1).u16(3);
    v5.raw(Layer("ground", 0x05060708u, {a->GetID()}).s);
    v5.raw(Layer("props", 0x808080FFu, {b->GetID(), 77}).s);
    v5.raw(Layer("sky", 0xF0F0F0FFu, {}).s);
    Load(v5);
    ASSERT_EQ(m_edition->GetLayerCount(), 3u);
    EXPECT_EQ(m_edition->GetCurrentLayer(), 1);
    EXPECT_EQ(std::string(m_edition->GetLayerAt(0).name.GetBuffer()), "ground");
    EXPECT_EQ(m_edition->GetLayerAt(0).value, 5u);
    EXPECT_EQ(m_edition->GetObjectLayer(a), 0);
    EXPECT_EQ(m_edition->GetObjectLayer(b), 1);
    EXPECT_EQ(m_edition->GetDisplayFlags(), 0x200011u);
    EXPECT_EQ(s.settingF, 0.0f);
    // Colours: too dark, kept, too light (alpha made opaque in every case).
    EXPECT_EQ(m_edition->GetLayerColor(0).Value, 0x151617FFu);
    EXPECT_EQ(m_edition->GetLayerColor(1).Value, 0x808080FFu);
    EXPECT_EQ(m_edition->GetLayerColor(2).Value, 0xE0E0E0FFu);

    // Version 0: only the two words.
    m_edition->Reset();
    Load(Bytes().u8(0).u32(3).u32(0x5));
    EXPECT_EQ(m_edition->GetEditionWord(), 3u);
    EXPECT_EQ(m_edition->GetDisplayFlags(), 0x200005u);
}

TEST_F(SceneEditionManagerTest, TheCurrentLayerOfAChunkMustExistAndCountsMustFit) {
    Bytes chunk = Settings(7).f32(1).f32(2).u16(5).u16(2);
    chunk.raw(Layer("a", 0x808080FFu, {}).s).raw(Layer("b", 0x808080FFu, {}).s);
    Load(chunk);
    EXPECT_EQ(m_edition->GetLayerCount(), 2u);
    EXPECT_EQ(m_edition->GetCurrentLayer(), 0);
    EXPECT_EQ(m_log.Count('E', 3, "Edition layer 5 does not exist: layer 0 is current"), 1u);
    // New objects and Reset use the current layer's list safely.
    Add();
    m_edition->Reset();
    EXPECT_EQ(m_edition->GetLayerCount(), 1u);

    Load(Settings(7).f32(1).f32(2).u16(0).u16(0xFFFF));
    EXPECT_EQ(m_edition->GetLayerCount(), 1u);
    EXPECT_EQ(m_log.Count('E', 3, "Bad edition layer count 65535"), 1u);
    Load(Settings(7).f32(1).f32(2).u16(0).u16(1).str("x").u32(0x808080FFu).u32(0).u32(0x40000000u));
    EXPECT_EQ(m_log.Count('E', 3, "Bad object count 1073741824 in edition layer 0"), 1u);
}

TEST_F(SceneEditionManagerTest, ThePlayerHasNoEditionManager) {
    m_scene->Release();
    m_scene = nullptr;
    Kernel::GetInstance()->Shutdown();
    Kernel::GetInstance()->Init(1);
    Scene* player = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Played"));
    EXPECT_EQ(player->GetEditionManager(), nullptr);
    player->Release();
}
