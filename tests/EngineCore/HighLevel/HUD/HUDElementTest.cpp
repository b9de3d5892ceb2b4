#include "HUDTesting.h"

#include "EngineCore/LowLevel/Video/FakeCaptureSource.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <chrono>
#include <vector>

using namespace HUDTesting;

namespace {

class HUDElementTest : public HUDGameTest {};

}  // namespace

TEST_F(HUDElementTest, LocalAndScreenSpacesMapBothWays) {
    HUDElement* left = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    left->SetSize(Vector2(1.0f, 1.0f));
    left->Origin = 1;  // left
    Vector2 p = left->LocalToScreen(Vector2(-1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    p = left->LocalToScreen(Vector2(1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(p.x, 1.0f);

    // A chain of containers, one of them aspect invariant, on a portrait view (A = 1.5).
    HUDElement* outer = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* middle = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* inner = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    outer->SetSize(Vector2(1.0f, 1.0f));
    outer->Flags |= HUDElement::kFlagAspectInvariant;
    outer->Position = Vector2(0.2f, -0.1f);
    middle->SetSize(Vector2(1.5f, 0.5f));
    middle->Origin = 7;
    middle->Position = Vector2(-0.3f, 0.4f);
    inner->SetSize(Vector2(0.4f, 0.8f));
    inner->Origin = 3;
    inner->Flags |= HUDElement::kFlagAspectInvariant;
    outer->SetContainer(middle);
    middle->SetContainer(inner);
    EXPECT_NEAR(outer->GetAspectFactor(1.5f), 1.0f / 1.5f, 1e-6f);
    for (const Vector2& local : {Vector2(0.0f, 0.0f), Vector2(1.0f, -1.0f), Vector2(-0.3f, 0.7f)}) {
        const Vector2 screen = inner->LocalToScreen(local, 1.5f);
        float s = 1.0f;
        const Vector2 back = inner->ScreenToLocal(screen, 1.5f, s);
        EXPECT_NEAR(back.x, local.x, 1e-4f);
        EXPECT_NEAR(back.y, local.y, 1e-4f);
        EXPECT_NEAR(s, inner->GetAspectFactor(1.5f), 1e-5f);
    }
}

// Matching another component on screen, on a portrait 320 x 480 view (A = 1.5). The reference is aspect
// invariant with origin bottom-left: at (0.2, -0.1), size (0.4, 0.6), its effective width is 0.6, so on
// screen it spans x 0.2 to 0.8 and y -0.1 to 0.5. The moved component is a child of a container at
// (-0.5, 0.5) of size (1, 0.5), whose local point l is the screen point (l.x / 2 - 0.5, l.y / 4 + 0.5):
// its Position becomes the reference's point in the container's space, its size stays, and its origin
// point (the middle of its right edge) lands on the reference's point.
TEST_F(HUDElementTest, MatchingPutsTheOriginOnTheOthersPointOrTakesItsExtentOnScreen) {
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_NO_FATAL_FAILURE(SetMainTargetSize(320, 480));
    tree->Update(0.0f);
    const float a = tree->GetInverseAspectRatio();
    ASSERT_FLOAT_EQ(a, 1.5f);

    HUDElement* reference = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    reference->Position = Vector2(0.2f, -0.1f);
    reference->SetSize(Vector2(0.4f, 0.6f));
    reference->Origin = 7;  // bottom-left
    reference->Flags |= HUDElement::kFlagAspectInvariant;
    HUDElement* container = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    container->Position = Vector2(-0.5f, 0.5f);
    container->SetSize(Vector2(1.0f, 0.5f));
    HUDElement* moved = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    container->SetContainer(moved);
    moved->SetSize(Vector2(0.3f, 0.2f));
    moved->Origin = 2;  // right
    HUDElement* top = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    top->SetSize(Vector2(0.3f, 0.2f));

    using Match = void (HUDElement::*)(HUDElement*);
    const struct {
        const char* name;
        Match match;
        Vector2 screen;  // the reference's point on screen
        Vector2 local;   // that point in the container's space
    } points[] = {
        {"center", &HUDElement::MatchScreenSpaceCenter, {0.5f, 0.2f}, {2.0f, -1.2f}},
        {"bottom-left", &HUDElement::MatchScreenSpaceBottomLeftCorner, {0.2f, -0.1f}, {1.4f, -2.4f}},
        {"top-left", &HUDElement::MatchScreenSpaceTopLeftCorner, {0.2f, 0.5f}, {1.4f, 0.0f}},
        {"bottom-right", &HUDElement::MatchScreenSpaceBottomRightCorner, {0.8f, -0.1f}, {2.6f, -2.4f}},
        {"top-right", &HUDElement::MatchScreenSpaceTopRightCorner, {0.8f, 0.5f}, {2.6f, 0.0f}},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        moved->Position = Vector2(9.0f, 9.0f);
        (moved->*p.match)(reference);
        EXPECT_NEAR(moved->Position.x, p.local.x, 1e-5f);
        EXPECT_NEAR(moved->Position.y, p.local.y, 1e-5f);
        EXPECT_FLOAT_EQ(moved->Size.x, 0.3f);
        EXPECT_FLOAT_EQ(moved->Size.y, 0.2f);
        const Vector2 origin = moved->LocalToScreen(Vector2(1.0f, 0.0f), a);
        EXPECT_NEAR(origin.x, p.screen.x, 1e-5f);
        EXPECT_NEAR(origin.y, p.screen.y, 1e-5f);
        // A top-level component takes the screen point itself.
        top->Position = Vector2(9.0f, 9.0f);
        (top->*p.match)(reference);
        EXPECT_NEAR(top->Position.x, p.screen.x, 1e-5f);
        EXPECT_NEAR(top->Position.y, p.screen.y, 1e-5f);
    }

    // The extent in the container's space: width 2.6 - 1.4, height 0 - -2.4; the position stays.
    moved->Position = Vector2(0.25f, -0.25f);
    moved->MatchScreenSpaceWidth(reference);
    EXPECT_NEAR(moved->Size.x, 1.2f, 1e-5f);
    EXPECT_FLOAT_EQ(moved->Size.y, 0.2f);
    moved->MatchScreenSpaceHeight(reference);
    EXPECT_NEAR(moved->Size.x, 1.2f, 1e-5f);
    EXPECT_NEAR(moved->Size.y, 2.4f, 1e-5f);
    EXPECT_FLOAT_EQ(moved->Position.x, 0.25f);
    EXPECT_FLOAT_EQ(moved->Position.y, -0.25f);

    // No other component, or one of another tree: nothing changes.
    HUDTree* foreign = new HUDTree;
    HUDElement* stranger = foreign->CreateElement(HUDElement::kTypeLabel, nullptr);
    stranger->SetSize(Vector2(1.0f, 1.0f));
    for (HUDElement* other : {static_cast<HUDElement*>(nullptr), stranger}) {
        moved->MatchScreenSpaceTopRightCorner(other);
        moved->MatchScreenSpaceWidth(other);
        moved->MatchScreenSpaceHeight(other);
        EXPECT_FLOAT_EQ(moved->Position.x, 0.25f);
        EXPECT_FLOAT_EQ(moved->Size.x, 1.2f);
        EXPECT_NEAR(moved->Size.y, 2.4f, 1e-5f);
    }
    foreign->Release();

    // Taking the extent of a component of no size drops the focus once width and height are both 0.
    HUDElement* focused = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    focused->Flags |= HUDElement::kFlagActive | HUDElement::kFlagFocusable;
    focused->SetSize(Vector2(0.5f, 0.5f));
    HUDElement* point = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    point->SetSize(Vector2(0.0f, 0.0f));
    ASSERT_TRUE(tree->SetFocusedElement(focused));
    focused->MatchScreenSpaceWidth(point);
    EXPECT_FLOAT_EQ(focused->Size.x, 0.0f);
    EXPECT_EQ(tree->GetFocusedElement(), focused) << "the height is still 0.5";
    focused->MatchScreenSpaceHeight(point);
    EXPECT_FLOAT_EQ(focused->Size.y, 0.0f);
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    kernel->SetMainRenderTarget(nullptr);
}

TEST_F(HUDElementTest, HitTestingTable) {
    HUDElement* a = tree->CreateElement(HUDElement::kTypeButton, "a");
    HUDElement* b = tree->CreateElement(HUDElement::kTypeButton, "b");
    a->SetSize(Vector2(1.0f, 1.0f));
    b->SetSize(Vector2(1.0f, 1.0f));
    b->Position = Vector2(0.25f, 0.0f);
    HUDElement* ellipse = tree->CreateElement(HUDElement::kTypeButton, "e");
    ellipse->Position = Vector2(-0.7f, 0.7f);
    ellipse->SetSize(Vector2(0.4f, 0.4f));
    ellipse->ShapeType = 2;
    HUDElement* box = tree->CreateElement(HUDElement::kTypeContainer, "box");
    box->Position = Vector2(0.6f, -0.6f);
    box->SetSize(Vector2(0.6f, 0.6f));
    HUDElement* child = tree->CreateElement(HUDElement::kTypeButton, "child");
    box->SetContainer(child);
    child->SetSize(Vector2(1.0f, 1.0f));
    child->Position = Vector2(0.5f, 0.5f);
    struct Row {
        Vector2 point;
        const char* tag;
    };
    const Row rows[] = {
        {{0.1f, 0.0f}, "b"},         // equal z-order: the later one wins
        {{-0.4f, 0.0f}, "a"},        //
        {{-0.7f, 0.7f}, "e"},        // the centre of an ellipse
        {{-0.88f, 0.88f}, ""},       // the corner of its box
        {{0.45f, -0.75f}, "box"},    // a container with no child under the point
        {{0.8f, -0.4f}, "child"},    // inside the child's quarter
        {{0.0f, 0.9f}, ""},
    };
    for (const Row& row : rows) {
        HUDElement* hit = tree->GetElementAtPoint(row.point);
        EXPECT_STREQ(hit ? tree->GetElementTag(hit) : "", row.tag) << row.point.x << ", " << row.point.y;
    }
    // Hidden or mouse-ignored children leave their container; a hidden container hides its children.
    child->SetVisible(false);
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.8f, -0.4f)), box);
    child->SetVisible(true);
    child->Flags |= HUDElement::kFlagIgnoredByMouse;
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.8f, -0.4f)), box);
    box->SetVisible(false);
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.8f, -0.4f)), nullptr);
    // A higher z-order wins over a later entry.
    a->SetZOrder(200);
    EXPECT_EQ(tree->GetElementAtPoint(Vector2(0.1f, 0.0f)), a);
}

