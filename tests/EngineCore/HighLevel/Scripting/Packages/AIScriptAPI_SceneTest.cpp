// The scene package on a real scene: environment colours that wrap, filters and bloom that clamp,
// textures kept or cleared, objects listed in id order with run-time objects last, run-time tags, users,
// sensor ray casts (nearest entry, identifier filters, the length rule), and the sensor pass of the frame
// reporting overlaps to the AI of both objects.

#include "../../Dynamics/PhysicsTesting.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "ScriptModelFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

using ScriptModelTesting::ScriptPackageWithModel;

// Drives the scene script calls on a scene named Arena and checks its settings, object lists, ray
// casts and ocean, then runs whole frames to see sensor overlaps reported. Ray casts answer at
// once from the sensors and colliders as they stand. Overlaps take two steps: the scene's update
// finds the pairs and queues messages, and Frame then dispatches them into deliveries, so the two
// must run in that order. Unit repeats the getters' step from a colour byte to a fraction with the
// same float factor, which lets the colour tests compare for equality.
float Unit(uint32_t byte) { return static_cast<float>(byte) * 0.003921569f; }

class ScenePackage : public ScriptPackageWithModel {
protected:
    void SetUp() override {
        ScriptPackageWithModel::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Arena"));
        ASSERT_NE(scene, nullptr);
        SetHandle("s", Handle::kScene, scene);
    }
    void TearDown() override {
        // The scene is null if SetUp stopped before or at its creation.
        if (scene) scene->Release();
        ScriptPackageWithModel::TearDown();
    }
    /// A new authored object of the scene with an active sphere sensor (id, centre, radius) at position.
    Object* AddSensorObject(const Vector3& position, uint8_t id, float radius, uint8_t shape = 1) {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
        GiveSensor(o, position, id, radius, shape);
        EXPECT_TRUE(scene->AddObject(o));
        // The scene holds its own reference now, so the one from CreateObject is given up. The
        // returned pointer is good as long as the object stays in the scene.
        o->Release();
        return o;
    }
    // Adds one more sensor entry at each call and does not replace an older one. The size is the
    // radius of a sphere, or half the edge of a box.
    static void GiveSensor(Object* o, const Vector3& position, uint8_t id, float size, uint8_t shape) {
        o->AddAttributes(Object::kTypeSensor);
        auto* sensors = static_cast<ObjectSensorAttributes*>(o->GetAttributes(Object::kTypeSensor));
        uint32_t added = 0;
        // ASSERT may be used here because the function returns nothing; a failure leaves this
        // function only, not the test that called it.
        ASSERT_TRUE(sensors->AddSensor(added));
        const uint32_t index = added;
        sensors->SetSensorIDAt(index, id);
        sensors->SetSensorShapeTypeAt(index, shape);
        if (shape == ObjectSensorAttributes::kShapeTypeBox)
            sensors->SetSensorBoxAt(index, Vector3(-size, -size, -size), Vector3(size, size, size));
        else sensors->SetSensorSphereAt(index, Vector3(), size);
        // The sensor sits at the object's own origin, so the object's position alone decides where
        // it is in the scene.
        o->GetTransform().SetTranslation(position, kGlobalSpace);
        // Several tests cast rays without running a frame first, so the transform and the bounds
        // are updated here, after the move.
        o->Update(true);
        o->UpdateBoundingVolumes();
    }

    Scene* scene = nullptr;
};

