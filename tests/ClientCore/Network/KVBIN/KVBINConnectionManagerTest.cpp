// The binary-protocol connection manager against a peer on 127.0.0.1, and the synchronisation of the
// kernel's network record that drives it.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameUser.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/KVBIN/KVBINRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/NameLookUp.h"
#include "support/FakeClock.h"
#include "support/LoopbackServer.h"
#include "support/KVBINTestPeer.h"
#include "support/LogCapture.h"
#include "support/SilentNameServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace EngineCore;
using namespace ClientCore;
using TestSupport::KVBINTestPeer;
using TestSupport::PumpUntil;

namespace {

std::string U32(uint32_t v) { return KVBINTestPeer::U32(v); }
std::string Frame(char kind, uint32_t user, uint32_t param, const std::string& payload) {
    return KVBINTestPeer::Frame(kind, user, param, payload);
}

class KVBINTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::GetInstance()->Init(1);
        game.SetLocalUserID(7);
        game.SetApplicationID(5);
        network = new NetworkManager;
        network->Init(Kernel::GetInstance(), &game);
        game.SetNetworkManager(network);
        bin = network->GetKVBINConnectionManager();
    }
    void TearDown() override {
        // The game manager outlives the network manager: the local user's record must not reach it.
        game.SetNetworkManager(nullptr);
        delete network;
        Kernel::GetInstance()->Shutdown();
    }
    // Frames until the peer holds at least count bytes on connection index.
    bool PeerGets(KVBINTestPeer& peer, size_t count, size_t index = 0) {
        return PumpUntil([&] { return peer.Received(index).size() >= count; }, [&] { network->Update(); });
    }
    // Frames that move a fake clock a quarter of a second each. In the retry tests only the test moves the
    // clock: a worker's sleep must not, or a wait for that worker to stop (bounded on the same clock) would
    // run out at once while the worker is still in the middle of its pass.
    std::function<void()> QuarterSecondTicks(TestSupport::FakeClock& clock) {
        return [this, &clock] {
            clock.AdvanceNanoseconds(250000000ull);
            network->Update();
        };
    }
    Kernel::NetworkInfos& K() { return *Kernel::GetInstance()->GetNetworkInfos(); }
    NetworkManager::NetworkInfos& N() { return *network->GetNetworkInfo(); }

    GameManager game;
    NetworkManager* network = nullptr;
    KVBINConnectionManager* bin = nullptr;
};

TEST_F(KVBINTest, ConnectAnnouncesPingsAndDisconnectLeaves) {
    KVBINTestPeer peer;
    // A frame queued before the connection goes out first, then the Application announcement.
    Buffer early;
    const std::string earlyFrame = Frame('M', 7, 9, "x");
    early.AddData(static_cast<uint32_t>(earlyFrame.size()), earlyFrame.data());
    bin->SendMessages(early);
    bin->SetServer(String("127.0.0.1"), peer.Port());
    const std::string application = Frame('S', 7, kSessionApplication, U32(5));
    ASSERT_TRUE(PeerGets(peer, earlyFrame.size() + application.size()));
    EXPECT_EQ(peer.Received(), earlyFrame + application);

    // The server pings: the client answers with one Pong.
    peer.Send(Frame('S', 0, kSessionPing, ""));
    ASSERT_TRUE(PeerGets(peer, earlyFrame.size() + application.size() + 17));
    EXPECT_EQ(peer.Received().substr(earlyFrame.size() + application.size()), Frame('S', 7, kSessionPong, ""));

    // Disconnect: Leave and Application go out (38 bytes), then every status and id is 0 on both sides.
    N().serverStatus = N().sessionStatus = 2;
    N().currentServerId = 3;
    K().currentServerStatus = 2;
    const size_t before = peer.Received().size();
    bin->SetServer(String(), 0xFFFF);
    ASSERT_TRUE(PeerGets(peer, before + 38));
    EXPECT_EQ(peer.Received().substr(before), Frame('S', 7, kSessionLeave, "") + application);
    EXPECT_EQ(N().serverStatus + N().sessionStatus + N().currentServerId, 0u);
    EXPECT_EQ(K().currentServerStatus, 0u);
    EXPECT_FALSE(bin->GetServerRequest()->Connected());
}

