// The navigation package on a real scene mesh: putting an object on the mesh (which makes its controller),
// targets of its region, random and nearest targets, the motion settings, the node functions with indexes
// outside the mesh, node boxes given in either corner order, and bad handles.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "support/MathExpect.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;

namespace {

// Checks the navigation script functions against a small mesh built in code, comparing what
// scripts are told with the controller and the mesh behind them. SetUp lays out the nodes, builds
// the mesh, places three objects in the scene and leaves a fourth outside it. Handles to these
// become script globals, which the calls use by name. An object has no controller until
// setNearestNode puts it on the mesh, so the tests of targets and motion start with that call.
class NavigationPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Maze"));
        ASSERT_NE(scene, nullptr);
        // A 3 x 3 grid of spacing 1 (node x * 3 + z) and a lone node at (9, 0, 0): two regions.
        SceneNavigationManager& mesh = *scene->GetNavigationManager();
        // With z as the inner loop, nodes are numbered in the order they are added: (1, 0, 2) is 1
        // * 3 + 2 = 5 and (2, 0, 2) is 8. The expected indexes in the tests rest on this order.
        for (int x = 0; x < 3; ++x)
            for (int z = 0; z < 3; ++z) ASSERT_TRUE(mesh.AddNode(Vector3(float(x), 0, float(z))));
        // Added last, this node gets index 9. It is 7 units from its closest grid node, (2, 0, 0),
        // too far to be joined to the grid.
        ASSERT_TRUE(mesh.AddNode(Vector3(9, 0, 0)));
        mesh.Build();
        // The walker starts 5 units above the mesh, so being placed on a node visibly changes its
        // height as well.
        walker = Add(Vector3(0, 5, 0));
        // The closest node to the marker is 8 at (2, 0, 2), about 0.22 away.
        marker = Add(Vector3(2.2f, 0, 1.9f));
        // Closest to this object is the lone node 9, 1 unit away, while the closest grid node is
        // 6, at 6 units. That gap shows whether a search keeps to one region.
        far = Add(Vector3(8, 0, 0));
        // This object is never added to the scene, so the fixture keeps its own reference until
        // TearDown.
        loose = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
        SetHandle("s", Handle::kScene, scene);
        SetHandle("o", Handle::kObject, walker);
        SetHandle("m", Handle::kObject, marker);
        SetHandle("f", Handle::kObject, far);
        SetHandle("loose", Handle::kObject, loose);
    }
    void TearDown() override {
        // Only the loose object and the scene are released here. Add has already given up its
        // references to the other objects, and a second release would be one too many.
        loose->Release();
        scene->Release();
        ScriptPackageFixture::TearDown();
    }
    // The scene holds the object once it is added, so the local reference is dropped and the
    // returned pointer is a borrowed one. It must not be released by the caller or used after the
    // scene has let the object go.
    Object* Add(const Vector3& at) {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
        o->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }
    SceneNavigationManager& Mesh() { return *scene->GetNavigationManager(); }

    Scene* scene = nullptr;
    Object* walker = nullptr;
    Object* marker = nullptr;
    Object* far = nullptr;
    Object* loose = nullptr;
};

// The object goes to the node nearest to the other object, not nearest to itself: the walker
// stands over node 0 but lands on node 8, next to the marker. Its position becomes the node's, the
// node is marked occupied, and there is no target yet.
TEST_F(NavigationPackage, SetNearestNodeMakesTheControllerAndPlacesTheObject) {
    // Without a controller the object answers like a bad handle.
    EXPECT_EQ(Results("navigation.getNode(o), navigation.getSpeed(o), navigation.setTargetNode(o, 1)"), "nil,0,false");
    EXPECT_EQ(walker->GetNAVController(), nullptr);
    EXPECT_EQ(Results("navigation.setNearestNode(o, m)"), "true");
    ASSERT_NE(walker->GetNAVController(), nullptr);
    EXPECT_EQ(walker->GetFlags() & Object::kFlagHasNAVController, uint32_t(Object::kFlagHasNAVController));
    EXPECT_EQ(Results("navigation.getNode(o), navigation.getTargetNode(o)"), "8,nil");
    EXPECT_EQ(Results("object.getTranslation(o, object.kGlobalSpace)"), "2,0,2");
    EXPECT_NE(Mesh().GetNode(8).flags & SceneNavigationManager::kNodeOccupied, 0);
    // An object in no scene, a bad other object.
    EXPECT_EQ(Results("navigation.setNearestNode(loose, m), navigation.setNearestNode(o, 12)"), "false,false");
    // The refused call with a bad second handle has left the object on its node.
    EXPECT_EQ(Results("navigation.getNode(o)"), "8");
}