TEST_F(ScenePackage, ColoursWrapAndFiltersClamp) {
    ASSERT_TRUE(Run("scene.setFogColor(s, 1.5, -1, 0.5) scene.setBackgroundColor(s, 1, 0.5, 0)"
                    "scene.setAmbientColor(s, 2, 0/0, 1) scene.setSkyBoxColor(s, 0.2, 0.4, 0.6)"
                    "scene.setShadowAmbientColor(s, 1, 1, 1)"));
    // 1.5 * 255 is 382.5, cut to 382, and its low byte is 126, or 0x7E. The -1 gives 0, 0.5 gives
    // 127, or 0x7F, and the alpha is 0xFF.
    EXPECT_EQ(scene->GetSettings().fogColor.Value, 0x7E007FFFu);
    // The NaN in the green channel gives 0.
    EXPECT_EQ(scene->GetSettings().ambientColor.Value, 0xFE00FFFFu);  // 510 wraps to 254
    const struct {
        const char* call;
        float r, g, b;
    } colours[] = {
        {"scene.getFogColor(s)", Unit(126), 0, Unit(127)},
        {"scene.getBackgroundColor(s)", 1, Unit(127), 0},
        {"scene.getSkyBoxColor(s)", Unit(51), Unit(102), Unit(153)},
        {"scene.getShadowAmbientColor(s)", 1, 1, 1},
        {"scene.getAmbientColor(nil)", 0, 0, 0},
    };
    for (const auto& c : colours) {
        const std::vector<TestSupport::ScriptValue> v = Call(c.call);
        ASSERT_EQ(v.size(), 3u) << c.call;
        // Compared for equality: both sides are the same float product, widened to double.
        EXPECT_EQ(v[0].number, static_cast<double>(c.r)) << c.call;
        EXPECT_EQ(v[1].number, static_cast<double>(c.g)) << c.call;
        EXPECT_EQ(v[2].number, static_cast<double>(c.b)) << c.call;
    }

    // The limits differ by setter: the first three colour levels stop at 2 and the fourth at 1,
    // saturation and the monochrome filter stay between 0 and 1, and bloom intensity stops at 3.
    // Fog density is not limited and keeps -3. The long decimals are floats shown as doubles: 0.02
    // is stored as 0.019999999552965164.
    const struct {
        const char* set;
        const char* get;
        const char* expected;
    } values[] = {
        {"scene.setColorLevels(s, 1.5, 3, -1, 2)", "scene.getColorLevels(s)", "1.5,2,0,1"},
        {"scene.setColorSaturation(s, 1.5, 0.5, -1, 0.25)", "scene.getColorSaturation(s)", "1,0.5,0,0.25"},
        {"scene.setMonochromeFilter(s, 0, 1, 0.5, 7)", "scene.getMonochromeFilter(s)", "0,1,0.5,1"},
        {"scene.setBloomIntensity(s, 5)", "scene.getBloomIntensity(s)", "3"},
        {"scene.setBloomThreshold(s, -2)", "scene.getBloomThreshold(s)", "0"},
        {"scene.setBloomColoring(s, 0/0)", "scene.getBloomColoring(s)", "0"},
        {"scene.setBloomMotionBlurFactor(s, 0.5)", "scene.getBloomMotionBlurFactor(s)", "0.5"},
        {"scene.setFogDensity(s, -3)", "scene.getFogDensity(s)", "-3"},
        {"scene.setNormalMappingFadeScreenSize(s, 12)", "scene.getNormalMappingFadeScreenSize(s)", "12"},
        {"scene.setDynamicShadowsMaxDistance(s, 40)", "scene.getDynamicShadowsMaxDistance(s)", "40"},
        {"", "scene.getDynamicShadowsMaxDistance(nil)", "3.4028234663852886e+38"},
        {"", "scene.getDynamicsTimeStep(nil)", "0.0083333337679505348"},
        {"scene.setDynamicsTimeStep(s, 0.02)", "scene.getDynamicsTimeStep(s)", "0.019999999552965164"},
        {"", "scene.getTerrainStatus(s)", "-1"},
        {"", "scene.getTerrainNormal(s, 0, 0)", "0,1,0"},
        {"", "scene.getFirstHitTerrainChunk(s, 0, 0, 0, 1, 0, 0, 10)", "nil,0,0"},
        {"scene.setBackgroundTextureAddressingMode(s, 257, 2)", "", ""},
    };
    for (const auto& v : values) {
        // An empty string marks a row without a setter or without a getter, so its first character
        // decides whether there is anything to run.
        if (*v.set) {
            ASSERT_TRUE(Run(v.set)) << v.set;
        }
        if (*v.get) {
            EXPECT_EQ(Results(v.get), v.expected) << v.set;
        }
    }
    // Only the low byte is kept: 257 is 0x101 and gives 1.
    EXPECT_EQ(scene->GetSettings().backgroundAddressingModeU, 1u);
    EXPECT_EQ(scene->GetSettings().backgroundAddressingModeV, 2u);
}

TEST_F(ScenePackage, TexturesAreKeptOrClearedAsEachSetterSays) {
    // Created in memory under its full name, so the bare 'Sky' below can be found without a file.
    // The test holds this reference until its last line, which keeps the pointer good for the
    // comparisons.
    auto* sky = static_cast<GFXTexture*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
        Resource::kTexture, ConstString("Folder/Sky"), true));
    ASSERT_NE(sky, nullptr);
    TestSupport::LogCapture log;
    // Names are looked up in the running model's folder.
    ASSERT_TRUE(Run("scene.setBackgroundTexture(s, 'Sky') scene.setSkyBoxFaceMap(s, scene.kSkyBoxFaceTop, 'Sky')"));
    EXPECT_EQ(scene->GetSettings().backgroundTexture, sky);
    EXPECT_EQ(scene->GetSettings().skyBoxFaceMaps[SceneSettings::kFaceTop], sky);
    ASSERT_TRUE(Run("scene.setBackgroundTexture(s, 'Missing') scene.setSkyBoxFaceMap(s, 6, 'Missing')"));
    EXPECT_EQ(scene->GetSettings().backgroundTexture, sky);  // a missing texture keeps the old one
    EXPECT_EQ(scene->GetSettings().skyBoxFaceMaps[SceneSettings::kFaceTop], sky);  // face 6 is no face
    // 4 is the number of the top face. The two setters differ: a missing name clears a sky box
    // face but leaves the background alone, which only the empty name clears.
    ASSERT_TRUE(Run("scene.setSkyBoxFaceMap(s, 4, 'Missing') scene.setBackgroundTexture(s, '')"));
    EXPECT_EQ(scene->GetSettings().skyBoxFaceMaps[SceneSettings::kFaceTop], nullptr);  // a missing one clears
    EXPECT_EQ(scene->GetSettings().backgroundTexture, nullptr);
    EXPECT_GE(log.Count('E', "Cannot load Resource 'Folder/Missing'"), 1u);
    sky->Release();
}

