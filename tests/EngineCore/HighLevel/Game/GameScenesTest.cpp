/*
 * Checks how a game keeps its scenes and players in step: which scenes it lists, which one is
 * current, and which session and scene events the user AI models receive. The fixture starts a
 * game with two models and two scenes. Tests then change players or scenes, ask the game to send
 * its events, deliver the queued messages and compare the recorded handler calls. An event
 * therefore shows up only after both the send and the delivery.
 */
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "GameTesting.h"

#include <gtest/gtest.h>

using namespace EngineCore;
using namespace GameTesting;

namespace {

// Holds a started game with the scenes Level and Menu. The models differ in their handlers, so a
// test can see who is told of what.
class GameScenesTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        hero = MakeModel("Heroes/Hero", {"onUserEnterSession", "onUserLeaveSession", "onUserEnterScene",
                                         "onUserLeaveScene", "onApplicationWillQuit"});
        // Has no scene handlers, so scene events produce lines for Hero only.
        sidekick = MakeModel("Sidekick", {"onUserEnterSession", "onUserLeaveSession"});
        game = new Game;
        // The order of adding matters: the expected lines list Hero's calls before Sidekick's.
        game->AddUserAIModel(hero);
        game->AddUserAIModel(sidekick);
        game->AddScene(ConstString("Level"), 0);
        game->AddScene(ConstString("Menu"), 3);
        level = game->GetSceneByID(CRC32::Compute("Level"));
        menu = game->GetSceneByID(CRC32::Compute("Menu"));
        // Comes last, so the game starts with its models and scenes in place. The start also makes
        // the local player with id 0.
        ASSERT_TRUE(game->Restart());
    }
    void TearDown() override {
        // Stops the game before letting it go, then releases the models, and ends the kernel last,
        // the reverse of SetUp.
        game->Stop();
        game->Release();
        hero->Release();
        sidekick->Release();
        KernelTest::TearDown();
    }
    // Sent events wait as messages, and handlers run only when this delivers them.
    void Dispatch() { DeliverMessages(game, 0.0f); }
    // Takes the lines out of the recorder, so a later check sees only the calls made since.
    std::vector<std::string> Delivered(CallRecorder& recorder) { return TakeCallLines(recorder); }

    AIModel* hero = nullptr;
    AIModel* sidekick = nullptr;
    Game* game = nullptr;
    Scene* level = nullptr;
    Scene* menu = nullptr;
};

}  // namespace

TEST_F(GameScenesTest, ScenesAreKeptOnceByTheCRCOfTheirName) {
    ASSERT_NE(level, nullptr);
    ASSERT_NE(menu, nullptr);
    const uint32_t refs = level->GetRefCount();
    // A name already listed changes nothing: the flags stay 0 rather than becoming 9, and no
    // further reference is taken.
    game->AddScene(ConstString("Level"), 9);
    EXPECT_EQ(level->GetRefCount(), refs);
    EXPECT_EQ(game->GetScenes().GetCount(), 2u);
    EXPECT_EQ(game->GetScenes().Get(CRC32::Compute("Level"))->flags, 0u);
    EXPECT_EQ(game->GetScenes().Get(CRC32::Compute("Menu"))->flags, 3u);
    game->AddSceneToUnload(level->GetID());
    game->AddSceneToUnload(level->GetID());
    // The unload queue holds an id once, however often it is asked for.
    EXPECT_EQ(game->GetScenesToUnload().GetCount(), 1u);
}

