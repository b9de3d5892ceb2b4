#pragma once
// What the tests of handlers that change the engine's work under it share: the stale-handle tests' model
// Hero with the four engine events and two states, a local player with a main object, and the loaded scenes
// "One" and "Two" that objects are put into as a scene file puts them.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "StaleHandleTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace HandlerReentryTesting {

/// The engine events every Hero declares, with an empty script until a test gives it one.
constexpr const char* kEngineEvents[] = {"onInit", "onActivate", "onDeactivate", "onEnterFrame"};

class ScenesFixture : public StaleHandleTesting::HeroFixture {
protected:
    void SetUp() override {
        using namespace EngineCore;
        HeroFixture::SetUp();
        if (HasFatalFailure()) return;
        for (const char* event : kEngineEvents) SetHandler(event, "");
        StaleHandleTesting::SetStateSources(*model, "Idle", "function Hero.Idle_onEnter ( ) end",
                                            "function Hero.Idle_onLeave ( ) end");
        StaleHandleTesting::SetStateSources(*model, "Busy", "function Hero.Busy_onEnter ( ) end",
                                            "function Hero.Busy_onLeave ( ) end");
        if (HasFatalFailure()) return;
        body = new ObjectModel(ConstString("Body"));
        Object* object = Kernel::GetInstance()->GetObjectFactory()->CreateObjectFromModel(nullptr, 0);
        ASSERT_NE(object, nullptr);
        body->SetDefaultObject(object);
        object->Release();
        NewGame();
    }
    void TearDown() override {
        // The game keeps its own reference until the kernel's shutdown.
        if (body) body->Release();
        HeroFixture::TearDown();
    }

    /// Replaces the fixture's game by a new started one whose local player has a main object, with the
    /// scenes "One" and "Two" loaded and empty; the game is current.
    void NewGame() {
        using namespace EngineCore;
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetCurrentGame(nullptr);
        if (game) game->Release();
        game = new Game;
        game->SetUserMainObjectModel(body);
        ASSERT_TRUE(game->Restart());
        kernel->SetCurrentGame(game);
        host = game->GetScriptHost();
        for (const char* name : {"One", "Two"}) {
            game->AddScene(ConstString(name), 0);
            Scene* scene = SceneNamed(name);
            ASSERT_NE(scene, nullptr);
            scene->SetLoaded(true);
        }
    }
    /// Gives Hero's handler name the body (the whole function text; "" for an empty handler).
    void SetHandler(const char* name, const std::string& source) {
        StaleHandleTesting::SetHandlerSource(
            *model, name, source.empty() ? std::string("function Hero.") + name + " ( ) end" : source);
    }
    EngineCore::Scene* SceneNamed(const char* name) const {
        return game->GetSceneByID(EngineCore::CRC32::Compute(name));
    }
    /// A new object of scene, as a scene file gives it (the scene holds it alone), running Hero when hero;
    /// tagged with tag when there is one (the tag holds it too).
    EngineCore::Object* AddAuthored(EngineCore::Scene* scene, bool hero, const char* tag = nullptr) {
        using namespace EngineCore;
        Object* object = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
        EXPECT_NE(object, nullptr);
        if (!object) return nullptr;
        EXPECT_TRUE(scene->AddObject(object, true));
        object->Release();
        if (hero) GiveHero(object);
        if (tag) {
            EXPECT_TRUE(scene->SetObjectTag(String(tag), object->GetID()));
        }
        return object;
    }
    /// A new runtime object of scene, as scene.createRuntimeObject makes it, running Hero when hero.
    EngineCore::Object* AddRuntime(EngineCore::Scene* scene, bool hero) {
        using namespace EngineCore;
        Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        EXPECT_NE(object, nullptr);
        if (!object) return nullptr;
        EXPECT_TRUE(scene->AddObject(object));
        if (hero) GiveHero(object);
        return object;
    }
    void GiveHero(EngineCore::Object* object) {
        ASSERT_TRUE(object->CreateAIController());
        ASSERT_NE(object->GetAIController()->AddModel(model), nullptr);
    }
    /// One frame step of the game, which is current again afterwards; the step's answer.
    bool Frame() {
        const bool result = game->RunOneFrame();
        EngineCore::Kernel::GetInstance()->SetCurrentGame(game);
        return result;
    }

    EngineCore::ObjectModel* body = nullptr;
};

}  // namespace HandlerReentryTesting