TEST_F(KVBINTest, SceneChangesOfTheUserAreSentOnlyWhileTheSessionIsConnected) {
    KVBINTestPeer peer;
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));  // the Application announcement
    Game* running = new Game;
    game.AttachGame(running, String(""));
    ASSERT_NE(running->GetCurrentPlayer(), nullptr);
    Scene* first = Kernel::GetInstance()->GetSceneFactory()->CreateScene(String("First"));
    Scene* second = Kernel::GetInstance()->GetSceneFactory()->CreateScene(String("Second"));
    ASSERT_TRUE(first && second);
    size_t seen = peer.Received().size();
    auto sent = [&](const std::string& frame) {
        const bool arrived = PeerGets(peer, seen + frame.size());
        const std::string got = peer.Received().substr(seen);
        seen = peer.Received().size();
        return arrived && got == frame;
    };

    // Connected to a server and in a session, as after their answers.
    N().serverStatus = N().sessionStatus = 2;
    K().currentServerStatus = K().currentSessionStatus = 2;
    running->SetCurrentUserScene(first);
    EXPECT_TRUE(sent(Frame('S', 7, kSessionEnterScene, U32(first->GetID()))));
    running->SetCurrentUserScene(second);
    EXPECT_TRUE(sent(Frame('S', 7, kSessionEnterScene, U32(second->GetID()))));
    running->SetCurrentUserScene(nullptr);
    EXPECT_TRUE(sent(Frame('S', 7, kSessionLeaveScene, "")));

    // Not connected to a session: nothing goes out (a ping answer shows the connection still carries frames).
    N().sessionStatus = 1;
    K().currentSessionStatus = 1;
    running->SetCurrentUserScene(first);
    running->SetCurrentUserScene(nullptr);
    peer.Send(Frame('S', 0, kSessionPing, ""));
    EXPECT_TRUE(sent(Frame('S', 7, kSessionPong, "")));

    game.AttachGame(nullptr, String(""));
    running->Release();
    first->Release();
    second->Release();
}

TEST_F(KVBINTest, ApplicationAnswerConnectsTheServer) {
    KVBINTestPeer peer;
    N().currentServerId = 100;
    N().gameServers.AddEmpty(100);
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));
    peer.Send(Frame('S', 0, kSessionApplication, U32(1) + KVBINTestPeer::Str("room") + U32(3)));
    ASSERT_TRUE(PumpUntil([&] { return N().serverStatus == 2; }, [&] { network->Update(); }));
    EXPECT_EQ(network->GetCurrentServerInfo()->sessions.GetCount(), 1u);
}

// A worker with no server to reach (frames queued before any server is set) ends, and the statuses drop
// to 0; a refused server is no such end (it is tried again, below).
TEST_F(KVBINTest, AWorkerWithoutAServerEndsAndClearsTheStatuses) {
    N().serverStatus = 1;
    N().currentServerId = 4;
    Buffer frames;
    frames.AddData(1, "x");
    bin->SendMessages(frames);
    ASSERT_TRUE(PumpUntil([&] { return !bin->IsRunning(); }, [] {}));
    network->Update();
    EXPECT_EQ(N().serverStatus, 0u);
    EXPECT_EQ(N().currentServerId, 0u);
    // A send starts the worker again: it ends once more and clears the statuses again.
    N().serverStatus = 1;
    N().currentServerId = 4;
    bin->SendMessages(frames);
    ASSERT_TRUE(PumpUntil([&] { return N().serverStatus == 0; }, [&] { network->Update(); }));
    EXPECT_EQ(N().currentServerId, 0u);
}

TEST_F(KVBINTest, ResetKeepsTheWorkerRunningWithNewConnections) {
    KVBINTestPeer peer;
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));
    bin->Reset();
    ASSERT_NE(bin->GetServerRequest(), nullptr);
    // Fresh connections: no host, not connected (the old one was).
    EXPECT_TRUE(bin->GetServerRequest()->GetHost().IsEmpty());
    EXPECT_FALSE(bin->GetServerRequest()->Connected());
    // The Leave went out to the peer.
    ASSERT_TRUE(PeerGets(peer, 21 + 38));
}

TEST_F(KVBINTest, HostileBytesFromThePeer) {
    TestSupport::LogCapture log;
    KVBINTestPeer peer;
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));
    // A frame length no frame has, noise, a truncated session payload, then a good Ping.
    peer.Send(std::string("SMN3S") + U32(0x7FFFFFFF) + U32(0) + U32(0) + std::string(5000, '\x5A') +
              Frame('S', 9, kSessionEnterScene, "a") + Frame('S', 0, kSessionPing, ""));
    ASSERT_TRUE(PeerGets(peer, 21 + 17));
    EXPECT_EQ(peer.Received().substr(21), Frame('S', 7, kSessionPong, ""));
    EXPECT_EQ(game.GetPendingUsers().Get(9), nullptr);
    EXPECT_GE(log.CountLevel('E'), 2u);
}