TEST_F(ScenePackage, ObjectsTagsAndRunTimeObjects) {
    Object* first = AddSensorObject(Vector3(), 0, 1);
    Object* second = AddSensorObject(Vector3(), 0, 1);
    ASSERT_TRUE(scene->SetObjectTag(ConstString("door"), second->GetID()));
    SetHandle("a", Handle::kObject, first);
    SetHandle("b", Handle::kObject, second);
    // Both an empty name and nil make an object without a model, while a name that cannot be found
    // gives nil.
    ASSERT_TRUE(Run("r = scene.createRuntimeObject(s, '') r2 = scene.createRuntimeObject(s, nil)"));
    EXPECT_EQ(Value("object.isVisible(r)").Describe(), "true");
    EXPECT_EQ(Value("object.isKindOf(r, object.kTypeDummy)").Describe(), "true");
    // The highest bit marks a run-time identifier, which puts such objects behind the authored
    // ones in a list ordered by identifier.
    EXPECT_GE(Number("object.getHashCode(r)"), 2147483648.0);
    EXPECT_EQ(Value("scene.createRuntimeObject(s, 'Missing')").Describe(), "nil");
    // The rows run in order and build on each other. Index -1 reads as 0, and tags are matched
    // with their case. Only run-time objects take a tag here, and only one that is free: 'door'
    // belongs to b, and a is an authored object. An empty or nil tag removes the current one, and
    // succeeds even if there is none.
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"scene.getObjectCount(s)", "4"},
        {"object.isEqualTo(scene.getObjectAt(s, 0), a)", "true"},
        {"object.isEqualTo(scene.getObjectAt(s, -1), a)", "true"},
        {"object.isEqualTo(scene.getObjectAt(s, 2), r)", "true"},
        {"object.isEqualTo(scene.getObjectAt(s, 3), r2)", "true"},
        {"scene.getObjectAt(s, 4)", "nil"},
        {"scene.getName(s)", "'Arena'"},
        {"scene.getTaggedObjectCount(s)", "1"},
        {"scene.getTaggedObjectTagAt(s, 0)", "'door'"},
        {"scene.getTaggedObjectTagAt(s, 1)", "nil"},
        {"object.isEqualTo(scene.getTaggedObject(s, 'door'), b)", "true"},
        {"scene.getTaggedObject(s, 'Door')", "nil"},
        {"scene.getObjectTag(s, b)", "'door'"},
        {"scene.getObjectTag(s, a)", "''"},
        {"scene.setRuntimeObjectTag(s, r, '')", "true"},
        {"scene.setRuntimeObjectTag(s, r, 'door')", "false"},
        {"scene.setRuntimeObjectTag(s, a, 'first')", "false"},
        {"scene.setRuntimeObjectTag(s, r, 'spawn')", "true"},
        {"scene.getObjectTag(s, r)", "'spawn'"},
        {"scene.setRuntimeObjectTag(s, r, nil)", "true"},
        {"scene.getObjectTag(s, r)", "''"},
        {"scene.getUserCount(s)", "0"},
        {"scene.getUserAt(s, 0)", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;

    // Authored objects are never destroyed; a run-time one stays listed until the end of the frame.
    ASSERT_TRUE(Run("scene.destroyRuntimeObject(s, a) scene.destroyRuntimeObject(nil, r2)"));
    EXPECT_EQ(Value("scene.getObjectCount(s)").Describe(), "4");
    // Only r2 waits for destruction, and the scene still lists all four objects.
    EXPECT_EQ(game->GetRuntimeObjectsToDestroy().GetCount(), 1u);

    scene->AddUserID(player->GetID());
    SetHandle("u", Handle::kUser, player);
    EXPECT_EQ(Value("scene.getUserCount(s)").Describe(), "1");
    const TestSupport::ScriptValue user = Value("scene.getUserAt(s, 0)");
    ASSERT_EQ(user.type, LUA_TLIGHTUSERDATA);
    // Follows the handle back to its object, which must be the very player that was added.
    EXPECT_EQ(host->FindHandle(user.handle)->object, player);
}

