/*
 * Exercises the input device as its callers use it: input is fed in, Update runs one frame, and
 * the getters are read back. Mouse moves, button changes and vibration magnitudes take effect in
 * Update, while touches, accelerometer readings and directly set positions are expected to read
 * back at once. Each test gets a fresh device with its mouse enabled and the system sound function
 * replaced by a recorder. Several tests are tables whose rows run on one device, so a row starts
 * from the state the row before it left and the order of rows matters.
 */
#include "EngineCore/LowLevel/Input/INPDevice.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using EngineCore::INPDevice;
using EngineCore::Vector2;
using EngineCore::Vector3;

namespace {

// Records the system sounds the device plays.
std::vector<uint32_t> g_sounds;
// Takes no context, so what it hears goes to a file-scope list, which outlives a single test and
// has to be cleared between them.
void RecordSound(uint32_t id) { g_sounds.push_back(id); }

class INPDeviceTest : public ::testing::Test {
protected:
    // The sound function is set on the class, not on one device, so it is installed here for the
    // whole test and taken out again by the destructor; otherwise later tests in the same process
    // would still call the recorder.
    INPDeviceTest() {
        g_sounds.clear();
        INPDevice::SetSystemSoundFunction(RecordSound);
        device.EnableMouse();
    }
    ~INPDeviceTest() override { INPDevice::SetSystemSoundFunction(nullptr); }

    // Reads through the public getter, which answers for the virtual mouse while that is enabled
    // and for the handset otherwise, so the same check serves both.
    void ExpectPosition(float x, float y) {
        EXPECT_FLOAT_EQ(device.GetMousePosition().x, x);
        EXPECT_FLOAT_EQ(device.GetMousePosition().y, y);
    }

    INPDevice device;
};

}  // namespace

TEST_F(INPDeviceTest, FreshDeviceIsInitialisedWithClearedSlotsAndNeutralPlatformAnswers) {
    // A device of its own, because the fixture's already has its mouse enabled.
    INPDevice fresh;
    EXPECT_TRUE(fresh.IsInitialized());
    for (uint8_t slot = 0; slot < INPDevice::kTouchCount; ++slot) {
        EXPECT_EQ(fresh.GetTouch(slot)->tapCount, 0u);
        EXPECT_EQ(fresh.GetTouch(slot)->phase, 0u);
    }
    EXPECT_FALSE(fresh.IsMouseEnabled());
    EXPECT_FALSE(fresh.AreMouseButtonsEnabled());
    EXPECT_FALSE(fresh.IsMouseButton0Down());
    EXPECT_FALSE(fresh.IsMouseWheelUp());
    EXPECT_FALSE(fresh.IsMouseWheelDown());
    EXPECT_EQ(fresh.GetJoypadType(0), INPDevice::kJoypadTypeIPhone);
    EXPECT_EQ(fresh.GetJoypadType(1), INPDevice::kJoypadTypeNone);
    EXPECT_FALSE(fresh.IsJoypadButtonDown(0, 0));
    EXPECT_FLOAT_EQ(fresh.GetJoypadStickAxis(0, 1).x, 0.0f);
    // The neutral infrared answer has z = -1, whereas the neutral accelerometer reading has z = 1.
    EXPECT_FLOAT_EQ(fresh.GetJoypadIRMotion(0, 0, 3).z, -1.0f);
    // Keys read false both before and after the keyboard is enabled (no key ever goes down here), and
    // key 255 lies past the table.
    EXPECT_FALSE(fresh.IsKeyDown(10));
    EXPECT_TRUE(fresh.EnableKeyboard());
    EXPECT_FALSE(fresh.IsKeyDown(10));
    EXPECT_FALSE(fresh.IsKeyDown(255));
    EXPECT_EQ(fresh.PopCharacter(), nullptr);
}

