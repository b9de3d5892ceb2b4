// The hud package against the current user's HUD tree: which tree each function takes, the conversions of
// script values, the results the functions leave, the command bytes that the HUD interpreter reads, call
// arguments, modal mode, lists, sliders and progress bars.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/MovieTesting.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Drives the hud script functions through Lua and compares what scripts hear with the fields of
// the engine's own HUD objects. The setup takes the current player and its HUD tree and publishes
// the player to Lua as `u`. Tests make components, actions and timers in Lua globals, then follow
// the handles back to the engine objects to read stored values or recorded command bytes. Script
// results and engine state are checked separately because a call can report success without
// changing anything, or report false after doing its work.
class HUDPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        user = game->GetCurrentPlayer();
        ASSERT_NE(user, nullptr);
        tree = user->GetHUDTree();
        ASSERT_NE(tree, nullptr);
        // Sets the Lua global `u`, which the scripts of the tests below pass as the user.
        ASSERT_TRUE(Run("u = application.getCurrentUser()")) << lastError;
    }

    /// The engine object behind the handle that the Lua expression gives.
    template <typename T>
    T* Object(const std::string& expression) {
        const TestSupport::ScriptValue value = Value(expression);
        // A value that is not a live handle, such as nil, finds nothing and gives a null pointer.
        // The cast below is not checked at run time, so the caller has to name the type that the
        // handle really refers to.
        const Handle* handle = host->FindHandle(value.handle);
        return handle ? static_cast<T*>(handle->object) : nullptr;
    }
    HUDElement* Component(const std::string& expression) { return Object<HUDElement>(expression); }

    /// The command list of the action named by the Lua expression.
    std::vector<uint8_t> Bytes(const std::string& expression) {
        // The bytes are copied, so a snapshot stays as it was when later commands are appended to
        // the action. The expression must give a valid action, as the pointer is used without a
        // check.
        const CommandBuffer& list = Object<HUDAction>(expression)->GetCommandList();
        return std::vector<uint8_t>(list.GetData(), list.GetData() + list.GetDataSize());
    }

    GamePlayer* user = nullptr;
    HUDTree* tree = nullptr;
};

