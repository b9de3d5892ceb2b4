#include "HUDTesting.h"

#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"

#include <chrono>

using namespace HUDTesting;
using TestSupport::LogCapture;

namespace {

class HUDTreeTest : public HUDGameTest {};

}  // namespace

TEST_F(HUDTreeTest, TagsAreUniquePerKindAndUntaggedObjectsHaveTheEmptyTag) {
    LogCapture log;
    HUDElement* first = tree->CreateElement(HUDElement::kTypeButton, "ok");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tree->CreateElement(HUDElement::kTypeLabel, "ok"), nullptr);
    EXPECT_EQ(log.Count('E', "Could not create component : tag 'ok' already in use"), 1u);
    EXPECT_NE(tree->CreateAction("ok"), nullptr);
    EXPECT_EQ(tree->CreateAction("ok"), nullptr);
    EXPECT_EQ(log.Count('E', "Could not create action : tag 'ok' already in use"), 1u);
    EXPECT_NE(tree->CreateTimer("ok"), nullptr);
    EXPECT_EQ(tree->CreateTimer("ok"), nullptr);
    EXPECT_EQ(log.Count('E', "Could not create timer : tag 'ok' already in use"), 1u);

    HUDElement* untagged = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    EXPECT_STREQ(tree->GetElementTag(untagged), "");
    EXPECT_STREQ(tree->GetElementTag(first), "ok");
    EXPECT_EQ(tree->GetElementFromTag("ok"), first);
    EXPECT_EQ(tree->GetElementCount(), 2u);
}

TEST_F(HUDTreeTest, TypesSetTheirFlags) {
    struct Row {
        uint8_t type;
        bool active, focusable;
    };
    const Row rows[] = {{HUDElement::kTypeContainer, true, false}, {HUDElement::kTypeButton, true, true},
                        {HUDElement::kTypeList, true, true},       {HUDElement::kTypeLabel, false, false},
                        {HUDElement::kTypeEdit, true, true},       {HUDElement::kTypeSlider, true, true},
                        {HUDElement::kTypeCheck, true, true},      {HUDElement::kTypeWebView, false, false}};
    for (const Row& row : rows) {
        HUDElement* e = tree->CreateElement(row.type, nullptr);
        SCOPED_TRACE(int(row.type));
        EXPECT_TRUE(e->IsVisible());
        EXPECT_EQ(e->IsActive(), row.active);
        EXPECT_EQ(e->IsFocusable(), row.focusable);
    }
    // A label never takes the focus, even when made active.
    HUDElement* label = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    label->SetActive(true);
    EXPECT_FALSE(tree->SetFocusedElement(label));
    // The web-view device of this platform makes no view.
    EXPECT_EQ(tree->CreateElement(HUDElement::kTypeWebView, nullptr)->WebViewId, 0xFFFF);
}

TEST_F(HUDTreeTest, TopLevelComponentsSortByZOrder) {
    HUDElement* a = tree->CreateElement(HUDElement::kTypeLabel, "a");
    HUDElement* b = tree->CreateElement(HUDElement::kTypeLabel, "b");
    HUDElement* c = tree->CreateElement(HUDElement::kTypeLabel, "c");
    a->SetZOrder(200);
    b->SetZOrder(10);
    const Array<HUDElement*>& root = tree->GetRootElements();
    ASSERT_EQ(root.GetCount(), 3u);
    EXPECT_EQ(root[0], b);
    EXPECT_EQ(root[1], c);
    EXPECT_EQ(root[2], a);
}

