// The network, server and session packages over the kernel's network record: selecting servers and
// sessions, the rule that only the current server and session answer, the client's network hooks and
// events to a server.

#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <cstring>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Tests the server, session and network script functions by changing the kernel's network record
// from both sides: scripts select servers and sessions, and the tests write statuses, delays and
// user counts straight into the record. Names are turned into CRC32 identifiers, and a handle
// answers only while it matches the current selection. Delays are stored as raw float bits, which
// the helper here produces. Further tests follow calls through the client hooks and inspect the
// bytes of a queued server event.
uint32_t FloatBits(float value) {
    uint32_t bits;
    // Copying the bytes keeps the bit pattern; a cast to uint32_t would convert the value, and
    // 0.072 would become 0.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class NetworkPackages : public TestSupport::ScriptPackageFixture {
protected:
    // The hooks are given the address of an object local to a test, so they are cleared here
    // before the kernel could call them with a dangling pointer.
    void TearDown() override {
        Kernel::GetInstance()->SetNetworkAuthenticateCallback(nullptr, nullptr);
        Kernel::GetInstance()->SetNetworkDisconnectCallback(nullptr, nullptr);
        TestSupport::ScriptPackageFixture::TearDown();
    }

    // Returns the live record by reference, so what a test assigns is what the next script call
    // sees.
    Kernel::NetworkInfos& Infos() { return *Kernel::GetInstance()->GetNetworkInfos(); }
};

// Selecting a server stores the CRC32 of its name as the current identifier and sets the status to
// 1, pending. Choosing the same name twice leaves one list entry, and a name index past the end
// gives an empty string.
TEST_F(NetworkPackages, SettingTheCurrentServerListsItOnceAndMakesItPending) {
    ASSERT_TRUE(Run("network.setCurrentServer('alpha') network.setCurrentServer('alpha')"));
    EXPECT_EQ(Infos().currentServer, CRC32::Compute("alpha"));
    EXPECT_EQ(Infos().currentServerStatus, 1u);
    EXPECT_EQ(Number("network.getServerCount()"), 1);
    EXPECT_EQ(Text("network.getServerNameAt(0)"), "alpha");
    EXPECT_EQ(Text("network.getServerNameAt(1)"), "");
    EXPECT_EQ(Text("server.getName(network.getCurrentServer())"), "alpha");
    EXPECT_EQ(Number("server.getStatus(network.getCurrentServer())"), 1);

    // An empty name selects no server, pending all the same; a bad handle then matches identifier 0.
    ASSERT_TRUE(Run("network.setCurrentServer('')"));
    EXPECT_EQ(Infos().currentServer, 0u);
    EXPECT_EQ(Infos().currentServerStatus, 1u);
    EXPECT_EQ(Value("network.getCurrentServer()").Describe(), "nil");
    EXPECT_EQ(Number("server.getStatus(nil)"), 1);
    // Deselecting does not remove alpha from the list.
    EXPECT_EQ(Number("network.getServerCount()"), 1);
}

TEST_F(NetworkPackages, OnlyTheCurrentServerAnswers) {
    // old is a script global, so it outlives this Run and still refers to alpha after beta is
    // selected.
    ASSERT_TRUE(Run("network.setCurrentServer('alpha') old = network.getCurrentServer()"));
    // The record holds the bits of the client's float of seconds; scripts get the seconds.
    Infos().currentPingDelay = FloatBits(0.072f);
    Infos().averagePingDelay = FloatBits(12.07f);
    // Nothing here answers the connection request, so the test moves the status on by hand.
    Infos().currentServerStatus = 2;
    EXPECT_FLOAT_EQ(static_cast<float>(Number("server.getCurrentPingDelay(old)")), 0.072f);
    EXPECT_FLOAT_EQ(static_cast<float>(Number("server.getAveragePingDelay(old)")), 12.07f);
    // Gives alpha a session, so that the later count of 0 and empty session name come from the
    // stale handle and not from an empty list.
    ASSERT_TRUE(Run("server.setCurrentSession(old, 'room')"));

    ASSERT_TRUE(Run("network.setCurrentServer('beta')"));
    // A handle taken before another server was chosen gets the neutral results everywhere.
    const std::vector<std::pair<std::string, std::string>> neutral = {
        {"server.getStatus(old)", "0"},          {"server.getName(old)", "''"},
        {"server.getCurrentPingDelay(old)", "0"}, {"server.getAveragePingDelay(old)", "0"},
        {"server.getSessionCount(old)", "0"},     {"server.getSessionNameAt(old, 0)", "''"},
        {"server.getSessionUserCountAt(old, 0)", "0"}, {"server.getCurrentSession(old)", "nil"},
    };
    for (const auto& row : neutral) EXPECT_EQ(Value(row.first).Describe(), row.second) << row.first;

    TestSupport::LogCapture log;
    // Kept to show that the refused call logs its error and leaves the selected session as it was.
    const uint32_t session = Infos().currentSession;
    ASSERT_TRUE(Run("server.setCurrentSession(old, 'other')"));
    EXPECT_EQ(log.Count('E', "You must connect to a server in order to create or connect to a session"), 1u);
    EXPECT_EQ(Infos().currentSession, session);
}

