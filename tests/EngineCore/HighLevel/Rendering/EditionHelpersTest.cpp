// The edition-mode helper drawing on the headless GL device: present only in kernel mode 0, its helper
// meshes and materials, the order of its passes and queues, the gizmo head materials, the selected
// shapes' colours, the primitive kinds, the terrain helpers with hostile indices and sizes, and the axis
// tripod read back from the frame.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SceneDrawingFixture.h"
#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererEditionManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

using namespace TextureTesting;
using namespace RenderingTesting;
using Manager = EngineCore::RendererEditionManager;

namespace {

// What the drawing told its observer, as "step" or "step mesh/material" or "step kind #colour".
std::vector<std::string> g_events;

// Turns one draw event into one line. A field at 0xFFFFFFFF is left out, and so is a colour of 0,
// so an event without a mesh reads "queue A/19 0 #111111FF": step, slash and material, kind,
// colour. With a mesh it reads "mesh 1/18", and a bare pass marker is just its step name. The
// expected strings of the tests depend on this exact form.
void Record(const Manager::DrawEvent& e, void*) {
    std::string line = e.step;
    char text[64];
    if (e.mesh != 0xFFFFFFFFu) line += " " + std::to_string(e.mesh);
    if (e.material != 0xFFFFFFFFu) line += "/" + std::to_string(e.material);
    if (e.kind != 0xFFFFFFFFu) line += " " + std::to_string(e.kind);
    if (e.color.Value) {
        std::snprintf(text, sizeof(text), " #%08X", e.color.Value);
        line += text;
    }
    g_events.push_back(line);
}

// Picks the recorded lines that begin with prefix, in drawing order. The match is on characters,
// not words: "queue" finds both queues, and "mesh 1/" needs its slash so that "mesh 13/3" is not
// taken for mesh 1.
std::vector<std::string> Starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& e : g_events)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
}

// Base of the tests here: a scene named Edition with the camera at z = 10, and the manager's draw
// events recorded into g_events. The observer is set through a static call and g_events is a
// global, so SetUp and TearDown must clear both around each test.
class EditionFixture : public SceneDrawingFixture {
protected:
    // The kernel mode is fixed at construction, before SetUp runs: 0 builds the edition managers,
    // 1 is what PlayerModeTest passes.
    explicit EditionFixture(uint32_t mode = 0) : SceneDrawingFixture(mode) {}

    void SetUp() override {
        SceneDrawingFixture::SetUp();
        // A fatal assertion only leaves the function it stands in, so the base's SetUp can fail
        // and still return here. Without this check MakeScene would run on a half-built device or
        // kernel.
        if (HasFatalFailure()) return;
        MakeScene("Edition", 0x000000FFu, Vector3(0, 0, 10));
        if (HasFatalFailure()) return;
        g_events.clear();
        Manager::SetDrawObserver(Record, nullptr);
    }
    void TearDown() override {
        // Dropped before the base takes the scene and renderer apart, so nothing drawn from here
        // on reaches Record.
        Manager::SetDrawObserver(nullptr, nullptr);
        SceneDrawingFixture::TearDown();
    }
    // Hides the base's Shape and gives the box no material. A test that needs a material calls
    // SceneDrawingFixture::Shape by its full name and then updates the object itself, as the
    // wireframe test does.
    Object* Shape(const Vector3& at, const Vector3& size) {
        Object* o = SceneDrawingFixture::Shape(Box(size), nullptr, at);
        o->Update(true);
        return o;
    }
    // Adds o to the selection without clearing the flags of others. The flag alone is not enough:
    // the edition manager works from a list that RebuildSelection gathers, so a test may flag
    // several objects by hand and rebuild once.
    void Select(Object* o) {
        o->GetEditionData()->flags |= ObjectEditionData::kFlagSelected;
        Edition()->RebuildSelection();
    }
    // The scene's side of edition mode: display flags, selection, gizmo and view state. Helpers()
    // is the renderer's side, which reads that state and draws. Both are null in mode 1.
    SceneEditionManager* Edition() const { return m_scene->GetEditionManager(); }
    Manager* Helpers() const { return m_renderer->GetEditionManager(); }
    // Forgets the events of the frame before, so a test sees one frame at a time. Primitives
    // queued by hand before the call are drawn with this frame and are gone from the queues
    // afterwards.
    void DrawFrame() {
        g_events.clear();
        ASSERT_TRUE(SceneDrawingFixture::DrawFrame());
    }
};

// Runs the same setup with kernel mode 1, where the edition managers must be absent.
class PlayerModeTest : public EditionFixture {
protected:
    PlayerModeTest() : EditionFixture(1) {}
};

class EditionHelpersTest : public EditionFixture {};

// Player mode ------------------------------------------------------------------------------------------

TEST_F(PlayerModeTest, HasNoManagerNoHelperResourcesAndDrawsNoHelper) {
    EXPECT_EQ(Kernel::GetInstance()->GetMode(), 1u);
    EXPECT_EQ(m_renderer->GetEditionManager(), nullptr);
    EXPECT_EQ(m_scene->GetEditionManager(), nullptr);
    // None of the sixteen edition meshes and twenty materials exist: the temporaries are the device's
    // material, the occlusion manager's box and its material, and the shadow casters' material.
    EXPECT_EQ(mFactory->GetTemporaryResourceCount(Resource::kMesh), 1u);
    EXPECT_EQ(mFactory->GetTemporaryResourceCount(Resource::kMaterial), 1u + 2u);
    EXPECT_EQ(m_camera->GetEditionData(), nullptr);
    // A light has helpers of its own in mode 0, so the empty event list below is not just the
    // result of a scene with nothing to mark.
    Add(Object::kTypeLight, Vector3(0, 0, 0));
    DrawFrame();
    EXPECT_TRUE(g_events.empty());
    // Even a direct request for the helpers has no manager to work with and answers false.
    EXPECT_FALSE(m_renderer->DrawEditionHelpers(m_camera));
}

// Resources --------------------------------------------------------------------------------------------