TEST_F(INPDeviceTest, RotationTableAppliesToTouchMoveAndAccelerometerButNotToDirectPositions) {
    struct Case {
        int16_t rotation;
        float x, y;  // stored position of the input (0.5, 0.25)
    };
    // A rotation of 90 turns (x, y) into (-y, x), -90 into (y, -x), and 180 negates both. Any
    // other angle leaves the input as it is, including 270, which is not taken as -90.
    const Case cases[] = {
        {0, 0.5f, 0.25f}, {90, -0.25f, 0.5f}, {180, -0.5f, -0.25f}, {-90, 0.25f, -0.5f}, {270, 0.5f, 0.25f},
        {45, 0.5f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        // One device goes through all the rows, so a rotation must replace the one before it: were
        // they added up, 90 followed by 180 would no longer give the 180 row.
        device.SetViewportRotation(c.rotation);
        device.SetTouch(1, 1, 1, Vector2(0.5f, 0.25f));
        EXPECT_FLOAT_EQ(device.GetTouch(1)->x, c.x);
        EXPECT_FLOAT_EQ(device.GetTouch(1)->y, c.y);
        device.PushMouseMoveEvent(Vector2(0.5f, 0.25f));
        device.Update();
        ExpectPosition(c.x, c.y);
        device.SetAccelerometer(Vector3(0.5f, 0.25f, 0.75f));
        const Vector3 motion = device.GetJoypadMotion(0, 0);
        EXPECT_FLOAT_EQ(motion.x, c.x);
        EXPECT_FLOAT_EQ(motion.y, c.y);
        EXPECT_FLOAT_EQ(motion.z, 0.75f);
        // Positions set by the HUD and by scripts are stored as given.
        device.SetMousePosition(Vector2(0.5f, 0.25f));
        ExpectPosition(0.5f, 0.25f);
        device.EnableVirtualMouse();
        device.SetVirtualMousePosition(Vector2(0.5f, 0.25f));
        ExpectPosition(0.5f, 0.25f);
        // Without this the next row's check after Update would read the virtual position instead
        // of the handset's.
        device.DisableVirtualMouse();
    }
}

TEST_F(INPDeviceTest, SetTouchWritesTapCountPhaseAndPositionOfOneSlot) {
    // The phase comes before the tap count in the arguments: here phase 4 with 0 taps.
    device.SetTouch(2, 4, 0, Vector2(-1.0f, 1.0f));
    EXPECT_EQ(device.GetTouch(2)->tapCount, 0u);
    EXPECT_EQ(device.GetTouch(2)->phase, 4u);
    EXPECT_FLOAT_EQ(device.GetTouch(2)->x, -1.0f);
    EXPECT_FLOAT_EQ(device.GetTouch(2)->y, 1.0f);
    device.SetTouch(0, 1, 2, Vector2(0.1f, 0.2f));
    EXPECT_EQ(device.GetTouch(0)->tapCount, 2u);
    EXPECT_EQ(device.GetTouch(0)->phase, 1u);
    EXPECT_EQ(device.GetTouch(1)->phase, 0u);
    // A slot past the eight is refused rather than written out of bounds.
    device.SetTouch(8, 1, 1, Vector2(0.3f, 0.3f));
    // Starts at 3 because slots 0 and 2 were written above and slot 1 has been checked.
    for (uint8_t slot = 3; slot < INPDevice::kTouchCount; ++slot) EXPECT_EQ(device.GetTouch(slot)->phase, 0u);
}

// One row per frame: the events queued before that frame's Update, and what the HUD sees after it.
TEST_F(INPDeviceTest, UpdateAppliesMovesUpToAndIncludingOneButtonChangePerFrame) {
    // Stopping at a button change lets a press and release queued within one frame be seen by code
    // that polls once a frame. In the first row Update takes the move to 0.1 and the press, and
    // leaves the move to 0.2 and the release for the second row.
    struct Event {
        char kind;  // 'm' move to (x, 0), 'd' button down, 'u' button up
        float x;
        uint8_t button;
    };
    struct Frame {
        const char* what;
        std::vector<Event> queued;
        float x;
        uint8_t buttons;  // expected bits 0..2
    };
    // Buttons are expected as a mask. With button 1 held (2), pressing button 2 gives 2 + 4 = 6,
    // and the release of button 1 in the following frame leaves 4.
    const Frame frames[] = {
        {"move, press, move, release: first move and the press", {{'m', 0.1f, 0}, {'d', 0, 0}, {'m', 0.2f, 0}, {'u', 0, 0}}, 0.1f, 1},
        {"then the second move and the release", {}, 0.2f, 0},
        {"nothing queued keeps the state", {}, 0.2f, 0},
        {"moves after one press wait for the next frame", {{'d', 0, 1}, {'m', 0.3f, 0}, {'m', 0.4f, 0}}, 0.2f, 2},
        {"all the waiting moves at once", {}, 0.4f, 2},
        {"buttons 2 and 1 change in two frames", {{'d', 0, 2}, {'u', 0, 1}}, 0.4f, 6},
        {"", {}, 0.4f, 4},
        {"button 8 pops without effect yet ends the frame", {{'d', 0, 8}, {'m', 0.5f, 0}}, 0.4f, 4},
        {"", {}, 0.5f, 4},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.what);
        // Events left over from earlier rows are still ahead of these in the queue.
        for (const Event& e : frame.queued) {
            if (e.kind == 'm') device.PushMouseMoveEvent(Vector2(e.x, 0.0f));
            else device.PushMouseButtonEvent(e.button, e.kind == 'd');
        }
        device.Update();
        ExpectPosition(frame.x, 0.0f);
        EXPECT_EQ(device.IsMouseButton0Down(), (frame.buttons & 1) != 0);
        EXPECT_EQ(device.IsMouseButton1Down(), (frame.buttons & 2) != 0);
        EXPECT_EQ(device.IsMouseButton2Down(), (frame.buttons & 4) != 0);
    }
}