// Splits a number into four bytes, lowest first, as tokens stand in a command list: 0x11223344
// gives 44 33 22 11 in hexadecimal.
std::vector<uint8_t> LittleEndian(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

TEST_F(HUDPackage, ComponentsActionsAndTimersAreMadeInTheCurrentUsersTree) {
    // Current-user functions never read hUser: nil or a number make the component all the same.
    ASSERT_TRUE(Run("label = hud.newComponent(nil, hud.kComponentTypeLabel) "
                    "button = hud.newComponent(42, hud.kComponentTypeButton, 'ok') "
                    "bare = hud.newComponent(u, hud.kComponentTypeContainer, nil)"));
    EXPECT_EQ(tree->GetElementCount(), 3u);
    // The starting state depends on the type: a new label is visible but not active, a new button
    // is both.
    EXPECT_EQ(Results("hud.isComponentActive(label), hud.isComponentVisible(label)"), "false,true");
    EXPECT_EQ(Results("hud.isComponentActive(button), hud.isComponentVisible(button)"), "true,true");
    EXPECT_EQ(Component("label")->Type, HUDElement::kTypeLabel);
    // Leaving the tag out and passing nil both make an untagged component, whose tag reads as nil.
    EXPECT_EQ(Value("hud.getComponentTag(label)").Describe(), "nil");
    EXPECT_EQ(Value("hud.getComponentTag(bare)").Describe(), "nil");
    EXPECT_EQ(Text("hud.getComponentTag(button)"), "ok");
    {
        TestSupport::LogCapture log;
        // Tags are unique within the tree: a second 'ok' gives nil and makes nothing, even though
        // the type differs from that of the first.
        EXPECT_EQ(Value("hud.newComponent(u, hud.kComponentTypeLabel, 'ok')").Describe(), "nil");
        EXPECT_EQ(log.Count('E', "Could not create component : tag 'ok' already in use"), 1u);
        // A tag full of format directives reaches the log as text.
        EXPECT_EQ(Value("hud.newComponent(u, 4, '%s%n%x')").Describe().substr(0, 6), "handle");
        EXPECT_EQ(Value("hud.newComponent(u, 4, '%s%n%x')").Describe(), "nil");
        EXPECT_EQ(log.Count('E', "Could not create component : tag '%s%n%x' already in use"), 1u);
    }
    // The empty tag is a tag of its own.
    ASSERT_TRUE(Run("empty = hud.newComponent(u, 4, '')"));
    EXPECT_EQ(Text("hud.getComponentTag(empty)"), "");
    // Looking up the empty string finds the component tagged with it, whereas a lookup without a
    // tag finds nothing, although untagged components exist.
    EXPECT_EQ(Value("hud.getComponent(u, '') == nil").Describe(), "false");
    EXPECT_EQ(Value("hud.getComponent(u)").Describe(), "nil");
    EXPECT_EQ(Component("hud.getComponent(u, 'ok')"), Component("button"));

    // newAction takes its tag only with exactly two arguments.
    ASSERT_TRUE(Run("a = hud.newAction(u, 'go') b = hud.newAction(u, 'skip', 1) t = hud.newTimer(u)"));
    EXPECT_EQ(Object<HUDAction>("hud.getAction(u, 'go')"), Object<HUDAction>("a"));
    // The third argument made the call ignore its tag, so the action exists and is counted below
    // but cannot be found as 'skip'.
    EXPECT_EQ(Value("hud.getAction(u, 'skip')").Describe(), "nil");
    // The five components are the label, the button, the container, the one tagged with format
    // directives and the one with the empty tag. Refused creations do not count.
    EXPECT_EQ(Results("hud.getComponentCount(u), hud.getActionCount(u), hud.getTimerCount(u)"), "5,2,1");
    EXPECT_FLOAT_EQ(Object<HUDTimer>("t")->Period, 1.0f);

    // Indexes: the count gives nil, -1 reads as 0.
    EXPECT_EQ(Value("hud.getComponentAt(u, 5)").Describe(), "nil");
    EXPECT_EQ(Component("hud.getComponentAt(u, -1)"), tree->GetElementAt(0));
    EXPECT_EQ(Object<HUDTimer>("hud.getTimerAt(u, 0)"), Object<HUDTimer>("t"));

    // A destroyed component's handle reads as a bad handle for the rest of the handler.
    ASSERT_TRUE(Run("hud.setComponentContainer(label, bare) hud.destroyComponent(bare)"));
    // Destroying a container destroys its children as well: the label was put into `bare`, so one
    // call takes the count from 5 to 3.
    EXPECT_EQ(tree->GetElementCount(), 3u);
    EXPECT_EQ(Results("hud.setComponentVisible(label, true), hud.getComponentType(bare)"), "false,nil");
    ASSERT_TRUE(Run("hud.destroyAction(a) hud.destroyTimer(t)"));
    // The untagged action is the one that remains. Starting a command on the destroyed action
    // gives false, as for any bad handle.
    EXPECT_EQ(Results("hud.getActionCount(u), hud.getTimerCount(u), hud.beginActionCommand(a, 1)"), "1,0,false");
}

// Functions that read their user argument fail for an inactive user and give neutral values.
// Functions that work on the current user ignore that argument and carry on.
TEST_F(HUDPackage, UserRuleFunctionsTreatAnInactiveUserAsBad) {
    INPDevice* device = Kernel::GetInstance()->GetInputDevice();
    ASSERT_TRUE(device->Init());
    device->EnableMouse();
    ASSERT_TRUE(Run("hud.newComponent(nil, 1) hud.setCursorPosition(u, 0, 100)"));
    // Script coordinates run from 0 to 100 and device coordinates from -1 to 1, so 0 becomes -1
    // and 100 becomes 1.
    EXPECT_FLOAT_EQ(device->GetMousePosition().x, -1.0f);
    EXPECT_FLOAT_EQ(device->GetMousePosition().y, 1.0f);
    // The script getter reads the tree's cursor, not the device. The device is updated first and
    // the tree then takes the position from it.
    device->Update();
    tree->UpdateFromInput();
    EXPECT_EQ(Results("hud.getCursorPosition(u)"), "0,100");
    EXPECT_EQ(Results("hud.getComponentCount(u), hud.checkValidity(u)"), "1,true");

    user->SetActive(false);
    EXPECT_EQ(Results("hud.getComponentCount(u), hud.getComponentAt(u, 0), hud.checkValidity(u)"), "nil,nil,false");
    // The neutral cursor position is the centre of the screen, not nil. The nil user at the end of
    // the test gets the same answer.
    EXPECT_EQ(Results("hud.getCursorPosition(u)"), "50,50");
    EXPECT_EQ(Results("hud.getFocusedComponent(u), hud.getComponentAtPoint(u, 50, 50)"), "nil,nil");
    ASSERT_TRUE(Run("hud.setCursorPosition(u, 50, 50) hud.forceCursorShape(u, 2)"));
    // Had the call worked, 50 would have moved x to 0. It stays at -1 from the earlier call.
    EXPECT_FLOAT_EQ(device->GetMousePosition().x, -1.0f);
    // The current-user rule does not look at hUser at all.
    EXPECT_EQ(Value("hud.newComponent(u, 1)").Describe().substr(0, 6), "handle");
    EXPECT_EQ(Results("hud.getCursorPosition(nil)"), "50,50");
}

TEST_F(HUDPackage, ByteConversionsKeepTheLowEightBits) {
    ASSERT_TRUE(Run("c = hud.newComponent(u, hud.kComponentTypeButton)"));
    HUDElement* c = Component("c");
    struct Row {
        const char* call;
        std::function<uint32_t()> read;
        uint32_t expected;
    };
    // Numbers lose their fraction and negatives become 0, then the low bits are kept: 300 - 256 =
    // 44, but -3 gives 0 and not 253. NaN gives 0, and 1e20 saturates so that its low byte is 255.
    // Colours are packed with the first component in the highest byte, so 17, 34, 51, 68 is
    // 0x11223344. The text length keeps 16 bits instead of 8: 70000 - 65536 = 4464.
    const Row rows[] = {
        {"hud.setComponentZOrder(c, 300)", [&] { return uint32_t(c->ZOrder); }, 44},
        {"hud.setComponentOpacity(c, 255.9)", [&] { return uint32_t(c->Opacity); }, 255},
        {"hud.setComponentOpacity(c, -3)", [&] { return uint32_t(c->Opacity); }, 0},
        {"hud.setComponentBackgroundColor(c, 256, 1, 2, 3)", [&] { return c->BackgroundColor; }, 0x00010203u},
        {"hud.setComponentForegroundColor(c, 17, 34, 51, 68)", [&] { return c->ForegroundColor; }, 0x11223344u},
        {"hud.setComponentBorderColor(c, -1, 0/0, 511, 1e20)", [&] { return c->BorderColor; }, 0x0000FFFFu},
        {"hud.setComponentFillMode(c, 258)", [&] { return uint32_t(c->FillMode); }, 2},
        {"hud.setComponentOrigin(c, hud.kOriginTopLeft)", [&] { return uint32_t(c->Origin); }, 5},
        {"hud.setLabelTextAlignment(c, 257, hud.kAlignTop)",
         [&] { return uint32_t(c->TextHAlignment) << 8 | c->TextVAlignment; }, 0x0104},
        {"hud.setEditTextMaxLength(c, 70000)", [&] { return uint32_t(c->EditTextMaxLength); }, 4464},
        {"hud.setDefaultTextShadowColor(u, 256, 0, 0, 255)", [&] { return tree->GetDefaultTextShadowColor(); },
         0x000000FFu},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(row.call)) << lastError;
        // The reader runs only after the script call, and the lambdas capture by reference, so
        // they see the value just stored.
        EXPECT_EQ(row.read(), row.expected) << row.call;
    }
    // The low eight bits are taken before the cap of 0.5 is applied. So 300 becomes 44 and is
    // stored as 0.44, where capping first would give 0.5; 75 fits a byte and is capped.
    const struct { const char* radius; float stored; } radii[] = {{"25", 0.25f}, {"75", 0.5f}, {"60", 0.5f},
                                                                  {"300", 0.44f}, {"256", 0.0f}};
    for (const auto& r : radii) {
        ASSERT_TRUE(Run(std::string("hud.setComponentShapeRoundRectangleCornerRadius(c, ") + r.radius + ")"));
        EXPECT_FLOAT_EQ(c->ShapeRoundRectangleCornerRadius, r.stored) << r.radius;
    }
}

