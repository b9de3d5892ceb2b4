// Scenes: the factory, object ids, the per-kind tables and the iterator, tags, users, the active camera,
// unload, the environment setters and the frame update.

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "../Object/ObjectTesting.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

// Fixture for scene tests. The tests get scenes by name from the kernel's scene factory and hand
// back each reference they take, because a scene closes only when its last reference is released.
// Objects made through Add belong to the scene alone, so a test that reads one after it left the
// scene must take its own reference first.
class SceneTest : public ObjectTest {
protected:
    SceneFactory& Scenes() { return *Kernel::GetInstance()->GetSceneFactory(); }
    Object* Make(uint32_t type, uint32_t id) { return Factory().CreateObject(type, id); }
    /// Adds an object of type with the scene's next id; the scene holds the only reference.
    Object* Add(Scene* scene, uint32_t type, uint32_t flags = 0) {
        // The 0 is only a placeholder: AddObject, called without its second argument, replaces it
        // with the scene's next id, so a test must read the id after Add returns.
        Object* o = Make(type, 0);
        // The flags go in before the object joins the scene because joining already acts on them:
        // a distance-clipped object added under an active camera has its fade snapped at that
        // moment.
        o->SetFlags(flags, true);
        EXPECT_TRUE(scene->AddObject(o));
        // Gives up the creator's reference, so the returned pointer is borrowed and lasts only as
        // long as the scene or one of its tags keeps the object.
        o->Release();
        return o;
    }
    // Collects what the iterator yields, in its own order, until it returns null. That order
    // depends on the mask: a single kind with its own table comes out by address, a mix of kinds
    // by id, so callers compare whole vectors only where the order is known.
    static std::vector<Object*> Walk(const Scene* scene, uint32_t type) {
        std::vector<Object*> out;
        SceneObjectIterator it(scene);
        for (Object* o = it.GetFirstObject(type); o; o = it.GetNextObject()) out.push_back(o);
        return out;
    }
};

TEST_F(SceneTest, TheFactoryNamesListsAndForgetsScenes) {
    Scene* a = Scenes().GetScene(ConstString("Level1"));
    ASSERT_NE(a, nullptr);
    // The id is the CRC32 of the name's 6 characters, without a terminating zero.
    EXPECT_EQ(a->GetID(), CRC32::Compute(6, "Level1"));
    EXPECT_EQ(a->GetFlags(), uint32_t(Scene::kFlagNamed));
    EXPECT_EQ(Scenes().GetScene(ConstString("Level1")), a);
    // GetScene hands out a new reference on each call, whether it creates the scene or finds it,
    // so the two calls for this name make 2.
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(Scenes().CreateScene(ConstString("Level1")), nullptr);  // name taken
    Scene* b = Scenes().GetScene(ConstString("level1"));               // case matters
    EXPECT_NE(b, a);
    Scene* empty = Scenes().CreateScene(String());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetID(), 0u);
    // The empty name counts as taken like any other: a second CreateScene is refused, while
    // GetScene finds the existing scene and adds a reference.
    EXPECT_EQ(Scenes().CreateScene(String()), nullptr);
    EXPECT_EQ(Scenes().GetScene(String()), empty);
    // A rename to a name in use fails and leaves the old name in place.
    EXPECT_FALSE(Scenes().SetSceneName(b, ConstString("Level1")));
    EXPECT_EQ(b->GetName(), ConstString("level1"));
    EXPECT_EQ(Scenes().GetSceneCount(), 3u);
    EXPECT_EQ(Scenes().GetRootDirectory(), ConstString("Scenes/"));

    m_log.Lines();
    Scenes().Dump();
    // The number in brackets is the reference count: two GetScene calls for Level1, one
    // CreateScene and one GetScene for the unnamed scene, which is listed as 'Unknown'.
    EXPECT_EQ(m_log.Count('M', 0, "    -> 'Level1' (2)"), 1u);
    EXPECT_EQ(m_log.Count('M', 0, "    -> 'Unknown' (2)"), 1u);
    EXPECT_EQ(m_log.Count('M', 0, "Scenes (3) :"), 1u);

    // Two references were taken on each of these scenes, so it takes two releases to close them;
    // the factory then drops them from its list and only b is left.
    a->Release();
    a->Release();
    empty->Release();
    empty->Release();
    EXPECT_EQ(m_log.Count('M', 0, "Closed Scene 'Level1'"), 1u);
    EXPECT_EQ(Scenes().GetSceneCount(), 1u);
    // The name became free when the last reference went, so this call creates a scene with one
    // reference instead of finding the old one.
    Scene* again = Scenes().GetScene(ConstString("Level1"));  // a new, empty scene
    EXPECT_EQ(again->GetRefCount(), 1u);
    EXPECT_EQ(again->GetObjectCount(), 0u);
    again->Release();
    b->Release();
    EXPECT_EQ(Scenes().GetSceneCount(), 0u);
}