TEST_F(GameScenesTest, SessionEventsAreGroupedByInstanceInAscendingIds) {
    CallRecorder recorder;
    // The start's own player (id 0) is in the table but gets no event.
    game->CreatePlayer(9, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    // Made after 9, so the expected order 4, 9 shows sorting by id rather than by creation.
    game->CreatePlayer(4, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    game->SendUserEnterSessionEvents();
    // Nobody has left yet, so this adds no lines to those below.
    game->SendUserLeaveSessionEvents();
    Dispatch();
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{
                                       "Hero onUserEnterSession n:4", "Hero onUserEnterSession n:9",
                                       "Sidekick onUserEnterSession n:4", "Sidekick onUserEnterSession n:9"}));
    game->SendUserEnterSessionEvents();  // emptied: nothing again
    game->DestroyPlayer(9);
    game->SendUserLeaveSessionEvents();
    Dispatch();
    EXPECT_EQ(Delivered(recorder),
              (std::vector<std::string>{"Hero onUserLeaveSession n:9", "Sidekick onUserLeaveSession n:9"}));

    // Without a current player the ids wait.
    game->CreatePlayer(5, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    ASSERT_TRUE(game->SetDefaultUserID(0));
    game->DestroyPlayer(0);
    game->SendUserEnterSessionEvents();
    Dispatch();
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(GameScenesTest, SwitchingScenesMovesThePlayersObjectsAndTellsTheClient) {
    Ref<ObjectModel> bodyModel(new ObjectModel(ConstString("Body")));
    GamePlayer* local = game->GetCurrentPlayer();
    Object* body = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    Object* eye = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    eye->AddAttributes(Object::kTypeCamera);
    local->SetMainObject(body);
    local->SetMainCamera(eye);
    // Static so that the lambda can count without capturing, as a lambda with captures does not
    // convert to a plain function pointer.
    static int changes;
    // A static keeps its value if the test is repeated in one process, so it is reset here.
    changes = 0;
    game->SetUserSceneChangedCallback([](GamePlayer*, void*) { ++changes; }, nullptr);

    // One call does it all: the player's objects move into the scene and become active, its camera
    // becomes the scene's, its id is entered with the scene and the client is told once.
    game->SetCurrentUserScene(level);
    EXPECT_EQ(game->GetCurrentPlayerScene(), level);
    EXPECT_EQ(body->GetScene(), level);
    EXPECT_TRUE(body->IsActive());
    EXPECT_EQ(level->GetActiveCamera(), eye);
    EXPECT_EQ(local->GetSceneID(), level->GetID());
    EXPECT_TRUE(level->HasUserID(local->GetID()));
    EXPECT_EQ(changes, 1);

    game->SetCurrentUserScene(level);  // the same scene: nothing
    EXPECT_EQ(changes, 1);
    // The current scene cannot be preloaded, so the request is refused.
    EXPECT_FALSE(game->StartCurrentUserScenePreloading(level));

    // Leaving: the player's objects go with it, the scene's own objects are deactivated.
    Object* prop = Kernel::GetInstance()->GetObjectFactory()->CreateObjectFromModel(nullptr, 200);
    // Activated first, so that the deactivation on leaving can be seen.
    prop->SetState(Object::kStateActive, true);
    level->AddObject(prop);
    // The scene keeps its own reference, so the pointer stays usable below.
    prop->Release();
    game->SetCurrentUserScene(nullptr);
    EXPECT_EQ(body->GetScene(), nullptr);
    EXPECT_EQ(eye->GetScene(), nullptr);
    EXPECT_FALSE(prop->IsActive());
    EXPECT_EQ(local->GetSceneID(), 0u);
    // Leaving for no scene counts as a change too.
    EXPECT_EQ(changes, 2);

    // Without a main camera the player takes the scene's camera.
    Object* sceneCamera = Kernel::GetInstance()->GetObjectFactory()->CreateObjectFromModel(nullptr, 300);
    sceneCamera->AddAttributes(Object::kTypeCamera);
    menu->SetActiveCamera(sceneCamera);
    sceneCamera->Release();
    // The player's own main camera would be chosen before the scene's, so it has to be cleared
    // first.
    local->SetMainCamera(nullptr);
    game->SetCurrentUserScene(menu);
    EXPECT_EQ(local->GetActiveCamera(), sceneCamera);
}

// Players who are put in a scene by id alone are noticed by SendUserSceneEvents, which compares
// the player table with the users the current scene has listed and brings that list up to date.
TEST_F(GameScenesTest, SceneEventsFollowThePlayersScenes) {
    CallRecorder recorder;
    GamePlayer* local = game->GetCurrentPlayer();
    game->SetCurrentUserScene(level);
    GamePlayer* other = game->CreatePlayer(6, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    GamePlayer* elsewhere = game->CreatePlayer(8, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    // Only the player's scene id changes here. The scene does not list user 6 until the events are
    // sent.
    other->SetScene(local->GetSceneID());
    elsewhere->SetScene(menu->GetID());
    game->SendUserSceneEvents();
    Dispatch();
    // One line only: player 8 is in another scene, and the local player was already listed when
    // the scene became current.
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"Hero onUserEnterScene n:6"}));
    EXPECT_TRUE(level->HasUserID(6));
    EXPECT_FALSE(level->HasUserID(8));
    game->SendUserSceneEvents();
    Dispatch();
    EXPECT_TRUE(recorder.calls.empty());

    game->DestroyPlayer(6);
    game->SendUserSceneEvents();
    Dispatch();
    // The destroyed player is still reported, because the scene had its id listed from the earlier
    // send.
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"Hero onUserLeaveScene n:6"}));
    EXPECT_FALSE(level->HasUserID(6));
    EXPECT_TRUE(level->HasUserID(local->GetID()));
}