// What a function returns and what it changes are tested side by side, since several functions
// that look alike differ in how they treat nil and in how many results they leave.
TEST_F(HUDPackage, SettersLeaveOneBooleanAndGettersTheirNeutralValues) {
    ASSERT_TRUE(Run("c = hud.newComponent(u, hud.kComponentTypeLabel) a = hud.newAction(u, 'x')"));
    HUDElement* c = Component("c");
    // Results the returns texts do not announce.
    EXPECT_EQ(Results("hud.setComponentPosition(c, 50, 100), hud.setComponentSize(c, 100, 50), "
                      "hud.setComponentRotation(c, 90), hud.setLabelText(c, 'hi'), hud.setButtonTextHeight(c, 20), "
                      "hud.setDefaultTextShadowColor(u, 1, 2, 3, 4), hud.callAction(u, 'x', 1)"),
              "true,true,true,true,true,true,false");
    // Positions are mapped from 0..100 to -1..1, so 50 is the centre. Sizes cover the same span
    // without the shift, which makes 100 a size of 2. Text height is divided by 100, and rotation
    // goes from degrees to radians.
    EXPECT_FLOAT_EQ(c->Position.x, 0.0f);
    EXPECT_FLOAT_EQ(c->Position.y, 1.0f);
    EXPECT_FLOAT_EQ(c->Size.x, 2.0f);
    EXPECT_FLOAT_EQ(c->Rotation, 1.5707963f);
    EXPECT_FLOAT_EQ(c->TextHeight, 0.2f);
    // Text functions share one set of fields whatever the type: a button setter names the label's text.
    ASSERT_TRUE(Run("hud.setButtonText(c, 'abcde')"));
    EXPECT_EQ(Text("hud.getEditText(c)"), "abcde");
    ASSERT_TRUE(Run("hud.setEditText(c, 'fghij')"));
    // Setting an edit text puts the cursor behind its last character, here 5 for 'fghij'.
    EXPECT_EQ(c->EditCursorPos, 5u);
    // A missing text argument counts as the empty text and clears what was there.
    ASSERT_TRUE(Run("hud.setLabelText(c)"));
    EXPECT_EQ(Value("hud.getEditText(c)").Describe(), "''");
    EXPECT_EQ(Value("hud.getEditText(nil)").Describe(), "''");
    // The edit box's secure flag is the check box's state.
    ASSERT_TRUE(Run("hud.setEditSecure(c, true)"));
    EXPECT_EQ(Value("hud.getCheckState(c)").Describe(), "true");
    // This setter leaves no result at all, so its result count is checked instead of a boolean.
    EXPECT_EQ(Call("hud.setCheckState(c, false)").size(), 0u);
    EXPECT_EQ(Value("hud.getCheckState(c)").Describe(), "false");

    // Action setters need both handles; nil does not clear.
    EXPECT_EQ(Results("hud.setButtonOnClickAction(c, a), hud.setButtonOnClickAction(c, nil)"), "true,false");
    // The second call passed nil and was refused, so the first action is still attached.
    EXPECT_EQ(c->OnClickAction, Object<HUDAction>("a"));
    // An event type of 9 is accepted with true like a known one, so the result alone does not show
    // that a handler was attached.
    EXPECT_EQ(Results("hud.addComponentEventHandler(c, hud.kEventTypeMouseEnter, a), "
                      "hud.addComponentEventHandler(c, 9, a)"),
              "true,true");
    EXPECT_EQ(c->OnMouseEnterAction, Object<HUDAction>("a"));
    // Here nil does clear the handler and the call gives true, in contrast to the click action
    // setter above.
    EXPECT_EQ(Results("hud.addComponentEventHandler(c, hud.kEventTypeMouseEnter, nil)"), "true");
    EXPECT_EQ(c->OnMouseEnterAction, nullptr);

    // Containers: a label is none; a child cannot be sent offscreen.
    ASSERT_TRUE(Run("box = hud.newComponent(u, hud.kComponentTypeContainer)"));
    // The order of the arguments is child, then container. The first call fails because `c` is a
    // label; the second puts the label into the box.
    EXPECT_EQ(Results("hud.setComponentContainer(box, c), hud.setComponentContainer(c, box)"), "false,true");
    EXPECT_EQ(Component("hud.getComponentContainer(c)"), Component("box"));
    // Passing nil as the container is refused and does not detach the child.
    EXPECT_EQ(Results("hud.setComponentOffscreenOutput(c, 'map'), hud.setComponentContainer(c, nil)"), "false,false");

    // Screen-space points of a full-size component at the centre.
    ASSERT_TRUE(Run("s = hud.newComponent(u, 1) hud.setComponentSize(s, 100, 100) hud.setComponentPosition(s, 50, 50)"));
    // A size of 100 at position 50, 50 covers the whole screen, so the centre is 50, 50 and the
    // bottom left corner is 0, 0.
    EXPECT_EQ(Results("hud.getComponentScreenSpaceCenter(s)"), "50,50");
    EXPECT_EQ(Results("hud.getComponentScreenSpaceBottomLeftCorner(s)"), "0,0");
    EXPECT_EQ(Results("hud.getComponentScreenSpaceTopRightCorner(nil)"), "nil,nil");

    // The do-nothing entries accept anything.
    EXPECT_EQ(Call("hud.setDefaultFocusedBorderColor(u, 1, 2, 3, 4)").size(), 0u);
    EXPECT_EQ(Call("hud.setComponentSizeUnits(c, 1)").size(), 0u);
}

