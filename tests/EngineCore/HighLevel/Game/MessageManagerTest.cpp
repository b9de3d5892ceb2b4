#include "EngineCore/HighLevel/Game/MessageManager.h"

#include "GameTesting.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include "EngineCore/LowLevel/Core/CRC32.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace EngineCore;
using namespace GameTesting;

namespace {

const char* const kLimitText = "New messages limit per frame reached, delaying some messages to next frame";

// A started game whose local player (id 0) carries the user AI model "Hero", and a runtime object with
// AI model "Crate".
class MessageManagerTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        hero = MakeModel("Folder/Hero", {"onX", "onY"});
        crate = MakeModel("Crate", {"onHit", "onDeactivate"});
        crate->GetVariables().AddEmpty(ConstString("speed"));
        game = new Game;
        game->AddUserAIModel(hero);
        ASSERT_TRUE(game->Restart());
        messages = game->GetMessageManager();
        player = game->GetCurrentPlayer();
        ASSERT_NE(player, nullptr);
        object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        ASSERT_NE(object, nullptr);
        object->CreateAIController();
        object->GetAIController()->AddModel(crate);
        object->SetState(Object::kStateActive, true);
    }
    void TearDown() override {
        game->Release();
        hero->Release();
        crate->Release();
        KernelTest::TearDown();
    }

    // One frame of message work with the game current.
    void Frame(float frameTime = 0.016f) { DeliverMessages(game, frameTime); }
    void SendToHero(const char* handler, uint8_t kind = 17) {
        messages->PushStringArgument(handler);
        messages->SendMessage(player, hero->GetShortName(), kind);
    }
    void PostToHero(const char* handler, float delay) {
        messages->PushStringArgument(handler);
        messages->PostMessage(player, hero->GetShortName(), 17, delay);
    }

    AIModel* hero = nullptr;
    AIModel* crate = nullptr;
    Game* game = nullptr;
    MessageManager* messages = nullptr;
    GamePlayer* player = nullptr;
    Object* object = nullptr;
};

}  // namespace

TEST_F(MessageManagerTest, RecordBytesFollowTheStoredLayout) {
    messages->PushStringArgument("onX");
    messages->PushNumberArgument(1.0f);
    messages->PushBooleanArgument(true);
    messages->SendMessage(player, ConstString("M"), 17);
    const std::vector<uint8_t> expected = {
        0x1C, 0x00,              // size: 11 + 1 + 16
        0x11,                    // kind 17
        0x00, 0x00, 0x00, 0x00,  // user id 0
        0x02, 0x00, 0x00, 0x00, 'M', 0x00,
        0x03,                                                // three arguments
        0x09, 0x04, 0x00, 0x00, 0x00, 'o', 'n', 'X', 0x00,  // string
        0x08, 0x00, 0x00, 0x80, 0x3F,                        // number 1
        0x01, 0x01,                                          // true
    };
    const CommandBuffer& queue = messages->GetImmediateQueue();
    EXPECT_EQ(std::vector<uint8_t>(queue.GetData(), queue.GetData() + queue.GetDataSize()), expected);
}

TEST_F(MessageManagerTest, DelayedMessagesLeaveInDelayOrderAndZeroWaitsAFrame) {
    CallRecorder recorder;
    PostToHero("first", 1.0f);
    PostToHero("second", 1.0f);
    PostToHero("sooner", 0.5f);
    PostToHero("exactly", 0.75f);
    Frame(0.5f);  // "sooner" reaches exactly 0: not yet
    EXPECT_TRUE(recorder.calls.empty());
    Frame(0.25f);  // "sooner" below 0, "exactly" at 0
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"sooner"}));
    Frame(0.5f);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"sooner", "exactly", "first", "second"}));

    // A post with delay 0 made during a pass is delivered by the next frame's pass.
    recorder.calls.clear();
    recorder.onCall = [&](const Call& c) {
        if (c.name == "onX") PostToHero("onY", 0.0f);
    };
    SendToHero("onX");
    Frame();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX"}));
    Frame();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX", "onY"}));
}

