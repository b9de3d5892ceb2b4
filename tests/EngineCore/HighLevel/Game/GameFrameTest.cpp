// The game's frame step and frame pacing.

#include "GameTesting.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/FakeClock.h"
#include "support/MathExpect.h"
#include "support/LogCapture.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <limits>

using namespace GameTesting;
using TestSupport::FakeClock;
using TestSupport::LogCapture;

namespace {

constexpr uint64_t kMillisecond = 1000000;  // fake clock ticks (nanoseconds)

// Frame pacing runs on a fake clock with no kernel threads, so that only the game's own sleep moves time.
class GameFramePacingTest : public ::testing::Test {
protected:
    // Lives in the fixture, so it exists before a test body makes its Game and is destroyed after
    // the body's Ref has let the game go.
    FakeClock m_clock;
};

}  // namespace

// Each row makes a fresh game, lets a known time pass and runs one update, so the sleep, the
// reported time, the total and the average can be checked against one measurement.
TEST_F(GameFramePacingTest, SleepClampAndAverageTable) {
    struct Case {
        const char* what;
        float minimum, maximum;
        // Time that passes between making the game and its first update, so it is what that update
        // measures.
        uint64_t measuredTicks;
        // The sleep comes in whole milliseconds with the rest dropped: a minimum of 33.33 ms less
        // a 10 ms frame leaves 23.33 ms, which sleeps 23000 microseconds.
        uint64_t sleptMicroseconds;
        // The reported time is the bounded one, not the measured one. In the first row 0.4 ms
        // passes and the missing 0.6 ms is too short to sleep, yet 1 ms is reported.
        float lastFrameTime;
    };
    // The fourth row settles which bound wins when they cross: 50 ms measured with a minimum of
    // 200 ms sleeps 150 ms and reports 0.2 s, although the maximum is 0.1 s.
    const Case cases[] = {
        {"short frame, shortfall under 1 ms", 0.001f, 0.1f, 400000, 0, 0.001f},
        {"minimum 1/30, 10 ms frame", 1.0f / 30.0f, 0.1f, 10 * kMillisecond, 23000, 1.0f / 30.0f},
        {"2 s frame", 0.001f, 0.1f, 2000 * kMillisecond, 0, 0.1f},
        {"minimum above maximum", 0.2f, 0.1f, 50 * kMillisecond, 150000, 0.2f},
        {"within the bounds", 0.001f, 0.1f, 16 * kMillisecond, 0, 0.016f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Game> game(new Game);
        ASSERT_TRUE(game->SetMinFrameTime(c.minimum));
        ASSERT_TRUE(game->SetMaxFrameTime(c.maximum));
        m_clock.AdvanceTicks(c.measuredTicks);
        // The clock is shared by all rows and its slept time adds up, so each row compares the
        // difference.
        const uint64_t sleptBefore = m_clock.SleptMicroseconds();
        game->UpdateFrameTime();
        EXPECT_EQ(m_clock.SleptMicroseconds() - sleptBefore, c.sleptMicroseconds);
        EXPECT_NEAR(game->GetLastFrameTime(), c.lastFrameTime, 1e-6);
        EXPECT_NEAR(game->GetTotalFrameTime(), c.lastFrameTime, 1e-6);
        // A new game's average is 0.03, and an update moves it halfway to the new frame time. The
        // 2 s row gives (0.1 + 0.03) / 2 = 0.065.
        EXPECT_NEAR(game->GetAverageFrameTime(), (c.lastFrameTime + 0.03f) * 0.5f, 1e-6);
        // The next measure starts after the sleep.
        game->UpdateFrameTime();
        // No ticks were added since the first update, so the result is just the minimum. If the
        // first measure were counted again, the 2 s row would report 0.1 here instead of 0.001.
        EXPECT_NEAR(game->GetLastFrameTime(), c.minimum, 1e-6);
    }
}

// Follows one game over two frames to show that the average builds on the previous average, while
// the total is a plain sum that can also be set from outside.
TEST_F(GameFramePacingTest, AverageAndTotalAcrossFrames) {
    Ref<Game> game(new Game);
    // Both values start at 0.03 before any update, so the first average already has something to
    // be mixed with.
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.03f);
    EXPECT_FLOAT_EQ(game->GetAverageFrameTime(), 0.03f);
    // 100 ms equals the default maximum of 0.1 s, so the bound does not alter this frame.
    m_clock.AdvanceTicks(100 * kMillisecond);
    game->UpdateFrameTime();
    EXPECT_NEAR(game->GetAverageFrameTime(), 0.065f, 1e-6);
    m_clock.AdvanceTicks(100 * kMillisecond);
    game->UpdateFrameTime();
    // The second step starts from the first average: (0.065 + 0.1) / 2 = 0.0825. A mean over both
    // frames and the start value would be different.
    EXPECT_NEAR(game->GetAverageFrameTime(), 0.0825f, 1e-6);
    EXPECT_NEAR(game->GetTotalFrameTime(), 0.2f, 1e-6);
    game->SetTotalFrameTime(-5.0f);
    EXPECT_EQ(game->GetTotalFrameTime(), 0.0f);
    // NaN compares false with everything, so a plain "less than zero" check would not catch it.
    // The stored total must still read zero afterwards.
    game->SetTotalFrameTime(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(game->GetTotalFrameTime(), 0.0f);
    game->SetTotalFrameTime(3.0f);
    EXPECT_EQ(game->GetTotalFrameTime(), 3.0f);
}

// Both setters accept 0 to 10 seconds with the ends included. A refused value returns false, logs
// one warning and leaves the old bound in place.
TEST_F(GameFramePacingTest, FrameTimeBoundsRefuseWhatCannotBeAFrame) {
    Ref<Game> game(new Game);
    const float refused[] = {-0.001f, 10.5f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    for (float value : refused) {
        // Made anew for each value, so the two warnings counted below are one from each setter.
        LogCapture log;
        EXPECT_FALSE(game->SetMinFrameTime(value));
        EXPECT_FALSE(game->SetMaxFrameTime(value));
        EXPECT_EQ(log.CountLevel('W'), 2u);
    }
    // Still the defaults after eight refused calls.
    EXPECT_FLOAT_EQ(game->GetMinFrameTime(), 0.001f);
    EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), 0.1f);
    EXPECT_TRUE(game->SetMinFrameTime(0.0f));
    EXPECT_TRUE(game->SetMaxFrameTime(10.0f));
    // The bounds are not checked against each other. Pacing copes with crossed bounds by letting
    // the minimum win, as the sleep table shows.
    EXPECT_TRUE(game->SetMinFrameTime(0.5f));
    EXPECT_TRUE(game->SetMaxFrameTime(0.2f));  // a minimum above the maximum stays valid
    EXPECT_FLOAT_EQ(game->GetMinFrameTime(), 0.5f);
    EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), 0.2f);
}

