// Every place where the engine runs a handler in the middle of its own work (a routine: a row) against every
// kind of call with which a handler frees, destroys, detaches, reparents or replaces what that work may hold
// (a column). Each pair is one game: scene "One" holds objects running the model Crowd around the actor, the
// one instance of Hero, whose handler of the row makes the column's call once; the routine is driven until it
// has run that handler, the game plays two more frames and ends. The handler must run to its end, the game
// must go on, every object must go back to the factory with the game, and nothing freed may be read or
// written (the suite runs under AddressSanitizer, with freed memory filled).

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "HandlerReentryTesting.h"
#include "StaleHandleTesting.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;

namespace {

// Where the actor's Hero runs.
enum class Actor { kAuthored, kRuntime, kCamera, kUser, kRuntimeInTwo };

// What the bystanders' handlers do: read and write their object, so that a walk that reached an object it
// should not have shows.
const char* const kCrowdTouch =
    "local o = this.getObject ( ) if o then local x, y, z = object.getTranslation ( o, object.kGlobalSpace ) "
    "object.setTranslation ( o, x, y, z, object.kGlobalSpace ) end";

// The rows' steps reach the fixture from outside: what they use is public.
class HandlerReentrySweep : public HandlerReentryTesting::ScenesFixture {
public:
    using ScenesFixture::Frame;
    using ScenesFixture::game;
    using ScenesFixture::model;
    using ScenesFixture::SceneNamed;

    // The game of the case: "One" holds, in this order, 'before' (a sensor), the actor unless it is
    // elsewhere, 'other' (a sensor), 'rt' (a runtime object) and the camera; "Two" holds 'anchor'. Every
    // object but the actor runs Crowd; the player's main object joins the scene entered.
    void Populate(Actor where) {
        Scene* one = SceneNamed("One");
        Scene* two = SceneNamed("Two");
        Crowd(AddAuthored(one, false, "before"))->AddAttributes(Object::kTypeSensor);
        if (where == Actor::kAuthored) actor = AddAuthored(one, false, "actor");
        if (where == Actor::kRuntime) actor = AddRuntime(one, false);
        Crowd(AddAuthored(one, false, "other"))->AddAttributes(Object::kTypeSensor);
        Object* rt = Crowd(AddRuntime(one, false));
        EXPECT_TRUE(one->SetObjectTag(String("rt"), rt->GetID()));
        Object* camera = AddAuthored(one, false);
        camera->AddAttributes(Object::kTypeCamera);
        one->SetActiveCamera(camera);
        if (where == Actor::kCamera) actor = camera;
        else Crowd(camera);
        Crowd(AddAuthored(two, false, "anchor"));
        if (where == Actor::kRuntimeInTwo) actor = AddRuntime(two, false);
        if (actor) GiveHero(actor);
        if (where == Actor::kUser) {
            ASSERT_NE(game->GetCurrentPlayer()->GetUserAI()->AddModel(model), nullptr);
        }
        StaleHandleTesting::KeepPixelMap(*game, "Canvas");
    }
    Object* Crowd(Object* object) {
        EXPECT_TRUE(object->CreateAIController());
        EXPECT_NE(object->GetAIController()->AddModel(crowd), nullptr);
        return object;
    }
    // Initialises the actor's instance out of any frame (it then takes onDeactivate).
    void InitialiseActor() { actor->GetAIController()->GetInstanceAt(0)->OnObjectActivated(); }
    // Queues a message of kind (1 event, 2 state change) named name for the actor's Hero.
    void Message(uint8_t kind, const char* name) {
        game->GetMessageManager()->PushStringArgument(name);
        game->GetMessageManager()->SendMessage(actor, String("Hero"), kind);
    }
    // Gives object one unit sphere sensor at its origin: two such objects at the same place collide.
    static void GiveSensor(Object* object) {
        ASSERT_TRUE(object->AddAttributes(Object::kTypeSensor));
        auto* sensors = static_cast<ObjectSensorAttributes*>(object->GetAttributes(Object::kTypeSensor));
        ASSERT_NE(sensors, nullptr);
        uint32_t index = 0;
        ASSERT_TRUE(sensors->AddSensor(index));
    }
    // A remote user in the current user's scene, as the client makes one when a user joins the session.
    void AddRemoteUser() {
        GamePlayer* remote = game->CreatePlayer(kRemoteUser, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
        ASSERT_NE(remote, nullptr);
        remote->SetScene(game->GetCurrentPlayer()->GetSceneID());
    }
    void Lua(const std::string& chunk) { ASSERT_TRUE(Run(chunk)) << lastError; }
    void Enter(const char* scene) { Lua(std::string("application.setCurrentUserScene ( '") + scene + "' )"); }

    static constexpr uint32_t kRemoteUser = 0x77;
    Object* actor = nullptr;
    AIModel* crowd = nullptr;

protected:
    void SetUp() override {
        ScenesFixture::SetUp();
        if (HasFatalFailure()) return;
        AIVariable done;
        done.SetBooleanValue(false);
        ASSERT_TRUE(model->AddVariable(String("done"), done));
        crowd = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
            Resource::kAIModel, String("Crowd"), true));
        ASSERT_NE(crowd, nullptr);
        crowd->SplitResourceName();
        for (const char* event : {"onActivate", "onDeactivate", "onEnterFrame"})
            StaleHandleTesting::SetHandlerSource(*crowd, event,
                                                 std::string("function Crowd.") + event + " ( ) " + kCrowdTouch + " end");
    }
    void TearDown() override {
        if (crowd) crowd->Release();
        ScenesFixture::TearDown();
    }

