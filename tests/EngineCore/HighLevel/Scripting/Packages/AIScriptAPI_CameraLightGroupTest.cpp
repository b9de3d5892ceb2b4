// The camera, light and group packages on real attribute blocks: the camera's stored and clamped
// settings and its projection corrected for the viewport rotation, the light's flags and wrapping
// colour, the group's children as new handles; objects without the block answer like bad handles.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/MathExpect.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <cmath>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Fixture with three objects the scripts see as globals: 'cam' has a camera block, 'lamp' a light
// block, and 'plain' is created with type 0, so it can stand for an object lacking either block.
class BlockPackages : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
        camera = factory->CreateObject(Object::kTypeCamera, 1);
        light = factory->CreateObject(Object::kTypeLight, 2);
        plain = factory->CreateObject(0, 3);
        SetHandle("cam", Handle::kObject, camera);
        SetHandle("lamp", Handle::kObject, light);
        SetHandle("plain", Handle::kObject, plain);
    }
    void TearDown() override {
        // The tests turn the viewport on the kernel's device, so the rotation is put back to 0
        // first, while the kernel is still set up. Children are then detached and released before
        // their parent 'plain', and the base part goes last.
        Kernel::GetInstance()->GetGraphicDevice()->SetViewportRotation(0);
        for (Object* o : children) {
            o->SetParent(nullptr, false);
            o->Release();
        }
        camera->Release();
        light->Release();
        plain->Release();
        ScriptPackageFixture::TearDown();
    }
    // Direct access to the camera's block, to compare it with what the script reports. The cast is
    // unchecked and fits because the object was created with the camera type.
    ObjectCameraAttributes& Lens() { return *static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)); }

    Object* camera = nullptr;
    Object* light = nullptr;
    Object* plain = nullptr;
    // Children created by a test. The fixture keeps the reference from CreateObject and gives it
    // back in TearDown.
    std::vector<Object*> children;
};

TEST_F(BlockPackages, CameraSettingsStoreClampOrPassThrough) {
    // The field of view is in degrees for the script, but the block keeps half the angle in
    // radians, as the tangent taken in the render map test shows. The conversion is why a
    // tolerance is needed.
    EXPECT_NEAR(Number("camera.getFieldOfView(cam)"), 22.0, 1e-4);
    // Rows run in order on the same objects. The blur and distortion factors are held between 0
    // and 1, so 2 reads back as 1 and -1 as 0, and 0/0, which is NaN in Lua, reads as 0. The focus
    // range's upper end is cut at 0 but not at the top, so 1e9 survives. View distances and the
    // aspect scale keep even negative values.
    const struct {
        const char* set;
        const char* get;
        const char* expected;
    } cases[] = {
        {"camera.setMotionBlurFactor(cam, 2)", "camera.getMotionBlurFactor(cam)", "1"},
        {"camera.setMotionBlurFactor(cam, -1)", "camera.getMotionBlurFactor(cam)", "0"},
        {"camera.setMotionBlurFactor(cam, 0.5)", "camera.getMotionBlurFactor(cam)", "0.5"},
        {"camera.setDepthBlurFactor(cam, 0/0)", "camera.getDepthBlurFactor(cam)", "0"},
        {"camera.setDistortionFactor(cam, 3)", "camera.getDistortionFactor(cam)", "1"},
        {"camera.setDistortionAmplitude(cam, -3)", "camera.getDistortionAmplitude(cam)", "0"},
        {"camera.setDepthBlurFocusRangeMax(cam, -5)", "camera.getDepthBlurFocusRangeMax(cam)", "0"},
        {"camera.setDepthBlurFocusRangeMax(cam, 1e9)", "camera.getDepthBlurFocusRangeMax(cam)", "1000000000"},
        {"camera.setDepthBlurFocusRangeMin(cam, 2.5)", "camera.getDepthBlurFocusRangeMin(cam)", "2.5"},
        {"camera.setDistortionFrequency(cam, -7)", "camera.getDistortionFrequency(cam)", "-7"},
        {"camera.setDistortionTiling(cam, 4)", "camera.getDistortionTiling(cam)", "4"},
        {"camera.setAspectRatioScale(cam, -2)", "camera.getAspectRatioScale(cam)", "-2"},
        {"camera.setMinViewDistance(cam, -1)", "camera.getMinViewDistance(cam)", "-1"},
        {"camera.setMaxViewDistance(cam, 50)", "camera.getMaxViewDistance(cam)", "50"},
        // No camera block: the neutral results, and setters change nothing.
        {"camera.setAspectRatioScale(plain, 5)", "camera.getAspectRatioScale(plain)", "1"},
        {"", "camera.getMaxViewDistance(lamp)", "0"},
        {"", "camera.projectPoint(plain, 1, 2, 3)", "0,0,0"},
        {"", "camera.isPointInFrustum(plain, 0, 0, -5)", "false"},
    };
    for (const auto& c : cases) {
        // An empty setter marks a row that just reads.
        if (*c.set) {
            ASSERT_TRUE(Run(c.set)) << c.set;
        }
        EXPECT_EQ(Results(c.get), c.expected) << c.set;
    }
    ASSERT_TRUE(Run("camera.setFieldOfView(cam, 60)"));
    EXPECT_NEAR(Number("camera.getFieldOfView(cam)"), 60.0, 1e-4);
}