// A command is stored as its code byte, then its arguments, each led by a byte for its kind, then
// 255 as the end mark. The test spells the bytes out because the HUD interpreter reads this layout
// directly.
TEST_F(HUDPackage, CommandBytesAreTheOnesTheInterpreterReads) {
    ASSERT_TRUE(Run("a = hud.newAction(u, 'a') c = hud.newComponent(u, hud.kComponentTypeButton) t = hud.newTimer(u)"));
    EXPECT_EQ(Value("hud.beginActionCommand(a, 300)").Describe(), "true");
    // The code keeps its low eight bits, 300 - 256 = 44. No end mark is there yet, as it is
    // written only when the command is ended.
    EXPECT_EQ(Bytes("a"), (std::vector<uint8_t>{44}));
    ASSERT_TRUE(Run("hud.endActionCommand(a)"));

    ASSERT_TRUE(Run("hud.beginActionCommand(a, 4) hud.pushActionCommandArgument(a, c) "
                    "hud.pushActionCommandArgument(a, true) hud.endActionCommand(a)"));
    HUDElement* c = Component("c");
    // The first two bytes are the earlier command with its end mark. Then come code 4, kind 10 for
    // a handle with the component's four token bytes, kind 1 with value 1 for true, and the end
    // mark.
    std::vector<uint8_t> expected = {44, 255, 4, 10};
    for (uint8_t b : LittleEndian(c->GetToken())) expected.push_back(b);
    expected.insert(expected.end(), {1, 1, 255});
    EXPECT_EQ(Bytes("a"), expected);
    // Nil is written as a token of zero, so a real component must have a token other than zero to
    // be told apart.
    EXPECT_NE(c->GetToken(), 0u);

    // One argument per kind, each in a command of its own.
    const struct {
        const char* argument;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"hud.pushActionCommandArgument(a, 'xy')", {9, 3, 0, 0, 0, 'x', 'y', 0}},
        {"hud.pushActionCommandArgument(a, 0.5)", {8, 0, 0, 0, 63}},
        {"hud.pushActionCommandArgument(a, nil)", {10, 0, 0, 0, 0}},
        {"hud.pushActionCommandArgument(a, {})", {10, 0, 0, 0, 0}},
        {"hud.pushActionCommandArgument(a, print)", {10, 0, 0, 0, 0}},
        {"hud.pushActionCommandArgument(a, false)", {1, 0}},
        {"hud.pushActionCommandRuntimeArgument(a, hud.kRuntimeValueCallArgument0)", {11, 7}},
        {"hud.pushActionCommandRuntimeArgument(a, 270)", {11, 14}},
    };
    for (const auto& row : rows) {
        // The size before the command is noted so that the comparison covers only the bytes this
        // row adds; the list keeps growing over the whole test.
        const size_t before = Bytes("a").size();
        ASSERT_TRUE(Run("hud.beginActionCommand(a, 1)"));
        EXPECT_EQ(Value(row.argument).Describe(), "true") << row.argument;
        ASSERT_TRUE(Run("hud.endActionCommand(a)"));
        // Each row lists only the argument bytes; the code and the end mark are added around them
        // here. For 'xy' these are kind 9, the length 3 in four bytes, which counts the closing
        // zero, and then the characters. The number 0.5 is the float 0x3F000000, lowest byte
        // first. Nil, tables and functions all become a handle with token zero, and 270 keeps only
        // 270 - 256 = 14.
        std::vector<uint8_t> want = {1};
        want.insert(want.end(), row.bytes.begin(), row.bytes.end());
        want.push_back(255);
        const std::vector<uint8_t> all = Bytes("a");
        EXPECT_EQ(std::vector<uint8_t>(all.begin() + before, all.end()), want) << row.argument;
    }

    // A handle of any kind writes its token: users, actions, timers and components resolve back.
    for (const char* handle : {"u", "a", "t", "c"}) {
        const size_t before = Bytes("a").size();
        ASSERT_TRUE(Run(std::string("hud.beginActionCommand(a, 2) hud.pushActionCommandArgument(a, ") + handle +
                        ") hud.endActionCommand(a)"));
        const std::vector<uint8_t> all = Bytes("a");
        // Seven bytes are added: the code, the kind, four token bytes and the end mark.
        ASSERT_EQ(all.size(), before + 7) << handle;
        EXPECT_EQ(all[before + 1], 10) << handle;
        uint32_t token = 0;
        // Rebuilds the token from its lowest byte up. It starts two bytes into the new command,
        // behind the code and the kind.
        for (int i = 0; i < 4; ++i) token |= uint32_t(all[before + 2 + i]) << (8 * i);
        const Handle* h = host->FindHandle(Value(handle).handle);
        const uint32_t kinds[] = {ObjectToken::kKindGamePlayer, ObjectToken::kKindHUDAction, ObjectToken::kKindHUDTimer,
                                  ObjectToken::kKindHUDComponent};
        bool found = false;
        // The loop does not know which kind the handle has, so it tries all four. One of them has
        // to lead back to the very object the handle refers to.
        for (uint32_t kind : kinds) found = found || ObjectToken::Resolve(token, kind) == h->object;
        EXPECT_TRUE(found) << handle << " token " << token;
    }

    // With no command open a push is refused by the action, logged, and the script still hears true.
    const size_t before = Bytes("a").size();
    TestSupport::LogCapture log;
    EXPECT_EQ(Results("hud.pushActionCommandArgument(a, 1), hud.pushActionCommandRuntimeArgument(a, 7)"),
              "true,true");
    EXPECT_EQ(log.Count('M', "HUD : Trying to push an argument into a locked action..."), 2u);
    // True as a result does not mean the bytes were written; only the unchanged size shows that
    // both pushes were dropped.
    EXPECT_EQ(Bytes("a").size(), before);
    // Two starts in a row: two start bytes, no end between them.
    ASSERT_TRUE(Run("hud.beginActionCommand(a, 5) hud.beginActionCommand(a, 6)"));
    const std::vector<uint8_t> all = Bytes("a");
    // Starting a command while another is open is not refused and does not close the open one, so
    // the two codes stand directly behind each other.
    EXPECT_EQ(std::vector<uint8_t>(all.end() - 2, all.end()), (std::vector<uint8_t>{5, 6}));
    // A bad action appends nothing and gives false.
    EXPECT_EQ(Results("hud.beginActionCommand(c, 1), hud.pushActionCommandArgument(nil, 1), "
                      "hud.pushActionCommandRuntimeArgument(t, 1)"),
              "false,false,false");
}