TEST_F(SceneTest, ObjectsGetSceneIDsAndRunTimeObjectsKeepTheirs) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    // Ids start at 1, so eleven objects take 1 to 11 and the next one is 12.
    for (int i = 0; i < 11; ++i) Add(scene, 0);
    EXPECT_EQ(scene->GetNextObjectID(), 12u);
    Object* five = Make(0, 5);
    EXPECT_TRUE(scene->AddObject(five));
    // The object's own id 5 is overwritten by the scene's next id, even though the object came
    // with a valid one.
    EXPECT_EQ(five->GetID(), 12u);
    EXPECT_EQ(five->GetRefCount(), 2u);
    // An id with the top bit set marks a run-time object. AddObject keeps it as it is, even in the
    // mode that hands out scene ids.
    Object* runtime = Make(0, 0x80000001u);
    EXPECT_TRUE(scene->AddObject(runtime));
    EXPECT_EQ(runtime->GetID(), 0x80000001u);
    EXPECT_EQ(scene->GetObjectByID(0x80000001u), runtime);

    Object* zero = Make(0, 0);
    // With false as second argument the object keeps the id it carries, so that id has to be
    // usable: 0 is rejected with an error.
    EXPECT_FALSE(scene->AddObject(zero, false));
    EXPECT_EQ(m_log.Count('E', 0, "Skipping object with invalid ID"), 1u);
    // Id 3 already belongs to the third object of the loop. The refusal must leave the newcomer
    // untouched: no scene pointer and no extra reference.
    Object* taken = Make(0, 3);
    EXPECT_FALSE(scene->AddObject(taken, false));  // silently refused
    EXPECT_EQ(taken->GetScene(), nullptr);
    EXPECT_EQ(taken->GetRefCount(), 1u);

    // The eleven objects of the loop and the one that became 12 count as saved; the run-time
    // object is counted on the other side.
    EXPECT_EQ(scene->CountSavedObjects(Object::kTypeAll), 12u);
    EXPECT_EQ(scene->CountUnsavedObjects(Object::kTypeAll), 1u);
    scene->RecomputeNextObjectID();
    // The next id is the highest id in use plus one. Taken as signed numbers, 0x80000001 would be
    // negative and lose against 12, giving 13 instead.
    EXPECT_EQ(scene->GetNextObjectID(), 0x80000002u);  // unsigned comparison

    EXPECT_TRUE(scene->RemoveObject(five));
    EXPECT_EQ(five->GetScene(), nullptr);
    EXPECT_EQ(five->GetRefCount(), 1u);
    // The object is already out, so the second removal fails without touching its reference count.
    // The log prints the id in hexadecimal: 12 appears as c.
    EXPECT_FALSE(scene->RemoveObject(five));
    EXPECT_EQ(m_log.Count('E', 0, "Trying to remove an object which is not in the scene (ID:c)"), 1u);
    // These are the test's own references; the scene still holds one on the run-time object until
    // it closes.
    for (Object* o : {five, runtime, zero, taken}) o->Release();
    scene->Release();
}