TEST_F(EditionHelpersTest, ModeZeroBuildsSixteenMeshesAndTwentyMaterials) {
    // Fatal, because the checks below go through this pointer.
    ASSERT_NE(Helpers(), nullptr);
    // Beside the renderer's own: the occlusion box with its material and the shadow casters' material.
    EXPECT_EQ(mFactory->GetTemporaryResourceCount(Resource::kMesh), 16u + 1u);
    EXPECT_EQ(mFactory->GetTemporaryResourceCount(Resource::kMaterial), 1u + 2u + 20u);  // the device's and ours
    // Subsets of each slot: the arrows, scale and rotate handles have a shaft and a head.
    const uint32_t subsets[16] = {1, 1, 1, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1};
    for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_NE(Helpers()->GetHelperMesh(i), nullptr) << i;
        EXPECT_EQ(Helpers()->GetHelperMesh(i)->GetSubsetCount(), subsets[i]) << i;
    }
    // Slot 8 is the ring that a point light and a bounding sphere draw three times; slot 1 is the
    // mesh of the cameras pass.
    EXPECT_EQ(Helpers()->GetHelperMesh(8)->GetSubset(0)->VertexBuffer->GetVertexCount(), 33u);
    EXPECT_EQ(Helpers()->GetHelperMesh(1)->GetSubset(0)->IndexBuffer->IndexCount, 1110u);
    struct Row {
        uint32_t material;
        uint32_t emissive, diffuse;
    };
    // Slots 0 and 1, 6 and 7, 16 and 17 are pairs of one colour: the first of each holds it as
    // diffuse, the second as emissive. Slot 0 has diffuse 0x800000FF over black emissive, slot 1
    // the reverse. Slot 18 is black in both.
    const Row rows[] = {{0, 0x000000FF, 0x800000FF}, {1, 0x800000FF, 0x000000FF}, {6, 0x000000FF, 0x808000FF},
                        {7, 0x808000FF, 0x000000FF}, {16, 0x000000FF, 0x404040FF}, {17, 0x404040FF, 0x000000FF},
                        {18, 0x000000FF, 0x000000FF}};
    for (const Row& r : rows) {
        const GFXMaterial* m = Helpers()->GetHelperMaterial(r.material);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Emissive.Value, r.emissive) << r.material;
        EXPECT_EQ(m->Diffuse.Value, r.diffuse) << r.material;
        EXPECT_EQ(m->Specular.Value, 0x000000FFu) << r.material;
    }
}

// Order ------------------------------------------------------------------------------------------------

TEST_F(EditionHelpersTest, PassesRunInTheirFixedOrderEachOnItsFlag) {
    m_scene->CreateTerrain();
    // All flags at once, so that the whole fixed order shows in a single frame.
    Edition()->GetSettings().displayFlags = 0xFFFFFFFFu;
    DrawFrame();
    std::vector<std::string> want = {"pre-terrain", "colliders", "reflectors", "navigation", "terrain selection", "cameras",
                                     "plain objects", "lights", "sensors", "groups", "occluders", "sfx"};
    auto passesOf = [&]() {
        std::vector<std::string> passes;
        // Pass markers carry neither a slash nor a colour, which separates them from the mesh and
        // queue lines between them. The tag label and sector steps are bare names too and are
        // taken out by name.
        for (const std::string& e : g_events)
            if (e.find_first_of("/#") == std::string::npos && e != "tag labels" && e != "sectors") passes.push_back(e);
        return passes;
    };
    EXPECT_EQ(passesOf(), want);

    // The default flags 0x2203FF: every object pass and the pre-terrain step (0x20000); no navigation
    // (0x1000), no tag labels.
    want.erase(want.begin() + 3);
    // The value is 0x200000 + 0x20000 + 0x3FF. The entry just erased, index 3 of the list, was the
    // navigation pass.
    Edition()->GetSettings().displayFlags = 0x2203FFu;
    DrawFrame();
    EXPECT_EQ(passesOf(), want);
    // Of the default value only 0x200000 stays: the object passes and the pre-terrain step go,
    // while terrain selection still runs.
    Edition()->GetSettings().displayFlags = 0x200000u;
    DrawFrame();
    EXPECT_EQ(Starting("terrain selection").size(), 1u);  // not a flag of its own
    EXPECT_TRUE(Starting("cameras").empty());
    EXPECT_TRUE(Starting("pre-terrain").empty());
}

// A draw callback whose bits choose what is queued. The order is fixed by the code, not by the
// bits: line, text, line. The two lines differ in colour so their order within the queue can be
// told from the events.
void QueueSome(Manager* m, uintptr_t which) {
    if (which & 1) m->AddLine(Vector3(0, 0, 0), Vector3(1, 1, 0), 0x111111FFu);
    if (which & 2) m->AddText("label", Vector2(0, 0), 0.03f, 0x222222FFu);
    if (which & 4) m->AddLine(Vector3(0, 1, 0), Vector3(1, 0, 0), 0x333333FFu);
}

// Lines go to queue A and text to queue B. The label is added between the two lines, yet it must
// be drawn after both, while the lines keep the order in which they were added.
TEST_F(EditionHelpersTest, QueueADrawsBeforeQueueBAndBothEmptyAfterwards) {
    // With no flags the display passes queue nothing of their own, so the queue events are those
    // of the callback.
    Edition()->GetSettings().displayFlags = 0;
    Manager::DrawCallback callback;
    callback.function = QueueSome;
    // 2 + 1 + 4 = 7, so QueueSome adds all three primitives.
    callback.userValue = 2 | 1 | 4;
    ASSERT_TRUE(Helpers()->AddDrawCallback(callback));
    DrawFrame();
    EXPECT_EQ(Starting("queue"),
              (std::vector<std::string>{"queue A/19 0 #111111FF", "queue A/19 0 #333333FF", "queue B/19 8 #222222FF"}));
    // The argument chooses the queue: false is A, true is B. If a frame left either filled, its
    // primitives would be drawn again with the next one.
    EXPECT_EQ(Helpers()->GetQueueCount(false), 0u);
    EXPECT_EQ(Helpers()->GetQueueCount(true), 0u);
}

// Only the label is queued, so A has no entry. Drawing that stopped at an empty A would lose the
// label and leave B filled.
TEST_F(EditionHelpersTest, QueueBIsDrawnWhenQueueAIsEmpty) {
    Edition()->GetSettings().displayFlags = 0;
    Manager::DrawCallback callback;
    callback.function = QueueSome;
    callback.userValue = 2;
    ASSERT_TRUE(Helpers()->AddDrawCallback(callback));
    DrawFrame();
    EXPECT_EQ(Starting("queue"), (std::vector<std::string>{"queue B/19 8 #222222FF"}));
    EXPECT_EQ(Helpers()->GetQueueCount(true), 0u);
}

TEST_F(EditionHelpersTest, QueuedTextIsACopyThatOutlivesTheCallersString) {
    {
        std::string text = "a tag that goes away before the queue is drawn";
        ASSERT_TRUE(Helpers()->AddText(text.c_str(), Vector2(0, 0), 0.03f, 0xFFFFFFFFu));
        // Overwrites the characters in place before the string goes away. A queue that had kept
        // the pointer would then show x's, even if the freed memory were never used again.
        text.assign(text.size(), 'x');
    }
    // No frame has been drawn since AddText, so the entry is still in the queue to be read.
    ASSERT_EQ(Helpers()->GetQueueCount(true), 1u);
    EXPECT_STREQ(Helpers()->GetPrimitiveText(Helpers()->GetQueued(true, 0)),
                 "a tag that goes away before the queue is drawn");
    // A null text is accepted and queued as an empty string, at index 1 behind the first label.
    EXPECT_TRUE(Helpers()->AddText(nullptr, Vector2(0, 0), 0.03f, 0xFFFFFFFFu));
    EXPECT_STREQ(Helpers()->GetPrimitiveText(Helpers()->GetQueued(true, 1)), "");
}

// Selection ------------------------------------------------------------------------------------------