TEST_F(HUDPackage, CallActionFillsUpToFourSlotsAndKeepsARunningActionsArguments) {
    ASSERT_TRUE(Run("a = hud.newAction(u, 'act')"));
    HUDAction* a = Object<HUDAction>("a");
    // Turns a call argument slot into text, with a letter for its kind, so that kind and value are
    // compared in one go. Numbers are copied out as raw floats and printed with six decimals, so 2
    // reads as "n:2.000000". Strings are read up to their closing zero.
    auto slot = [&](uint32_t i) {
        const HUDAction::Argument& arg = a->GetCallArgument(i);
        const uint8_t* bytes = arg.Value.GetData();
        switch (arg.Type) {
        case HUDAction::kValueNumber: {
            float f;
            std::memcpy(&f, bytes, 4);
            return "n:" + std::to_string(f);
        }
        case HUDAction::kValueString: return "s:" + std::string(reinterpret_cast<const char*>(bytes));
        case HUDAction::kValueBoolean: return std::string(bytes[0] ? "b:true" : "b:false");
        default: return std::string("unset");
        }
    };
    // The call gives false even though it starts the action, so success has to be read from the
    // action itself.
    EXPECT_EQ(Value("hud.callAction(u, 'act', 2, 'x', true)").Describe(), "false");
    EXPECT_TRUE(a->IsRunning());
    EXPECT_EQ(a->GetCallArgumentCount(), 3u);
    EXPECT_EQ(slot(0), "n:2.000000");
    EXPECT_EQ(slot(1), "s:x");
    EXPECT_EQ(slot(2), "b:true");

    {
        TestSupport::LogCapture log;
        EXPECT_EQ(Value("hud.callAction(u, 'act', 9)").Describe(), "false");
        EXPECT_EQ(log.Count('W', "HUD Action 'act' already running"), 1u);
        // The refused call passed 9, and the slot still holds the 2 of the call that started the
        // action.
        EXPECT_EQ(slot(0), "n:2.000000");
        EXPECT_EQ(Value("hud.callAction(u, '%n%s', 9)").Describe(), "false");
        EXPECT_EQ(log.Count('W', "HUD Action '%n%s' not found"), 1u);
        EXPECT_EQ(Value("hud.isActionRunning(u, 'none')").Describe(), "false");
        EXPECT_EQ(log.Count('W', "HUD Action 'none' not found"), 1u);
    }
    EXPECT_EQ(Value("hud.isActionRunning(u, 'act')").Describe(), "true");
    ASSERT_TRUE(Run("hud.stopAction(u, 'act')"));
    // An update of zero seconds lets the tree handle the stop without time passing. The action
    // must have stopped before the next call, because a running one keeps its old arguments.
    ASSERT_TRUE(tree->Update(0.0f));
    EXPECT_FALSE(a->IsRunning());

    {
        TestSupport::LogCapture log;
        EXPECT_EQ(Value("hud.callAction(u, 'act', {}, 5, '7')").Describe(), "false");
        EXPECT_EQ(log.Count('W', "Argument error : contact Halvard"), 1u);
    }
    // The table is skipped with a warning and takes up no slot, so the values behind it move up: 5
    // lands in slot 0 and '7' in slot 1.
    EXPECT_EQ(a->GetCallArgumentCount(), 2u);
    EXPECT_EQ(slot(0), "n:5.000000");
    EXPECT_EQ(slot(1), "s:7");  // a numeric string stays a string
    // Slot 2 held true after the first call. It has to be empty now, so arguments of an earlier
    // call do not linger when a later one passes fewer.
    EXPECT_EQ(slot(2), "unset");

    // Arguments past the fourth are dropped: nothing is written past the last slot.
    ASSERT_TRUE(Run("hud.stopAction(u, 'act')"));
    ASSERT_TRUE(tree->Update(0.0f));
    ASSERT_TRUE(Run("hud.callAction(u, 'act', 1, 2, 3, 4, 5, 6, 'seven')"));
    // Seven arguments were passed, but the count stops at four and the last slot holds the fourth,
    // not a later one.
    EXPECT_EQ(a->GetCallArgumentCount(), 4u);
    EXPECT_EQ(slot(3), "n:4.000000");
    EXPECT_EQ(slot(0), "n:1.000000");
}

