/*
 * Feeds pointer, touch, joypad and key input to a HUD tree and checks which user models get
 * events, which component actions start and how component state changes. A test queues input on
 * the device, calls Frame() to have it routed, then reads the record of delivered events or the
 * tree's list of running actions. Reading the record also empties it, so a read whose result is
 * dropped is there to clear it. Pointer position, held button, focus and running actions carry
 * over from one frame to the next, so the steps inside a test depend on their order.
 */
#include "HUDTesting.h"

#include "support/LogCapture.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"

#include <cmath>

#include <functional>

using namespace HUDTesting;
using TestSupport::LogCapture;

namespace {

// Builds on HUDGameTest, whose tree, device, game and player the tests use directly. The helpers
// turn started actions into lists of tags that can be compared with expected ones.
class HUDInputTest : public HUDGameTest {
protected:
    void SetUp() override {
        HUDGameTest::SetUp();
        device->EnableMouse();
        // A new tree takes its first pointer position as set by a script: one quiet frame.
        Frame();
        // The result is dropped on purpose: it empties the record, so a test's first check sees
        // only events that the test caused.
        Delivered();
    }
    /// An action that runs for a while once started, so a test can see that it was started.
    HUDAction* Marker(const char* tag) {
        // Opcode 13 is a sleep. At 10000 it far outlasts the few frames a test runs, so a started
        // marker is still in the running list when Running() looks.
        HUDAction* a = tree->CreateAction(tag);
        Commands(a).Op(13).Number(10000.0f).End();
        return a;
    }
    void MoveTo(float x, float y) { device->PushMouseMoveEvent(Vector2(x, y)); }
    void Button(bool down) { device->PushMouseButtonEvent(0, down); }
    /// Names of the running actions' tags, in running order.
    std::vector<std::string> Running() {
        std::vector<std::string> tags;
        for (uint32_t i = 0; i < tree->GetRunningActions().GetCount(); ++i) {
            tags.push_back(TagOf(tree->GetRunningActions()[i]));
        }
        return tags;
    }
    // Finds the tag by comparing pointers with the action registered under each known tag. A
    // marker with a new tag must be added to this list, or Running() reports it as "?".
    std::string TagOf(HUDAction* a) {
        for (const char* tag : {"enter", "leave", "click", "clicked", "defaultClick", "defaultClicked", "gain", "loose",
                                "checked", "unchecked", "changed"}) {
            if (tree->GetActionFromTag(tag) == a) return tag;
        }
        return "?";
    }
    void StopAll() {
        // Takes index 0 each time because the list shrinks as actions end. The loop finishes only
        // when the list is empty, so the zero-time Update is needed to let the tree drop the
        // stopped action without moving time forward.
        while (tree->GetRunningActions().GetCount()) {
            tree->StopAction(tree->GetRunningActions()[0]);
            tree->Update(0.0f);
        }
    }
};

}  // namespace

TEST_F(HUDInputTest, WithoutACurrentGameNoEventIsSentAndThePointerIsIgnored) {
    HUDElement* button = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    // Components are centred on their position, so this button covers -0.5 to 0.5 and the pointer
    // at 0.25 would be over it if input were routed.
    button->SetSize(Vector2(1.0f, 1.0f));
    Kernel::GetInstance()->SetCurrentGame(nullptr);
    MoveTo(0.25f, 0.25f);
    Button(true);
    Frame();
    // The game is put back with no frame in between, so the checks below still see the result of
    // the frame that ran without one.
    Kernel::GetInstance()->SetCurrentGame(game);
    EXPECT_EQ(DeliveredNames(), std::vector<std::string>{});
    EXPECT_EQ(tree->GetUnderCursorElement(), nullptr);
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
}