namespace {

// Steps a game with RunOneFrame on a running kernel and reads what the step did from the input and
// sound devices, the log and the game's Lua state.
class GameFrameStepTest : public KernelTest {
protected:
    // userData must point to an int, which counts the calls.
    static void OnStopped(Game*, void* userData) { ++*static_cast<int*>(userData); }

    // Whether the global marker set by SetMarker still exists in the game's Lua state.
    static bool HasMarker(Game* game) {
        // lua_getglobal pushes one value, nil when the name is not set, and the pop removes it, so
        // a check leaves the Lua stack as it was.
        lua_State* L = game->GetScriptHost()->GetLuaState();
        lua_getglobal(L, "frameMarker");
        const bool present = !lua_isnil(L, -1);
        lua_pop(L, 1);
        return present;
    }
    // A global is reachable from the Lua state, so garbage collection cannot remove it. It
    // disappears only when the state itself is replaced, which is what the marker is there to
    // detect.
    static void SetMarker(Game* game) { ASSERT_TRUE(game->GetScriptHost()->RunText("frameMarker = 1")); }
};

}  // namespace

TEST_F(GameFrameStepTest, AQuitRequestStopsTheGameAndEndsTheStep) {
    Ref<Game> game(new Game);
    ASSERT_TRUE(game->Restart());
    int stopped = 0;
    game->SetStoppedCallback(OnStopped, &stopped);
    INPDevice* input = Kernel::GetInstance()->GetInputDevice();
    // The device's update count serves as a probe for how far the step got: unchanged means the
    // step ended before the input update.
    const uint32_t inputUpdates = input->GetUpdateCount();
    game->RequestQuit();
    // The step returns true even when it handles a quit, so the result does not tell a caller that
    // the game has stopped. The callback and IsRunning do.
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(game->IsRunning());
    EXPECT_EQ(input->GetUpdateCount(), inputUpdates);
    EXPECT_EQ(game->GetFrameCount(), 0u);
    // The request is handled once.
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(stopped, 1);
    // With the request used up, a step of the stopped game gets as far as the input update again.
    EXPECT_EQ(input->GetUpdateCount(), inputUpdates + 1);
}