TEST_F(EditionHelpersTest, SelectedShapesDrawWhiteTheLastGreenAllGreyWhenGreyed) {
    Edition()->GetSettings().displayFlags = 0;
    Object* a = Shape(Vector3(-1.5f, 0, 0), Vector3(1, 1, 1));
    Object* b = Shape(Vector3(1.5f, 0, 0), Vector3(1, 1, 1));
    // Flagged by hand and not rebuilt here: Select(b) rebuilds the list once with both objects in
    // it.
    a->GetEditionData()->flags |= ObjectEditionData::kFlagSelected;
    Select(b);
    DrawFrame();
    // The object that comes last in the selection, b here, gets the green and the one before it
    // the white.
    EXPECT_EQ(Starting("selected"), (std::vector<std::string>{"selected shape #FFFFFFFF", "selected shape #218851FF"}));
    // Greying overrides both colours, so the last selected shape no longer stands out.
    Edition()->GetViewState().selectionGreyed = 1;
    DrawFrame();
    EXPECT_EQ(Starting("selected"), (std::vector<std::string>{"selected shape #444444FF", "selected shape #444444FF"}));
}

TEST_F(EditionHelpersTest, ASelectedShapesHighlightIsAWireframeThatThisDriverDoesNotDraw) {
    Edition()->GetSettings().displayFlags = 0;
    // Red, so that a filled green highlight would show at once in the pixels read below.
    Object* box = SceneDrawingFixture::Shape(Box(Vector3(2, 2, 2)), Material(0xFF0000FFu), Vector3(0, 0, 0));
    box->Update(true);
    Select(box);
    DrawFrame();
    // The event is reported although no pixel changes, so the list of events and the picture are
    // checked separately.
    EXPECT_EQ(Starting("selected"), (std::vector<std::string>{"selected shape #218851FF"}));
    // The box keeps its own colour: no solid green is painted over it.
    for (auto [x, y] : {std::pair{kWidth / 2 + 40, kHeight / 2 - 40}, {kWidth / 2 - 40, kHeight / 2 + 40}})
        EXPECT_TRUE(Near(ReadPixel(x, y), 255, 0, 0, 1)) << x << "," << y;
}

TEST_F(EditionHelpersTest, ObjectPassesDrawTheirKindsHelpers) {
    Edition()->GetSettings().displayFlags = 0x2203FFu;
    Object* other = Add(Object::kTypeCamera, Vector3(1, 0, 0));
    Object* light = Add(Object::kTypeLight, Vector3(-1, 0, 0));
    // The three rings and one sphere counted below belong to a point light, so the kind is set
    // rather than left at its default.
    static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight))->kind = ObjectLightAttributes::kKindPoint;
    // A type mask of 0 makes a plain object, the kind that is marked with a cube.
    Add(0, Vector3(0, 1, 0));
    DrawFrame();
    const std::vector<std::string> cameraMeshes = Starting("mesh 1/");
    ASSERT_FALSE(cameraMeshes.empty());
    EXPECT_EQ(cameraMeshes[0], "mesh 1/18");  // not selected: the dark material at half opacity
    EXPECT_EQ(Starting("mesh 0/7").size(), 1u);  // the plain object's cube
    EXPECT_EQ(Starting("mesh 8/11").size(), 3u);  // the point light's rings and its sphere
    EXPECT_EQ(Starting("mesh 5/11").size(), 1u);
    other->GetEditionData()->flags |= ObjectEditionData::kFlagSelected;
    Edition()->RebuildSelection();
    DrawFrame();
    // Once selected, the camera is drawn with material 17 instead of 18.
    EXPECT_EQ(Starting("mesh 1/")[0], "mesh 1/17");
    // The unselected camera was drawn with this shared material at half opacity. It must be back
    // at 255, or later drawings with it would come out translucent.
    EXPECT_EQ(Helpers()->GetHelperMaterial(18)->Opacity, 255);
}

// The world matrix of the first device draw after each helper step (by the step's index in g_events).
std::vector<std::pair<size_t, Matrix44>> g_worlds;

// Called on a device draw; keeps the world matrix of the first draw after the latest helper step.
// With five events recorded, the first draw is stored under index 4 and further draws are ignored
// until a sixth event arrives. Draws before any helper event are skipped.
void RecordWorld(const GFXDevice& device, void*) {
    if (g_events.empty() || (!g_worlds.empty() && g_worlds.back().first == g_events.size() - 1)) return;
    g_worlds.emplace_back(g_events.size() - 1, device.WorldMatrix);
}

// The cube's scale follows its distance from the camera. At z = -10 the distance is 20 and the
// scale 0.5; at z = 6 it is 4 and 0.1, so 0.025 per unit. At the camera itself the distance is 0,
// and the least size of 0.001 keeps the matrix from collapsing.
TEST_F(EditionHelpersTest, APlainObjectsCubeGrowsWithItsDistanceAndKeepsALeastSize) {
    Edition()->GetSettings().displayFlags = Manager::kHelperPlainObjects;
    Object* plain = Add(0, Vector3(0, 0, 0));
    mDevice->PrimitivesObserver = RecordWorld;
    // The camera stands at (0, 0, 10) looking down -Z.
    const struct {
        Vector3 at;
        float scale;
    } cases[] = {{Vector3(0, 0, -10), 0.5f}, {Vector3(0, 0, 6), 0.1f}, {Vector3(0, 0, 10), 0.001f}};
    for (const auto& c : cases) {
        plain->GetTransform().SetTranslation(c.at, kGlobalSpace);
        plain->Update(true);
        // Must be emptied together with g_events, which DrawFrame clears: the stored indices point
        // into that list and would name the wrong events in the new frame.
        g_worlds.clear();
        DrawFrame();
        std::vector<Matrix44> cubes;
        for (const auto& w : g_worlds)
            if (g_events[w.first] == "mesh 0/7") cubes.push_back(w.second);
        // Fatal, because cubes[0] is read below.
        ASSERT_EQ(cubes.size(), 1u) << c.at.z;
        for (int row = 0; row < 3; ++row) {
            // The first three rows hold the object's axes, so the length of a row is the scale
            // along that axis. The translation is in the fourth row, which is why m[14] below is
            // the z position.
            const float* r = &cubes[0].m[4 * row];
            // The tolerance is a share of the expected scale, so the smallest case, 0.001, is
            // checked as strictly as 0.5.
            EXPECT_NEAR(std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), c.scale, c.scale * 1e-4f) << c.at.z;
        }
        EXPECT_NEAR(cubes[0].m[14], c.at.z, 1e-5f);
    }
    mDevice->PrimitivesObserver = nullptr;
}

