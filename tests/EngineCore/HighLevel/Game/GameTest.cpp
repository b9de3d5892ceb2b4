/*
 * Drives a Game through starting, running and stopping, and checks the state it is left in after
 * each step. Tests that need a current player call Restart first: it creates the local player,
 * while Stop removes the players and puts the default user ID back to 0. Effects that leave the
 * game are observed through captured log lines, a recorder of AI handler calls and the callbacks
 * the game accepts. The lambdas given as those callbacks capture nothing, so they report through
 * static variables, which a test must reset itself if it is to run twice.
 */
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Video/DVProcessor.h"
#include "GameTesting.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace GameTesting;

namespace {

class GameTest : public KernelTest {};

// A model whose default object has the given type mask.
ObjectModel* MakeObjectModel(const char* name, uint32_t typeMask) {
    // The model is returned as a raw pointer that the caller must own; the tests put it in a Ref.
    // The object's local reference is released here, once the model has been given it.
    ObjectModel* model = new ObjectModel(ConstString(name));
    Object* object = Kernel::GetInstance()->GetObjectFactory()->CreateObjectFromModel(nullptr, 0);
    object->AddAttributes(typeMask);
    model->SetDefaultObject(object);
    object->Release();
    return model;
}

}  // namespace

TEST_F(GameTest, ANewGameIsStoppedWithItsDefaults) {
    Ref<Game> game(new Game);
    EXPECT_FALSE(game->IsRunning());
    EXPECT_EQ(game->GetPlayerCount(), 0u);
    // No player exists yet, so the current ID is all ones. It cannot be 0, because 0 is a real ID:
    // the default user's, which the first Restart gives to the local player.
    EXPECT_EQ(game->GetCurrentPlayerID(), 0xFFFFFFFFu);
    EXPECT_EQ(game->GetDefaultUserID(), 0u);
    // The first runtime object created takes this ID; the restart test sees it on the player's
    // main object.
    EXPECT_EQ(game->GetNextRuntimeObjectID(), 0x80000008u);
    EXPECT_NE(game->GetMessageManager(), nullptr);
    EXPECT_NE(game->GetScriptHost(), nullptr);
    EXPECT_EQ(game->GetCurrentUserScenePreloadingStatus(), -1.0f);
}

TEST_F(GameTest, RestartCreatesTheLocalPlayerAndResumesARunningGame) {
    TestSupport::LogCapture log;
    Ref<AIModel> hero(MakeModel("Hero", {}));
    Ref<ObjectModel> body(MakeObjectModel("Body", 0));
    Ref<ObjectModel> eye(MakeObjectModel("Eye", Object::kTypeCamera));
    Ref<Game> game(new Game);
    game->AddUserAIModel(hero);
    // The same model is added a second time on purpose: the player must still end up with one AI
    // instance.
    game->AddUserAIModel(hero);
    game->SetUserMainObjectModel(body);
    game->SetUserMainCameraModel(eye);
    // The initial environment has to be filled before Restart, since the local player receives its
    // variables when it is created there.
    AIVariable score;
    score.SetNumberValue(3.0f);
    game->GetInitialEnvironment().Add(ConstString("score"), score);

    ASSERT_TRUE(game->Restart());
    EXPECT_TRUE(game->IsRunning());
    EXPECT_EQ(log.Count('M', "Created player 0"), 1u);
    GamePlayer* local = game->GetCurrentPlayer();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->GetUserAI()->GetInstanceCount(), 1u);
    ASSERT_NE(local->GetMainObject(), nullptr);
    // Runtime IDs are handed out in order, main object first: 0x80000008 for the object, then
    // 0x80000009 for the camera.
    EXPECT_EQ(local->GetMainObject()->GetID(), 0x80000008u);
    ASSERT_NE(local->GetMainCamera(), nullptr);
    EXPECT_EQ(local->GetMainCamera()->GetID(), 0x80000009u);
    ASSERT_NE(local->GetEnvironmentVariable(ConstString("score")), nullptr);
    EXPECT_FLOAT_EQ(local->GetEnvironmentVariable(ConstString("score"))->GetNumberValue(), 3.0f);
    EXPECT_FALSE(Kernel::GetInstance()->GetVideoZoneProcessor()->IsPaused());

    // A remote player gets none of it; an existing id gives the same player and no line.
    GamePlayer* remote = game->CreatePlayer(7, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->GetUserAI()->GetInstanceCount(), 0u);
    EXPECT_EQ(remote->GetMainObject(), nullptr);
    EXPECT_EQ(remote->GetEnvironmentVariableCount(), 0u);
    log.Clear();
    // The ID alone decides: the two other arguments differ from those of the first call, and the
    // same player still comes back.
    EXPECT_EQ(game->CreatePlayer(7, 0, 0), remote);
    EXPECT_TRUE(log.Lines().empty());

    // Restart on a running game changes nothing.
    EXPECT_TRUE(game->Restart());
    EXPECT_EQ(game->GetPlayerCount(), 2u);
    // Destroying an ID that no player has does nothing, so the local player and player 7 both
    // remain.
    game->DestroyPlayer(12345);
    EXPECT_EQ(game->GetPlayerCount(), 2u);
    game->Stop();
}