TEST_F(HUDPackage, ModalStackFocusAndTimers) {
    ASSERT_TRUE(Run("A = hud.newComponent(u, 1) B = hud.newComponent(u, 1) C = hud.newComponent(u, 1)"));
    // A component can be on the modal stack only once, so entering with B a second time is refused
    // while it is still there.
    EXPECT_EQ(Results("hud.enterModalMode(A), hud.enterModalMode(B), hud.enterModalMode(C), hud.enterModalMode(B)"),
              "true,true,true,false");
    // B is taken out of the middle of the stack, although C lies above it. Leaving again with B,
    // or with nil, changes nothing.
    ASSERT_TRUE(Run("hud.leaveModalMode(B) hud.leaveModalMode(B) hud.leaveModalMode(nil)"));
    const Array<HUDElement*>& stack = tree->GetModalStack();
    ASSERT_EQ(stack.GetCount(), 2u);
    EXPECT_EQ(stack[0], Component("A"));
    EXPECT_EQ(stack[1], Component("C"));
    EXPECT_EQ(Value("hud.enterModalMode(nil)").Describe(), "false");

    // Focus: a button takes it, a label does not; each query makes a new handle of the same component.
    ASSERT_TRUE(Run("b = hud.newComponent(u, hud.kComponentTypeButton)"));
    EXPECT_EQ(Results("hud.setFocus(b), hud.setFocus(A)"), "true,false");
    EXPECT_EQ(Component("hud.getFocusedComponent(u)"), Component("b"));
    EXPECT_EQ(Value("hud.getFocusedComponent(u) ~= hud.getFocusedComponent(u)").Describe(), "true");

    ASSERT_TRUE(Run("t = hud.newTimer(u) a = hud.newAction(u)"));
    // The tick action setter refuses nil and keeps the action it has, as the click action setter
    // does. A negative tick time is stored as given, without a clamp, and an action handle is not
    // accepted in place of a timer.
    EXPECT_EQ(Results("hud.setTimerOnTickAction(t, a), hud.setTimerOnTickAction(t, nil), hud.setTimerTickTime(t, -2), "
                      "hud.setTimerTickTime(a, 1)"),
              "true,false,true,false");
    EXPECT_EQ(Object<HUDTimer>("t")->Action, Object<HUDAction>("a"));
    EXPECT_FLOAT_EQ(Object<HUDTimer>("t")->Period, -2.0f);
}

TEST_F(HUDPackage, ListsScrollSelectAndFillCells) {
    ASSERT_TRUE(Run("l = hud.newComponent(u, hud.kComponentTypeList)"));
    // A new list already has one column and no rows. Adding a row gives its index, so the first
    // call gives 0 and the second, which passes no text, gives 1.
    EXPECT_EQ(Results("hud.getListColumnCount(l), hud.getListItemCount(l), hud.addListItem(l, 'r0'), "
                      "hud.addListItem(l)"),
              "1,0,0,1");
    for (int i = 2; i < 8; ++i) ASSERT_TRUE(Run("hud.addListItem(l, 'r')"));
    HUDElement* l = Component("l");

    // Eight rows of a quarter of the list: the largest position is 0.5.
    ASSERT_TRUE(Run("hud.setListItemsHeight(l, 25)"));
    // Scripts give the position as a percentage of the largest one. So 50 is shown as 0.25, and
    // values outside 0 to 100 are clamped, which is why 150 reads back as 100.
    const struct { const char* set; const char* read; float shown; } scrolls[] = {
        {"100", "100", 0.5f}, {"150", "100", 0.5f}, {"-5", "0", 0.0f}, {"50", "50", 0.25f}};
    for (const auto& s : scrolls) {
        ASSERT_TRUE(Run(std::string("hud.setListVerticalScrollPos(l, ") + s.set + ")"));
        EXPECT_EQ(Results("hud.getListVerticalScrollPos(l)"), s.read) << s.set;
        EXPECT_FLOAT_EQ(l->ListVerticalScrollPos, s.shown) << s.set;
    }
    // At 12.5 each, the eight rows fill the list exactly (8 * 12.5 = 100). Nothing is left to
    // scroll, so even a request for 100 ends at 0.
    ASSERT_TRUE(Run("hud.setListItemsHeight(l, 12.5) hud.setListVerticalScrollPos(l, 100)"));
    EXPECT_EQ(Results("hud.getListVerticalScrollPos(l)"), "0");

    // Single selection without toggling: the last selected row stays, deselecting it is refused.
    ASSERT_TRUE(Run("hud.enableListSingleSelection(l, true) hud.enableListSingleSelectionToggling(l, false) "
                    "hud.selectListItemAt(l, 1, true) hud.selectListItemAt(l, 2, true) "
                    "hud.selectListItemAt(l, 2, false)"));
    // Selecting row 2 dropped row 1, so one row is selected. Asking for a second one gives
    // 4294967295, which is -1 as an unsigned 32-bit number and means that there is none.
    EXPECT_EQ(Results("hud.getListSelectedItemCount(l), hud.getListSelectedItemAt(l, 0), "
                      "hud.getListSelectedItemAt(l, 1)"),
              "1,2,4294967295");

    // Cells: column 3 of a row made by addListItem fills the gap with empty texts.
    ASSERT_TRUE(Run("hud.setListItemTextAt(l, 0, 3, 'd')"));
    // Writing to column 3 needs the columns 0 to 3, so the row now holds four texts: 'r0', two
    // empty ones and 'd'.
    EXPECT_EQ(l->ListItems[0].Texts.GetCount(), 4u);
    // The list has eight rows, so row 8 is one past the end. It reads as an empty text, just like
    // a gap, and a missing icon does so too.
    EXPECT_EQ(Results("hud.getListItemTextAt(l, 0, 0), hud.getListItemTextAt(l, 0, 2), hud.getListItemTextAt(l, 0, 3), "
                      "hud.getListItemTextAt(l, 8, 0), hud.getListItemIconAt(l, 0, 0)"),
              "'r0','','d','',''");
    // A column index far past any row is refused instead of growing the row to it.
    {
        TestSupport::LogCapture log;
        ASSERT_TRUE(Run("hud.setListItemTextAt(l, 1, 4294967295, 'x') hud.setListItemTextAt(l, 1, 1e12, 'x') "
                        "hud.setListItemTextAt(l, 1, 256, 'x')"));
        // Each of the three calls is refused with a warning of its own, including 256, the first
        // index past the limit.
        EXPECT_EQ(log.CountLevel('W'), 3u);
    }
    EXPECT_EQ(l->ListItems[1].Texts.GetCount(), 1u);
    ASSERT_TRUE(Run("hud.setListItemTextAt(l, 1, 255, 'x')"));
    // Column 255 is the highest one accepted, so a row can grow to 256 texts at most this way.
    EXPECT_EQ(l->ListItems[1].Texts.GetCount(), 256u);

    // Adding a column gives its index, 1 here because the list started with one column. A bad list
    // gives 4294967295 instead. A font that cannot be loaded gives false.
    EXPECT_EQ(Results("hud.setListItemsBackgroundColor(l, 256, 0, 0, 255), hud.addListColumn(l), "
                      "hud.addListColumn(nil), hud.setListTextFont(l, 'none')"),
              "true,1,4294967295,false");
    // One call sets the colour of both the odd and the even rows. Its components keep their low
    // eight bits, so 256 becomes 0.
    EXPECT_EQ(l->ListItemsBackgroundColorOdd, 0x000000FFu);
    EXPECT_EQ(l->ListItemsBackgroundColorEven, 0x000000FFu);
    {
        TestSupport::LogCapture log;
        ASSERT_TRUE(Run("hud.removeListColumnAt(l, 0)"));
        EXPECT_EQ(log.Count('W', "TODO"), 1u);
    }
    EXPECT_EQ(l->ListColumns.GetCount(), 2u);
    // "" clears a texture and counts as done; a name that does not load keeps what was there.
    EXPECT_EQ(Value("hud.setListScrollBarArrowImages(l, '', 'none')").Describe(), "true");
    // One image that is set or cleared is enough for true, as the call before showed with '' and
    // 'none'. Here neither name loads, so the result is false.
    EXPECT_EQ(Value("hud.setListScrollBarArrowImages(l, 'none', 'none')").Describe(), "false");
}

