// The object package on real objects: transforms through a translated and rotated parent in every space,
// the Euler conventions, partial moves, re-parenting, kinds and controllers, bounds, visibility, AI
// events queued for the next dispatch (argument order, limits, dropped values, dead objects) and AI
// models looked up in the running model's folder.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "ScriptModelFixture.h"
#include "support/LogCapture.h"
#include "support/MathExpect.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <string>

using namespace EngineCore;

namespace {

using ScriptModelTesting::ScriptPackageWithModel;

// Runs snippets of Lua source against live objects and checks the outcome from both sides, through
// script getters and through the C++ object itself. Each test starts with three fresh, unlinked
// objects, bound to the script names p, c and g, beside the base fixture's own object as o.
// Transform, hierarchy and attribute calls act at once, so their results are read straight after
// Run. Events are only queued by a send: a test calls Frame to dispatch them and then reads
// deliveries. Handles do not outlive a dispatched handler, so a test that goes on using one binds
// its name again.
class ObjectPackage : public ScriptPackageWithModel {
protected:
    void SetUp() override {
        ScriptPackageWithModel::SetUp();
        ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
        // The first argument holds the kind bits, the second the identifier: with 0 the object has
        // no attributes yet, and object.getHashCode(p) later reads back the 1.
        parent = factory->CreateObject(0, 1);
        child = factory->CreateObject(0, 2);
        grandChild = factory->CreateObject(0, 3);
        SetHandle("p", Handle::kObject, parent);
        SetHandle("c", Handle::kObject, child);
        SetHandle("g", Handle::kObject, grandChild);
        SetHandle("o", Handle::kObject, object);
    }
    void TearDown() override {
        // The links are cut while all three objects are still held, so no SetParent call touches a
        // released object. This also runs after tests that attached nothing, where the parent is
        // null already.
        grandChild->SetParent(nullptr, false);
        child->SetParent(nullptr, false);
        // Gives up the references that CreateObject returned in SetUp; the base fixture, set up
        // first, is torn down last.
        grandChild->Release();
        child->Release();
        parent->Release();
        ScriptPackageWithModel::TearDown();
    }

