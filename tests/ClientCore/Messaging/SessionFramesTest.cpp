// What the client does with received session and voice frames.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameUser.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/FakeClock.h"
#include "support/KVBINTestPeer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace EngineCore;
using namespace ClientCore;
using TestSupport::KVBINTestPeer;

namespace {

std::string U32(uint32_t v) { return KVBINTestPeer::U32(v); }
std::string Frame(char kind, uint32_t user, uint32_t param, const std::string& payload, const char* tag = "SMN3") {
    return KVBINTestPeer::Frame(kind, user, param, payload, tag);
}

class SessionFrames : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBuilder::SetFrameTag("SMN3");
        network.Init(nullptr, &game);
        game.SetNetworkManager(&network);
        game.SetLocalUserID(7);
        NetworkManager::NetworkInfos* n = network.GetNetworkInfo();
        n->currentServerId = 100;
        n->gameServers.AddEmpty(100);
    }
    void Process(const std::string& bytes) {
        CommandBuffer frames;
        frames.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        EXPECT_TRUE(MessageParser::KVBIN_ProcessSessionFrames(&frames, &network));
        EXPECT_TRUE(frames.IsEmpty());
    }
    NetworkManager::NetworkInfos& Infos() { return *network.GetNetworkInfo(); }

    GameManager game;
    NetworkManager network;
};

TEST_F(SessionFrames, PingIsAnsweredByOnePong) {
    Process(Frame('S', 0, kSessionPing, ""));
    EXPECT_EQ(network.GetKVBINConnectionManager()->GetOutputQueueSize(), 17u);
}

// A Pong measures the round trip of the Ping it answers; one that answers no Ping (a server's own, or a
// second answer) measures nothing, however long ago the last Ping went out.
TEST_F(SessionFrames, PongRecordsTheDelaysOfThePingItAnswers) {
    TestSupport::FakeClock clock;
    NetworkManager::ServerInfos* server = network.GetCurrentServerInfo();
    server->averagePingDelay = 0.2f;
    Buffer ping;
    ASSERT_TRUE(MessageBuilder::KVBIN_WriteSessionCommand(&game, kSessionPing, &ping));
    clock.AdvanceNanoseconds(400000000ull);
    Process(Frame('S', 0, kSessionPong, ""));
    EXPECT_FLOAT_EQ(server->currentPingDelay, 0.4f);
    EXPECT_FLOAT_EQ(server->averagePingDelay, 0.3f);

    struct Case {
        const char* what;
        uint64_t waitNs;
    };
    const Case unanswered[] = {
        {"a second Pong for the same Ping", 100000000ull},
        {"a Pong a minute later", 60000000000ull},
    };
    for (const Case& c : unanswered) {
        clock.AdvanceNanoseconds(c.waitNs);
        Process(Frame('S', 0, kSessionPong, ""));
        EXPECT_FLOAT_EQ(server->currentPingDelay, 0.4f) << c.what;
        EXPECT_FLOAT_EQ(server->averagePingDelay, 0.3f) << c.what;
    }
}

TEST_F(SessionFrames, ApplicationListAndLocalUser) {
    Infos().currentSessionId = 0;
    Process(Frame('S', 0, kSessionApplication,
                  U32(2) + KVBINTestPeer::Str("room") + U32(3) + KVBINTestPeer::Str("lobby") + U32(0) + "U" + U32(77)));
    NetworkManager::ServerInfos* server = network.GetCurrentServerInfo();
    ASSERT_EQ(server->sessions.GetCount(), 2u);
    EXPECT_EQ(server->sessions.Get(CRC32::Compute("room"))->userCount, 3u);
    EXPECT_EQ(Infos().serverStatus, 2u);
    EXPECT_EQ(Infos().sessionStatus, 0u);
    EXPECT_EQ(game.GetLocalUserID(), 77u);
    ASSERT_NE(game.GetPendingUsers().Get(77), nullptr);
    EXPECT_EQ(*game.GetPendingUsers().Get(77), 0u);

    // An empty Application frame changes nothing.
    Infos().serverStatus = 1;
    Process(Frame('S', 0, kSessionApplication, ""));
    EXPECT_EQ(Infos().serverStatus, 1u);
}

// A session list that names the local user anew: the new id is the local user's and the old one names
// nobody, so nothing pending or recorded under it stays to become a remote user; nor does the rename tell
// the server the local user left. Other users are untouched.
TEST_F(SessionFrames, ARenameLeavesNothingUnderTheOldId) {
    game.AddGameUser(7);  // the local user's record, as the frame step makes it
    Process(Frame('S', 12, kSessionJoin, ""));
    std::string lists;
    for (uint32_t id : {8u, 9u, 10u}) lists += Frame('S', 0, kSessionApplication, U32(0) + "U" + U32(id));
    Process(lists);
    EXPECT_EQ(game.GetLocalUserID(), 10u);
    EXPECT_EQ(game.GetGameUser(7), nullptr);
    ASSERT_EQ(game.GetPendingUsers().GetCount(), 2u);
    EXPECT_NE(game.GetPendingUsers().Get(10), nullptr);
    EXPECT_NE(game.GetPendingUsers().Get(12), nullptr);
    EXPECT_EQ(network.GetKVBINConnectionManager()->GetOutputQueueSize(), 0u);
    // Naming the local user by its own id again changes nothing.
    Process(Frame('S', 0, kSessionApplication, U32(0) + "U" + U32(10)));
    EXPECT_EQ(game.GetPendingUsers().GetCount(), 2u);
}