// The newest event is lost, not the oldest: with no button change between them, moves 1 to 64 are
// all applied in one Update and x ends at 64. Overwriting the oldest would end at 65.
TEST_F(INPDeviceTest, SixtyFifthQueuedMoveIsDropped) {
    for (int i = 1; i <= 65; ++i) device.PushMouseMoveEvent(Vector2(static_cast<float>(i), 0.0f));
    device.Update();
    ExpectPosition(64.0f, 0.0f);
    // The ring is empty again: a new move lands.
    device.PushMouseMoveEvent(Vector2(-1.0f, 0.0f));
    device.Update();
    ExpectPosition(-1.0f, 0.0f);
}

TEST_F(INPDeviceTest, AccelerometerReadsOnlyForJoypadZeroSensorZero) {
    EXPECT_FLOAT_EQ(device.GetJoypadMotion(0, 0).z, 1.0f);
    EXPECT_FLOAT_EQ(device.GetJoypadMotion(0, 0).x, 0.0f);
    device.SetViewportRotation(90);
    device.SetAccelerometer(Vector3(0.1f, 0.2f, 0.3f));
    const Vector3 m = device.GetJoypadMotion(0, 0);
    EXPECT_FLOAT_EQ(m.x, -0.2f);
    EXPECT_FLOAT_EQ(m.y, 0.1f);
    EXPECT_FLOAT_EQ(m.z, 0.3f);
    // Another sensor or joypad keeps answering the resting value (0, 0, 1) even after a reading
    // has been set.
    for (const auto& pair : {std::pair<uint8_t, uint8_t>{0, 1}, {1, 0}, {3, 1}}) {
        const Vector3 other = device.GetJoypadMotion(pair.first, pair.second);
        EXPECT_FLOAT_EQ(other.x, 0.0f);
        EXPECT_FLOAT_EQ(other.y, 0.0f);
        EXPECT_FLOAT_EQ(other.z, 1.0f);
    }
}

