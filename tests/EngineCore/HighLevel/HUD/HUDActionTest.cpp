/*
 * Checks HUD actions, which are lists of commands held as tagged bytes, from how the lists are
 * encoded to what they do when run. A test writes commands with the Commands builder, naming
 * components, timers, actions and users by token, then runs the list and looks at the objects it
 * changed. Some tests call Execute directly and so control single steps; others go through
 * CallAction and Update on the tree, which is needed where one action calls another. An action can
 * yield in the middle of its list, so many expectations depend on the exact number of frames. Call
 * arguments, registers and the read cursor belong to the action and carry over between steps.
 */
#include "HUDTesting.h"

#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "support/LogCapture.h"

#include <functional>
#include <random>

using namespace HUDTesting;
using TestSupport::LogCapture;

namespace {

// Gives each test a fresh action tagged "act" and a label tagged "label". Tests that need a second
// list create another action, since appending to this one would run the earlier commands too.
class HUDActionTest : public HUDGameTest {
protected:
    void SetUp() override {
        // The base class must run first, because the two calls after it use the tree.
        HUDGameTest::SetUp();
        action = tree->CreateAction("act");
        label = tree->CreateElement(HUDElement::kTypeLabel, "label");
    }
    /// Runs one step of the action as the tree does; answers whether the list ended.
    bool Step(float dt) {
        // Starts as false so that a step which yields reads as not ended. Execute is called
        // directly, so the tree's own update of running actions plays no part.
        bool finished = false;
        action->Execute(dt, finished);
        return finished;
    }
    // Both pointers come from the tree, and the fixture never frees them.
    HUDAction* action = nullptr;
    HUDElement* label = nullptr;
};

// Splits a value into four bytes, low byte first, the order in which handles stand in a command
// list: 0x01020304 gives 04 03 02 01.
std::vector<uint8_t> Le(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

}  // namespace

TEST_F(HUDActionTest, CommandsAreWrittenAsTaggedBytes) {
    // Opcode 13 is 0x0D, tag 0x08 announces a number, and 500.0f is 0x43FA0000, stored low byte
    // first as 00 00 FA 43. End adds the closing 0xFF.
    Commands(action).Op(13).Number(500.0f).End();
    EXPECT_EQ(ListBytes(action), (std::vector<uint8_t>{0x0D, 0x08, 0x00, 0x00, 0xFA, 0x43, 0xFF}));

    HUDAction* visible = tree->CreateAction(nullptr);
    const uint32_t token = label->GetToken();
    // A handle of 0 stands for no object, so a zero token would make the expected bytes
    // meaningless.
    ASSERT_NE(token, 0u);
    Commands(visible).Op(4).Handle(token).Boolean(true).End();
    // Opcode 4, then tag 0x0A and the four token bytes, then tag 0x01 with the boolean's single
    // byte, then the end byte. The token is only known at run time, so the list is put together
    // here.
    std::vector<uint8_t> expected{0x04, 0x0A};
    for (uint8_t b : Le(token)) expected.push_back(b);
    for (uint8_t b : {0x01, 0x01, 0xFF}) expected.push_back(b);
    EXPECT_EQ(ListBytes(visible), expected);

    HUDAction* text = tree->CreateAction(nullptr);
    // The length of a string counts its closing zero, so "abc" is stored with length 4. A runtime
    // argument is tag 0x0B and one index byte; its value is looked up when the command runs.
    Commands(text).Op(29).Text("abc").Runtime(7).End();
    EXPECT_EQ(ListBytes(text), (std::vector<uint8_t>{29, 0x09, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0x0B, 7, 0xFF}));

    // A boolean is stored as 1 whatever its value; an unknown kind appends nothing.
    HUDAction::CommandValue v;
    HUDAction* other = tree->CreateAction(nullptr);
    other->BeginCommand(14);
    // The push still answers true for the unknown kind 9: the result says that a command was open,
    // not that bytes were added.
    EXPECT_TRUE(other->PushCommandArgument(9, v));
    other->EndCommand();
    EXPECT_EQ(ListBytes(other), (std::vector<uint8_t>{14, 0xFF}));
}

// Arguments are accepted only between BeginCommand and EndCommand. Here no command was begun, so
// both pushes fail, each logs one message, and the list stays empty.
TEST_F(HUDActionTest, PushingIntoAClosedCommandIsRefused) {
    LogCapture log;
    HUDAction::CommandValue v;
    EXPECT_FALSE(action->PushCommandArgument(HUDAction::kValueNumber, v));
    EXPECT_FALSE(action->PushCommandRuntimeArgument(3));
    EXPECT_EQ(log.Count('M', "HUD : Trying to push an argument into a locked action..."), 2u);
    EXPECT_EQ(action->GetCommandList().GetDataSize(), 0u);
}

TEST_F(HUDActionTest, CallArgumentsAndRegistersSurviveRewind) {
    action->ClearCallArguments();  // a count of 0 changes nothing
    action->PushCallArgumentBoolean(true);
    action->PushCallArgumentNumber(2.5f);
    action->PushCallArgumentString("x");
    action->PushCallArgumentString("y");
    // An action holds four call arguments at most; a fifth is ignored and the first four stay as
    // they were.
    action->PushCallArgumentString("dropped");
    EXPECT_EQ(action->GetCallArgumentCount(), 4u);
    // Rewinding restarts the list but must keep the arguments, which were pushed before the run
    // and are read during it. ClearCallArguments is what resets their types to unset.
    action->Rewind();
    EXPECT_EQ(action->GetCallArgument(1).Type, HUDAction::kValueNumber);
    action->ClearCallArguments();
    EXPECT_EQ(action->GetCallArgument(0).Type, HUDAction::kValueUnset);
    EXPECT_EQ(action->GetCallArgumentCount(), 0u);
    HUDAction loose;
    EXPECT_FALSE(loose.IsRunning());
}

TEST_F(HUDActionTest, MovieCommandsDriveTheMovieOfAnyComponent) {
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    auto* movie = static_cast<MOVMovie*>(resources->CreateNamedResource(Resource::kMovie, String("clip"), true));
    ASSERT_NE(movie, nullptr);
    HUDElement* screen = tree->CreateElement(HUDElement::kTypeMovie, nullptr);
    screen->MovieSetClip(movie);
    label->MovieSetClip(movie);  // a label holding a movie obeys the commands too
    struct Row {
        const char* name;
        HUDElement* target;
        uint8_t opcode;
        bool paused, rewind;
    };
    // The rows depend on their order, since both components share one movie and its flags carry
    // over. Stop sets the pause and the pending rewind; the play after it lifts only the pause, so
    // the rewind is still pending in the last row.
    const Row rows[] = {
        {"pause", screen, 20, true, false},
        {"play", label, 19, false, false},
        {"stop pauses and rewinds", screen, 21, true, true},
        {"play again", screen, 19, false, true},
    };
    for (const Row& row : rows) {
        HUDAction* a = tree->CreateAction(nullptr);
        Commands(a).Op(row.opcode).Handle(row.target->GetToken()).End();
        ASSERT_TRUE(tree->CallAction(a));
        // A frame of zero length is enough, because these commands take no time.
        tree->Update(0.0f);
        EXPECT_EQ(movie->HasMovieFlag(MOVMovie::kPaused), row.paused) << row.name;
        EXPECT_EQ(movie->HasMovieFlag(MOVMovie::kRewindPending), row.rewind) << row.name;
    }
    // Both components drop the movie before the test releases its own reference.
    screen->MovieSetClip(nullptr);
    label->MovieSetClip(nullptr);
    movie->Release();
}

TEST_F(HUDActionTest, InstantCommandsRunInOneFrameAndRewind) {
    const uint32_t token = label->GetToken();
    // Positions are given as 0 to 100 across the screen and map to -1 to 1, so (0, 100) becomes
    // (-1, 1). Sizes use the same scale without the offset: (100, 50) becomes (2, 1).
    Commands(action).Op(7).Handle(token).Number(0.0f).Number(100.0f).End();
    Commands(action).Op(8).Handle(token).Number(100.0f).Number(50.0f).End();
    Commands(action).Op(9).Handle(token).Number(300.0f).End();
    action->GetCommandList().AddData(2, "\x3C\xFF");  // opcode 60, then an end byte: skipped
    EXPECT_TRUE(Step(0.1f));
    EXPECT_FLOAT_EQ(label->Position.x, -1.0f);
    EXPECT_FLOAT_EQ(label->Position.y, 1.0f);
    EXPECT_FLOAT_EQ(label->Size.x, 2.0f);
    EXPECT_FLOAT_EQ(label->Size.y, 1.0f);
    // Opacity is kept in one byte, so 300 wraps to 300 - 256 = 44. A negative value gives 0
    // instead, as the component table checks.
    EXPECT_EQ(label->Opacity, 44);
    // Reaching the end puts the read cursor back at the start, so the same action can be run
    // again.
    EXPECT_EQ(action->GetCommandList().GetReadCursorPosition(), 0u);
    HUDAction* empty = tree->CreateAction(nullptr);
    bool finished = false;
    empty->Execute(0.1f, finished);
    EXPECT_TRUE(finished);
}

TEST_F(HUDActionTest, ComponentCommandsTable) {
    HUDElement* button = tree->CreateElement(HUDElement::kTypeButton, nullptr);
    HUDElement* check = tree->CreateElement(HUDElement::kTypeCheck, nullptr);
    HUDElement* edit = tree->CreateElement(HUDElement::kTypeEdit, nullptr);
    struct Row {
        const char* name;
        std::function<void(Commands&)> build;
        std::function<bool()> holds;
    };
    // The build functions capture tokens, which is what the byte code holds; the holds functions
    // capture pointers to look at the results.
    const uint32_t b = button->GetToken(), c = check->GetToken(), e = edit->GetToken(), l = label->GetToken();
    // The components are shared by the rows, so order matters: the match with a null reference
    // expects the button still at x = 0.25, and the row after it moves the button. In the colour
    // row the first number lands in the highest byte and 260 wraps to 4, giving 0x01020304.
    const Row rows[] = {
        {"opacity below 0 gives 0", [l](Commands& k) { k.Op(9).Handle(l).Number(-5.0f).End(); },
         [this] { return label->Opacity == 0; }},
        {"label text on a button changes nothing", [b](Commands& k) { k.Op(29).Handle(b).Text("no").End(); },
         [button] { return button->Text.IsEmpty(); }},
        {"button text on a button", [b](Commands& k) { k.Op(34).Handle(b).Text("yes").End(); },
         [button] { return button->Text == "yes"; }},
        {"label text from an unset runtime value is empty", [l](Commands& k) { k.Op(29).Handle(l).Runtime(7).End(); },
         [this] { return label->Text.IsEmpty(); }},
        {"edit text puts the cursor at its end", [e](Commands& k) { k.Op(35).Handle(e).Text("abc").End(); },
         [edit] { return edit->Text == "abc" && edit->EditCursorPos == 3; }},
        {"check state", [c](Commands& k) { k.Op(39).Handle(c).Boolean(true).End(); },
         [check] { return check->CheckGetState(); }},
        {"colour bytes", [l](Commands& k) { k.Op(26).Handle(l).Number(1).Number(2).Number(3).Number(260).End(); },
         [this] { return label->BackgroundColor == 0x01020304u; }},
        {"set focus with a refused handle clears it", [](Commands& k) { k.Op(6).Handle(0).End(); },
         [this] { return tree->GetFocusedElement() == nullptr; }},
        {"width keeps the height", [b](Commands& k) { k.Op(47).Handle(b).Number(50.0f).End(); },
         [button] { return button->Size.x == 1.0f && button->Size.y == 0.5f; }},
        {"match with a null reference does nothing", [b](Commands& k) { k.Op(40).Handle(b).Handle(0).End(); },
         [button] { return button->Position.x == 0.25f; }},
        {"match the centre of another", [b, l](Commands& k) { k.Op(40).Handle(b).Handle(l).End(); },
         [button] { return button->Position.x == 0.5f && button->Position.y == -0.5f; }},
        {"modal mode", [b](Commands& k) { k.Op(36).Handle(b).End(); },
         [this] { return tree->GetModalStack().GetCount() == 1; }},
    };
    // Set after the table but before the loop; the rows read the components only when they run.
    label->Position = Vector2(0.5f, -0.5f);
    label->Size = Vector2(0.2f, 0.2f);
    button->Position = Vector2(0.25f, 0.0f);
    button->Size = Vector2(0.0f, 0.5f);
    tree->SetFocusedElement(button);
    for (const Row& row : rows) {
        HUDAction* a = tree->CreateAction(nullptr);
        Commands k(a);
        row.build(k);
        bool finished = false;
        a->Execute(0.1f, finished);
        EXPECT_TRUE(finished) << row.name;
        EXPECT_TRUE(row.holds()) << row.name;
    }
}

TEST_F(HUDActionTest, SleepYieldsUntilItsTimeIsUsed) {
    const uint32_t token = label->GetToken();
    Commands(action).Op(9).Handle(token).Number(1.0f).End();
    Commands(action).Op(13).Number(100.0f).End();
    Commands(action).Op(9).Handle(token).Number(2.0f).End();
    // The 100 ms sleep uses 50 ms in each of the first two steps. The step that uses up the last
    // of it still yields, so the command after the sleep runs in the third step.
    EXPECT_FALSE(Step(0.05f));
    EXPECT_EQ(label->Opacity, 1);
    EXPECT_FALSE(Step(0.05f));
    EXPECT_EQ(label->Opacity, 1);
    EXPECT_TRUE(Step(0.05f));
    EXPECT_EQ(label->Opacity, 2);
    // A sleep of 0 ms does not yield.
    HUDAction* zero = tree->CreateAction(nullptr);
    Commands(zero).Op(13).Number(0.0f).End();
    bool finished = false;
    zero->Execute(0.05f, finished);
    EXPECT_TRUE(finished);
}

TEST_F(HUDActionTest, InterpolationsStepTowardTheTargetAndWriteItExactly) {
    const uint32_t token = label->GetToken();
    label->SetOpacity(0);
    // Goes to 255 over 1000 ms with interpolator 1, in steps of 250 ms. Each step covers a share
    // of what is left and drops the fraction: 255 x 1/4 = 63.75 gives 63, then 63 + 192 / 3 = 127,
    // 127 + 128 / 2 = 191, and 191 + 64 = 255.
    Commands(action).Op(12).Handle(token).Number(255.0f).Number(1.0f).Number(1000.0f).End();
    Commands(action).Op(10).Handle(token).Number(50.0f).Number(50.0f).Number(9.0f).Number(100.0f).End();
    std::vector<int> opacities;
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_FALSE(Step(0.25f));
        opacities.push_back(label->Opacity);
    }
    EXPECT_EQ(opacities, (std::vector<int>{63, 127, 191, 255}));
    // The fifth frame completes the opacity and starts the position.
    label->Position = Vector2(0.7f, -0.3f);
    // This 250 ms frame is longer than the whole 100 ms move, yet the command still yields once
    // and ends in the next step.
    EXPECT_FALSE(Step(0.25f));
    EXPECT_NE(label->Position.x, 0.7f);
    EXPECT_TRUE(Step(0.25f));
    // Compared exactly, not nearly: the target itself must be written, with no rounding left over
    // from the steps.
    EXPECT_EQ(label->Position.x, 0.0f);
    EXPECT_EQ(label->Position.y, 0.0f);