TEST_F(BlockPackages, ProjectionFollowsTheViewportRotation) {
    GFXDevice& device = *Kernel::GetInstance()->GetGraphicDevice();
    camera->GetTransform().SetTranslation(Vector3(1, 2, 10), kGlobalSpace);
    // The order matters: the global matrix has to hold the new position before the projection
    // step, whose inverse matrix is used right after.
    camera->GetTransform().ComputeGlobalMatrix();
    Lens().ComputeProjectionMatrix(1.5f, 0.0f);
    // The world point the view-projection maps to (0.5, 0.2, 0.6).
    const Vector3 world = Lens().inverseViewProjectionMatrix.TransformPoint(Vector3(0.5f, 0.2f, 0.6f));
    // std::to_string writes six decimals, so the script gets slightly rounded coordinates. The
    // tolerances below leave room for that.
    const std::string point = std::to_string(world.x) + ", " + std::to_string(world.y) + ", " + std::to_string(world.z);
    // A quarter turn maps (x, y) to (-y, x), so (0.5, 0.2) becomes (-0.2, 0.5) at 90, and depth is
    // untouched. 45 is not a quarter turn and leaves the point as at 0.
    const struct {
        int16_t rotation;
        Vector3 screen;
    } cases[] = {{0, Vector3(0.5f, 0.2f, 0.6f)},
                 {90, Vector3(-0.2f, 0.5f, 0.6f)},
                 {180, Vector3(-0.5f, -0.2f, 0.6f)},
                 {-90, Vector3(0.2f, -0.5f, 0.6f)},
                 {45, Vector3(0.5f, 0.2f, 0.6f)}};
    for (const auto& c : cases) {
        device.SetViewportRotation(c.rotation);
        EXPECT_TRUE(TestSupport::VectorNear(Triple("camera.projectPoint(cam, " + point + ")"), c.screen, 1e-4f))
            << c.rotation;
        const std::string screen = std::to_string(c.screen.x) + ", " + std::to_string(c.screen.y) + ", " +
                                   std::to_string(c.screen.z);
        // The turned screen point has to lead back to the same world point, so unprojecting must
        // undo the rotation that projecting applied.
        EXPECT_TRUE(TestSupport::VectorNear(Triple("camera.unprojectPoint(cam, " + screen + ")"), world, 1e-3f))
            << c.rotation;
    }
    // The camera looks down -Z: a point ahead is inside, one behind is not, a sphere reaching in is.
    device.SetViewportRotation(0);
    EXPECT_EQ(Results("camera.isPointInFrustum(cam, 1, 2, 0)"), "true");
    EXPECT_EQ(Results("camera.isPointInFrustum(cam, 1, 2, 20)"), "false");
    // The camera stands at z 10. This sphere's centre at 11 is behind it, but with radius 5 it
    // reaches to z 6, in front of the camera. The next one, at 20, reaches just to 15 and stays
    // behind.
    EXPECT_EQ(Results("camera.isSphereInFrustum(cam, 1, 2, 11, 5)"), "true");
    EXPECT_EQ(Results("camera.isSphereInFrustum(cam, 1, 2, 20, 5)"), "false");
}

TEST_F(BlockPackages, ARenderMapCameraProjectsSquareOnAPortraitScreen) {
    // At the origin looking down -Z, on a 320 x 480 target.
    InitGraphics();
    // An ASSERT that fails inside InitGraphics leaves that function but not this test, so the test
    // has to stop itself here.
    if (HasFatalFailure()) return;
    camera->GetTransform().ComputeGlobalMatrix();
    const float reach = 10.0f * std::tan(Lens().fieldOfView);  // half the view's height at 10 units
    // 0.8 of the view's half height to the right: inside a square view, beyond a portrait one's edge.
    const std::string side = "camera.isPointInFrustum(cam, " + std::to_string(0.8f * reach) + ", 0, -10)";
    // With height over width 1.5 the view's half width is reach / 1.5, about 0.67 of reach. The
    // ball spans 0.7 to 0.9 of reach, so it lies fully outside the portrait view and fully inside
    // the square one.
    const std::string ball = "camera.isSphereInFrustum(cam, " + std::to_string(0.8f * reach) + ", 0, -10, " +
                             std::to_string(0.1f * reach) + ")";
    auto* map = static_cast<GFXRenderMap*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kRenderMap));
    ASSERT_NE(map, nullptr);
    // The screen is tried again after the render map to show that the square projection does not
    // stick to the camera.
    const struct {
        const char* name;
        GFXRenderMap* map;
        float aspect;  // height over width of what the camera renders into
        const char* inside;
    } cases[] = {{"screen", nullptr, 1.5f, "false"}, {"render map", map, 1.0f, "true"}, {"screen again", nullptr, 1.5f, "false"}};
    for (const auto& c : cases) {
        Lens().SetRenderMap(c.map);
        const Vector3 p = Triple("camera.projectPoint(cam, 1, 1, -10)");
        // The point has equal x and y, so the projected values differ just by the aspect: on the
        // screen x is 1.5 times y, in the square map they are equal.
        EXPECT_NEAR(p.x, c.aspect * p.y, 1e-5f) << c.name;
        EXPECT_NEAR(p.y, 1.0f / reach, 1e-5f) << c.name;
        // The refresh leaves the block with this projection, matrices and frustum.
        EXPECT_NEAR(Lens().projectionMatrix.m[0], c.aspect * Lens().projectionMatrix.m[5], 1e-5f) << c.name;
        const Vector3 w = Triple("camera.unprojectPoint(cam, 0.5, 0.5, 0.5)");
        // Unprojecting goes the other way: equal screen coordinates give a world x smaller than y
        // by the aspect.
        EXPECT_NEAR(w.x * c.aspect, w.y, 1e-4f) << c.name;
        EXPECT_EQ(Results(side), c.inside) << c.name;
        EXPECT_EQ(Results(ball), c.inside) << c.name;
    }
    // Released after the last row has set the camera's render map to null, so the camera no longer
    // refers to it.
    map->Release();
}