TEST_F(NavigationPackage, TargetsComeFromTheControllersRegion) {
    ASSERT_TRUE(Run("navigation.setNearestNode(o, m)"));
    // The rows run in order on one controller, and target is what the object holds after the call.
    // A refused call keeps the earlier target, which is why the last two rows still expect 6.
    const struct {
        const char* call;
        const char* result;
        const char* target;
    } cases[] = {
        {"navigation.setTargetNode(o, 9)", "false", "nil"},     // the lone node: another region
        {"navigation.setTargetNode(o, 10)", "false", "nil"},    // outside the mesh
        {"navigation.setTargetNode(o, 0)", "true", "0"},
        {"navigation.setNearestTargetNode(o, f)", "true", "6"},  // nearest of the region to (8, 0, 0)
        {"navigation.setNearestTargetNode(o, 12)", "false", "6"},
        {"navigation.setTargetNode(12, 0)", "false", "6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Results(c.call), c.result) << c.call;
        EXPECT_EQ(Results("navigation.getTargetNode(o)"), c.target) << c.call;
    }
    // A random target: never the last node of the region's list of nine.
    for (int i = 0; i < 20; ++i) {
        // The choice is random, so it is drawn repeatedly. Each draw must succeed and stay below
        // 9, inside the walker's own region.
        ASSERT_EQ(Results("navigation.setRandomTargetNode(o)"), "true");
        const double node = Number("navigation.getTargetNode(o)");
        EXPECT_LT(node, 9.0);
        EXPECT_NE(node, static_cast<double>(Mesh().GetRegion(0)[8]));
    }
    EXPECT_EQ(Results("navigation.setRandomTargetNode(m)"), "false");  // no controller
}

TEST_F(NavigationPackage, MotionSettingsAndStateReachTheController) {
    ASSERT_TRUE(Run("navigation.setNearestNode(o, m)"));
    NAVController& c = *walker->GetNAVController();
    // A negative acceleration is stored as given, whereas the negative speed limit below is raised
    // to 0.
    ASSERT_TRUE(Run("navigation.setAcceleration(o, -2) navigation.setPathMaxLength(o, 4.5)"));
    EXPECT_EQ(c.GetAcceleration(), -2.0f);
    EXPECT_EQ(c.GetPathMaxLength(), 4.5f);
    ASSERT_TRUE(Run("navigation.setSpeedLimit(o, -3)"));
    EXPECT_EQ(c.GetSpeedLimit(), 0.0f);
    ASSERT_TRUE(Run("navigation.setSpeedLimit(o, 3)"));
    EXPECT_EQ(c.GetSpeedLimit(), 3.0f);
    ASSERT_TRUE(Run("navigation.setHeightOffset(o, 1.5)"));
    EXPECT_EQ(Results("object.getTranslation(o, object.kGlobalSpace)"), "2,1.5,2");
    // Setting the same offset again must not add to the height: it stays 1.5 and does not become
    // 3.
    ASSERT_TRUE(Run("navigation.setHeightOffset(o, 1.5)"));
    EXPECT_EQ(Results("object.getTranslation(o, object.kGlobalSpace)"), "2,1.5,2");

    // A walk of one frame: speed, velocity and distance as the controller has them.
    ASSERT_TRUE(Run("navigation.setAcceleration(o, 4)"));
    ASSERT_EQ(Results("navigation.setTargetNode(o, 0)"), "true");
    c.RunOneFrame(0.5f);
    EXPECT_EQ(Results("navigation.getSpeed(o)"), "1");
    EXPECT_TRUE(TestSupport::VectorNear(Triple("navigation.getVelocity(o)"), c.GetVelocity(), 1e-6f));
    EXPECT_NEAR(Number("navigation.getTargetNodeDistance(o)"), c.GetTargetDistance(), 1e-6);
    EXPECT_GT(c.GetTargetDistance(), 0.0f);

    // Bad handles: neutral answers, setters change nothing.
    EXPECT_EQ(Results("navigation.getVelocity(m)"), "0,0,0");
    EXPECT_EQ(Results("navigation.getTargetNodeDistance(12), navigation.getSpeed(s)"), "0,0");
    ASSERT_TRUE(Run("navigation.setSpeedLimit(m, 7) navigation.setPathMaxLength(12, 1)"));
}

// Ten nodes make 10 the first index outside the mesh. Node 4 is the centre of the grid and so not
// on the border, while node 3 at (1, 0, 0) lies on an edge.
TEST_F(NavigationPackage, NodeFunctionsAnswerOnlyForNodesOfTheMesh) {
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"navigation.getNodeTranslation(s, 5)", "1,0,2"},
        {"navigation.getNodeTranslation(s, 10)", "nil,nil,nil"},
        {"navigation.getNodeTranslation(o, 5)", "nil,nil,nil"},
        {"navigation.isNodeOnBorder(s, 4)", "false"},
        {"navigation.isNodeOnBorder(s, 3)", "true"},
        {"navigation.isNodeOnBorder(s, 10)", "false"},
        {"navigation.isNodeEnabled(s, 4)", "true"},
        {"navigation.isNodeEnabled(s, 10)", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.result) << c.call;
    ASSERT_TRUE(Run("navigation.enableNode(s, 4, false)"));
    EXPECT_EQ(Results("navigation.isNodeEnabled(s, 4)"), "false");
    ASSERT_TRUE(Run("navigation.enableNode(s, 4, true)"));
    EXPECT_EQ(Results("navigation.isNodeEnabled(s, 4)"), "true");
    // An index outside the mesh, or one past any 32-bit node count, touches nothing.
    ASSERT_TRUE(Run("navigation.enableNode(s, 10, false) navigation.enableNode(s, 4294967296, false)"));
    ASSERT_TRUE(Run("navigation.enableNode(o, 4, false)"));
    for (uint32_t i = 0; i < Mesh().GetNodeCount(); ++i)
        EXPECT_EQ(Mesh().GetNode(i).flags & SceneNavigationManager::kNodeDisabled, 0) << i;
}