TEST_F(SessionFrames, UsersJoinEnterAndLeave) {
    Process(Frame('S', 7, kSessionJoin, ""));
    EXPECT_EQ(Infos().sessionStatus, 2u);
    Process(Frame('S', 9, kSessionEnterScene, U32(5)));
    ASSERT_NE(game.GetPendingUsers().Get(9), nullptr);
    EXPECT_EQ(*game.GetPendingUsers().Get(9), 5u);
    GameUser* known = game.AddGameUser(11);
    Process(Frame('S', 11, kSessionEnterScene, U32(6)) + Frame('S', 11, kSessionLeaveScene, "") +
            Frame('S', 12, kSessionLeave, ""));
    EXPECT_EQ(known->GetSceneId(), 0u);
    ASSERT_EQ(game.GetUsersToRemove().GetCount(), 1u);
    EXPECT_EQ(game.GetUsersToRemove()[0], 12u);
    Process(Frame('S', 7, kSessionLeave, ""));
    EXPECT_EQ(Infos().sessionStatus, 0u);
    Infos().serverStatus = 2;
    Process(Frame('S', 0, kSessionResetStates, ""));
    EXPECT_EQ(Infos().serverStatus, 0u);
}

TEST_F(SessionFrames, DamagedPayloadsChangeNothing) {
    TestSupport::LogCapture log;
    // An EnterScene without its scene id, a list longer than its frame, a name without its NUL.
    Process(Frame('S', 9, kSessionEnterScene, "ab"));
    Process(Frame('S', 0, kSessionApplication, U32(1000)));
    Process(Frame('S', 0, kSessionApplication, U32(1) + U32(3) + "abc" + U32(1)));
    EXPECT_EQ(game.GetPendingUsers().Get(9), nullptr);
    EXPECT_EQ(Infos().serverStatus, 0u);
    EXPECT_EQ(log.Count('E', "Malformed session frame dropped"), 3u);
    // Without a game manager nothing is read.
    NetworkManager bare;
    CommandBuffer frames;
    EXPECT_FALSE(MessageParser::KVBIN_ProcessSessionFrames(&frames, &bare));
}

TEST_F(SessionFrames, ACallAppliesTheFramesThatFitInItsBudget) {
    // A thousand Pings: a budget of a hundred frames answers a hundred, and the rest waits in order.
    std::string pings;
    for (int i = 0; i < 1000; ++i) pings += Frame('S', 0, kSessionPing, "");
    CommandBuffer frames;
    frames.AddData(static_cast<uint32_t>(pings.size()), pings.data());
    KVBINConnectionManager* bin = network.GetKVBINConnectionManager();
    EXPECT_TRUE(MessageParser::KVBIN_ProcessSessionFrames(&frames, &network, 100 * 17));
    EXPECT_EQ(bin->GetOutputQueueSize(), 100u * 17);
    EXPECT_EQ(frames.GetDataSize(), 900u * 17);
    EXPECT_TRUE(MessageParser::KVBIN_ProcessSessionFrames(&frames, &network));
    EXPECT_EQ(bin->GetOutputQueueSize(), 1000u * 17);
    EXPECT_TRUE(frames.IsEmpty());
    // A frame larger than the budget is still applied, alone.
    const std::string big = Frame('S', 9, kSessionEnterScene, U32(5)) + Frame('S', 10, kSessionEnterScene, U32(6));
    frames.AddData(static_cast<uint32_t>(big.size()), big.data());
    EXPECT_TRUE(MessageParser::KVBIN_ProcessSessionFrames(&frames, &network, 1));
    EXPECT_NE(game.GetPendingUsers().Get(9), nullptr);
    EXPECT_EQ(game.GetPendingUsers().Get(10), nullptr);

    // The same for voice frames, counted by their whole size.
    game.AddGameUser(9);
    const std::string voice = Frame('N', 9, 0, U32(2) + U32(8000) + "hi");
    std::string voices;
    for (int i = 0; i < 1000; ++i) voices += voice;
    Buffer bytes;
    bytes.AddData(static_cast<uint32_t>(voices.size()), voices.data());
    EXPECT_TRUE(MessageParser::KVBIN_ProcessStreamFrames(&bytes, &network, 100 * static_cast<uint32_t>(voice.size())));
    EXPECT_EQ(game.GetGameUser(9)->GetVoiceData().GetDataSize(), 200u);
    EXPECT_EQ(bytes.GetDataSize(), 900u * voice.size());
}