namespace {

// The user ids of the user-kind records of a queue, in order; prefix is the bytes before each record.
std::vector<uint32_t> UserTargets(const CommandBuffer& queue, uint32_t prefix) {
    std::vector<uint32_t> ids;
    uint32_t at = 0;
    while (at + prefix + 7 <= queue.GetDataSize()) {
        const uint8_t* record = queue.GetData(at + prefix);
        if (record[2] & 0x10) ids.push_back(record[3] | record[4] << 8 | record[5] << 16 | uint32_t{record[6]} << 24);
        at += prefix + 2 + (record[0] | record[1] << 8);
    }
    return ids;
}

}  // namespace

// A server names the local user: the player moves to its new id, and what waits for it (a timer kept
// through posted events, an event of this frame) follows it there. A message for another user stays his.
TEST_F(MessageManagerTest, MessagesWaitingForTheLocalUserFollowItToItsNewID) {
    CallRecorder recorder;
    PostToHero("onY", 1.0f);
    SendToHero("onX");
    messages->PushStringArgument("onX");
    messages->SendMessage(9u, hero->GetShortName(), 17);
    ASSERT_TRUE(game->SetDefaultUserID(7));
    EXPECT_EQ(UserTargets(messages->GetImmediateQueue(), 0), (std::vector<uint32_t>{7, 9}));
    EXPECT_EQ(UserTargets(messages->GetDelayedQueue(), 4), (std::vector<uint32_t>{7}));
    Frame(0.5f);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX"}));
    Frame(0.75f);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX", "onY"}));
    // The timer goes on under the new id: what the handler posts now is addressed to it.
    PostToHero("onY", 0.5f);
    EXPECT_EQ(UserTargets(messages->GetDelayedQueue(), 4), (std::vector<uint32_t>{7}));
    Frame(1.0f);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX", "onY", "onY"}));
}

TEST_F(MessageManagerTest, ANaNDelayCountsAsZeroAndAMismatchedTargetIsRefused) {
    TestSupport::LogCapture log;
    CallRecorder recorder;
    PostToHero("onX", std::nanf(""));
    PostToHero("onY", 0.5f);
    Frame(1.0f);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX", "onY"}));
    EXPECT_EQ(messages->GetDelayedQueue().GetDataSize(), 0u);

    messages->PushStringArgument("onX");
    messages->SendMessage(player, hero->GetName(), 1);  // an object kind for a user
    EXPECT_EQ(log.CountLevel('E'), 1u);
    EXPECT_EQ(messages->GetImmediateQueue().GetDataSize(), 0u);
    EXPECT_EQ(messages->GetPendingArgumentCount(), 0u);
}

TEST_F(MessageManagerTest, AHandlerThatEmptiesTheQueueOrDispatchesItselfEndsThePassCleanly) {
    CallRecorder recorder;
    // A game stopped from a handler clears the queue and runs its own pass for the quit event; the
    // outer pass then finds the queue emptied and ends.
    hero->AddHandler(ConstString("onApplicationWillQuit"), 0);
    recorder.onCall = [&](const Call& c) {
        if (c.name != "onX") return;
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        game->Stop();
        Kernel::GetInstance()->SetCurrentGame(game);
    };
    SendToHero("onX");
    SendToHero("onY");
    Frame();
    // The reset also deactivates the runtime object on its way out; its instance never ran, so it hears
    // nothing of it.
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX", "onApplicationWillQuit"}));
    EXPECT_EQ(messages->GetImmediateQueue().GetDataSize(), 0u);
    ASSERT_TRUE(game->Restart());
    player = game->GetCurrentPlayer();

    // A handler that clears the queue drops what followed; what it queues after the clear is delivered.
    recorder.calls.clear();
    recorder.onCall = [&](const Call& c) {
        if (c.name != "onX") return;
        messages->Clear();
        SendToHero("onAfterClear");
    };
    SendToHero("onX");
    SendToHero("onDropped");
    Frame();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX", "onAfterClear"}));
    EXPECT_EQ(messages->GetImmediateQueue().GetDataSize(), 0u);
}