    // Gives the handler of the row the call (the other handlers and states do nothing).
    void SetSources(const std::string& handler, const std::string& call) {
        const std::string body =
            " ( ) if this.done ( ) then return end this.done ( true ) local me = this.getObject ( ) "
            "local other = application.getCurrentUserSceneTaggedObject ( 'other' ) "
            "local rt = application.getCurrentUserSceneTaggedObject ( 'rt' ) " +
            call + " log.message ( 'ran to its end' ) end";
        auto source = [&](const std::string& name) {
            return "function Hero." + name + (name == handler ? body : " ( ) end");
        };
        for (const char* event : {"onInit", "onActivate", "onDeactivate", "onEnterFrame", "onPoke", "onSensorCollision",
                                  "onUserEnterScene", "onUserLeaveSession"})
            SetHandler(event, source(event));
        for (const char* state : {"Idle", "Busy"}) {
            const std::string name(state);
            StaleHandleTesting::SetStateSources(*model, state, source(name + "_onEnter"), source(name + "_onLeave"));
        }
    }
    void ReleaseGame() {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        if (game) game->Release();
        game = nullptr;
        actor = nullptr;
    }
};

struct Routine {
    const char* what;
    const char* handler;
    Actor actor;
    void (*prepare)(HandlerReentrySweep&);  // before the actor's scene is entered; may be null
    void (*drive)(HandlerReentrySweep&);    // until the handler has run
};

struct FreeingCall {
    const char* what;
    const char* lua;  // `me`, `other` and `rt` name the actor's object and two objects of "One" (or nil)
};

void Frames(HandlerReentrySweep& f) {
    EXPECT_TRUE(f.Frame());
    EXPECT_TRUE(f.Frame());
}