TEST_F(ScenePackage, ARunTimeObjectTakesANewTagInPlaceOfItsOld) {
    // An authored object with a tag of its own, to show that changing tags on the run-time object
    // leaves it alone.
    Object* authored = AddSensorObject(Vector3(), 0, 1);
    ASSERT_TRUE(scene->SetObjectTag(ConstString("door"), authored->GetID()));
    ASSERT_TRUE(Run("r = scene.createRuntimeObject(s, '') scene.setRuntimeObjectTag(s, r, 'a')"));
    Object* runtime = scene->GetTaggedObject(ConstString("a"));
    ASSERT_NE(runtime, nullptr);
    // Taken while the object holds the tag 'a', so the count already includes one reference held
    // by a tag.
    const uint32_t references = runtime->GetRefCount();
    // The rows follow one object through the tags a, b and c. The count stays at 2, 'door' and the
    // current tag of r, because each new tag takes the place of the last.
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"scene.setRuntimeObjectTag(s, r, 'b')", "true"},
        {"object.isEqualTo(scene.getTaggedObject(s, 'b'), r)", "true"},
        {"scene.getTaggedObject(s, 'a')", "nil"},
        {"scene.getObjectTag(s, r)", "'b'"},
        {"scene.getTaggedObjectCount(s)", "2"},
        // A tag that names another object, or the object's own tag, is refused and the tag stays.
        {"scene.setRuntimeObjectTag(s, r, 'door')", "false"},
        {"scene.setRuntimeObjectTag(s, r, 'b')", "false"},
        {"scene.getObjectTag(s, r)", "'b'"},
        {"scene.getTaggedObjectCount(s)", "2"},
        {"scene.setRuntimeObjectTag(s, r, 'c')", "true"},
        {"scene.getTaggedObject(s, 'b')", "nil"},
        {"scene.getObjectTag(s, r)", "'c'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;
    // The old tag's reference went with it: the object holds one tag reference, as before.
    EXPECT_EQ(runtime->GetRefCount(), references);
    EXPECT_EQ(scene->GetTaggedObject(ConstString("door")), authored);
}

TEST_F(ScenePackage, EventsToAllUsersReachTheCurrentUserInTheScene) {
    // Three things are set up for the user to be reached: the game knows the scene, the scene is
    // loaded, and the scene lists the user's identifier.
    game->AddScene(ConstString("Arena"), 0);
    scene->SetLoaded(true);
    scene->AddUserID(player->GetID());
    int component = 0;
    SetHandle("hud", Handle::kHUDComponent, &component);
    TestSupport::LogCapture log;
    // Of the three calls only the first sends: the second has no event name and the third no
    // scene. The table and the HUD handle are dropped, so 5 and true move together.
    ASSERT_TRUE(Run("scene.sendEventToAllUsers(s, 'Hero', 'onHit', 5, {}, hud, true)"
                    "scene.sendEventToAllUsers(s, 'Hero', nil, 6) scene.sendEventToAllUsers(nil, 'Hero', 'onHit', 7)"));
    // The same mistakes are logged as errors here, where the object package logs warnings.
    EXPECT_EQ(log.Count('E', "Unsupported handle argument type : only use object handles"), 1u);
    EXPECT_EQ(log.Count('E', "Unsupported argument : please contact support (because it should be)"), 1u);
    EXPECT_TRUE(deliveries.empty());
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 1u);
    // The event runs on the user's own AI instance, not on that of the scene's object.
    EXPECT_EQ(deliveries[0].instance, userInstance);
    EXPECT_EQ(deliveries[0].text, "onHit(5, true)");
}

