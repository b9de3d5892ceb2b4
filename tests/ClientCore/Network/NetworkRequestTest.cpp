// TCP connections: connecting, the two halves, and the SOCKS 4 negotiation, on 127.0.0.1.

#include "ClientCore/Network/NetworkManager.h"
#include "ClientCore/Network/NetworkRequest.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/RefusalsInTurn.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

using namespace EngineCore;
using namespace ClientCore;
using TestSupport::LoopbackConnection;
using TestSupport::LoopbackServer;

namespace {

// A port on 127.0.0.1 where connections are refused, held for the whole test program.
uint16_t ClosedPort() {
    static TestSupport::RefusingPort refusing;
    return refusing.Port();
}

int NoDelay(int socket) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

TEST(NetworkRequest, NewRequestIsDeadAtOnce) {
    NetworkRequest request;
    EXPECT_EQ(request.GetPort(), 0xFFFF);
    EXPECT_FALSE(request.Connect());
    EXPECT_TRUE(request.IsDead());
    Buffer buffer;
    buffer.AddData(3, "abc");
    EXPECT_EQ(request.GetInput().Receive(buffer), -1);
    EXPECT_TRUE(request.GetInput().HasFailed());
    EXPECT_EQ(request.GetOutput().Send(buffer), -1);
    EXPECT_TRUE(request.GetOutput().HasFailed());
}

TEST(NetworkRequest, SetHostRevivesOnlyAnUncancelledRequest) {
    NetworkRequest request;
    request.Connect();
    request.SetHost(String("127.0.0.1"), ClosedPort());
    EXPECT_FALSE(request.IsDead());
    EXPECT_FALSE(request.Connect());  // refused, no wake-up: dead
    EXPECT_TRUE(request.IsDead());
    request.SetCancelled();
    request.SetHost(String("127.0.0.1"), 80);
    EXPECT_TRUE(request.IsDead());
}

TEST(NetworkRequest, WakeUpKeepsAFailedRequestAlive) {
    NetworkManager manager;
    manager.SetWakeUpCallback([](void*) { return true; }, nullptr);
    NetworkRequest request;
    request.SetNetworkManager(&manager);
    request.SetHost(String("127.0.0.1"), ClosedPort());
    EXPECT_FALSE(request.Connect());
    EXPECT_FALSE(request.IsDead());
}

TEST(NetworkRequest, SendsInPiecesAndReceivesWithGrowth) {
    std::string received;
    std::mutex mutex;
    LoopbackServer server([&](LoopbackConnection& c) {
        const std::string bytes = c.ReadBytes(1000);
        {
            std::lock_guard<std::mutex> lock(mutex);
            received = bytes;
        }
        c.Write(std::string(1024, 'r'));
        c.WaitForClose();
    }, 1);
    NetworkRequest request;
    request.SetHost(String("127.0.0.1"), server.Port());
    ASSERT_TRUE(request.Connect());
    EXPECT_EQ(NoDelay(request.GetSocket()), 0);  // direct connections keep the default coalescing

    Buffer out;
    out.AddData(1000, std::string(1000, 's').data());
    EXPECT_EQ(request.GetOutput().Send(out), 512);
    out.RemoveLeft(512);
    EXPECT_EQ(request.GetOutput().Send(out), 488);

    // A read that fills the free space exactly doubles the allocation.
    Buffer in;
    in.Reserve(1024);
    int32_t total = 0;
    TestSupport::PumpUntil([&] { return total >= 1024; },
                           [&] {
                               const int32_t n = request.GetInput().Receive(in);
                               if (n > 0) total += n;
                           });
    EXPECT_EQ(in.GetDataSize(), 1024u);
    EXPECT_EQ(in.GetAllocSize(), 2048u);
    request.Close();
    EXPECT_FALSE(request.Connected());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, std::string(1000, 's'));
}

