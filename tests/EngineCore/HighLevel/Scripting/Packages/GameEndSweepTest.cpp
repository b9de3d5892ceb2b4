// Every routine of the engine that ends a game's run or replaces its Lua state (a row) against everything a
// script can have queued or started before it (a column). Each pair is one game: its user AI, Keeper, enters
// scene "One" in onInit and makes three runtime objects there running Piece, tagged "p1" to "p3"; the place
// of the row (a handler before the routine, a finalizer, onApplicationWillQuit, the onDeactivate handlers a
// reset runs) then queues the thing of the column, the routine runs, and the game plays three more frames.
// A restart (or a quit followed by a new start) must hand the next run nothing of the run before: its
// objects, its scene and what its onInit set all stay. The close of the Lua state at a frame's end keeps
// the game going: what was queued for it is done, but a scene switch asked while the state closes is
// refused with a line (AIControllerTest shows a handler asked for then running in the next state). The
// suite runs under AddressSanitizer, with freed memory filled.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "StaleHandleTesting.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/MovieTesting.h"
#include "support/ScriptPackageFixture.h"
#include "support/SoundTesting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// What follows the routine: the game runs again from its start, or goes on in a new Lua state.
enum class After { kNewRun, kNewState };

class GameEndSweep : public TestSupport::ScriptPackageFixture {
public:
    // The steps of the rows reach the fixture from outside: what they use is public.
    using ScriptPackageFixture::game;
    using ScriptPackageFixture::Number;
    using ScriptPackageFixture::Text;
    using ScriptPackageFixture::Value;

    bool Frame() {
        const bool result = game->RunOneFrame();
        Kernel::GetInstance()->SetCurrentGame(game);
        return result;
    }
    void Lua(const std::string& chunk) { ASSERT_TRUE(Run(chunk)) << lastError; }
    // Queues the event onGo for the local user's Keeper.
    void Go(const char* how) {
        Lua(std::string("go = '") + how + "'");
        game->GetMessageManager()->PushStringArgument("onGo");
        game->GetMessageManager()->SendMessage(game->GetCurrentPlayer(), String("Keeper"), 17);
    }
    // Stops the game and starts it anew, as the client does with a game it attaches.
    void StartAgain() {
        game->Stop();
        ASSERT_TRUE(game->Restart());
        Kernel::GetInstance()->SetCurrentGame(game);
    }
    Scene* SceneNamed(const char* name) const { return game->GetSceneByID(CRC32::Compute(name)); }
    uint32_t LiveTaggedObjects() const {
        Scene* one = SceneNamed("One");
        uint32_t live = 0;
        for (const char* tag : {"p1", "p2", "p3"})
            if (one && one->IsLoaded() && one->GetTaggedObject(ConstString(tag))) ++live;
        return live;
    }
    // Sound device channels that play (or loop).
    static uint32_t PlayingChannels() {
        SNDDevice* sound = Kernel::GetInstance()->GetSoundDevice();
        uint32_t playing = 0;
        for (int32_t channel = 0; channel < 256; ++channel)
            if (sound->IsChannelPlaying(channel)) ++playing;
        return playing;
    }