    Object* parent = nullptr;
    Object* child = nullptr;
    Object* grandChild = nullptr;
};

// Writes and reads each value in the same space, under a parent that is both moved and turned.
// Such a round trip would also succeed if the space were ignored on both sides, so the end of the
// test compares the two spaces with each other.
TEST_F(ObjectPackage, TranslationAndRotationRoundTripUnderATransformedParent) {
    // The three literals join into one Lua chunk without separators; Lua ends each statement at
    // its closing parenthesis.
    ASSERT_TRUE(Run("object.setTranslation(p, 5, -2, 1, object.kGlobalSpace)"
                    "object.setRotation(p, 20, 90, -30, object.kGlobalSpace)"
                    "object.setParent(c, p, false)"));
    ASSERT_EQ(child->GetParent(), parent);
    // One rotation can be written as several Euler triples, so a triple comes back unchanged only
    // if the conversion back picks the same one. The rows keep their angles between -80 and 60
    // degrees.
    const struct {
        const char* space;
        Vector3 translation;
        Vector3 rotation;
    } cases[] = {
        {"object.kGlobalSpace", Vector3(1, 2, 3), Vector3(10, 20, 30)},
        {"object.kGlobalSpace", Vector3(-4, 0.5f, 8), Vector3(-45, 5, 60)},
        {"object.kParentSpace", Vector3(1, 2, 3), Vector3(10, 20, 30)},
        {"object.kParentSpace", Vector3(0, -7, 2), Vector3(0, -80, 0)},
        {"-1", Vector3(3, 3, 3), Vector3(15, 0, 0)},  // a negative space is the global space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        // std::to_string writes six decimals, so 0.5 reaches Lua as 0.500000 and these short
        // values lose nothing on the way.
        const std::string t = std::to_string(c.translation.x) + ", " + std::to_string(c.translation.y) + ", " +
                              std::to_string(c.translation.z);
        const std::string r = std::to_string(c.rotation.x) + ", " + std::to_string(c.rotation.y) + ", " +
                              std::to_string(c.rotation.z);
        ASSERT_TRUE(Run("object.setTranslation(c, " + t + ", " + c.space + ")"));
        EXPECT_TRUE(TestSupport::VectorNear(Triple("object.getTranslation(c, " + std::string(c.space) + ")"),
                                            c.translation, 1e-4f));
        ASSERT_TRUE(Run("object.setRotation(c, " + r + ", " + c.space + ")"));
        // The angles are compared more loosely than the translation, 2e-3 against 1e-4, because
        // they pass through radians and a quaternion and back, combined with the parent's
        // rotation.
        EXPECT_TRUE(TestSupport::VectorNear(Triple("object.getRotation(c, " + std::string(c.space) + ")"),
                                            c.rotation, 2e-3f));
    }
    // The two spaces differ under this parent: the global translation is not the stored one.
    ASSERT_TRUE(Run("object.setTranslation(c, 1, 0, 0, object.kParentSpace)"));
    // The parent stands at (5, -2, 1) and the child one unit from it, whatever the rotation. (1,
    // 0, 0) is about 4.58 from the parent, so the global position is at least 3.58 away from it,
    // far beyond the tolerance of 0.1.
    EXPECT_FALSE(TestSupport::VectorNear(Triple("object.getTranslation(c, object.kGlobalSpace)"), Vector3(1, 0, 0), 0.1f));
    // Tolerance 0: the parent-space translation must come back exactly as it was stored.
    EXPECT_TRUE(TestSupport::VectorNear(Triple("object.getTranslation(c, object.kParentSpace)"), Vector3(1, 0, 0), 0));
}

TEST_F(ObjectPackage, LocalSpaceReadsTheOriginAndTheIdentity) {
    // The child is moved and turned first, so the zeros and unit axes expected below cannot simply
    // be the state of a new object.
    ASSERT_TRUE(Run("object.setTranslation(c, 4, 5, 6, 0) object.setRotation(c, 30, 40, 50, 0)"));
    // Space numbers past the named ones, here 3 and 7, read as local space. Without an object the
    // point comes back unchanged, the scale is 1 and the box is inside out, with its minimum at
    // the largest float and its maximum at the lowest: growing it by a first box would give just
    // that box.
    const struct {
        const char* expression;
        Vector3 expected;
    } cases[] = {
        {"object.getTranslation(c, object.kLocalSpace)", Vector3(0, 0, 0)},
        {"object.getTranslation(c, 7)", Vector3(0, 0, 0)},
        {"object.getRotation(c, object.kLocalSpace)", Vector3(0, 0, 0)},
        {"object.getXAxis(c, object.kLocalSpace)", Vector3(1, 0, 0)},
        {"object.getYAxis(c, 3)", Vector3(0, 1, 0)},
        {"object.getZAxis(c, object.kLocalSpace)", Vector3(0, 0, 1)},
        {"object.getDirection(c, object.kLocalSpace)", Vector3(0, 0, -1)},
        {"object.transformPoint(c, 1, 2, 3, object.kLocalSpace, object.kLocalSpace)", Vector3(1, 2, 3)},
        {"object.transformPoint(nil, 1, 2, 3, 0, 2)", Vector3(1, 2, 3)},
        {"object.getScale(nil)", Vector3(1, 1, 1)},
        {"object.getBoundingBoxMin(nil)", Vector3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f)},
        {"object.getBoundingBoxMax(nil)", Vector3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f)},
    };
    // Neighbouring floats near 3.4e38 lie far more than 1e-6 apart, so the two bounding box rows
    // pass on an exact match only.
    for (const auto& c : cases) EXPECT_TRUE(TestSupport::VectorNear(Triple(c.expression), c.expected, 1e-6f)) << c.expression;
}