TEST_F(ScenePackage, SensorCastsFindTheNearestEntryWithinTheLength) {
    Object* near = AddSensorObject(Vector3(6, 0, 0), 3, 1);                   // entered at 5
    Object* far = AddSensorObject(Vector3(12, 0, 0), 9, 1);                   // entered at 11
    AddSensorObject(Vector3(20, 0, 0), 4, 1, ObjectSensorAttributes::kShapeTypeBox);  // entered at 19
    SetHandle("near", Handle::kObject, near);
    SetHandle("far", Handle::kObject, far);
    // The calls return the handle and the distance, and those that do not ask for one exact
    // identifier add the identifier found. A miss returns as many values as a hit. In the range 4
    // to 8 the nearer sensors 3 and 9 are passed over and the box at 19 is found. In the first row
    // the ray meets the sphere at 5, beyond the length of 4, so it counts as a miss even with a
    // direction of length 2.
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        // The direction is not normalised, but a hit counts only within nRayLength itself.
        {"scene.getFirstHitSensor(s, 0, 0, 0, 2, 0, 0, 4)", "nil,0,0"},
        {"scene.getFirstHitSensor(s, 0, 0, 0, 1, 0, 0, 4)", "nil,0,0"},
        {"scene.getFirstHitSensorWithID(s, 0, 0, 0, 1, 0, 0, 30, 9)", "handle,11"},
        {"scene.getFirstHitSensorWithID(s, 0, 0, 0, 1, 0, 0, 30, 265)", "handle,11"},  // 265 is 9
        {"scene.getFirstHitSensorWithIDInRange(s, 0, 0, 0, 1, 0, 0, 30, 4, 8)", "handle,19,4"},
        {"scene.getFirstHitSensorWithIDInRange(s, 0, 0, 0, 1, 0, 0, 30, 10, 255)", "nil,0,0"},
        {"scene.getFirstHitSensor(s, 0, 0, 0, 0, 1, 0, 30)", "nil,0,0"},
        {"scene.getFirstHitSensor(nil, 0, 0, 0, 1, 0, 0, 30)", "nil,0,0"},
        {"scene.getFirstHitSensorWithID(nil, 0, 0, 0, 1, 0, 0, 30, 9)", "nil,0"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (const TestSupport::ScriptValue& v : Call(c.call))
            got += (got.empty() ? "" : ",") + (v.type == LUA_TLIGHTUSERDATA ? std::string("handle") : v.Describe());
        EXPECT_EQ(got, c.expected) << c.call;
    }
    // The same direction with a length of 5: a hit at exactly the length still counts.
    const std::vector<TestSupport::ScriptValue> hit = Call("scene.getFirstHitSensor(s, 0, 0, 0, 2, 0, 0, 5)");
    ASSERT_EQ(hit.size(), 3u);
    EXPECT_EQ(host->FindHandle(hit[0].handle)->object, near);
    // The distance is in scene units, 5, and not in multiples of the direction, which would be
    // 2.5.
    EXPECT_NEAR(hit[1].number, 5.0, 1e-4);
    EXPECT_EQ(hit[2].number, 3.0);

    // An inactive entry is passed by.
    static_cast<ObjectSensorAttributes*>(near->GetAttributes(Object::kTypeSensor))->SetSensorActiveAt(0, false);
    const std::vector<TestSupport::ScriptValue> next = Call("scene.getFirstHitSensor(s, 0, 0, 0, 1, 0, 0, 30)");
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(host->FindHandle(next[0].handle)->object, far);
}

TEST_F(ScenePackage, ColliderCastsMeasureTheWholeSegment) {
    // The box reaches 1 to each side of its centre, so with the wall at x = 6 its near face lies
    // at x = 5.
    GFXMesh* box = PhysicsTesting::NewMesh();
    PhysicsTesting::AddSubset(*box, PhysicsTesting::BoxTriangles(Vector3(1, 1, 1)));
    Object* wall = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCollider, 0);
    wall->GetTransform().SetTranslation(Vector3(6, 0, 0), kGlobalSpace);
    ASSERT_TRUE(scene->AddObject(wall));
    // From here on the scene's reference keeps the wall alive, so the pointer is good until
    // RemoveObject below.
    wall->Release();
    scene->GetDynamicsManager()->BuildColliderGeoms(wall, box);
    SetHandle("wall", Handle::kObject, wall);
    // The Ex calls add the hit point and the surface normal: point (5, 0, 0) and normal (-1, 0,
    // 0), facing back at the ray. launchRay gives true or false instead of a handle and puts the
    // distance last. A length of 0 hits nothing.
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        // A direction of length 2 and a length of 4: 8 units are tested and the hit at 5 is reported.
        {"scene.getFirstHitCollider(s, 0, 0, 0, 2, 0, 0, 4)", "handle,5,0"},
        // Surface identifiers come from a shape's materials: this wall has none, so 256 (identifier 0) misses.
        {"scene.getFirstHitColliderWithID(s, 0, 0, 0, 2, 0, 0, 4, 256)", "nil,0"},
        {"scene.getFirstHitColliderEx(s, 0, 0, 0, 1, 0, 0, 10)", "handle,5,0,5,0,0,-1,0,0"},
        {"scene.getFirstHitColliderWithIDEx(s, 0, 0, 0, 1, 0, 0, 10, 3)", "nil,0,0,0,0,0,0,0"},
        {"scene.launchRay(s, 0, 0, 0, 1, 0, 0, 10)", "true,5,0,0,-1,0,0,5"},
        {"scene.getFirstHitCollider(s, 0, 0, 0, 1, 0, 0, 4)", "nil,0,0"},
        {"scene.getFirstHitCollider(s, 0, 0, 0, 1, 0, 0, 0)", "nil,0,0"},
        {"scene.launchRay(s, 0, 0, 0, 0, 1, 0, 10)", "false,0,0,0,0,0,0,0"},
        {"scene.getFirstHitTerrainChunk(s, 0, 0, 0, 1, 0, 0, 10)", "nil,0,0"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (const TestSupport::ScriptValue& v : Call(c.call)) {
            char number[32];
            // %g keeps six significant digits, which hides the small error of a computed distance
            // and prints 5 as plain 5.
            std::snprintf(number, sizeof number, "%g", v.number + 0.0);  // -0 reads as 0
            got += (got.empty() ? "" : ",") +
                   (v.type == LUA_TLIGHTUSERDATA ? std::string("handle") : v.type == LUA_TNUMBER ? number : v.Describe());
        }
        EXPECT_EQ(got, c.expected) << c.call;
    }
    // The test gave up its own reference earlier, so the wall is not used again after this call.
    scene->RemoveObject(wall);
    box->Release();
}