TEST_F(EditionHelpersTest, SelectedObjectsGetBoundingVolumesAndTagsGetLabels) {
    Object* box = Shape(Vector3(0, 0, 0), Vector3(2, 2, 2));
    ASSERT_TRUE(m_scene->SetObjectTag(String("Crate"), box->GetID()));
    // Just the two helpers under test, so the counts below are not mixed with other passes.
    Edition()->GetSettings().displayFlags = Manager::kHelperBoundingVolumes | Manager::kHelperTagLabels;
    Select(box);
    DrawFrame();
    // Twelve lines are the edges of the bounding box; the three rings of mesh 8 are the bounding
    // sphere, and the single text is the tag.
    EXPECT_EQ(Starting("queue A/19 0 #008080FF").size(), 12u);
    EXPECT_EQ(Starting("mesh 8/5").size(), 3u);
    EXPECT_EQ(Starting("queue B/19 8 #FFFFFFFF").size(), 1u);
    // Out of the camera's view the tag gets no label.
    box->GetTransform().SetTranslation(Vector3(0, 0, 40), kGlobalSpace);
    // At z = 40 the object is behind the camera, which stands at z = 10 and looks down -Z.
    box->Update(true);
    DrawFrame();
    EXPECT_TRUE(Starting("queue B").empty());
}

TEST_F(EditionHelpersTest, NavigationPathsDrawFiveSegmentsPerPairOfNodes) {
    SceneNavigationManager* mesh = m_scene->GetNavigationManager();
    ASSERT_NE(mesh, nullptr);
    // Four nodes in a row, one unit apart, so farther targets can give longer paths. They are
    // added before Build.
    for (float x : {0.0f, 1.0f, 2.0f, 3.0f}) ASSERT_TRUE(mesh->AddNode(Vector3(x, 0, 0)));
    mesh->Build();
    Object* walker = Add(0, Vector3(0, 0, 0));
    ASSERT_TRUE(walker->CreateNAVController());
    // The controller was created after the object had joined the scene, so the scene's cache is
    // brought up to date for it by hand.
    m_scene->UpdateObjectFastAccessCache(walker);
    NAVController& nav = *walker->GetNAVController();
    nav.SetCurrentNode(static_cast<int32_t>(mesh->FindNearestNode(Vector3(0, 0, 0))));
    // A path of one node draws nothing; of n nodes, five segments per consecutive pair.
    uint32_t longest = 0;
    for (float target : {0.0f, 1.0f, 2.0f, 3.0f}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(nav.SetTargetNode(static_cast<int32_t>(mesh->FindNearestNode(Vector3(target, 0, 0)))));
        // A tiny step, so the walker has hardly moved when the path is read.
        nav.RunOneFrame(0.0001f);
        // Taken from the controller rather than assumed, since the test does not fix how many
        // nodes a path has.
        const uint32_t nodes = nav.GetPath().GetCount();
        longest = std::max(longest, nodes);
        Edition()->GetSettings().displayFlags = Manager::kHelperNavigation;
        DrawFrame();
        EXPECT_EQ(Starting("navigation").size(), 1u);
        // Four nodes make three pairs and 15 lines; one node makes none. The condition also covers
        // a path of 0 nodes, where the unsigned nodes - 1 would wrap around.
        EXPECT_EQ(Starting("queue A/19 0 #FF00FFFF").size(), nodes < 2 ? 0u : 5u * (nodes - 1));
        // Without the flag, no path.
        Edition()->GetSettings().displayFlags = 0;
        DrawFrame();
        EXPECT_TRUE(Starting("queue").empty());
    }
    // Keeps the loop from passing on empty or very short paths alone: at least one path must have
    // had two pairs of nodes.
    EXPECT_GE(longest, 3u);
}

// The first half calls AddDynamicsHelpers directly and reads the queue; the second goes through
// the selection and a drawn frame and counts events.
TEST_F(EditionHelpersTest, PhysicsBodiesAndBallJointsOfSelectedObjects) {
    Object* body = Add(0, Vector3(1, 0, 0));
    Object* other = Add(0, Vector3(3, 0, 0));
    ASSERT_TRUE(body->CreateDYNController());
    DYNController& dyn = *body->GetDYNController();
    dyn.CreateSphereBody(0.5f);
    dyn.SetOffset(Vector3(0, 1, 0));
    ASSERT_TRUE(dyn.CreateBallJoint(7, other));
    // The anchor is relative to the body: (1, 0, 0) from an object at (1, 0, 0) is (2, 0, 0) in
    // the world, where the first joint line ends and the second begins.
    dyn.SetBallJointAnchor(7, Vector3(1, 0, 0));
    Helpers()->AddDynamicsHelpers(body);
    // One sphere and the two lines of the joint, in that order.
    ASSERT_EQ(Helpers()->GetQueueCount(false), 3u);
    const Manager::Primitive& sphere = Helpers()->GetQueued(false, 0);
    EXPECT_EQ(sphere.kind, Manager::kPrimitiveSphere);
    // The object's position (1, 0, 0) plus the body's offset (0, 1, 0).
    EXPECT_EQ(sphere.start, Vector3(1, 1, 0));
    EXPECT_FLOAT_EQ(sphere.radius, 0.5f);
    EXPECT_EQ(sphere.color.Value, 0x40FF4088u);
    // The ball joint: object to anchor, anchor to the other object.
    EXPECT_EQ(Helpers()->GetQueued(false, 1).start, Vector3(1, 0, 0));
    EXPECT_EQ(Helpers()->GetQueued(false, 1).end, Vector3(2, 0, 0));
    EXPECT_EQ(Helpers()->GetQueued(false, 2).end, Vector3(3, 0, 0));
    // An idle box body: twelve red edges.
    dyn.CreateBoxBody(Vector3(1, 1, 1));
    dyn.SetOption(DYNController::kOptionIdle, true);
    // Draws and empties the three primitives queued by hand above. Without this frame they would
    // be counted with those of the selected body below.
    DrawFrame();
    Select(body);
    Edition()->GetSettings().displayFlags = 0;
    DrawFrame();
    // The box gives 12 edges in the idle colour. The joint still gives its two lines, in a colour
    // of their own.
    EXPECT_EQ(Starting("queue A/19 0 #FF4040FF").size(), 12u);
    EXPECT_EQ(Starting("queue A/19 0 #40FF40FF").size(), 2u);
}

// Gizmos ---------------------------------------------------------------------------------------------

struct GizmoCase {
    // One gizmo state and the heads expected for it, as "gizmo head mesh/material" in the order X,
    // Y, Z.
    const char* name;
    uint32_t mode, secondMode;
    // The active axis: 1 is X, 2 is Y, 3 is Z and 4 is all of them.
    uint8_t active;
    // Whether X, Y and Z may be edited, 1 for yes.
    uint8_t enabled[3];
    std::vector<std::string> heads;
};