    std::vector<std::string> launches;

protected:
    void SetUp() override {
        SoundTesting::UseWaveOutput();
        ScriptPackageFixture::SetUp();
        InitGraphics();
        if (HasFatalFailure()) return;
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetBasePath(String(folder.Path().c_str()));
        ASSERT_TRUE(kernel->GetSoundDevice()->Init());
        Write("Resources/Sounds/hum.snd", SoundTesting::WavImage(SoundTesting::Tone(300.0, 2.0, 8000, 200), 1, 8000));
        const std::string bank = std::string("\x03\x00\x00\x00RbX\x02", 8) + std::string("\x01\x00\x00\x00", 4) +
                                 std::string("\x00\x00\x00\x00\x03\x00\x00\x00hum", 11);
        Write("Resources/SoundBanks/hums.snb", std::vector<uint8_t>(bank.begin(), bank.end()));
        const std::vector<uint8_t> tune = SoundTesting::OggVorbis(SoundTesting::Tone(330.0, 3.0, 22050, 12000), 1, 22050);
        ASSERT_FALSE(tune.empty());
        Write("Resources/Musics/tune.mus", tune);
        Write("intro.ogg", MovieTesting::EncodeMovie(MovieTesting::SolidMovie(40, {{80, 90, 100}, {80, 90, 100}})));
        SaveScene("One", true);
        SaveScene("Two", false);
        kernel->SetLaunchPackCallback(
            [](const String& uri, const String&, void* data) {
                static_cast<GameEndSweep*>(data)->launches.push_back(uri.GetBuffer());
                return true;
            },
            this);

        keeper = NewModel("Keeper");
        piece = NewModel("Piece");
        ASSERT_NE(keeper, nullptr);
        ASSERT_NE(piece, nullptr);
        AIVariable mark;
        mark.SetNumberValue(0.0f);
        ASSERT_TRUE(keeper->AddVariable(String("mark"), mark));
        const char* const old = " ( ) log.message ( 'old event reached run ' .. tostring ( runs ) ) end";
        const char* const placed = " ( ) if armedAt == '%s' then armedAt = nil queued ( ) end end";
        SetHandler(*keeper, "onInit",
                   "function Keeper.onInit ( ) runs = ( runs or 0 ) + 1 this.mark ( runs ) "
                   "log.message ( 'Keeper: onInit' ) application.setCurrentUserScene ( 'One' ) "
                   "local s = application.getCurrentUserScene ( ) for i = 1, 3 do "
                   "local o = scene.createRuntimeObject ( s, '' ) scene.setRuntimeObjectTag ( s, o, 'p' .. i ) "
                   "object.addAIModel ( o, 'Piece' ) end made = runs end");
        SetHandler(*keeper, "onGo",
                   "function Keeper.onGo ( ) local how = go go = nil if how == 'queue' then queued ( ) else "
                   "local p = newproxy ( true ) getmetatable ( p ).__gc = function ( ) queued ( ) end end "
                   "application.restart ( ) end");
        SetHandler(*keeper, "onApplicationWillQuit", Placed("Keeper.onApplicationWillQuit", placed, "willQuit"));
        SetHandler(*keeper, "onOld", std::string("function Keeper.onOld") + old);
        // Piece instances start in the first frame of their objects, so that they take onDeactivate.
        SetHandler(*piece, "onEnterFrame", "function Piece.onEnterFrame ( ) end");
        SetHandler(*piece, "onDeactivate", Placed("Piece.onDeactivate", placed, "deactivate"));
        SetHandler(*piece, "onOld", std::string("function Piece.onOld") + old);
        for (AIModel* model : {keeper, piece}) {
            const std::string name = model->GetShortName().GetBuffer();
            StaleHandleTesting::SetStateSources(*model, "Busy",
                                                "function " + name + ".Busy_onEnter ( ) log.message ( 'old state "
                                                "change reached run ' .. tostring ( runs ) ) end",
                                                "function " + name + ".Busy_onLeave ( ) end");
        }
    }
    void TearDown() override {
        Kernel::GetInstance()->SetLaunchPackCallback(nullptr, nullptr);
        ReleaseGame();
        for (AIModel* model : {keeper, piece})
            if (model) model->Release();
        ScriptPackageFixture::TearDown();
    }

    // A new started game whose local user runs Keeper, with the scenes "One" and "Two" (not loaded): the
    // fixture's game and the current one.
    void NewGame() {
        ReleaseGame();
        game = new Game;
        game->AddUserAIModel(keeper);
        for (const char* name : {"One", "Two"}) game->AddScene(ConstString(name), 0);
        ASSERT_TRUE(game->Restart());
        Kernel::GetInstance()->SetCurrentGame(game);
        host = game->GetScriptHost();
    }
    void ReleaseGame() {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        if (game) game->Release();
        game = nullptr;
    }
    float KeeperMark() const {
        GamePlayer* user = game->GetCurrentPlayer();
        AIController* ai = user ? user->GetUserAI() : nullptr;
        return ai && ai->GetInstanceCount() > 0 ? ai->GetInstanceAt(0)->GetVariable(0).GetNumberValue() : -1.0f;
    }

private:
    static std::string Placed(const char* function, const char* body, const char* place) {
        char text[256];
        std::snprintf(text, sizeof text, body, place);
        return std::string("function ") + function + text;
    }
    static void SetHandler(AIModel& model, const char* name, const std::string& source) {
        StaleHandleTesting::SetHandlerSource(model, name, source);
    }
    static AIModel* NewModel(const char* name) {
        auto* model = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
            Resource::kAIModel, String(name), true));
        if (model) model->SplitResourceName();
        return model;
    }
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) {
        FileTesting::WriteBytes(folder.Path() + relative, bytes);
    }
    // Saves an empty scene of that name with a camera; with speaker, an object tagged "speaker" whose
    // sounds come from the bank "hums".
    void SaveScene(const char* name, bool speaker) {
        std::filesystem::create_directories(folder.Path() + "Scenes");
        Kernel* kernel = Kernel::GetInstance();
        Scene* scene = kernel->GetSceneFactory()->GetScene(ConstString(name));
        ASSERT_NE(scene, nullptr);
        Object* camera = kernel->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
        ASSERT_TRUE(scene->AddObject(camera));
        camera->Release();
        scene->SetActiveCamera(camera);
        if (speaker) {
            Object* object = kernel->GetObjectFactory()->CreateObject(0, 0);
            ASSERT_TRUE(object->CreateSoundController());
            auto* hums = static_cast<SoundBank*>(kernel->GetResourceFactory()->GetResource(Resource::kSoundBank, "hums"));
            ASSERT_NE(hums, nullptr);
            object->GetSoundController()->SetSoundBank(hums);
            hums->Release();
            ASSERT_TRUE(scene->AddObject(object));
            object->Release();
            ASSERT_TRUE(scene->SetObjectTag(ConstString("speaker"), object->GetID()));
        }
        ASSERT_TRUE(scene->Save());
        scene->Unload();
        scene->Release();
    }

    FileTesting::TempFolder folder;
    AIModel* keeper = nullptr;
    AIModel* piece = nullptr;
};

