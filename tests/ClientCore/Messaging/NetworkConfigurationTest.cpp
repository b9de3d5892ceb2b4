// Reading the network configuration document.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;
using namespace ClientCore;

namespace {

class NetworkConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        network.Init(nullptr, &game);
        game.SetNetworkManager(&network);
    }
    int32_t Read(const std::string& text, bool complete = true) {
        return MessageParser::HTTP_Read_NetworkConfiguration(reinterpret_cast<const uint8_t*>(text.data()),
                                                             static_cast<int32_t>(text.size()), 0, complete, nullptr,
                                                             nullptr, &network);
    }
    NetworkManager::NetworkInfos& N() { return *network.GetNetworkInfo(); }
    NetworkManager::ServerInfos* Game(const char* name) { return N().gameServers.Get(CRC32::Compute(name)); }

    GameManager game;
    NetworkManager network;
    TestSupport::LogCapture log;
};

TEST_F(NetworkConfiguration, GameServers) {
    EXPECT_EQ(Read("<Any><Network><SS n=\"one\" u=\"10.0.0.1:6000\" s=\"room\"/><S name=\"two\" url=\"host\"/>"
                   "<OruServer n=\"one\" u=\"10.0.0.2\" ids=\"hall\"/><SS n=\"x\"/></Network></Any>"),
              0);
    ASSERT_NE(Game("one"), nullptr);
    EXPECT_STREQ(Game("one")->address.GetBuffer(), "10.0.0.2");
    EXPECT_EQ(Game("one")->port, 5354);
    EXPECT_STREQ(Game("one")->session.GetBuffer(), "hall");
    EXPECT_EQ(Game("one")->sessions.GetCount(), 2u);
    EXPECT_STREQ(Game("one")->name.GetBuffer(), "one");
    ASSERT_NE(Game("two"), nullptr);
    EXPECT_STREQ(Game("two")->address.GetBuffer(), "host");
    EXPECT_EQ(Game("x"), nullptr);  // no address: skipped silently
    EXPECT_EQ(N().gameServers.GetCount(), 2u);
    ASSERT_NE(network.GetNetworkInfo(), nullptr);
    network.GetNetworkInfo()->gameServers.RemoveAll(true);
    Read("<A><N><SS n=\"p\" u=\"1.2.3.4:6000\"/></N></A>");
    EXPECT_EQ(Game("p")->port, 6000);
}

TEST_F(NetworkConfiguration, HTTPServersAndMethod) {
    Read("<A><N><ES u=\"http://env/e\" s=\"sid\" m=\"post\"/><DS u=\"http://data/d\"/>"
         "<AS u=\"http://auth/a\"/></N></A>");
    EXPECT_EQ(N().environmentServerId, CRC32::Compute("http://env/e"));
    EXPECT_EQ(N().dataServerId, CRC32::Compute("http://data/d"));
    EXPECT_EQ(N().authenticateServerId, CRC32::Compute("http://auth/a"));
    EXPECT_STREQ(N().GetEnvironnmentServer()->session.GetBuffer(), "sid");
    EXPECT_EQ(game.GetEnvironnementMethod(), 1u);
    Read("<A><N><ES u=\"local\"/></N></A>");
    EXPECT_EQ(N().environmentServerId, 0u);
    EXPECT_EQ(game.GetEnvironnementMethod(), 0u);
    N().dataServerId = 0;
    Read("<A><N><ES u=\"http://env/2\"/></N></A>");
    EXPECT_EQ(N().dataServerId, N().environmentServerId);
}

TEST_F(NetworkConfiguration, MalformedElementsAreSkippedWithTheirMessages) {
    Read("<A><N><ES/><AS/><DS/><SS n=\"ok\" u=\"h\"/></N><U><L/><Add/><A idu=\"12\"/></U></A>");
    for (const char* text : {"Malformed network configuration (Environnement Server address missing).",
                             "Malformed network configuration (Authenticate Server address missing).",
                             "Malformed network configuration (Data Server address missing).",
                             "Malformed network configuration (User id missing).",
                             "Malformed network configuration (additionnal User id missing)."})
        EXPECT_EQ(log.Count('E', text), 1u) << text;
    EXPECT_NE(Game("ok"), nullptr);
    EXPECT_NE(game.GetPendingUsers().Get(12), nullptr);
}

TEST_F(NetworkConfiguration, LocalUserAndStatus) {
    N().networkStatus = 1;
    Read("<A><U><L idu=\"INVALID\"/></U></A>");
    EXPECT_EQ(N().networkStatus, 0u);

    N().networkStatus = 1;
    // The users section comes first in the document but is applied after the servers.
    Read("<A><U><Local userId=\"42\"/></U><N><SS n=\"s\" u=\"h\"/></N></A>");
    EXPECT_EQ(N().networkStatus, 2u);
    EXPECT_EQ(game.GetLocalUserID(), 42u);
    EXPECT_NE(game.GetPendingUsers().Get(42), nullptr);
    EXPECT_EQ(log.Count('M', "Local User : 42"), 1u);

    N().networkStatus = 1;
    Read("<A><U><L idu=\"4294967295\"/></U></A>");
    EXPECT_EQ(N().networkStatus, 0u);
}

TEST_F(NetworkConfiguration, AnswersByState) {
    EXPECT_EQ(Read("<A>", false), -16);
    EXPECT_EQ(Read(""), -16);
    N().networkStatus = 1;
    EXPECT_EQ(MessageParser::HTTP_Read_NetworkConfiguration(nullptr, -2, 0, true, "", nullptr, &network), -2);
    EXPECT_EQ(N().networkStatus, 0u);
    EXPECT_EQ(MessageParser::HTTP_Read_NetworkConfiguration(nullptr, 5, 0, true, "", nullptr, &network), 0);
    EXPECT_EQ(MessageParser::HTTP_Read_NetworkConfiguration(nullptr, 5, 0, true, "", nullptr, nullptr), -2);
    // A document that does not parse: its size, a log line, nothing applied, pending stays pending.
    N().networkStatus = 1;
    EXPECT_EQ(Read("<A><N>"), 6);
    EXPECT_EQ(N().networkStatus, 1u);
    EXPECT_EQ(log.CountLevel('E'), 1u);
    EXPECT_TRUE(game.GetPendingDocument().IsEmpty());
    // "%26" is decoded before parsing; the text (with its session values) is never logged.
    EXPECT_EQ(Read("<A><N><SS n=\"a%26amp;b\" u=\"h\" s=\"secret\"/></N></A>"), 0);
    EXPECT_NE(Game("a&b"), nullptr);
    EXPECT_EQ(N().networkStatus, 2u);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos);
    EXPECT_EQ(log.Count('M', "Network Environement"), 2u);
    EXPECT_FALSE(game.GetPendingDocument().IsEmpty());
}

}  // namespace
