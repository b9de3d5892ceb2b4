// Reading the network configuration document.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "support/LogCapture.h"
#include "support/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace ClientCore;
using TestSupport::PumpUntil;
using TestSupport::TestHTTPServer;

namespace {

// count elements <kind n="sFIRST+i" u="..." s="..."/>: game servers when kind is SS (each named), HTTP
// servers otherwise (each URL differs); session gives every element that session.
std::string Servers(const char* kind, uint32_t first, uint32_t count, const std::string& session = "") {
    std::string text;
    const bool game = std::string(kind) == "SS";
    for (uint32_t i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        const std::string names = game ? " n=\"s" + n + "\" u=\"10.0.0.1:6000\"" : " u=\"http://h" + n + "/\"";
        text += std::string("<") + kind + names + (session.empty() ? "" : " s=\"" + session + "\"") + "/>";
    }
    return text;
}

class NetworkConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        network.Init(nullptr, &game);
        game.SetNetworkManager(&network);
    }
    // answer: the value naming an HTTP answer, read in the background; null reads at once.
    int32_t Read(const std::string& text, bool complete = true, void* answer = nullptr) {
        return MessageParser::HTTP_Read_NetworkConfiguration(reinterpret_cast<const uint8_t*>(text.data()),
                                                             static_cast<int32_t>(text.size()), 0, complete, nullptr,
                                                             answer, &network);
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
    // A later name for the local user leaves nothing pending under the earlier one.
    Read("<A><U><L idu=\"43\"/><L idu=\"44\"/></U></A>");
    EXPECT_EQ(game.GetLocalUserID(), 44u);
    EXPECT_EQ(game.GetPendingUsers().GetCount(), 1u);
    EXPECT_NE(game.GetPendingUsers().Get(44), nullptr);

    N().networkStatus = 1;
    Read("<A><U><L idu=\"4294967295\"/></U></A>");
    EXPECT_EQ(N().networkStatus, 0u);
}

