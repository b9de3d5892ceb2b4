// The network manager inside a started kernel: the authenticate and disconnect hooks, the environment
// URL, and AI messages that arrive from the game server for a running game.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/KVBIN/KVBINRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "support/FakeClock.h"
#include "support/KVBINTestPeer.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace EngineCore;
using namespace ClientCore;
using TestSupport::KVBINTestPeer;
using TestSupport::PumpUntil;
using TestSupport::TestHTTPServer;

namespace {

class NetworkSync : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::GetInstance()->Init(1);
        network = new NetworkManager;
        network->Init(Kernel::GetInstance(), &game);
        network->SetClientType(1);
        game.SetNetworkManager(network);
        game.SetLocalUserID(7);
    }
    void TearDown() override {
        delete network;
        Kernel::GetInstance()->Shutdown();
    }
    Kernel::NetworkInfos& K() { return *Kernel::GetInstance()->GetNetworkInfos(); }
    NetworkManager::NetworkInfos& N() { return *network->GetNetworkInfo(); }

    // Runs a chunk in a Lua state; its numeric results, or a failure.
    static std::vector<double> Run(lua_State* L, const std::string& chunk) {
        std::vector<double> results;
        const int base = lua_gettop(L);
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            ADD_FAILURE() << chunk << ": " << lua_tostring(L, -1);
        } else {
            for (int i = base + 1; i <= lua_gettop(L); ++i) results.push_back(lua_tonumber(L, i));
        }
        lua_settop(L, base);
        return results;
    }

    GameManager game;
    NetworkManager* network = nullptr;
};

TEST_F(NetworkSync, AuthenticationPostsTheLoginAndReadsTheConfiguration) {
    TestSupport::LogCapture log;
    TestHTTPServer server([](const std::string&) {
        return TestHTTPServer::OK("<C><N><SS n=\"game\" u=\"10.0.0.1:6000\"/></N><U><L idu=\"42\"/></U></C>");
    });
    Kernel::GetInstance()->NetworkAuthenticate(String(server.URL("/auth").c_str()), String("me"), String("s3cret"));
    EXPECT_EQ(N().networkStatus, 1u);
    network->Update();
    EXPECT_EQ(K().status, 1u);
    ASSERT_TRUE(PumpUntil([&] { return N().networkStatus == 2; }, [&] { network->Update(); }));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_NE(request.find("Content-Length: 19\r\n\r\nLOGIN=me&PWD=s3cret"), std::string::npos);
    EXPECT_EQ(game.GetLocalUserID(), 42u);
    network->Update();
    EXPECT_EQ(K().status, 2u);
    // Every game server the configuration named reaches the kernel by name.
    ASSERT_NE(K().servers.Get(CRC32::Compute("game")), nullptr);
    EXPECT_STREQ(K().servers.Get(CRC32::Compute("game"))->name.GetBuffer(), "game");
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos);
}

// An authentication server answers with a configuration naming far more game servers than a game uses (a
// list of megabytes): the answer is read away from the frames, the client keeps the first kMaxServers of the
// list, tells the rest in one line, and the kernel's server table gets the servers kept.
TEST_F(NetworkSync, AHugeServerListKeepsTheServersAGameUses) {
    const uint32_t most = NetworkManager::kMaxServers;
    std::string answer = "<C><N>";
    for (uint32_t i = 0; i < 20000; ++i)
        answer += "<SS n=\"s" + std::to_string(i) + "\" u=\"10.0.0.1:6000\" s=\"room\"/>";
    answer += "</N><U><L idu=\"42\"/></U></C>";
    TestSupport::LogCapture log;
    TestHTTPServer server([&](const std::string&) { return TestHTTPServer::OK(answer); });
    Kernel::GetInstance()->NetworkAuthenticate(String(server.URL("/auth").c_str()), String("me"), String("pw"));
    ASSERT_TRUE(PumpUntil([&] { return N().networkStatus == 2; }, [&] { network->Update(); }));
    EXPECT_EQ(N().gameServers.GetCount(), most);
    EXPECT_NE(N().gameServers.Get(CRC32::Compute(("s" + std::to_string(most - 1)).c_str())), nullptr);
    EXPECT_EQ(N().gameServers.Get(CRC32::Compute(("s" + std::to_string(most)).c_str())), nullptr);
    EXPECT_EQ(log.Count('E', "Server list too long: " + std::to_string(20000 - most) + " dropped"), 1u);
    EXPECT_EQ(game.GetLocalUserID(), 42u);
    network->Update();
    EXPECT_EQ(K().servers.GetCount(), most);
}

