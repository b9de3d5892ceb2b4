// Handlers that, in the middle of the engine's own work, change or let go of what that work holds: a scene
// switch asked for from a handler the switch runs, a runtime object destroyed while a group holds it, an
// object that drops its own last reference in its own frame. Each case is a game's frames as a game has
// them; nothing freed may be read or written (the suite runs under AddressSanitizer).

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "HandlerReentryTesting.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace EngineCore;

namespace {

class HandlerReentry : public HandlerReentryTesting::ScenesFixture {};

// onEnterFrame switches to "Two"; the switch runs onDeactivate, which asks for no scene at all. The switch
// under way is done once: the request made inside it is refused, and "One" is left, released and unloaded
// once, and stays listed.
TEST_F(HandlerReentry, ASceneSwitchAskedForWhileOneIsUnderWayIsRefused) {
    Scene* one = SceneNamed("One");
    Scene* two = SceneNamed("Two");
    AddAuthored(one, true);
    SetHandler("onEnterFrame", "function Hero.onEnterFrame ( ) application.setCurrentUserScene ( 'Two' ) end");
    SetHandler("onDeactivate",
               "function Hero.onDeactivate ( ) "
               "log.message ( 'nested switch: ' .. tostring ( application.setCurrentUserScene ( '' ) ) ) end");
    ASSERT_TRUE(Run("application.setCurrentUserScene ( 'One' )")) << lastError;
    EXPECT_TRUE(Frame());  // the first frame initialises the instance
    TestSupport::LogCapture log;
    EXPECT_TRUE(Frame());
    EXPECT_EQ(log.Count('M', "nested switch: false"), 1u);
    EXPECT_EQ(log.Count('W', "Scene switch to '' refused: a switch of the current user scene is under way"), 1u);
    EXPECT_EQ(game->GetCurrentPlayerScene(), two);
    EXPECT_EQ(game->GetCurrentPlayer()->GetSceneID(), two->GetID());
    EXPECT_EQ(game->GetCurrentPlayer()->GetMainObject()->GetScene(), two);
    EXPECT_EQ(SceneNamed("One"), one);
    EXPECT_FALSE(one->IsLoaded());
    EXPECT_EQ(one->GetObjectCount(), 0u);
    EXPECT_TRUE(Frame());
    EXPECT_EQ(game->GetCurrentPlayerScene(), two);
}

// A runtime object that a group holds leaves the group with its destruction: the group hands it out no
// more, and it goes back to the factory. A handler that looks for it there the next frame, to attach its
// own object to it and detach it again (which freed the handler's object under its frame), finds nothing.
TEST_F(HandlerReentry, ADestroyedRuntimeObjectLeavesItsParentsGroup) {
    Scene* one = SceneNamed("One");
    AddAuthored(one, false, "parent");
    Object* me = AddAuthored(one, true);
    SetHandler("onEnterFrame",
               "function Hero.onEnterFrame ( ) local me = this.getObject ( ) "
               "local parent = application.getCurrentUserSceneTaggedObject ( 'parent' ) "
               "local zombie = group.getSubObjectAt ( parent, 0 ) "
               "if zombie then object.setParent ( me, zombie, true ) object.setParent ( me, nil, true ) "
               "object.setTranslation ( this.getObject ( ), 1, 2, 3, object.kGlobalSpace ) end "
               "log.message ( 'children: ' .. group.getSubObjectCount ( parent ) .. ', ' .. tostring ( zombie == nil ) ) end");
    ASSERT_TRUE(Run("application.setCurrentUserScene ( 'One' ) local s = application.getCurrentUserScene ( ) "
                    "local child = scene.createRuntimeObject ( s, '' ) "
                    "object.setParent ( child, scene.getTaggedObject ( s, 'parent' ), true ) "
                    "scene.destroyRuntimeObject ( s, child )"))
        << lastError;
    const uint32_t live = ObjectFactory::GetLiveObjectCount();
    EXPECT_TRUE(Frame());
    EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live - 1);
    TestSupport::LogCapture log;
    EXPECT_TRUE(Frame());
    EXPECT_EQ(log.Count('M', "children: 0, true"), 1u);
    EXPECT_EQ(me->GetScene(), one);
}