// The sensor pass runs in the scene's frame; its messages wait for the next dispatch.
class SensorCollisions : public ScenePackage {
protected:
    void SetUp() override {
        ScenePackage::SetUp();
        // The fixture's model gets the handler that the sensor messages call; object and other
        // both run this model.
        model->AddHandler(ConstString("onSensorCollision"), 0);
        // Messages reach objects of the game's loaded scenes.
        game->AddScene(ConstString("Arena"), 0);
        scene->SetLoaded(true);
        // A second run-time object with its own controller and an instance of the same model, so
        // that both sides of a pair can answer.
        other = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        ASSERT_NE(other, nullptr);
        other->CreateAIController();
        ASSERT_NE(other->GetAIController()->AddModel(model), nullptr);
        ASSERT_TRUE(scene->AddObject(object));
        ASSERT_TRUE(scene->AddObject(other));
    }
    void Place(Object* o, const Vector3& position, uint8_t id, float size, uint8_t shape) {
        GiveSensor(o, position, id, size, shape);
        // The object joined the scene before it had a sensor, so the scene's cached view of it
        // must be renewed. AddSensorObject has no need of this, as it adds the sensor first.
        scene->UpdateObjectFastAccessCache(o);
    }
    std::vector<std::string> OneFrame() {
        // Drops what earlier frames delivered, so the result covers this frame alone.
        deliveries.clear();
        // The update must come before Frame: it queues the messages that Frame dispatches.
        scene->Update(0.016f);
        Frame(0.016f);
        std::vector<std::string> out;
        // Each line is labelled with the receiver; the object inside the text is the other side of
        // the pair.
        for (const auto& d : deliveries)
            out.push_back((d.instance->GetLinkedObject() == object ? "object " : "other ") + d.text);
        return out;
    }
    // A new runtime object of the scene with the model and one sensor at position.
    Object* AddSensing(const Vector3& position, uint8_t id, float size) {
        Object* o = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        // EXPECT with a return by hand, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        o->CreateAIController();
        EXPECT_NE(o->GetAIController()->AddModel(model), nullptr);
        EXPECT_TRUE(scene->AddObject(o));
        Place(o, position, id, size, ObjectSensorAttributes::kShapeTypeSphere);
        return o;
    }
    Object* other = nullptr;
};

TEST_F(SensorCollisions, EachAIGetsItsOwnIDTheOtherObjectAndItsID) {
    // Two spheres of radius 1 with centres 1.5 apart overlap, since 1.5 is less than 2.
    Place(object, Vector3(0, 0, 0), 3, 1, ObjectSensorAttributes::kShapeTypeSphere);
    Place(other, Vector3(1.5f, 0, 0), 7, 1, ObjectSensorAttributes::kShapeTypeSphere);
    // The overlap is reported anew in every frame while it lasts, not just on first contact. The
    // order of the two messages is left open here.
    for (int frame = 0; frame < 3; ++frame) {
        const std::vector<std::string> got = OneFrame();
        ASSERT_EQ(got.size(), 2u) << "frame " << frame;
        EXPECT_NE(std::find(got.begin(), got.end(), "object onSensorCollision(3, object, 7)"), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), "other onSensorCollision(7, object, 3)"), got.end());
    }
    // Paused, the scene reports nothing; an inactive entry takes part in nothing.
    scene->SetPaused(true);
    EXPECT_TRUE(OneFrame().empty());
    scene->SetPaused(false);
    EXPECT_EQ(OneFrame().size(), 2u);
    // With one side inactive there is no pair, so neither object hears anything, although the
    // spheres still overlap.
    static_cast<ObjectSensorAttributes*>(other->GetAttributes(Object::kTypeSensor))->SetSensorActiveAt(0, false);
    EXPECT_TRUE(OneFrame().empty());
}