// Unlike a quit, a restart request does not end the step: the game restarts and the same step then
// carries on with the input update and the frame count.
TEST_F(GameFrameStepTest, ARestartRequestRestartsAndTheStepGoesOn) {
    Ref<Game> game(new Game);
    ASSERT_TRUE(game->Restart());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(game->GetFrameCount(), 3u);
    game->RequestRestart();
    INPDevice* input = Kernel::GetInstance()->GetInputDevice();
    const uint32_t inputUpdates = input->GetUpdateCount();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_TRUE(game->IsRunning());
    // The restart sets the count of 3 back to 0, and the step that handled it then counts itself.
    EXPECT_EQ(game->GetFrameCount(), 1u);
    EXPECT_EQ(input->GetUpdateCount(), inputUpdates + 1);
    // The step leaves no current game set in the kernel once it returns.
    EXPECT_EQ(Kernel::GetInstance()->GetCurrentGame(), nullptr);
}

TEST_F(GameFrameStepTest, TheLuaStateIsRebuiltInEveryStepThatBeginsUnloadingWithAQueuedId) {
    Ref<Game> game(new Game);
    ASSERT_TRUE(game->Restart());
    SetMarker(game);
    game->RunOneFrame();
    EXPECT_TRUE(HasMarker(game)) << "a plain step only collects";

    // A scene id that no listed scene has: the state is rebuilt all the same.
    game->AddSceneToUnload(0x1234u);
    // The queued id alone triggers the rebuild. Whether it matches a scene plays no part, and the
    // id is taken off the queue either way.
    game->RunOneFrame();
    EXPECT_FALSE(HasMarker(game));
    EXPECT_TRUE(game->GetScenesToUnload().IsEmpty());

    // The rebuild dropped the old marker, so a new one is needed to see what the next step does.
    SetMarker(game);
    game->RunOneFrame();
    EXPECT_TRUE(HasMarker(game)) << "the next step collects again";

    // A listed scene is unloaded and stays listed, with its runtime objects gone.
    game->AddScene(ConstString("Level"), 0);
    // A scene's id is the CRC32 of its name, which lets the test look it up without asking the
    // game for it.
    const uint32_t id = CRC32::Compute("Level");
    Scene* scene = game->GetSceneByID(id);
    ASSERT_NE(scene, nullptr);
    // Marks the scene as loaded by hand, so that IsLoaded turning false below shows the unloading.
    scene->SetLoaded(true);
    game->AddSceneToUnload(id);
    game->RunOneFrame();
    EXPECT_FALSE(HasMarker(game));
    EXPECT_FALSE(scene->IsLoaded());
    EXPECT_EQ(game->GetSceneByID(id), scene);
}

TEST_F(GameFrameStepTest, QueuedDestructionsEmptyTheQueueAndDestroyOnce) {
    Ref<Game> game(new Game);
    ASSERT_TRUE(game->Restart());
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(object, nullptr);
    const uint32_t id = object->GetID();
    // Taken with the object already made, so count - 1 below means that exactly one object went.
    const uint32_t count = game->GetRuntimeObjectCount();
    game->DestroyRuntimeObject(id, true);
    // The queue keeps duplicates. The second entry finds no object when its turn comes and must do
    // no harm.
    game->DestroyRuntimeObject(id, true);
    game->DestroyRuntimeObject(0x80FFFFFFu, false);  // gone already: skipped
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(game->GetRuntimeObjectCount(), count - 1);
    EXPECT_TRUE(game->GetRuntimeObjectsToDestroy().IsEmpty());
}