TEST_F(SessionFrames, APeerCannotMakeTheClientHoldMoreSessionsOrUsersThanItKeeps) {
    TestSupport::FakeClock clock;  // no second passes: each kind of drop is told once
    TestSupport::LogCapture log;
    // A list longer than a server record keeps: cut, and what follows the list is still read.
    std::string list = U32(NetworkManager::kMaxSessions + 10);
    for (uint32_t i = 0; i < NetworkManager::kMaxSessions + 10; ++i)
        list += KVBINTestPeer::Str("s" + std::to_string(i)) + U32(i);
    Process(Frame('S', 0, kSessionApplication, list + "U" + U32(77)));
    EXPECT_EQ(network.GetCurrentServerInfo()->sessions.GetCount(), NetworkManager::kMaxSessions);
    EXPECT_NE(network.GetCurrentServerInfo()->sessions.Get(CRC32::Compute("s0")), nullptr);
    EXPECT_EQ(game.GetLocalUserID(), 77u);
    EXPECT_EQ(log.Count('E', "Session list too long: 10 dropped"), 1u);

    // Joins and leaves of ever-new users: past kMaxUsers they are dropped, told by one line.
    std::string joins, leaves;
    for (uint32_t id = 1000; id < 1000 + GameManager::kMaxUsers + 100; ++id) {
        joins += Frame('S', id, kSessionJoin, "");
        leaves += Frame('S', id, kSessionLeave, "");
    }
    Process(joins);
    Process(leaves);
    EXPECT_EQ(game.GetPendingUsers().GetCount(), GameManager::kMaxUsers);
    EXPECT_EQ(game.GetUsersToRemove().GetCount(), GameManager::kMaxUsers);
    EXPECT_EQ(log.Count('E', "Too many users in the session: 1 dropped"), 1u);
    EXPECT_EQ(log.CountLevel('E'), 2u);
    // The local user is always taken.
    game.SetLocalUserID(5);
    EXPECT_TRUE(game.AddPendingUser(5, 0));
}

TEST_F(SessionFrames, VoiceWaitsUntilWhole) {
    GameUser* user = game.AddGameUser(9);
    const std::string frame = Frame('N', 9, 0, U32(6) + U32((1u << 16) | 8000u) + "voice!");
    Buffer bytes;
    bytes.AddData(20, frame.data());
    EXPECT_TRUE(MessageParser::KVBIN_ProcessStreamFrames(&bytes, &network));
    EXPECT_EQ(bytes.GetDataSize(), 20u);
    EXPECT_TRUE(user->GetVoiceData().IsEmpty());
    bytes.AddData(static_cast<uint32_t>(frame.size() - 20), frame.data() + 20);
    EXPECT_TRUE(MessageParser::KVBIN_ProcessStreamFrames(&bytes, &network));
    EXPECT_TRUE(bytes.IsEmpty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(user->GetVoiceData().GetData()), 6), "voice!");
    EXPECT_EQ(user->GetVoiceRate(), 8000u);
    EXPECT_EQ(user->GetVoiceFormat(), 1u);
    // A data length beyond the frame is damage: dropped, and the buffer does not stall on it.
    bytes.Empty(false);
    const std::string bad = Frame('N', 9, 0, U32(1000) + U32(0) + "xy");
    bytes.AddData(static_cast<uint32_t>(bad.size()), bad.data());
    EXPECT_TRUE(MessageParser::KVBIN_ProcessStreamFrames(&bytes, &network));
    EXPECT_LT(bytes.GetDataSize(), bad.size());
}

}  // namespace

namespace {

TEST_F(SessionFrames, RandomSessionAndStreamBytesStayInBounds) {
    TestSupport::LogCapture log;
    std::mt19937 random(99);
    const uint32_t codes[] = {1, 2, 4, 16, 32, 64, 256, 512, 1024, 7};
    game.AddGameUser(9);
    for (int round = 0; round < 300; ++round) {
        std::string payload(random() % 40, '\0');
        for (char& c : payload) c = static_cast<char>(random() % 4 == 0 ? 'U' : random());
        if (random() % 2) payload = U32(random() % 4) + payload;
        CommandBuffer frames;
        const std::string bytes = Frame('S', random() % 12, codes[random() % 10], payload);
        frames.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        EXPECT_TRUE(MessageParser::KVBIN_ProcessSessionFrames(&frames, &network));
        Buffer stream;
        const std::string voice = Frame('N', 9, 0, U32(random() % 64) + U32(random()) + payload);
        stream.AddData(static_cast<uint32_t>(voice.size() - random() % 8), voice.data());
        EXPECT_TRUE(MessageParser::KVBIN_ProcessStreamFrames(&stream, &network));
        EXPECT_LE(stream.GetDataSize(), voice.size());
    }
}

}  // namespace