TEST_F(NavigationPackage, ABoxActsTheSameWithItsCornersInEitherOrderAndTakesItsFaces) {
    // The box x 1 .. 2, y -1 .. 1, z 0 .. 1: nodes on its faces included.
    const char* orders[] = {
        "navigation.enableNodesInBox(s, 1, -1, 0, 2, 1, 1, false)",
        "navigation.enableNodesInBox(s, 2, 1, 1, 1, -1, 0, false)",
        "navigation.enableNodesInBox(s, 1, 1, 0, 2, -1, 1, false)",
    };
    for (const char* call : orders) {
        SCOPED_TRACE(call);
        // All nodes are enabled again first, so that one order's result cannot hide a failure of
        // the next.
        ASSERT_TRUE(Run("navigation.enableNodesInBox(s, -10, -10, -10, 10, 10, 10, true)"));
        ASSERT_TRUE(Run(call));
        for (uint32_t i = 0; i < Mesh().GetNodeCount(); ++i) {
            const Vector3& p = Mesh().GetNode(i).position;
            // Nodes 3, 4, 6 and 7 are inside. All nodes have y = 0 and no z is below 0, so those
            // bounds need no test here.
            const bool inside = p.x >= 1 && p.x <= 2 && p.z <= 1;
            EXPECT_EQ(Results("navigation.isNodeEnabled(s, " + std::to_string(i) + ")"), inside ? "false" : "true") << i;
        }
    }
    ASSERT_TRUE(Run("navigation.enableNodesInBox(o, -10, -10, -10, 10, 10, 10, true)"));  // bad handle
    // Node 3 is still disabled from the last order, so this would turn true if the call with an
    // object handle had reached the mesh.
    EXPECT_EQ(Results("navigation.isNodeEnabled(s, 3)"), "false");
}

}  // namespace
