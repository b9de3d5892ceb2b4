// The kernel's frame and render: which games are stepped and drawn, the render's early returns, its order
// with the frame pacing, and its catch-all guard.

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineCore;
using TestSupport::LogCapture;

namespace {

// The games' frame steps and the renderer's draws, in order.
struct FrameLog {
    std::vector<std::string> events;
    // OnDraw records its event before it throws, so the log still shows that the draw was reached.
    bool throwInDraw = false;
};
// The observer is a plain function and reaches the running test's log through this pointer. It is
// valid only between SetUp and TearDown, and OnDraw uses it unchecked.
FrameLog* g_log = nullptr;

// An event reads like "draw none current First": the kind of draw, whether a scene was passed, and
// the current game. The game is looked up during the draw, because RunOneFrame leaves none current
// when it returns.
void OnDraw(Scene* scene, bool movie, void*) {
    g_log->events.push_back(std::string(movie ? "movie" : "draw") + (scene ? " scene" : " none") + " current " +
                            (Kernel::GetInstance()->GetCurrentGame()
                                 ? Kernel::GetInstance()->GetCurrentGame()->GetName().GetBuffer()
                                 : "-"));
    // An int and not a std::exception, so only a handler that catches everything can stop it.
    if (g_log->throwInDraw) throw 7;
}

class KernelFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Kernel::GetInstance()->Init(1));
        g_log = &m_log;
        Renderer::SetDrawObserver(OnDraw, nullptr);
    }
    void TearDown() override {
        // The observer has to go before g_log is cleared, or a later draw would use a null log.
        Renderer::SetDrawObserver(nullptr, nullptr);
        g_log = nullptr;
        // Gives back the references that LoadGame handed out, while the kernel is still up. The
        // check below then expects that no game has stayed current.
        for (Game* game : m_games) game->Release();
        EXPECT_EQ(Kernel::GetInstance()->GetCurrentGame(), nullptr);
        Kernel::GetInstance()->Shutdown();
        // Only tests that called InitGraphics have a context. It goes after the kernel's shutdown,
        // so it is still there while the kernel lets go of its device.
        if (m_context.IsCreated()) m_context.Destroy();
    }
    // A game loaded from a small game file (no models, no scenes); the test keeps the reference.
    Game* AddGame(const char* name, bool running) {
        std::vector<uint8_t> bytes = {3, 0, 0, 0, 'R', 'b', 'X', 11};
        const uint32_t words[] = {0, 0, 0, 0, 0, 0, 4, 0, 2};
        // Writes each word as four bytes, lowest first. The last byte is a fixed 0, which is right
        // only for values below 2^24; the largest here is 4.
        for (uint32_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), 0});
        bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});  // the string list's two bytes, the network id
        // LoadGame gets only the bare name, so the file must lie at Games/<name>.gam below the
        // base path, which has to be set before the call.
        FileTesting::WriteBytes(m_folder / (std::string("Games/") + name + ".gam"), bytes);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
        Game* game = Kernel::GetInstance()->GetGameFactory()->LoadGame(ConstString(name));
        // An ASSERT cannot be used in a function that returns a value, so the null case is left by
        // hand and callers check for failures.
        EXPECT_NE(game, nullptr);
        if (!game) return nullptr;
        m_games.push_back(game);
        // A game that has been loaded but not restarted is not stepped or drawn; the frame test
        // uses one as its stopped game.
        if (running) {
            EXPECT_TRUE(game->Restart());
        }
        return game;
    }
    // Initialises the kernel's graphics device on a headless context and sets its window target as the
    // main render target.
    void InitGraphics() {
        TestSupport::PinSoftwareRenderer();
        // A failed ASSERT leaves only this method, so tests check HasFatalFailure after calling
        // it.
        ASSERT_TRUE(m_context.Create(320, 480));
        GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
        ASSERT_EQ(device->Init(0, 0, 320, 480, 0, 1, 0, 0, 0, 0, 0), 1);
        GFXRenderTarget* target = nullptr;
        device->GetDefaultRenderTarget(target);
        ASSERT_NE(target, nullptr);
        Kernel::GetInstance()->SetMainRenderTarget(target);
    }

    FileTesting::TempFolder m_folder;
    FrameLog m_log;
    // The test fixture owns one reference to each game; a test that released one itself would make
    // TearDown release it twice.
    std::vector<Game*> m_games;
    GLESHeadlessContext m_context;
};

}  // namespace

// A plain TEST, because the fixture's SetUp would already have initialised the kernel.
TEST(KernelFrameNotInitialisedTest, FrameAndRenderDoNothing) {
    Kernel* k = Kernel::GetInstance();
    ASSERT_FALSE(k->IsInitialized());
    LogCapture log;
    EXPECT_FALSE(k->RunOneFrame());
    k->Render(true);
    // The render is silent here, whereas an initialised kernel without a target logs a line.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(k->HasRenderFailed());
    // The address belongs to no scene and serves only as a non-null value that must not be
    // followed. After Init the render scene has to be null.
    k->SetRenderScene(reinterpret_cast<Scene*>(0x10));
    ASSERT_TRUE(k->Init(1));
    EXPECT_EQ(k->GetRenderScene(), nullptr);
    k->Shutdown();
}

TEST_F(KernelFrameTest, WithoutGamesTheFrameRendersNothing) {
    // True although there is no game and no render target: the result does not say that something
    // was drawn.
    EXPECT_TRUE(Kernel::GetInstance()->RunOneFrame());
    EXPECT_TRUE(m_log.events.empty());
}