// Builds the expected quaternions by hand from 10, 90 and 30 degrees, which are 0.17453292,
// 1.5707964 and 0.5235988 radians. setRotation must equal SetEulerAngles with all three signs
// turned, setRotationYPR must equal SetYawPitchRoll with the signs kept.
TEST_F(ObjectPackage, EulerAnglesAreNegatedButYawPitchRollIsNot) {
    const float quarter = 1.5707964f;
    Quaternion euler;
    euler.SetEulerAngles(-0.17453292f, -quarter, -0.5235988f);
    Quaternion ypr;
    // Yaw comes first here, as in the script call: 90 is the yaw, 10 the pitch and 30 the roll.
    ypr.SetYawPitchRoll(quarter, 0.17453292f, 0.5235988f);
    ASSERT_TRUE(Run("object.setRotation(c, 10, 90, 30, object.kParentSpace)"));
    EXPECT_TRUE(TestSupport::RotationNear(child->GetTransform().rotation, euler, 1e-5f));
    ASSERT_TRUE(Run("object.setRotationYPR(c, 90, 10, 30, object.kParentSpace)"));
    EXPECT_TRUE(TestSupport::RotationNear(child->GetTransform().rotation, ypr, 1e-5f));
    // rotateTo with factor 1 lands on the target, with 0 stays; rotateAroundTo ignores its factor.
    ASSERT_TRUE(Run("object.resetRotation(c, 1) object.rotateTo(c, 10, 90, 30, object.kParentSpace, 7)"));
    EXPECT_TRUE(TestSupport::RotationNear(child->GetTransform().rotation, euler, 1e-5f));
    ASSERT_TRUE(Run("object.rotateTo(c, 0, 0, 0, object.kParentSpace, 0)"));
    EXPECT_TRUE(TestSupport::RotationNear(child->GetTransform().rotation, euler, 1e-5f));
    // The pivot is the origin and the turn is 180 degrees about Y, which takes (1, 0, 0) to (-1,
    // 0, 0). The last argument is the factor 0, and the child moves the whole way all the same. A
    // half turn ends in the same place for either sign of the angle.
    ASSERT_TRUE(Run("object.setTranslation(c, 1, 0, 0, 1) object.rotateAroundTo(c, 0, 0, 0, 0, 180, 0, 1, 0)"));
    EXPECT_TRUE(TestSupport::VectorNear(child->GetTransform().translation, Vector3(-1, 0, 0), 1e-5f));
}

TEST_F(ObjectPackage, TranslateToClampsItsFactor) {
    // The factor is held between 0 and 1, and 0/0, which is NaN in Lua, counts as 0. For 0.5 the
    // move from (2, 2, 2) towards (10, 20, 30) ends at 2 + 8/2 = 6, 2 + 18/2 = 11 and 2 + 28/2 =
    // 16.
    const struct {
        const char* factor;
        Vector3 expected;
    } cases[] = {{"1", Vector3(10, 20, 30)}, {"0", Vector3(2, 2, 2)}, {"-3", Vector3(2, 2, 2)},
                 {"0/0", Vector3(2, 2, 2)},  {"2", Vector3(10, 20, 30)}, {"0.5", Vector3(6, 11, 16)}};
    for (const auto& c : cases) {
        // Each row puts p back at (2, 2, 2) first; otherwise the row with factor 0 would start
        // where the row with factor 1 had left it.
        ASSERT_TRUE(Run("object.setTranslation(p, 2, 2, 2, 0) object.translateTo(p, 10, 20, 30, 0, " +
                        std::string(c.factor) + ")"));
        EXPECT_TRUE(TestSupport::VectorNear(parent->GetTransform().translation, c.expected, 1e-5f)) << c.factor;
    }
}

TEST_F(ObjectPackage, ReparentingKeepsTheHierarchySound) {
    ASSERT_TRUE(Run("object.setParent(c, p, false) object.setParent(g, c, false)"));
    // Nobody added the group kind: an object gains it when a child is attached.
    EXPECT_TRUE(parent->IsKindOf(Object::kTypeGroup));
    EXPECT_EQ(Value("object.isEqualTo(object.getParent(g), c)").Describe(), "true");
    // Onto its own descendant: detached from the old parent, attached nowhere.
    ASSERT_TRUE(Run("object.setParent(c, g, true)"));
    EXPECT_EQ(Value("object.getParent(c)").Describe(), "nil");
    EXPECT_FALSE(parent->IsKindOf(Object::kTypeGroup));  // lost its group kind with its last child
    EXPECT_EQ(grandChild->GetParent(), child);
    // The third argument may be left out. With g gone the child has no children and loses its
    // group kind, as p did before.
    ASSERT_TRUE(Run("object.setParent(g, nil)"));
    EXPECT_EQ(Value("object.getParent(g)").Describe(), "nil");
    EXPECT_FALSE(child->IsKindOf(Object::kTypeGroup));
}