TEST_F(MessageManagerTest, APassDeliversAtMost64NewRecordsAndLogsTheLimitOnce) {
    TestSupport::LogCapture log;
    CallRecorder recorder;
    int sent = 0;
    recorder.onCall = [&](const Call&) {
        messages->PushStringArgument("onX");
        messages->PushNumberArgument(static_cast<float>(++sent));
        messages->SendMessage(player, hero->GetShortName(), 17);
    };
    SendToHero("onX");
    SendToHero("onX");
    Frame();
    EXPECT_EQ(recorder.calls.size(), 2u + 64u);
    EXPECT_EQ(log.Count('E', kLimitText), 1u);
    // The records kept for the next frame come in order.
    recorder.onCall = nullptr;
    recorder.calls.clear();
    Frame();
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::string>{"n:65"}));
    EXPECT_EQ(recorder.calls[1].arguments, (std::vector<std::string>{"n:66"}));
    EXPECT_EQ(log.Count('E', kLimitText), 1u);
}

TEST_F(MessageManagerTest, The256thArgumentIsRefused) {
    TestSupport::LogCapture log;
    CallRecorder recorder;
    messages->PushStringArgument("onX");
    for (int i = 0; i < 255; ++i) messages->PushNumberArgument(static_cast<float>(i));
    EXPECT_EQ(log.Count('E', "Too many message arguments (max 255)"), 1u);
    messages->SendMessage(player, hero->GetShortName(), 17);
    EXPECT_EQ(messages->GetPendingArgumentCount(), 0u);
    Frame();
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].arguments.size(), 254u);
    EXPECT_EQ(recorder.calls[0].arguments.back(), "n:253");
}