// The head mesh tells the gizmo: 3 for move, 7 for rotate, 6 for scale. The material tells the
// state: 0, 2 and 4 are X, Y and Z at rest, 6 is active and 16 disabled. Disabled wins over
// active: with Y both active and disabled, the heads are 0, 16 and 4.
TEST_F(EditionHelpersTest, GizmoHeadsShowTheActiveAndDisabledAxes) {
    Edition()->GetSettings().displayFlags = 0;
    Object* target = Add(0, Vector3(0, 0, 0));
    Select(target);
    const std::vector<GizmoCase> cases = {
        {"move, X active", 1, 0, 1, {1, 1, 1}, {"gizmo head 3/6", "gizmo head 3/2", "gizmo head 3/4"}},
        {"move, all active", 1, 0, 4, {1, 1, 1}, {"gizmo head 3/6", "gizmo head 3/6", "gizmo head 3/6"}},
        {"move, active Y disabled", 1, 0, 2, {1, 0, 1}, {"gizmo head 3/0", "gizmo head 3/16", "gizmo head 3/4"}},
        {"all, Z disabled", 1, 0, 4, {1, 1, 0}, {"gizmo head 3/6", "gizmo head 3/6", "gizmo head 3/16"}},
        {"planar move: no Y arm", 1, 1, 3, {1, 1, 1}, {"gizmo head 3/0", "gizmo head 3/6"}},
        {"rotate", 2, 0, 3, {1, 1, 1}, {"gizmo head 7/0", "gizmo head 7/2", "gizmo head 7/6"}},
        {"scale", 3, 0, 1, {1, 1, 1}, {"gizmo head 6/6", "gizmo head 6/2", "gizmo head 6/4"}},
        {"no gizmo", 0, 0, 1, {1, 1, 1}, {}},
        {"kind 4: none", 4, 0, 1, {1, 1, 1}, {}},
    };
    for (const GizmoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Edition()->SetGizmoMode(c.mode);
        Edition()->SetGizmoSecondMode(c.secondMode);
        Edition()->SetGizmoAxis(c.active, false);
        // Permissions are numbered mode * 3 + axis, nine in all; Z in mode 1 is 5. The same value
        // goes to all three modes, so a case need not say which group its gizmo reads.
        for (uint32_t axis = 0; axis < 3; ++axis)
            for (uint32_t mode = 0; mode < 3; ++mode) Edition()->SetPermission(mode * 3 + axis, c.enabled[axis]);
        DrawFrame();
        EXPECT_EQ(Starting("gizmo head"), c.heads);
        // Shafts keep material 17 whatever the state of their axis; only the heads change.
        for (const std::string& shaft : Starting("gizmo shaft")) EXPECT_EQ(shaft.substr(shaft.size() - 2), "17");
        // The centre handle belongs to the scale gizmo, mode 3.
        EXPECT_EQ(Starting("gizmo centre").size(), c.mode == 3 ? 1u : 0u);
    }
}

TEST_F(EditionHelpersTest, NoGizmoOnTheActiveCameraNorInTerrainEditionWithoutCurvePoints) {
    Edition()->GetSettings().displayFlags = 0;
    Edition()->SetGizmoMode(1);
    // The selected object is the camera the frame is drawn from, so its gizmo would sit at the
    // eye.
    Select(m_camera);
    DrawFrame();
    EXPECT_TRUE(Starting("gizmo").empty());
    // The camera stays selected, but no terrain curve point is, so there is still no place for a
    // gizmo.
    Edition()->GetSettings().editionWord = 13;
    Terrain* terrain = m_scene->CreateTerrain();
    DrawFrame();
    EXPECT_TRUE(Starting("gizmo").empty());
    // A curve point that the terrain holds places the move gizmo; one it does not hold is at (0, 0, 0).
    uint32_t layer = 0;
    ASSERT_TRUE(terrain->AddCurveLayer(layer));
    Curve3* curve = new Curve3();
    curve->AddPoint(Vector3(1, 2, 3));
    terrain->CurveLayers[layer].Curves.Add(curve);
    // An item packs layer << 20, curve << 8 and point into one word, so 0 is the first point of
    // the first curve in layer 0.
    Edition()->SelectTerrainItem(0x00000000u);
    DrawFrame();
    EXPECT_EQ(Starting("gizmo head").size(), 3u);
    Vector3 p;
    EXPECT_TRUE(Edition()->GetTerrainItemPosition(0, p));
    EXPECT_EQ(p, Vector3(1, 2, 3));
    // The terrain holds one layer, one curve and one point. The first three words each go one past
    // the end in a single field, layer 1, curve 1 and point 1, and the last is out of range in
    // every field.
    for (uint32_t bad : {0x00100000u, 0x00000100u, 0x00000001u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(Edition()->GetTerrainItemPosition(bad, p)) << bad;
    }
}

// Primitives -----------------------------------------------------------------------------------------

TEST_F(EditionHelpersTest, PrimitiveKindsDrawAndLeaveTheMaterialOpaque) {
    Edition()->GetSettings().displayFlags = 0;
    // Shared by the primitives drawn here, so an opacity set for one of them must not remain for
    // the next.
    GFXMaterial* material = Helpers()->GetHelperMaterial(Manager::kPrimitiveMaterial);
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    Manager::Primitive p;
    struct Row {
        uint32_t kind;
        uint32_t draws;
    };
    // Kinds 1 and 14 draw nothing; a line whose ends coincide draws nothing.
    const Row rows[] = {{1, 0}, {14, 0}, {0, 0}, {3, 1}, {5, 1}, {6, 1}, {2, 1}, {4, 1}};
    for (const Row& r : rows) {
        // Starts from defaults in each row, so no field is carried over from the kind before.
        p = Manager::Primitive();
        p.kind = r.kind;
        // The alpha of 0x80 makes the primitive translucent. With an opaque colour the opacity
        // check below could not notice a value left behind.
        p.color = 0xFF000080u;
        p.start = Vector3(1, 1, 1);
        // Only the line, kind 0, gets two equal ends; the other kinds need a real extent to draw.
        p.end = r.kind == 0 ? p.start : Vector3(2, 3, 4);
        p.normal = Vector3(0, 1, 0);
        p.radius = 2.0f;
        const uint32_t at = mDevice->DrawPrimitivesCalls;
        Helpers()->DrawPrimitive(p);
        EXPECT_EQ(mDevice->DrawPrimitivesCalls - at, r.draws) << r.kind;
        EXPECT_EQ(material->Opacity, 255) << r.kind;
    }
    // A circle facing straight up or down still gets a finite orientation.
    for (float y : {1.0f, -1.0f}) {
        p = Manager::Primitive();
        p.kind = Manager::kPrimitiveCircle;
        // A normal along Y is the hard case: an orientation built from its cross product with the
        // Y axis would have zero length and could turn into NaN when normalised.
        p.normal = Vector3(0, y, 0);
        p.radius = 1.0f;
        Helpers()->DrawPrimitive(p);
        Matrix44 world;
        // Reads back the matrix the draw left on the device, which is where a bad orientation
        // would show.
        mDevice->GetWorldMatrix(world);
        for (float v : world.m) EXPECT_TRUE(std::isfinite(v));
    }
    // The number texts are formatted into a bounded buffer, however large the values.
    for (uint32_t kind = 9; kind <= 13; ++kind) {
        p = Manager::Primitive();
        p.kind = kind;
        // Written out in fixed notation, -3.0e38 takes 39 digits and a sign, so three such values
        // run past 120 characters. The integer is the smallest a 32-bit int holds, spelled as a
        // difference because 2147483648 does not fit an int.
        p.values[0] = p.values[1] = p.values[2] = -3.0e38f;
        p.integer = -2147483647 - 1;
        p.halfHeight = 0.05f;
        Helpers()->DrawPrimitive(p);
    }
    // A lower bound: the rows above account for five draws, and the circles and texts add to them.
    EXPECT_GE(mDevice->DrawPrimitivesCalls - before, 6u);
}

TEST_F(EditionHelpersTest, LineIsDrawnOverSceneGeometry) {
    Edition()->GetSettings().displayFlags = 0;
    // Spans z = 4.5 to 5.5 in front of the line at z = 0, so an ordinary depth test would hide the
    // line.
    Shape(Vector3(0, 0, 5), Vector3(4, 4, 1));  // between the camera and the line
    Manager::DrawCallback callback;
    callback.function = [](Manager* m, uintptr_t) { m->AddLine(Vector3(-3, 0, 0), Vector3(3, 0, 0), 0x00FF00FFu); };
    ASSERT_TRUE(Helpers()->AddDrawCallback(callback));
    DrawFrame();
    int greenRows = 0;
    // Searches nine rows around the middle row 240, since the exact row of a thin line can differ
    // by a pixel or so.
    for (int y = 236; y <= 244; ++y) {
        const TestSupport::Pixel c = ReadPixel(160, y);
        greenRows += c.g > 200 && c.r < 60;
    }
    EXPECT_GE(greenRows, 1);
    // Ten rows from the middle the box shows its own colour, so the box is really there and the
    // line did not paint over it.
    EXPECT_GT(ReadPixel(160, 250).r, 200);  // the shape around it
}

// Overlays -------------------------------------------------------------------------------------------

TEST_F(EditionHelpersTest, AxisTripodDrawsRedGreenAndBlueInTheLowerLeftCorner) {
    Edition()->GetSettings().displayFlags = Manager::kHelperAxisTripod;
    // Turned off the world axes: looking down -Z the Z axis would be a point.
    Quaternion q;
    q.SetYawPitchRoll(0.6f, -0.5f, 0.0f);
    m_camera->GetTransform().SetRotation(q, kGlobalSpace);
    m_camera->Update(true);
    DrawFrame();
    int red = 0, green = 0, blue = 0, elsewhere = 0;
    // Reads the whole frame once, since the loop visits every pixel to make sure nothing lies
    // outside the corner.
    const std::vector<TestSupport::Pixel> frame = TestSupport::ReadCurrentFrame(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const TestSupport::Pixel& p = frame[static_cast<size_t>(y) * kWidth + x];
            const bool lit = p.r > 100 || p.g > 100 || p.b > 100;
            if (!lit) continue;
            // (-0.9, -0.9) in screen units is pixel (16, 24); the axes are about 17 pixels long.
            if (std::abs(x - 16) > 30 || std::abs(y - 24) > 30) {
                // Counted rather than ignored: with only the tripod switched on, a bright pixel
                // more than 30 away from its centre is an error.
                ++elsewhere;
                continue;
            }
            // A pixel counts for an axis only if its other two channels are dark, so blends where
            // axes meet count for none.
            red += p.r > 100 && p.g < 60 && p.b < 60;
            green += p.g > 100 && p.r < 60 && p.b < 60;
            blue += p.b > 100 && p.r < 60 && p.g < 60;
        }
    }
    EXPECT_GT(red, 3);
    EXPECT_GT(green, 3);
    EXPECT_GT(blue, 3);
    EXPECT_EQ(elsewhere, 0);
    // Without its flag there is no tripod.
    Edition()->GetSettings().displayFlags = 0;
    DrawFrame();
    const TestSupport::Pixel corner = ReadPixel(16, 24);
    // The three channels are summed, so the corner must be nearly black without the tripod.
    EXPECT_LT(corner.r + corner.g + corner.b, 30);
}