// A script that makes components one after another keeps the top-level list in z-order: each new component
// costs a pass over the list (timed here as such a pass over the registry per component made), where each
// re-sorted every pair of components (two thousand took about a minute).
TEST_F(HUDTreeTest, ComponentsMadeOneAfterAnotherAreSortedInOnePassEach) {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kMade = 2000;
    Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < kMade; ++i) ASSERT_NE(tree->CreateElement(HUDElement::kTypeLabel, nullptr), nullptr);
    const double components = std::chrono::duration<double>(Clock::now() - start).count();
    const Array<HUDElement*>& root = tree->GetRootElements();
    ASSERT_EQ(root.GetCount(), kMade);
    start = Clock::now();
    uint32_t found = 0;
    for (uint32_t made = 1; made <= kMade; ++made)
        for (uint32_t i = 0; i < made; ++i) found += tree->IsElement(root[i]);
    const double passes = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(found, kMade * (kMade + 1) / 2);
    EXPECT_LT(components, 20 * passes + 1.0) << "a pass per component took " << passes << " s";
}

TEST_F(HUDTreeTest, FocusRules) {
    HUDElement* button = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    HUDElement* hidden = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    hidden->SetVisible(false);
    ASSERT_TRUE(tree->SetFocusedElement(button));
    EXPECT_FALSE(tree->SetFocusedElement(hidden));
    EXPECT_EQ(tree->GetFocusedElement(), button);

    // Focus is dropped by size (0, 0), opacity 0, hiding and deactivating, but not by size (0, 5).
    button->SetSize(Vector2(0.0f, 5.0f));
    EXPECT_EQ(tree->GetFocusedElement(), button);
    button->SetSize(Vector2(0.0f, 0.0f));
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    button->SetSize(Vector2(1.0f, 1.0f));
    tree->SetFocusedElement(button);
    button->SetOpacity(0);
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);

    // A component of another tree clears the focus and is reported as done.
    button->SetOpacity(255);
    tree->SetFocusedElement(button);
    HUDTree* foreign = new HUDTree;
    HUDElement* stranger = foreign->CreateElement(HUDElement::kTypeButton, nullptr);
    EXPECT_TRUE(tree->SetFocusedElement(stranger));
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    foreign->Release();
}

TEST_F(HUDTreeTest, ModalStackKeepsEachComponentOnce) {
    HUDElement* panel = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* other = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    EXPECT_TRUE(tree->EnterModalMode(panel));
    EXPECT_FALSE(tree->EnterModalMode(panel));
    EXPECT_TRUE(tree->LeaveModalMode(other));
    EXPECT_EQ(tree->GetModalStack().GetCount(), 1u);
    EXPECT_FALSE(tree->EnterModalMode(nullptr));
    tree->DestroyElement(panel);
    EXPECT_EQ(tree->GetModalStack().GetCount(), 0u);
}

TEST_F(HUDTreeTest, DestroyingAContainerDestroysItsSubtree) {
    HUDElement* panel = tree->CreateElement(HUDElement::kTypeContainer, "panel");
    HUDElement* inner = tree->CreateElement(HUDElement::kTypeContainer, "inner");
    HUDElement* ok = tree->CreateElement(HUDElement::kTypeButton, "ok");
    panel->SetContainer(inner);
    inner->SetContainer(ok);
    EXPECT_EQ(tree->GetRootElements().GetCount(), 1u);
    ASSERT_TRUE(tree->SetFocusedElement(ok));
    tree->DestroyElement(panel);
    EXPECT_EQ(tree->GetElementCount(), 0u);
    EXPECT_EQ(tree->GetElementFromTag("ok"), nullptr);
    EXPECT_EQ(tree->GetElementFromTag("inner"), nullptr);
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    EXPECT_TRUE(tree->CheckValidity());
}