TEST_F(ObjectPackage, KindsControllersAndIdentity) {
    // The camera attribute makes p stop counting as a dummy, while c, with no attributes, still is
    // one.
    parent->AddAttributes(Object::kTypeCamera);
    object->CreateAnimController();
    // A kind mask matches when one of its bits does, so shape plus camera is true for p, which is
    // only a camera; a negative mask matches nothing. The identifier of o is at least 2147483648
    // because it is a run-time object. Two values that name no object, such as nil and 3, compare
    // as equal.
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"object.isKindOf(c, object.kTypeDummy)", "true"},
        {"object.isKindOf(p, object.kTypeDummy)", "false"},
        {"object.isKindOf(p, object.kTypeCamera)", "true"},
        {"object.isKindOf(p, object.kTypeShape + object.kTypeCamera)", "true"},
        {"object.isKindOf(c, 2147483647)", "true"},
        {"object.isKindOf(p, -5)", "false"},
        {"object.hasController(o, object.kControllerTypeAI)", "true"},
        {"object.hasController(o, object.kControllerTypeAnimation)", "true"},
        {"object.hasController(o, object.kControllerTypeSound)", "false"},
        {"object.hasController(o, object.kControllerTypeAny)", "true"},
        {"object.hasController(c, object.kControllerTypeAny)", "false"},
        {"object.hasController(o, 6)", "false"},
        {"object.getHashCode(p)", "1"},
        {"object.getHashCode(o) >= 2147483648", "true"},
        {"object.isEqualTo(p, p)", "true"},
        {"object.isEqualTo(p, c)", "false"},
        {"object.isEqualTo(nil, 3)", "true"},
        {"object.isEqualTo(p, nil)", "false"},
        {"object.getScene(p)", "nil"},
        {"object.getModelName(p)", "''"},
        {"object.getDistanceToObject(p, nil)", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;
}

TEST_F(ObjectPackage, BoundsScaleAndVisibility) {
    // A sensor box of 2 x 2 x 2 gives the object that box.
    parent->AddAttributes(Object::kTypeSensor);
    auto* sensors = static_cast<ObjectSensorAttributes*>(parent->GetAttributes(Object::kTypeSensor));
    uint32_t index = 0;
    // AddSensor writes the position of the new entry into index, and the setters below address the
    // entry by it.
    ASSERT_TRUE(sensors->AddSensor(index));
    sensors->SetSensorShapeTypeAt(index, ObjectSensorAttributes::kShapeTypeBox);
    sensors->SetSensorBoxAt(index, Vector3(-1, -1, -1), Vector3(1, 1, 1));
    // The sensor was changed directly on the attributes and no frame runs in this test, so matrix
    // and bounds are brought up to date by hand before scripts read them.
    parent->GetTransform().ComputeGlobalMatrix();
    parent->UpdateBoundingVolumes();
    // 0.8660254 is sqrt(3) / 2, a quarter of the box's diagonal of 2 * sqrt(3).
    EXPECT_NEAR(Number("object.getBoundingSphereRadius(p)"), 0.8660254, 1e-6);
    EXPECT_TRUE(TestSupport::VectorNear(Triple("object.getBoundingBoxMin(p)"), Vector3(-1, -1, -1), 1e-6f));

    ASSERT_TRUE(Run("object.setUniformScale(c, 3) object.setScale(g, 1, 2, 4)"));
    EXPECT_TRUE(TestSupport::VectorNear(Triple("object.getScale(c)"), Vector3(3, 3, 3), 0));
    EXPECT_TRUE(TestSupport::VectorNear(Triple("object.getScale(g)"), Vector3(1, 2, 4), 0));
    // setScale must also raise the transform's scale flag, not just store the three numbers.
    EXPECT_TRUE(grandChild->GetTransform().flags & Transform::kHasScale);

    // Visibility is inherited: c is switched on itself, yet reads as hidden while its parent is
    // hidden. Showing p brings c back without another call on c.
    ASSERT_TRUE(Run("object.setParent(c, p, false) object.setVisible(p, false) object.setVisible(c, true)"));
    EXPECT_EQ(Value("object.isVisible(c)").Describe(), "false");
    ASSERT_TRUE(Run("object.setVisible(p, true)"));
    EXPECT_EQ(Value("object.isVisible(c)").Describe(), "true");
    // The values are stored as given: a near distance of 30 beyond a far one of 10 is not swapped,
    // and a fade time of -1 is not raised to 0.
    ASSERT_TRUE(Run("object.enableDistanceClipping(c, 1) object.setDistanceClippingThresholds(c, 30, 10)"
                    "object.setDistanceClippingFadeTime(c, -1)"));
    EXPECT_TRUE(child->GetFlags() & Object::kFlagDistanceClipping);
    EXPECT_EQ(child->GetFadeNearDistance(), 30.0f);
    EXPECT_EQ(child->GetFadeFarDistance(), 10.0f);
    EXPECT_EQ(child->GetFadeTime(), -1.0f);
}