// A script that names a server by an address that cannot be used here (an IPv6 address, no host, a port
// outside 1..65535 or one that is not a number) hears one line naming it, and nothing is tried.
TEST_F(KVBINTest, AnAddressThatCannotBeUsedIsRefusedByName) {
    struct Case {
        const char* address;
        const char* reason;
    };
    const char* const ipv6 = "IPv6 addresses cannot be used (only IPv4 addresses and host names)";
    const char* const port = "the port is not a number from 1 to 65535";
    const std::vector<Case> cases = {
        {"::1:5354", ipv6},        {"[::1]:5354", ipv6},          {"127.0.0.1:70000", port},
        {"127.0.0.1:0", port},     {"127.0.0.1:", port},          {"127.0.0.1:53x4", port},
        {":5354", "it names no host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        TestSupport::LogCapture log;
        const uint32_t id = CRC32::Compute(c.address);
        K().servers.AddEmpty(id);
        K().servers.Get(id)->name = c.address;
        K().currentServer = id;
        K().currentServerStatus = 1;
        network->Update();
        network->Update();
        EXPECT_EQ(log.Count('E', std::string("Game server address '") + c.address + "' refused: " + c.reason), 1u);
        EXPECT_EQ(log.CountLevel('E'), 1u);
        EXPECT_EQ(N().serverStatus, 0u);
        EXPECT_EQ(K().currentServerStatus, 0u);
        EXPECT_FALSE(bin->IsRunning());
        EXPECT_TRUE(bin->GetServerRequest()->GetHost().IsEmpty());
    }
}

TEST_F(KVBINTest, ScriptRequestsReachTheBinaryConnection) {
    KVBINTestPeer peer;
    // A script asks for a server named by address: the client adds it and connects.
    const std::string name = "127.0.0.1:" + std::to_string(peer.Port());
    const uint32_t id = CRC32::Compute(name.c_str());
    K().servers.AddEmpty(id);
    K().servers.Get(id)->name = name.c_str();
    K().currentServer = id;
    K().currentServerStatus = 1;
    network->Update();
    EXPECT_EQ(N().currentServerId, id);
    EXPECT_EQ(N().serverStatus, 1u);
    EXPECT_EQ(K().currentServerStatus, 1u);
    ASSERT_NE(N().gameServers.Get(id), nullptr);
    EXPECT_EQ(N().gameServers.Get(id)->port, peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));
    peer.Send(Frame('S', 0, kSessionApplication, U32(0)));
    ASSERT_TRUE(PumpUntil([&] { return K().currentServerStatus == 2; }, [&] { network->Update(); }));

    // A session request while connected sends Join (with its Application frame).
    const uint32_t session = CRC32::Compute("room");
    K().servers.Get(id)->sessions.AddEmpty(session);
    K().servers.Get(id)->sessions.Get(session)->name = "room";
    K().currentSession = session;
    K().currentSessionStatus = 1;
    network->Update();
    EXPECT_EQ(N().sessionStatus, 1u);
    const std::string join = Frame('S', 7, kSessionJoin, U32(5) + KVBINTestPeer::Str("room")) +
                             Frame('S', 7, kSessionApplication, U32(5));
    ASSERT_TRUE(PeerGets(peer, 21 + join.size()));
    EXPECT_EQ(peer.Received().substr(21), join);
    // The requested session stays in the kernel's list although the server did not list it.
    EXPECT_NE(K().servers.Get(id)->sessions.Get(session), nullptr);
}

}  // namespace

namespace {

TEST_F(KVBINTest, VoiceTravelsOnTheStreamConnection) {
    GameUser* user = game.AddGameUser(9);
    KVBINTestPeer peer;
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));
    // While the stream connection is closed, voice frames on the server connection reach their user.
    const std::string first = Frame('N', 9, 0, U32(2) + U32(8000) + "hi");
    peer.Send(first);
    ASSERT_TRUE(PumpUntil([&] { return user->GetVoiceData().GetDataSize() == 2; }, [&] { network->Update(); }));

    // Queued voice opens the stream connection, which carries it to the peer's second connection.
    Buffer voice;
    const std::string out = Frame('N', 7, 0, U32(3) + U32(8000) + "abc");
    voice.AddData(static_cast<uint32_t>(out.size()), out.data());
    bin->SendStream(voice);
    ASSERT_TRUE(PeerGets(peer, out.size(), 1));
    EXPECT_EQ(peer.Received(1), out);
    // Raw bytes from the stream connection, split anywhere, are put back together.
    const std::string second = Frame('N', 9, 0, U32(4) + U32(8000) + "more");
    peer.Send(second.substr(0, 10), 1);
    network->Update();
    peer.Send(second.substr(10), 1);
    ASSERT_TRUE(PumpUntil([&] { return user->GetVoiceData().GetDataSize() == 6; }, [&] { network->Update(); }));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(user->GetVoiceData().GetData()), 6), "himore");
}

}  // namespace

namespace {

TEST_F(KVBINTest, KeepAlivePingsThenReconnects) {
    TestSupport::FakeClock clock;
    KVBINTestPeer peer;
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));
    // Ten quiet seconds: a Ping. Ten more without an answer: the connection is opened again. The worker may
    // still be busy with its first frames when the clock moves, so the clock moves on until each happens.
    auto quietSeconds = [&] {
        clock.AdvanceNanoseconds(11000000000ull);
        network->Update();
    };
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= 21 + 17; }, quietSeconds));
    EXPECT_EQ(peer.Received().substr(21, 17), Frame('S', 7, kSessionPing, ""));
    ASSERT_TRUE(PumpUntil([&] { return peer.Accepted() >= 2; }, quietSeconds));
}

}  // namespace