const Routine kRoutines[] = {
    {"the scene's frame: onEnterFrame of an authored object", "onEnterFrame", Actor::kAuthored, nullptr, Frames},
    {"the scene's frame: onEnterFrame of a runtime object", "onEnterFrame", Actor::kRuntime, nullptr, Frames},
    {"the scene's frame: the camera's own onEnterFrame", "onEnterFrame", Actor::kCamera, nullptr, Frames},
    {"the controller's first step: onInit", "onInit", Actor::kAuthored, nullptr, Frames},
    {"the controller's first step: onActivate", "onActivate", Actor::kAuthored, nullptr, Frames},
    {"the controller's first step: the initial state's onEnter", "Idle_onEnter", Actor::kAuthored,
     [](HandlerReentrySweep& f) { f.model->SetInitialState(String("Idle")); }, Frames},
    {"the scene's frame: activation (onActivate)", "onActivate", Actor::kAuthored,
     [](HandlerReentrySweep& f) {
         f.actor->SetFlags(Object::kFlagDistanceActivation, true);
         f.actor->SetState(Object::kStateActive, false);
     },
     Frames},
    {"the scene's frame: deactivation (onDeactivate)", "onDeactivate", Actor::kAuthored,
     [](HandlerReentrySweep& f) { f.actor->SetFlags(Object::kFlagDistanceActivation, true); },
     [](HandlerReentrySweep& f) {
         EXPECT_TRUE(f.Frame());
         f.actor->SetActivationDistance(-1.0f);
         EXPECT_TRUE(f.Frame());
     }},
    {"a scene switch: onDeactivate of the scene left", "onDeactivate", Actor::kAuthored, nullptr,
     [](HandlerReentrySweep& f) {
         EXPECT_TRUE(f.Frame());
         f.Enter("Two");
     }},
    {"the frame's end: onDeactivate of a destroyed runtime object", "onDeactivate", Actor::kRuntime, nullptr,
     [](HandlerReentrySweep& f) {
         EXPECT_TRUE(f.Frame());
         f.game->DestroyRuntimeObject(f.actor->GetID(), true);
         EXPECT_TRUE(f.Frame());
     }},
    {"the frame's end: onDeactivate of a runtime object of a scene unloaded", "onDeactivate", Actor::kRuntimeInTwo,
     nullptr,
     [](HandlerReentrySweep& f) {
         f.InitialiseActor();
         f.game->AddSceneToUnload(f.actor->GetScene()->GetID());
         EXPECT_TRUE(f.Frame());
     }},
    {"a reset: onDeactivate of a runtime object destroyed", "onDeactivate", Actor::kRuntimeInTwo, nullptr,
     [](HandlerReentrySweep& f) {
         f.InitialiseActor();
         f.game->Stop();
         ASSERT_TRUE(f.game->Restart());
         Kernel::GetInstance()->SetCurrentGame(f.game);
     }},
    {"the messages: an event handler", "onPoke", Actor::kAuthored, nullptr,
     [](HandlerReentrySweep& f) {
         EXPECT_TRUE(f.Frame());
         f.Message(1, "onPoke");
         EXPECT_TRUE(f.Frame());
     }},
    {"the messages: a state change, onLeave of the state left", "Idle_onLeave", Actor::kAuthored, nullptr,
     [](HandlerReentrySweep& f) {
         f.Message(2, "Idle");
         EXPECT_TRUE(f.Frame());
         f.Message(2, "Busy");
         EXPECT_TRUE(f.Frame());
     }},
    {"the messages: a state change, onEnter of the state entered", "Busy_onEnter", Actor::kAuthored, nullptr,
     [](HandlerReentrySweep& f) {
         f.Message(2, "Idle");
         EXPECT_TRUE(f.Frame());
         f.Message(2, "Busy");
         EXPECT_TRUE(f.Frame());
     }},
    {"the messages: onSensorCollision of a sensor collision", "onSensorCollision", Actor::kAuthored,
     [](HandlerReentrySweep& f) {
         HandlerReentrySweep::GiveSensor(f.actor);
         HandlerReentrySweep::GiveSensor(f.SceneNamed("One")->GetTaggedObject(String("other")));
     },
     Frames},
    {"the messages: an event a HUD action sends", "onPoke", Actor::kAuthored, nullptr,
     [](HandlerReentrySweep& f) {
         EXPECT_TRUE(f.Frame());
         f.Lua("local u = application.getCurrentUser ( ) local a = hud.newAction ( u, 'poke' ) "
               "hud.beginActionCommand ( a, hud.kCommandTypeSendEventToObject ) "
               "hud.pushActionCommandArgument ( a, application.getCurrentUserSceneTaggedObject ( 'actor' ) ) "
               "hud.pushActionCommandArgument ( a, 'Hero' ) hud.pushActionCommandArgument ( a, 'onPoke' ) "
               "hud.endActionCommand ( a ) hud.callAction ( u, 'poke' )");
         Frames(f);
     }},
    {"the user AI's frame: onEnterFrame", "onEnterFrame", Actor::kUser, nullptr, Frames},
    {"the messages: onUserEnterScene of a user made", "onUserEnterScene", Actor::kUser, nullptr,
     [](HandlerReentrySweep& f) {
         EXPECT_TRUE(f.Frame());
         f.AddRemoteUser();
         Frames(f);
     }},
    {"the messages: onUserLeaveSession of a user removed", "onUserLeaveSession", Actor::kUser, nullptr,
     [](HandlerReentrySweep& f) {
         EXPECT_TRUE(f.Frame());
         f.AddRemoteUser();
         EXPECT_TRUE(f.Frame());
         f.game->DestroyPlayer(HandlerReentrySweep::kRemoteUser);
         Frames(f);
     }},
};