TEST_F(KernelFrameTest, OnlyRunningGamesAreSteppedAndRenderedInLoadOrder) {
    Game* stopped = AddGame("Stopped", false);
    Game* first = AddGame("First", true);
    Game* second = AddGame("Second", true);
    // AddGame reports problems without ending the test and may return null, so this stops before
    // the pointers are used.
    ASSERT_FALSE(HasFailure());
    // The stopped game counts as loaded too, so it is left out of the frame for not running and
    // not for being absent.
    ASSERT_EQ(Kernel::GetInstance()->GetGameFactory()->GetGamesCount(), 3u);
    InitGraphics();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Kernel::GetInstance()->RunOneFrame());
    EXPECT_EQ(stopped->GetFrameCount(), 0u);
    EXPECT_EQ(first->GetFrameCount(), 1u);
    EXPECT_EQ(second->GetFrameCount(), 1u);
    EXPECT_EQ(m_log.events, (std::vector<std::string>{"draw none current First", "draw none current Second"}));
    EXPECT_EQ(Kernel::GetInstance()->GetCurrentGame(), nullptr);
    Kernel::GetInstance()->GetGraphicDevice()->Shutdown();
}

TEST_F(KernelFrameTest, RenderWithoutTargetOrRendererLogsAndDrawsNothing) {
    Kernel* k = Kernel::GetInstance();
    {
        // Target and renderer are both missing at this point, and only the target is reported, so
        // it is checked first.
        LogCapture log;
        k->Render(true);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].text, "Kernel::Render ( ) failed : main render target not set");
        EXPECT_EQ(log.Lines()[0].category, 2);
        // An early return does not count as a failed render; the flag is for a throw during the
        // draw.
        EXPECT_FALSE(k->HasRenderFailed());
    }
    // A target, but the device is not initialised: no renderer is made.
    GFXRenderTarget* target = new GFXRenderTarget;
    k->SetMainRenderTarget(target);
    EXPECT_EQ(target->GetRefCount(), 2u);
    k->SetMainRenderTarget(target);
    EXPECT_EQ(target->GetRefCount(), 2u);
    {
        LogCapture log;
        k->Render(true);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].text, "Kernel::Render ( ) failed : main renderer not set");
        EXPECT_EQ(k->GetMainRenderer(), nullptr);
    }
    k->SetMainRenderTarget(nullptr);
    EXPECT_EQ(target->GetRefCount(), 1u);
    target->Release();
    EXPECT_TRUE(m_log.events.empty());
}

TEST_F(KernelFrameTest, RenderDrawsTheRenderSceneOrTheCurrentGameAndGuardsAgainstThrows) {
    InitGraphics();
    if (HasFatalFailure()) return;
    Kernel* k = Kernel::GetInstance();
    GFXDevice* device = k->GetGraphicDevice();
    GFXRenderTarget* before = nullptr;
    device->GetRenderTarget(before);

    // With neither a render scene nor a current game the render still reaches the draw once, with
    // no scene.
    k->Render(true);
    EXPECT_EQ(m_log.events, (std::vector<std::string>{"draw none current -"}));
    ASSERT_NE(k->GetMainRenderer(), nullptr);

    Game* game = AddGame("Shown", true);
    k->SetCurrentGame(game);
    m_log.events.clear();
    k->Render(true);
    // Put back by hand, because TearDown expects that no game is current.
    k->SetCurrentGame(nullptr);
    // The running game has its local player, but no current user scene.
    EXPECT_EQ(m_log.events, (std::vector<std::string>{"draw none current Shown"}));

    // A throw inside the draw: one line, lowered settings, the flag, and the old target bound again.
    device->UseVertexPrograms = device->UseFragmentPrograms = 1;
    k->GetMainRenderer()->GetShadowManager().Enable(true);
    k->SetOption(11, 2);
    m_log.throwInDraw = true;
    {
        LogCapture log;
        k->Render(true);
        EXPECT_EQ(log.Count('E', "Unhandled exception during render... please update your drivers."), 1u);
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].category, 1);
    }
    EXPECT_TRUE(k->HasRenderFailed());
    EXPECT_EQ(device->UseVertexPrograms, 0u);
    EXPECT_EQ(device->UseFragmentPrograms, 0u);
    EXPECT_FALSE(k->GetMainRenderer()->GetShadowManager().IsEnabled());
    EXPECT_EQ(k->GetOption(11), 2u) << "the stored option stays";
    GFXRenderTarget* after = nullptr;
    device->GetRenderTarget(after);
    EXPECT_EQ(after, before);

    m_log.throwInDraw = false;
    k->Render(true);
    // The flag describes the latest render only, so one that goes through clears it.
    EXPECT_FALSE(k->HasRenderFailed());
    device->Shutdown();
}

TEST_F(KernelFrameTest, TheShadowOptionReachesTheRendererOnceTheDeviceIsInitialised) {
    InitGraphics();
    if (HasFatalFailure()) return;
    Kernel* k = Kernel::GetInstance();
    struct Case {
        uint32_t value;
        bool enabled, soft;
        uint32_t size;
    };
    // The renderer clamps the shadow map to 1024 texels; 5 is out of range and changes nothing.
    const Case cases[] = {{4, true, true, 1024}, {0, false, true, 1024}, {1, true, false, 1024},
                          {3, true, true, 1024}, {5, true, true, 1024}, {2, true, true, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        k->SetOption(2, c.value);
        // This test does not call Render, so the renderer has to be there without one.
        Renderer* renderer = k->GetMainRenderer();
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->GetShadowManager().IsEnabled(), c.enabled);
        EXPECT_EQ(renderer->GetShadowManager().AreSoftShadowsEnabled(), c.soft);
        EXPECT_EQ(renderer->GetShadowManager().GetShadowMapSize(), c.size);
    }
    k->GetGraphicDevice()->Shutdown();
}