TEST_F(HUDInputTest, InputEventsReachTheUsersModelsFrameByFrame) {
    device->EnableMultiTouch();
    struct Row {
        const char* name;
        std::function<void()> input;
        std::vector<std::string> events;
    };
    // The rows form one continuous session: the release needs the press before it, and the lifted
    // finger needs the first touch. Other takes presses but not moves or releases, which is why
    // only the press row names two models.
    const Row rows[] = {
        {"a move", [this] { MoveTo(0.5f, 0.25f); }, {"Pad onMouseMove"}},
        {"nothing new", [] {}, {}},
        {"a press goes to every model that takes it", [this] { Button(true); },
         {"Pad onMouseButtonDown", "Other onMouseButtonDown"}},
        {"a release", [this] { Button(false); }, {"Pad onMouseButtonUp"}},
        {"a pointer moved by a script", [this] { tree->SetCursorPosition(Vector2(0.1f, 0.1f)); }, {}},
        {"the first touch", [this] { device->SetTouch(0, 1, 1, Vector2(0.2f, 0.3f)); },
         {"Pad onTouchSequenceBegin", "Pad onTouchSequenceChange"}},
        {"a touch moves", [this] { device->SetTouch(0, 2, 1, Vector2(0.4f, 0.3f)); }, {"Pad onTouchSequenceChange"}},
        {"the last finger lifts", [this] { device->SetTouch(0, 4, 0, Vector2(0.4f, 0.3f)); },
         {"Pad onTouchSequenceChange", "Pad onTouchSequenceEnd"}},
    };
    for (const Row& row : rows) {
        row.input();
        Frame();
        // Reading the names clears the record, so a row is compared only with the events of its
        // own frame. The row with no input proves that an unchanged pointer sends nothing.
        EXPECT_EQ(DeliveredNames(), row.events) << row.name;
    }
}

TEST_F(HUDInputTest, TheCursorRayStartsAtTheActiveCamerasNearPlane) {
    Object* camera = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 1);
    ASSERT_NE(camera, nullptr);
    // With the camera at z = 10 looking down -Z, the expected ray start of 9.9 puts the near plane
    // 0.1 in front of it.
    camera->GetTransform().SetTranslation(Vector3(0, 0, 10), kParentSpace);
    auto* lens = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    lens->ComputeProjectionMatrix(1.0f, 0.0f);
    player->SetActiveCamera(camera);
    struct Row {
        const char* name;
        Vector2 cursor;
        bool right;
    };
    // The right edge must come first. The centre row expects a move event with dx = -1, which is
    // the step from x = 1 back to x = 0.
    for (const Row& row : {Row{"right edge", Vector2(1, 0), true}, Row{"centre", Vector2(0, 0), false}}) {
        MoveTo(row.cursor.x, row.cursor.y);
        Frame();
        const Vector3 start = tree->GetCursorRayStart(), end = tree->GetCursorRayEnd();
        const Vector3 d(end.x - start.x, end.y - start.y, end.z - start.z);
        // The ray has a fixed length of 100 from start to end, whatever its direction. The event
        // carries a unit direction instead, hence -1 and not -100 in the text below.
        EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 100.0f, 1e-3f) << row.name;
        EXPECT_LT(d.z, -50.0f) << row.name;  // looking down -Z
        EXPECT_NEAR(d.y, 0.0f, 1e-3f) << row.name;
        if (row.right) {
            EXPECT_GT(d.x, 10.0f) << row.name;
            EXPECT_GT(start.x, 0.0f) << row.name;
        } else {
            EXPECT_NEAR(d.x, 0.0f, 1e-3f) << row.name;
            EXPECT_NEAR(start.z, 9.9f, 1e-4f) << row.name;
            // The event carries the ray: start (0, 0, 9.9), direction (0, 0, -1).
            const std::vector<std::string> events = Delivered();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), "Pad onMouseMove n:0 n:0 n:-1 n:0 n:0 n:0 n:9.9 n:0 n:0 n:-1");
        }
        // Drops the right-edge row's event, so the centre row reads only its own.
        Delivered();
    }
    // The camera is detached before the test gives up its reference, so the player is not left
    // pointing at a camera the test has let go.
    player->SetActiveCamera(nullptr);
    camera->Release();
}