TEST_F(GameTest, StopLetsTheUserAIHearTheQuitBeforeTheReset) {
    // Three models cover the cases: Hero has the handler, Mute has none, and Skip has it but
    // flagged as custom. Only Hero may be called.
    Ref<AIModel> hero(MakeModel("Hero", {"onApplicationWillQuit"}));
    Ref<AIModel> mute(MakeModel("Mute", {}));
    Ref<AIModel> skip(MakeModel("Skip", {}));
    skip->GetHandlers().AddEmpty(ConstString("onApplicationWillQuit"));
    skip->GetHandlers().Get(ConstString("onApplicationWillQuit"))->flags = AIHandler::kFlagCustom;
    Ref<Game> game(new Game);
    game->AddUserAIModel(mute);
    game->AddUserAIModel(skip);
    game->AddUserAIModel(hero);
    ASSERT_TRUE(game->Restart());
    // Moves the ID away from 0 so that the check after Stop can tell a reset from a value that
    // never changed.
    ASSERT_TRUE(game->SetDefaultUserID(42));

    CallRecorder recorder;
    uint32_t playersDuringCall = 0;
    Game* currentDuringCall = nullptr;
    // The state is sampled inside the handler call, because after Stop the player count is 0
    // either way. One player and this game as the current one show that the handler runs before
    // the reset.
    recorder.onCall = [&](const Call&) {
        playersDuringCall = game->GetPlayerCount();
        currentDuringCall = Kernel::GetInstance()->GetCurrentGame();
    };
    EXPECT_TRUE(game->Stop());
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].name, "onApplicationWillQuit");
    EXPECT_EQ(recorder.calls[0].model, hero.get());
    EXPECT_EQ(playersDuringCall, 1u);
    EXPECT_EQ(currentDuringCall, game.get());
    EXPECT_FALSE(game->IsRunning());
    EXPECT_EQ(game->GetPlayerCount(), 0u);
    EXPECT_EQ(game->GetDefaultUserID(), 0u);
    EXPECT_TRUE(Kernel::GetInstance()->GetVideoZoneProcessor()->IsPaused());

    // A stopped game stops without a word to its AI.
    recorder.calls.clear();
    EXPECT_TRUE(game->Stop());
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(GameTest, ChangingTheDefaultUserMovesTheLocalPlayer) {
    TestSupport::LogCapture log;
    Ref<Game> game(new Game);
    ASSERT_TRUE(game->Restart());
    GamePlayer* local = game->GetCurrentPlayer();
    // The local player already has ID 0, so this succeeds. The line counted next belongs to the
    // change to 42 and must not be there yet.
    EXPECT_TRUE(game->SetDefaultUserID(0));
    EXPECT_EQ(log.Count('M', "Changed default user ID from 00000000 to 0x0000002a"), 0u);
    EXPECT_TRUE(game->SetDefaultUserID(42));
    EXPECT_EQ(log.Count('M', "Changed default user ID from 00000000 to 0x0000002a"), 1u);
    EXPECT_EQ(game->GetCurrentPlayerID(), 42u);
    // It is the same player object under a new ID, not a replacement: the pointer is unchanged and
    // looking up 0 finds nobody.
    EXPECT_EQ(game->GetCurrentPlayer(), local);
    EXPECT_EQ(local->GetID(), 42u);
    EXPECT_EQ(game->GetPlayer(0), nullptr);

    // The new id is another player's (a remote user's): refused in one line, and the local player keeps
    // its id and its key, so that the other user's departure cannot take it along.
    GamePlayer* remote = game->CreatePlayer(9, 0x80000000u, 0x80000000u);
    ASSERT_NE(remote, nullptr);
    EXPECT_FALSE(game->SetDefaultUserID(9));
    EXPECT_EQ(log.Count('E', "Default user ID 0x00000009 refused: another user has it (the local user keeps 0x0000002a)"),
              1u);
    EXPECT_EQ(game->GetDefaultUserID(), 42u);
    EXPECT_EQ(game->GetCurrentPlayer(), local);
    EXPECT_EQ(local->GetID(), 42u);
    EXPECT_EQ(game->GetPlayer(42), local);
    EXPECT_EQ(game->GetPlayer(9), remote);
    game->DestroyPlayer(9);
    EXPECT_EQ(game->GetPlayer(42), local);
    game->Stop();
}