// Sessions follow the same pattern as servers: a CRC32 identifier, status 1 on selection, and one
// entry however often the name is chosen.
TEST_F(NetworkPackages, SessionsOfTheCurrentServer) {
    ASSERT_TRUE(Run("network.setCurrentServer('alpha') s = network.getCurrentServer()"));
    ASSERT_TRUE(Run("server.setCurrentSession(s, 'room') server.setCurrentSession(s, 'room')"));
    EXPECT_EQ(Infos().currentSession, CRC32::Compute("room"));
    EXPECT_EQ(Infos().currentSessionStatus, 1u);
    EXPECT_EQ(Number("server.getSessionCount(s)"), 1);
    // The user count belongs to the session's entry under its server, found by the server's
    // identifier, whereas the session status is a single field for the current selection.
    Infos().servers.Get(CRC32::Compute("alpha"))->sessions.GetAt(0).userCount = 3;
    Infos().currentSessionStatus = 2;
    EXPECT_EQ(Text("server.getSessionNameAt(s, 0)"), "room");
    EXPECT_EQ(Number("server.getSessionUserCountAt(s, 0)"), 3);
    EXPECT_EQ(Text("server.getSessionNameAt(s, 1)"), "");
    EXPECT_EQ(Number("session.getStatus(server.getCurrentSession(s))"), 2);
    EXPECT_EQ(Text("session.getName(server.getCurrentSession(s))"), "room");
    // A session handle that is not the current session's, and a plain number, answer neutrally.
    EXPECT_EQ(Number("session.getStatus(s)"), 0);
    EXPECT_EQ(Text("session.getName(1)"), "");

    // An empty name: no session, pending, nothing added.
    ASSERT_TRUE(Run("server.setCurrentSession(s, '')"));
    EXPECT_EQ(Infos().currentSession, 0u);
    EXPECT_EQ(Infos().currentSessionStatus, 1u);
    EXPECT_EQ(Number("server.getSessionCount(s)"), 1);
    EXPECT_EQ(Value("server.getCurrentSession(s)").Describe(), "nil");
}

// Collects the hook calls in the order they arrive, so one comparison checks arguments, count and
// sequence.
struct HookCalls {
    std::vector<std::string> calls;
};

// Without hooks, each of the two calls logs an error and the status stays 0. With hooks,
// authenticate passes its three strings on and sets the status to 1, and disconnect returns it to
// 0.
TEST_F(NetworkPackages, AuthenticateAndDisconnectGoThroughTheClientHooks) {
    {
        TestSupport::LogCapture log;
        ASSERT_TRUE(Run("network.authenticate('http://front', 'me', 'secret') network.disconnect()"));
        EXPECT_EQ(log.Count('E', "Networking system not available..."), 2u);
        EXPECT_EQ(Number("network.getStatus()"), 0);
    }
    HookCalls hooks;
    // The lambda captures nothing and reaches the collector through the data pointer registered
    // with it.
    Kernel::GetInstance()->SetNetworkAuthenticateCallback(
        [](const String& url, const String& login, const String& password, void* data) {
            static_cast<HookCalls*>(data)->calls.push_back(std::string(url.GetBuffer()) + "|" + login.GetBuffer() +
                                                          "|" + password.GetBuffer());
        },
        &hooks);
    Kernel::GetInstance()->SetNetworkDisconnectCallback(
        [](void* data) { static_cast<HookCalls*>(data)->calls.push_back("disconnect"); }, &hooks);
    ASSERT_TRUE(Run("network.authenticate('http://front', 'me', 'secret')"));
    // The hook only records the call and reports no outcome, so the status stays at 1.
    EXPECT_EQ(Number("network.getStatus()"), 1);
    ASSERT_TRUE(Run("network.disconnect()"));
    EXPECT_EQ(Number("network.getStatus()"), 0);
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"http://front|me|secret", "disconnect"}));
}

TEST_F(NetworkPackages, ServerEventsAreQueuedForTheServerIdentifier) {
    MessageManager* messages = game->GetMessageManager();
    // The queue may already hold data, so its size is noted and the new record is looked for from
    // that offset.
    const uint32_t before = messages->GetImmediateQueue().GetDataSize();
    // Without a current server (identifier 0) nothing is queued.
    ASSERT_TRUE(Run("server.sendEvent(nil, 'Model', 'onHello', 1)"));
    EXPECT_EQ(messages->GetImmediateQueue().GetDataSize(), before);

    ASSERT_TRUE(Run("network.setCurrentServer('alpha')"));
    TestSupport::LogCapture log;
    // The empty table is an argument type that cannot be sent. It is logged once, but the event is
    // still queued and the argument still counts, which makes three.
    ASSERT_TRUE(Run("server.sendEvent(network.getCurrentServer(), 'Model', 'onHello', 2, 'x', {})"));
    EXPECT_EQ(log.Count('E', "Unsupported argument : please contact support (because it should be)"), 1u);
    const CommandBuffer& queue = messages->GetImmediateQueue();
    ASSERT_GT(queue.GetDataSize(), before);
    // The record: size, kind 17, the server identifier as the user id, the model name, 3 arguments.
    const uint8_t* record = queue.GetData() + before;
    // The size takes the first two bytes, so the kind is at offset 2 and the identifier at 3 to 6.
    EXPECT_EQ(record[2], 17);
    uint32_t id = 0;
    // Puts the identifier together from its lowest byte up, whatever the byte order of the machine
    // running the test.
    for (int i = 0; i < 4; ++i) id |= uint32_t{record[3 + i]} << (8 * i);
    EXPECT_EQ(id, CRC32::Compute("alpha"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 11)), "Model");
    // The name starts at 11 and takes 6 bytes, five letters and the terminating zero, so the
    // argument count is at offset 17. A model name of another length would move it.
    EXPECT_EQ(record[11 + 6], 3);
}

}  // namespace