TEST_F(HUDElementTest, ListPartsAndRowsUnderThePoint) {
    HUDElement* list = tree->CreateElement(HUDElement::kTypeList, nullptr);
    list->SetSize(Vector2(2.0f, 2.0f));
    list->ListVerticalScrollBarWidth = 0.1f;
    list->ListVerticalScrollBarArrowHeight = 0.1f;
    for (int i = 0; i < 16; ++i) list->ListAddItem("row", nullptr);
    // In unit space u, v: the point is (2u - 1, 2v - 1) in HUD space for this list.
    auto at = [](float u, float v) { return Vector2(2.0f * u - 1.0f, 2.0f * v - 1.0f); };
    struct Row {
        float u, v;
        int32_t part, row;
    };
    const Row rows[] = {{0.5f, 0.99f, 1, 0}, {0.5f, 0.80f, 1, 1}, {0.95f, 0.97f, 3, -1}, {0.95f, 0.05f, 4, -1},
                        {0.95f, 0.85f, 2, -1}, {0.95f, 0.3f, 0, -1}};
    for (const Row& r : rows) {
        int32_t part = 0, row = -1;
        tree->GetElementAndPartAtPoint(at(r.u, r.v), part, row);
        EXPECT_EQ(part, r.part) << r.u << ", " << r.v;
        EXPECT_EQ(row, r.row) << r.u << ", " << r.v;
    }
    // Scrolled so that the first visible row is half hidden.
    list->ListItemsHeight = 0.125f;
    list->ListSetVerticalScrollPos(0.03125f);  // the view's top at T = p / M x (C - 1) = half a row
    float fraction = 0.0f;
    EXPECT_EQ(list->ListGetFirstVisibleItem(fraction), 0);
    EXPECT_NEAR(fraction, 0.5f, 1e-4f);
    EXPECT_EQ(tree->GetListItemAtPoint(at(0.5f, 1.0f - 0.06f), list, 1.0f), 0);
    EXPECT_EQ(tree->GetListItemAtPoint(at(0.5f, 1.0f - 0.07f), list, 1.0f), 1);
}