TEST_F(INPDeviceTest, VibrationPlaysOncePerChangeAboveOneHalf) {
    struct Case {
        const char* what;
        uint8_t joypad;
        std::vector<float> magnitudes;  // set before one Update
        size_t sounds;                  // sounds played by that Update
    };
    // What counts is the size of the magnitude, whatever its sign, and that it differs from the
    // last one set. The second row is silent because joypad 0 still holds 1.0 from the first.
    const Case cases[] = {
        {"1.0 twice vibrates once", 0, {1.0f, 1.0f}, 1},
        {"the same magnitude again is no change", 0, {1.0f}, 0},
        {"exactly 0.5 does not vibrate", 0, {0.5f}, 0},
        {"-0.8 vibrates", 0, {-0.8f}, 1},
        {"0 does not vibrate", 0, {0.0f}, 0},
        {"joypad 2 is not connected", 2, {1.0f}, 0},
        {"joypad 7 does not exist", 7, {1.0f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_sounds.clear();
        for (float m : c.magnitudes) device.SetJoypadVibrationsMagnitude(c.joypad, m);
        device.Update();
        // Has to stop the test on a mismatch, since the first element is read next.
        ASSERT_EQ(g_sounds.size(), c.sounds);
        if (c.sounds) {
            EXPECT_EQ(g_sounds[0], 4095u);
        }
    }
    // Joypad 0 holds the 0.0 of its last row, and the 1.0 given to the unconnected joypad 2 was
    // not kept.
    EXPECT_FLOAT_EQ(device.GetJoypadVibrationsMagnitude(0), 0.0f);
    EXPECT_FLOAT_EQ(device.GetJoypadVibrationsMagnitude(2), 0.0f);
}

TEST_F(INPDeviceTest, VirtualMouseAnswersItsOwnStateWhileHandsetEventsGoOn) {
    // With no handset mouse enabled, this shows that the virtual mouse alone makes the buttons
    // count as enabled.
    INPDevice fresh;
    EXPECT_FALSE(fresh.AreMouseButtonsEnabled());
    EXPECT_TRUE(fresh.EnableVirtualMouse());
    EXPECT_TRUE(fresh.AreMouseButtonsEnabled());

    device.EnableVirtualMouse();
    device.SetVirtualMousePosition(Vector2(0.7f, -0.7f));
    device.SetVirtualMouseButtonDown(2, true);
    device.SetVirtualMouseButtonDown(9, true);  // past the mask: nothing
    device.PushMouseMoveEvent(Vector2(0.1f, 0.1f));
    device.PushMouseButtonEvent(0, true);
    device.Update();
    ExpectPosition(0.7f, -0.7f);
    // The handset's press of button 0 has been applied by Update but stays hidden behind the
    // virtual state.
    EXPECT_FALSE(device.IsMouseButton0Down());
    EXPECT_TRUE(device.IsMouseButton2Down());

    // The handset's state was applied underneath all along.
    device.DisableVirtualMouse();
    ExpectPosition(0.1f, 0.1f);
    EXPECT_TRUE(device.IsMouseButton0Down());
    EXPECT_FALSE(device.IsMouseButton2Down());

    device.EnableVirtualMouse();
    device.SetVirtualMouseButtonDown(2, false);
    EXPECT_FALSE(device.IsMouseButton2Down());
}

TEST_F(INPDeviceTest, CharactersPopOldestFirstOnlyWhileCharacterInputIsEnabled) {
    // Pushed before input is enabled, this character is stored all the same; only popping is held
    // back, so it comes out first below.
    device.PushCharacter('a');
    EXPECT_EQ(device.PopCharacter(), nullptr);
    EXPECT_TRUE(device.EnableCharacterInput());
    for (uint16_t c = 1; c < 70; ++c) device.PushCharacter(static_cast<uint16_t>(0x100 + c));
    const uint16_t* popped = device.PopCharacter();
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(*popped, 'a');
    uint32_t count = 1;
    uint16_t last = 0;
    while ((popped = device.PopCharacter()) != nullptr) {
        // Copied before the next pop, so nothing depends on how long the returned pointer stays
        // valid.
        last = *popped;
        ++count;
    }
    // 'a' and 63 more fit in the ring of 64; the rest were dropped.
    EXPECT_EQ(count, 64u);
    // The codes run from 0x101 to 0x145, and the 63 that fit behind 'a' end at 0x13F.
    EXPECT_EQ(last, 0x100 + 63);
}

TEST_F(INPDeviceTest, FlagsFollowTheirSwitches) {
    EXPECT_TRUE(device.IsMouseEnabled());
    EXPECT_TRUE(device.AreMouseButtonsEnabled());
    EXPECT_FALSE(device.IsMultiTouchEnabled());
    EXPECT_TRUE(device.EnableMultiTouch());
    EXPECT_TRUE(device.IsMultiTouchEnabled());
    device.DisableMultiTouch();
    EXPECT_FALSE(device.IsMultiTouchEnabled());
    EXPECT_FALSE(device.AreJoypadsEnabled());
    EXPECT_TRUE(device.EnableJoypads());
    EXPECT_TRUE(device.AreJoypadsEnabled());
    // From here to the viewport and full-screen calls there is no state to compare; the calls only
    // have to return.
    device.EnableJoypadMotionSensors(0, true);
    device.EnableJoypadIRMotionSensors(0, true);
    device.SetWindow(nullptr);
    device.SetViewport(0, 0, 320, 480);
    device.SetFullScreen(true);
    EXPECT_TRUE(device.Shutdown());
    // Shutdown reports success yet leaves the device counted as initialised.
    EXPECT_TRUE(device.IsInitialized());
}
