// The input package: the kernel's input device driven for a local user (an inactive player counts as a
// bad handle), and input bindings made on the current player's HUD whatever user is passed.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace EngineCore;

namespace {

// Gives scripts two users: me, the current player, and other, a second player made inactive so
// that the package turns it down. Tests call the package through these globals and then read the
// device or the HUD directly in C++, so a call that is quietly ignored still shows up as unchanged
// state.
class InputPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        TestSupport::ScriptPackageFixture::SetUp();
        device = Kernel::GetInstance()->GetInputDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->Init());
        GamePlayer* local = game->GetCurrentPlayer();
        ASSERT_NE(local, nullptr);
        SetHandle("me", Handle::kUser, local);
        // The offset of 100 keeps the new player's ID different from the local player's.
        remote = game->CreatePlayer(local->GetID() + 100, 0, 0);
        ASSERT_NE(remote, nullptr);
        remote->SetActive(false);
        SetHandle("other", Handle::kUser, remote);
    }

    INPDevice* device = nullptr;
    GamePlayer* remote = nullptr;
};

TEST_F(InputPackage, VibrationIsClampedAndKeptForConnectedJoypadsOnly) {
    // Magnitudes are limited to -1..1: 5 becomes 1, -3 becomes -1 and 0.25 passes unchanged. These
    // values are exact in a float, so plain equality works.
    const std::vector<std::pair<std::string, float>> cases = {{"5", 1.0f}, {"-3", -1.0f}, {"0.25", 0.25f}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Run("input.setJoypadVibrationsMagnitude(me, 0, " + c.first + ")"));
        EXPECT_EQ(device->GetJoypadVibrationsMagnitude(0), c.second) << c.first;
    }
    // Joypad 256 keeps its low byte (joypad 0); an inactive user and joypads without a slot change nothing.
    ASSERT_TRUE(Run("input.setJoypadVibrationsMagnitude(me, 256, 0.75) input.setJoypadVibrationsMagnitude(other, 0, 1)"
                    " input.setJoypadVibrationsMagnitude(me, 4, 1)"));
    // The two calls that must be ignored come last and pass 1, so if either had reached joypad 0
    // the value here would be 1 instead of 0.75.
    EXPECT_EQ(device->GetJoypadVibrationsMagnitude(0), 0.75f);
}

TEST_F(InputPackage, JoypadTypesAndSwitches) {
    EXPECT_EQ(Number("input.getJoypadType(me, 0)"), 3);
    EXPECT_EQ(Number("input.getJoypadType(me, 1)"), 0);
    EXPECT_EQ(Number("input.getJoypadType(other, 0)"), 0);
    // The returned boolean says whether the call was accepted, not the new state: switching off
    // also returns true. The device is therefore asked for the state after each call.
    EXPECT_EQ(Value("input.enableMultiTouch(me, true)").Describe(), "true");
    EXPECT_TRUE(device->IsMultiTouchEnabled());
    EXPECT_EQ(Value("input.enableMultiTouch(me, false)").Describe(), "true");
    EXPECT_FALSE(device->IsMultiTouchEnabled());
    EXPECT_EQ(Value("input.enableMultiTouch(other, true)").Describe(), "false");
    EXPECT_FALSE(device->IsMultiTouchEnabled());
    EXPECT_EQ(Value("input.enableVirtualMouse(nil, true)").Describe(), "false");
    // These two calls are checked just for running without a script error.
    ASSERT_TRUE(Run("input.enableJoypadMotionSensors(me, 0, true) input.enableJoypadIRMotionSensors(me, 0, true)"));
}

TEST_F(InputPackage, TheVirtualMouse) {
    ASSERT_EQ(Value("input.enableVirtualMouse(me, true)").Describe(), "true");
    // The position is stored as given, with no limit applied: -2 comes back as -2.
    ASSERT_TRUE(Run("input.setVirtualMousePosition(me, 0.5, -2)"));
    EXPECT_EQ(device->GetMousePosition().x, 0.5f);
    EXPECT_EQ(device->GetMousePosition().y, -2.0f);
    ASSERT_TRUE(Run("input.setVirtualMouseButtonDown(me, 2, true)"));
    EXPECT_TRUE(device->IsMouseButton2Down());
    // Button 9 is pressed right after button 2 is released, so the check below also shows that an
    // unknown number does not press button 2.
    ASSERT_TRUE(Run("input.setVirtualMouseButtonDown(me, 2, false) input.setVirtualMouseButtonDown(me, 9, true)"));
    EXPECT_FALSE(device->IsMouseButton2Down());
    // The inactive user must change neither buttons nor position; x stays at the 0.5 set through
    // me.
    ASSERT_TRUE(Run("input.setVirtualMouseButtonDown(other, 1, true) input.setVirtualMousePosition(other, 9, 9)"));
    EXPECT_FALSE(device->IsMouseButton1Down());
    EXPECT_EQ(device->GetMousePosition().x, 0.5f);
}

TEST_F(InputPackage, BindingsGoToTheCurrentPlayersHUDWhateverUserIsPassed) {
    HUDTree* hud = game->GetCurrentPlayer()->GetHUDTree();
    ASSERT_NE(hud, nullptr);
    // Counted first because the HUD may already hold bindings; the test relies on the increase of
    // two, one for the nil user and one for the inactive user.
    const uint32_t before = hud->GetInputBindingCount();
    ASSERT_TRUE(Run("input.bindEvent(nil, input.kEventTypeOnKeyboardKeyDown, input.kKeySpace, input.kCurrentUser, 'M')"
                    " input.bindEvent(other, input.kEventTypeOnMouseMove, 0, input.kCurrentUserMainObject)"));
    EXPECT_EQ(hud->GetInputBindingCount(), before + 2);
    // The inactive player was passed as the user of the second binding, yet its own HUD stays
    // without bindings.
    EXPECT_EQ(remote->GetHUDTree()->GetInputBindingCount(), 0u);
}

}  // namespace