    // A component already at the target completes at once, however long the duration.
    HUDAction* done = tree->CreateAction(nullptr);
    Commands(done).Op(12).Handle(token).Number(255.0f).Number(1.0f).Number(100000.0f).End();
    bool finished = false;
    done->Execute(0.01f, finished);
    EXPECT_TRUE(finished);
}

TEST_F(HUDActionTest, InterpolationFactorTable) {
    struct Row {
        uint8_t interpolator;
        float t0, t1, d, factor;
    };
    // The factor is the share of the remaining way to cover between t0 and t1, not of the whole
    // way. From 0.5 to 0.75 of 1, interpolator 1 gives 0.25 / 0.5 = 0.5. A duration of 0 and the
    // interpolators 0 and 14, outside the known range, give 0.
    const Row rows[] = {{1, 0.5f, 0.75f, 1.0f, 0.5f}, {1, 0.0f, 0.25f, 1.0f, 0.25f}, {2, 0.0f, 0.5f, 1.0f, 0.25f},
                        {5, 0.0f, 0.25f, 1.0f, 0.5f}, {7, 0.0f, 0.0625f, 1.0f, 0.5f}, {1, 0.0f, 1.0f, 0.0f, 0.0f},
                        {9, 0.0f, 1.0f, 0.0f, 0.0f},  {0, 0.0f, 0.5f, 1.0f, 0.0f},    {14, 0.0f, 0.5f, 1.0f, 0.0f}};
    for (const Row& r : rows) {
        EXPECT_NEAR(HUDAction::GetInterpolationFactor(r.interpolator, r.t0, r.t1, r.d), r.factor, 1e-6f)
            << int(r.interpolator) << " " << r.t0 << " " << r.t1;
    }
    // A spring passes beyond its target.
    float peak = 0.0f;
    for (int i = 1; i <= 100; ++i) {
        const float f = HUDAction::GetInterpolationFactor(13, 0.0f, i / 100.0f, 1.0f);
        peak = f > peak ? f : peak;
    }
    EXPECT_GT(peak, 1.0f);
}