TEST_F(HUDInputTest, EventArgumentsFollowThePointer) {
    MoveTo(0.5f, 0.25f);
    Frame();
    Delivered();
    // From (0.5, 0.25) to (0.75, 0) the deltas are 0.25 and -0.25. The earlier frame and the
    // dropped read set that starting point.
    MoveTo(0.75f, 0.0f);
    Frame();
    // x, y, dx, dy, then the ray start and direction (no camera ray: zeros).
    EXPECT_EQ(Delivered(), (std::vector<std::string>{
                               "Pad onMouseMove n:0.75 n:0 n:0.25 n:-0.25 n:0 n:0 n:0 n:0 n:0 n:0"}));
    Button(true);
    Frame();
    // The arguments are button 0, the position (0.75, 0) and six zeros for the ray. Index 0 is
    // Pad's line, as Pad is served before Other.
    EXPECT_EQ(Delivered()[0], "Pad onMouseButtonDown n:0 n:0.75 n:0 n:0 n:0 n:0 n:0 n:0 n:0");
    EXPECT_EQ(tree->GetMouseButtonPressPosition(0).x, 0.75f);
    // Touch index 1 is used while touch 0 stays untouched, to show that the slots keep their
    // places in the event: three zeros for touch 0, then 2, 0.5, -0.5 for touch 1, then three
    // zeros.
    device->SetTouch(1, 1, 2, Vector2(0.5f, -0.5f));
    device->EnableMultiTouch();
    Button(false);
    Frame();
    const std::vector<std::string> lines = Delivered();
    // One event for the release and two for a first touch, begin and change, make three, so the
    // change is the last line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Pad onTouchSequenceChange n:0 n:0 n:0 n:2 n:0.5 n:-0.5 n:0 n:0 n:0");
}

TEST_F(HUDInputTest, JoypadChangesShowOneFrameLater) {
    device->EnableJoypads();
    device->SetAccelerometer(Vector3(0.1f, 0.2f, 0.5f));
    // The new reading is taken in during this frame but not yet reported. The second frame sends
    // it, and the third is quiet again because nothing has changed since.
    Frame();
    EXPECT_EQ(DeliveredNames(), std::vector<std::string>{});
    Frame();
    // The accelerometer is joypad 0's motion sensor; the IR points differ from their start values once.
    EXPECT_EQ(DeliveredNames(), (std::vector<std::string>{"Pad onJoypadMove", "Pad onJoypadIRMove", "Pad onJoypadIRMove",
                                                          "Pad onJoypadIRMove", "Pad onJoypadIRMove"}));
    Frame();
    EXPECT_EQ(DeliveredNames(), std::vector<std::string>{});
}

TEST_F(HUDInputTest, BindingsSendOnlyToTheBoundModels) {
    // With bindings present, an event goes only to the models bound to it. The move therefore
    // reaches nobody, although Pad takes moves when there are no bindings, and the press reaches
    // Other but not Pad.
    tree->BindInputEvent(1, 0, 255, String("Other"));
    tree->BindInputEvent(4, 36, 255, String("Pad"));
    tree->BindInputEvent(1, 0, 1, String("Pad"));  // the user has no main object: skipped
    MoveTo(0.5f, 0.5f);
    Frame();
    EXPECT_EQ(DeliveredNames(), std::vector<std::string>{});
    Button(true);
    Frame();
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"Other onMouseButtonDown n:0 n:0.5 n:0.5 n:0 n:0 n:0 n:0 n:0 n:0"}));
}

