/*
 * Runs Lua snippets that call the ai and user packages and checks both what the script gets back
 * and what changed in the engine. The ai functions work on the instance on top of AIRunningStack,
 * so tests push or pop there to change who is running; the user functions take a user handle
 * instead. Events and state changes are only queued by the call and show up in deliveries once
 * Frame has run. Both suites are aliases of one fixture class, and scripts reach native objects
 * through handles that the tests register by name.
 */
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIRunningStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"
#include "ScriptModelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineCore;

namespace {

using ScriptModelTesting::ScriptPackageWithModel;

using AIPackage = ScriptPackageWithModel;

// The cases run in order on one instance, and each result depends on the writes before it: 'abc'
// is no number, so speed still reads 12. The call returns the variable's value after the write, or
// its current value if nothing was written.
TEST_F(AIPackage, ReadsAndWritesVariablesOfTheRunningInstance) {
    const struct { const char* expression; const char* expected; } cases[] = {
        {"ai.set('speed')", "1"},
        {"ai.set('speed', 5)", "5"},
        {"ai.set('speed', '12')", "12"},
        {"ai.set('speed', 'abc')", "12"},
        {"ai.set('speed', 1, 2)", "12"},  // three arguments write nothing
        {"ai.setBaseVariable('speed', 0.1)", "0.10000000149011612"},
        {"ai.set('label', 12)", "'12'"},
        {"ai.set('label', true)", "'12'"},
        {"ai.set('flag', 1)", "false"},
        {"ai.set('flag', true)", "true"},
        {"ai.set('target')", "nil"},
        {"ai.set('items', 5) ~= nil", "true"},
        {"ai.set('bag') ~= nil", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;
    EXPECT_EQ(instance->GetVariable(0).GetType(), AIVariable::kTypeHashTable);  // "bag": templates are sorted
}

TEST_F(AIPackage, ObjectAndTableVariablesTakeHandles) {
    // A separate object is used because it is destroyed further down.
    Object* other = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(other, nullptr);
    SetHandle("o", Handle::kObject, other);
    // The address only gives the handle a non-null pointer; what counts is its kind, which fits
    // neither an object nor a table variable.
    int component = 0;
    SetHandle("hud", Handle::kHUDComponent, &component);
    EXPECT_EQ(Value("ai.set('target', o) ~= nil").Describe(), "true");
    EXPECT_EQ(Value("ai.set('target', hud) ~= nil").Describe(), "true");  // another kind writes nothing
    EXPECT_EQ(Value("ai.set('target', nil)").Describe(), "nil");
    // Sets the target again after the nil, so that there is a link to lose when the object is
    // destroyed.
    ASSERT_TRUE(Run("ai.set('target', o)"));

    AIVariable source;
    source.SetType(AIVariable::kTypeTable);
    SetHandle("source", Handle::kAITable, source.GetTableValue());
    // Setting a table variable copies the contents. The entry added to source afterwards does not
    // reach the copy, which stays at two.
    ASSERT_TRUE(Run("table.add(source, 'a') table.add(source, 2) copy = ai.set('items', source)"));
    ASSERT_TRUE(Run("table.add(source, 'later')"));
    EXPECT_EQ(Number("table.getSize(copy)"), 2.0);
    EXPECT_EQ(Value("table.getAt(copy, 0)").Describe(), "'a'");
    // A handle of the wrong kind leaves the table as it was, with its two entries.
    EXPECT_EQ(Number("table.getSize(ai.set('items', hud))"), 2.0);

    game->DestroyRuntimeObject(other->GetID(), false);
    // The variable must not return a handle to the destroyed object; it reads as nil although no
    // script cleared it.
    EXPECT_EQ(Value("ai.set('target')").Describe(), "nil");
    source.SetType(AIVariable::kTypeNil);
}

TEST_F(AIPackage, SetRaisesTheTwoErrors) {
    EXPECT_FALSE(Run("ai.set('nothing')"));
    EXPECT_EQ(lastError, "Invalid attribute name");
    EXPECT_FALSE(Run("ai.setBaseVariable(nil, 1)"));
    EXPECT_EQ(lastError, "Invalid attribute name");
    // Takes away the running instance. The next call names a variable that exists, so the error
    // can only come from the missing instance.
    AIRunningStack::Pop();
    EXPECT_FALSE(Run("ai.set('speed')"));
    EXPECT_EQ(lastError, "Invalid ai reference");
    // Without a running instance the other functions do nothing.
    EXPECT_EQ(Value("ai.getLinkedObject()").Describe(), "nil");
    EXPECT_TRUE(Run("ai.sendEvent('onHit') ai.changeState('run') ai.postEvent(0, 'onHit')"));
    // The calls raised no error; a frame is run to show that they queued nothing either.
    Frame(0.1f);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(AIPackage, LinkedObjectAndUser) {
    const TestSupport::ScriptValue first = Value("ai.getLinkedObject()");
    const TestSupport::ScriptValue second = Value("ai.getLinkedObject()");
    ASSERT_EQ(first.Describe().substr(0, 6), "handle");
    // Two calls give two different handles, so scripts cannot compare handles to tell whether they
    // mean the same object.
    EXPECT_NE(first.handle, second.handle);
    EXPECT_EQ(host->FindHandle(first.handle)->object, object);
    EXPECT_EQ(host->FindHandle(first.handle)->type, static_cast<uint32_t>(Handle::kObject));
    EXPECT_EQ(Value("ai.getLinkedUser()").Describe(), "nil");
    // The instance on top now belongs to a user, so the answers swap: there is a linked user and
    // no linked object.
    AIRunningStack::Push(userInstance);
    const TestSupport::ScriptValue user = Value("ai.getLinkedUser()");
    ASSERT_EQ(user.Describe().substr(0, 6), "handle");
    EXPECT_EQ(host->FindHandle(user.handle)->object, player);
    EXPECT_EQ(Value("ai.getLinkedObject()").Describe(), "nil");
}

TEST_F(AIPackage, EventsAndStateChangesReachTheInstanceOwnModelAtDispatch) {
    int component = 0;
    SetHandle("hud", Handle::kHUDComponent, &component);
    TestSupport::LogCapture log;
    // The table and the HUD handle cannot be sent and log one warning each. The last three
    // arguments arrive as two nulls, so the argument positions after an unsupported value are not
    // kept.
    ASSERT_TRUE(Run("ai.sendEvent('onHit', 5, 'x', true, {}, hud, nil) ai.changeState('run')"));
    EXPECT_EQ(log.Count('W', "Unsupported argument : please contact support (because it should be)"), 1u);
    EXPECT_EQ(log.Count('W', "Unsupported handle argument type : only use object handles"), 1u);
    EXPECT_TRUE(deliveries.empty());  // queued, never delivered during the call
    Frame(0.016f);
    // Both arrive in the same frame, in the order of the calls.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].instance, instance);
    EXPECT_EQ(deliveries[0].text, "onHit(5, 'x', true, null, null)");
    EXPECT_EQ(deliveries[1].kind, static_cast<uint32_t>(AIModelInstance::kCallStateChange));
    EXPECT_EQ(deliveries[1].text, "run()");

    deliveries.clear();
    // The zero delay still waits for the next frame, but comes before the event that was posted
    // first with half a second.
    ASSERT_TRUE(Run("ai.postEvent(0.5, 'onHit', 1) ai.postStateChange(0, 'idle')"));
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].text, "idle()");
    // About 0.416 seconds have passed since the post, short of 0.5; the next frame brings it to
    // 0.616.
    Frame(0.4f);
    EXPECT_EQ(deliveries.size(), 1u);
    Frame(0.2f);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].text, "onHit(1)");
}