// The object's own onEnterFrame takes it out of its scene (a switch to no scene takes the main object out of
// every scene; the object attaches itself to it) and then detaches it, dropping its last reference. The
// object lives until the handler returns: the handler runs to its end, the controller's walk over its models
// stops there (the object's second model does not run) and the scene's walk goes on to the next object. The
// object goes back to the factory when the frame is done with it.
TEST_F(HandlerReentry, AnObjectThatDropsItsLastReferenceInItsOwnFrameLivesUntilTheHandlerReturns) {
    Scene* one = SceneNamed("One");
    Object* first = AddAuthored(one, true);
    AddAuthored(one, true);
    auto* sidekick = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
        Resource::kAIModel, String("Sidekick"), true));
    ASSERT_NE(sidekick, nullptr);
    sidekick->SplitResourceName();
    StaleHandleTesting::SetHandlerSource(*sidekick, "onEnterFrame",
                                         "function Sidekick.onEnterFrame ( ) log.message ( 'sidekick ran' ) end");
    ASSERT_NE(first->GetAIController()->AddModel(sidekick), nullptr);
    sidekick->Release();
    SetHandler("onEnterFrame",
               "function Hero.onEnterFrame ( ) local me = this.getObject ( ) "
               "if not application.getCurrentUserScene ( ) then log.message ( 'a frame without a scene' ) return end "
               "application.setCurrentUserScene ( '' ) "
               "object.setParent ( me, application.getCurrentUserMainObject ( ), true ) "
               "object.setParent ( me, nil, true ) "
               "table.add ( this.items ( ), 1 ) log.message ( 'to the end: ' .. table.getSize ( this.items ( ) ) ) end");
    ASSERT_TRUE(Run("application.setCurrentUserScene ( 'One' )")) << lastError;
    EXPECT_TRUE(Frame());
    const uint32_t live = ObjectFactory::GetLiveObjectCount();
    TestSupport::LogCapture log;
    EXPECT_TRUE(Frame());
    EXPECT_EQ(log.Count('M', "to the end: 1"), 1u);
    EXPECT_EQ(log.Count('M', "sidekick ran"), 0u);
    EXPECT_EQ(log.Count('M', "a frame without a scene"), 1u);
    // The first object dropped itself; the second went with the unload of "One" at the frame's end.
    EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live - 2);
    EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);
    EXPECT_TRUE(Frame());
}

// After the drop, `this.getObject ( )` gives nil, and the handle the handler made before it names nothing:
// nothing reads or writes the object through either.
TEST_F(HandlerReentry, AfterItsObjectsLastReferenceWentThisGetObjectGivesNil) {
    AddAuthored(SceneNamed("One"), true);
    SetHandler("onEnterFrame",
               "function Hero.onEnterFrame ( ) local me = this.getObject ( ) "
               "if not application.getCurrentUserScene ( ) then return end "
               "object.setTranslation ( me, 4, 5, 6, object.kGlobalSpace ) "
               "application.setCurrentUserScene ( '' ) "
               "object.setParent ( me, application.getCurrentUserMainObject ( ), true ) "
               "object.setParent ( me, nil, true ) "
               "local again = this.getObject ( ) object.setTranslation ( again, 1, 2, 3, object.kGlobalSpace ) "
               "object.setTranslation ( me, 1, 2, 3, object.kGlobalSpace ) "
               "local x, y, z = object.getTranslation ( me, object.kGlobalSpace ) "
               "log.message ( 'after the drop: ' .. tostring ( again ) .. ', ' .. x .. ' ' .. y .. ' ' .. z ) end");
    ASSERT_TRUE(Run("application.setCurrentUserScene ( 'One' )")) << lastError;
    EXPECT_TRUE(Frame());
    TestSupport::LogCapture log;
    EXPECT_TRUE(Frame());
    EXPECT_EQ(log.Count('M', "after the drop: nil, 0 0 0"), 1u);
    EXPECT_TRUE(Frame());
}

// The frame's end destroys the queued runtime objects and unloads the queued scenes, running the
// onDeactivate handlers of what it destroys; what those handlers queue meanwhile (another destruction, the
// scene they leave) is done at the same frame's end, and what was queued before is done once.
TEST_F(HandlerReentry, WhatTheHandlersOfTheFramesEndQueueIsDoneAtTheSameEnd) {
    Scene* one = SceneNamed("One");
    Scene* two = SceneNamed("Two");
    Object* doomed = AddRuntime(one, true);
    Object* next = AddRuntime(one, false);
    ASSERT_TRUE(one->SetObjectTag(String("doomed"), doomed->GetID()));
    ASSERT_TRUE(one->SetObjectTag(String("next"), next->GetID()));
    Object* leaver = AddRuntime(two, true);
    SetHandler("onDeactivate",
               "function Hero.onDeactivate ( ) local s = application.getCurrentUserScene ( ) if not s then return end "
               "if scene.getObjectTag ( s, this.getObject ( ) ) == 'doomed' then "
               "scene.destroyRuntimeObject ( s, application.getCurrentUserSceneTaggedObject ( 'next' ) ) "
               "log.message ( 'next queued' ) return end "
               "application.setCurrentUserScene ( '' ) log.message ( 'left' ) end");
    ASSERT_TRUE(Run("application.setCurrentUserScene ( 'One' )")) << lastError;
    EXPECT_TRUE(Frame());
    const uint32_t runtimeObjects = game->GetRuntimeObjectCount();
    TestSupport::LogCapture log;
    game->DestroyRuntimeObject(doomed->GetID(), true);
    EXPECT_TRUE(Frame());
    EXPECT_EQ(log.Count('M', "next queued"), 1u);
    EXPECT_EQ(game->GetRuntimeObjectCount(), runtimeObjects - 2);
    EXPECT_TRUE(game->GetRuntimeObjectsToDestroy().IsEmpty());

    // The runtime object of "Two", which is unloaded, leaves "One" from its onDeactivate: "One" is
    // unloaded at the same end.
    leaver->GetAIController()->GetInstanceAt(0)->OnObjectActivated();
    game->AddSceneToUnload(two->GetID());
    EXPECT_TRUE(Frame());
    EXPECT_EQ(log.Count('M', "left"), 1u);
    EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);
    EXPECT_FALSE(two->IsLoaded());
    EXPECT_FALSE(one->IsLoaded());
    EXPECT_TRUE(game->GetScenesToUnload().IsEmpty());
    EXPECT_TRUE(Frame());
}

}  // namespace