TEST_F(SceneTest, GroupsBringTheirChildrenAndAFailedChildStopsTheRest) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    Object* group = Make(Object::kTypeGroup, 0);
    std::vector<Object*> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(Make(Object::kTypeLight, 0));
        group->AddChild(children.back());
        // The group now keeps the child alive, so the pointers in the vector stay usable while the
        // group lives.
        children.back()->Release();
    }
    ASSERT_TRUE(scene->AddObject(group));
    // The group takes its id before its children do, and they follow in child order: 1 for the
    // group, then 2, 3 and 4.
    EXPECT_EQ(group->GetID(), 1u);
    EXPECT_EQ(children[0]->GetID(), 2u);
    EXPECT_EQ(children[2]->GetID(), 4u);
    EXPECT_EQ(scene->GetObjectCount(), 4u);
    EXPECT_EQ(scene->CountSavedObjects(Object::kTypeAll), 1u);  // attached children go with the group
    // Removing the group takes its children out as well. The test still holds the group and the
    // group its children, so they can be added again below.
    EXPECT_TRUE(scene->RemoveObject(group));
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(children[1]->GetScene(), nullptr);

    // Stored ids where the second child's is taken.
    Object* squatter = Make(0, 20);
    ASSERT_TRUE(scene->AddObject(squatter, false));
    squatter->Release();
    // The ids are set while the objects are outside the scene and are then used as stored, because
    // the second AddObject passes false.
    group->SetID(10);
    children[0]->SetID(11);
    children[1]->SetID(20);
    children[2]->SetID(21);
    // The group enters with 10 and the first child with 11. The second child's 20 belongs to the
    // squatter, so the call fails there and never gets to the third child. Nothing is rolled back:
    // a caller that gets false can still find the group and its earlier children in the scene.
    EXPECT_FALSE(scene->AddObject(group, false));
    EXPECT_EQ(m_log.Count('E', 0, "Could not add group object sub objects"), 1u);
    EXPECT_EQ(group->GetScene(), scene);
    EXPECT_EQ(children[0]->GetScene(), scene);
    EXPECT_EQ(children[2]->GetScene(), nullptr);
    group->Release();
    scene->Release();
}

TEST_F(SceneTest, KindTablesFollowTypesAndControllersAndTheIteratorFilters) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    Object* camera = Add(scene, Object::kTypeCamera);
    Object* sensorA = Add(scene, Object::kTypeSensor);
    Object* plain = Add(scene, 0);
    // An object of two kinds stands in the table of each, so it is found both as a sensor and as a
    // light.
    Object* sensorB = Add(scene, Object::kTypeSensor | Object::kTypeLight);

    std::vector<Object*> sensors = Walk(scene, Object::kTypeSensor);
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_LT(reinterpret_cast<uintptr_t>(sensors[0]), reinterpret_cast<uintptr_t>(sensors[1]));  // address order
    // The mask matches objects that have at least one of its kinds. The ids are 1, 2 and 4 here;
    // the plain object with id 3 is passed over.
    EXPECT_EQ(Walk(scene, Object::kTypeSensor | Object::kTypeCamera),
              (std::vector<Object*>{camera, sensorA, sensorB}));  // id order over all objects
    // Type 0 asks for objects without a kind; it is not a wildcard. kTypeAll is, and it returns
    // the plain object too.
    EXPECT_EQ(Walk(scene, 0), std::vector<Object*>{plain});
    EXPECT_EQ(Walk(scene, Object::kTypeAll).size(), 4u);
    EXPECT_TRUE(scene->HasObjectOfType(Object::kTypeLight));
    EXPECT_FALSE(scene->HasObjectOfType(Object::kTypeCollider));

    // Controllers have tables of their own. Creating or destroying one on an object that is
    // already in a scene has to update that scene's table at once, and only the table of that
    // controller.
    ASSERT_TRUE(plain->CreateSoundController());
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableSound).GetCount(), 1u);
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableAI).GetCount(), 0u);
    plain->DestroyControllers(Object::kFlagHasSoundController);
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableSound).GetCount(), 0u);
    // Changing the kinds of an object in the scene moves it between tables without removing and
    // adding it again.
    plain->AddAttributes(Object::kTypeCollider);
    EXPECT_TRUE(scene->HasObjectOfType(Object::kTypeCollider));
    // sensorB stays in the scene as a light and loses only its place among the sensors.
    sensorB->RemoveAttributes(Object::kTypeSensor);
    EXPECT_EQ(Walk(scene, Object::kTypeSensor), std::vector<Object*>{sensorA});
    EXPECT_TRUE(scene->RemoveObject(sensorA));
    EXPECT_TRUE(Walk(scene, Object::kTypeSensor).empty());
    scene->Release();
}