struct Routine {
    const char* what;
    After after;
    void (*drive)(GameEndSweep&);
};

struct Queued {
    const char* what;
    const char* lua;  // the body of the global function queued
    // What the game holds after the routine and three frames; log holds every line from the routine on.
    void (*expect)(GameEndSweep&, After, const TestSupport::LogCapture& log);
};

const Routine kRoutines[] = {
    {"a restart: the handler that asks for it, before", After::kNewRun,
     [](GameEndSweep& f) {
         f.Go("queue");
         EXPECT_TRUE(f.Frame());
         EXPECT_TRUE(f.Frame());
     }},
    {"a restart: a finalizer of the collection that ends the frame before it", After::kNewRun,
     [](GameEndSweep& f) {
         f.Go("garbage");
         EXPECT_TRUE(f.Frame());
         EXPECT_TRUE(f.Frame());
     }},
    {"a restart: onApplicationWillQuit", After::kNewRun,
     [](GameEndSweep& f) {
         f.Lua("armedAt = 'willQuit'");
         f.game->RequestRestart();
         EXPECT_TRUE(f.Frame());
     }},
    {"a restart: onDeactivate of the objects its reset destroys", After::kNewRun,
     [](GameEndSweep& f) {
         f.Lua("armedAt = 'deactivate'");
         f.game->RequestRestart();
         EXPECT_TRUE(f.Frame());
     }},
    {"a quit and a new start: onApplicationWillQuit", After::kNewRun,
     [](GameEndSweep& f) {
         f.Lua("armedAt = 'willQuit'");
         f.game->RequestQuit();
         EXPECT_TRUE(f.Frame());
         EXPECT_FALSE(f.game->IsRunning());
         f.StartAgain();
         EXPECT_TRUE(f.Frame());
     }},
    {"a quit and a new start: onDeactivate of the objects its reset destroys", After::kNewRun,
     [](GameEndSweep& f) {
         f.Lua("armedAt = 'deactivate'");
         f.game->RequestQuit();
         EXPECT_TRUE(f.Frame());
         f.StartAgain();
         EXPECT_TRUE(f.Frame());
     }},
    {"the Lua state's close at a frame's end: a finalizer it runs", After::kNewState,
     [](GameEndSweep& f) {
         f.Lua("kept = newproxy ( true ) getmetatable ( kept ).__gc = function ( ) queued ( ) end");
         f.game->AddSceneToUnload(f.SceneNamed("Two")->GetID());
         EXPECT_TRUE(f.Frame());
     }},
};

// Lines of the old run's handlers that reached the run after the routine (the one whose number the game's
// Lua state holds now).
size_t ReachedNewRun(GameEndSweep& f, const TestSupport::LogCapture& log) {
    const std::string run = f.Text("tostring ( runs )");
    return log.Count('M', "old event reached run " + run) + log.Count('M', "old state change reached run " + run);
}