TEST_F(EditionHelpersTest, PostEffectsDoNotTintTheHelpersDrawnOverThem) {
    // Colour levels of (0, 0, 0) turn the whole scene black; the tripod comes after and keeps its colours.
    Shape(Vector3(0, 0, 0), Vector3(4, 4, 4));
    SceneSettings& settings = m_scene->GetSettings();
    // Full strength, so the levels of 0 below replace the scene's colours completely.
    settings.colorLevels[SceneSettings::kFactor] = 1.0f;
    settings.colorLevels[SceneSettings::kRed] = settings.colorLevels[SceneSettings::kGreen] =
        settings.colorLevels[SceneSettings::kBlue] = 0.0f;
    Edition()->GetSettings().displayFlags = Manager::kHelperAxisTripod;
    Quaternion q;
    q.SetYawPitchRoll(0.6f, -0.5f, 0.0f);
    m_camera->GetTransform().SetRotation(q, kGlobalSpace);
    m_camera->Update(true);
    DrawFrame();
    int coloured = 0;
    // Covers the corner around the tripod's centre at pixel (16, 24).
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 40; ++x) {
            const TestSupport::Pixel p = ReadPixel(x, y);
            coloured += p.r > 100 || p.g > 100 || p.b > 100;
        }
    }
    // Shows that the tripod was not blackened with the scene; which colour is which axis is
    // checked in the test before.
    EXPECT_GT(coloured, 9);
    const TestSupport::Pixel centre = ReadPixel(kWidth / 2, kHeight / 2);  // the shape, blackened
    EXPECT_LT(centre.r + centre.g + centre.b, 3);
}

TEST_F(EditionHelpersTest, SelectionRectangleAndInfoTextShowOnlyWhenSet) {
    Edition()->GetSettings().displayFlags = 0;
    SceneEditionManager::ViewState& view = Edition()->GetViewState();
    view.rectangleShown = 1;
    // In pixels the rectangle runs from x = 80 to 240 and y = 120 to 360, since (1 - 0.5) / 2 of
    // the width of 320 is 80.
    view.rectangleStart = Vector2(-0.5f, -0.5f);
    view.rectangleEnd = Vector2(0.5f, 0.5f);
    DrawFrame();
    const TestSupport::Pixel inside = ReadPixel(160, 240);
    // The fill is faint: brighter than the black background but far from the outline's colour.
    EXPECT_GT(inside.r, 0);
    EXPECT_LT(inside.r, 60);
    int edge = 0;
    // Looks two columns to either side of the left edge at x = 80, because the outline may land on
    // a neighbouring column.
    for (int x = 78; x <= 82; ++x) edge = std::max<int>(edge, ReadPixel(x, 240).r);
    EXPECT_GT(edge, 100);
    view.rectangleShown = 0;
    DrawFrame();
    EXPECT_EQ(ReadPixel(160, 240).r, 0);
    // An empty information text draws no box; a text draws its outlined box from (-0.75, -0.8) to
    // (0.75, -0.6), whose left edge is pixel column 40 between rows 48 and 96.
    auto leftEdge = [&]() {
        int brightest = 0;
        // Row 72 is halfway up the box's left edge, clear of its corners; the few columns around
        // 40 allow for rounding.
        for (int x = 38; x <= 43; ++x) brightest = std::max<int>(brightest, ReadPixel(x, 72).r);
        return brightest;
    };
    view.infoText = "";
    DrawFrame();
    EXPECT_EQ(leftEdge(), 0);
    view.infoText = "Selected: 2 objects";
    DrawFrame();
    EXPECT_GT(leftEdge(), 100);
}