TEST_F(HUDActionTest, CallActionPassesArgumentsAndWaitsWhenAsked) {
    HUDAction* called = tree->CreateAction(nullptr);
    Commands(called).Op(13).Number(100.0f).End();
    // The first boolean after the handle asks the caller to wait and is not passed on; the
    // boolean, number and string after it become call arguments 0 to 2.
    Commands(action).Op(2).Handle(called->GetToken()).Boolean(true).Boolean(true).Number(3.0f).Text("ok").End();
    Commands(action).Op(9).Handle(label->GetToken()).Number(7.0f).End();
    ASSERT_TRUE(tree->CallAction(action));
    tree->Update(0.05f);
    EXPECT_EQ(called->GetCallArgumentCount(), 3u);
    EXPECT_EQ(called->GetCallArgument(0).Type, HUDAction::kValueBoolean);
    EXPECT_EQ(called->GetCallArgument(1).Type, HUDAction::kValueNumber);
    EXPECT_EQ(called->GetCallArgument(2).Type, HUDAction::kValueString);
    EXPECT_STREQ(reinterpret_cast<const char*>(called->GetCallArgument(2).Value.GetData()), "ok");
    EXPECT_TRUE(action->IsWaitingForCall());
    tree->Update(0.05f);
    EXPECT_NE(label->Opacity, 7);
    tree->Update(0.05f);  // the called action ends in this frame, before the caller's step
    tree->Update(0.05f);
    EXPECT_EQ(label->Opacity, 7);
    EXPECT_FALSE(action->IsRunning());

    // Forwarding a call argument keeps its type.
    HUDAction* relay = tree->CreateAction(nullptr);
    // Runtime index 7 reads the relay's own first call argument, which is pushed below before the
    // relay is called.
    Commands(relay).Op(2).Handle(called->GetToken()).Boolean(false).Runtime(7).End();
    relay->PushCallArgumentString("fwd");
    tree->CallAction(relay);
    tree->Update(0.05f);
    // The count is 1 and not 4, because a new call replaces the arguments left by the earlier one.
    EXPECT_EQ(called->GetCallArgumentCount(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(called->GetCallArgument(0).Value.GetData()), "fwd");
}

TEST_F(HUDActionTest, TimerAndRegisterCommands) {
    HUDTimer* timer = tree->CreateTimer(nullptr);
    HUDElement* list = tree->CreateElement(HUDElement::kTypeList, nullptr);
    HUDElement* check = tree->CreateElement(HUDElement::kTypeCheck, nullptr);
    list->ListAddItem("zero", nullptr);
    list->ListAddItem("one", nullptr);
    list->ListSetItemTextAt(1, 1, "cell");
    // With rows 0 and 1 both selected, opcode 55 must give 1: the last selected row, not the first
    // (0) nor the number of selected rows (2).
    list->ListSelectItemAt(0, true);
    list->ListSelectItemAt(1, true);
    check->CheckSetState(true);
    timer->Elapsed = 0.3f;
    Commands(action).Op(16).Handle(timer->GetToken()).End();  // pause
    Commands(action).Op(15).Handle(timer->GetToken()).End();  // resume: keeps its time
    Commands(action).Op(52).Handle(label->GetToken()).Number(0).End();
    // The numbers are the row, the column and the register that receives the text. Registers are
    // chosen by number arguments, so one such as 200 can be asked for and must be ignored.
    Commands(action).Op(54).Handle(list->GetToken()).Number(1).Number(1).Number(1).End();
    Commands(action).Op(53).Handle(check->GetToken()).Number(2).End();
    Commands(action).Op(55).Handle(list->GetToken()).Number(3).End();
    Commands(action).Op(54).Handle(list->GetToken()).Number(9).Number(0).Number(200).End();  // no such register
    EXPECT_TRUE(Step(0.0f));
    EXPECT_EQ(timer->Flags, uint32_t(HUDTimer::kRunning));
    EXPECT_FLOAT_EQ(timer->Elapsed, 0.3f);
    EXPECT_STREQ(reinterpret_cast<const char*>(action->GetRegister(0).Value.GetData()), "label");
    EXPECT_STREQ(reinterpret_cast<const char*>(action->GetRegister(1).Value.GetData()), "cell");
    EXPECT_EQ(action->GetRegister(2).Type, HUDAction::kValueBoolean);
    float last = 0.0f;
    // A number is kept in a register as the raw bytes of a float, so it is copied out and not read
    // as text.
    std::memcpy(&last, action->GetRegister(3).Value.GetData(), 4);
    EXPECT_EQ(last, 1.0f);

    // An untagged component gives the empty string; a row beyond the last too; a wrong type gives unset.
    HUDAction* more = tree->CreateAction(nullptr);
    HUDElement* untagged = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    Commands(more).Op(52).Handle(untagged->GetToken()).Number(0).End();
    Commands(more).Op(54).Handle(list->GetToken()).Number(5).Number(0).Number(1).End();
    Commands(more).Op(51).Handle(untagged->GetToken()).Number(2).End();
    bool finished = false;
    more->Execute(0.0f, finished);
    EXPECT_EQ(more->GetRegister(0).Type, HUDAction::kValueString);
    EXPECT_STREQ(reinterpret_cast<const char*>(more->GetRegister(0).Value.GetData()), "");
    EXPECT_STREQ(reinterpret_cast<const char*>(more->GetRegister(1).Value.GetData()), "");
    EXPECT_EQ(more->GetRegister(2).Type, HUDAction::kValueUnset);
}

TEST_F(HUDActionTest, SendEventQueuesAMessageForTheUser) {
    LogCapture log;
    // Runtime index 13 stands for the user here, so the message arrives with its arguments in
    // order. The next command names no user; it logs an error and queues nothing, and the action
    // still goes on to its end.
    Commands(action).Op(23).Runtime(13).Text("Pad").Text("onPing").Number(1.0f).Text("a").End();
    Commands(action).Op(23).Handle(0).Text("Pad").Text("onPing").Number(1.0f).End();
    EXPECT_TRUE(Step(0.0f));
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"Pad onPing n:1 s:a"}));
    EXPECT_EQ(log.Count('E', "Could not send message to ai : \"Pad\""), 1u);
    // A user named by its token reaches it too.
    HUDAction* byToken = tree->CreateAction(nullptr);
    Commands(byToken).Op(23).Handle(player->GetToken()).Text("Pad").Text("onPing").Boolean(true).End();
    bool finished = false;
    byToken->Execute(0.0f, finished);
    // Only the new message is expected, so the earlier call to Delivered must have taken the first
    // one off the queue.
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"Pad onPing b:1"}));
}