TEST_F(MessageManagerTest, OversizedNamesAndRecordsAreRefused) {
    TestSupport::LogCapture log;
    CallRecorder recorder;
    const std::string longName(255, 'h');
    messages->PushStringArgument(longName.c_str());
    messages->SendMessage(player, hero->GetShortName(), 17);
    const std::string bigText(70000, 'x');
    messages->PushStringArgument("onX");
    messages->PushStringArgument(bigText.c_str());
    messages->SendMessage(player, hero->GetShortName(), 17);
    const std::string nearlyFull(65000, 'x');
    messages->PushStringArgument("onX");
    messages->PushStringArgument(nearlyFull.c_str());
    messages->PushStringArgument(nearlyFull.c_str());
    messages->PostMessage(player, hero->GetShortName(), 17, 0.0f);
    EXPECT_EQ(log.CountLevel('E'), 3u);
    EXPECT_EQ(messages->GetImmediateQueue().GetDataSize(), 0u);
    EXPECT_EQ(messages->GetDelayedQueue().GetDataSize(), 0u);
    // A name of 254 characters fits.
    messages->PushStringArgument(std::string(254, 'h').c_str());
    messages->SendMessage(player, hero->GetShortName(), 17);
    Frame();
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(MessageManagerTest, AHookThatTakesEveryRecordLeavesNothingToDeliver) {
    CallRecorder recorder;
    struct Seen {
        int records = 0;
    } seen;
    messages->SetMessageHook(
        [](CommandBuffer& queue, void* data) {
            ++static_cast<Seen*>(data)->records;
            const uint32_t start = queue.GetReadCursorPosition();
            queue.SetReadCursorPosition(start + 2 + queue.Read_uint16());
            return 1;
        },
        &seen);
    SendToHero("onX");
    SendToHero("onY");
    Frame();
    EXPECT_EQ(seen.records, 2);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(messages->GetImmediateQueue().GetDataSize(), 0u);

    // A hook that answers "taken" without moving the cursor cannot hold the pass.
    messages->SetMessageHook([](CommandBuffer&, void*) { return 1; }, nullptr);
    SendToHero("onX");
    SendToHero("onY");
    Frame();
    EXPECT_TRUE(recorder.calls.empty());

    // A hook that answers 0 lets the record through.
    messages->SetMessageHook([](CommandBuffer& queue, void*) {
        queue.Read_uint32();
        return 0;
    }, nullptr);
    SendToHero("onX");
    Frame();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX"}));
    messages->SetMessageHook(nullptr, nullptr);
}

TEST_F(MessageManagerTest, TargetsAreResolvedAtDelivery) {
    CallRecorder recorder;
    // Event, state change and variable for the object's instance.
    messages->PushStringArgument("onHit");
    messages->PushNumberArgument(3.0f);
    messages->SendMessage(object, crate->GetShortName(), 1);
    messages->PushStringArgument("Falling");
    messages->SendMessage(object, crate->GetShortName(), 2);
    messages->PushStringArgument("speed");
    messages->PushNumberArgument(7.0f);
    messages->SendMessage(object, crate->GetShortName(), 4);
    messages->PushStringArgument("missing");  // a variable the model lacks: the queue stays aligned
    messages->PushNumberArgument(8.0f);
    messages->SendMessage(object, crate->GetShortName(), 4);
    messages->PushStringArgument("onHit");
    messages->SendMessage(object, ConstString("Other"), 1);  // a model the object lacks
    SendToHero("onX");
    Frame();
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0].name, "onHit");
    EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::string>{"n:3"}));
    EXPECT_EQ(recorder.calls[1].kind, uint32_t(AIModelInstance::kCallStateChange));
    EXPECT_EQ(recorder.calls[1].name, "Falling");
    EXPECT_EQ(recorder.calls[2].name, "onX");
    AIModelInstance* instance = object->GetAIController()->GetInstanceAt(0);
    EXPECT_FLOAT_EQ(instance->GetVariables()[0].GetNumberValue(), 7.0f);

    // Inactive object, disabled instance, destroyed object: dropped without a word.
    TestSupport::LogCapture log;
    recorder.calls.clear();
    object->SetState(Object::kStateActive, false);
    messages->PushStringArgument("onHit");
    messages->SendMessage(object, crate->GetShortName(), 1);
    Frame();
    object->SetState(Object::kStateActive, true);
    instance->SetEnabled(false);
    messages->PushStringArgument("onHit");
    messages->SendMessage(object, crate->GetShortName(), 1);
    Frame();
    instance->SetEnabled(true);
    messages->PushStringArgument("onHit");
    messages->PostMessage(object, crate->GetShortName(), 1, 0.0f);
    game->DestroyRuntimeObject(object->GetID(), false);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onDeactivate"}));
    Frame();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onDeactivate"}));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MessageManagerTest, ObjectArgumentsAreTokensThatOutliveNothing) {
    CallRecorder recorder;
    Object* other = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(other, nullptr);
    messages->PushStringArgument("onX");
    messages->PushObjectArgument(other);
    messages->PushObjectArgument(nullptr);
    messages->SendMessage(player, hero->GetShortName(), 17);
    messages->PushStringArgument("onY");
    messages->PushObjectArgument(other);
    messages->SendMessage(player, hero->GetShortName(), 17);
    // The payload is the token, never the address.
    const CommandBuffer& queue = messages->GetImmediateQueue();
    const uint8_t* data = queue.GetData();
    const uint32_t token = other->GetToken();
    EXPECT_NE(std::search(data, data + queue.GetDataSize(), reinterpret_cast<const uint8_t*>(&token),
                          reinterpret_cast<const uint8_t*>(&token) + 4),
              data + queue.GetDataSize());

    recorder.onCall = [&](const Call& c) {
        if (c.name == "onX") game->DestroyRuntimeObject(other->GetID(), false);
    };
    const std::string live = "o:0/" + std::to_string(other->GetID());
    Frame();
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::string>{live, "o:0/0"}));
    // Destroyed by the first handler: the second sees no object.
    EXPECT_EQ(recorder.calls[1].arguments, (std::vector<std::string>{"o:0/0"}));
}