TEST_F(HUDTreeTest, ContainersRefuseLoopsForeignParentsAndDeepNesting) {
    LogCapture log;
    HUDElement* button = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    HUDElement* child = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    button->SetContainer(child);
    EXPECT_EQ(log.Count('E', "Trying to add a child to an element that is not a container"), 1u);
    EXPECT_EQ(child->Parent, nullptr);

    HUDElement* a = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* b = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    a->SetContainer(b);
    a->SetContainer(b);
    EXPECT_EQ(a->Children.GetCount(), 1u);
    b->SetContainer(a);  // a is b's ancestor
    EXPECT_EQ(a->Parent, nullptr);
    // Moving a child to another container leaves the first one.
    HUDElement* c = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    c->SetContainer(b);
    EXPECT_EQ(a->Children.GetCount(), 0u);
    EXPECT_EQ(b->Parent, c);

    // A chain deeper than the limit stops growing.
    HUDElement* top = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* last = top;
    for (uint32_t i = 0; i < HUDElement::kMaxNestingDepth + 10; ++i) {
        HUDElement* next = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
        last->SetContainer(next);
        if (next->Parent == last) last = next;
    }
    uint32_t depth = 1;
    for (const HUDElement* e = last; e->Parent; e = e->Parent) ++depth;
    EXPECT_EQ(depth, HUDElement::kMaxNestingDepth);
    tree->DestroyElement(top);
    EXPECT_TRUE(tree->CheckValidity());
}

TEST_F(HUDTreeTest, CheckValidityReportsActionsDestroyedUnderTheirUsers) {
    LogCapture log;
    HUDElement* button = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    HUDTimer* timer = tree->CreateTimer(nullptr);
    HUDAction* action = tree->CreateAction(nullptr);
    button->OnClickAction = action;
    timer->Action = action;
    EXPECT_TRUE(tree->CheckValidity());
    tree->DestroyAction(action);
    EXPECT_FALSE(tree->CheckValidity());
    char line[128];
    std::snprintf(line, sizeof line, "Timer %#.8x is referencing an action that has been destroyed", timer->GetToken());
    EXPECT_EQ(log.Count('E', line), 1u);
    std::snprintf(line, sizeof line, "Component %#.8x is referencing an action that has been destroyed",
                  button->GetToken());
    EXPECT_EQ(log.Count('E', line), 1u);
}

TEST_F(HUDTreeTest, ClearEmptiesTheTreeFreesItsTablesAndKeepsTheCursorSettings) {
    tree->CreateElement(HUDElement::kTypeButton, "b");
    tree->CallAction(tree->CreateAction("a"));
    tree->CreateTimer("t");
    tree->BindInputEvent(1, 0, 255, String("Pad"));
    tree->ForceCursorShape(5);
    tree->SetCursorVisible(false);
    EXPECT_GE(tree->GetRegistryCapacity(), 6u);
    tree->Clear();
    EXPECT_EQ(tree->GetElementCount(), 0u);
    EXPECT_EQ(tree->GetActionCount(), 0u);
    EXPECT_EQ(tree->GetTimerCount(), 0u);
    // The component, action and timer tables give their blocks back, the handle tables included.
    EXPECT_EQ(tree->GetRegistryCapacity(), 0u);
    EXPECT_EQ(tree->GetRunningActions().GetCount(), 0u);
    EXPECT_EQ(tree->GetInputBindingCount(), 0u);
    EXPECT_TRUE(tree->CheckValidity());
    EXPECT_FALSE(tree->IsCursorVisible());
    EXPECT_NE(tree->CreateElement(HUDElement::kTypeButton, "b"), nullptr);
}

TEST_F(HUDTreeTest, TimersFireOncePerPeriodAndDropTheOvershoot) {
    HUDTimer* timer = tree->CreateTimer(nullptr);
    HUDAction* action = tree->CreateAction(nullptr);
    Commands(action).Op(13).Number(1000.0f).End();  // runs long enough to be seen
    timer->Period = 0.5f;
    timer->Action = action;
    timer->Start();
    tree->Update(0.2f);
    tree->Update(0.2f);
    EXPECT_FALSE(action->IsRunning());
    tree->Update(0.2f);  // 0.6 s
    EXPECT_TRUE(action->IsRunning());
    EXPECT_FLOAT_EQ(timer->Elapsed, 0.0f);
    // A paused timer keeps its time and resumes where it stood; a stopped one restarts from 0.
    tree->Update(0.2f);
    timer->Pause();
    tree->Update(0.2f);
    EXPECT_FLOAT_EQ(timer->Elapsed, 0.2f);
    timer->Start();
    EXPECT_FLOAT_EQ(timer->Elapsed, 0.2f);
    timer->Stop();
    timer->Start();
    EXPECT_FLOAT_EQ(timer->Elapsed, 0.0f);
}