// The credentials are form fields: encoded, so that "&", "=", blanks and non-ASCII text reach the server
// as they were typed; neither form of a password appears in the log.
TEST_F(NetworkSync, CredentialsAreFormEncodedAndStayOutOfTheLog) {
    struct Case {
        const char* login;
        const char* password;
        const char* body;
    };
    const Case cases[] = {
        {"me", "a&b=c", "LOGIN=me&PWD=a%26b%3Dc"},
        {"ann lee", "100% sure+", "LOGIN=ann+lee&PWD=100%25+sure%2B"},
        {"\xC3\xA9l\xC3\xA9onore", "p?w/d#1", "LOGIN=%C3%A9l%C3%A9onore&PWD=p%3Fw%2Fd%231"},
    };
    TestSupport::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("<C><U><L idu=\"42\"/></U></C>"); });
        Kernel::GetInstance()->NetworkAuthenticate(String(server.URL("/auth").c_str()), String(c.login),
                                                   String(c.password));
        ASSERT_TRUE(PumpUntil([&] { return N().networkStatus == 2; }, [&] { network->Update(); }));
        ASSERT_EQ(server.Requests().size(), 1u);
        const std::string request = server.Requests()[0];
        EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), c.body);
        const std::string encoded = std::string(c.body).substr(std::string(c.body).find("PWD=") + 4);
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.text.find(c.password), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find(encoded), std::string::npos) << line.text;
        }
    }
}

// An authentication whose request the player refuses where it makes it has failed: the game reads the
// status 0 at once and after the next frame, never 1 (pending) for the rest of the run, and the log says
// why. A later authentication to a server that answers goes through.
TEST_F(NetworkSync, AnAuthenticationRefusedWhereItIsMadeFailsAtOnce) {
    struct Case {
        const char* url;
        const char* reason;
    };
    const Case cases[] = {
        {"https://127.0.0.1/auth", "HTTPS is not available (no TLS): request to https://127.0.0.1/auth refused"},
        {"http://127.0.0.1/au\tth", "Control character in an HTTP request line or header: request to "
                                     "http://127.0.0.1/au refused"},
    };
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("<C><U><L idu=\"42\"/></U></C>"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TestSupport::LogCapture log;
        Kernel::GetInstance()->NetworkAuthenticate(String(c.url), String("me"), String("pw"));
        EXPECT_EQ(N().networkStatus, 0u);
        EXPECT_EQ(K().status, 0u);
        network->Update();
        EXPECT_EQ(K().status, 0u);
        EXPECT_EQ(log.Count('E', c.reason), 1u);
        EXPECT_EQ(network->GetHTTPNetworkManager()->GetQueuedCount(), 0u);
    }
    EXPECT_TRUE(server.Requests().empty());
    Kernel::GetInstance()->NetworkAuthenticate(String(server.URL("/auth").c_str()), String("me"), String("pw"));
    ASSERT_TRUE(PumpUntil([&] { return N().networkStatus == 2; }, [&] { network->Update(); }));
    network->Update();
    EXPECT_EQ(K().status, 2u);
}

TEST_F(NetworkSync, DisconnectClearsBothSides) {
    N().networkStatus = 2;
    N().gameServers.AddEmpty(3);
    N().httpServers.AddEmpty(4);
    K().servers.AddEmpty(3);
    K().environmentURL = "http://env/";
    Kernel::GetInstance()->NetworkDisconnect();
    EXPECT_EQ(N().networkStatus, 0u);
    EXPECT_TRUE(N().gameServers.IsEmpty());
    EXPECT_TRUE(K().servers.IsEmpty());
    EXPECT_TRUE(K().environmentURL.IsEmpty());
    EXPECT_EQ(K().status, 0u);
}

TEST_F(NetworkSync, EnvironmentURLBecomesTheEnvironmentServer) {
    K().environmentURL = "http://env/save";
    network->Update();
    const uint32_t id = CRC32::Compute("http://env/save");
    EXPECT_EQ(N().environmentServerId, id);
    EXPECT_EQ(N().dataServerId, id);
    EXPECT_EQ(game.GetEnvironnementMethod(), 1u);
    EXPECT_STREQ(N().GetEnvironnmentServer()->address.GetBuffer(), "http://env/save");
}

TEST_F(NetworkSync, SameServerCountCopiesNothing) {
    N().gameServers.AddEmpty(1);
    K().servers.AddEmpty(2);
    network->Update();
    EXPECT_FALSE(N().gameServers.Contains(2));
    EXPECT_FALSE(K().servers.Contains(1));
}