TEST_F(SceneTest, TagsHoldReferencesAndRefuseASecondObject) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    Object* a = Add(scene, 0);
    Object* b = Add(scene, 0);
    EXPECT_TRUE(scene->SetObjectTag(ConstString("hero"), a->GetID()));
    // One reference is the scene's, the other the tag's.
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_TRUE(scene->SetObjectTag(ConstString("hero"), a->GetID()));  // no second reference
    EXPECT_EQ(a->GetRefCount(), 2u);
    // A tag in use is not moved to another object; it keeps pointing at a.
    EXPECT_FALSE(scene->SetObjectTag(ConstString("hero"), b->GetID()));
    EXPECT_EQ(m_log.Count('E', 1, "Tag 'hero' already in use"), 1u);
    // No object has id 99, so there is nothing to tag and no tag is made.
    EXPECT_FALSE(scene->SetObjectTag(ConstString("ghost"), 99));
    EXPECT_TRUE(scene->SetObjectTag(ConstString("b"), b->GetID()));
    ASSERT_EQ(scene->GetTagCount(), 2u);
    EXPECT_EQ(scene->GetTagAt(0), ConstString("b"));  // shorter names first
    EXPECT_EQ(scene->GetTaggedObject(ConstString("hero")), a);
    EXPECT_EQ(*scene->GetObjectTag(b), ConstString("b"));

    // The extra reference lets the test look at a after its removal: the count goes from 3 to 1 as
    // the scene's and the tag's references are dropped.
    a->AddRef();
    EXPECT_TRUE(scene->RemoveObject(a));  // drops the tag and its reference first
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(scene->GetTaggedObject(ConstString("hero")), nullptr);
    a->Release();
    scene->RemoveAllTags();
    EXPECT_EQ(scene->GetTagCount(), 0u);
    // Dropping the tags releases only their references; b is still held by the scene.
    EXPECT_EQ(b->GetRefCount(), 1u);
    scene->Release();
}