// Terrain --------------------------------------------------------------------------------------------

class EditionTerrainTest : public EditionHelpersTest {
protected:
    // Adds to the edition scene a terrain with a single chunk, index 0, whose shape has a real
    // vertex grid. The terrain helpers can then work on actual vertices, and any other chunk index
    // is out of range.
    void SetUp() override {
        EditionHelpersTest::SetUp();
        if (HasFatalFailure()) return;
        m_terrain = m_scene->CreateTerrain();
        ASSERT_NE(m_terrain, nullptr);
        uint32_t index = 0;
        ASSERT_TRUE(m_terrain->AddChunk(index));
        // The chunk's geometry: a grid of 33 x 33 vertices as at mesh resolution 32.
        GFXMesh* mesh = static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh));
        m_resources.push_back(mesh);
        GFXMeshSubset* subset = mesh->CreateSubset();
        GFXVertexBuffer* vb = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 33 * 33, vb));
        // LockedData is written only between Lock and Unlock.
        vb->Lock(2, 0, 0, 0);
        for (uint32_t v = 0; v < 33; ++v)
            for (uint32_t u = 0; u < 33; ++u) {
                const float xyz[8] = {u / 32.0f - 0.5f, v / 32.0f - 0.5f, 0, 0, 0, 1, 0, 0};
                // A vertex is eight floats, 32 bytes, and rows are 33 vertices long: (u, v) starts
                // at (v * 33 + u) * 32, so the last one is vertex 1088.
                std::memcpy(vb->LockedData + (v * 33 + u) * 32, xyz, 32);
            }
        vb->Unlock();
        subset->SetVertexBuffer(vb);
        // Gives up this function's own reference only after the subset has been given the buffer.
        vb->Release();
        ASSERT_TRUE(subset->CreateIdentityIndexBuffer());
        // Comes after the vertices are written, since the bounds are computed from them.
        mesh->ComputeBoundingVolumes();
        Object* chunkObject = m_terrain->Chunks[0].Object;
        auto* shape = static_cast<ObjectShapeAttributes*>(chunkObject->GetAttributes(Object::kTypeShape));
        ASSERT_NE(shape, nullptr);
        ASSERT_TRUE(shape->CreateMeshInstance(mesh));
        // Bounds are given by hand, for the box drawn around a selected chunk.
        m_terrain->Chunks[0].BoundsMin = Vector3(-1, -1, -1);
        m_terrain->Chunks[0].BoundsMax = Vector3(1, 1, 1);
        Edition()->GetSettings().displayFlags = 0;
    }
    // The primitives the terrain helpers queue, by kind, read straight from the queues.
    std::vector<uint32_t> QueuedKinds(bool queueB) {
        // To be read before DrawFrame, which empties the queues.
        std::vector<uint32_t> kinds;
        for (uint32_t i = 0; i < Helpers()->GetQueueCount(queueB); ++i) kinds.push_back(Helpers()->GetQueued(queueB, i).kind);
        return kinds;
    }
    uint32_t Count(bool queueB, uint32_t kind) {
        uint32_t n = 0;
        for (uint32_t k : QueuedKinds(queueB)) n += k == kind;
        return n;
    }

    Terrain* m_terrain = nullptr;
};

// Chunk 0 is the only one that exists, and no layer has been added, so the other indices name
// nothing. They must be skipped without disturbing the valid one.
TEST_F(EditionTerrainTest, ChunkAndLayerIndicesFromTheEditingStateAreChecked) {
    Edition()->SelectTerrainChunk(0);
    Edition()->SelectTerrainChunk(7);
    Edition()->SelectTerrainChunk(0xFFFFFFFFu);
    Edition()->GetViewState().selectedMaterialLayers.Add(3);
    Edition()->GetViewState().selectedCurveLayers.Add(9);
    // The tool that draws the masks of selected material layers. With it on, the bad layer index
    // is really looked up.
    Edition()->GetViewState().terrainTool = 4;
    Helpers()->AddTerrainSelectionHelpers(m_scene);
    // One set of box corners, for chunk 0; chunks 7 and 0xFFFFFFFF add nothing.
    EXPECT_EQ(QueuedKinds(false), (std::vector<uint32_t>{Manager::kPrimitiveBoxCorners}));
    EXPECT_TRUE(Starting("layer mask").empty());
    // The same bad indices must also get through a whole frame.
    DrawFrame();
}

// The mask's side and the terrain's resolution vary independently of the chunk's 1089 vertices. A
// sample that maps beyond them must be dropped, not written.
TEST_F(EditionTerrainTest, MasksOfAnySideWriteOnlyVerticesTheBufferHolds) {
    uint32_t layer = 0;
    ASSERT_TRUE(m_terrain->AddMaterialLayer(layer));
    Edition()->SelectTerrainChunk(0);
    Edition()->GetViewState().selectedMaterialLayers.Add(layer);
    Edition()->GetViewState().terrainTool = 4;
    struct Case {
        uint8_t resolution, side;
    };
    // Sides from the file: 255 at resolution 32 reaches vertex 254 + 33 x 254, far past the 1089 vertices.
    const Case cases[] = {{32, 33}, {32, 255}, {8, 255}, {16, 200}, {32, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolution) + " " + std::to_string(c.side));
        m_terrain->MeshResolution = c.resolution;
        TerrainMaskMap mask;
        ASSERT_TRUE(mask.SetSize(c.side));
        for (uint32_t i = 0; i < mask.Data.GetCount(); ++i) mask.Data[i] = static_cast<uint8_t>(i);
        // Masks are keyed by chunk index, so the one of the previous case is taken out before the
        // new one is added under key 0.
        m_terrain->MaterialLayers[layer].Masks.Remove(0);
        ASSERT_TRUE(m_terrain->MaterialLayers[layer].Masks.Add(0, mask));
        DrawFrame();
        EXPECT_EQ(Starting("layer mask").size(), 1u);
        // Still one buffer after each case: the layer's buffer is used again instead of a new one
        // per frame.
        ASSERT_EQ(Helpers()->GetMaskBufferCount(), 1u);
    }
    // A mask of side 0 stands for full coverage: 255, written as 127 into every byte of every vertex.
    auto* buffer = static_cast<GFXVertexBuffer*>(Helpers()->GetMaskBuffer(0));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->GetVertexCount(), 33u * 33u);
    // The last case had side 0, so the buffer now holds full coverage: 255 / 2 is 127 in whole
    // numbers.
    for (uint32_t i = 0; i < 33u * 33u * buffer->GetStride(); ++i) ASSERT_EQ(buffer->Data[i], 127) << i;
    // At resolution 32 sample (u, v) of a side-33 mask is vertex u + 33 v, its coverage halved.
    m_terrain->MeshResolution = 32;
    TerrainMaskMap mask;
    ASSERT_TRUE(mask.SetSize(33));
    // Sample (5, 2), at index 2 * 33 + 5 = 71. Its 200 must arrive halved, as 100, in vertex 71.
    mask.Data[2 * 33 + 5] = 200;
    m_terrain->MaterialLayers[layer].Masks.Remove(0);
    ASSERT_TRUE(m_terrain->MaterialLayers[layer].Masks.Add(0, mask));
    DrawFrame();
    // The pointer taken before this frame is used again, relying on the buffer being kept from
    // frame to frame.
    const uint8_t* vertex = buffer->Data + (5 + 33 * 2) * buffer->GetStride();
    EXPECT_EQ(vertex[0], 100);
    EXPECT_EQ(vertex[3], 100);
    // Vertex 0 was 127 from the full coverage before, so the 0 shows that the new mask replaced
    // the old values.
    EXPECT_EQ(buffer->Data[0], 0);
}