namespace {

// Runs stop (a call that waits for the worker) on a thread of its own and waits for it with a generous
// limit, so that a worker that does not stop fails the test instead of hanging it.
bool StopsInTime(const std::function<void()>& stop) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
        stop();
        done = true;
    });
    const bool ended = PumpUntil([&] { return done.load(); }, [] {});
    caller.join();
    return ended;
}

// A disconnect or a reset (a restart, a pack switch) while the worker waits for a connection that never
// completes, or for the look-up of a name that a name server never answers, ends the attempt at once: the
// worker stops within its bound, the connections go (a reset's new ones have no host), and a look-up is left
// to end on its own. Before, a look-up held the worker past the bound: the disconnect kept the server set
// and the reset kept the old connections.
TEST_F(KVBINTest, AStopEndsAConnectionThatNeverCompletesAndALookUpThatNeverEnds) {
    struct Stop {
        const char* name;
        std::function<void(KVBINConnectionManager*)> stop;
    };
    const Stop stops[] = {
        {"disconnect", [](KVBINConnectionManager* b) { b->SetServer(String(), 0xFFFF); }},
        {"reset", [](KVBINConnectionManager* b) { b->Reset(); }},
    };
    for (const bool lookUp : {false, true}) {
        for (const Stop& c : stops) {
            SCOPED_TRACE(std::string(c.name) + (lookUp ? ", a name looked up" : ", a connection under way"));
            TestSupport::LogCapture log;
            TestSupport::SilentNames silent;
            TestSupport::StalledListener stalled;
            ASSERT_NE(stalled.Port(), 0);
            bin->SetServer(String(lookUp ? "game.silent" : "127.0.0.1"), stalled.Port());
            ASSERT_TRUE(PumpUntil([&] { return lookUp ? silent.Held() > 0 : stalled.Waiting() > 0; }, [] {}));
            EXPECT_TRUE(StopsInTime([&] { c.stop(bin); }));
            EXPECT_TRUE(bin->GetServerRequest()->GetHost().IsEmpty());
            EXPECT_FALSE(bin->GetServerRequest()->Connected());
            EXPECT_EQ(stalled.Waiting(), 0);  // the attempt's socket is closed
            EXPECT_EQ(silent.Held(), lookUp ? 1 : 0);
            EXPECT_EQ(log.CountLevel('E'), 0u);
        }
    }
    EXPECT_TRUE(PumpUntil([&] { return !bin->IsRunning(); }, [] {}));
}

TEST_F(KVBINTest, AFloodOfSmallFramesLeavesTheFrameItsTimeAndStopsAtOnce) {
    struct Case {
        const char* name;
        std::string frame;
        const char* drop;
    };
    const Case cases[] = {
        {"Ping", Frame('S', 0, kSessionPing, ""), "Binary session input full: "},
        {"Application", Frame('S', 0, kSessionApplication, U32(1) + KVBINTestPeer::Str("room") + U32(3)),
         "Binary session input full: "},
        {"Stream", Frame('N', 9, 0, U32(2) + U32(8000) + "hi"), "Binary stream input full: "},
        // An event for the local user: size 21, kind 0x11, target 7, model "M", one argument: the handler.
        {"Message",
         Frame('M', 9, 7, std::string("\x15\x00\x11", 3) + U32(7) + KVBINTestPeer::Str("M") + "\x01\x09" +
                              KVBINTestPeer::Str("onX")),
         "Binary message input full: "},
    };
    N().currentServerId = 100;
    N().gameServers.AddEmpty(100);
    game.AddGameUser(9);
    Game* running = new Game;
    game.AttachGame(running, String(""));
    MessageManager* messages = running->GetMessageManager();
    ASSERT_NE(messages, nullptr);
    for (const Case& c : cases) {
        TestSupport::LogCapture log;
        std::string block;
        for (int i = 0; i < 4096; ++i) block += c.frame;
        // As fast as the socket takes them, and nothing read back.
        TestSupport::LoopbackServer flood([&](TestSupport::LoopbackConnection& connection) {
            connection.WriteRepeatedly(block);
        }, 1);
        const auto start = std::chrono::steady_clock::now();
        bin->SetServer(String("127.0.0.1"), flood.Port());
        // Frames go on until the client has had to drop what it could not take, and a while longer; each
        // hands the game at most its share of the messages.
        int frames = 0;
        uint32_t largestShare = 0;
        ASSERT_TRUE(PumpUntil([&] { return log.CountContaining('E', c.drop) > 0 && frames >= 50; },
                              [&] {
                                  network->Update();
                                  const uint32_t share = messages->GetImmediateQueue().GetDataSize();
                                  if (share > largestShare) largestShare = share;
                                  messages->DispatchMessages();
                                  ++frames;
                              },
                              60000))
            << c.name;
        EXPECT_LE(largestShare, KVBINConnectionManager::kMaxMessageBytesPerFrame) << c.name;
        if (std::string(c.name) == "Message") {
            EXPECT_GT(largestShare, 0u);
            EXPECT_EQ(log.Count('E', "Malformed AI message record dropped"), 0u);
        }
        EXPECT_TRUE(StopsInTime([&] { bin->SetServer(String(), 0xFFFF); })) << c.name;
        EXPECT_FALSE(bin->IsRunning()) << c.name;
        // The drops are told once a second at most.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const char* drop : {"Binary session input full: ", "Binary stream input full: ",
                                 "Binary message input full: ", "Binary output queue full: "})
            EXPECT_LE(log.CountContaining('E', drop), 1 + static_cast<size_t>(seconds)) << c.name << ": " << drop;
        flood.Stop();
    }
    game.AttachGame(nullptr, String(""));
    running->Release();
}