TEST_F(NetworkSync, MessagesFromTheServerReachTheRunningGame) {
    Game* running = new Game;
    ASSERT_TRUE(running->Restart());
    game.SetGame(running);
    KVBINTestPeer peer;
    network->GetKVBINConnectionManager()->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= 21; }, [&] { network->Update(); }));
    // A one-user record with an object argument: the token is meaningless here and becomes 0.
    std::string body = std::string(1, '\x11') + KVBINTestPeer::U32(0) + KVBINTestPeer::Str("Model") +
                       std::string(1, '\x02') + std::string(1, '\x09') + KVBINTestPeer::Str("onHit") +
                       std::string(1, '\x0A') + KVBINTestPeer::U32(0x1234);
    const std::string record = std::string(1, static_cast<char>(body.size())) + std::string(1, '\0') + body;
    const uint32_t before = running->GetMessageManager()->GetImmediateQueue().GetDataSize();
    peer.Send(KVBINTestPeer::Frame('M', 9, 0, record));
    ASSERT_TRUE(PumpUntil(
        [&] { return running->GetMessageManager()->GetImmediateQueue().GetDataSize() >= before + record.size(); },
        [&] { network->Update(); }));
    const CommandBuffer& queue = running->GetMessageManager()->GetImmediateQueue();
    const std::string queued(reinterpret_cast<const char*>(queue.GetData(before)), record.size());
    EXPECT_EQ(queued.substr(0, record.size() - 4), record.substr(0, record.size() - 4));
    EXPECT_EQ(queued.substr(record.size() - 4), std::string(4, '\0'));
    game.SetGame(nullptr);
    running->Stop();
    running->Release();
}

// A server that sends message frames full of zeros: each frame is dropped whole, three lines tell of it
// within the second and one line counts the rest, and the record that follows still reaches the game.
// The clock stands still (the worker sleeps for real), so the second never ends until the test moves it.
TEST_F(NetworkSync, MessageFramesOfZerosCostAFewLinesAndTheNextRecordStillArrives) {
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    TestSupport::LogCapture log;
    Game* running = new Game;
    ASSERT_TRUE(running->Restart());
    game.SetGame(running);
    KVBINTestPeer peer;
    KVBINConnectionManager* bin = network->GetKVBINConnectionManager();
    bin->SetServer(String("127.0.0.1"), peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= 21; }, [&] { network->Update(); }));
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i)
        peer.Send(KVBINTestPeer::Frame('M', 9, 0, std::string(MessageParser::kMaxFrameLength, '\0')));
    std::string body = std::string(1, '\x11') + KVBINTestPeer::U32(0) + KVBINTestPeer::Str("Model") +
                       std::string(1, '\x01') + std::string(1, '\x09') + KVBINTestPeer::Str("onHit");
    const std::string record = std::string(1, static_cast<char>(body.size())) + std::string(1, '\0') + body;
    peer.Send(KVBINTestPeer::Frame('M', 9, 0, record));
    const CommandBuffer& queue = running->GetMessageManager()->GetImmediateQueue();
    const uint32_t before = queue.GetDataSize();
    ASSERT_TRUE(PumpUntil([&] { return queue.GetDataSize() >= before + record.size(); }, [&] { network->Update(); }));
    EXPECT_EQ(queue.GetDataSize(), before + record.size()) << "nothing of the zeros is queued";
    const std::string line = "Malformed AI message frame dropped";
    size_t shown = 0;
    for (const auto& logged : log.Lines()) shown += logged.text == line;
    EXPECT_EQ(shown, 3u);
    EXPECT_EQ(log.CountLevel('E'), 3u);
    // The first line after the second tells the count: every frame is accounted for.
    clock.AdvanceNanoseconds(1000000000ull);
    Log::Message(0, "a second later");
    ASSERT_EQ(log.CountLevel('E'), 4u);
    EXPECT_EQ(log.Lines()[log.Lines().size() - 2].text, "Repeated 2 more times, not shown: " + line);
    EXPECT_EQ(log.Lines().back().text, "a second later");
    EXPECT_EQ(log.Count('E', line), static_cast<size_t>(kFrames));
    bin->SetServer(String(), 0xFFFF);
    game.SetGame(nullptr);
    running->Stop();
    running->Release();
}