TEST_F(BlockPackages, LightColoursWrapAndFlagsStayApart) {
    auto* block = static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
    block->kind = ObjectLightAttributes::kKindDirectional;
    // Two flags are set so that clearing the active one later can be seen to leave the dynamic one
    // alone.
    block->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
    ASSERT_TRUE(Run("light.setColor(lamp, 1, 0.5, 0)"));
    // Red sits in the top byte and alpha, FF, in the lowest. 0.5 * 255 is 127.5, cut to 127 or
    // 0x7F, and reading it back gives 127 / 255, about 0.498.
    EXPECT_EQ(block->colour.Value, 0xFF7F00FFu);
    EXPECT_EQ(Results("light.getColor(lamp)"), "1,0.49803924560546875,0");
    ASSERT_TRUE(Run("light.setColor(lamp, -1, 2, 0.999)"));
    // Values above 1 wrap: 2 * 255 is 510, whose low byte is 254 or 0xFE. 0.999 * 255 is 254.7,
    // cut to the same 254. The negative red ends at 0.
    EXPECT_EQ(block->colour.Value, 0x00FEFEFFu);
    ASSERT_TRUE(Run("light.setColor(lamp, 1.2, 0, 0)"));
    // 1.2 * 255 is 306, and 306 - 256 leaves 50.
    EXPECT_EQ(block->colour.GetR8(), 50u);
    ASSERT_TRUE(Run("light.setActive(lamp, false)"));
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"light.isActive(lamp)", "false"},
        {"light.isDynamic(lamp)", "true"},
        {"light.getType(lamp)", "2"},
        {"light.getType(lamp) == light.kTypeDirectional", "true"},
        {"light.getType(plain)", "nil"},
        {"light.isDynamic(cam)", "false"},
        {"light.getColor(plain)", "0,0,0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.expected) << c.call;
    // The number 1 is accepted as true here, not just a boolean.
    ASSERT_TRUE(Run("light.setActive(lamp, 1)"));
    EXPECT_TRUE(block->flags & ObjectLightAttributes::kFlagActive);
}

TEST_F(BlockPackages, GroupChildrenComeAsNewHandles) {
    for (uint32_t id = 10; id < 12; ++id) {
        Object* child = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, id);
        // Runs on both passes, so the second one asks for a group block that is already there and
        // must still get true.
        ASSERT_TRUE(plain->AddAttributes(Object::kTypeGroup));
        ASSERT_TRUE(plain->AddChild(child));
        // Kept for TearDown, which detaches and releases the children.
        children.push_back(child);
    }
    EXPECT_EQ(Results("group.getSubObjectCount(plain)"), "2");
    EXPECT_EQ(Results("group.getSubObjectCount(cam)"), "0");
    EXPECT_EQ(Results("object.getHashCode(group.getSubObjectAt(plain, 1))"), "11");
    // A negative index reads as 0 and gives the first child, 10, whereas index 2 is past the end
    // and gives nil.
    EXPECT_EQ(Results("object.getHashCode(group.getSubObjectAt(plain, -1))"), "10");
    EXPECT_EQ(Results("group.getSubObjectAt(plain, 2)"), "nil");
    const std::vector<TestSupport::ScriptValue> two = Call("group.getSubObjectAt(plain, 0), group.getSubObjectAt(plain, 0)");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0].handle, two[1].handle);
    // The handles differ but lead to the same object, so comparing two handles in a script does
    // not tell whether they name the same child.
    EXPECT_EQ(host->FindHandle(two[0].handle)->object, host->FindHandle(two[1].handle)->object);
}

}  // namespace