TEST_F(HUDPackage, SlidersAndProgressBarsConvertTheirNumbers) {
    ASSERT_TRUE(Run("s = hud.newComponent(u, hud.kComponentTypeSlider) p = hud.newComponent(u, hud.kComponentTypeProgress)"));
    HUDElement* s = Component("s");
    HUDElement* p = Component("p");
    // The rows build on each other, as each range stays until the next is set. Values are cut to
    // whole numbers and clamped to the range. With the range reversed to 20, 10 the lower bound
    // wins, so 15 gives 20. For 1e300 the number saturates at 0x7FFFFFFF, whose low 16 bits are -1
    // as a signed number; -1e300 saturates at 0x80000000, whose low 16 bits are 0.
    const struct { const char* calls; const char* value; } sliders[] = {
        {"hud.setSliderRange(s, 10, 20) hud.setSliderValue(s, 25)", "20"},
        {"hud.setSliderValue(s, 3)", "10"},
        {"hud.setSliderValue(s, 15.9)", "15"},
        {"hud.setSliderRange(s, 20, 10) hud.setSliderValue(s, 15)", "20"},
        // NaN gives 0 and numbers past the 32-bit range saturate before the low 16 bits are kept.
        {"hud.setSliderRange(s, -100, 100) hud.setSliderValue(s, 0/0)", "0"},
        {"hud.setSliderValue(s, 1e300)", "-1"},
        {"hud.setSliderValue(s, -1e300)", "0"},
        {"hud.setSliderValue(s, -1/0)", "0"},
    };
    for (const auto& row : sliders) {
        ASSERT_TRUE(Run(row.calls)) << lastError;
        EXPECT_EQ(Results("hud.getSliderValue(s)"), row.value) << row.calls;
    }
    ASSERT_TRUE(Run("hud.setSliderRange(s, 0, 40000)"));
    // Range ends are signed 16-bit numbers, so 40000 wraps to 40000 - 65536 = -25536.
    EXPECT_EQ(Results("hud.getSliderRange(s)"), "0,-25536");
    ASSERT_TRUE(Run("hud.setSliderRange(s, 0/0, 1e10)"));
    EXPECT_EQ(s->SliderRangeMin, 0);
    EXPECT_EQ(s->SliderRangeMax, -1);
    // A progress bar is not a slider: its range reads as two nils, but its value as 0.
    EXPECT_EQ(Results("hud.getSliderRange(p)"), "nil,nil");
    EXPECT_EQ(Results("hud.getSliderValue(p)"), "0");

    // Progress is a single byte. It follows the byte conversions of the other setters: 256 wraps
    // to 0, -3 and NaN give 0, and 127.9 loses its fraction.
    const struct { const char* value; uint8_t stored; } progress[] = {{"256", 0}, {"-3", 0}, {"127.9", 127}, {"0/0", 0}};
    for (const auto& row : progress) {
        EXPECT_EQ(Value(std::string("hud.setProgressValue(p, ") + row.value + ")").Describe(), "true");
        EXPECT_EQ(p->ProgressValue, row.stored) << row.value;
    }
    EXPECT_EQ(Results("hud.setProgressType(s, 2), hud.setProgressType(p, 3)"), "false,true");
    EXPECT_EQ(p->Direction, 3u);
    // Sliders and progress bars keep their type in the same field, `Direction`, so each setter
    // must check the component. The slider setter leaves the progress bar at 3, while on the
    // slider 258 is stored as 258 - 256 = 2.
    ASSERT_TRUE(Run("hud.setSliderType(p, 1) hud.setSliderType(s, 258)"));
    EXPECT_EQ(p->Direction, 3u);
    EXPECT_EQ(s->Direction, 2u);
}