TEST_F(HUDInputTest, AButtonClicksOnlyWhenReleasedOverIt) {
    HUDElement* button = tree->CreateElement(HUDElement::kTypeButton, "b");
    // Centred on the origin, the button reaches 0.25 to each side, while the other one covers 0.65
    // to 0.85. They do not touch, and both leave the corner at -0.9 free.
    button->SetSize(Vector2(0.5f, 0.5f));
    button->OnMouseEnterAction = Marker("enter");
    button->OnMouseLeaveAction = Marker("leave");
    button->OnClickAction = Marker("click");
    button->OnClickedAction = Marker("clicked");
    tree->SetDefaultOnClickAction(Marker("defaultClick"));
    tree->SetDefaultOnClickedAction(Marker("defaultClicked"));
    HUDElement* other = tree->CreateElement(HUDElement::kTypeButton, "o");
    other->Position = Vector2(0.75f, 0.75f);
    other->SetSize(Vector2(0.2f, 0.2f));
    // Both buttons share one enter action, so "enter" shows up whichever of them the pointer
    // enters.
    other->OnMouseEnterAction = button->OnMouseEnterAction;

    MoveTo(0.0f, 0.0f);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"enter"});
    EXPECT_EQ(tree->GetCursorShape(), 2u);
    // Markers keep running, so they are cleared after each step; otherwise the next check would
    // also list what started earlier.
    StopAll();
    Button(true);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"click"});
    // The press itself gives the focus, before any release.
    EXPECT_EQ(tree->GetFocusedElement(), button);
    StopAll();
    // Sliding off while held: the leave action, no enter for the other button.
    MoveTo(0.75f, 0.75f);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"leave"});
    StopAll();
    // Released over the other button: its enter action, not the clicked action.
    Button(false);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"enter"});
    StopAll();
    // Pressed and released over empty space: the defaults, and the focus drops.
    tree->SetFocusedElement(button);
    MoveTo(-0.9f, -0.9f);
    Frame();
    StopAll();
    Button(true);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"defaultClick"});
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    Button(false);
    Frame();
    // No StopAll() came between press and release, so both defaults are still listed, in the order
    // in which they started.
    EXPECT_EQ(Running(), (std::vector<std::string>{"defaultClick", "defaultClicked"}));
    StopAll();
    // Pressed and released over the button: both of its actions.
    MoveTo(0.0f, 0.0f);
    Frame();
    // Moving back onto the button has started its enter action again, which must not mix with the
    // click results.
    StopAll();
    Button(true);
    Frame();
    Button(false);
    Frame();
    EXPECT_EQ(Running(), (std::vector<std::string>{"click", "clicked"}));
}

TEST_F(HUDInputTest, CoveredOrModalBlockedComponentsCountAsEmptySpace) {
    HUDElement* button = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    button->SetSize(Vector2(0.5f, 0.5f));
    button->OnClickAction = Marker("click");
    tree->SetDefaultOnClickAction(Marker("defaultClick"));
    HUDElement* label = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    label->SetSize(Vector2(0.2f, 0.2f));
    // The high Z order puts the label over the middle of the button. It has no click action
    // itself, yet it takes the hit, so the press counts as one on empty space.
    label->SetZOrder(200);
    MoveTo(0.0f, 0.0f);
    // Move and press are queued for the same frame; the press is judged at the new pointer
    // position.
    Button(true);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"defaultClick"});
    StopAll();
    // No clicked action is set here, so a release starts nothing and needs no StopAll() after it.
    // It is still required, as the next press must be a new one.
    Button(false);
    Frame();
    // A label ignored by the mouse lets the button be pressed.
    label->Flags |= HUDElement::kFlagIgnoredByMouse;
    Button(true);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"click"});
    StopAll();
    Button(false);
    Frame();
    // With another component modal, the button outside it does not react.
    HUDElement* dialog = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    // The pointer has not moved, so only the modal state separates this press from the one before,
    // which did reach the button.
    tree->EnterModalMode(dialog);
    Button(true);
    Frame();
    EXPECT_EQ(Running(), std::vector<std::string>{"defaultClick"});
}

TEST_F(HUDInputTest, CheckBoxesToggleAndFocusChangesRunTheirActions) {
    HUDElement* panel = tree->CreateElement(HUDElement::kTypeContainer, nullptr);
    panel->SetSize(Vector2(2.0f, 2.0f));
    HUDElement* check = tree->CreateElement(HUDElement::kTypeCheck, nullptr);
    // The call makes the panel the container of the check box, not the other way round, which is
    // why hiding the panel at the end takes the check box's focus.
    panel->SetContainer(check);
    check->SetSize(Vector2(0.5f, 0.5f));
    // A check box uses its two click actions by resulting state: OnClickAction when it becomes
    // checked, OnClickedAction when it becomes unchecked. Both start on the release.
    check->OnClickAction = Marker("checked");
    check->OnClickedAction = Marker("unchecked");
    check->OnGainFocusAction = Marker("gain");
    check->OnLooseFocusAction = Marker("loose");
    MoveTo(0.1f, 0.1f);
    Button(true);
    Frame();
    // The press only brings the focus; the state does not change until the button is released.
    EXPECT_EQ(Running(), std::vector<std::string>{"gain"});
    Button(false);
    Frame();
    EXPECT_TRUE(check->CheckGetState());
    EXPECT_EQ(Running(), (std::vector<std::string>{"gain", "checked"}));
    StopAll();
    Button(true);
    Frame();
    Button(false);
    Frame();
    EXPECT_FALSE(check->CheckGetState());
    // There is no second "gain", because the check box already had the focus when it was pressed
    // again.
    EXPECT_EQ(Running(), std::vector<std::string>{"unchecked"});
    StopAll();
    // The container disappears: the focus goes at the next routing, with the loose-focus action.
    panel->SetVisible(false);
    Frame();
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    EXPECT_EQ(Running(), std::vector<std::string>{"loose"});
}