const Queued kQueued[] = {
    {"the destruction of runtime objects",
     "local s = application.getCurrentUserScene ( ) for i = 1, 3 do "
     "scene.destroyRuntimeObject ( s, application.getCurrentUserSceneTaggedObject ( 'p' .. i ) ) end",
     [](GameEndSweep& f, After after, const TestSupport::LogCapture&) {
         // A new run's objects take the old run's ids; in a new state the same game asked for it.
         EXPECT_EQ(f.LiveTaggedObjects(), after == After::kNewRun ? 3u : 0u);
     }},
    {"a scene switch and the unload of the scene left", "application.setCurrentUserScene ( 'Two' )",
     [](GameEndSweep&, After after, const TestSupport::LogCapture& log) {
         if (after == After::kNewState) {
             EXPECT_EQ(log.Count('W', "Scene switch to 'Two' refused: the Lua state is being closed"), 1u);
         }
     }},
    {"a launch", "system.launch ( 'nosuch.kvk', 'none' )",
     [](GameEndSweep& f, After, const TestSupport::LogCapture&) {
         // Handed to the client, which checks the pack before it lets the game go (and refuses a launch
         // while it unloads a game).
         EXPECT_EQ(f.launches, std::vector<std::string>{"nosuch.kvk"});
     }},
    {"events and state changes sent and posted",
     "local u = application.getCurrentUser ( ) local p1 = application.getCurrentUserSceneTaggedObject ( 'p1' ) "
     "user.sendEvent ( u, 'Keeper', 'onOld' ) user.postEvent ( u, 0, 'Keeper', 'onOld' ) "
     "object.sendEvent ( p1, 'Piece', 'onOld' ) object.postEvent ( p1, 0, 'Piece', 'onOld' ) "
     "this.sendStateChange ( 'Busy' )",
     [](GameEndSweep& f, After after, const TestSupport::LogCapture& log) {
         if (after == After::kNewRun) EXPECT_EQ(ReachedNewRun(f, log), 0u);
         else EXPECT_GE(log.CountContaining('M', "old event reached run"), 1u);
     }},
    {"a HUD action and a timer",
     "local u = application.getCurrentUser ( ) local a = hud.newAction ( u, 'old' ) "
     "hud.beginActionCommand ( a, hud.kCommandTypeSendEventToUser ) hud.pushActionCommandArgument ( a, u ) "
     "hud.pushActionCommandArgument ( a, 'Keeper' ) hud.pushActionCommandArgument ( a, 'onOld' ) "
     "hud.endActionCommand ( a ) hud.callAction ( u, 'old' ) local t = hud.newTimer ( u ) "
     "hud.setTimerOnTickAction ( t, a ) hud.setTimerTickTime ( t, 0.001 )",
     [](GameEndSweep& f, After after, const TestSupport::LogCapture& log) {
         if (after == After::kNewRun) EXPECT_EQ(ReachedNewRun(f, log), 0u);
         else EXPECT_GE(log.CountContaining('M', "old event reached run"), 1u);
     }},
    {"a looping sound", "sound.play ( application.getCurrentUserSceneTaggedObject ( 'speaker' ), 0, 1, true, 1 )",
     [](GameEndSweep&, After after, const TestSupport::LogCapture&) {
         EXPECT_EQ(GameEndSweep::PlayingChannels(), after == After::kNewRun ? 0u : 1u);
     }},
    {"a music", "music.playAdditional ( application.getCurrentUserScene ( ), 'tune', 0.5 )",
     [](GameEndSweep&, After after, const TestSupport::LogCapture&) {
         EXPECT_EQ(GameEndSweep::PlayingChannels(), after == After::kNewRun ? 0u : 1u);
     }},
    {"an overlay movie", "application.playOverlayExternalMovie ( 'intro.ogg' )",
     [](GameEndSweep& f, After after, const TestSupport::LogCapture&) {
         EXPECT_EQ(std::string(f.game->GetOverlayMovieName().GetBuffer()), after == After::kNewRun ? "" : "intro.ogg");
     }},
};

TEST_F(GameEndSweep, WhatARunQueuedReachesNoNewRunAndWhatAGameQueuedOutlivesItsLuaState) {
    for (const Routine& routine : kRoutines) {
        for (const Queued& queued : kQueued) {
            SCOPED_TRACE(std::string(routine.what) + " x " + queued.what);
            const uint32_t live = ObjectFactory::GetLiveObjectCount();
            launches.clear();
            NewGame();
            if (HasFatalFailure()) return;
            Lua(std::string("function queued ( ) ") + queued.lua + " end");
            // The first run: Keeper's onInit enters "One" and makes the three objects, whose Piece starts
            // in the next frame.
            EXPECT_TRUE(Frame());
            EXPECT_TRUE(Frame());
            ASSERT_EQ(LiveTaggedObjects(), 3u);
            ASSERT_EQ(PlayingChannels(), 0u);
            {
                TestSupport::LogCapture log;
                routine.drive(*this);
                for (int i = 0; i < 3; ++i) EXPECT_TRUE(Frame());
                EXPECT_EQ(Text("tostring ( armedAt or go )"), "nil") << "the place of the row never ran";
                Scene* one = SceneNamed("One");
                EXPECT_EQ(game->GetCurrentPlayerScene(), one);
                EXPECT_TRUE(one->IsLoaded());
                if (routine.after == After::kNewRun) {
                    EXPECT_EQ(log.Count('M', "Keeper: onInit"), 1u);
                    // What the new run's onInit set, in Lua and in its instance, is still there.
                    EXPECT_EQ(Value("made").Describe(), Value("runs").Describe());
                    EXPECT_EQ(KeeperMark(), static_cast<float>(Number("runs")));
                } else {
                    EXPECT_EQ(log.Count('M', "Keeper: onInit"), 0u);
                    EXPECT_EQ(KeeperMark(), 1.0f);
                }
                queued.expect(*this, routine.after, log);
            }
            ReleaseGame();
            EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live);
            EXPECT_EQ(PlayingChannels(), 0u);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