TEST_F(HUDPackage, MoviePathsStayInsideTheDataFolder) {
    ASSERT_TRUE(Run("m = hud.newComponent(u, hud.kComponentTypeMovie)"));
    TestSupport::LogCapture log;
    // Each entry is Lua source, which is why the paths carry their own quotes and nil does not.
    // The third path goes down one folder and up two, so it ends outside although it starts
    // inside.
    for (const char* path : {"'../outside.ogg'", "'/etc/clip.ogg'", "'a/../../b.ogg'", "nil"}) {
        EXPECT_EQ(Value(std::string("hud.setMovieExternalClip(m, ") + path + ")").Describe(), "false") << path;
        // A refused path must leave no movie behind, not even one that failed to open.
        EXPECT_EQ(Component("m")->Movie, nullptr);
    }
    EXPECT_EQ(log.Count('E', "Error while opening movie '../outside.ogg'"), 1u);
    // Without a movie the playback cursor reads as 0. The stop action setter accepts nil for a
    // component, but a user handle is no component and gives false.
    EXPECT_EQ(Results("hud.getMoviePlaybackCursor(m), hud.setMovieOnStopAction(m, nil), hud.setMovieOnStopAction(u)"),
              "0,true,false");
    EXPECT_EQ(Value("hud.getPixelMap(m)").Describe(), "nil");
}

TEST_F(HUDPackage, AMovieComponentOpensAnExternalClipAndTakesItsColourKey) {
    // Graphics are set up before any clip is opened in this test.
    InitGraphics();
    FileTesting::TempFolder folder;
    // Clip names are looked up below the base path, so it is pointed at the temporary folder
    // before the first clip is opened by name.
    Kernel::GetInstance()->SetBasePath(String(folder.Path().c_str()));
    FileTesting::WriteBytes(folder / "Key.ogg", MovieTesting::EncodeMovie(MovieTesting::SolidMovie(2, {{200, 128, 128},
                                                                                                     {50, 128, 128}})));
    ASSERT_TRUE(Run("m = hud.newComponent(u, hud.kComponentTypeMovie) l = hud.newComponent(u, 4)"));
    // Opening a clip is not limited to movie components: the label takes one as well. The playback
    // checks further down rely on that.
    EXPECT_EQ(Results("hud.setMovieExternalClip(m, 'Key.ogg'), hud.setMovieExternalClip(l, 'Key.ogg')"), "true,true");
    auto* movie = static_cast<MOVMovie*>(Component("m")->Movie);
    ASSERT_NE(movie, nullptr);
    // The tolerance is a signed 16-bit number: negative clears the key; NaN and numbers past the 32-bit
    // range saturate before the low 16 bits are taken.
    const struct { const char* tolerance; bool keyed; uint32_t key; } rows[] = {
        {"16", true, 0xFF00FF10u},    {"65536 + 300", true, 0xFF00FF2Cu}, {"-1", false, 0},
        {"0/0", true, 0xFF00FF00u},  {"40000", false, 0},                {"1e12", false, 0},
        {"-1e12", true, 0xFF00FF00u},
    };
    // The tolerance becomes the lowest byte of the key, below the colour 255, 0, 255. So 16 gives
    // 0xFF00FF10, and 65536 + 300 wraps to 300, whose low byte is 0x2C. 40000 wraps to -25536 and
    // clears the key. 1e12 saturates at 0x7FFFFFFF, whose low 16 bits are -1, and clears it too;
    // -1e12 saturates at 0x80000000, whose low 16 bits are 0, and keeps a key with tolerance 0.
    for (const auto& row : rows) {
        ASSERT_TRUE(Run(std::string("hud.setMovieTransparentColor(m, 255, 0, 255, ") + row.tolerance + ")"));
        EXPECT_EQ(movie->HasMovieFlag(MOVMovie::kColourKey), row.keyed) << row.tolerance;
        if (row.keyed) {
            EXPECT_EQ(movie->GetColourKey(), row.key) << row.tolerance;
        }
    }
    // Playback controls act on movie components only; a label keeps its movie untouched.
    ASSERT_TRUE(Run("hud.playMovie(m) hud.pauseMovie(l)"));
    EXPECT_FALSE(movie->HasMovieFlag(MOVMovie::kPaused));
    // The label does have a movie from the call above, yet its progress reads as 0 because of its
    // type.
    EXPECT_EQ(Results("hud.getMoviePlaybackProgress(l)"), "0");
    ASSERT_TRUE(Run("hud.stopMovie(m)"));
    // Stopping shows up as the same flag that pausing uses.
    EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
    // A clip that does not open leaves the component without a movie.
    EXPECT_EQ(Value("hud.setMovieExternalClip(m, 'Missing.ogg')").Describe(), "false");
    EXPECT_EQ(Component("m")->Movie, nullptr);
    // Nor is one opened through a symbolic link, which leads out of the data folder: one line says so.
    // Before, the clip the link leads to played.
    const std::string away = folder.Path().substr(0, folder.Path().size() - 1) + "-away/";
    // The path drops the closing slash of the temporary folder and adds a suffix, which gives a
    // folder beside it and not inside it. The clip copied there is a working one, so only the
    // links can be the cause when opening fails.
    std::filesystem::create_directories(away);
    std::filesystem::copy_file(folder / "Key.ogg", away + "Key.ogg");
    // Two kinds of link are covered: a linked folder with a real file in it, and a link straight
    // to the file.
    std::filesystem::create_directory_symlink(away, folder / "Away");
    std::filesystem::create_symlink(away + "Key.ogg", folder / "Linked.ogg");
    TestSupport::LogCapture log;
    for (const char* linked : {"Away/Key.ogg", "Linked.ogg"}) {
        EXPECT_EQ(Value(std::string("hud.setMovieExternalClip(m, '") + linked + "')").Describe(), "false") << linked;
        EXPECT_EQ(Component("m")->Movie, nullptr);
    }
    // The message names the part of the path that is the link. For 'Away/Key.ogg' that is the
    // folder 'Away', not the clip.
    EXPECT_EQ(log.Count('E', "Error while opening movie 'Away/Key.ogg' : '" + folder / "Away' is a symbolic link"), 1u);
    EXPECT_EQ(log.Count('E', "Error while opening movie 'Linked.ogg' : '" + folder / "Linked.ogg' is a symbolic link"),
              1u);
    // This folder lies beside the temporary one, so it is removed here by hand.
    std::filesystem::remove_all(away);
}

}  // namespace