// Every block that a connection asks the heap for (the host's name, the address it is turned into, the look-up),
// refused in turn, alone and with every later one: the request connects, or fails and says why, or the run
// ends for want of memory (a block of the engine's own refused again once the reserve went). Before, a copy
// of the host's name that the heap refused was read at its first character: the HTTP worker crashed.
TEST(NetworkRequest, EveryBlockOfAConnectionRefusedInTurnConnectsOrFailsToldOrEndsTheRun) {
    LoopbackServer server([](LoopbackConnection&) {}, 1 << 20);
    const auto connect = [&](NetworkRequest& request, bool& connected) {
        request.SetHost(String("127.0.0.1"), server.Port());
        connected = request.Connect();
    };
    uint32_t blocks = 0;
    {
        NetworkRequest request;
        bool connected = false;
        blocks = TestSupport::WithHeapRefusal(0, false, [&] { connect(request, connected); });
        ASSERT_TRUE(connected);
    }
    ASSERT_GT(blocks, 0u);
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
            if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            NetworkRequest request;
            bool connected = false;
            TestSupport::WithHeapRefusal(refused, later, [&] { connect(request, connected); });
            if (TestSupport::RunEnded()) {
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
            } else if (!connected) {
                EXPECT_FALSE(request.DescribeConnectFailure().IsEmpty());
            }
        }
    }
}

TEST(NetworkRequest, AConnectionThatNeverCompletesEndsAtTheTimeLimit) {
    TestSupport::StalledListener stalled;
    ASSERT_NE(stalled.Port(), 0);
    // Time passes only as the request sleeps: the whole limit goes by at once.
    TestSupport::FakeClock clock;
    NetworkRequest request;
    request.SetHost(String("127.0.0.1"), stalled.Port());
    EXPECT_FALSE(request.Connect());
    EXPECT_TRUE(request.IsDead());
    EXPECT_EQ(std::string(request.DescribeConnectFailure().GetBuffer()), "Connection timed out");
    EXPECT_GE(clock.SleptMicroseconds(), NetworkRequest::kConnectTimeoutMs * 1000ull);
}

TEST(NetworkRequest, AStopRequestEndsAConnectionAttempt) {
    TestSupport::StalledListener stalled;
    ASSERT_NE(stalled.Port(), 0);
    // Time stands still: only the stop request can end the attempt.
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    NetworkRequest request;
    request.SetStopFlag(&stop);
    request.SetHost(String("127.0.0.1"), stalled.Port());
    bool connected = true;
    std::thread attempt([&] {
        connected = request.Connect();
        done = true;
    });
    const bool waiting = TestSupport::PumpUntil([&] { return stalled.Waiting() > 0; }, [] {});
    stop = true;
    const bool ended = TestSupport::PumpUntil([&] { return done.load(); }, [] {});
    attempt.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(connected);
    // Stopped, not failed: the request stays alive for its owner's next attempt.
    EXPECT_FALSE(request.IsDead());
    EXPECT_FALSE(request.Connected());
}

// A SOCKS 4 proxy that records the request and answers with the given reply.
struct Proxy {
    explicit Proxy(std::string reply)
        : server([this, reply](LoopbackConnection& c) {
              const std::string bytes = c.ReadBytes(9);
              {
                  std::lock_guard<std::mutex> lock(mutex);
                  request = bytes;
              }
              c.Write(reply);
              c.WaitForClose();
          }, 2) {}
    std::string Request() {
        std::lock_guard<std::mutex> lock(mutex);
        return request;
    }
    std::mutex mutex;
    std::string request;
    LoopbackServer server;
};

TEST(NetworkRequest, SocksProxyGrants) {
    Proxy proxy(std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
    NetworkManager manager;
    manager.SetSocks(String("127.0.0.1"), proxy.server.Port());
    NetworkRequest request;
    request.SetNetworkManager(&manager);
    // 10.0.0.1 is not reached directly from here only when nothing answers; use a closed local port instead.
    request.SetHost(String("127.0.0.1"), ClosedPort());
    ASSERT_TRUE(request.Connect());
    EXPECT_EQ(NoDelay(request.GetSocket()), 1);
    const uint16_t port = request.GetPort();
    EXPECT_EQ(proxy.Request(), std::string("\x04\x01", 2) + static_cast<char>(port >> 8) +
                                   static_cast<char>(port & 0xFF) + std::string("\x7F\x00\x00\x01\x00", 5));
}

TEST(NetworkRequest, SocksProxyDenies) {
    Proxy proxy(std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8));
    NetworkManager manager;
    manager.SetSocks(String("127.0.0.1"), proxy.server.Port());
    NetworkRequest request;
    request.SetNetworkManager(&manager);
    request.SetHost(String("127.0.0.1"), ClosedPort());
    EXPECT_FALSE(request.Connect());
    EXPECT_TRUE(request.IsDead());
    TestSupport::LogCapture log;
    manager.Update();
    EXPECT_EQ(log.Count('E', "Proxy NetworkRequest Denied"), 1u);
}

}  // namespace