TEST_F(AIPackage, AUserInstanceSendsToItsUser) {
    AIRunningStack::Push(userInstance);
    ASSERT_TRUE(Run("ai.sendEvent('onHit', 'u')"));
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 1u);
    // The fixture's object instance is still on the stack below, but only the top one receives the
    // event.
    EXPECT_EQ(deliveries[0].instance, userInstance);
    EXPECT_EQ(deliveries[0].text, "onHit('u')");
}

using UserPackage = ScriptPackageWithModel;

TEST_F(UserPackage, IdentifiesUsers) {
    SetHandle("u", Handle::kUser, player);
    GamePlayer* remote = new GamePlayer;
    // The id has its top bit set and must reach Lua unsigned, as 2147483649 and not as a negative
    // number.
    remote->SetID(0x80000001u);
    // While the player is inactive its main camera and main object read as nil, although both are
    // set; activating it below makes the object visible.
    remote->SetActive(false);
    remote->SetMainCamera(object);
    remote->SetMainObject(object);
    SetHandle("remote", Handle::kUser, remote);
    const struct { const char* expression; const char* expected; } cases[] = {
        {"user.isLocal(u)", "true"},
        {"user.getID(u)", "0"},
        {"user.getSceneName(u)", "''"},
        {"user.isLocal(remote)", "false"},
        {"user.getID(remote)", "2147483649"},
        {"user.getMainCamera(remote)", "nil"},
        {"user.getMainObject(remote)", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;
    remote->SetActive(true);
    EXPECT_EQ(host->FindHandle(Value("user.getMainObject(remote)").handle)->object, object);
    remote->SetMainObject(nullptr);
    remote->SetMainCamera(nullptr);
    remote->Release();
}

TEST_F(UserPackage, PlacesTheLocalSoundSource) {
    SetHandle("u", Handle::kUser, player);
    SetHandle("o", Handle::kObject, object);
    ASSERT_TRUE(Run("user.setLocalSoundSourceObject(u, o)"));
    EXPECT_EQ(player->GetSoundSourceObject(), object);
    EXPECT_EQ(host->FindHandle(Value("user.getLocalSoundSourceObject(u)").handle)->object, object);
    ASSERT_TRUE(Run("user.setLocalSoundSourceObject(u, nil)"));
    EXPECT_EQ(Value("user.getLocalSoundSourceObject(u)").Describe(), "nil");
    // A negative rolloff factor is raised to 0, while 7.5 is stored as given.
    ASSERT_TRUE(Run("user.setLocalSoundSourceRolloffFactor(u, -2) user.setLocalSoundSourceReferenceDistance(u, 7.5)"));
    EXPECT_EQ(Value("user.getLocalSoundSourceRolloffFactor(u)").Describe(), "0");
    EXPECT_EQ(Value("user.getLocalSoundSourceReferenceDistance(u)").Describe(), "7.5");
    // In Lua 0/0 is NaN, which must end up as 0 and not be stored.
    ASSERT_TRUE(Run("user.setLocalSoundSourceRolloffFactor(u, 0/0)"));
    EXPECT_EQ(Value("user.getLocalSoundSourceRolloffFactor(u)").Describe(), "0");
}

TEST_F(UserPackage, EventsGoToTheNamedModelOfTheUserWithoutUnsupportedArguments) {
    SetHandle("u", Handle::kUser, player);
    int component = 0;
    SetHandle("hud", Handle::kHUDComponent, &component);
    SetHandle("o", Handle::kObject, object);
    TestSupport::LogCapture log;
    ASSERT_TRUE(Run("user.sendEvent(u, 'Hero', 'onHit', 1, hud, o, {}, nil) user.postEvent(u, 0.5, 'Hero', 'onHit', 'late')"));
    // Here the two messages are errors, where ai.sendEvent logs warnings.
    EXPECT_EQ(log.Count('E', "Unsupported handle argument type : only use object handles"), 1u);
    EXPECT_EQ(log.Count('E', "Unsupported argument : please contact support (because it should be)"), 1u);
    Frame(0.016f);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].instance, userInstance);
    // Both unsupported arguments are left out, so the object moves up to second place. A nil is a
    // valid argument and arrives as null.
    EXPECT_EQ(deliveries[0].text, "onHit(1, object, null)");
    // Together with the first frame this makes 0.516 seconds, just past the delay of 0.5.
    Frame(0.5f);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].text, "onHit('late')");
}

}  // namespace
