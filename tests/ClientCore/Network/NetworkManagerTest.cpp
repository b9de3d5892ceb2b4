// The network manager: URL splitting, source page, frame tag, last error and reset.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;
using namespace ClientCore;

namespace {

TEST(NetworkManager, SplitURL) {
    struct Case {
        const char* url;
        const char* host;
        int32_t port;
    } cases[] = {
        {"http://host:8080/path", "host", 8080}, {"http://host/path", "host", 80},
        {"http://host", "host", 80},             {"host/a", "host", 80},
        {"http://host/a:9", "host", 80},         {"http://host:/a", "host", 0},
        {"https://secure/a", "secure", 80},      {"http://h:99999999999/", "h", 0x7FFFFFFF},
        // A user name and password are no part of the host; an IPv6 address keeps its colons.
        {"http://ada:secret@host:81/a", "host", 81}, {"http://ada@host/a", "host", 80},
        {"http://a@b:c@host/x", "host", 80},         {"http://host/a@b:9", "host", 80},
        {"http://[::1]:8080/x", "[::1]", 8080},      {"http://[::1]/x", "[::1]", 80},
        {"http://u:p@[fe80::1]:9/", "[fe80::1]", 9},
    };
    for (const Case& c : cases) {
        String host;
        int32_t port = -5;
        NetworkManager::SplitURL(String(c.url), host, port);
        EXPECT_STREQ(host.GetBuffer(), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST(NetworkManager, SplitServerAddress) {
    struct Case {
        const char* address;
        const char* host;
        int32_t port;
    } cases[] = {{"10.0.0.1", "10.0.0.1", 5354}, {"10.0.0.1:6000", "10.0.0.1", 6000}, {"10.0.0.1:", "10.0.0.1", 0}};
    for (const Case& c : cases) {
        String host;
        int32_t port = -5;
        NetworkManager::SplitServerAddress(String(c.address), host, port);
        EXPECT_STREQ(host.GetBuffer(), c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(NetworkManager, MakeAbsoluteURLAndSourcePage) {
    NetworkManager manager;
    manager.Init(nullptr, nullptr);
    struct Case {
        const char* uri;
        const char* base;
        const char* expected;
    } cases[] = {
        {"ftp://x/y", "http://h/a/", "ftp://x/y"},
        {"f.kvk", "http://h/a/", "http://h/a/f.kvk"},
        {"/f.kvk", "http://host.example/a/b/", "http://host.example/f.kvk"},
        {"f.kvk", "http://h/a/page", "http://h/a/pagef.kvk"},
        {"f.kvk", "", "f.kvk"},
        {"", "http://h/", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(manager.MakeAbsoluteURL(String(c.uri), String(c.base)).GetBuffer(), c.expected) << c.uri;

    TestSupport::LogCapture log;
    manager.SetSourcePage(String("file:///local/a.kvk"));
    EXPECT_TRUE(manager.GetHTTPNetworkManager()->GetSourcePage().IsEmpty());
    manager.SetSourcePage(String("http://h/games/a.kvk?key=secret"));
    EXPECT_STREQ(manager.GetHTTPNetworkManager()->GetSourcePage().GetBuffer(), "http://h/games/");
    manager.SetSourcePage(String("http://other/b.kvk"));
    EXPECT_STREQ(manager.GetHTTPNetworkManager()->GetSourcePage().GetBuffer(), "http://h/games/");
    EXPECT_EQ(log.Count('M', "change Source Page to http://h/games/ "), 1u);
    EXPECT_STREQ(manager.MakeAbsoluteURL(String("x.kvk"), String()).GetBuffer(), "http://h/games/x.kvk");
}

TEST(NetworkManager, LastErrorIsLoggedOnceAndDropsTheStatuses) {
    NetworkManager manager;
    manager.Init(nullptr, nullptr);
    manager.GetNetworkInfo()->serverStatus = 2;
    manager.GetNetworkInfo()->sessionStatus = 2;
    TestSupport::LogCapture log;
    manager.SetLastError(String("Proxy NetworkRequest Denied"));
    manager.Update();
    manager.Update();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 'E');
    EXPECT_EQ(log.Lines()[0].category, 116);
    EXPECT_EQ(log.Lines()[0].text, "Proxy NetworkRequest Denied");
    EXPECT_EQ(manager.GetNetworkInfo()->serverStatus, 0u);
    EXPECT_EQ(manager.GetNetworkInfo()->sessionStatus, 0u);
}

class NetworkManagerWithKernel : public ::testing::Test {
protected:
    void SetUp() override { Kernel::GetInstance()->Init(1); }
    void TearDown() override {
        MessageBuilder::SetFrameTag("SMN3");
        Kernel::GetInstance()->Shutdown();
    }
};

TEST_F(NetworkManagerWithKernel, InitInstallsTheHooksAndPicksTheTag) {
    GameManager game;
    {
        NetworkManager manager;
        manager.Init(Kernel::GetInstance(), &game);
        char tag[4];
        MessageBuilder::GetFrameTag(tag);
        EXPECT_EQ(std::string(tag, 4), "SMN3");
        TestSupport::LogCapture log;
        Kernel::GetInstance()->NetworkAuthenticate(String(), String("me"), String("pw"));
        EXPECT_EQ(log.Count('E', "Networking system not available..."), 0u);
    }
    TestSupport::LogCapture log;
    Kernel::GetInstance()->NetworkDisconnect();
    EXPECT_EQ(log.Count('E', "Networking system not available..."), 1u);
}

TEST_F(NetworkManagerWithKernel, ResetClearsAllButTheAuthenticationServer) {
    GameManager game;
    NetworkManager manager;
    manager.Init(Kernel::GetInstance(), &game);
    NetworkManager::NetworkInfos& n = *manager.GetNetworkInfo();
    n.authenticateServerId = 5;
    n.networkStatus = n.serverStatus = n.sessionStatus = 2;
    n.gameServers.AddEmpty(1);
    Kernel::GetInstance()->GetNetworkInfos()->servers.AddEmpty(1);
    manager.Reset(true);
    EXPECT_EQ(manager.WantStop(), 0);
    EXPECT_EQ(n.authenticateServerId, 5u);
    EXPECT_EQ(n.networkStatus + n.serverStatus + n.sessionStatus, 0u);
    EXPECT_TRUE(n.gameServers.IsEmpty());
    EXPECT_TRUE(Kernel::GetInstance()->GetNetworkInfos()->servers.IsEmpty());
    manager.Reset(false);
    EXPECT_EQ(manager.WantStop(), 1);
}

}  // namespace