TEST_F(ObjectPackage, EventsWaitForTheNextDispatchWithTheirArgumentsInOrder) {
    SetHandle("p", Handle::kObject, parent);
    ASSERT_TRUE(Run("object.sendEvent(o, 'Hero', 'onHit', 5, true, 'x', o)"));
    // The send only queues the event; the handler runs within Frame.
    EXPECT_TRUE(deliveries.empty());
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].instance, instance);
    EXPECT_EQ(deliveries[0].text, "onHit(5, true, 'x', object)");

    // Unsupported values are dropped with the package's own texts; later arguments move up. (Handles
    // live until the next handler runs: they are made again after each dispatch.)
    SetHandle("o", Handle::kObject, object);
    // The handle points at a plain int because only its type is looked at: the argument is dropped
    // before the pointer would be used.
    int component = 0;
    SetHandle("hud", Handle::kHUDComponent, &component);
    TestSupport::LogCapture log;
    // The table and the HUD handle are dropped with a warning each, while nil is a real argument
    // and keeps its place, which leaves null and 2. The posted event loses its table and keeps 3.
    ASSERT_TRUE(Run("object.sendEvent(o, 'Hero', 'onHit', {}, hud, nil, 2)"
                    "object.postEvent(o, 0.5, 'Hero', 'onHit', {}, 3)"));
    EXPECT_EQ(log.Count('W', "object.sendEvent ( ) : Unsupported argument : please contact support (because it should be)"), 1u);
    EXPECT_EQ(log.Count('W', "object.sendEvent ( ) : Unsupported handle argument type : only use object handles"), 1u);
    // The sendEvent text ends in this same text, so a count of 1 holds only where whole messages
    // are compared.
    EXPECT_EQ(log.Count('W', "Unsupported argument : please contact support (because it should be)"), 1u);
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].text, "onHit(null, 2)");
    // The posted event is due after 0.5 seconds. The frame of 0.016 was too early for it, and 0.6
    // more passes the mark.
    Frame(0.6f);
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[2].text, "onHit(3)");

    // A model or event name that is no text sends nothing.
    SetHandle("o", Handle::kObject, object);
    ASSERT_TRUE(Run("object.sendEvent(o, nil, 'onHit') object.sendEvent(o, 'Hero', {}) object.postEvent(o, 0, 'Hero')"));
    Frame(0.016f);
    EXPECT_EQ(deliveries.size(), 3u);
    // The refused calls must not leave arguments behind in the queue either.
    EXPECT_EQ(game->GetMessageManager()->GetPendingArgumentCount(), 0u);
}