TEST_F(EditionTerrainTest, CurvesGetBandsPolygonsAndPointsAndSelectedPointsASphere) {
    uint32_t layer = 0;
    ASSERT_TRUE(m_terrain->AddCurveLayer(layer));
    Curve3* one = new Curve3();
    one->AddPoint(Vector3(0, 0, 0));
    Curve3* two = new Curve3();
    two->AddPoint(Vector3(0, 0, 0));
    two->AddPoint(Vector3(8, 0, 0));
    // Only the curve with one point for now; the second joins after the first check.
    m_terrain->CurveLayers[layer].Curves.Add(one);
    Edition()->GetViewState().selectedCurveLayers.Add(layer);
    Helpers()->AddTerrainSelectionHelpers(m_scene);
    // One control point: its sphere only.
    EXPECT_EQ(QueuedKinds(false), (std::vector<uint32_t>{Manager::kPrimitiveSphere}));
    // Empties the queues, so the counts after the next call start from zero.
    DrawFrame();
    m_terrain->CurveLayers[layer].Curves.Add(two);
    // Curve 1, point 1 of the layer: the end of the second curve, at (8, 0, 0).
    Edition()->SelectTerrainItem((layer << 20) | (1u << 8) | 1u);
    Edition()->SelectTerrainItem((layer << 20) | (5u << 8) | 0u);  // no such curve: skipped
    Helpers()->AddTerrainSelectionHelpers(m_scene);
    // Two control points: 8 sections of 3 band lines, 1 polygon line, 8 curve lines; spheres for the three
    // control points and the one selected point that exists.
    EXPECT_EQ(Count(false, Manager::kPrimitiveLine), 8u * 3u + 1u + 8u);
    EXPECT_EQ(Count(false, Manager::kPrimitiveSphere), 4u);
    // Spheres for selected points are queued after the rest, so the selected one is the last
    // entry.
    const Manager::Primitive& last = Helpers()->GetQueued(false, Helpers()->GetQueueCount(false) - 1);
    EXPECT_EQ(last.start, Vector3(8, 0, 0));
    EXPECT_FLOAT_EQ(last.radius, 0.2f);
    DrawFrame();
}

TEST_F(EditionTerrainTest, ToolsAndMeasureQueueTheirShapes) {
    SceneEditionManager::ViewState& view = Edition()->GetViewState();
    view.terrainTool = 2;
    // Two separate paths: two points give one line and three points give two, which makes the
    // three lines expected.
    view.pathPoints[0].Add(Vector3(0, 0, 0));
    view.pathPoints[0].Add(Vector3(1, 0, 0));
    view.pathPoints[1].Add(Vector3(0, 0, 0));
    view.pathPoints[1].Add(Vector3(1, 0, 0));
    view.pathPoints[1].Add(Vector3(1, 0, 1));
    Helpers()->AddTerrainToolHelpers(m_scene);
    EXPECT_EQ(QueuedKinds(false), (std::vector<uint32_t>(3, Manager::kPrimitiveLine)));
    DrawFrame();
    view.terrainTool = 1;
    // Deliberately not of unit length: the circle must get the normalised (0, 1, 0).
    view.brushNormal = Vector3(0, 5, 0);
    Helpers()->AddTerrainToolHelpers(m_scene);
    EXPECT_EQ(QueuedKinds(false), (std::vector<uint32_t>{Manager::kPrimitiveSphere, Manager::kPrimitiveCircle}));
    EXPECT_EQ(Helpers()->GetQueued(false, 1).normal, Vector3(0, 1, 0));
    DrawFrame();
    view.terrainTool = 5;
    // The measured segment from (1, 1, 1) to (4, 5, 1) is 5 long. It gives a line in queue A and a
    // number, kind 9, in queue B.
    view.segmentShown = 1;
    view.segmentStart = Vector3(1, 1, 1);
    view.segmentEnd = Vector3(4, 5, 1);
    DrawFrame();
    EXPECT_EQ(Starting("queue"), (std::vector<std::string>{"queue A/19 0 #808022FF", "queue B/19 9 #808022FF"}));
}

TEST_F(EditionTerrainTest, SectorBoxesForSelectedChunksOrEveryLeaf) {
    SceneSectorManager* sectors = m_scene->GetSectorManager();
    ASSERT_NE(sectors, nullptr);
    // Two shapes well apart give the sectors something to divide.
    Shape(Vector3(-4, 0, 0), Vector3(1, 1, 1));
    Shape(Vector3(4, 0, 0), Vector3(1, 1, 1));
    sectors->SetMaxDepth(1);
    ASSERT_TRUE(sectors->Sectorize());
    uint32_t leaves = 0;
    // A sector without children has firstChild at -1; only such leaves get a box.
    for (uint32_t i = 0; i < sectors->GetSectorCount(); ++i) leaves += sectors->GetSectorAt(i).firstChild == -1;
    // With a single leaf, the case of one selected chunk further down could not be told from
    // drawing them all.
    ASSERT_GE(leaves, 2u);
    Edition()->GetSettings().displayFlags = 0;
    DrawFrame();
    EXPECT_TRUE(Starting("sectors").empty());
    Edition()->GetSettings().displayFlags = Manager::kHelperSectors;
    DrawFrame();
    EXPECT_EQ(Starting("mesh 13/3").size(), leaves);
    // With selected chunks only their sectors: the chunk in sector 0, and one past the terrain (skipped).
    m_terrain->Chunks[0].Object->SetSectorIndex(0);
    Edition()->SelectTerrainChunk(0);
    Edition()->SelectTerrainChunk(99);
    DrawFrame();
    // One box, fewer than the leaves drawn before, shows that a chunk selection narrows the boxes
    // to the sectors of its chunks.
    EXPECT_EQ(Starting("mesh 13/3").size(), 1u);
    const GFXMaterial* material = Helpers()->GetHelperMaterial(3);
    // Material 3 is shared by later drawings, so after the boxes it must be opaque, one-sided and
    // writing depth.
    EXPECT_EQ(material->Opacity, 255);
    EXPECT_EQ(material->Flags & GFXMaterial::kFlagTwoSided, 0u);
    EXPECT_NE(material->Flags & GFXMaterial::kFlagDepthWrite, 0u);
}

}  // namespace