// A server that answers the keep-alive Ping with Pong: the game's scripts read the delay the client
// measured, in seconds (the clock is the test's, so the delay is exactly what the test let pass).
TEST_F(NetworkSync, ScriptsReadThePingDelayInSeconds) {
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    Game* running = new Game;
    ASSERT_TRUE(running->Restart());
    game.SetGame(running);
    Kernel::GetInstance()->SetCurrentGame(running);
    lua_State* L = running->GetScriptHost()->GetLuaState();
    auto run = [&](const std::string& chunk) { return Run(L, chunk); };
    KVBINTestPeer peer;
    run("network.setCurrentServer ( \"127.0.0.1:" + std::to_string(peer.Port()) + "\" )");
    network->Update();
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= 21; }, [&] { network->Update(); }));
    peer.Send(KVBINTestPeer::Frame('S', 0, kSessionApplication, KVBINTestPeer::U32(0)));
    ASSERT_TRUE(PumpUntil([&] { return K().currentServerStatus == 2; }, [&] { network->Update(); }));

    // Eleven quiet seconds: the client pings. Once the Ping is out, 72 ms pass before the answer.
    clock.AdvanceNanoseconds(11000000000ull);
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= 21 + 17; }, [&] { network->Update(); }));
    EXPECT_EQ(peer.Received().substr(21, 17), KVBINTestPeer::Frame('S', 7, kSessionPing, ""));
    clock.AdvanceNanoseconds(72000000ull);
    peer.Send(KVBINTestPeer::Frame('S', 0, kSessionPong, ""));
    ASSERT_TRUE(PumpUntil([&] { return K().currentPingDelay != 0; }, [&] { network->Update(); }));
    const std::vector<double> delays =
        run("local s = network.getCurrentServer ( ) return server.getCurrentPingDelay ( s ), "
            "server.getAveragePingDelay ( s )");
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_FLOAT_EQ(static_cast<float>(delays[0]), 0.072f);
    EXPECT_FLOAT_EQ(static_cast<float>(delays[1]), 0.036f);

    network->GetKVBINConnectionManager()->SetServer(String(), 0xFFFF);
    Kernel::GetInstance()->SetCurrentGame(nullptr);
    game.SetGame(nullptr);
    running->Stop();
    running->Release();
}

// A game server that is away (it refuses connections) while the pause between attempts has grown to its
// longest: a script that sets it again as the current server has it tried after the shortest pause, and
// its return is told once. The clock moves only when the test moves it.
TEST_F(NetworkSync, AServerSetAgainWhileItIsAwayIsTriedAgainWithoutTheLongPause) {
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    TestSupport::LogCapture log;
    TestSupport::RefusingPort port;
    Game* running = new Game;
    ASSERT_TRUE(running->Restart());
    game.SetGame(running);
    Kernel::GetInstance()->SetCurrentGame(running);
    lua_State* L = running->GetScriptHost()->GetLuaState();
    const std::string server = "127.0.0.1:" + std::to_string(port.Port());
    const std::string select = "network.setCurrentServer ( \"" + server + "\" )";
    Run(L, select);
    KVBINRequest* request = network->GetKVBINConnectionManager()->GetServerRequest();
    while (request->GetRetryPause() < KVBINRequest::kMaxRetryPauseSeconds) {
        const float pause = request->GetRetryPause();
        clock.AdvanceNanoseconds(4100000000ull);
        ASSERT_TRUE(PumpUntil([&] { return request->GetRetryPause() != pause; }, [&] { network->Update(); }));
    }
    ASSERT_TRUE(request->IsDown());
    EXPECT_EQ(K().currentServerStatus, 1u);

    // The server is back, and the script asks for it again; a little more than the shortest pause passes.
    const int listening = port.Listen();
    ASSERT_GE(listening, 0);
    Run(L, select);
    network->Update();
    clock.AdvanceNanoseconds(600000000ull);
    const int accepted = TestSupport::AcceptWhilePumping(listening, [&] { network->Update(); });
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(log.Count('E', "Binary connection to " + server + " failed: Connection refused"), 1u);
    // The worker tells it once its connection stands, which may be a little after the server accepted it.
    EXPECT_TRUE(PumpUntil([&] { return log.Count('M', "Binary connection to " + server + " back") == 1; },
                          [&] { network->Update(); }));

    network->GetKVBINConnectionManager()->SetServer(String(), 0xFFFF);
    if (accepted >= 0) close(accepted);
    Kernel::GetInstance()->SetCurrentGame(nullptr);
    game.SetGame(nullptr);
    running->Stop();
    running->Release();
}

}  // namespace