// Objects that leave one after another leave at once (their scene, their tag and the scene's reference go),
// and every table, read afterwards, holds none of them: the ids, the kind tables and the iterator, the tags
// both ways, the frame's active sensors. One that left cannot leave again, comes back when added, and a tag
// that went with its object gives its reference once, also when the scene unloads.
TEST_F(SceneTest, ObjectsThatLeaveOneAfterAnotherAreGoneFromEveryTable) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    std::vector<Object*> objects;
    const uint32_t kinds[] = {Object::kTypeSensor, Object::kTypeLight, 0};
    // The kinds repeat every three objects: 0, 3, 6 and 9 are sensors, 1, 4, 7 and 10 lights, and
    // 2, 5, 8 and 11 have no kind.
    for (uint32_t i = 0; i < 12; ++i) objects.push_back(Add(scene, kinds[i % 3]));
    for (uint32_t i = 0; i < 12; i += 2)
        ASSERT_TRUE(scene->SetObjectTag(String(("t" + std::to_string(i)).c_str()), objects[i]->GetID()));
    // The list of active sensors is built by Update. Without a camera the four sensors all count
    // as active.
    scene->Update(0.016f);
    ASSERT_EQ(scene->GetActiveSensors().GetCount(), 4u);
    std::vector<Object*> stay, sensors;
    for (uint32_t i = 0; i < 12; ++i) {
        // Without this reference a removed object would be destroyed, and the checks below would
        // read freed memory.
        objects[i]->AddRef();
        if (i % 2 == 0) {
            EXPECT_TRUE(scene->RemoveObject(objects[i]));
            EXPECT_EQ(objects[i]->GetScene(), nullptr);
            EXPECT_EQ(objects[i]->GetRefCount(), 1u);  // the scene's and the tag's references went
        } else {
            stay.push_back(objects[i]);
            if (kinds[i % 3] == Object::kTypeSensor) sensors.push_back(objects[i]);
        }
    }
    EXPECT_FALSE(scene->RemoveObject(objects[4]));
    EXPECT_EQ(scene->GetObjectCount(), 6u);
    // A removed object still carries its old id, but looking that id up in the scene must find
    // nothing.
    EXPECT_EQ(scene->GetObjectByID(objects[2]->GetID()), nullptr);
    EXPECT_EQ(scene->GetObjectByID(objects[3]->GetID()), objects[3]);
    EXPECT_EQ(Walk(scene, Object::kTypeAll), stay);
    EXPECT_EQ(Walk(scene, 0), (std::vector<Object*>{objects[5], objects[11]}));
    // Of the sensors, 3 and 9 remain, and of the lights, 1 and 7; the even ones left.
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableSensors).GetCount(), 2u);
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableLights).GetCount(), 2u);
    // No Update has run since the removals, so RemoveObject itself must have taken the objects out
    // of this list, keeping the others in order.
    const Array<Object*>& active = scene->GetActiveSensors();
    EXPECT_EQ(std::vector<Object*>(active.GetData(), active.GetData() + active.GetCount()), sensors);
    EXPECT_EQ(scene->GetTagCount(), 0u);
    EXPECT_EQ(scene->GetTaggedObject(ConstString("t0")), nullptr);
    EXPECT_EQ(scene->GetObjectTag(objects[0]), nullptr);
    // Back, under a new id, and tagged again.
    EXPECT_TRUE(scene->AddObject(objects[0]));
    EXPECT_EQ(scene->GetObjectCount(), 7u);
    EXPECT_TRUE(scene->SetObjectTag(ConstString("again"), objects[0]->GetID()));
    EXPECT_TRUE(scene->SetObjectTag(ConstString("kept"), objects[1]->GetID()));
    // This tag goes with its object while "kept" lasts until Unload. The counts below would be off
    // if either path gave a reference back twice or not at all.
    EXPECT_TRUE(scene->RemoveObject(objects[0]));
    EXPECT_TRUE(scene->Unload());
    for (Object* o : objects) {
        EXPECT_EQ(o->GetRefCount(), 1u);
        o->Release();
    }
    scene->Release();
}