TEST_F(GameFrameStepTest, TheListenerFollowsThePlayersCamera) {
    Ref<Game> game(new Game);
    game->AddScene(ConstString("Level"), 0);
    ASSERT_TRUE(game->Restart());
    SNDDevice* sound = Kernel::GetInstance()->GetSoundDevice();
    // Runs exactly one step per call and expects one sound update from it, then compares the
    // listener with the pose given. Whatever a call is meant to check must be set up before it.
    auto expectListener = [&](const char* what, Vector3 position, Vector3 front, Vector3 up) {
        SCOPED_TRACE(what);
        const uint32_t updates = sound->GetUpdateCount();
        game->RunOneFrame();
        EXPECT_EQ(sound->GetUpdateCount(), updates + 1);
        EXPECT_TRUE(TestSupport::VectorNear(sound->GetListenerPosition(), position, 1e-5f));
        EXPECT_TRUE(TestSupport::VectorNear(sound->GetListenerFront(), front, 1e-5f));
        EXPECT_TRUE(TestSupport::VectorNear(sound->GetListenerUp(), up, 1e-5f));
    };
    // The pose the listener takes when there is no current scene: at the origin, looking along -Z
    // with +Y up.
    const Vector3 origin(0, 0, 0), minusZ(0, 0, -1), plusY(0, 1, 0);
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    Object* main = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    Object* active = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    // The player accepts only objects with the camera attribute, so this must come before the
    // objects are handed to it.
    main->AddAttributes(Object::kTypeCamera);
    active->AddAttributes(Object::kTypeCamera);
    main->GetTransform().SetTranslation(Vector3(1, 2, 3), kParentSpace);
    // The active camera turned a quarter about X: in the engine's row-vector convention its Z axis becomes
    // +Y (so it looks down, along -Y) and its Y axis -Z.
    active->GetTransform().SetTranslation(Vector3(-4, 0, 8), kParentSpace);
    active->GetTransform().SetRotation(TestSupport::AxisAngle(1, 0, 0, 1.5707964f), kParentSpace);
    player->SetMainCamera(main);
    // The main camera is already set, but without a current scene it is not used.
    expectListener("no scene yet", origin, minusZ, plusY);
    game->SetCurrentUserScene(game->GetSceneByID(CRC32::Compute("Level")));
    expectListener("the main camera", Vector3(1, 2, 3), minusZ, plusY);
    main->GetTransform().SetTranslation(Vector3(1, 2, -3), kParentSpace);
    // The camera moved without being set again, so the step reads its transform each time.
    expectListener("the main camera moved", Vector3(1, 2, -3), minusZ, plusY);
    player->SetActiveCamera(active);
    // The active camera wins over the main one. The listener's front is the negated Z axis: the
    // turn takes Z to +Y, so front is (0, -1, 0).
    expectListener("the active camera", Vector3(-4, 0, 8), Vector3(0, -1, 0), Vector3(0, 0, -1));
    game->SetCurrentUserScene(nullptr);
    expectListener("no scene", origin, minusZ, plusY);
}

namespace {
// Throws an int, which a handler for std::exception alone would not catch.
void ThrowOnStop(Game*, void*) { throw 1; }
}  // namespace

TEST_F(GameFrameStepTest, AThrowInsideRestartIsCaughtByItsGuardOnce) {
    Ref<Game> game(new Game);
    // The reset at the start of a restart stops the overlay movie, which calls this hook.
    game->SetOverlayMovieStoppedCallback(ThrowOnStop, nullptr);
    // Starts after the hook is set, so it holds only what the restart logs.
    LogCapture log;
    EXPECT_FALSE(game->Restart());
    EXPECT_EQ(log.Count('W', "Unhandled exception... engine stopped."), 1u);
    // One line in all: the guard that catches the throw reports it, and no outer one reports it
    // again.
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].category, 1);
    EXPECT_FALSE(game->IsRunning());
    EXPECT_EQ(Kernel::GetInstance()->GetCurrentGame(), nullptr);
    // The hook has to go first, because the next restart begins with the same reset and would
    // throw again.
    game->SetOverlayMovieStoppedCallback(nullptr, nullptr);
    EXPECT_TRUE(game->Restart());
    EXPECT_TRUE(game->IsRunning());
}