TEST_F(SensorCollisions, TouchingSpheresMissButATouchingBoxCollides) {
    const uint8_t sphere = ObjectSensorAttributes::kShapeTypeSphere;
    const uint8_t box = ObjectSensorAttributes::kShapeTypeBox;
    // Two spheres must come closer than the sum of their radii: 2 is a miss and 1.99 a hit.
    // Against a box, reaching the surface is enough: the face is at 1 and the centre at 3, a gap
    // of 2 that equals the radius. At 3.01 the gap is 2.01 and they miss. A hit counts as 2
    // messages, one for each object.
    const struct {
        const char* name;
        uint8_t shapeA;
        float sizeA;
        Vector3 positionB;
        uint8_t shapeB;
        float sizeB;
        size_t messages;
    } cases[] = {
        {"spheres apart", sphere, 1, Vector3(2.5f, 0, 0), sphere, 1, 0},
        {"spheres touching", sphere, 1, Vector3(2, 0, 0), sphere, 1, 0},
        {"spheres overlapping", sphere, 1, Vector3(1.99f, 0, 0), sphere, 1, 2},
        {"sphere touching a box", box, 1, Vector3(3, 0, 0), sphere, 2, 2},
        {"sphere short of a box", box, 1, Vector3(3.01f, 0, 0), sphere, 2, 0},
        {"boxes overlapping", box, 1, Vector3(1.5f, 1.5f, 0), box, 1, 2},
        {"boxes apart", box, 1, Vector3(2.5f, 0, 0), box, 1, 0},
    };
    for (const auto& c : cases) {
        // Place adds an entry to those already there, so the shapes of the previous row are
        // removed first.
        object->RemoveAttributes(Object::kTypeSensor);
        other->RemoveAttributes(Object::kTypeSensor);
        Place(object, Vector3(), 1, c.sizeA, c.shapeA);
        Place(other, c.positionB, 2, c.sizeB, c.shapeB);
        EXPECT_EQ(OneFrame().size(), c.messages) << c.name;
    }
}

TEST_F(SensorCollisions, OnlyObjectsWithTheHandlerHearOfIt) {
    Object* silent = AddSensorObject(Vector3(0.5f, 0, 0), 5, 1);  // no AI at all
    (void)silent;
    Place(object, Vector3(), 1, 1, ObjectSensorAttributes::kShapeTypeSphere);
    Place(other, Vector3(10, 0, 0), 2, 1, ObjectSensorAttributes::kShapeTypeSphere);  // far from both
    auto* sensors = static_cast<ObjectSensorAttributes*>(object->GetAttributes(Object::kTypeSensor));
    uint32_t index = 0;
    // The second entry gets only an identifier and keeps the shape and size that AddSensor gave
    // it.
    ASSERT_TRUE(sensors->AddSensor(index));
    sensors->SetSensorIDAt(index, 4);
    const std::vector<std::string> got = OneFrame();
    // The object's two entries against the silent one: the object hears of each, the silent one nothing.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "object onSensorCollision(1, object, 5)");
    EXPECT_EQ(got[1], "object onSensorCollision(4, object, 5)");
}

// 2,000 sensors along half a circle round the origin, each a little farther from it than the one before, each
// overlapping its two neighbours only. The sweep by distance alone would meet each with the 300 after it: the
// pairs come from a sweep along an axis instead, and every neighbour pair tells both objects, in the order
// of their distances, as the sweep by distance told them.
TEST_F(SensorCollisions, AnArcOfSensorsTellsItsNeighboursInTheOrderOfTheirDistances) {
    constexpr uint32_t kCount = 2000;
    // A delivery names only its instance, so the map turns the receiver back into its place on the
    // arc.
    std::map<const Object*, uint32_t> place;
    for (uint32_t i = 0; i < kCount; ++i) {
        const float angle = 3.14159265f * static_cast<float>(i) / kCount;
        const float distance = 100.0f + 0.001f * static_cast<float>(i);
        // Neighbours lie about 3.14 * 100 / 2000 = 0.157 apart, less than the two radii of 0.1
        // together. The next but one is about 0.314 away and does not overlap. The identifier
        // starts over every 250 sensors, which keeps it within a byte.
        Object* o = AddSensing(Vector3(distance * std::cos(angle), 0, distance * std::sin(angle)), i % 250, 0.1f);
        ASSERT_NE(o, nullptr);
        place[o] = i;
    }
    deliveries.clear();
    scene->Update(0.016f);
    Frame(0.016f);
    std::vector<std::string> got, expected;
    // Written out here instead of through OneFrame, whose labels know only two receivers.
    for (const auto& d : deliveries) got.push_back(std::to_string(place[d.instance->GetLinkedObject()]) + " " + d.text);
    // 1999 neighbour pairs give 3998 messages. Within a pair the sensor nearer the origin is told
    // first.
    for (uint32_t i = 0; i + 1 < kCount; ++i) {
        const std::string a = std::to_string(i % 250), b = std::to_string((i + 1) % 250);
        expected.push_back(std::to_string(i) + " onSensorCollision(" + a + ", object, " + b + ")");
        expected.push_back(std::to_string(i + 1) + " onSensorCollision(" + b + ", object, " + a + ")");
    }
    // The sizes must match before the comparison, because std::mismatch reads as many expected
    // entries as there are in got.
    ASSERT_EQ(got.size(), expected.size());
    const auto differs = std::mismatch(got.begin(), got.end(), expected.begin());
    // The two iterators are read only when the check fails, and then neither is at its end.
    EXPECT_TRUE(differs.first == got.end()) << *differs.first << " where " << *differs.second << " was due";
}