// Users that a server makes come and go with ever-new ids: the lines of each kind are counted whatever
// their ids, the first of a second written and the rest told by one count.
TEST_F(GameTest, PlayersComingAndGoingInAFloodAreCountedByKind) {
    // The test moves this clock by hand, so the whole flood falls within one second.
    TestSupport::FakeClock clock;
    TestSupport::LogCapture log;
    Ref<Game> game(new Game);
    ASSERT_TRUE(game->Restart());
    // IDs 1000 to 2999 make 2000 players. Restart already wrote the one creation line of this
    // second, for player 0, so all 2000 creations are counted. The first destruction is written,
    // which leaves 1999.
    for (uint32_t id = 1000; id < 3000; ++id) {
        ASSERT_NE(game->CreatePlayer(id, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag), nullptr);
        game->DestroyPlayer(id);
    }
    // The flood's players are gone, so none of these IDs is taken. Of the 500 changes the first is
    // written and 499 are counted.
    for (uint32_t id = 1; id <= 500; ++id) game->SetDefaultUserID(id);
    // The counts are still pending while the clock stands still; this writes them out before the
    // lines are compared.
    Log::WriteRepeatCounts();
    std::vector<std::string> texts;
    for (const TestSupport::LogCapture::Line& line : log.Lines())
        if (line.category == 6) texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Created player 0", "Destroyed player 1000",
                         "Changed default user ID from 00000000 to 0x00000001", "Created 2000 more players",
                         "Destroyed 1999 more players", "Changed the default user ID 499 more times"}));
    // A second later the next one is written again.
    clock.AdvanceNanoseconds(1000000000ull);
    // ID 5 is free again, as the local player now has ID 500.
    game->CreatePlayer(5, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    EXPECT_EQ(log.Lines().back().text, "Created player 5");
    game->Stop();
}

TEST_F(GameTest, AnExceptionDuringTheStartLeavesTheGameStopped) {
    Ref<Game> game(new Game);
    game->AddScene(ConstString("Level"), 0);
    static int warnings;
    warnings = 0;
    // Throws from within the logging of a line that the start writes, so the exception passes
    // through Restart halfway. Comparing rfind at position 0 with 0 tests for a prefix.
    Log::SetMessageCallback([](int, const char* text) {
        if (std::string(text).rfind("Reinitializing scene", 0) == 0) throw std::runtime_error("boom");
    });
    Log::SetWarningCallback([](int category, const char* text) {
        if (category == 1 && std::string(text) == "Unhandled exception... engine stopped.") ++warnings;
    });
    EXPECT_FALSE(game->Restart());
    // The throwing callback must go before the second Restart, which would otherwise fail the same
    // way.
    Log::SetMessageCallback(nullptr);
    Log::SetWarningCallback(nullptr);
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(game->IsRunning());
    EXPECT_EQ(Kernel::GetInstance()->GetCurrentGame(), nullptr);
    // The next start goes through.
    EXPECT_TRUE(game->Restart());
    EXPECT_TRUE(game->IsRunning());
    game->Stop();
}