TEST_F(NetworkConfiguration, AnswersByState) {
    EXPECT_EQ(Read("<A>", false), -16);
    // A whole answer without a body ends the request, changing nothing.
    EXPECT_EQ(Read(""), 0);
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

// Server lists far longer than a game uses: an answer reads at most kMaxServers entries of its list, and
// the client keeps at most kMaxServers game servers, kMaxServers HTTP servers, kMaxSessions sessions per
// server and kMaxUsers users, however many answers come; what is dropped is told in a line, not one per
// server. Records are added in one pass (a long list costs no shift of the table per server).
TEST_F(NetworkConfiguration, ServerListsAreCutToWhatAGameUses) {
    const uint32_t most = NetworkManager::kMaxServers;
    const std::string last = "s" + std::to_string(most - 1), past = "s" + std::to_string(most);
    EXPECT_EQ(Read("<C><N>" + Servers("SS", 0, most + 500) + "<ES u=\"http://env/late\"/></N>"
                   "<U><L idu=\"42\"/></U></C>"),
              0);
    EXPECT_EQ(N().gameServers.GetCount(), most);
    EXPECT_NE(Game("s0"), nullptr);
    ASSERT_NE(Game(last.c_str()), nullptr);
    EXPECT_EQ(Game(last.c_str())->port, 6000);
    EXPECT_EQ(Game(past.c_str()), nullptr);
    EXPECT_EQ(N().environmentServerId, 0u) << "past the entries read";
    EXPECT_EQ(log.Count('E', "Server list too long: 501 dropped"), 1u);
    EXPECT_EQ(game.GetLocalUserID(), 42u) << "the users section is still read";
    for (uint32_t i = 1; i < N().gameServers.GetCount(); ++i)
        ASSERT_LT(N().gameServers.GetKeyAt(i - 1), N().gameServers.GetKeyAt(i));

    // A later answer updates the servers kept, and adds none past the limit.
    EXPECT_EQ(Read("<C><N><SS n=\"s5\" u=\"h:7\"/><SS n=\"new\" u=\"h\"/></N></C>"), 0);
    EXPECT_EQ(Game("s5")->port, 7);
    EXPECT_EQ(Game("new"), nullptr);
    EXPECT_EQ(N().gameServers.GetCount(), most);

    // HTTP servers, over two answers.
    Read("<C><N>" + Servers("DS", 0, most - 10) + "</N></C>");
    Read("<C><N>" + Servers("DS", most - 10, 20) + "</N></C>");
    EXPECT_EQ(N().httpServers.GetCount(), most);
    EXPECT_EQ(N().dataServerId, CRC32::Compute(("http://h" + std::to_string(most - 1) + "/").c_str()))
        << "the last data server with room";

    // The sessions one server is named with, over two answers.
    for (uint32_t half = 0; half < 2; ++half) {
        std::string sessions;
        for (uint32_t i = 0; i < NetworkManager::kMaxSessions; ++i)
            sessions += "<SS n=\"s7\" u=\"h\" s=\"room" + std::to_string(half) + "-" + std::to_string(i) + "\"/>";
        EXPECT_EQ(Read("<C><N>" + sessions + "</N></C>"), 0);
    }
    EXPECT_EQ(Game("s7")->sessions.GetCount(), NetworkManager::kMaxSessions);
    EXPECT_EQ(log.Count('E', "Session list too long: 1 dropped"), 1u);

    // Users: past kMaxUsers entries the list is counted, not read.
    std::string users;
    for (uint32_t i = 1; i <= GameManager::kMaxUsers + 30; ++i)
        users += "<A idu=\"" + std::to_string(1000 + i) + "\"/>";
    Read("<C><U>" + users + "</U></C>");
    EXPECT_EQ(game.GetPendingUsers().GetCount(), GameManager::kMaxUsers);
    EXPECT_EQ(log.CountContaining('E', "Too many users in the session: "), 1u);
}

// An answer's lists are cut while it is read: the parse keeps no more of them than the game reads, under
// either name of each section, and every parse counts its own drops; the lines count what was dropped.
TEST_F(NetworkConfiguration, AnAnswersListsAreCutWhileItIsRead) {
    const uint32_t servers = NetworkManager::kMaxServers + 300;
    const uint32_t users = GameManager::kMaxUsers + 7;
    const uint32_t variables = MessageParser::kMaxEnvironmentVariables + 904;
    std::string text = "<C><Network>" + Servers("SS", 0, servers) + "</Network><Users>";
    for (uint32_t i = 0; i < users; ++i) text += "<A idu=\"" + std::to_string(1000 + i) + "\"/>";
    text += "</Users><VE i=\"42\">";
    for (uint32_t i = 0; i < variables; ++i) text += "<V t=\"1\" n=\"v" + std::to_string(i) + "\">1</V>";
    text += "</VE></C>";

    XMLDoc doc;
    ParseInfo& info = doc.GetParseInfo();
    MessageParser::LimitNetworkConfigurationLists(info);
    ASSERT_TRUE(doc.CreateFromString(text.c_str()));
    const XMLNode* root = doc.GetRootElement();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetChildCount(), 3u);
    EXPECT_EQ(root->GetFirstChild("Network")->GetChildCount(), NetworkManager::kMaxServers);
    EXPECT_EQ(root->GetFirstChild("Users")->GetChildCount(), GameManager::kMaxUsers);
    EXPECT_EQ(root->GetFirstChild("VE")->GetChildCount(), MessageParser::kMaxEnvironmentVariables);
    EXPECT_EQ(info.GetDroppedChildren("Network"), 300u);
    EXPECT_EQ(info.GetDroppedChildren("Users"), 7u);
    EXPECT_EQ(info.GetDroppedChildren("VE"), 904u);
    ASSERT_TRUE(doc.CreateFromString(("<C><N>" + Servers("SS", 0, 10) + "</N></C>").c_str()));
    EXPECT_EQ(info.GetDroppedChildren("Network"), 0u);
    EXPECT_EQ(info.GetDroppedChildren("N"), 0u);
    EXPECT_EQ(doc.GetRootElement()->GetFirstChild("N")->GetChildCount(), 10u);

    EXPECT_EQ(Read(text), 0);
    EXPECT_EQ(N().gameServers.GetCount(), NetworkManager::kMaxServers);
    EXPECT_EQ(log.Count('E', "Server list too long: 300 dropped"), 1u);
    EXPECT_EQ(log.Count('E', "Environment too long: 904 variables dropped"), 1u);
    EXPECT_EQ(game.GetPendingUsers().GetCount(), GameManager::kMaxUsers);
    EXPECT_EQ(log.CountContaining('E', "Too many users in the session: 7 dropped"), 1u);
}