TEST_F(SceneTest, UnloadEmptiesTheSceneAndKeepsItsNameAndID) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    Object* camera = Add(scene, Object::kTypeCamera);
    scene->SetActiveCamera(camera);
    // The active camera is held by a reference of its own, next to the scene's.
    EXPECT_EQ(camera->GetRefCount(), 2u);
    scene->SetObjectTag(ConstString("cam"), camera->GetID());
    scene->AddUserID(7);
    scene->AddUserID(3);
    scene->AddUserID(7);
    // User ids are kept once each and in ascending order: adding 7, 3 and 7 leaves 3 and 7.
    ASSERT_EQ(scene->GetUserIDCount(), 2u);
    EXPECT_EQ(scene->GetUserIDAt(0), 3u);
    scene->RemoveUserID(3);
    EXPECT_FALSE(scene->HasUserID(3));
    scene->SetBloomIntensity(2.0f);
    scene->SetBackgroundTextureAddressingModeU(0);
    scene->SetLoaded(true);
    const uint32_t id = scene->GetID();

    // Unload drops the references of the scene, the tag and the active camera. No others exist, so
    // the camera pointer must not be used from here on.
    EXPECT_TRUE(scene->Unload());
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    EXPECT_EQ(scene->GetUserIDCount(), 0u);
    EXPECT_EQ(scene->GetTagCount(), 0u);
    EXPECT_EQ(scene->GetNextObjectID(), 1u);
    // The flags are cleared as a whole, the named flag included, although the name itself stays.
    EXPECT_EQ(scene->GetFlags(), 0u);
    EXPECT_EQ(scene->GetID(), id);
    EXPECT_EQ(scene->GetName(), ConstString("S"));
    const SceneSettings& s = scene->GetSettings();
    EXPECT_EQ(s.bloomIntensity, 0.0f);
    // Unload does not restore the colours of a new scene: those are 0x7F7F7FFF for the fog and
    // 0x8C80A0FF for the background.
    EXPECT_EQ(s.fogColor.Value, 0x808080FFu);
    EXPECT_EQ(s.backgroundColor.Value, 0x8C808CFFu);
    EXPECT_EQ(s.renderThresholds[SceneSettings::kDynamicShadowsMaxDistance], std::numeric_limits<float>::max());
    EXPECT_EQ(s.backgroundAddressingModeU, 0);  // kept
    for (uint32_t i = 0; i < Scene::kFastAccessTableCount; ++i) EXPECT_EQ(scene->GetFastAccessTable(i).GetCount(), 0u);
    scene->Release();
}

TEST_F(SceneTest, EnvironmentSettersClampToTheirRanges) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    const SceneSettings& s = scene->GetSettings();
    // These are the values of a new scene, read before a setter has run.
    EXPECT_EQ(s.fogColor.Value, 0x7F7F7FFFu);
    EXPECT_EQ(s.backgroundColor.Value, 0x8C80A0FFu);
    EXPECT_EQ(s.renderThresholds[SceneSettings::kDynamicShadowsFadeDistance], 1000.0f);
    // Pairs a setter with the field it writes, so that one loop can check them all. The field
    // pointers go into the scene's live settings and therefore show each write.
    struct Case {
        void (Scene::*set)(float);
        const float* field;
        float in, out;
    } cases[] = {
        {&Scene::SetBloomIntensity, &s.bloomIntensity, 5.0f, 3.0f},
        {&Scene::SetBloomIntensity, &s.bloomIntensity, -1.0f, 0.0f},
        {&Scene::SetBloomIntensity, &s.bloomIntensity, 3.0f, 3.0f},
        {&Scene::SetBloomIntensity, &s.bloomIntensity, std::nanf(""), 0.0f},
        {&Scene::SetBloomThreshold, &s.bloomThreshold, 0.4f, 0.4f},
        {&Scene::SetColorLevelsRed, &s.colorLevels[SceneSettings::kRed], 1.5f, 1.5f},
        {&Scene::SetColorLevelsFactor, &s.colorLevels[SceneSettings::kFactor], 1.5f, 1.0f},
        {&Scene::SetColorSaturationRed, &s.colorSaturation[SceneSettings::kRed], 1.5f, 1.0f},
        {&Scene::SetMonochromeFilterBlue, &s.monochromeFilter[SceneSettings::kBlue], 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        (scene->*c.set)(c.in);
        // Read right after its own setter, as several cases write the same field. Bloom intensity
        // is held to 0 to 3 and NaN ends at 0; the red colour level takes 1.5, while the levels
        // factor and the red saturation stop at 1.
        EXPECT_EQ(*c.field, c.out) << c.in;
    }
    scene->Release();
}