TEST_F(GameTest, EnvironmentOperationsGoThroughTheHooks) {
    Ref<Game> game(new Game);
    // Before Restart there is no current player whose environment could be saved.
    EXPECT_FALSE(game->SaveCurrentUserEnvironment());
    ASSERT_TRUE(game->Restart());
    // Without a load hook the call fails, yet the player keeps the name; the later save and
    // variable load pass Slot1 to their hooks.
    EXPECT_FALSE(game->LoadCurrentUserEnvironment(ConstString("Slot1")));
    EXPECT_STREQ(game->GetCurrentPlayer()->GetEnvironmentName().GetBuffer(), "Slot1");

    static std::string seen;
    game->SetSaveEnvironmentCallback(
        [](GamePlayer*, const String& name, void*) {
            seen = name.GetBuffer();
            return true;
        },
        nullptr);
    game->SetLoadEnvironmentVariableCallback(
        [](GamePlayer*, const String& name, const String& variable, void*) {
            seen = std::string(name.GetBuffer()) + "/" + variable.GetBuffer();
            return true;
        },
        nullptr);
    EXPECT_TRUE(game->SaveCurrentUserEnvironment());
    EXPECT_EQ(seen, "Slot1");
    EXPECT_TRUE(game->LoadCurrentUserEnvironmentVariable(ConstString("lives")));
    EXPECT_EQ(seen, "Slot1/lives");
    // Each operation has its own hook: none is set for saving a single variable, so this fails
    // although the other two succeed.
    EXPECT_FALSE(game->SaveCurrentUserEnvironmentVariable(ConstString("lives")));

    EXPECT_TRUE(game->SetEnvironmentURL(ConstString("http://env/")));
    EXPECT_TRUE(game->SetEnvironmentURLChanged(true));
    EXPECT_STREQ(game->GetEnvironmentURL().GetBuffer(), "http://env/");
    EXPECT_TRUE(Kernel::GetInstance()->GetNetworkInfos()->environmentURLChanged);
    game->Stop();
}

TEST_F(GameTest, OverlayMoviesAndThePackDirectory) {
    Ref<Game> game(new Game);
    static int stops, plays;
    stops = plays = 0;
    game->SetOverlayMovieStoppedCallback([](Game*, void*) { ++stops; }, nullptr);
    // The stopped callback runs even though no movie was playing.
    game->StopOverlayMovie();
    EXPECT_EQ(stops, 1);
    // An empty name is turned down before anything is stopped, so the count stays at 1. A missing
    // file fails only after the stop, which brings it to 2.
    EXPECT_FALSE(game->PlayOverlayMovie(String()));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(game->PlayOverlayMovie(ConstString("missing.ogv")));
    EXPECT_EQ(stops, 2);

    game->SetPlayExternalMovieCallback([](Game*, const String&, void*) {
        ++plays;
        return true;
    }, nullptr);
    EXPECT_TRUE(game->PlayOverlayExternalMovie(ConstString("/movies/intro.ogv")));
    // Asking again for the external movie already playing answers true without calling the hook a
    // second time, so plays stays at 1.
    EXPECT_TRUE(game->PlayOverlayExternalMovie(ConstString("/movies/intro.ogv")));
    EXPECT_EQ(plays, 1);
    EXPECT_STREQ(game->GetOverlayMovieName().GetBuffer(), "/movies/intro.ogv");
    game->StopOverlayMovie();
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());

    // The directory is the URL up to and including its last slash; a URL without a slash gives a
    // single slash.
    game->SetPackURL(ConstString("http://host/games/demo.kvk"));
    EXPECT_STREQ(game->GetPackDirectory().GetBuffer(), "http://host/games/");
    game->SetPackURL(ConstString("demo.kvk"));
    EXPECT_STREQ(game->GetPackDirectory().GetBuffer(), "/");

    // Nothing to keep: the model and resource cannot be had.
    game->ForceModelToStayLoaded(ConstString("Missing"), true);
    game->ForceResourceToStayLoaded(1, ConstString("Missing"), true);
    EXPECT_EQ(game->GetKeptModelCount(), 0u);
    EXPECT_EQ(game->GetKeptResourceCount(), 0u);
}