TEST_F(MessageManagerTest, SceneUserEventsReachTheLocalPlayerOnlyWhenPresent) {
    CallRecorder recorder;
    game->AddScene(ConstString("Level"), 0);
    Scene* scene = game->GetSceneByID(CRC32::Compute("Level"));
    ASSERT_NE(scene, nullptr);
    messages->PushStringArgument("onX");
    messages->SendMessage(scene, hero->GetShortName(), 34);
    Frame();
    EXPECT_TRUE(recorder.calls.empty());
    scene->AddUserID(player->GetID());
    messages->PushStringArgument("onX");
    messages->SendMessage(scene, hero->GetShortName(), 34);
    Frame();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"onX"}));
}

TEST_F(MessageManagerTest, RawRecordsAreCheckedBeforeTheyAreQueued) {
    TestSupport::LogCapture log;
    CallRecorder recorder;
    // A valid record to user 0, model "Hero", event "onX" with an object token that means nothing here.
    const std::vector<uint8_t> good = {
        0x1D, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'H', 'e', 'r', 'o', 0x00, 0x02,
        0x09, 0x04, 0x00, 0x00, 0x00, 'o', 'n', 'X', 0x00, 0x0A, 0x2A, 0x00, 0x00, 0x00,
    };
    ASSERT_EQ(good.size(), 2u + good[0]);
    auto append = [&](const std::vector<uint8_t>& bytes) {
        Buffer buffer;
        buffer.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        messages->AppendRawMessages(buffer);
    };
    append(good);
    Frame();
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::string>{"o:0/0"}));

    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case broken[] = {
        {"name length past the record", 7, 0x40},
        {"name without its NUL", 15, 'x'},
        {"no argument", 16, 0x00},
        {"first argument not a string", 17, 0x08},
        {"string length past the record", 18, 0x30},
        {"unknown argument tag", 26, 0x0B},
        {"unknown kind", 2, 0x40},
    };
    for (const Case& c : broken) {
        // A good record, the broken one, then good ones that the broken one's size may no longer frame:
        // the first is taken, the rest of the buffer goes with the broken record, in one line.
        std::vector<uint8_t> bytes = good;
        bytes.insert(bytes.end(), good.begin(), good.end());
        bytes[good.size() + c.at] = c.value;
        for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), good.begin(), good.end());
        log.Clear();
        recorder.calls.clear();
        append(bytes);
        Frame();
        EXPECT_EQ(log.Count('E', "Malformed AI message record dropped"), 1u) << c.what;
        EXPECT_EQ(log.CountLevel('E'), 1u) << c.what;
        EXPECT_EQ(recorder.calls.size(), 1u) << c.what;
    }

    // Zeros read as records of size 0, each malformed: the buffer costs one line, not one per two bytes.
    log.Clear();
    recorder.calls.clear();
    append(std::vector<uint8_t>(1u << 16, 0));
    append(good);
    Frame();
    EXPECT_EQ(log.Count('E', "Malformed AI message record dropped"), 1u);
    EXPECT_EQ(log.CountLevel('E'), 1u);
    EXPECT_EQ(recorder.calls.size(), 1u) << "the next buffer is taken";

    // A size that runs past the buffer: that record and the rest of the buffer go.
    std::vector<uint8_t> cut = good;
    cut.insert(cut.end(), good.begin(), good.end() - 1);
    cut.insert(cut.end(), good.begin(), good.end());
    recorder.calls.clear();
    log.Clear();
    append(cut);
    Frame();
    EXPECT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(log.CountLevel('E'), 1u);

    // Random bytes and mutated records never read outside the queue.
    std::mt19937 random(17);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 2) {
            bytes = good;
            for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        } else {
            bytes.resize(random() % 80);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        }
        append(bytes);
        Frame();
    }
}