const FreeingCall kCalls[] = {
    {"a switch to the other scene", "application.setCurrentUserScene ( 'Two' )"},
    {"a switch to no scene", "application.setCurrentUserScene ( '' )"},
    {"a switch away and back", "application.setCurrentUserScene ( 'Two' ) application.setCurrentUserScene ( 'One' )"},
    {"the destruction of its own runtime object", "scene.destroyRuntimeObject ( application.getCurrentUserScene ( ), me )"},
    {"the destruction of another runtime object", "scene.destroyRuntimeObject ( application.getCurrentUserScene ( ), rt )"},
    {"the drop of its own object's last reference",
     "application.setCurrentUserScene ( '' ) object.setParent ( me, application.getCurrentUserMainObject ( ), true ) "
     "object.setParent ( me, nil, true )"},
    {"the drop of the last references of objects before and after it",
     "local before = application.getCurrentUserSceneTaggedObject ( 'before' ) application.setCurrentUserScene ( '' ) "
     "local body = application.getCurrentUserMainObject ( ) object.setParent ( before, body, true ) "
     "object.setParent ( before, nil, true ) object.setParent ( other, body, true ) object.setParent ( other, nil, true )"},
    {"the active camera taken out of its scene",
     "local cam = application.getCurrentUserActiveCamera ( ) application.setCurrentUserScene ( '' ) "
     "object.setParent ( cam, application.getCurrentUserMainObject ( ), true ) object.setParent ( cam, nil, true )"},
    {"the main object put into the scene", "object.setParent ( application.getCurrentUserMainObject ( ), other, true )"},
    {"objects reparented within the scene",
     "object.setParent ( me, other, true ) object.setParent ( rt, me, true ) object.setParent ( other, nil, true ) "
     "object.setParent ( me, nil, true )"},
    {"the removal of its own model", "object.removeAIModel ( me, 'Hero' )"},
    {"models removed and added", "object.removeAIModel ( other, 'Crowd' ) object.addAIModel ( other, 'Hero' ) "
                                 "object.addAIModel ( me, 'Crowd' ) object.removeAIModel ( rt, 'Crowd' )"},
    {"runtime objects made",
     "for i = 1, 40 do scene.createRuntimeObject ( application.getCurrentUserScene ( ), '' ) end"},
    {"HUD items made and destroyed",
     "local u = application.getCurrentUser ( ) local c = hud.newComponent ( u, hud.kComponentTypeLabel ) "
     "local a = hud.newAction ( u, 'a' ) local t = hud.newTimer ( u ) "
     "hud.callAction ( u, 'a' ) hud.destroyComponent ( c ) hud.destroyAction ( a ) hud.destroyTimer ( t )"},
    {"the user's main object destroyed",
     "scene.destroyRuntimeObject ( application.getCurrentUserScene ( ), application.getCurrentUserMainObject ( ) )"},
    {"a resource let go", "application.forceResourceToStayLoaded ( 'Canvas', 24, false )"},
    {"a restart asked for", "application.restart ( )"},
    {"events and state changes sent and posted",
     "object.sendEvent ( me, 'Hero', 'onPoke' ) this.postEvent ( 0, 'onPoke' ) this.sendStateChange ( 'Busy' )"},
};

TEST_F(HandlerReentrySweep, EachRoutineGoesOnWhateverItsHandlerFreesOrMoves) {
    for (const Routine& routine : kRoutines) {
        for (const FreeingCall& call : kCalls) {
            SCOPED_TRACE(std::string(routine.what) + " x " + call.what);
            ReleaseGame();
            const uint32_t live = ObjectFactory::GetLiveObjectCount();
            SetSources(routine.handler, call.lua);
            NewGame();
            Populate(routine.actor);
            if (HasFatalFailure()) return;
            if (routine.prepare) routine.prepare(*this);
            Enter("One");
            {
                TestSupport::LogCapture log;
                routine.drive(*this);
                EXPECT_TRUE(Frame());
                EXPECT_TRUE(Frame());
                EXPECT_GE(log.Count('M', "ran to its end"), 1u);
            }
            Scene* current = game->GetCurrentPlayerScene();
            EXPECT_TRUE(!current || current == SceneNamed("One") || current == SceneNamed("Two"));
            model->SetInitialState(String());
            ReleaseGame();
            EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