TEST_F(HUDInputTest, EditBoxesTakeTypedKeys) {
    device->EnableKeyboard();
    device->EnableCharacterInput();
    HUDElement* edit = tree->CreateElement(HUDElement::kTypeEdit, nullptr);
    edit->SetSize(Vector2(1.0f, 1.0f));
    edit->EditSetText("ab");
    // The cursor stands between a and b, so the first row shows an insertion in the middle: "ab"
    // becomes "acb" and the cursor moves to 2.
    edit->EditSetCursorPos(1);
    ASSERT_TRUE(tree->SetFocusedElement(edit));
    // The on-screen keyboard is wanted for a focused edit box when the application asks for it.
    EXPECT_FALSE(tree->IsVirtualKeyboardNeeded());
    Kernel::GetInstance()->SetOption(13, 1);
    EXPECT_TRUE(tree->IsVirtualKeyboardNeeded());
    struct Row {
        std::vector<uint16_t> typed;
        const char* text;
        uint16_t cursor;
    };
    // In a typed value the low byte is the key and the high byte a flag that must not be zero:
    // 0x0102 is key 2, the letter c. The rows work on one text, each starting from the result
    // before it. The literal "0\x80" "a" is split because the a would otherwise be read as part of
    // the hex escape.
    const Row rows[] = {
        {{0x0102}, "acb", 2},            // c inserted at the cursor
        {{0x014C}, "ab", 1},             // Backspace
        {{0x012A}, "a", 1},              // Delete
        {{0x0040, 0x011C}, "a", 1},      // a zero flag is ignored; Shift alone types nothing
        {{0x0127, 0x0138, 0x0162}, "0\x80" "a", 2},   // Home, key 56 (0), key 98 (euro)
        {{0x011F, 0x0123, 0x0124}, "0\x80 a", 3},     // Down and Return change nothing; Space inserts
    };
    for (const Row& row : rows) {
        for (uint16_t c : row.typed) device->PushCharacter(c);
        Frame();
        EXPECT_EQ(std::string(edit->Text.GetBuffer()), row.text);
        EXPECT_EQ(edit->EditCursorPos, row.cursor);
    }
    // The text already has four characters, so with this limit the next letter is refused and the
    // length stays at 4.
    edit->EditTextMaxLength = 4;
    device->PushCharacter(0x0100);
    Frame();
    EXPECT_EQ(edit->Text.GetLength(), 4u);
}

TEST_F(HUDInputTest, PressingASliderTrackMovesItsThumbUnderThePointer) {
    HUDElement* slider = tree->CreateElement(HUDElement::kTypeSlider, nullptr);
    slider->SetSize(Vector2(1.0f, 0.2f));
    slider->SliderRangeMax = 10;
    slider->OnClickedAction = Marker("changed");
    // The track runs from -0.5 to 0.5, so 0.25 lies about three quarters along a range of 0 to 10,
    // which comes out as 8.
    MoveTo(0.25f, 0.0f);
    Button(true);
    Frame();
    EXPECT_EQ(slider->SliderValue, 8);
    // For a slider, OnClickedAction reports a changed value, and it starts on the press without
    // waiting for the release.
    EXPECT_EQ(Running(), std::vector<std::string>{"changed"});
    StopAll();
    // Dragging beyond the end clamps to the range.
    MoveTo(3.0f, 0.0f);
    Frame();
    EXPECT_EQ(slider->SliderValue, 10);
    MoveTo(-3.0f, 0.0f);
    Frame();
    // The drag goes on while the button is held, even with the pointer far off the slider. The low
    // end is 0 because only the maximum was set.
    EXPECT_EQ(slider->SliderValue, 0);
    Button(false);
    Frame();
    EXPECT_EQ(tree->GetPressedElement(), nullptr);
}