// A game server whose session lists name the local user by a new id each time, thousands of times, while
// another user is in the session. The local player follows every rename and stays the one local player, the
// other user keeps its player, and no rename leaves a user behind: the game's players and the client's users
// stay two, and the engine's memory does not grow with the renames.
TEST_F(KVBINTest, RenamingTheLocalUserWithoutEndMakesNoNewUsers) {
    N().currentServerId = 100;
    N().gameServers.AddEmpty(100);
    Game* running = new Game;
    game.AttachGame(running, String(""));
    GamePlayer* local = running->GetCurrentPlayer();
    ASSERT_NE(local, nullptr);
    KVBINTestPeer peer(1);
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, 21));
    const auto frame = [&] {
        network->Update();
        game.Update();
    };
    peer.Send(Frame('S', 900, kSessionJoin, ""));
    ASSERT_TRUE(PumpUntil([&] { return running->GetPlayer(900) != nullptr; }, frame));

    // Rounds of 2,000 renames, sent at once: a frame applies a few hundred of them.
    uint32_t next = 1000;
    const auto renames = [&] {
        std::string lists;
        for (uint32_t i = 0; i < 2000; ++i) lists += Frame('S', 0, kSessionApplication, U32(0) + "U" + U32(next++));
        peer.Send(lists);
        const uint32_t last = next - 1;
        return PumpUntil([&] { return game.GetLocalUserID() == last; }, frame);
    };
    ASSERT_TRUE(renames());
    const int64_t bytes = Memory::GetAllocatedBytes();
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(renames()) << round;
    const int64_t growth = static_cast<int64_t>(Memory::GetAllocatedBytes()) - bytes;

    const uint32_t last = next - 1;
    EXPECT_EQ(running->GetPlayerCount(), 2u);
    EXPECT_EQ(game.GetGameUserCount(), 2u);
    EXPECT_NE(game.GetGameUser(900), nullptr);
    EXPECT_NE(running->GetPlayer(900), nullptr);
    EXPECT_EQ(running->GetCurrentPlayer(), local);
    EXPECT_EQ(running->GetPlayer(last), local);
    EXPECT_EQ(local->GetID(), last);
    // Growth here is the input buffers' room, not a record a rename: a player alone costs more than that.
    EXPECT_LT(growth, 6000 * 64);
    game.AttachGame(nullptr, String(""));
    running->Release();
}

// A worker held up outside this code (the host's wake-up callback) is left behind by a reset after the
// bound, and a server set meanwhile waits for it without a wait of its own; both are carried out once it has
// ended. Before, the server set was dropped, and the worker's connections kept the server from before the
// reset.
TEST_F(KVBINTest, AWorkerHeldUpOutsideIsLeftBehindByResetAndServerSet) {
    // The host's wake-up callback holds the worker (after a refused connection) until the test lets go.
    struct Hold {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
    } hold;
    network->SetWakeUpCallback(
        [](void* data) {
            Hold* h = static_cast<Hold*>(data);
            h->entered = true;
            // Held for as long as the test needs, however loaded the machine: only the test lets go.
            while (!h->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        },
        &hold);
    struct LetGo {
        Hold& hold;
        ~LetGo() { hold.release = true; }
    } letGoAtEnd{hold};
    TestSupport::RefusingPort refusing;
    KVBINTestPeer peer;
    const std::string application = Frame('S', 7, kSessionApplication, U32(5));
    bin->SetServer(String("127.0.0.1"), refusing.Port());
    ASSERT_TRUE(PumpUntil([&] { return hold.entered.load(); }, [] {}));
    {
        TestSupport::LogCapture log;
        bin->Reset();
        // Reset went on without the worker, and left it its connections (fresh ones would have no host).
        EXPECT_TRUE(bin->IsRunning());
        EXPECT_EQ(std::string(bin->GetServerRequest()->GetHost().GetBuffer()), "127.0.0.1");
        EXPECT_EQ(log.Count('E', "Binary connection worker still busy after 2000 ms: going on without it"), 1u);
        // Nothing starts a second worker while it runs.
        bin->SendCommand(kSessionPing);
        EXPECT_EQ(log.CountLevel('E'), 1u);
        // A server set meanwhile is not waited for again.
        bin->SetServer(String("127.0.0.1"), peer.Port());
        EXPECT_EQ(log.CountLevel('E'), 1u);
        EXPECT_TRUE(bin->IsRunning());
    }
    // Once the worker has ended, the frames carry out the reset and the server set: new connections reach
    // the server, and announce the client.
    hold.release = true;
    ASSERT_TRUE(PeerGets(peer, application.size()));
    EXPECT_NE(peer.Received().find(application), std::string::npos);
    EXPECT_EQ(peer.Accepted(), 1);
    bin->SetServer(String(), 0xFFFF);
    ASSERT_TRUE(PumpUntil([&] { return !bin->IsRunning(); }, [] {}));
    // Once it has ended, a reset recreates the connections as usual.
    bin->Reset();
    EXPECT_NE(bin->GetServerRequest(), nullptr);
    EXPECT_TRUE(bin->GetServerRequest()->GetHost().IsEmpty());
    network->SetWakeUpCallback(nullptr, nullptr);
}

}  // namespace