// An answer that names itself (as every HTTP answer does) is parsed on another thread: the delivery that
// brings it parses nothing, later deliveries wait (-16) until its document is ready and then apply it. An
// answer that comes meanwhile waits its turn.
TEST_F(NetworkConfiguration, AnAnswerIsParsedAwayFromTheFrameThatDeliversIt) {
    const std::string first = "<C><N>" + Servers("SS", 0, 3000) + "</N><U><L idu=\"42\"/></U></C>";
    const std::string second = "<C><U><L idu=\"43\"/></U></C>";
    void* a = network.NewAnswerToken();
    void* b = network.NewAnswerToken();
    ASSERT_NE(a, b);
    N().networkStatus = 1;
    EXPECT_EQ(Read(first, true, a), -16);
    EXPECT_TRUE(N().gameServers.IsEmpty());
    EXPECT_EQ(log.Count('M', "Network Environement"), 1u);
    EXPECT_EQ(Read(second, true, b), -16);
    int32_t result = -16;
    ASSERT_TRUE(PumpUntil([&] { return (result = Read(first, true, a)) != -16; }, [&] { Read(second, true, b); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(N().gameServers.GetCount(), NetworkManager::kMaxServers);
    EXPECT_EQ(N().networkStatus, 2u);
    EXPECT_EQ(game.GetLocalUserID(), 42u);
    ASSERT_TRUE(PumpUntil([&] { return (result = Read(second, true, b)) != -16; }, [] {}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(game.GetLocalUserID(), 43u);
    EXPECT_EQ(log.Count('M', "Network Environement"), 2u);

    // The pending document keeps the environment element for the game manager's frame, and nothing else.
    void* c = network.NewAnswerToken();
    const std::string withEnvironment =
        "<C><N>" + Servers("SS", 0, 10) + "</N><VE i=\"42\"><V t=\"1\" n=\"x\">4</V></VE></C>";
    Read(withEnvironment, true, c);
    ASSERT_TRUE(PumpUntil([&] { return Read(withEnvironment, true, c) != -16; }, [] {}));
    const XMLNode* root = game.GetPendingDocument().GetRootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().GetBuffer(), "C");
    ASSERT_EQ(root->GetChildCount(), 1u);
    EXPECT_STREQ(root->GetChildAt(0)->GetName().GetBuffer(), "VE");
    EXPECT_EQ(root->GetChildAt(0)->GetChildCount(), 1u);

    // A text that does not parse: its size, the parser's complaint, nothing applied.
    void* d = network.NewAnswerToken();
    Read("<C><N>", true, d);
    ASSERT_TRUE(PumpUntil([&] { return (result = Read("<C><N>", true, d)) != -16; }, [] {}));
    EXPECT_EQ(result, 6);
    EXPECT_EQ(log.CountContaining('E', "incomplete XML : "), 1u);
    EXPECT_TRUE(game.GetPendingDocument().IsEmpty());
}

// A parse whose answer is never delivered again (its request went away) does not hold the parser: it is
// dropped at the next frame but one, as it is by a network reset; a failed answer drops its own.
TEST_F(NetworkConfiguration, AParseNobodyWaitsForIsDropped) {
    const std::string text = "<C><N>" + Servers("SS", 0, 2000) + "</N></C>";
    const std::string later = "<C><N><SS n=\"later\" u=\"h\"/></N></C>";
    struct Case {
        const char* what;
        std::function<void(void* answer)> leave;
    };
    const std::vector<Case> cases = {
        {"its request went away", [&](void*) {}},
        {"a network reset", [&](void*) { network.Reset(true); }},
        {"its request failed",
         [&](void* answer) {
             EXPECT_EQ(MessageParser::HTTP_Read_NetworkConfiguration(nullptr, -2, 0, true, "", answer, &network), -2);
         }},
    };
    for (const Case& c : cases) {
        void* gone = network.NewAnswerToken();
        EXPECT_EQ(Read(text, true, gone), -16) << c.what;
        c.leave(gone);
        void* next = network.NewAnswerToken();
        int32_t result = -16;
        ASSERT_TRUE(PumpUntil([&] { return (result = Read(later, true, next)) != -16; }, [&] { network.Update(); }))
            << c.what;
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_NE(Game("later"), nullptr) << c.what;
        N().gameServers.RemoveAll(true);
    }
    // A manager that goes while a parse runs stops it and frees everything.
    NetworkManager other;
    GameManager otherGame;
    other.Init(nullptr, &otherGame);
    otherGame.SetNetworkManager(&other);
    const int32_t size = static_cast<int32_t>(text.size());
    EXPECT_EQ(MessageParser::HTTP_Read_NetworkConfiguration(reinterpret_cast<const uint8_t*>(text.data()), size, 0,
                                                            true, "", other.NewAnswerToken(), &other),
              -16);
    otherGame.SetNetworkManager(nullptr);
}

// A configuration answer with nothing to read (an empty body, a text that does not parse) ends its
// request: the HTTP channel goes on to the requests behind it.
TEST_F(NetworkConfiguration, AnAnswerWithNothingToReadFreesItsChannel) {
    TestHTTPServer server(
        [](const std::string& request) {
            if (request.find("/broken") != std::string::npos) return TestHTTPServer::OK("<C><N>");
            if (request.find("/empty") != std::string::npos) return TestHTTPServer::OK("");
            return TestHTTPServer::OK("<C><N><SS n=\"after\" u=\"h\"/></N></C>");
        },
        4);
    HTTPConnectionManager* http = network.GetHTTPNetworkManager();
    for (const char* path : {"/empty", "/broken", "/after"})
        ASSERT_TRUE(http->CreateGetRequest(String(server.URL(path).c_str()), String(),
                                           MessageParser::GetNetworkConfigurationCallback(), network.NewAnswerToken(),
                                           &network));
    ASSERT_TRUE(PumpUntil([&] { return Game("after") != nullptr; }, [&] { network.Update(); }));
    EXPECT_EQ(log.CountContaining('E', "incomplete XML : "), 1u);
    EXPECT_EQ(server.Requests().size(), 3u);
}

}  // namespace