TEST_F(HUDTreeTest, RunningActionsAreSteppedOncePerFrameInOrder) {
    HUDElement* label = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDAction* a = tree->CreateAction(nullptr);
    HUDAction* b = tree->CreateAction(nullptr);
    Commands(a).Op(9).Handle(label->GetToken()).Number(10.0f).End();
    Commands(b).Op(9).Handle(label->GetToken()).Number(20.0f).End().Op(13).Number(100.0f).End();
    ASSERT_TRUE(tree->CallAction(a));
    ASSERT_TRUE(tree->CallAction(b));
    EXPECT_FALSE(tree->CallAction(b));
    tree->Update(0.01f);
    // A finished and left the list; B still ran its first command in the same frame.
    EXPECT_EQ(label->Opacity, 20);
    EXPECT_FALSE(a->IsRunning());
    EXPECT_TRUE(b->IsRunning());

    // Stopped and called again before the next Update: removed there without a step.
    tree->StopAction(a);
    ASSERT_TRUE(tree->CallAction(a));
    label->SetOpacity(1);
    tree->Update(0.01f);
    EXPECT_FALSE(a->IsRunning());
    EXPECT_EQ(label->Opacity, 1);
}

TEST_F(HUDTreeTest, ActionsThatCallEachOtherDoNotHoldTheFrame) {
    HUDElement* label = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDAction* a = tree->CreateAction(nullptr);
    HUDAction* b = tree->CreateAction(nullptr);
    Commands(a).Op(9).Handle(label->GetToken()).Number(1.0f).End().Op(2).Handle(b->GetToken()).Boolean(false).End();
    Commands(b).Op(9).Handle(label->GetToken()).Number(2.0f).End().Op(2).Handle(a->GetToken()).Boolean(false).End();
    tree->CallAction(a);
    for (int frame = 0; frame < 3; ++frame) tree->Update(0.01f);
    EXPECT_EQ(tree->GetRunningActions().GetCount(), 1u);
    // An action waiting on itself waits until it is stopped.
    HUDAction* self = tree->CreateAction(nullptr);
    Commands(self).Op(2).Handle(self->GetToken()).Boolean(true).End();
    tree->CallAction(self);
    tree->Update(0.01f);
    tree->Update(0.01f);
    EXPECT_TRUE(self->IsRunning());
    tree->StopAction(self);
    tree->Update(0.01f);
    EXPECT_FALSE(self->IsRunning());
}

TEST_F(HUDTreeTest, ComponentsComeBackFromOffscreenOutputsOnlyWhenSent) {
    HUDElement* panel = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* child = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    panel->SetContainer(child);
    EXPECT_FALSE(tree->SetElementOffscreenOutput(child, String("Map")));
    EXPECT_FALSE(tree->SetElementOffscreenOutput(panel, String()));
    // Render maps are not resources of this engine yet: no output can be made.
    EXPECT_FALSE(tree->SetElementOffscreenOutput(panel, String("Map")));
    EXPECT_EQ(tree->GetOutputCount(), 0u);
    EXPECT_EQ(tree->GetRootElements().GetCount(), 1u);
}

namespace {

// Render map files "Map" and "Other", written by the engine, so that outputs can load them.
class HUDOutputTest : public HUDTreeTest {
protected:
    void SetUp() override {
        HUDTreeTest::SetUp();
        factory = Kernel::GetInstance()->GetResourceFactory();
        Kernel::GetInstance()->SetBasePath(String(folder.Path().c_str()));
        std::filesystem::create_directories(folder.Path() + "Resources/RenderMaps");
        for (const char* name : {"Map", "Other"}) {
            Resource* map = factory->CreateNamedResource(Resource::kRenderMap, String(name), false);
            ASSERT_NE(map, nullptr);
            EXPECT_TRUE(map->Save());
            map->Release();
        }
    }
    void TearDown() override {
        Kernel::GetInstance()->SetBasePath(String());
        HUDTreeTest::TearDown();
    }
    Resource* Map(const char* name) { return factory->FindResource(Resource::kRenderMap, ConstString(name)); }
    FileTesting::TempFolder folder;
    ResourceFactory* factory = nullptr;
};
}  // namespace