TEST_F(HUDElementTest, ListScrollingAndSelection) {
    HUDElement* list = tree->CreateElement(HUDElement::kTypeList, nullptr);
    for (int i = 0; i < 8; ++i) list->ListAddItem("row", nullptr);
    list->ListSetVerticalScrollPos(0.5f);
    EXPECT_EQ(list->ListGetVerticalScrollPos(), 0.0f);  // 8 rows fill the list
    for (int i = 0; i < 8; ++i) list->ListAddItem("row", nullptr);
    EXPECT_FLOAT_EQ(list->ListGetMaxVerticalScrollPos(), 0.5f);
    list->ListSetVerticalScrollPos(0.7f);
    EXPECT_FLOAT_EQ(list->ListGetVerticalScrollPos(), 0.5f);
    float fraction = 1.0f;
    EXPECT_EQ(list->ListGetFirstVisibleItem(fraction), 8);
    EXPECT_EQ(fraction, 0.0f);
    EXPECT_EQ(list->ListGetLastVisibleItem(fraction), 15);
    list->ListSetVerticalScrollPos(-1.0f);
    EXPECT_EQ(list->ListGetVerticalScrollPos(), 0.0f);
    list->ListScrollDownOneItem();
    EXPECT_FLOAT_EQ(list->ListGetVerticalScrollPos(), 0.0625f);

    EXPECT_EQ(list->ListGetSelectedItemAt(0), -1);
    list->ListEnableSingleSelection(true);
    list->ListEnableSingleSelectionToggling(false);
    EXPECT_TRUE(list->ListToggleItemAt(2));
    EXPECT_FALSE(list->ListToggleItemAt(2));  // the only selected row stays selected
    EXPECT_TRUE(list->ListSelectItemAt(5, true));
    EXPECT_EQ(list->ListGetSelectedItemCount(), 1u);
    EXPECT_EQ(list->ListGetSelectedItemAt(0), 5);
    EXPECT_FALSE(list->ListToggleItemAt(99));

    list->ListSetItemTextAt(0, 3, "x");
    EXPECT_EQ(list->ListItems[0].Texts.GetCount(), 4u);
    EXPECT_TRUE(list->ListItems[0].Texts[2].IsEmpty());
    list->ListRemoveItemAt(15);
    list->ListRemoveAllItems();
    EXPECT_EQ(list->ListGetLastVisibleItem(fraction), -1);
}