TEST_F(HUDInputTest, ForcedCursorShapesWin) {
    HUDElement* edit = tree->CreateElement(HUDElement::kTypeEdit, nullptr);
    edit->SetSize(Vector2(1.0f, 1.0f));
    MoveTo(0.0f, 0.0f);
    Frame();
    EXPECT_EQ(tree->GetCursorShape(), 7u);
    tree->ForceCursorShape(5);
    Frame();
    EXPECT_EQ(tree->GetCursorShape(), 5u);
    tree->ForceCursorShape(1);
    MoveTo(0.9f, 0.9f);
    Frame();
    // After ForceCursorShape(1) the shape follows the pointer again: 0 over empty space, neither
    // the 5 forced before nor 1.
    EXPECT_EQ(tree->GetCursorShape(), 0u);
}

TEST_F(HUDInputTest, ALabelsLeaveActionStartsOnceWhenThePointerLeaves) {
    HUDElement* label = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    label->SetSize(Vector2(0.5f, 0.5f));
    HUDAction* leave = tree->CreateAction("leave");
    // Opcode 9 sets the component's opacity, here to 1, so a start of the action leaves a mark
    // that can be read after it has ended.
    Commands(leave).Op(9).Handle(label->GetToken()).Number(1.0f).End();  // ends at once, counts by opacity
    label->OnMouseLeaveAction = leave;
    MoveTo(0.0f, 0.0f);
    Frame();
    // A frame only starts the action; this Update runs its commands. The opacity is still 255
    // because entering the label must not start the leave action.
    tree->Update(0.0f);
    EXPECT_EQ(label->Opacity, 255);
    MoveTo(0.9f, 0.9f);
    Frame();
    tree->Update(0.0f);
    EXPECT_EQ(label->Opacity, 1);
    // Restoring 255 arms the check again: if the leave action started a second time while the
    // pointer stayed outside, the opacity would fall back to 1.
    label->SetOpacity(255);
    Frame();
    tree->Update(0.0f);
    EXPECT_EQ(label->Opacity, 255);
}

TEST_F(HUDInputTest, DraggingAListThumbScrollsWithinItsRange) {
    HUDElement* list = tree->CreateElement(HUDElement::kTypeList, nullptr);
    list->SetSize(Vector2(1.0f, 1.0f));
    for (int i = 0; i < 32; ++i) list->ListAddItem("row", nullptr);
    // The thumb sits at the top of the track, at the right edge of the list.
    const Vector2 top = list->ListGetScrollBarThumbTopRight();
    // The thumb position is measured from the list's own corner, so 0.5 is taken off to reach
    // coordinates centred on the list. A further 0.02 down puts the pointer inside the thumb, and
    // 0.49 is just within the right edge at 0.5.
    MoveTo(0.49f, top.y - 0.5f - 0.02f);
    Button(true);
    Frame();
    EXPECT_EQ(tree->GetPressedElement(), list);
    MoveTo(0.49f, -3.0f);
    Frame();
    // Down is negative y, so a drag far below the list stops at the maximum and one far above it
    // stops at 0.
    EXPECT_FLOAT_EQ(list->ListGetVerticalScrollPos(), list->ListGetMaxVerticalScrollPos());
    MoveTo(0.49f, 3.0f);
    Frame();
    EXPECT_EQ(list->ListGetVerticalScrollPos(), 0.0f);
    // The arrows scroll by one row.
    Button(false);
    Frame();
    MoveTo(0.49f, -0.49f);
    Button(true);
    Frame();
    // Scroll positions are fractions of the height of all rows, so one row out of 32 is 1/32. The
    // scroll starts from 0, where the drag above left it.
    EXPECT_FLOAT_EQ(list->ListGetVerticalScrollPos(), 1.0f / 32.0f);
}