// 300 sensors piled on one point meet in 44,850 pairs, each telling both objects. A stop asked while the
// frame tests them (a signal, a limit of the run) ends the pairs as they go, the rest left untested: the stop
// reaches the frame there. The next pass without a stop tells every pair again. Before, every pair was
// tested whatever the stop (20,000 sensors held one frame for minutes).
TEST_F(SensorCollisions, APileOfSensorsEndsItsPairsAtAStop) {
    constexpr uint32_t kCount = 300;
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_NE(AddSensing(Vector3(), 1, 1.0f), nullptr);
    deliveries.clear();
    scene->Update(0.016f);
    Frame(0.016f);
    // 300 * 299 / 2 pairs with two messages each make 300 * 299 = 89,700.
    ASSERT_EQ(deliveries.size(), kCount * (kCount - 1));
    deliveries.clear();
    AIScriptWatchdog::RequestStop();
    // The pass is called directly, so the stop is in force for the pairs alone, and it is cleared
    // before Frame dispatches what was queued.
    scene->ProcessSensorCollisions();
    AIScriptWatchdog::ClearStop();
    Frame(0.016f);
    // Some pairs were told before the stop was noticed, and fewer than 22,425 messages came
    // through, a quarter of the full number.
    EXPECT_GT(deliveries.size(), 0u);
    EXPECT_LT(deliveries.size(), kCount * (kCount - 1) / 4);
    deliveries.clear();
    // The stop leaves nothing behind: the next pass starts from the first pair again.
    scene->ProcessSensorCollisions();
    Frame(0.016f);
    EXPECT_EQ(deliveries.size(), kCount * (kCount - 1));
}

}  // namespace

namespace {

TEST_F(ScenePackage, TheOceanIsMadeTunedAndQueriedByScript) {
    // A grid size of 100 is refused and leaves the scene without an ocean, so the density below
    // reads 0.
    EXPECT_EQ(Results("scene.createOcean(s, 100, 0.5, 8)"), "false");
    EXPECT_EQ(Results("scene.getOceanUnderwaterFogDensity(s)"), "0");
    // The wave settings live in the scene with or without an ocean.
    ASSERT_TRUE(Run("scene.setOceanWavesAmplitude(s, 3) scene.setOceanWavesMeanHeight(s, -2)"
                    " scene.setOceanWavesFrequency(s, 0.5)"));
    EXPECT_EQ(Results("scene.getOceanWavesAmplitude(s), scene.getOceanWavesMeanHeight(s), scene.getOceanWavesFrequency(s)"),
              "3,-2,0.5");
    // Without an ocean the height is 0, even though the mean height was just set to -2.
    EXPECT_EQ(Results("scene.getOceanHeight(s, 0, 0)"), "0");
    // The grid size is the low 16 bits of the number: 65552 is 16.
    EXPECT_EQ(Results("scene.createOcean(s, 65552, 0.5, 8)"), "true");
    ASSERT_NE(scene->GetOcean(), nullptr);
    EXPECT_EQ(scene->GetOcean()->gridSize, 16);
    // The density that a new ocean starts with: 0.05 as a float, shown as a double.
    EXPECT_EQ(Results("scene.getOceanUnderwaterFogDensity(s)"), "0.05000000074505806");
    ASSERT_TRUE(Run("scene.setOceanUnderwaterFogDensity(s, 0.25) scene.setOceanUnderwaterFogColor(s, 1, 0, 0.5)"));
    EXPECT_EQ(Results("scene.getOceanUnderwaterFogDensity(s)"), "0.25");
    // Stored as colour bytes: 0.5 becomes 127 and reads back as 127 * 0.003921569.
    EXPECT_EQ(Results("scene.getOceanUnderwaterFogColor(s)"), "1,0,0.49803924560546875");
    // Inside the grid the flat new surface answers 0 and straight up; outside, the mean height.
    EXPECT_EQ(Results("scene.getOceanHeight(s, 1, 1)"), "0");
    EXPECT_EQ(Results("scene.getOceanNormal(s, 1, 1)"), "0,1,0");
    // x = 100 lies outside the grid, so the answer is the mean height of -2 set before the ocean
    // existed.
    EXPECT_EQ(Results("scene.getOceanHeight(s, 100, 0)"), "-2");
    EXPECT_EQ(Results("scene.createOcean(nil, 16, 0.5, 8)"), "false");
    // The missing foam map does not stop the chunk, so the ocean is destroyed in the same run.
    ASSERT_TRUE(Run("scene.setOceanFoamMap(s, 'Missing') scene.destroyOcean(s)"));
    // The ocean object itself outlives destroyOcean, and Exists tells whether there is a surface.
    EXPECT_FALSE(scene->GetOcean()->Exists());
    EXPECT_EQ(Results("scene.getOceanHeight(s, 1, 1), scene.getOceanUnderwaterFogDensity(s)"), "0,0");
    EXPECT_EQ(Results("scene.getOceanNormal(s, 1, 1)"), "0,1,0");
    // The wave settings belong to the scene and survive the ocean.
    EXPECT_EQ(Results("scene.getOceanWavesAmplitude(s)"), "3");
}

}  // namespace