TEST_F(SceneTest, TheFrameActivatesByDistanceAndRunsNothingWhilePaused) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    Object* camera = Add(scene, Object::kTypeCamera | Object::kTypeSensor);
    Object* near = Add(scene, 0, Object::kFlagDistanceActivation);
    Object* far = Add(scene, Object::kTypeSensor, Object::kFlagDistanceActivation);
    Object* free = Add(scene, Object::kTypeSensor);
    // Distances are measured from the active camera, which was never moved and stands at the
    // origin.
    near->SetActivationDistance(100.0f);
    far->SetActivationDistance(100.0f);
    near->GetTransform().SetTranslation(Vector3(0, 0, 99), kGlobalSpace);
    far->GetTransform().SetTranslation(Vector3(0, 0, 100), kGlobalSpace);  // strictly less is needed
    scene->RefreshAllObjects();
    // Only the two objects that were moved are collected.
    EXPECT_EQ(scene->GetRefreshedObjects().GetCount(), 2u);
    scene->RefreshAllObjects();
    EXPECT_EQ(scene->GetRefreshedObjects().GetCount(), 0u);  // nothing moved since

    scene->Update(0.01f);  // no camera: everything runs
    EXPECT_TRUE(far->IsActive());
    // The camera, far and free are sensors; near is active as well but is not one.
    EXPECT_EQ(scene->GetActiveSensors().GetCount(), 3u);

    scene->SetActiveCamera(camera);
    scene->Update(0.01f);
    EXPECT_TRUE(near->IsActive());
    EXPECT_FALSE(far->IsActive());
    EXPECT_TRUE(free->IsActive());
    // The camera is collected as an active sensor without activation tests; far is not.
    EXPECT_EQ(scene->GetActiveSensors().GetCount(), 2u);

    // At 50 the object is within its distance of 100, yet it must stay inactive while the scene is
    // paused, since activation is decided in Update. The first Update after the pause picks it up.
    far->GetTransform().SetTranslation(Vector3(0, 0, 50), kGlobalSpace);
    scene->SetPaused(true);
    scene->RefreshAllObjects();
    scene->Update(0.01f);
    EXPECT_FALSE(far->IsActive());
    scene->SetPaused(false);
    scene->Update(0.01f);
    EXPECT_TRUE(far->IsActive());
    scene->Release();
}

TEST_F(SceneTest, ANewCameraSnapsTheFadesOfDrawableKindsOnly) {
    Scene* scene = Scenes().GetScene(ConstString("S"));
    Object* camera = Add(scene, Object::kTypeCamera);
    Object* light = Add(scene, Object::kTypeLight, Object::kFlagDistanceClipping);
    Object* sensor = Add(scene, Object::kTypeSensor, Object::kFlagDistanceClipping);
    // A distance-clipped object starts fully faded out.
    EXPECT_EQ(light->GetFadeFactor(), 0.0f);
    scene->SetActiveCamera(camera);  // both are 0 away, well inside the near distance
    EXPECT_EQ(light->GetFadeFactor(), 1.0f);
    EXPECT_EQ(sensor->GetFadeFactor(), 0.0f);
    // Adding a distance-clipped object of any kind under a camera snaps it.
    Object* late = Add(scene, Object::kTypeSensor, Object::kFlagDistanceClipping);
    EXPECT_EQ(late->GetFadeFactor(), 1.0f);
    scene->SetActiveCamera(camera);  // the same camera: nothing happens
    scene->Update(0.25f);  // the sensor fades in with the frame time
    // 0.25 seconds bring the fade from 0 to 0.5, so a full fade takes half a second.
    EXPECT_EQ(sensor->GetFadeFactor(), 0.5f);
    scene->Release();
}

}  // namespace