TEST_F(GameScenesTest, AResetUnloadsTheScenesButKeepsThem) {
    level->SetLoaded(true);
    game->SetCurrentUserScene(level);
    game->Stop();
    EXPECT_FALSE(level->IsLoaded());
    EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);
    // The same Scene object stays listed: only its loaded state and its role as current scene are
    // gone.
    EXPECT_EQ(game->GetSceneByID(level->GetID()), level);
    EXPECT_TRUE(game->Restart());
}

TEST_F(GameScenesTest, OnlyAnActivePlayerInTheCurrentSceneAppliesItsCamera) {
    GamePlayer* local = game->GetCurrentPlayer();
    game->SetCurrentUserScene(level);
    Object* camera = Kernel::GetInstance()->GetObjectFactory()->CreateObjectFromModel(nullptr, 400);
    camera->AddAttributes(Object::kTypeCamera);
    // Setting the player's camera does not pass it to the scene. That takes ApplyActiveCamera,
    // which the checks below try under each condition.
    local->SetActiveCamera(camera);
    camera->Release();
    local->SetActive(false);
    local->ApplyActiveCamera();
    EXPECT_EQ(level->GetActiveCamera(), nullptr);
    local->SetActive(true);
    // The player is active again but its scene id names Menu while Level is current, so the camera
    // is still not applied.
    local->SetScene(menu->GetID());
    local->ApplyActiveCamera();
    EXPECT_EQ(level->GetActiveCamera(), nullptr);
    local->SetScene(level->GetID());
    local->ApplyActiveCamera();
    EXPECT_EQ(level->GetActiveCamera(), camera);
}

// Uses no fixture, because the scene count has to be read after the game has gone but before the
// kernel shuts down.
TEST(GameScenes, TheCurrentSceneIsLetGoWithoutACurrentPlayer) {
    Kernel::GetInstance()->Init(1);
    SceneFactory* scenes = Kernel::GetInstance()->GetSceneFactory();
    {
        Ref<Game> game(new Game);
        game->AddScene(ConstString("Level"), 0);
        ASSERT_TRUE(game->Restart());
        game->SetCurrentUserScene(game->GetSceneByID(CRC32::Compute("Level")));
        // Removes the current player while Level is still the current scene, so the reset has to
        // let the scene go without one.
        game->DestroyPlayer(0);
        game->Reset();
        EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);
    }
    // A reference to Level that was not given up would keep the scene alive and the count at 1.
    EXPECT_EQ(scenes->GetSceneCount(), 0u);
    Kernel::GetInstance()->Shutdown();
}