TEST_F(HUDOutputTest, OutputsListTheirComponentsAndGoWithTheLast) {
    HUDElement* a = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* b = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* high = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    high->SetZOrder(250);
    a->SetSize(Vector2(0.5f, 0.5f));
    high->Position = Vector2(0.8f, 0.8f);
    b->Position = Vector2(-0.8f, -0.8f);
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.0f, 0.0f)), a);
    ASSERT_TRUE(tree->SetElementOffscreenOutput(a, String("Map")));
    ASSERT_TRUE(tree->SetElementOffscreenOutput(b, String("Map")));
    ASSERT_EQ(tree->GetOutputCount(), 1u);
    EXPECT_EQ(tree->GetOutputAt(0)->GetElementCount(), 2u);
    EXPECT_EQ(tree->GetRootElements().GetCount(), 1u);
    ASSERT_NE(Map("Map"), nullptr);
    EXPECT_EQ(Map("Map")->GetRefCount(), 1u);  // the output's own reference
    // Pointer tests no longer see them.
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.0f, 0.0f)), nullptr);

    // Back on screen: appended after the others, until the next sort.
    EXPECT_TRUE(tree->SetElementOffscreenOutput(a, String()));
    EXPECT_EQ(tree->GetRootElements().GetLast(), a);
    EXPECT_EQ(tree->GetOutputCount(), 1u);
    EXPECT_FALSE(tree->SetElementOffscreenOutput(a, String()));  // already on screen
    // Sent to another render map, a component leaves its first output.
    ASSERT_TRUE(tree->SetElementOffscreenOutput(b, String("Other")));
    EXPECT_EQ(tree->GetOutputCount(), 1u);
    EXPECT_EQ(Map("Map"), nullptr);  // dissolved: its render map was released
    // Destroying an offscreen component dissolves its output too.
    tree->DestroyElement(b);
    EXPECT_EQ(tree->GetOutputCount(), 0u);
    EXPECT_EQ(Map("Other"), nullptr);
    // Clear brings every output's components back before destroying them.
    tree->SetElementOffscreenOutput(high, String("Map"));
    tree->Clear();
    EXPECT_EQ(tree->GetOutputCount(), 0u);
    EXPECT_EQ(Map("Map"), nullptr);
}

TEST_F(HUDTreeTest, TheAspectRatioFollowsTheMainTargetAsTheUserSeesIt) {
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_NO_FATAL_FAILURE(SetMainTargetSize(320, 480));
    tree->Update(0.0f);
    EXPECT_FLOAT_EQ(tree->GetAspectRatio(), 320.0f / 480.0f);
    EXPECT_FLOAT_EQ(tree->GetInverseAspectRatio(), 1.5f);
    kernel->GetGraphicDevice()->ViewportRotation = 90;
    tree->Update(0.0f);
    EXPECT_FLOAT_EQ(tree->GetAspectRatio(), 1.5f);
    EXPECT_FLOAT_EQ(tree->GetInverseAspectRatio(), 320.0f / 480.0f);
    kernel->GetGraphicDevice()->ViewportRotation = 0;

    // On a 4:3 view an aspect-invariant component is hit over 0.75 of its nominal width.
    ASSERT_NO_FATAL_FAILURE(SetMainTargetSize(640, 480));
    tree->Update(0.0f);
    HUDElement* square = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    square->SetSize(Vector2(1.0f, 1.0f));
    square->Flags |= HUDElement::kFlagAspectInvariant;
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.37f, 0.0f)), square);
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.38f, 0.0f)), nullptr);
    kernel->SetMainRenderTarget(nullptr);
}
