#include "HUDTesting.h"

#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"

#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

using namespace HUDTesting;
using TestSupport::LogCapture;

namespace {

class HUDTreeTest : public HUDGameTest {};

// The sort of the z-order that the tree always used, kept here as the reference of its result: for each place
// from the first, every later live entry below the one there swapped into it as it was met.
template <typename IsLive> std::vector<HUDElement*> SelectionSorted(const Array<HUDElement*>& list, IsLive isLive) {
    std::vector<HUDElement*> sorted(list.GetData(), list.GetData() + list.GetCount());
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (!isLive(sorted[i])) continue;
        for (size_t j = i + 1; j < sorted.size(); ++j)
            if (isLive(sorted[j]) && sorted[j]->ZOrder < sorted[i]->ZOrder) std::swap(sorted[i], sorted[j]);
    }
    return sorted;
}

std::vector<HUDElement*> Listed(const Array<HUDElement*>& list) {
    return std::vector<HUDElement*>(list.GetData(), list.GetData() + list.GetCount());
}

// The objects of this thread that go, in the order they go.
class GoneObjects : public ObjectWatcher {
public:
    GoneObjects() { ObjectWatch::Add(*this); }
    ~GoneObjects() { ObjectWatch::Remove(*this); }
    void OnObjectGone(const void* object) override { gone.push_back(object); }
    std::vector<const void*> gone;
};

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

// The sort reaches the order the selection sort gave without comparing every pair (it took minutes among
// 10,000 components): top-level lists and lists of children in any order, with few or many z-orders shared,
// and children lists holding entries that are no component of the tree (left where they are).
TEST_F(HUDTreeTest, TheZOrderSortKeepsTheOrderOfTheSelectionSort) {
    std::mt19937 random(110);
    HUDTree* foreign = new HUDTree;
    HUDElement* strangers[] = {foreign->CreateElement(HUDElement::kTypeLabel, nullptr),
                               foreign->CreateElement(HUDElement::kTypeLabel, nullptr)};
    auto live = [this](const HUDElement* e) { return tree->IsElement(e); };
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const uint32_t count = round % 40 == 39 ? 3000 : 2 + random() % 70;
        const uint32_t levels = 1 + random() % (round % 3 == 0 ? 3 : 40);
        std::vector<HUDElement*> made;
        for (uint32_t i = 0; i < count; ++i) made.push_back(tree->CreateElement(HUDElement::kTypeLabel, nullptr));
        // Their z-orders set without a sort, then the top level in a shuffled order.
        for (HUDElement* e : made) e->ZOrder = static_cast<uint8_t>(random() % levels * (200 / levels));
        for (HUDElement* e : made) tree->RemoveFromRoot(e);
        std::shuffle(made.begin(), made.end(), random);
        for (HUDElement* e : made) tree->ReturnToRoot(e);
        std::vector<HUDElement*> expected = SelectionSorted(tree->GetRootElements(), live);
        tree->SortElementsByZOrder();
        EXPECT_TRUE(Listed(tree->GetRootElements()) == expected);
        // A container's children, with two entries of another tree among them.
        HUDElement* box = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
        std::shuffle(made.begin(), made.end(), random);
        for (uint32_t i = 0; i < made.size() && i < 200; ++i) box->Children.Add(made[i]);
        box->Children.InsertAt(random() % box->Children.GetCount(), strangers[0]);
        box->Children.InsertAt(random() % box->Children.GetCount(), strangers[1]);
        expected = SelectionSorted(box->Children, live);
        tree->SortChildrenByZOrder(box);
        EXPECT_TRUE(Listed(box->Children) == expected);
        box->Children.RemoveAll();
        tree->DestroyElement(box);
        for (HUDElement* e : made) tree->DestroyElement(e);
    }
    foreign->Release();
}

// A change of z-order among thousands of components sorts them in a few passes over them, where the selection
// sort compared every pair, each compared component looked up in the registry (its time is compared here
// with passes over the registry made by the test, far apart either way).
TEST_F(HUDTreeTest, AChangeOfZOrderAmongThousandsSortsInAFewPasses) {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kMade = 20000;
    HUDElement* last = nullptr;
    for (uint32_t i = 0; i < kMade; ++i) ASSERT_NE(last = tree->CreateElement(HUDElement::kTypeLabel, nullptr), nullptr);
    const Array<HUDElement*>& root = tree->GetRootElements();
    Clock::time_point start = Clock::now();
    uint32_t found = 0;
    for (uint32_t pass = 0; pass < 100; ++pass)
        for (uint32_t i = 0; i < kMade; ++i) found += tree->IsElement(root[i]);
    const double pass = std::chrono::duration<double>(Clock::now() - start).count() / 100;
    EXPECT_EQ(found, 100 * kMade);
    start = Clock::now();
    for (uint32_t change = 0; change < 4; ++change) last->SetZOrder(change % 2 ? 200 : 10);
    const double sorting = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(root[kMade - 1], last);
    EXPECT_LT(sorting, 4 * 50 * pass + 0.5) << "a pass over the registry took " << pass << " s";
    RecordProperty("sorting_seconds", std::to_string(sorting));
    RecordProperty("pass_seconds", std::to_string(pass));
}