// Selecting every item of a list with single selection leaves the last one selected, unless every item was
// selected already (then each selection changes nothing); with many selections allowed, every item.
TEST_F(HUDElementTest, SelectingEveryItemOfAList) {
    const struct {
        const char* name;
        bool single;
        std::vector<int> before;  // the items selected first (with many selections allowed)
        std::vector<int> after;
    } cases[] = {
        {"single, none selected", true, {}, {4}},
        {"single, the first two selected", true, {0, 1}, {4}},
        {"single, one in the middle selected", true, {2}, {4}},
        {"single, every item selected", true, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {"many, one selected", false, {3}, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HUDElement* list = tree->CreateElement(HUDElement::kTypeList, nullptr);
        for (int i = 0; i < 5; ++i) list->ListAddItem("row", nullptr);
        for (int i : c.before) list->ListSelectItemAt(static_cast<uint32_t>(i), true);
        list->ListEnableSingleSelection(c.single);
        list->ListSelectAllItems(true);
        std::vector<int> selected;
        for (uint32_t i = 0; i < list->ListGetSelectedItemCount(); ++i) selected.push_back(list->ListGetSelectedItemAt(i));
        EXPECT_EQ(selected, c.after);
    }
}

// A list of as many items as a script adds: selecting all of them with single selection and removing all of
// them each take one pass, as adding them did (each selection cleared every item, each removal of the first
// moved all the others: a hundred thousand items took minutes).
TEST_F(HUDElementTest, SelectingAndRemovingEveryItemOfALongListTakeOnePass) {
    using Clock = std::chrono::steady_clock;
    HUDElement* list = tree->CreateElement(HUDElement::kTypeList, nullptr);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 100000; ++i) list->ListAddItem("row", nullptr);
    const double adding = std::chrono::duration<double>(Clock::now() - start).count();
    const Clock::time_point added = Clock::now();
    list->ListEnableSingleSelection(true);
    list->ListSelectAllItems(true);
    EXPECT_EQ(list->ListGetSelectedItemCount(), 1u);
    list->ListRemoveAllItems();
    EXPECT_EQ(list->ListItems.GetCount(), 0u);
    const double selectingAndRemoving = std::chrono::duration<double>(Clock::now() - added).count();
    EXPECT_LT(selectingAndRemoving, 20 * adding + 1.0) << "adding took " << adding << " s";
}

TEST_F(HUDElementTest, SliderThumbAndEditOperations) {
    HUDElement* slider = tree->CreateElement(HUDElement::kTypeSlider, nullptr);
    slider->SliderValue = 255;
    EXPECT_FLOAT_EQ(slider->SliderGetThumbTopRight(0.2f).x, 1.0f);
    slider->Direction = 2;
    slider->SliderValue = 0;
    EXPECT_FLOAT_EQ(slider->SliderGetThumbTopRight(0.5f).y, 2.0f);  // 1 / r of height at the bottom

    HUDElement* edit = tree->CreateElement(HUDElement::kTypeEdit, nullptr);
    edit->EditSetText("");
    EXPECT_EQ(edit->EditCursorPos, 0);
    edit->EditDeleteCharacterBeforeCursor();
    edit->EditDeleteCharacterAtCursor();
    edit->EditSetCursorPos(9);
    EXPECT_EQ(edit->EditCursorPos, 0);
    edit->EditInsertCharacter('z');
    EXPECT_EQ(std::string(edit->Text.GetBuffer()), "z");
    EXPECT_EQ(edit->EditCursorPos, 1);
    edit->SetOpacityWaveModifier(1, 0.5f, 0.5f, 0.0f, 2.0f);
    HUDElement::WaveModifier* wave = edit->OpacityWave;
    edit->SetOpacityWaveModifier(2, 0.5f, 0.5f, 0.0f, 2.0f);
    EXPECT_EQ(edit->OpacityWave, wave);
    EXPECT_EQ(edit->OpacityWave->WaveType, 2);
}

namespace {

class HUDVideoTest : public HUDGameTest {
protected:
    void SetUp() override {
        VIDDevice::InstallCaptureSource(&camera);
        HUDGameTest::SetUp();
    }
    void TearDown() override {
        HUDGameTest::TearDown();
        VIDDevice::InstallCaptureSource(nullptr);
    }
    FakeCaptureSource camera;
};

}  // namespace

TEST_F(HUDVideoTest, VideoCaptureComponentsHoldTheCaptureWhileTheyLive) {
    VIDDevice* video = Kernel::GetInstance()->GetVideoDevice();
    HUDElement* a = tree->CreateElement(HUDElement::kTypeVideoCapture, nullptr);
    HUDElement* b = tree->CreateElement(HUDElement::kTypeVideoCapture, nullptr);
    EXPECT_EQ(video->GetUserCount(), 2u);
    tree->DestroyElement(a);
    tree->DestroyElement(b);
    EXPECT_EQ(video->GetUserCount(), 0u);
    // A component whose capture could not open gives back nothing at its end.
    camera.canOpen = false;
    HUDElement* blind = tree->CreateElement(HUDElement::kTypeVideoCapture, nullptr);
    EXPECT_EQ(video->GetUserCount(), 0u);
    camera.canOpen = true;
    tree->CreateElement(HUDElement::kTypeVideoCapture, nullptr);
    tree->DestroyElement(blind);
    EXPECT_EQ(video->GetUserCount(), 1u);
}