TEST_F(HUDActionTest, HostileByteCodeEndsAndStaysInsideItsList) {
    // Truncated arguments, a string whose length runs past the list, a value list without its end byte.
    const std::vector<std::vector<uint8_t>> lists = {
        {13, 8, 0, 0},
        {29, 10, 1, 0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFF},
        {2, 10, 0, 0, 0, 0, 1, 1, 8, 0, 0, 0x80, 0x3F},
        {3, 10, 0, 0, 0, 0, 9, 5, 0, 0, 0, 'a', 'b'},
        {12, 11, 200, 11, 11, 11, 7, 11, 250},
        {0, 1, 56, 254, 255, 255},
    };
    for (const std::vector<uint8_t>& bytes : lists) {
        HUDAction* a = tree->CreateAction(nullptr);
        a->GetCommandList().AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        bool finished = false;
        // The limit of 100 frames makes a list that keeps yielding fail the test instead of
        // running forever.
        for (int frame = 0; frame < 100 && !finished; ++frame) a->Execute(0.1f, finished);
        EXPECT_TRUE(finished);
        EXPECT_EQ(a->GetCommandList().GetReadCursorPosition(), 0u);
    }
    // Random lists, with real tokens of this tree's objects mixed in, run as actions of the tree.
    const uint32_t tokens[] = {label->GetToken(), action->GetToken(), tree->CreateTimer(nullptr)->GetToken(),
                               player->GetToken()};
    // The fixed seed gives the same lists in every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        HUDAction* a = tree->CreateAction(nullptr);
        const uint32_t length = random() % 64;
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t byte = static_cast<uint8_t>(random());
            // About one time in eight, a handle tag and a real token go in before the random byte.
            // Purely random handles would hardly ever name an existing object, and the commands
            // would seldom get past looking it up.
            if (random() % 8 == 0) {
                const uint8_t tag = 10;
                a->GetCommandList().AddData(1, &tag);
                uint8_t le[4];
                WriteLittle32(le, tokens[random() % 4]);
                a->GetCommandList().AddData(4, le);
            }
            a->GetCommandList().AddData(1, &byte);
        }
        tree->CallAction(a);
        for (int frame = 0; frame < 3; ++frame) tree->Update(0.5f);
        // The action may still be sleeping or waiting after three frames, so this also covers
        // destroying one that is running. It also keeps 3000 rounds from piling up actions in the
        // tree.
        tree->DestroyAction(a);
    }
    // The random commands may have changed other objects of the tree, so it is emptied and its
    // consistency is checked at the end.
    tree->Clear();
    EXPECT_TRUE(tree->CheckValidity());
}