TEST_F(ObjectPackage, AnEventCarriesAtMost254ExtraArguments) {
    TestSupport::LogCapture log;
    // Lua tables start at 1, so t[1] holds 0 and t[300] holds 299, and unpack passes all 300 as
    // separate arguments.
    ASSERT_TRUE(Run("local t = {} for i = 0, 299 do t[i + 1] = i end object.sendEvent(o, 'Hero', 'onHit', unpack(t))"));
    // One error for each argument over the limit: 300 - 254 = 46. The first 254 values, 0 to 253,
    // still arrive, and the event itself is sent.
    EXPECT_EQ(log.Count('E', "Too many message arguments (max 255)"), 46u);
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 1u);
    std::string expected = "onHit(";
    for (int i = 0; i < 254; ++i) expected += (i ? ", " : "") + std::to_string(i);
    EXPECT_EQ(deliveries[0].text, expected + ")");
}

TEST_F(ObjectPackage, AnObjectGoneBeforeDispatchArrivesAsNil) {
    Object* doomed = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(doomed, nullptr);
    SetHandle("d", Handle::kObject, doomed);
    ASSERT_TRUE(Run("object.sendEvent(o, 'Hero', 'onHit', d, 1)"));
    // Destroyed after the send and before the dispatch. The argument is therefore resolved to an
    // object only on delivery, and its place is kept as null so that the 1 stays second.
    game->DestroyRuntimeObject(doomed->GetID(), false);
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].text, "onHit(null, 1)");
}

TEST_F(ObjectPackage, AIModelsAreFoundInTheRunningModelsFolder) {
    SetHandle("p", Handle::kObject, parent);
    // The running instance's model lives in "Folder": a bare name loads "Folder/Hero".
    EXPECT_EQ(Value("object.addAIModel(p, 'Hero')").Describe(), "true");
    // Adding a model twice succeeds both times but leaves one instance, as the count below shows.
    EXPECT_EQ(Value("object.addAIModel(p, 'Hero')").Describe(), "true");
    EXPECT_EQ(Value("object.getAIModelCount(p)").Describe(), "1");
    EXPECT_EQ(Value("object.getAIModelNameAt(p, 0)").Describe(), "'Folder/Hero'");
    EXPECT_EQ(Value("object.getAIModelNameAt(p, 5)").Describe(), "''");
    EXPECT_EQ(Value("object.hasAIModel(p, 'Hero')").Describe(), "true");
    // hasAIModel puts the folder in front of the name it is given, so a name that already has the
    // folder is not found.
    EXPECT_EQ(Value("object.hasAIModel(p, 'Folder/Hero')").Describe(), "false");
    EXPECT_EQ(Value("object.getAIVariable(p, 'Hero', 'label')").Describe(), "'start'");
    EXPECT_EQ(Value("object.getAIVariable(p, 'Hero', 'missing')").Describe(), "nil");
    // A table variable reaches the script as a handle, not as a Lua table; the type is asserted
    // before the handle is looked up.
    const TestSupport::ScriptValue items = Value("object.getAIVariable(p, 'Hero', 'items')");
    ASSERT_EQ(items.type, LUA_TLIGHTUSERDATA);
    EXPECT_EQ(host->FindHandle(items.handle)->type, static_cast<uint32_t>(Handle::kAITable));
    // Unlike the calls above, removeAIModel takes the full name: 'Hero' removes nothing,
    // 'Folder/Hero' removes the model.
    ASSERT_TRUE(Run("object.removeAIModel(p, 'Hero')"));
    EXPECT_EQ(Value("object.getAIModelCount(p)").Describe(), "1");
    ASSERT_TRUE(Run("object.removeAIModel(p, 'Folder/Hero')"));
    EXPECT_EQ(Value("object.getAIModelCount(p)").Describe(), "0");
    TestSupport::LogCapture log;
    EXPECT_EQ(Value("object.addAIModel(c, 'Missing')").Describe(), "false");
    // The failed add had already given the object a controller.
    EXPECT_TRUE(child->GetFlags() & Object::kFlagHasAIController);  // the controller stays
}

}  // namespace