// A template instance's objects go together, each kind from its last tag: a component with its subtree
// (a child of its own included), a component inside a container that stays (which keeps its other child),
// the modal and focused component; its actions out of the running and stopping lists, its timers. The rest
// of the tree stays as it was, in its order.
TEST_F(HUDTreeTest, DestroyingATemplateInstanceTakesItsObjectsAndTheirSubtreesAndLeavesTheRest) {
    HUDElement* pb = tree->CreateElement(HUDElement::kTypeContainer, "p.b");
    HUDElement* p1 = tree->CreateElement(HUDElement::kTypeLabel, "p.1");
    HUDElement* qi = tree->CreateElement(HUDElement::kTypeLabel, "q.i");
    HUDElement* qh = tree->CreateElement(HUDElement::kTypeContainer, "q.h");
    HUDElement* qk = tree->CreateElement(HUDElement::kTypeLabel, "q.k");
    HUDElement* p2 = tree->CreateElement(HUDElement::kTypeLabel, "p.2");
    HUDElement* p3 = tree->CreateElement(HUDElement::kTypeButton, "p.3");
    HUDElement* qt = tree->CreateElement(HUDElement::kTypeButton, "q.t");
    HUDElement* untagged = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    pb->SetContainer(p1);
    pb->SetContainer(qi);
    qh->SetContainer(qk);
    qh->SetContainer(p2);
    ASSERT_TRUE(tree->EnterModalMode(p3));
    ASSERT_TRUE(tree->EnterModalMode(qt));
    ASSERT_TRUE(tree->SetFocusedElement(p3));
    HUDAction* px = tree->CreateAction("p.x");
    HUDAction* py = tree->CreateAction("p.y");
    HUDAction* qz = tree->CreateAction("q.z");
    HUDTimer* pt = tree->CreateTimer("p.t");
    HUDTimer* qu = tree->CreateTimer("q.u");
    ASSERT_TRUE(tree->CallAction(px));
    ASSERT_TRUE(tree->CallAction(qz));
    ASSERT_TRUE(tree->CallAction(py));
    tree->StopAction(py);
    GoneObjects watch;
    tree->DestroyTemplateInstance("p");
    // The tags sort "p.1", "p.2", "p.3", "p.b": the container first with its subtree (its last child first).
    const std::vector<const void*> order = {pb, qi, p1, p3, p2, py, px, pt};
    EXPECT_TRUE(watch.gone == order);
    EXPECT_EQ(tree->GetElementCount(), 4u);
    EXPECT_TRUE(Listed(tree->GetRootElements()) == (std::vector<HUDElement*>{qh, qt, untagged}));
    EXPECT_TRUE(Listed(qh->Children) == std::vector<HUDElement*>{qk});
    EXPECT_TRUE(Listed(tree->GetModalStack()) == std::vector<HUDElement*>{qt});
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    for (const char* tag : {"p.b", "p.1", "p.2", "p.3", "q.i"}) EXPECT_EQ(tree->GetElementFromTag(tag), nullptr) << tag;
    EXPECT_EQ(tree->GetElementFromTag("q.k"), qk);
    EXPECT_EQ(tree->GetActionCount(), 1u);
    EXPECT_EQ(tree->GetActionFromTag("q.z"), qz);
    EXPECT_TRUE(std::vector<HUDAction*>(tree->GetRunningActions().GetData(),
                                        tree->GetRunningActions().GetData() + tree->GetRunningActions().GetCount()) ==
                std::vector<HUDAction*>{qz});
    EXPECT_EQ(tree->GetTimerCount(), 1u);
    EXPECT_EQ(tree->GetTimerFromTag("q.u"), qu);
    EXPECT_TRUE(tree->CheckValidity());
}

// The clear destroys everything in the order it always did: the top-level components from the last, each
// with its subtree (its last child first), then the actions and the timers from the last in the registry.
TEST_F(HUDTreeTest, TheClearDestroysEverythingInTheOrderItDid) {
    HUDElement* first = tree->CreateElement(HUDElement::kTypeContainer, "first");
    HUDElement* a = tree->CreateElement(HUDElement::kTypeLabel, "a");
    HUDElement* b = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* c = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* second = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    first->SetContainer(a);
    first->SetContainer(b);
    b->SetContainer(c);
    std::vector<const void*> actions, timers;
    for (int i = 0; i < 5; ++i) {
        actions.push_back(tree->CreateAction(i % 2 ? nullptr : ("a" + std::to_string(i)).c_str()));
        timers.push_back(tree->CreateTimer(i % 2 ? nullptr : ("t" + std::to_string(i)).c_str()));
    }
    tree->CallAction(static_cast<HUDAction*>(const_cast<void*>(actions[2])));
    std::sort(actions.rbegin(), actions.rend(), std::less<const void*>());
    std::sort(timers.rbegin(), timers.rend(), std::less<const void*>());
    GoneObjects watch;
    tree->Clear();
    std::vector<const void*> order = {second, first, b, c, a};
    order.insert(order.end(), actions.begin(), actions.end());
    order.insert(order.end(), timers.begin(), timers.end());
    EXPECT_TRUE(watch.gone == order);
    EXPECT_EQ(tree->GetElementCount() + tree->GetActionCount() + tree->GetTimerCount(), 0u);
    EXPECT_TRUE(tree->GetRunningActions().IsEmpty());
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