namespace {

using TestSupport::LoopbackConnection;
using TestSupport::LoopbackServer;

// The Application announcement that opens every server connection of the fixture's client.
const std::string kApplication = Frame('S', 7, kSessionApplication, U32(5));

std::string Server(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A server that ends the first connection after the client's announcement, by an orderly close or a reset:
// the client notices it on the pass that meets it (not 20 s later, by the keep-alive), says so, and opens
// the connection again, which announces the application anew.
TEST_F(KVBINTest, AConnectionTheServerEndsIsNoticedAtOnceAndOpenedAgain) {
    struct Case {
        const char* name;
        void (*end)(LoopbackConnection&);
        const char* line;
    };
    const Case cases[] = {
        {"closed", [](LoopbackConnection& c) { c.Close(); }, "closed by the server"},
        {"reset", [](LoopbackConnection& c) { c.Reset(); }, "lost: Connection reset by peer"},
    };
    for (const Case& c : cases) {
        TestSupport::LogCapture log;
        std::atomic<int> announced{0};
        LoopbackServer server([&](LoopbackConnection& connection) {
            if (connection.ReadBytes(kApplication.size()) == kApplication && ++announced == 1) c.end(connection);
            else connection.WaitForClose();
        }, 4);
        bin->SetServer(String("127.0.0.1"), server.Port());
        ASSERT_TRUE(PumpUntil([&] { return announced.load() >= 2; }, [&] { network->Update(); })) << c.name;
        // The new connection stays: nothing of the lost one's end is taken for its own (three retry pauses).
        PumpUntil([] { return false; }, [&] { network->Update(); }, 1500);
        EXPECT_EQ(server.Accepted(), 2) << c.name;
        EXPECT_EQ(log.Count('E', "Binary connection to " + Server(server.Port()) + " " + c.line), 1u) << c.name;
        EXPECT_TRUE(bin->IsRunning()) << c.name;
        bin->SetServer(String(), 0xFFFF);
        server.Stop();
    }
}

// A server that closes every connection at once: the client connects again and again, but its attempts
// start at least the retry pause apart, and its lines about them are few.
TEST_F(KVBINTest, AServerThatClosesEveryConnectionAtOnceSeesAFewASecond) {
    TestSupport::LogCapture log;
    LoopbackServer server([](LoopbackConnection& connection) { connection.Close(); }, 1000);
    const auto start = std::chrono::steady_clock::now();
    bin->SetServer(String("127.0.0.1"), server.Port());
    ASSERT_TRUE(PumpUntil([&] { return server.Accepted() >= 3; }, [&] { network->Update(); }));
    // Two seconds more of frames.
    PumpUntil([] { return false; }, [&] { network->Update(); }, 2000);
    bin->SetServer(String(), 0xFFFF);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int most = 1 + static_cast<int>(seconds / KVBINRequest::kRetryPauseSeconds);
    EXPECT_LE(server.Accepted(), most);
    EXPECT_LE(log.CountContaining('E', "Binary connection to"), static_cast<size_t>(most));
}

// Half a session frame, then the end of the connection; the next connection brings a whole session list.
// The half frame went with its connection: the new list is read whole.
TEST_F(KVBINTest, HalfAFrameLeftByAClosedConnectionIsNotReadWithTheNext) {
    TestSupport::LogCapture log;
    N().currentServerId = 100;
    N().gameServers.AddEmpty(100);
    const std::string old = Frame('S', 0, kSessionApplication, U32(1) + KVBINTestPeer::Str("old") + U32(1));
    const std::string fresh = Frame('S', 0, kSessionApplication, U32(1) + KVBINTestPeer::Str("fresh") + U32(2));
    std::atomic<int> accepted{0};
    LoopbackServer server([&](LoopbackConnection& connection) {
        connection.ReadBytes(kApplication.size());
        if (++accepted == 1) {
            connection.Write(old.substr(0, old.size() - 5));
            // Closed once the client has had time to read the half on its own.
            connection.ReadAvailable(300);
            return;
        }
        connection.Write(fresh);
        connection.WaitForClose();
    }, 4);
    bin->SetServer(String("127.0.0.1"), server.Port());
    ASSERT_TRUE(PumpUntil([&] { return network->GetCurrentServerInfo()->sessions.Contains(CRC32::Compute("fresh")); },
                          [&] { network->Update(); }));
    EXPECT_EQ(network->GetCurrentServerInfo()->sessions.GetCount(), 1u);
    EXPECT_EQ(log.Count('E', "Malformed session frame dropped"), 0u);
    bin->SetServer(String(), 0xFFFF);
}

// One urgent byte (TCP out-of-band data) from the server, on each connection: the stream goes on; the
// server's Ping after it is answered at once.
TEST_F(KVBINTest, AnUrgentByteDoesNotStallTheConnection) {
    std::atomic<int> answered{0};
    LoopbackServer server([&](LoopbackConnection& connection) {
        connection.ReadBytes(kApplication.size());
        connection.WriteUrgent('!');
        connection.Write(Frame('S', 0, kSessionPing, ""));
        if (connection.ReadBytes(17) == Frame('S', 7, kSessionPong, "") && ++answered == 1) return;
        connection.WaitForClose();
    }, 4);
    bin->SetServer(String("127.0.0.1"), server.Port());
    // The first connection answers, ends, and the next one answers too.
    ASSERT_TRUE(PumpUntil([&] { return answered.load() >= 2; }, [&] { network->Update(); }));
    bin->SetServer(String(), 0xFFFF);
}

// A server that sends Pong without being asked: the ping delay stays what it was, not the time since
// the client started.
TEST_F(KVBINTest, APongThatAnswersNoPingMeasuresNothing) {
    KVBINTestPeer peer;
    N().currentServerId = 100;
    N().gameServers.AddEmpty(100);
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PeerGets(peer, kApplication.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The Pongs, then a Ping whose answer shows that they were taken in.
    peer.Send(Frame('S', 0, kSessionPong, "") + Frame('S', 0, kSessionPong, "") + Frame('S', 0, kSessionPing, ""));
    ASSERT_TRUE(PeerGets(peer, kApplication.size() + 17));
    EXPECT_EQ(network->GetCurrentServerInfo()->currentPingDelay, 0.0f);
    EXPECT_EQ(network->GetCurrentServerInfo()->averagePingDelay, 0.0f);
}

// A server that sends frame headers with ever-new lengths that no frame has: the lines about them are
// counted, not written one by one.
TEST_F(KVBINTest, AFloodOfBadLengthsIsToldInAFewLines) {
    TestSupport::LogCapture log;
    std::string block;
    for (uint32_t i = 0; i < 4096; ++i) block += std::string("SMN3S") + U32((2u << 20) + i) + U32(0) + U32(0);
    LoopbackServer flood([&](LoopbackConnection& connection) { connection.WriteRepeatedly(block); }, 1);
    const auto start = std::chrono::steady_clock::now();
    bin->SetServer(String("127.0.0.1"), flood.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.CountContaining('E', "bad length") >= 2; }, [&] { network->Update(); }));
    PumpUntil([] { return false; }, [&] { network->Update(); }, 1000);
    bin->SetServer(String(), 0xFFFF);
    flood.Stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(log.CountContaining('E', "bad length"), 2 * (1 + static_cast<size_t>(seconds)));
}

// A connection that cannot be made says so once, naming the server and the system's reason; the worker
// keeps trying, less and less often, and the server stays current and pending meanwhile.
TEST_F(KVBINTest, AConnectionThatCannotBeMadeSaysWhyOnceAndIsTriedAgain) {
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    const auto tick = QuarterSecondTicks(clock);
    TestSupport::RefusingPort refusing;
    TestSupport::StalledListener stalled;
    struct Case {
        uint16_t port;
        const char* reason;
    };
    const Case cases[] = {
        {refusing.Port(), "Connection refused"},
        // The test's ticks move the clock: the attempt's 10 seconds pass in 40 of them.
        {stalled.Port(), "Connection timed out"},
    };
    for (const Case& c : cases) {
        TestSupport::LogCapture log;
        // The server is current on both sides, as once the kernel's request has been taken up.
        N().serverStatus = 1;
        N().currentServerId = 4;
        K().currentServer = 4;
        bin->SetServer(String("127.0.0.1"), c.port);
        // Attempt after attempt, the pause between them grows to its longest.
        ASSERT_TRUE(PumpUntil(
            [&] { return bin->GetServerRequest()->GetRetryPause() >= KVBINRequest::kMaxRetryPauseSeconds; }, tick,
            60000))
            << c.reason;
        network->Update();
        EXPECT_TRUE(bin->IsRunning()) << c.reason;
        EXPECT_TRUE(bin->GetServerRequest()->IsDown()) << c.reason;
        EXPECT_EQ(log.Count('E', "Binary connection to " + Server(c.port) + " failed: " + c.reason), 1u);
        EXPECT_EQ(log.CountLevel('E'), 1u) << c.reason;
        EXPECT_EQ(N().serverStatus, 1u) << c.reason;
        EXPECT_EQ(N().currentServerId, 4u) << c.reason;
        bin->SetServer(String(), 0xFFFF);
    }
}

// A game that sets another server (network.setCurrentServer) while the name of the one before is looked up,
// and no name server answers, has the new server tried at once: its connection comes without a wait for the
// look-up, which is left to end on its own and changes nothing when it fails at last: the new server stays
// current and connected. Before, the switch waited 2 s for the worker on the main thread, went on without
// setting the new server, and the worker's end when the look-up failed made the current server nil.
TEST_F(KVBINTest, AServerSetWhileTheNameOfTheOneBeforeIsLookedUpIsTriedAtOnce) {
    TestSupport::SilentNames silent;
    TestSupport::LogCapture log;
    KVBINTestPeer peer;
    const auto frame = [&] { network->Update(); };
    // As the script's call does, then the frame that takes it up.
    const auto setCurrentServer = [&](const std::string& name) {
        const uint32_t id = CRC32::Compute(name.c_str());
        if (!K().servers.Contains(id) && K().servers.AddEmpty(id)) K().servers.Get(id)->name = name.c_str();
        K().currentServer = id;
        K().currentServerStatus = 1;
        K().currentServerAsked = true;
        frame();
        return id;
    };
    setCurrentServer("game.silent:5354");
    ASSERT_TRUE(silent.WaitUntilHeld());
    const uint32_t next = setCurrentServer("127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_EQ(log.CountLevel('E'), 0u);
    ASSERT_TRUE(PeerGets(peer, kApplication.size()));
    EXPECT_EQ(peer.Received(), kApplication);

    // The look-up of the earlier server's name fails at last.
    silent.Release();
    ASSERT_TRUE(PumpUntil([] { return NameLookUp::GetRunningHelpers() == 0; }, frame));
    frame();
    EXPECT_EQ(K().currentServer, next);
    EXPECT_EQ(N().currentServerId, next);
    EXPECT_EQ(K().currentServerStatus, 1u);
    EXPECT_TRUE(bin->IsRunning());
    EXPECT_TRUE(bin->GetServerRequest()->Connected());
    EXPECT_EQ(log.CountLevel('E'), 0u);
}

// A game server that restarts (connected, then refusing connections, then listening again) is reached
// again: while it is away the server stays current and pending and the session is gone; its loss and its
// return are told once each; once back, the client announces itself again.
TEST_F(KVBINTest, AGameServerThatRestartsIsReachedAgain) {
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    const auto tick = QuarterSecondTicks(clock);
    TestSupport::RefusingPort port;
    TestSupport::LogCapture log;
    N().serverStatus = 2;
    N().currentServerId = 4;
    N().sessionStatus = 2;
    N().currentSessionId = 9;
    K().currentServer = 4;
    K().currentSession = 9;
    bin->SetServer(String("127.0.0.1"), port.Port());
    ASSERT_TRUE(PumpUntil(
        [&] { return bin->GetServerRequest()->GetRetryPause() >= KVBINRequest::kMaxRetryPauseSeconds; }, tick,
        60000));
    network->Update();
    EXPECT_EQ(N().serverStatus, 1u);
    EXPECT_EQ(K().currentServerStatus, 1u);
    EXPECT_EQ(N().currentServerId, 4u);
    EXPECT_EQ(K().currentServer, 4u);
    EXPECT_EQ(N().sessionStatus, 0u);
    EXPECT_EQ(N().currentSessionId, 0u);
    EXPECT_EQ(log.Count('E', "Binary connection to " + Server(port.Port()) + " failed: Connection refused"), 1u);

    // The same server set again (as a new network configuration does) is tried at once; its loss is not
    // told a second time.
    bin->SetServer(String("127.0.0.1"), port.Port());
    EXPECT_EQ(bin->GetServerRequest()->GetRetryPause(), KVBINRequest::kRetryPauseSeconds);
    ASSERT_TRUE(PumpUntil(
        [&] { return bin->GetServerRequest()->GetRetryPause() > KVBINRequest::kRetryPauseSeconds; }, tick, 60000));
    EXPECT_TRUE(bin->GetServerRequest()->IsDown());
    EXPECT_EQ(log.CountLevel('E'), 1u);

    // The server is back: the next attempt reaches it and announces the client.
    const int listening = port.Listen();
    ASSERT_GE(listening, 0);
    const int accepted = TestSupport::AcceptWhilePumping(listening, tick);
    ASSERT_GE(accepted, 0);
    std::string announced;
    ASSERT_TRUE(PumpUntil([&] { return announced.size() >= kApplication.size(); },
                          [&] {
                              network->Update();
                              char bytes[64];
                              const ssize_t n = recv(accepted, bytes, sizeof bytes, MSG_DONTWAIT);
                              if (n > 0) announced.append(bytes, static_cast<size_t>(n));
                          }));
    EXPECT_EQ(announced, kApplication);
    EXPECT_EQ(log.Count('M', "Binary connection to " + Server(port.Port()) + " back"), 1u);
    EXPECT_FALSE(bin->GetServerRequest()->IsDown());
    EXPECT_EQ(log.CountLevel('E'), 1u);
    bin->SetServer(String(), 0xFFFF);
    close(accepted);
}

}  // namespace
