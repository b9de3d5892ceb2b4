// The game manager: binding a game, users, the frame, native handlers reached by AI messages, queued
// calls, ".kvs" player environments (round trips, old layouts, hostile files) and voice placement.

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameUser.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/FakeClock.h"
#include "support/FileReports.h"
#include "support/FileTesting.h"
#include "support/KVBINTestPeer.h"
#include "support/ScriptTesting.h"
#include "support/LoopbackServer.h"
#include "support/RefusalsInTurn.h"
#include "support/TestHTTPServer.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace EngineCore;
using namespace ClientCore;
using FileTesting::Bytes;
using FileTesting::ReadBytes;
using FileTesting::WriteBytes;

namespace {

// A form field's value as a server reads it (application/x-www-form-urlencoded).
std::string FormDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A ".kvs" file holding text as its environment document.
std::vector<uint8_t> KVSFile(const std::string& text) {
    std::vector<uint8_t> file(5 + text.size() + text.size() / 1000 + 32);
    uint32_t packed = static_cast<uint32_t>(file.size() - 5);
    EXPECT_TRUE(Compression::CompressZLib(text.data(), static_cast<uint32_t>(text.size()), file.data() + 5, &packed));
    file.resize(5 + packed);
    file[0] = 1;
    for (int i = 0; i < 4; ++i) file[1 + i] = static_cast<uint8_t>(text.size() >> (8 * i));
    return file;
}

class GameManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = std::make_unique<FileTesting::KernelScope>(folder.Path());
        game = new Game;
        game->SetName(String("abc"));
        manager.SetNetworkManager(&network);
        network.Init(Kernel::GetInstance(), &manager);
    }
    void TearDown() override {
        manager.AttachGame(nullptr, String(""));
        game->Release();
        kernel.reset();
    }
    GamePlayer* Attach(const char* uri = "http://host/app.kvk") {
        manager.AttachGame(game, String(uri));
        return game->GetCurrentPlayer();
    }
    std::string SaveFolder() const { return manager.GetSaveFolder().GetBuffer(); }
    // The status of a variable that player's environment holds.
    static uint32_t StatusOf(GamePlayer* player, const char* name) {
        return player->GetEnvironmentVariable(String(name))->GetCustomFlags().GetBits();
    }
    // Reads a network configuration document as an answer would bring it.
    void ReadConfiguration(const std::string& text) {
        MessageParser::HTTP_Read_NetworkConfiguration(reinterpret_cast<const uint8_t*>(text.data()),
                                                      static_cast<int32_t>(text.size()),
                                                      static_cast<uint32_t>(text.size()), true, "", nullptr, &network);
    }
    // An environment server's failure: a status other than "200 OK".
    static TestSupport::TestHTTPServer::Reply ServerError() {
        TestSupport::TestHTTPServer::Reply reply;
        reply.bytes = "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
        return reply;
    }

    FileTesting::TempFolder folder;
    std::unique_ptr<FileTesting::KernelScope> kernel;
    Game* game = nullptr;
    NetworkManager network;
    GameManager manager;
    FileTesting::LogRecorder log;
};

// A game's save folder is named after its pack's URI made canonical (the key the client gives), whether it
// runs as the start-up pack (no URI) or is launched: two packs never share one, whatever their games' names.
// Before, every start-up game saved into ".saves" itself, and every launched game of one name into one
// folder named by its application id.
TEST_F(GameManagerTest, ApplicationIdAndSaveFolders) {
    manager.SetGame(game);
    EXPECT_EQ(manager.GetApplicationID(), 0x352461FEu);
    manager.SetGame(nullptr);
    EXPECT_EQ(manager.GetApplicationID(), 0u);
    auto folderOf = [&](const char* key) {
        return folder.Path() + "/.saves/" + ClientCore::PackURI::FolderName(String(key)).GetBuffer();
    };
    Attach();
    EXPECT_EQ(SaveFolder(), folderOf("http://host/app.kvk"));
    EXPECT_EQ(std::string(manager.GetEnvironmentFolder().GetBuffer()), SaveFolder());
    manager.AttachGame(game, String(""), String("file:///games/a.kvk"));
    EXPECT_EQ(SaveFolder(), folderOf("file:///games/a.kvk"));
    manager.AttachGame(game, String("file:///games/a.kvk"), String("file:///games/a.kvk"));
    EXPECT_EQ(SaveFolder(), folderOf("file:///games/a.kvk"));
    manager.AttachGame(game, String(""), String("file:///games/b.kvk"));
    EXPECT_EQ(SaveFolder(), folderOf("file:///games/b.kvk"));
    EXPECT_NE(folderOf("file:///games/a.kvk"), folderOf("file:///games/b.kvk"));
}

// Two games of one name run as their start-up packs each keep their own saved data: one's save never
// replaces the other's, nor does an environment one names after the other's folder reach it. What an earlier
// version saved in ".saves" itself (every start-up game's) is read by none; what it saved in the folder of a
// launched game's application id is read by a launched game that has none of its own, and its next save goes
// to its own folder. Before, the second game loaded the first one's values and saved over them, and a start-up
// game read the shared ".saves/Progress.kvs".
TEST_F(GameManagerTest, EveryGameKeepsItsSavedDataInItsOwnFolder) {
    const std::string data = folder.Path() + "/.saves/";
    auto run = [&](const char* uri, const char* key) {
        manager.AttachGame(game, String(uri), String(key));
        return game->GetCurrentPlayer();
    };
    auto save = [&](GamePlayer* player, const char* name, const char* who) {
        player->ClearEnvironment();
        player->FindOrAddEnvironmentVariable(String("who"))->SetStringValue(String(who));
        return manager.SaveEnvironment(player, String(name));
    };
    auto found = [&](GamePlayer* player, const char* name) {
        player->ClearEnvironment();
        if (!manager.LoadEnvironment(player, String(name))) return std::string("none");
        const AIVariable* who = player->GetEnvironmentVariable(String("who"));
        return std::string(who ? who->GetStringValue().GetBuffer() : "none");
    };
    // What an earlier version left: the shared place's, and a launched game's by its application id.
    WriteBytes(data + "Progress.kvs", KVSFile("<VE i=\"0\" n=\"Progress\"><V t=\"2\" n=\"who\">Shared</V></VE>"));
    WriteBytes(data + "352461fe/Progress.kvs",
               KVSFile("<VE i=\"0\" n=\"Progress\"><V t=\"2\" n=\"who\">Launched</V></VE>"));
    const std::vector<uint8_t> earlier = ReadBytes(data + "352461fe/Progress.kvs");

    GamePlayer* a = run("", "file:///games/a.kvk");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(found(a, "Progress"), "none");
    ASSERT_TRUE(save(a, "Progress", "A"));
    GamePlayer* b = run("", "file:///games/b.kvk");
    EXPECT_EQ(found(b, "Progress"), "none");
    ASSERT_TRUE(save(b, "Progress", "B"));
    std::filesystem::create_directories(SaveFolder() + "/352461fe");
    ASSERT_TRUE(save(b, "352461fe/Progress", "B"));
    a = run("", "file:///games/a.kvk");
    EXPECT_EQ(found(a, "Progress"), "A");
    EXPECT_EQ(ReadBytes(data + "352461fe/Progress.kvs"), earlier);

    // Launched, a game finds what the earlier version saved for its application id until it saves its own.
    GamePlayer* c = run("file:///games/c.kvk", "file:///games/c.kvk");
    EXPECT_EQ(found(c, "Progress"), "Launched");
    ASSERT_TRUE(save(c, "Progress", "C"));
    EXPECT_EQ(found(c, "Progress"), "C");
    EXPECT_EQ(ReadBytes(data + "352461fe/Progress.kvs"), earlier);
    // Run as its start-up pack, a game never reads it.
    GamePlayer* d = run("", "file:///games/d.kvk");
    EXPECT_EQ(found(d, "Progress"), "none");
}

TEST_F(GameManagerTest, UsersGetInactivePlayersExceptTheLocalOne) {
    manager.SetLocalUserID(3);
    manager.AddGameUser(3);
    manager.AddGameUser(8);
    Attach();
    EXPECT_EQ(manager.GetGameUser(3)->GetPlayer(), nullptr);
    ASSERT_NE(manager.GetGameUser(8)->GetPlayer(), nullptr);
    EXPECT_EQ(game->GetPlayer(8), manager.GetGameUser(8)->GetPlayer());

    // Pending users: a known one moves, a new remote one gets a player in its scene, the local id none.
    EXPECT_TRUE(manager.AddPendingUser(8, 5));
    EXPECT_TRUE(manager.AddPendingUser(9, 6));
    EXPECT_FALSE(manager.AddPendingUser(9, 7));
    manager.GetUsersToRemove().Add(3);
    manager.Update();
    EXPECT_EQ(manager.GetGameUser(8)->GetSceneId(), 5u);
    ASSERT_NE(manager.GetGameUser(9), nullptr);
    EXPECT_EQ(manager.GetGameUser(9)->GetSceneId(), 6u);
    EXPECT_NE(manager.GetGameUser(9)->GetPlayer(), nullptr);
    EXPECT_EQ(manager.GetGameUser(3), nullptr);
    EXPECT_TRUE(manager.GetPendingUsers().IsEmpty());

    manager.GetGameUser(9)->SetToDelete(true);
    manager.Update();
    EXPECT_EQ(manager.GetGameUser(9), nullptr);

    manager.SetEnvironnementMethod(1);
    manager.Reset(false);
    EXPECT_EQ(manager.GetGameUserCount(), 0u);
    EXPECT_EQ(manager.GetLocalUserID(), 0u);
    EXPECT_EQ(manager.GetEnvironnementMethod(), 0u);
    EXPECT_EQ(std::string(manager.GetEnvironmentFolder().GetBuffer()), SaveFolder());
}

TEST_F(GameManagerTest, OnlyTheFirstEnvironmentElementIsApplied) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    player->FindOrAddEnvironmentVariable(String("a"));
    player->FindOrAddEnvironmentVariable(String("b"));
    std::string id = std::to_string(player->GetID());
    const std::string text = "<R><VE i=\"" + id + "\" n=\"E\"><V n=\"a\" t=\"1\">4</V></VE><VE i=\"" + id +
                             "\" n=\"E\"><V n=\"b\" t=\"1\">5</V></VE></R>";
    ASSERT_TRUE(manager.GetPendingDocument().CreateFromString(text.c_str()));
    manager.Update();
    EXPECT_TRUE(manager.GetPendingDocument().IsEmpty());
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("a"))->GetNumberValue(), 4.0f);
    EXPECT_EQ(player->GetEnvironmentVariable(String("b"))->GetType(), AIVariable::kTypeNil);
}

// LoadConfiguration answers whether a configuration is read or on its way: none comes for an empty URI,
// a missing file or a request refused where it is made.
TEST_F(GameManagerTest, LoadConfigurationRefusesAnEmptyURIAndSkipsAMissingFile) {
    EXPECT_FALSE(manager.LoadConfiguration(String("")));
    EXPECT_FALSE(manager.LoadConfiguration(String(("file://" + folder / "none.xml").c_str())));
    EXPECT_FALSE(manager.LoadConfiguration(String("https://127.0.0.1/config.xml")));
    EXPECT_TRUE(manager.GetPendingDocument().IsEmpty());
    WriteBytes(folder / "config.xml", Bytes("<C><U><L idu=\"42\"/></U></C>"));
    EXPECT_TRUE(manager.LoadConfiguration(String(("file://" + folder / "config.xml").c_str())));
    EXPECT_FALSE(manager.GetPendingDocument().IsEmpty());
}

// Saved data and a network configuration file are judged by their size before they are read: a ".kvs" file
// larger than any environment compresses to, and a configuration larger than an answer over HTTP may be
// (64 MiB), are refused having read next to nothing of them, and said. Both were read whole, into as much
// memory, and only then found wanting. The files are sparse: a real start, then a hole.
TEST_F(GameManagerTest, SavedDataAndConfigurationFilesTooLargeForWhatTheyHoldAreRefusedUnread) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    std::filesystem::create_directories(SaveFolder());
    const std::string saved = SaveFolder() + "/Big.kvs";
    const std::string configuration = folder / "big.xml";
    WriteBytes(saved, KVSFile("<E/>"));
    WriteBytes(configuration, Bytes("<C><U><L idu=\"42\"/></U></C>"));
    for (const std::string& path : {saved, configuration}) ASSERT_EQ(truncate(path.c_str(), 200 << 20), 0);
    TestSupport::FileReports reports;
    const uint64_t before = FileTesting::BytesReadByThisProcess();
    player->FindOrAddEnvironmentVariable(String("x"));
    EXPECT_FALSE(manager.LoadEnvironment(player, String("Big")));
    EXPECT_EQ(player->GetEnvironmentVariableCount(), 1u) << "the environment changed";
    EXPECT_FALSE(manager.LoadConfiguration(String(("file://" + configuration).c_str())));
    EXPECT_TRUE(manager.GetPendingDocument().IsEmpty());
    EXPECT_LT(FileTesting::BytesReadByThisProcess() - before, 1u << 20);
    EXPECT_EQ(reports.All(), std::vector<TestSupport::FileReports::Report>(
                                 {{saved, "the game's saved data cannot be read: File too large", false}}));
    EXPECT_EQ(log.Count('E', 102, configuration + ": the network configuration is larger than 64 MiB"), 1u);
}

// ---- Native handlers ----

struct HandlerCall {
    int calls = 0;
    uint8_t count = 0;
    std::vector<GameManager::ExternalAIVariable> arguments;
    std::vector<std::string> strings;
};

void RecordHandler(uint8_t count, const GameManager::ExternalAIVariable* arguments, void* userData) {
    auto* call = static_cast<HandlerCall*>(userData);
    ++call->calls;
    call->count = count;
    call->arguments.assign(arguments, arguments + count);
    call->strings.clear();
    for (uint8_t i = 0; i < count; ++i)
        call->strings.push_back(arguments[i].type == 2 ? arguments[i].value.stringValue : "");
}

// One AI message record for user target: the model name, the handler name and the given argument bytes.
std::string UserRecord(uint32_t target, const std::string& model, uint8_t count, const std::string& handler,
                       const std::string& arguments) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string rest = std::string(1, '\x11') + u32(target) + u32(uint32_t(model.size() + 1)) + model + '\0' +
                       char(count) + '\x09' + u32(uint32_t(handler.size() + 1)) + handler + '\0' + arguments;
    const uint16_t size = static_cast<uint16_t>(rest.size());
    return std::string{char(size), char(size >> 8)} + rest;
}

TEST_F(GameManagerTest, UserMessagesReachRegisteredNativeHandlers) {
    HandlerCall call;
    EXPECT_TRUE(manager.RegisterNativeHandler("AdMob", "onSetVisible", &RecordHandler, &call));
    EXPECT_FALSE(manager.RegisterNativeHandler("AdMob", "onSetVisible", &RecordHandler, nullptr));

    CommandBuffer messages;
    const std::string record = UserRecord(0, "AdMob", 2, "onSetVisible", std::string("\x01\x01", 2));
    messages.AddData(static_cast<uint32_t>(record.size()), record.data());
    EXPECT_FALSE(manager.HandleOutgoingMessage(&messages));
    ASSERT_EQ(call.calls, 1);
    ASSERT_EQ(call.count, 1);
    EXPECT_EQ(call.arguments[0].type, GameManager::ExternalAIVariable::kBoolean);
    EXPECT_EQ(call.arguments[0].value.booleanValue, 1);
    EXPECT_EQ(messages.GetReadCursorPosition(), 0u);

    // Every numeric tag, a string, and an object reference that is skipped.
    std::string arguments = std::string("\x02\xFE", 2) + std::string("\x03\xFE", 2) + std::string("\x04\xFE\xFF", 3) +
                            std::string("\x05\xFE\xFF", 3) + std::string("\x06\xFE\xFF\xFF\xFF", 5) +
                            std::string("\x07\x00\x00\x00\x80", 5) + std::string("\x08\x00\x00\xC0\x3F", 5) +
                            std::string("\x0A\x01\x02\x03\x04", 5) + std::string("\x09\x03\x00\x00\x00hi\x00", 8);
    const std::string typed = UserRecord(0, "AdMob", 10, "onSetVisible", arguments);
    messages.Empty(false);
    messages.AddData(static_cast<uint32_t>(typed.size()), typed.data());
    manager.HandleOutgoingMessage(&messages);
    ASSERT_EQ(call.count, 9);
    const float numbers[7] = {-2.0f, 254.0f, -2.0f, 65534.0f, -2.0f, 2147483648.0f, 1.5f};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(call.arguments[i].value.numberValue, numbers[i]) << i;
    EXPECT_EQ(call.strings[8], "hi");

    // 70 arguments after the handler name: 64 are passed.
    std::string many;
    for (int i = 0; i < 70; ++i) many += std::string("\x03", 1) + char(i);
    const std::string big = UserRecord(0, "AdMob", 71, "onSetVisible", many);
    messages.Empty(false);
    messages.AddData(static_cast<uint32_t>(big.size()), big.data());
    manager.HandleOutgoingMessage(&messages);
    EXPECT_EQ(call.count, 64);
    EXPECT_FLOAT_EQ(call.arguments[63].value.numberValue, 63.0f);

    // Unknown keys, a record without a handler name and truncated records call nothing.
    const int before = call.calls;
    for (const std::string& bad :
         {UserRecord(0, "AdMob", 1, "onOther", ""), UserRecord(0, "AdMob", 0, "onSetVisible", ""),
          record.substr(0, record.size() - 3), std::string("\x02\x00\x11", 3)}) {
        messages.Empty(false);
        messages.SetReadCursorPosition(0);
        messages.AddData(static_cast<uint32_t>(bad.size()), bad.data());
        EXPECT_FALSE(manager.HandleOutgoingMessage(&messages));
    }
    EXPECT_EQ(call.calls, before);

    // Random bytes never crash the hook.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes = record;
        for (int k = 0; k < 4; ++k) bytes[random() % bytes.size()] = char(random());
        bytes.resize(random() % (bytes.size() + 1));
        messages.Empty(false);
        messages.SetReadCursorPosition(0);
        messages.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        manager.HandleOutgoingMessage(&messages);
    }
}

// ---- Queued calls ----

TEST_F(GameManagerTest, CallArgumentsConvertFromText) {
    struct Case {
        const char* text;
        bool quoted;
        uint8_t type;
        const char* string;
        float number;
    };
    const std::vector<Case> cases = {
        {"\"x\"", true, AIVariable::kTypeString, "x", 0}, {"\"x", true, AIVariable::kTypeString, "", 0},
        {"\"x\"", false, AIVariable::kTypeString, "\"x\"", 0}, {"true", true, AIVariable::kTypeBoolean, nullptr, 0},
        {"True", true, AIVariable::kTypeString, "True", 0},    {"3.5", true, AIVariable::kTypeNumber, nullptr, 3.5f},
        {"-1e2", false, AIVariable::kTypeNumber, nullptr, -100}, {"", false, AIVariable::kTypeString, "", 0},
    };
    for (const Case& c : cases) {
        AIVariable value;
        GameManager::ConvertCallArgument(String(c.text), c.quoted, value);
        EXPECT_EQ(value.GetType(), c.type) << c.text;
        if (c.string) {
            EXPECT_STREQ(value.GetStringValue().GetBuffer(), c.string) << c.text;
        }
        if (c.type == AIVariable::kTypeNumber) {
            EXPECT_FLOAT_EQ(value.GetNumberValue(), c.number) << c.text;
        }
    }
}

TEST_F(GameManagerTest, QueuedCallsRunInTheFrameAndEmptyOnUnbind) {
    EXPECT_FALSE(manager.RunLuaCommands());
    Attach();
    GameManager::LuaCommand tooMany;
    tooMany.action = "act";
    tooMany.argumentCount = 5;
    manager.GetLuaCommands().Add(tooMany);
    GameManager::HUDCall call;
    call.action = "missing";
    manager.GetHUDCalls().Add(call);
    manager.Update();
    EXPECT_EQ(log.Count('E', 0, "too much LUA arguments (max = 4)"), 1u);
    EXPECT_EQ(log.Count('E', 0, "No Action found named missing"), 1u);
    EXPECT_TRUE(manager.GetLuaCommands().IsEmpty());
    EXPECT_TRUE(manager.GetHUDCalls().IsEmpty());

    manager.GetHUDCalls().Add(call);
    manager.AttachGame(nullptr, String(""));
    EXPECT_TRUE(manager.GetHUDCalls().IsEmpty());
}

// The call arguments of an action as text ("s:x", "n:3.5", "b:1").
std::vector<std::string> CallArguments(const HUDAction* action) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < action->GetCallArgumentCount(); ++i) {
        const HUDAction::Argument& a = action->GetCallArgument(i);
        const uint8_t* bytes = a.Value.GetData();
        if (a.Type == HUDAction::kValueString) out.push_back(std::string("s:") + reinterpret_cast<const char*>(bytes));
        if (a.Type == HUDAction::kValueBoolean) out.push_back(std::string("b:") + (bytes[0] ? "1" : "0"));
        if (a.Type == HUDAction::kValueNumber) {
            float f = 0;
            std::memcpy(&f, bytes, 4);
            char text[32];
            std::snprintf(text, sizeof text, "n:%g", static_cast<double>(f));
            out.push_back(text);
        }
    }
    return out;
}

TEST_F(GameManagerTest, AQueuedHUDCallRunsItsActionWithItsArguments) {
    GamePlayer* player = Attach();
    HUDTree* tree = player ? player->GetHUDTree() : nullptr;
    ASSERT_NE(tree, nullptr);
    HUDElement* label = tree->CreateElement(HUDElement::kTypeLabel, "label");
    HUDAction* action = tree->CreateAction("show");
    ASSERT_TRUE(label && action);
    // The action writes its first call argument into the label.
    action->BeginCommand(29);
    HUDAction::CommandValue handle;
    handle.Token = label->GetToken();
    action->PushCommandArgument(HUDAction::kValueHandle, handle);
    action->PushCommandRuntimeArgument(7);  // call argument 0
    action->EndCommand();

    GameManager::HUDCall call;
    call.action = "show";
    call.argumentCount = 2;
    call.arguments[0] = "\"x\"";
    call.arguments[1] = "3.5";
    manager.GetHUDCalls().Add(call);
    EXPECT_TRUE(manager.RunHUDCalls());
    EXPECT_TRUE(manager.GetHUDCalls().IsEmpty());
    EXPECT_TRUE(action->IsRunning());
    EXPECT_EQ(CallArguments(action), (std::vector<std::string>{"s:x", "n:3.5"}));
    EXPECT_EQ(log.Count('M', 0, "Lua call : show : \"x\", 3.5 "), 1u);
    tree->Update(0.0f);
    EXPECT_STREQ(label->Text.GetBuffer(), "x");
    EXPECT_FALSE(action->IsRunning());
}

TEST_F(GameManagerTest, QueuedCallsPushTheirConvertedArgumentsAndWaitForARunningAction) {
    GamePlayer* player = Attach();
    HUDTree* tree = player ? player->GetHUDTree() : nullptr;
    ASSERT_NE(tree, nullptr);
    HUDAction* action = tree->CreateAction("act");
    ASSERT_NE(action, nullptr);
    action->BeginCommand(13);  // sleep 1 s: the action keeps running across frames
    HUDAction::CommandValue second;
    second.Number = 1000.0f;
    action->PushCommandArgument(HUDAction::kValueNumber, second);
    action->EndCommand();
    struct Case {
        const char* what;
        bool lua;
        int32_t count;
        std::vector<std::string> texts;  // HUD call: up to four texts; Lua command: one text
        std::vector<std::string> pushed;
        const char* logged;
    };
    const Case cases[] = {
        {"true is a boolean, True a string", false, 2, {"true", "True"}, {"b:1", "s:True"}, "Lua call : act : true, True "},
        {"only four HUD arguments count", false, 6, {"1", "2", "3", "4"}, {"n:1", "n:2", "n:3", "n:4"},
         "Lua call : act : 1, 2, 3, 4 "},
        {"a Lua command of two", true, 2, {"12,true"}, {"n:12", "b:1"}, "Lua call : act(12, true) "},
        {"an empty text between commas", true, 3, {"1,,2"}, {"n:1", "s:", "n:2"}, "Lua call : act(1, , 2) "},
        {"fewer texts than the count", true, 3, {"a"}, {"s:a"}, "Lua call : act(a) "},
        {"more texts than the count", true, 1, {"a,b"}, {"s:a"}, "Lua call : act(a, ) "},
        {"four Lua arguments run", true, 4, {"1,2,3,4"}, {"n:1", "n:2", "n:3", "n:4"}, "Lua call : act(1, 2, 3, 4) "},
    };
    for (const Case& c : cases) {
        if (c.lua) {
            GameManager::LuaCommand command;
            command.action = "act";
            command.argumentCount = static_cast<int16_t>(c.count);
            command.arguments = c.texts[0].c_str();
            manager.GetLuaCommands().Add(command);
            EXPECT_TRUE(manager.RunLuaCommands()) << c.what;
        } else {
            GameManager::HUDCall call;
            call.action = "act";
            call.argumentCount = c.count;
            for (size_t i = 0; i < c.texts.size(); ++i) call.arguments[i] = c.texts[i].c_str();
            manager.GetHUDCalls().Add(call);
            EXPECT_TRUE(manager.RunHUDCalls()) << c.what;
        }
        EXPECT_EQ(CallArguments(action), c.pushed) << c.what;
        EXPECT_EQ(log.Count('M', 0, c.logged), 1u) << c.what;
        tree->StopAction(action);
        tree->Update(0.0f);
        ASSERT_FALSE(action->IsRunning()) << c.what;
    }

    // Two calls for a running action wait at the head of the queue, one error per frame.
    GameManager::HUDCall call;
    call.action = "act";
    manager.GetHUDCalls().Add(call);
    EXPECT_TRUE(manager.RunHUDCalls());
    ASSERT_TRUE(action->IsRunning());
    manager.GetHUDCalls().Add(call);
    manager.GetHUDCalls().Add(call);
    EXPECT_TRUE(manager.RunHUDCalls());
    EXPECT_TRUE(manager.RunHUDCalls());
    EXPECT_EQ(manager.GetHUDCalls().GetCount(), 2u);
    EXPECT_EQ(log.Count('E', 0, "Action act already running"), 2u);
    tree->StopAction(action);
    tree->Update(0.0f);
    EXPECT_TRUE(manager.RunHUDCalls());  // the first runs; the second waits for it
    EXPECT_EQ(manager.GetHUDCalls().GetCount(), 1u);

    // A tag with no action logs only that.
    const size_t lines = log.Count('M', 0, "Lua call :  ");
    GameManager::LuaCommand missing;
    missing.action = "missing";
    manager.GetLuaCommands().Add(missing);
    EXPECT_TRUE(manager.RunLuaCommands());
    EXPECT_EQ(log.Count('E', 0, "No Action found named missing"), 1u);
    EXPECT_EQ(log.Count('M', 0, "Lua call :  "), lines);
}

// ---- Environments ----

TEST_F(GameManagerTest, AnEnvironmentRoundTripsThroughItsKVSFile) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
    const std::vector<uint8_t> file = ReadBytes(SaveFolder() + "/Game.kvs");
    ASSERT_GT(file.size(), 5u);
    EXPECT_EQ(file[0], 1);
    const uint32_t length = file[1] | (file[2] << 8) | (file[3] << 16) | (uint32_t(file[4]) << 24);
    std::vector<uint8_t> text(length);
    uint32_t size = length;
    ASSERT_TRUE(Compression::DecompressZLib(file.data() + 5, uint32_t(file.size() - 5), text.data(), &size));
    EXPECT_EQ(std::string(text.begin(), text.end()), "<VE i=\"" + std::to_string(player->GetID()) + "\" n=\"Game\"></VE>");

    ASSERT_TRUE(manager.LoadEnvironment(player, String("Game")));
    ASSERT_EQ(player->GetEnvironmentVariableCount(), 1u);
    EXPECT_STREQ(player->GetEnvironmentVariableNameAt(0).GetBuffer(), "__Dummy__");

    // Any version byte reads.
    std::vector<uint8_t> v2 = file;
    v2[0] = 2;
    WriteBytes(SaveFolder() + "/V2.kvs", v2);
    EXPECT_TRUE(manager.LoadEnvironment(player, String("V2")));
}

// Variables a script sets are saved through the game's hook to a ".kvs" file, and a new run (another
// game and game manager) loads them back for its scripts.
TEST_F(GameManagerTest, ScriptVariablesComeBackInANewRun) {
    ASSERT_NE(Attach(), nullptr);
    Kernel::GetInstance()->SetCurrentGame(game);
    AIScriptHost& host = *game->GetScriptHost();
    EXPECT_EQ(TestSupport::Evaluate(host, "(function () "
                                          "application.setCurrentUserEnvironmentName ( 'Progress' ) "
                                          "application.setCurrentUserEnvironmentVariable ( 'level', 4 ) "
                                          "application.setCurrentUserEnvironmentVariable ( 'hero', 'Ann' ) "
                                          "application.setCurrentUserEnvironmentVariable ( 'won', true ) "
                                          "return application.saveCurrentUserEnvironment ( ) end ) ( )"),
              "true");
    EXPECT_FALSE(ReadBytes(SaveFolder() + "/Progress.kvs").empty());
    // Names that would leave the save folder are neither written nor read.
    EXPECT_EQ(TestSupport::Evaluate(host, "(function () application.setCurrentUserEnvironmentName ( '../Escape' ) "
                                          "return application.saveCurrentUserEnvironment ( ) end ) ( )"),
              "false");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(SaveFolder()).parent_path() / "Escape.kvs"));
    EXPECT_EQ(TestSupport::Evaluate(host, "application.loadCurrentUserEnvironment ( '../Progress' )"), "false");
    Kernel::GetInstance()->SetCurrentGame(nullptr);

    Game* next = new Game;
    next->SetName(String("abc"));
    {
        GameManager nextManager;
        nextManager.AttachGame(next, String("http://host/app.kvk"));
        Kernel::GetInstance()->SetCurrentGame(next);
        AIScriptHost& nextHost = *next->GetScriptHost();
        EXPECT_EQ(TestSupport::Evaluate(nextHost, "application.getCurrentUserEnvironmentVariableCount ( )"), "0");
        EXPECT_EQ(TestSupport::Evaluate(nextHost, "application.loadCurrentUserEnvironment ( 'Progress' )"), "true");
        EXPECT_EQ(TestSupport::Evaluate(nextHost, "application.getCurrentUserEnvironmentVariable ( 'level' )"), "4");
        EXPECT_EQ(TestSupport::Evaluate(nextHost, "application.getCurrentUserEnvironmentVariable ( 'hero' )"), "Ann");
        EXPECT_EQ(TestSupport::Evaluate(nextHost, "application.getCurrentUserEnvironmentVariable ( 'won' )"), "true");
        EXPECT_EQ(TestSupport::Evaluate(nextHost, "application.getCurrentUserEnvironmentVariableStatus ( 'level' )"),
                  "0");
        EXPECT_EQ(TestSupport::Evaluate(nextHost, "application.getCurrentUserEnvironmentVariableStatus ( 'none' )"),
                  "1");
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        nextManager.AttachGame(nullptr, String(""));
    }
    next->Release();
}

TEST_F(GameManagerTest, SingleVariablesAndPatterns) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    player->FindOrAddEnvironmentVariable(String("score"))->SetNumberValue(12);
    player->FindOrAddEnvironmentVariable(String("speed"))->SetNumberValue(3);
    player->FindOrAddEnvironmentVariable(String("Score"))->SetStringValue(String("big"));
    ASSERT_TRUE(manager.SaveEnvironmentVariable(player, String("Game"), String("score")));
    ASSERT_TRUE(manager.LoadEnvironment(player, String("Game")));
    ASSERT_EQ(player->GetEnvironmentVariableCount(), 1u);
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("score"))->GetNumberValue(), 12.0f);

    // A single-variable save keeps what was saved before: speed joins score in the file.
    player->FindOrAddEnvironmentVariable(String("speed"))->SetNumberValue(3);
    ASSERT_TRUE(manager.SaveEnvironmentVariable(player, String("Game"), String("speed")));
    player->ClearEnvironment();
    ASSERT_TRUE(manager.LoadEnvironment(player, String("Game")));
    ASSERT_EQ(player->GetEnvironmentVariableCount(), 2u);
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("score"))->GetNumberValue(), 12.0f);
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("speed"))->GetNumberValue(), 3.0f);

    player->FindOrAddEnvironmentVariable(String("speed"))->SetNumberValue(3);
    player->FindOrAddEnvironmentVariable(String("Score"))->SetStringValue(String("big"));
    ASSERT_TRUE(manager.SaveEnvironment(player, String("All")));
    player->ClearEnvironment();
    ASSERT_TRUE(manager.LoadEnvironmentVariable(player, String("All"), String("s*")));
    EXPECT_NE(player->GetEnvironmentVariable(String("score")), nullptr);
    EXPECT_NE(player->GetEnvironmentVariable(String("speed")), nullptr);
    EXPECT_EQ(player->GetEnvironmentVariable(String("Score")), nullptr);

    EXPECT_FALSE(manager.LoadEnvironmentVariable(player, String("Missing"), String("score")));
    EXPECT_EQ(player->GetEnvironmentVariable(String("score"))->GetCustomFlags().GetBits(), 1u);
}

// An environment's text is at most 16 MiB: one that would pass it (eight values of 4 MiB of '<', 128 MiB once
// escaped) is refused as its text is written, so no block larger than the cap and its growth is ever asked for
// (before, the whole text was built first: with larger values the buffer passed 2 GiB and every append then
// failed with a line of its own). The save answers false with the reason and the earlier file stays; so does
// a save of single variables, whose statuses tell it.
uint64_t s_largestBlock = 0;
bool RecordLargestBlock(uint32_t size) {
    if (size > s_largestBlock) s_largestBlock = size;
    return true;
}

TEST_F(GameManagerTest, AnEnvironmentWhoseTextPassesTheCapIsRefusedAsItIsWritten) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    player->FindOrAddEnvironmentVariable(String("kept"))->SetNumberValue(1);
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Big")));
    const std::vector<uint8_t> saved = ReadBytes(SaveFolder() + "/Big.kvs");
    const std::string value(4u << 20, '<');
    for (int i = 0; i < 8; ++i)
        player->FindOrAddEnvironmentVariable(String(("v" + std::to_string(i)).c_str()))->SetStringValue(String(value.c_str()));
    const struct {
        const char* how;
        bool single;
    } saves[] = {{"the whole environment", false}, {"its variables v*", true}};
    size_t tellings = 0;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.how);
        ++tellings;
        s_largestBlock = 0;
        Memory::SetAllocHook(&RecordLargestBlock);
        const bool done = save.single ? manager.SaveEnvironmentVariable(player, String("Big"), String("v*"))
                                      : manager.SaveEnvironment(player, String("Big"));
        Memory::SetAllocHook(nullptr);
        EXPECT_FALSE(done);
        EXPECT_LT(s_largestBlock, uint64_t{GameManager::kMaxEnvironmentSize} * 2) << "the text grew past the cap";
        EXPECT_EQ(log.Count('E', 102, "The environment Big is not saved: its text passes the 16 MiB an environment holds"),
                  tellings);
        EXPECT_EQ(log.Count('E', 102, "fail to build XML Player Environment"), tellings);
        size_t errors = 0;
        for (const FileTesting::LogRecorder::Line& line : log.Lines()) errors += line.level == 'E';
        EXPECT_EQ(errors, 2 * tellings);
        EXPECT_EQ(ReadBytes(SaveFolder() + "/Big.kvs"), saved);
        if (save.single) {
            EXPECT_EQ(StatusOf(player, "v0"), 1u);
        }
    }
}

// The environment of player, a variable a line: "name=value status".
std::string DescribeEnvironment(const GamePlayer* player) {
    std::string text;
    for (uint32_t i = 0; i < player->GetEnvironmentVariableCount(); ++i) {
        const AIVariable& v = player->GetEnvironmentVariableAt(i);
        text += std::string(player->GetEnvironmentVariableNameAt(i).GetBuffer()) + "=";
        if (v.GetType() == AIVariable::kTypeString) text += v.GetStringValue().GetBuffer();
        else if (v.GetType() == AIVariable::kTypeNumber) text += std::to_string(v.GetNumberValue());
        else text += "kind " + std::to_string(v.GetType());
        text += " " + std::to_string(v.GetCustomFlags().GetBits()) + "\n";
    }
    return text + "in " + player->GetEnvironmentName().GetBuffer();
}

// Every block that a load of an environment (from its file, one pattern of its variables, or an environment
// server's answer), a save of one variable (merged with the file's others) and a save of the whole environment
// ask the heap for (zlib's state for the file's stream among them), refused in turn, alone and with every later
// one: a load gives every variable, or answers false, told in one line, the
// environment as it was; a save writes the whole merge, or answers false, told, and the file stays as it was,
// told to the host as a save not made (the player's line on the standard error, and status 1 at the end);
// or the run ends for want of memory (a block of the engine's own refused again once the reserve went), with
// its one line and status 1, the file as it was or whole. Before, a load answered true with part of the
// variables, and a save of a variable could write what part of the file had been read over all of it; a
// refused state of zlib (taken from the C heap) made the file a damaged one, and the save of one variable
// wrote it alone over the 24 others, answering true. And a save that the heap kept from reading the file it
// merges with (or from building its text) told the log alone: the run ended with status 0.
TEST_F(GameManagerTest, EveryBlockOfALoadOrAMergingSaveRefusedInTurnLeavesItWholeOrAsItWas) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    for (int i = 0; i < 24; ++i) {
        AIVariable* v = player->FindOrAddEnvironmentVariable(String(("v" + std::to_string(i)).c_str()));
        if (i % 2) v->SetStringValue(String(("a text of the variable " + std::to_string(i)).c_str()));
        else v->SetNumberValue(static_cast<float>(i));
    }
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
    const std::string path = SaveFolder() + "/Game.kvs";
    const std::vector<uint8_t> saved = ReadBytes(path);
    const std::string id = std::to_string(player->GetID());
    const std::string answer = "<R><VE i=\"" + id + "\" n=\"Net\"><V n=\"a\" t=\"1\">4</V>"
                               "<V n=\"b\" t=\"2\">a text of b</V><V n=\"mine\" t=\"3\">true</V></VE></R>";
    auto start = [&] {
        player->ClearEnvironment();
        player->SetEnvironmentName(String("Before"));
        player->FindOrAddEnvironmentVariable(String("mine"))->SetStringValue(String("what the game held"));
        player->FindOrAddEnvironmentVariable(String("v3"))->SetStringValue(String("the game's own v3"));
    };
    // The names are made before the heap refuses anything.
    const String gameName("Game"), pattern("v1*"), variable("v3"), answered("Net");
    const struct {
        const char* what;
        std::function<bool()> work;
        bool save;
        std::vector<std::string> lines;  // a part of each line that may tell a failure
        bool single = true;              // a save of one variable, whose status tells it
    } works[] = {
        {"a load", [&] { return manager.LoadEnvironment(player, gameName); }, false,
         {"GamePlayerEnvironment", "The environment Game is not loaded"}},
        {"a load of v1*", [&] { return manager.LoadEnvironmentVariable(player, gameName, pattern); }, false,
         {"GamePlayerEnvironment", "The environment Game is not loaded"}},
        {"a server's answer",
         [&] {
             ReadConfiguration(answer);
             manager.Update();
             return player->GetEnvironmentName() == answered;
         },
         false, {"not enough memory"}},
        {"a save of v3", [&] { return manager.SaveEnvironmentVariable(player, gameName, variable); }, true,
         {"GamePlayerEnvironment", "The environment Game is not saved"}},
        {"a save of the whole environment", [&] { return manager.SaveEnvironment(player, gameName); }, true,
         {"GamePlayerEnvironment", "The environment Game is not saved"}, false},
    };
    for (const auto& work : works) {
        SCOPED_TRACE(work.what);
        start();
        const std::string before = DescribeEnvironment(player);
        bool done = false;
        const uint32_t blocks = TestSupport::WithHeapRefusal(0, false, [&] { done = work.work(); });
        ASSERT_TRUE(done);
        const std::string whole = DescribeEnvironment(player);
        const std::vector<uint8_t> wholeFile = ReadBytes(path);
        ASSERT_TRUE(work.save || whole != before);
        WriteBytes(path, saved);
        for (uint32_t refused = 1; refused <= blocks; ++refused) {
            for (const bool later : {false, true}) {
                // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
                if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
                start();
                FileTesting::LogRecorder log;
                TestSupport::FileReports reports;
                bool done = false;
                std::vector<uint8_t> atEnd;
                const uint32_t asked = TestSupport::WithHeapRefusal(
                    refused, later, [&] { done = work.work(); }, [&] { atEnd = ReadBytes(path); });
                if (TestSupport::RunEnded()) {
                    EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                    EXPECT_TRUE(atEnd == saved || atEnd == wholeFile) << "a file written from a part";
                } else if (done) {
                    EXPECT_EQ(DescribeEnvironment(player), whole);
                    EXPECT_EQ(ReadBytes(path), wholeFile);
                    for (const auto& report : reports.All()) EXPECT_FALSE(report.unsaved) << report;
                } else {
                    EXPECT_EQ(ReadBytes(path), saved);
                    // A save of one variable tells it in that variable's status too.
                    if (work.save && work.single) {
                        EXPECT_EQ(StatusOf(player, "v3"), 1u);
                    } else if (!work.save) {
                        EXPECT_EQ(DescribeEnvironment(player), before);
                    }
                    // A save not made is told to the host, once, with its file and the memory it lacked.
                    const auto all = reports.All();
                    size_t unsaved = 0;
                    for (const auto& report : all) unsaved += report.unsaved;
                    if (work.save) {
                        ASSERT_EQ(unsaved, 1u) << testing::PrintToString(all);
                        EXPECT_EQ(all.back().path, path);
                        EXPECT_NE(all.back().problem.find(": Cannot allocate memory"), std::string::npos)
                            << all.back();
                    } else {
                        EXPECT_EQ(unsaved, 0u) << testing::PrintToString(all);
                    }
                    size_t told = 0;
                    for (const FileTesting::LogRecorder::Line& line : log.Lines())
                        for (const std::string& part : work.lines)
                            told += line.level == 'E' && line.text.find(part) != std::string::npos;
                    std::string lines;
                    for (const FileTesting::LogRecorder::Line& line : log.Lines())
                        lines += std::string(1, line.level) + " " + line.text + "\n";
                    EXPECT_GE(told, 1u) << asked << " blocks asked for\n" << lines;
                }
                manager.GetPendingDocument().Empty();
                WriteBytes(path, saved);
            }
        }
    }
}

// Every block that the attach of a game asks the heap for (its folders, named after its pack's URI, among
// them), refused in turn, alone and with every later one: the game's saved data is found where it was saved
// and its next save goes there, nothing anywhere else; or the run ends for want of memory (a block of the
// engine's own refused again once the reserve went) with nothing written. Before, a name the heap cut short
// gave the game another folder (".saves/0/", ".saves/<ID>" without its 0, or one in the working folder): its
// saved data was not found, and its saves went there.
TEST_F(GameManagerTest, EveryBlockOfAnAttachRefusedInTurnKeepsTheGamesDataInItsOwnFolder) {
    const String uri(""), key("file:///games/a.kvk"), progress("Progress"), again("Again");
    manager.AttachGame(game, uri, key);
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    player->FindOrAddEnvironmentVariable(String("v"))->SetStringValue(String("saved"));
    ASSERT_TRUE(manager.SaveEnvironment(player, progress));
    const std::string saveFolder = SaveFolder();
    // Every regular file below the data folder, with its bytes.
    const auto files = [&] {
        std::map<std::string, std::vector<uint8_t>> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path(), error))
            if (entry.is_regular_file()) found[entry.path().string()] = ReadBytes(entry.path().string());
        return found;
    };
    const auto before = files();
    const auto attach = [&] { manager.AttachGame(game, uri, key); };
    const uint32_t blocks = TestSupport::WithHeapRefusal(0, false, attach);
    ASSERT_GT(blocks, 0u);
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
            if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            std::map<std::string, std::vector<uint8_t>> atEnd;
            TestSupport::WithHeapRefusal(refused, later, attach, [&] { atEnd = files(); });
            if (TestSupport::RunEnded()) {
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                EXPECT_TRUE(atEnd == before) << "a file written before the run ended";
                continue;
            }
            EXPECT_EQ(SaveFolder(), saveFolder);
            // A game whose start failed on a block of a script's (told by the game) has no player to load for.
            if (GamePlayer* now = game->GetCurrentPlayer()) {
                now->ClearEnvironment();
                EXPECT_TRUE(manager.LoadEnvironment(now, progress));
                const AIVariable* value = now->GetEnvironmentVariable(String("v"));
                EXPECT_TRUE(value && std::string(value->GetStringValue().GetBuffer()) == "saved");
                EXPECT_TRUE(manager.SaveEnvironment(now, again));
                EXPECT_TRUE(std::filesystem::remove(saveFolder + "/Again.kvs")) << "a save that went elsewhere";
            }
            EXPECT_TRUE(files() == before) << "a file written elsewhere";
        }
    }
}

TEST_F(GameManagerTest, OldLayoutsAreStillFound) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(2);
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
    const std::vector<uint8_t> file = ReadBytes(SaveFolder() + "/Game.kvs");
    std::filesystem::remove(SaveFolder() + "/Game.kvs");
    const std::string old = folder.Path() + "/.save/" + StringToCRCName(String("http://host/app.kvk")).GetBuffer() + "0/";
    WriteBytes(old + "Game.kvs", file);
    player->ClearEnvironment();
    ASSERT_TRUE(manager.LoadEnvironment(player, String("Game")));
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("level"))->GetNumberValue(), 2.0f);

    // And in the old folder of the local user.
    std::filesystem::remove_all(folder.Path() + "/.save");
    manager.SetLocalUserID(0x2a);
    WriteBytes(old + "2a/Game.kvs", file);
    player->ClearEnvironment();
    ASSERT_TRUE(manager.LoadEnvironment(player, String("Game")));
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("level"))->GetNumberValue(), 2.0f);

    // Another game's old folders are never searched, with a client type too: the newest copy among every
    // old folder was taken before, whichever game's it was.
    std::filesystem::remove_all(folder.Path() + "/.save");
    network.SetClientType(1);
    WriteBytes(folder.Path() + "/.save/a/Game.kvs", file);
    player->ClearEnvironment();
    EXPECT_FALSE(manager.LoadEnvironment(player, String("Game")));
    EXPECT_EQ(player->GetEnvironmentVariable(String("level")), nullptr);
}

TEST_F(GameManagerTest, HostileKVSFilesAreRefused) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    std::filesystem::create_directories(SaveFolder());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"header only", {1, 5, 0, 0, 0}},
        {"huge length", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9C, 0x03, 0x00}},
        {"damaged stream", {1, 4, 0, 0, 0, 0x78, 0x9C, 0xFF, 0xFF, 0xFF}},
        {"length too small", {1, 1, 0, 0, 0, 0x78, 0x9C, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x06, 0x2C, 0x02, 0x15}},
    };
    for (const Case& c : cases) {
        WriteBytes(SaveFolder() + "/Bad.kvs", c.bytes);
        player->FindOrAddEnvironmentVariable(String("x"));
        EXPECT_FALSE(manager.LoadEnvironment(player, String("Bad"))) << c.what;
        // Nothing loaded, nothing lost: the environment is as it was.
        EXPECT_EQ(player->GetEnvironmentVariableCount(), 1u) << c.what;
    }
    EXPECT_GE(log.Count('E', 102, "corrupted local GamePlayerEnvironment " + SaveFolder() + "/Bad.kvs."), 4u);

    std::mt19937 random(3);
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> bytes(random() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        if (bytes.size() > 6) {
            bytes[5] = 0x78;
            bytes[6] = 0x9C;
        }
        WriteBytes(SaveFolder() + "/Bad.kvs", bytes);
        // Random bytes: only that they never crash the reader counts.
        (void)manager.LoadEnvironment(player, String("Bad"));
    }

    // Names that would leave the save folder are refused.
    EXPECT_FALSE(manager.LoadEnvironment(player, String("../escape")));
    EXPECT_FALSE(manager.SaveEnvironment(player, String("../escape")));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/.saves/escape.kvs"));
}


TEST_F(GameManagerTest, EnvironmentTextRoundTripsThroughTheFile) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    struct Variable {
        const char* name;
        const char* text;
    };
    const Variable variables[] = {
        {"hero", "Ann <the \"Brave\"> & Co's"},
        {"a<b>&\"'", "</V></VE>"},
        {"\xC3\xA9quipe", "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC & \xC3\xBC"},
        {"entity", "&amp;&lt;&#65;"},
        {"\tpadded\n", "\r\n two\tlines \t\n"},
        {"blank", "\n\t"},
    };
    for (const Variable& v : variables) player->FindOrAddEnvironmentVariable(String(v.name))->SetStringValue(String(v.text));
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(4);
    const String name("R&D <\"1\">");
    ASSERT_TRUE(manager.SaveEnvironment(player, name));
    player->ClearEnvironment();
    ASSERT_TRUE(manager.LoadEnvironment(player, name));
    EXPECT_STREQ(player->GetEnvironmentName().GetBuffer(), name.GetBuffer());
    ASSERT_EQ(player->GetEnvironmentVariableCount(), 7u);
    for (const Variable& v : variables) {
        const AIVariable* back = player->GetEnvironmentVariable(String(v.name));
        ASSERT_NE(back, nullptr) << v.name;
        EXPECT_STREQ(back->GetStringValue().GetBuffer(), v.text) << v.name;
    }
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("level"))->GetNumberValue(), 4.0f);

    // A single-variable save of such a name merges into the same file and reads back too.
    player->FindOrAddEnvironmentVariable(String("a<b>&\"'"))->SetStringValue(String("x < y"));
    ASSERT_TRUE(manager.SaveEnvironmentVariable(player, name, String("a<b>&\"'")));
    player->ClearEnvironment();
    ASSERT_TRUE(manager.LoadEnvironment(player, name));
    EXPECT_EQ(player->GetEnvironmentVariableCount(), 7u);
    EXPECT_STREQ(player->GetEnvironmentVariable(String("a<b>&\"'"))->GetStringValue().GetBuffer(), "x < y");
    EXPECT_STREQ(player->GetEnvironmentVariable(String("hero"))->GetStringValue().GetBuffer(), variables[0].text);
}

// A document that does not parse (as the unescaped text of "a<b" made it) loads nothing and leaves the
// environment as it was; a whole load or a single variable's.
TEST_F(GameManagerTest, ADamagedDocumentKeepsTheEnvironment) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    const std::string id = std::to_string(player->GetID());
    WriteBytes(SaveFolder() + "/Game.kvs", KVSFile("<VE i=\"" + id + "\" n=\"Game\"><V t=\"1\" n=\"a\" >1.000000</V>"
                                                   "<V t=\"2\" n=\"s\" >a<b</V></VE>"));
    player->SetEnvironmentName(String("Before"));
    player->FindOrAddEnvironmentVariable(String("a"))->SetNumberValue(7);
    player->FindOrAddEnvironmentVariable(String("keep"))->SetStringValue(String("me"));
    EXPECT_FALSE(manager.LoadEnvironment(player, String("Game")));
    EXPECT_FALSE(manager.LoadEnvironmentVariable(player, String("Game"), String("a")));
    EXPECT_EQ(log.Count('E', 102, "corrupted local GamePlayerEnvironment " + SaveFolder() + "/Game.kvs."), 2u);
    EXPECT_STREQ(player->GetEnvironmentName().GetBuffer(), "Before");
    ASSERT_EQ(player->GetEnvironmentVariableCount(), 2u);
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("a"))->GetNumberValue(), 7.0f);
    EXPECT_STREQ(player->GetEnvironmentVariable(String("keep"))->GetStringValue().GetBuffer(), "me");

    // A document written before strings were escaped, without reserved characters, loads as before.
    WriteBytes(SaveFolder() + "/Old.kvs", KVSFile("<VE i=\"" + id + "\" n=\"Old\"><V t=\"2\" n=\"s\" >plain, 1 + 1 = 2</V>"
                                                  "<V t=\"3\" n=\"b\" >true</V></VE>"));
    ASSERT_TRUE(manager.LoadEnvironment(player, String("Old")));
    ASSERT_EQ(player->GetEnvironmentVariableCount(), 2u);
    EXPECT_STREQ(player->GetEnvironmentVariable(String("s"))->GetStringValue().GetBuffer(), "plain, 1 + 1 = 2");
    EXPECT_TRUE(player->GetEnvironmentVariable(String("b"))->GetBooleanValue());
}

TEST_F(GameManagerTest, AFailedWriteKeepsTheSavedEnvironment) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
    const std::vector<uint8_t> before = ReadBytes(SaveFolder() + "/Game.kvs");
    // The temporary file cannot be created (no room for it on the disk): the save fails and the old file
    // stays whole.
    player->FindOrAddEnvironmentVariable(String("new"));
    {
        TestSupport::FileCallFault full(SaveFolder() + "/Game.kvs.", TestSupport::FileCallFault::kOpen, 1, ENOSPC, true);
        EXPECT_FALSE(manager.WriteEnvironmentFile(String("Game")));
        EXPECT_FALSE(manager.SaveEnvironment(player, String("Game"))) << "a failed write is no save";
        EXPECT_TRUE(full.Fired());
    }
    EXPECT_GE(log.Count('E', 102, "failed Writing local GamePlayerEnvironment " + SaveFolder() + "/Game.kvs."), 2u);
    EXPECT_EQ(ReadBytes(SaveFolder() + "/Game.kvs"), before);
}

namespace {

class GameFilesAndUsersFiles : public GameManagerTest {
protected:
    // A game attached, with its cache in the data folder, a folder outside the data folder, and bytes to write.
    void SetUp() override {
        GameManagerTest::SetUp();
        player = Attach();
        ASSERT_NE(player, nullptr);
        cacheManager = std::make_unique<CacheManager>();
        cacheManager->Init(&network, Kernel::GetInstance());
        cacheManager->SetCurrentCacheGameEntry(String(""));
        std::filesystem::create_directories(outside);
        bytes.AddData(3, "tga");
    }
    void TearDown() override {
        cacheManager.reset();
        std::filesystem::remove_all(outside);
        GameManagerTest::TearDown();
    }

    GamePlayer* player = nullptr;
    std::unique_ptr<CacheManager> cacheManager;  // the game's cache, before the kernel goes
    const std::string outside = folder.Path().substr(0, folder.Path().size() - 1) + "-outside/";
    Buffer bytes;
};

}  // namespace

// The folders a game writes in are resolved once and held: a folder swapped for a link while a file is written
// there (between the check of its name and its write: the game's save folder for an environment or a
// screenshot, a folder of the data folder for a copy) takes nothing out. The file goes to the folder the player
// holds, and nothing outside changes. Before, the write followed the link: the environment, the screenshot and
// the copy were written outside the data folder.
TEST_F(GameFilesAndUsersFiles, AFolderSwappedForALinkWhileAFileIsWrittenTakesNothingOutside) {
    std::filesystem::create_directories(folder / "Music");
    ASSERT_TRUE(cacheManager->WriteFile(String("view.tga"), bytes));
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(3);
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Started")));  // the save folder is there, and held
    const std::string save = std::filesystem::path(SaveFolder()).lexically_normal().string();
    const std::string music = folder / "Music";
    struct Case {
        const char* what;
        std::string scratch;  // what the write's scratch file is named: the swap comes as it is made
        std::string swapped;  // the folder swapped for a link to outside
        std::string file;     // the file written, in that folder
        std::function<bool()> write;
    };
    const std::vector<Case> cases = {
        {"an environment", "/Game.kvs.tmp", save, "Game.kvs",
         [&] { return manager.SaveEnvironment(player, String("Game")); }},
        {"a screenshot", "/shot.tga.tmp", save, "shot.tga",
         [&] { return manager.WritePlayerFile(player, String("shot.tga"), bytes); }},
        {"a copy into a folder of the data folder", "/Music/view.tga.tmp", music, "view.tga",
         [&] { return cacheManager->SendFile(String("view.tga"), String("file://Music/view.tga")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool written = false;
        {
            TestSupport::FileCallChange swap(c.scratch, TestSupport::FileCallFault::kOpen, 1, [&] {
                std::filesystem::rename(c.swapped, c.swapped + "-held");
                std::filesystem::create_directory_symlink(outside, c.swapped);
            });
            written = c.write();
            ASSERT_TRUE(swap.Fired());
        }
        EXPECT_TRUE(written);
        EXPECT_TRUE(std::filesystem::is_empty(outside)) << "written outside the data folder";
        EXPECT_TRUE(std::filesystem::exists(c.swapped + "-held/" + c.file)) << "not in the folder held";
        // The folder back in its place, for the next case.
        std::filesystem::remove(c.swapped);
        std::filesystem::rename(c.swapped + "-held", c.swapped);
    }
}

// A save writes its new bytes into a scratch file of the player's own, made where no file of that name is:
// a file, a folder or a link that has the name "NAME.tmp" beside the saved file (a user's, in the data folder
// or beside the file the user's link leads to) is never deleted, written through or replaced, and the save
// goes on. Before, every save first deleted whatever had that name (and a folder there failed the save).
TEST_F(GameFilesAndUsersFiles, ASaveNeverTouchesAFileThatHasItsScratchName) {
    ASSERT_TRUE(cacheManager->WriteFile(String("scores.csv"), bytes));
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(3);
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Started")));
    const std::string save = SaveFolder();
    // The user keeps the game's progress elsewhere, through a link; a scratch file of the user's lies beside it.
    std::filesystem::create_symlink(outside + "Progress.kvs", save + "/Progress.kvs");
    WriteBytes(outside + "Progress.kvs.tmp", Bytes("the user's"));
    WriteBytes(folder / "scores.csv.tmp", Bytes("the user's"));
    std::filesystem::create_directories(save + "/Game.kvs.tmp/blocker");
    WriteBytes(outside + "victim", Bytes("the user's"));
    std::filesystem::create_symlink(outside + "victim", save + "/shot.tga.tmp");
    struct Case {
        const char* what;
        std::string file;
        std::function<bool()> write;
    };
    const std::vector<Case> cases = {
        {"a copy to file://scores.csv", folder / "scores.csv",
         [&] { return cacheManager->SendFile(String("scores.csv"), String("file://scores.csv")); }},
        {"an environment through the user's link", outside + "Progress.kvs",
         [&] { return manager.SaveEnvironment(player, String("Progress")); }},
        {"an environment beside a folder of its scratch name", save + "/Game.kvs",
         [&] { return manager.SaveEnvironment(player, String("Game")); }},
        {"a screenshot beside a link of its scratch name", save + "/shot.tga",
         [&] { return manager.WritePlayerFile(player, String("shot.tga"), bytes); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.write());
        EXPECT_TRUE(std::filesystem::is_regular_file(c.file));
        // Nothing of the save is left beside the file but what was there.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(c.file).parent_path())) {
            const std::string name = entry.path().filename().string();
            const std::string own = std::filesystem::path(c.file).filename().string();
            if (name.compare(0, own.size(), own) == 0 && name != own) {
                EXPECT_EQ(name, own + ".tmp");
            }
        }
    }
    EXPECT_EQ(FileTesting::ReadText(outside + "Progress.kvs.tmp"), "the user's");
    EXPECT_EQ(FileTesting::ReadText(folder / "scores.csv.tmp"), "the user's");
    EXPECT_TRUE(std::filesystem::is_directory(save + "/Game.kvs.tmp/blocker"));
    EXPECT_TRUE(std::filesystem::is_symlink(save + "/shot.tga.tmp"));
    EXPECT_EQ(FileTesting::ReadText(outside + "victim"), "the user's");
    EXPECT_TRUE(std::filesystem::is_symlink(save + "/Progress.kvs"));
}

namespace {

// The number variables of a ".kvs" file, by name (empty when it cannot be read).
std::map<std::string, double> SavedNumbers(const std::string& path) {
    const std::vector<uint8_t> file = ReadBytes(path);
    std::map<std::string, double> numbers;
    if (file.size() <= 5) return numbers;
    uint32_t length = file[1] | (file[2] << 8) | (file[3] << 16) | (uint32_t(file[4]) << 24);
    std::vector<uint8_t> text(length + 1u);
    if (!Compression::DecompressZLib(file.data() + 5, uint32_t(file.size() - 5), text.data(), &length)) return numbers;
    text[length] = 0;
    XMLDoc document;
    document.GetParseInfo().entityTable = &MessageParser::GetVariableEntities();
    if (!document.CreateFromString(reinterpret_cast<const char*>(text.data()))) return numbers;
    const XMLNode* root = document.GetRootElement();
    for (uint32_t i = 0; root && i < root->GetChildCount(); ++i) {
        AIVariable value;
        const String name = MessageParser::XMLNode_Read_Variable(&value, root->GetChildAt(i));
        if (value.GetType() == AIVariable::kTypeNumber) numbers[name.GetBuffer()] = value.GetNumberValue();
    }
    return numbers;
}

}  // namespace

// A single variable's save reads the file it keeps the other variables of from the folder it writes in: the
// game's save folder, held since the game first saved or loaded there. Whatever is put at the folder's path
// meanwhile (the user moves the folder aside, or the whole data folder, or points the folder's link from one
// profile to another; another program swaps the folder for a link to one holding a planted file), the file
// saved keeps its variables and takes the new value, none of another file's, the save is told as made (it
// is), and the file at the path stays as it was. Before, the merge read the file at the folder's path and
// wrote the held one: a moved folder's file lost every other variable, and a re-pointed link gave profile A's
// file profile B's variables, while the save answered true with status 0.
TEST_F(GameFilesAndUsersFiles, AVariableSaveMergesTheFileOfTheFolderItWritesIn) {
    const std::string data = folder.Path().substr(0, folder.Path().size() - 1);
    const std::string save = std::filesystem::path(SaveFolder()).lexically_normal().string();
    const std::string id = std::filesystem::path(save).filename().string();
    // Another profile's file, {coins=5, level=1}, made by the game itself under another name.
    player->FindOrAddEnvironmentVariable(String("coins"))->SetNumberValue(5);
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(1);
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Other")));
    const std::vector<uint8_t> other = ReadBytes(save + "/Other.kvs");
    std::filesystem::remove_all(save);
    const std::string profileA = outside + "A", profileB = outside + "B", planted = outside + "planted";
    struct Case {
        const char* what;
        bool linked;                  // the save folder is the user's link to profile A from the start
        std::function<void()> change;  // while the game runs, its folder held
        std::string held;             // where the game's file lies then
        std::string there;            // the file at the folder's path then, which must stay as it was
        std::function<void()> undo;
    };
    const std::vector<Case> cases = {
        {"the save folder moved aside", false, [&] { std::filesystem::rename(save, save + ".kept"); },
         save + ".kept/Progress.kvs", "", [&] { std::filesystem::remove_all(save + ".kept"); }},
        {"the whole data folder moved aside", false, [&] { std::filesystem::rename(data, data + "-moved"); },
         data + "-moved/.saves/" + id + "/Progress.kvs", "",
         [&] {
             std::filesystem::rename(data + "-moved", data);
             std::filesystem::remove_all(save);
         }},
        {"the user's link pointed from profile A to profile B", true,
         [&] {
             std::filesystem::remove(save);
             std::filesystem::create_directory_symlink(profileB, save);
         },
         profileA + "/Progress.kvs", profileB + "/Progress.kvs", [&] { std::filesystem::remove(save); }},
        {"the folder swapped for a link to a folder with a planted file", false,
         [&] {
             std::filesystem::rename(save, save + "-held");
             std::filesystem::create_directory_symlink(planted, save);
         },
         save + "-held/Progress.kvs", planted + "/Progress.kvs",
         [&] {
             std::filesystem::remove(save);
             std::filesystem::remove_all(save + "-held");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& profile : {profileA, profileB, planted}) {
            std::filesystem::remove_all(profile);
            std::filesystem::create_directories(profile);
        }
        WriteBytes(profileB + "/Progress.kvs", other);
        WriteBytes(planted + "/Progress.kvs", other);
        if (c.linked) std::filesystem::create_directory_symlink(profileA, save);
        // The save folder is found again, as for a new game, and held from its first save.
        manager.SetLocalUserID(manager.GetLocalUserID());
        player->ClearEnvironment();
        player->FindOrAddEnvironmentVariable(String("coins"))->SetNumberValue(100);
        player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(7);
        ASSERT_TRUE(manager.SaveEnvironment(player, String("Progress")));
        c.change();
        player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(8);
        EXPECT_TRUE(manager.SaveEnvironmentVariable(player, String("Progress"), String("level")));
        EXPECT_EQ(StatusOf(player, "level"), 0u);
        EXPECT_EQ(SavedNumbers(c.held), (std::map<std::string, double>{{"coins", 100}, {"level", 8}}));
        if (!c.there.empty()) {
            EXPECT_EQ(ReadBytes(c.there), other) << "the file at the folder's path changed";
        } else {
            EXPECT_FALSE(std::filesystem::exists(save + "/Progress.kvs"));
        }
        c.undo();
    }
}

// A game's saved data under a data folder as deep as the player takes (its save folder's path within the
// system's limit, its files' past it) is saved and loaded back through the save folder held, whole and one
// variable at a time. Before, the save was made through the folder held and answered true, while every load
// read the file by its path and failed ("cannot be read: File name too long"): a game that loads, adds one
// and saves started from nothing at each run.
TEST_F(GameManagerTest, SavedDataUnderADeepDataFolderLoadsBack) {
    std::string data = folder.Path() + "deep";
    while (data.size() + 201 < 4050) data += "/" + std::string(200, 'd');
    data += "/" + std::string(4050 - data.size() - 1, 'e');
    ASSERT_EQ(data.size(), 4050u);
    std::filesystem::create_directories(data);
    Kernel::GetInstance()->SetBasePath(data.c_str());
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    ASSERT_LT(SaveFolder().size(), static_cast<size_t>(PATH_MAX));
    ASSERT_GE((SaveFolder() + "/Progress.kvs").size(), static_cast<size_t>(PATH_MAX));
    TestSupport::FileReports reports;
    player->FindOrAddEnvironmentVariable(String("coins"))->SetNumberValue(100);
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(1);
    EXPECT_TRUE(manager.SaveEnvironment(player, String("Progress")));
    player->ClearEnvironment();
    EXPECT_TRUE(manager.LoadEnvironment(player, String("Progress")));
    ASSERT_NE(player->GetEnvironmentVariable(String("coins")), nullptr);
    EXPECT_EQ(player->GetEnvironmentVariable(String("coins"))->GetNumberValue(), 100);
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(2);
    EXPECT_TRUE(manager.SaveEnvironmentVariable(player, String("Progress"), String("level")));
    EXPECT_EQ(StatusOf(player, "level"), 0u);
    player->ClearEnvironment();
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(0);
    EXPECT_TRUE(manager.LoadEnvironmentVariable(player, String("Progress"), String("level")));
    EXPECT_EQ(player->GetEnvironmentVariable(String("level"))->GetNumberValue(), 2);
    EXPECT_TRUE(manager.LoadEnvironment(player, String("Progress")));
    ASSERT_NE(player->GetEnvironmentVariable(String("coins")), nullptr);
    EXPECT_EQ(player->GetEnvironmentVariable(String("coins"))->GetNumberValue(), 100);
    EXPECT_EQ(reports.All(), std::vector<TestSupport::FileReports::Report>());
    // A screenshot is for the user's programs, which open it by its path: past the limit it is not written.
    Buffer shot;
    shot.AddData(3, "bmp");
    EXPECT_FALSE(manager.WritePlayerFile(player, String("shot.bmp"), shot));
    EXPECT_EQ(reports.All(), std::vector<TestSupport::FileReports::Report>(
                                 {{SaveFolder() + "/shot.bmp", "the game's saved data cannot be written: File name too long",
                                   true}}));
    manager.AttachGame(nullptr, String(""));
    Kernel::GetInstance()->SetBasePath(folder.Path().c_str());
    std::filesystem::remove_all(folder.Path() + "deep");
}

// A single variable's save reads the saved environment first, to keep its other variables: when that file is
// there but cannot be read (an I/O error as it is opened or read, a file larger than any environment
// compresses to), the save is not done. It answers false, the variable's status is none (1), one line tells
// the host that the file is not saved over, and the file stays byte for byte, its variables there at the
// next load once the fault is gone.
TEST_F(GameManagerTest, AVariableSaveOverSavedDataThatCannotBeReadKeepsIt) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    const std::string path = SaveFolder() + "/Game.kvs";
    const struct {
        const char* name;
        TestSupport::FileCallFault::Call call;
        int error;  // 0: no fault; the file is too large
        bool from = false;
        int reason = 0;  // the reason told, when not error's
    } cases[] = {
        {"an I/O error as it is opened", TestSupport::FileCallFault::kOpen, EIO},
        {"an I/O error as it is read", TestSupport::FileCallFault::kRead, EIO},
        {"a file larger than any environment", TestSupport::FileCallFault::kOpen, 0},
        {"a read that ends before its size", TestSupport::FileCallFault::kRead, kFileFaultEarlyEnd, false,
         FileUtils::kEndedEarly},
        {"no such file as it is opened, though it is there", TestSupport::FileCallFault::kOpen, ENOENT, true,
         FileUtils::kNotFoundThoughThere},
        {"no descriptor left to open it", TestSupport::FileCallFault::kOpen, EMFILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player->ClearEnvironment();
        player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(4);
        player->FindOrAddEnvironmentVariable(String("hero"))->SetStringValue(String("Ann"));
        ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
        if (!c.error) {
            ASSERT_EQ(truncate(path.c_str(), 200 << 20), 0);
        }
        // The file's size and its first bytes (a large one is sparse past them).
        auto sizeAndStart = [&] {
            std::vector<uint8_t> start(4096);
            std::ifstream in(path, std::ios::binary);
            in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
            start.resize(static_cast<size_t>(in.gcount()));
            return std::make_pair(std::filesystem::file_size(path), start);
        };
        const auto before = sizeAndStart();
        player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(5);
        TestSupport::FileReports reports;
        const std::string failed = "failed Writing local GamePlayerEnvironment " + path + ".";
        const size_t failedBefore = log.Count('E', 102, failed);
        bool saved = true;
        {
            TestSupport::FileCallFault fault(path, c.call, c.error ? 1 : 0, c.error, c.from);
            saved = manager.SaveEnvironmentVariable(player, String("Game"), String("level"));
            EXPECT_EQ(fault.Fired(), c.error != 0);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(StatusOf(player, "level"), 1u);
        const std::string reason = FileUtils::Reason(c.reason ? c.reason : c.error ? c.error : EFBIG);
        EXPECT_EQ(reports.All(), std::vector<TestSupport::FileReports::Report>(
                                     {{path, "the game's saved data cannot be read, so it is not saved over: " + reason,
                                       true}}));
        EXPECT_EQ(log.Count('E', 102, failed), failedBefore + 1);
        EXPECT_EQ(sizeAndStart(), before);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        if (!c.error) continue;
        player->ClearEnvironment();
        ASSERT_TRUE(manager.LoadEnvironment(player, String("Game")));
        EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("level"))->GetNumberValue(), 4.0f);
        const AIVariable* hero = player->GetEnvironmentVariable(String("hero"));
        ASSERT_NE(hero, nullptr) << "the other variable was lost";
        EXPECT_STREQ(hero->GetStringValue().GetBuffer(), "Ann");
    }
}

// Every save that meets a fault (a read-only save folder, a full disk, a write failing halfway) answers
// false and leaves the file saved before byte for byte: a whole environment, one variable merged into it,
// a player file (a screenshot). The host is told each time that the game's data was not saved, with the
// file and the system's reason.
TEST_F(GameManagerTest, FaultedSavesKeepTheOlderFiles) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    const std::vector<uint8_t> noise = FileTesting::Pattern(3000, 9);
    std::string text;
    for (const uint8_t b : noise) text += static_cast<char>('!' + b % 90);
    Buffer shot;
    shot.AddData(static_cast<uint32_t>(noise.size()), noise.data());
    struct Writer {
        const char* what;
        std::string file;
        std::function<bool()> save;
    };
    const std::vector<Writer> writers = {
        {"an environment", "Game.kvs", [&] { return manager.SaveEnvironment(player, String("Game")); }},
        {"one variable", "Game.kvs", [&] { return manager.SaveEnvironmentVariable(player, String("Game"), String("b")); }},
        {"a player file", "shot.tga", [&] { return manager.WritePlayerFile(player, String("shot.tga"), shot); }},
    };
    for (const Writer& w : writers) {
        for (const TestSupport::WriteFault::Kind kind : TestSupport::WriteFault::All()) {
            SCOPED_TRACE(std::string(w.what) + ", " + TestSupport::WriteFault::Name(kind));
            player->ClearEnvironment();
            player->FindOrAddEnvironmentVariable(String("a"))->SetNumberValue(1);
            ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
            WriteBytes(SaveFolder() + "/shot.tga", Bytes("older shot"));
            const std::vector<uint8_t> older = ReadBytes(SaveFolder() + "/" + w.file);
            player->FindOrAddEnvironmentVariable(String("b"))->SetStringValue(String(text.c_str()));
            TestSupport::FileReports reports;
            {
                TestSupport::WriteFault fault(kind, SaveFolder(), 100);
                if (!fault.Active()) GTEST_SKIP() << TestSupport::WriteFault::Name(kind) << " cannot be made here";
                EXPECT_FALSE(w.save());
            }
            // The variable is not left "saving" (3): it is not saved (1, none).
            EXPECT_EQ(player->GetEnvironmentVariable(String("b"))->GetCustomFlags().GetBits(),
                      std::string(w.what) == "one variable" ? 1u : 0u);
            // Root is kept out of a read-only folder by the immutable flag.
            const std::string reason = kind != TestSupport::WriteFault::kReadOnlyFolder ? "File too large"
                                       : geteuid() == 0                                 ? "Operation not permitted"
                                                                                        : "Permission denied";
            EXPECT_EQ(reports.All(), std::vector<TestSupport::FileReports::Report>(
                                         {{SaveFolder() + "/" + w.file,
                                           "the game's saved data cannot be written: " + reason, true}}));
            EXPECT_EQ(ReadBytes(SaveFolder() + "/" + w.file), older);
            EXPECT_TRUE(w.save());
            EXPECT_NE(ReadBytes(SaveFolder() + "/" + w.file), older);
        }
    }
}

// ---- Faults of every call a save makes ----

// Every save of a file that the player keeps, walked call by call: each open, read, write, fsync, change of
// mode, rename, link, close and removal that the save makes on the file (and on the files it writes beside
// it), and each examination of it (stat, lstat, fstat, a seek: its kind, its size, its links), fails in turn,
// with an I/O error, with a full disk, short (a read or a write that takes half of what it is asked), and,
// for a stat or lstat, with "no such file" though it is there. After each, the file reads exactly as before or
// exactly as saved, with the mode it had (0600); nothing is left beside it; a save that failed says so (its
// result, its status, and a line), and one that succeeded says nothing.

namespace {

using TestSupport::FileCallFault;

std::string TextOf(const std::string& path) {
    const std::vector<uint8_t> bytes = FileTesting::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The files whose names begin with the file's and that are not the file itself, nor its damaged copy: what
// a save left beside it.
std::vector<std::string> LeftBeside(const std::string& file) {
    std::vector<std::string> left;
    const std::filesystem::path path(file);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        const std::string own = path.filename().string();
        if (name.compare(0, own.size(), own) == 0 && name != own && name != own + ".damaged") left.push_back(name);
    }
    return left;
}

// The errors each kind of call meets: 0 is a short read or write.
std::vector<int> ErrorsOf(FileCallFault::Call call) {
    switch (call) {
    case FileCallFault::kRead: return {EIO, 0};
    case FileCallFault::kWrite: return {EIO, ENOSPC, 0};
    case FileCallFault::kMode: return {EIO, EPERM};
    case FileCallFault::kStat:
    case FileCallFault::kLstat: return {EIO, ENOENT};
    case FileCallFault::kOpen:
    case FileCallFault::kSync:
    case FileCallFault::kRename:
    case FileCallFault::kLink:
    case FileCallFault::kClose: return {EIO, ENOSPC};
    default: return {EIO};
    }
}

// One save over a file the player keeps.
struct Save {
    const char* what;
    std::string file;
    // What the file holds before the save.
    std::string before;
    // The save; true when it says it saved.
    std::function<bool()> run;
    // After a failed save: whether it said so (a line, a status); after one that succeeded: that it said
    // nothing.
    std::function<bool(bool saved)> told;
};

// Puts the file as it was before the save: its bytes, mode 0600, nothing beside it.
void PutBack(const Save& save) {
    const std::filesystem::path folder = std::filesystem::path(save.file).parent_path();
    for (const std::string& name : LeftBeside(save.file)) std::filesystem::remove_all(folder / name);
    std::filesystem::remove(save.file + ".damaged");
    std::filesystem::remove(save.file);
    FileTesting::WriteBytes(save.file, FileTesting::Bytes(save.before));
    ASSERT_EQ(chmod(save.file.c_str(), 0600), 0);
}

}  // namespace

TEST_F(GameManagerTest, EveryFailedCallOfASaveKeepsTheFileAsBeforeOrAsSaved) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    CacheManager cache;
    cache.Init(&network, Kernel::GetInstance());
    cache.SetCurrentCacheGameEntry(String(""));
    TestSupport::FileReports reports;
    // The log lines since the save began (the log writes repeated lines again from there).
    size_t logMark = 0;
    auto startLog = [&] {
        Log::ForgetRepeats();
        logMark = log.Lines().size();
    };
    const std::string config = folder / "OruClient.cfg";
    const std::string environment = SaveFolder() + "/Game.kvs";
    const std::string shot = SaveFolder() + "/shot.tga";
    const std::string cached = cache.GetLocalPath(String("view.jpg")).GetBuffer();
    const std::string resource = folder / "model.bin";
    const std::string download = folder / "pack.kvk";
    int replaceError = 0;

    // The saved environment before: a and b, saved whole.
    player->FindOrAddEnvironmentVariable(String("a"))->SetNumberValue(1);
    player->FindOrAddEnvironmentVariable(String("b"))->SetStringValue(String("older"));
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
    const std::string environmentBefore = TextOf(environment);
    player->FindOrAddEnvironmentVariable(String("b"))->SetStringValue(String("newer"));
    const std::string newer(3000, 'n');
    Buffer newerBytes;
    newerBytes.AddData(static_cast<uint32_t>(newer.size()), newer.data());
    std::filesystem::create_directories(std::filesystem::path(cached).parent_path());

    // What the host heard: nothing after a save that succeeded; after a failed one, that the file was not
    // saved (and perhaps, first, that it could not be read), of that file only.
    auto reported = [&](const std::string& file, bool saved) {
        const auto all = reports.All();
        bool unsaved = false;
        for (const auto& report : all) {
            if (report.path != file) return false;
            unsaved = unsaved || report.unsaved;
        }
        return saved ? all.empty() : unsaved;
    };
    auto logged = [&](const std::string& text, bool saved) {
        const auto lines = log.Lines();
        size_t count = 0;
        for (size_t i = logMark; i < lines.size(); ++i)
            count += lines[i].level == 'E' && lines[i].text.find(text) != std::string::npos;
        return count == (saved ? 0u : 1u);
    };
    const std::vector<Save> saves = {
        {"the configuration", config, "ShowLog=1\nSoundLevel=40\nRenderLevel=1\n",
         [&] {
             Config configuration(true, String(config.c_str()));
             configuration.SetString("CurrentVersion", String("2.1.4.5"));
             return configuration.Save() > 0;
         },
         [&](bool saved) { return reported(config, saved); }},
        {"a damaged configuration, kept aside", config, "ShowLog=1\nSound Level 40\n",
         [&] {
             Config configuration(true, String(config.c_str()));
             configuration.SetString("CurrentVersion", String("2.1.4.5"));
             return configuration.Save() > 0;
         },
         [&](bool saved) {
             // Saved, the damaged file is kept aside whole, as the one line (a notice) says.
             if (!saved) return reported(config, saved);
             const auto all = reports.All();
             return all.size() == 1 && !all[0].unsaved && TextOf(config + ".damaged") == "ShowLog=1\nSound Level 40\n";
         }},
        {"a game's saved data", environment, environmentBefore,
         [&] { return manager.SaveEnvironment(player, String("Game")); },
         [&](bool saved) { return reported(environment, saved); }},
        {"one variable of a game's saved data", environment, environmentBefore,
         [&] { return manager.SaveEnvironmentVariable(player, String("Game"), String("b")); },
         [&](bool saved) {
             const uint32_t status = player->GetEnvironmentVariable(String("b"))->GetCustomFlags().GetBits();
             return reported(environment, saved) && status == (saved ? 0u : 1u);
         }},
        {"a player file", shot, "older shot",
         [&] { return manager.WritePlayerFile(player, String("shot.tga"), newerBytes); },
         [&](bool saved) { return reported(shot, saved); }},
        {"a file a game writes into the cache", cached, "SEC2older view",
         [&] { return cache.WriteFile(String("view.jpg"), newerBytes); },
         [&](bool saved) {
             const bool failed = cache.GetFileStatus(String("view.jpg")) == -2.0f;
             return logged("view.jpg could not be stored in the cache: ", saved) && failed == !saved;
         }},
        {"a resource the engine saves", resource, "older model",
         [&] {
             File file;
             if (!file.OpenForWrite(resource.c_str(), true)) return false;
             file.WriteData(newer.data(), 1, static_cast<uint32_t>(newer.size()));
             return file.Close();
         },
         [&](bool saved) { return logged("Could not write file '" + resource + "'", saved); }},
        {"a download put in place", download, "older pack",
         [&] {
             FileTesting::WriteBytes(download + ".part", FileTesting::Bytes(newer));
             const bool placed =
                 FileUtils::ReplaceFile(String((download + ".part").c_str()), String(download.c_str()));
             replaceError = placed ? 0 : errno;
             return placed;
         },
         // Its caller (the cache) tells of it from the reason.
         [&](bool saved) { return saved == (replaceError == 0); }},
    };

    for (const Save& save : saves) {
        SCOPED_TRACE(save.what);
        // Unfaulted, the save gives the file as saved, keeps its mode, and shows every kind of call it makes.
        PutBack(save);
        reports.Clear();
        startLog();
        uint32_t counts[FileCallFault::kCallCount] = {};
        {
            FileCallFault counter(save.file);
            ASSERT_TRUE(save.run());
            for (int call = 0; call < FileCallFault::kCallCount; ++call)
                counts[call] = counter.Count(static_cast<FileCallFault::Call>(call));
        }
        ASSERT_TRUE(save.told(true));
        const std::string saved = TextOf(save.file);
        ASSERT_NE(saved, save.before);
        EXPECT_EQ(ModeOf(save.file), 0600u);
        for (const FileCallFault::Call call :
             {FileCallFault::kOpen, FileCallFault::kSync, FileCallFault::kMode, FileCallFault::kRename})
            EXPECT_GT(counts[call], 0u) << FileCallFault::Name(call) << " never seen";
        // A download's bytes are written before it is put in place.
        if (save.file != download) {
            EXPECT_GT(counts[FileCallFault::kWrite], 0u) << "write never seen";
        }

        for (int call = 0; call < FileCallFault::kCallCount; ++call) {
            const auto kind = static_cast<FileCallFault::Call>(call);
            for (uint32_t nth = 1; nth <= counts[call]; ++nth) {
                for (const int error : ErrorsOf(kind)) {
                    SCOPED_TRACE(std::string(FileCallFault::Name(kind)) + " " + std::to_string(nth) + " of " +
                                 std::to_string(counts[call]) + ": " + (error ? std::strerror(error) : "short"));
                    PutBack(save);
                    reports.Clear();
                    startLog();
                    errno = 0;
                    bool done = false;
                    bool fired = false;
                    {
                        FileCallFault fault(save.file, kind, nth, error);
                        done = save.run();
                        fired = fault.Fired();
                    }
                    EXPECT_TRUE(fired);
                    const std::string now = TextOf(save.file);
                    EXPECT_EQ(now, done ? saved : save.before) << (done ? "said saved" : "said not saved");
                    EXPECT_TRUE(save.told(done)) << (done ? "a save that succeeded said something"
                                                          : "a failed save was not told");
                    EXPECT_EQ(ModeOf(save.file), 0600u);
                    EXPECT_EQ(LeftBeside(save.file), std::vector<std::string>());
                }
            }
        }
    }
}

TEST_F(GameManagerTest, PlayerFilesGoToTheSaveFolder) {
    GamePlayer* player = Attach();
    Buffer bytes;
    bytes.AddData(3, "png");
    EXPECT_TRUE(manager.WritePlayerFile(player, String("shot.png"), bytes));
    EXPECT_EQ(ReadBytes(SaveFolder() + "/shot.png"), Bytes("png"));
    EXPECT_EQ(log.Count('M', 102, "Write local GamePlayerFile " + SaveFolder() + "/shot.png."), 1u);
    // A name refused is a file not written.
    EXPECT_FALSE(manager.WritePlayerFile(player, String("../../shot.png"), bytes));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/shot.png"));
}

// A player file (a screenshot) and an environment that a game names stay in the game's save folder: never
// written through a symbolic link there (which leads anywhere), nor over what is no regular file, each
// refused with one line; nothing outside changes. An environment's own file that is a link stays one, its
// target saved, as the user's link for the game's data. Before, the links were followed out of the folder.
// A folder on the way whose examination fails is a failed save, told with the reason.
TEST_F(GameManagerTest, PlayerFilesAndEnvironmentsNeverLeadOutOfTheSaveFolder) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    const std::string save = SaveFolder();
    const std::string outside = folder.Path().substr(0, folder.Path().size() - 1) + "-outside/";
    std::filesystem::create_directories(save);
    std::filesystem::create_directories(outside);
    WriteBytes(outside + "file.tga", Bytes("outside"));
    std::filesystem::create_directory_symlink(outside, save + "/Away");
    std::filesystem::create_symlink(outside + "file.tga", save + "/link.tga");
    std::filesystem::create_symlink(outside + "linked.kvs", save + "/Linked.kvs");
    ASSERT_EQ(mkfifo((save + "/pipe.tga").c_str(), 0600), 0);
    Buffer bytes;
    bytes.AddData(3, "tga");
    struct Case {
        const char* name;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"Away/shot.tga", "Refused GamePlayerFile name Away/shot.tga: '" + save + "/Away' is a symbolic link."},
        {"link.tga", "Refused GamePlayerFile name link.tga: '" + save + "/link.tga' is a symbolic link."},
        {"pipe.tga", "Refused GamePlayerFile name pipe.tga: '" + save + "/pipe.tga' is not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(manager.WritePlayerFile(player, String(c.name), bytes));
        EXPECT_EQ(log.Count('E', 102, c.line), 1u);
    }
    EXPECT_FALSE(manager.SaveEnvironment(player, String("Away/Game")));
    EXPECT_EQ(log.Count('E', 102, "The environment Away/Game is not saved: '" + save + "/Away' is a symbolic link"), 1u);
    // Nor is one read through a link, nor one whose name leaves the folder: each load is told and loads
    // nothing. Before, the file the link leads to was read, and a name that leaves the folder failed unsaid.
    WriteBytes(outside + "Game.kvs", KVSFile("<VE i=\"0\" n=\"Game\"><V t=\"1\" n=\"level\">5</V></VE>"));
    player->ClearEnvironment();
    EXPECT_FALSE(manager.LoadEnvironment(player, String("Away/Game")));
    EXPECT_FALSE(manager.LoadEnvironmentVariable(player, String("Away/Game"), String("level")));
    EXPECT_EQ(player->GetEnvironmentVariable(String("level")), nullptr);
    EXPECT_EQ(log.Count('E', 102, "The environment Away/Game is not loaded: '" + save + "/Away' is a symbolic link"),
              2u);
    EXPECT_FALSE(manager.LoadEnvironment(player, String("../Game")));
    EXPECT_EQ(log.Count('E', 102, "The environment ../Game is not loaded: its name leaves the game's save folder"), 1u);
    std::filesystem::remove(outside + "Game.kvs");
    // A folder on the way whose examination fails may be such a link: never taken for one that is not there,
    // it fails the save with the reason, and nothing is written through it.
    {
        TestSupport::FileReports reports;
        for (const bool environment : {false, true}) {
            TestSupport::FileCallFault fault(save + "/Away", FileCallFault::kLstat, 1, EIO);
            EXPECT_FALSE(environment ? manager.SaveEnvironment(player, String("Away/Game"))
                                     : manager.WritePlayerFile(player, String("Away/shot.tga"), bytes));
            EXPECT_TRUE(fault.Fired());
        }
        const std::string reason = "the game's saved data cannot be written: Input/output error";
        EXPECT_EQ(reports.All(), std::vector<TestSupport::FileReports::Report>(
                                     {{save + "/Away/shot.tga", reason, true}, {save + "/Away/Game.kvs", reason, true}}));
    }
    EXPECT_EQ(ReadBytes(outside + "file.tga"), Bytes("outside"));
    EXPECT_FALSE(std::filesystem::exists(outside + "shot.tga"));
    EXPECT_FALSE(std::filesystem::exists(outside + "Game.kvs"));
    // Where nothing leads out, they are written; the environment's own link is the user's.
    EXPECT_TRUE(manager.WritePlayerFile(player, String("shot.tga"), bytes));
    EXPECT_EQ(ReadBytes(save + "/shot.tga"), Bytes("tga"));
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Linked")));
    EXPECT_TRUE(std::filesystem::is_symlink(save + "/Linked.kvs"));
    EXPECT_TRUE(manager.LoadEnvironment(player, String("Linked")));
    std::filesystem::remove_all(outside);
}

// Saves and loads whose request to the environment server (or the data server) the player refuses where
// it makes it (an "https://" server, a URL with a control character) sent nothing: they answer false, a
// saved variable's status is none (1), and a load leaves the environment as it was.
TEST_F(GameManagerTest, RequestsRefusedWhereTheyAreMadeAnswerFalse) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    Buffer bytes;
    bytes.AddData(3, "png");
    // As the configuration's XML gives them (the second holds a tab).
    for (const char* url : {"https://127.0.0.1/env", "http://127.0.0.1/e&#9;nv"}) {
        for (const uint32_t method : {0u, 1u}) {
            SCOPED_TRACE(std::string(url) + ", method " + std::to_string(method));
            ReadConfiguration(std::string("<C><N><ES u=\"") + url + "\" m=\"" + (method ? "post" : "get") +
                              "\"/><DS u=\"" + url + "\"/></N></C>");
            ASSERT_EQ(manager.GetEnvironnementMethod(), method);
            player->ClearEnvironment();
            player->FindOrAddEnvironmentVariable(String("score"))->SetNumberValue(7);
            player->SetEnvironmentVariableStatus(String("score"), 0);
            EXPECT_FALSE(game->SaveCurrentUserEnvironment());
            EXPECT_FALSE(game->SaveCurrentUserEnvironmentVariable(String("score")));
            EXPECT_EQ(StatusOf(player, "score"), 1u);
            EXPECT_FALSE(game->LoadCurrentUserEnvironment(String("Game")));
            ASSERT_EQ(player->GetEnvironmentVariableCount(), 1u);
            EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("score"))->GetNumberValue(), 7.0f);
            EXPECT_FALSE(game->LoadCurrentUserEnvironmentVariable(String("score")));
            EXPECT_EQ(StatusOf(player, "score"), 1u);
            EXPECT_FALSE(manager.WritePlayerFile(player, String("shot.png"), bytes));
            EXPECT_EQ(network.GetHTTPNetworkManager()->GetQueuedCount(), 0u);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() + "/Game.kvs"));
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() + "/shot.png"));
}

// A session that a network configuration gives an HTTP server and that could not be sent back (a control
// character in it) is dropped with one warning naming the host: the server keeps the session it had, and
// the requests to it go out (before, every one of them was refused for the rest of the run).
TEST_F(GameManagerTest, SessionsThatCannotBeSentBackAreDropped) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    network.SetClientType(1);
    TestSupport::TestHTTPServer server(
        [](const std::string&) { return TestSupport::TestHTTPServer::OK("<C/>"); }, 8);
    Buffer bytes;
    bytes.AddData(3, "png");
    struct Case {
        const char* element;
        const char* session;
        std::function<bool()> request;
    };
    const std::vector<Case> cases = {
        {"AS", "tok&#9;x",
         [&] {
             Kernel::GetInstance()->NetworkAuthenticate(String(), String("me"), String("pw"));
             return Kernel::GetInstance()->GetNetworkInfos()->status == 1;
         }},
        {"ES", "sid=1&#13;&#10;X-Injected: yes", [&] { return manager.LoadEnvironment(player, String("Game")); }},
        {"DS", "sid=2&#10;X-Injected: yes", [&] { return manager.WritePlayerFile(player, String("s.png"), bytes); }},
    };
    size_t warnings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const std::string url = server.URL(std::string("/") + c.element);
        const size_t before = server.Requests().size();
        ReadConfiguration(std::string("<C><N><") + c.element + " u=\"" + url + "\" s=\"kept\"/></N></C>");
        ReadConfiguration(std::string("<C><N><") + c.element + " u=\"" + url + "\" s=\"" + c.session +
                          "\"/></N></C>");
        EXPECT_EQ(log.Count('W', 102,
                            "The network configuration gives 127.0.0.1 a session that cannot be sent back (a "
                            "control character in it): dropped"),
                  ++warnings);
        ASSERT_TRUE(c.request());
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return server.Requests().size() > before; },
                                           [&] { network.Update(); }));
        const std::string request = server.Requests().back();
        EXPECT_NE(request.find("Cookie: kept"), std::string::npos) << request;
        EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
        EXPECT_EQ(request.find("tok"), std::string::npos) << request;
    }
}

TEST_F(GameManagerTest, AnEnvironmentServerReceivesFlatFields) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    player->FindOrAddEnvironmentVariable(String("alive"))->SetBooleanValue(true);
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(2);
    player->FindOrAddEnvironmentVariable(String("name"))->SetStringValue(String("ann"));
    TestSupport::TestHTTPServer server([](const std::string&) { return TestSupport::TestHTTPServer::OK("ok"); });
    // A script names the environment server; the save takes it up first (and with it method 1).
    Kernel::GetInstance()->GetNetworkInfos()->environmentURL = String(server.URL("/env").c_str());
    ASSERT_TRUE(manager.SaveEnvironment(player, String("Game")));
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return !server.Requests().empty(); }, [&] { network.Update(); }));
    const std::string request = server.Requests()[0];
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    // One field per variable in the environment's own order (shorter names first).
    EXPECT_EQ(body, "SAVE_ENVNAME=Game&SAVE_PLAYER=" + std::to_string(player->GetID()) +
                        "&name=ann&alive=true&level=2.000000");
    // Nothing went to the device.
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() + "/Game.kvs"));
}

TEST_F(GameManagerTest, AnEnvironmentSavedAsADocumentComesBackFromTheServerAtTheNextFrame) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    player->FindOrAddEnvironmentVariable(String("level"))->SetNumberValue(4);
    player->FindOrAddEnvironmentVariable(String("hero"))->SetStringValue(String("Ann"));
    player->FindOrAddEnvironmentVariable(String("won"))->SetBooleanValue(true);
    // The server keeps the last "stm" document it was sent and answers a load with it.
    std::mutex mutex;
    std::string stored;
    TestSupport::TestHTTPServer server([&](const std::string& request) {
        const std::string body = request.substr(request.find("\r\n\r\n") + 4);
        std::lock_guard<std::mutex> lock(mutex);
        if (body.rfind("stm=", 0) == 0) {
            stored = FormDecoded(body.substr(4));
            return TestSupport::TestHTTPServer::OK("ok");
        }
        return TestSupport::TestHTTPServer::OK("<C>" + stored + "</C>");
    });
    // The network configuration names the environment server without a method: documents (method 0).
    ReadConfiguration("<C><N><ES u=\"" + server.URL("/env") + "\"/></N></C>");
    ASSERT_EQ(manager.GetEnvironnementMethod(), 0u);

    ASSERT_TRUE(manager.SaveEnvironment(player, String("Progress")));
    // The server records a request before it answers it: wait for the document it keeps.
    ASSERT_TRUE(TestSupport::PumpUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !stored.empty();
        },
        [&] { network.Update(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(stored.rfind("<VE i=\"" + std::to_string(static_cast<int32_t>(player->GetID())) + "\" n=\"Progress\">", 0), 0u)
            << stored;
    }
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() + "/Progress.kvs"));

    // Loading empties the environment, asks the server, and the answer is applied by a later frame.
    ASSERT_TRUE(manager.LoadEnvironment(player, String("Progress")));
    EXPECT_EQ(player->GetEnvironmentVariableCount(), 0u);
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return player->GetEnvironmentVariableCount() == 3; },
                                       [&] {
                                           network.Update();
                                           manager.Update();
                                       }));
    const std::string load = server.Requests()[1];
    EXPECT_NE(load.find("ENVNAME=Progress&PLAYER=" + std::to_string(player->GetID())), std::string::npos);
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("level"))->GetNumberValue(), 4.0f);
    EXPECT_STREQ(player->GetEnvironmentVariable(String("hero"))->GetStringValue().GetBuffer(), "Ann");
    EXPECT_TRUE(player->GetEnvironmentVariable(String("won"))->GetBooleanValue());
    EXPECT_STREQ(player->GetEnvironmentName().GetBuffer(), "Progress");
}

// An environment server that answers a load with far more variables than a game uses: the player keeps
// the first ones the answer names (in the table's order), the rest are told in one line, and the answer
// is applied like any other.
TEST_F(GameManagerTest, AnEnvironmentOfTooManyVariablesKeepsItsFirstOnes) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    const uint32_t total = MessageParser::kMaxEnvironmentVariables + 3000;
    std::string answer = "<C><VE i=\"" + std::to_string(player->GetID()) + "\" n=\"Big\">";
    // In descending name order, so that the kept ones are the last in the table's order.
    for (uint32_t i = total; i-- > 0;) answer += "<V t=\"1\" n=\"v" + std::to_string(100000 + i) + "\">" + std::to_string(i) + "</V>";
    answer += "</VE></C>";
    TestSupport::TestHTTPServer server([&](const std::string&) { return TestSupport::TestHTTPServer::OK(answer); });
    Kernel::GetInstance()->GetNetworkInfos()->environmentURL = String(server.URL("/env").c_str());
    ASSERT_TRUE(manager.LoadEnvironment(player, String("Big")));
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return player->GetEnvironmentVariableCount() != 0; },
                                       [&] {
                                           network.Update();
                                           manager.Update();
                                       },
                                       60000));
    EXPECT_EQ(player->GetEnvironmentVariableCount(), MessageParser::kMaxEnvironmentVariables);
    const std::string first = "v" + std::to_string(100000 + total - 1);
    const std::string dropped = "v" + std::to_string(100000 + total - 1 - MessageParser::kMaxEnvironmentVariables);
    const AIVariable* kept = player->GetEnvironmentVariable(String(first.c_str()));
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->GetType(), AIVariable::kTypeNumber);
    EXPECT_FLOAT_EQ(kept->GetNumberValue(), float(total - 1));
    EXPECT_EQ(player->GetEnvironmentVariable(String(dropped.c_str())), nullptr);
    // The table stays in its key order.
    for (uint32_t i = 1; i < player->GetEnvironmentVariableCount(); ++i)
        ASSERT_LT(player->GetEnvironmentVariableNameAt(i - 1).CompareFast(player->GetEnvironmentVariableNameAt(i)), 0);
    EXPECT_EQ(log.Count('E', 115, "Environment too long: 3000 variables dropped"), 1u);
}

// A load of single variables from an environment server that fails, in each way a request can end
// without the variables, gives the variables it set to loading (2) the status none (1), as a device without
// the file does; a variable it did not ask for keeps its status.
TEST_F(GameManagerTest, AFailedVariableLoadLeavesNothingLoading) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    const std::string id = std::to_string(player->GetID());
    TestSupport::TestHTTPServer server(
        [&](const std::string& request) {
            TestSupport::TestHTTPServer::Reply reply;
            if (request.find("/empty") != std::string::npos)
                reply = TestSupport::TestHTTPServer::OK("");
            else if (request.find("/other") != std::string::npos)
                reply = TestSupport::TestHTTPServer::OK("<C><VE i=\"" + id +
                                                        "\"><V t=\"1\" n=\"level\">3</V></VE></C>");
            else if (request.find("/error") != std::string::npos)
                reply = ServerError();
            else if (request.find("/broken") != std::string::npos)
                reply = TestSupport::TestHTTPServer::OK("<C><N><SS");
            else if (request.find("/silent") != std::string::npos)
                reply.silent = true;
            return reply;  // "/closed": the connection closes without a word
        },
        10);
    TestSupport::RefusingPort refusing;
    struct Case {
        const char* what;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/env"},
        {"server error", server.URL("/error")},
        {"closed without an answer", server.URL("/closed")},
        {"an answer that does not parse", server.URL("/broken")},
        {"an empty answer", server.URL("/empty")},
        {"an answer without the variable", server.URL("/other")},
        {"no answer: time-out", server.URL("/silent")},
        {"a request that cannot be made", "https://127.0.0.1/env"},
    };
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    auto status = [&](const char* name) { return StatusOf(player, name); };
    for (const Case& c : cases) {
        Kernel::GetInstance()->GetNetworkInfos()->environmentURL = String(c.url.c_str());
        player->FindOrAddEnvironmentVariable(String("score"))->SetNumberValue(1);
        player->FindOrAddEnvironmentVariable(String("speed"))->SetNumberValue(2);
        player->SetEnvironmentVariableStatus(String("score"), 0);
        player->SetEnvironmentVariableStatus(String("speed"), 0);
        // Asked for: every request but the one that cannot be made.
        EXPECT_EQ(manager.LoadEnvironmentVariable(player, String("Game"), String("sc*")), c.url.rfind("https", 0) != 0)
            << c.what;
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return status("score") != 2; },
                                           [&] {
                                               network.Update();
                                               manager.Update();
                                               clock.AdvanceNanoseconds(250000000ull);
                                           }))
            << c.what;
        EXPECT_EQ(status("score"), 1u) << c.what;
        EXPECT_EQ(status("speed"), 0u) << c.what;
        EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("score"))->GetNumberValue(), 1.0f) << c.what;
    }
}

// Two loads in flight that ask for the same variable: the first one's failure leaves it loading while the
// second still waits for its answer, which then sets it.
TEST_F(GameManagerTest, AVariableStaysLoadingWhileAnotherLoadAwaitsIt) {
    GamePlayer* player = Attach();
    ASSERT_NE(player, nullptr);
    const std::string id = std::to_string(player->GetID());
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    TestSupport::TestHTTPServer server(
        [&](const std::string& request) {
            std::unique_lock<std::mutex> lock(mutex);
            // Told apart by what they ask, not by the order in which their connections come.
            if (request.find("VAR=score") == std::string::npos) return ServerError();
            // The answer to the load of score waits until the test has seen the pattern's failure (or has
            // ended), however long that takes on a loaded machine.
            released.wait(lock, [&] { return release; });
            return TestSupport::TestHTTPServer::OK("<C><VE i=\"" + id + "\"><V t=\"1\" n=\"score\">7</V></VE></C>");
        },
        4);
    // Whatever way the test ends, the server's handler is let go before the server joins it.
    auto let_go = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        released.notify_all();
    };
    struct LetGo {
        std::function<void()> run;
        ~LetGo() { run(); }
    } letGoAtEnd{let_go};
    network.SetHTTPChannel(2);
    Kernel::GetInstance()->GetNetworkInfos()->environmentURL = String(server.URL("/env").c_str());
    player->FindOrAddEnvironmentVariable(String("score"))->SetNumberValue(1);
    player->FindOrAddEnvironmentVariable(String("speed"))->SetNumberValue(2);
    auto status = [&](const char* name) { return StatusOf(player, name); };
    ASSERT_TRUE(manager.LoadEnvironmentVariable(player, String("Game"), String("s*")));
    ASSERT_TRUE(manager.LoadEnvironmentVariable(player, String("Game"), String("score")));
    auto frame = [&] {
        network.Update();
        manager.Update();
    };
    // The failed pattern load gives speed back; score is still awaited.
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return status("speed") != 2; }, frame));
    EXPECT_EQ(status("speed"), 1u);
    EXPECT_EQ(status("score"), 2u);
    let_go();
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return status("score") != 2; }, frame));
    EXPECT_EQ(status("score"), 0u);
    EXPECT_FLOAT_EQ(player->GetEnvironmentVariable(String("score"))->GetNumberValue(), 7.0f);
}

// A server that renames the local user to the id a remote user has (Join of 500, then a session list that
// names the local user 500, then Leave of the local user's id and of 500): the rename is refused in one
// line, and the local player stays, under its own id, through the other user's coming and going.
// A restart of the game (application.restart) destroys its players, remote ones too: a remote user's record
// then names no player, and what the server says of the user later (its scene) reaches no freed one.
TEST_F(GameManagerTest, ARestartOfTheGameLeavesNoRemoteUserWithItsDestroyedPlayer) {
    manager.AddGameUser(8);
    Attach();
    ASSERT_NE(manager.GetGameUser(8)->GetPlayer(), nullptr);
    game->Stop();
    ASSERT_TRUE(game->Restart());
    EXPECT_EQ(game->GetPlayer(8), nullptr);
    EXPECT_EQ(manager.GetGameUser(8)->GetPlayer(), nullptr);
    EXPECT_TRUE(manager.AddPendingUser(8, 5));
    manager.Update();
    EXPECT_EQ(manager.GetGameUser(8)->GetSceneId(), 5u);
}

TEST_F(GameManagerTest, ARenameToARemoteUsersIdKeepsTheLocalPlayer) {
    GamePlayer* local = Attach();
    ASSERT_NE(local, nullptr);
    const uint32_t own = game->GetDefaultUserID();
    ASSERT_NE(own, 500u);
    auto frame = [](uint32_t user, uint32_t param, const std::string& payload) {
        return TestSupport::KVBINTestPeer::Frame('S', user, param, payload);
    };
    auto process = [&](const std::string& bytes) {
        CommandBuffer frames;
        frames.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        MessageParser::KVBIN_ProcessSessionFrames(&frames, &network);
        manager.Update();
    };
    process(frame(500, kSessionJoin, ""));
    GamePlayer* remote = game->GetPlayer(500);
    ASSERT_NE(remote, nullptr);
    process(frame(0, kSessionApplication, TestSupport::KVBINTestPeer::U32(0) + "U" + TestSupport::KVBINTestPeer::U32(500)));
    EXPECT_EQ(game->GetDefaultUserID(), own);
    EXPECT_EQ(manager.GetLocalUserID(), own);
    char line[128];
    std::snprintf(line, sizeof line, "Default user ID 0x000001f4 refused: another user has it (the local user keeps %#.8x)",
                  own);
    EXPECT_EQ(log.Count('E', 6, line), 1u);
    process(frame(own, kSessionLeave, ""));
    process(frame(500, kSessionLeave, ""));
    EXPECT_EQ(game->GetPlayer(500), nullptr);
    EXPECT_EQ(game->GetPlayer(own), local);
    EXPECT_EQ(game->GetCurrentPlayer(), local);
    EXPECT_EQ(local->GetID(), own);
}

// ---- Voice ----

TEST(GameUserVoice, PanningFollowsDistanceAndSide) {
    struct Case {
        const char* what;
        float offset[3];
        float reference, rolloff, left, right;
    };
    const float axis[3] = {1, 0, 0};
    const std::vector<Case> cases = {
        {"10 units to the right", {10, 0, 0}, 1, 1, 0.2f, 0.2f},
        {"at the reference to the right", {1, 0, 0}, 1, 1, 0.2f, 1.0f},
        {"ahead at the reference", {0, 0, 1}, 1, 1, 1.0f, 1.0f},
        {"far beyond 1000", {0, 0, 5000}, 100, 0.01f, 100.0f / 109.0f, 100.0f / 109.0f},
        {"on the listener", {0, 0, 0}, 1, 1, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        float left = 0, right = 0;
        GameUser::ComputePanning(c.offset, axis, c.reference, c.rolloff, left, right);
        EXPECT_NEAR(left, c.left, 1e-5f) << c.what;
        EXPECT_NEAR(right, c.right, 1e-5f) << c.what;
    }
    // Beyond 1000 units the distance counts as 1000: gain 100 / (900 x 0.01 + 100).
    const float far[3] = {0, 0, 5000};
    float left = 0, right = 0;
    GameUser::ComputePanning(far, axis, 100, 1, left, right);
    EXPECT_NEAR(left, 0.2f, 1e-5f);
}

TEST(GameUserVoice, TheFirstDataConfiguresTheStream) {
    GameUser user(4);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(user.PushVoiceData(nullptr, 4, 8000, 1));
    ASSERT_TRUE(user.PushVoiceData(data, 4, 8000, 1));
    ASSERT_NE(user.GetVoiceStream(), nullptr);
    EXPECT_EQ(user.GetVoiceRate(), 8000u);
    EXPECT_EQ(user.GetVoiceFormat(), 1u);
    // A new rate with the same format keeps the old configuration; the data is appended.
    ASSERT_TRUE(user.PushVoiceData(data, 4, 11025, 1));
    EXPECT_EQ(user.GetVoiceRate(), 8000u);
    EXPECT_EQ(user.GetVoiceData().GetDataSize(), 8u);
}

TEST(GameUserVoice, AFullBufferMakesRoomByHalvesAndKeepsTheNewest) {
    // Voice that nobody plays: once the buffer is full, the oldest half goes at once, so that a stream of
    // small pieces moves the waiting bytes once per half buffer and not once per piece.
    GameUser user(4);
    std::string voice(GameUser::kMaxVoiceBytes, '\0');
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(user.PushVoiceData(reinterpret_cast<const uint8_t*>(voice.data()), GameUser::kMaxVoiceBytes, 8000, 1));
    const uint8_t piece[2] = {0xAA, 0xBB};
    ASSERT_TRUE(user.PushVoiceData(piece, 2, 8000, 1));
    const Buffer& waiting = user.GetVoiceData();
    EXPECT_LE(waiting.GetDataSize(), GameUser::kMaxVoiceBytes / 2 + 2);
    ASSERT_GE(waiting.GetDataSize(), 4u);
    const uint8_t* end = waiting.GetData() + waiting.GetDataSize();
    EXPECT_EQ(end[-1], 0xBB);
    EXPECT_EQ(end[-2], 0xAA);
    EXPECT_EQ(end[-3], static_cast<uint8_t>((GameUser::kMaxVoiceBytes - 1) % 251));
}

TEST_F(GameManagerTest, ReceivedVoiceIsPlacedAroundTheCurrentPlayersListener) {
    GamePlayer* local = Attach();
    ASSERT_NE(local, nullptr);
    GamePlayer* remote = game->CreatePlayer(7, Game::kRuntimeIDFlag, Game::kRuntimeIDFlag);
    ASSERT_NE(remote, nullptr);
    Object* voice = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    Object* camera = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    Object* ears = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_TRUE(voice && camera && ears);
    camera->AddAttributes(Object::kTypeCamera);
    struct Case {
        const char* what;
        bool sourceObject, listenerObject, camera;
        float sourceX;
        float left, right;
    };
    // The camera stands at the origin; the local player's own sound source object at x = 2.
    const Case cases[] = {
        {"at the reference, right of the camera", true, false, true, 1.0f, 0.2f, 1.0f},
        {"at the reference, left of the camera", true, false, true, -1.0f, 1.0f, 0.2f},
        {"ten units right: attenuated to the floor", true, false, true, 10.0f, 0.2f, 0.2f},
        {"the local sound source object wins over the camera", true, true, true, 1.0f, 1.0f, 0.2f},
        {"no listener", true, false, false, 1.0f, 1.0f, 1.0f},
        {"no sound source object for the remote user", false, false, true, 1.0f, 1.0f, 1.0f},
    };
    ears->GetTransform().SetTranslation(Vector3(2, 0, 0), kParentSpace);
    for (const Case& c : cases) {
        GameUser user(7);
        user.SetGame(game);
        user.SetPlayer(remote);
        voice->GetTransform().SetTranslation(Vector3(c.sourceX, 0, 0), kParentSpace);
        remote->SetSoundSourceObject(c.sourceObject ? voice : nullptr);
        local->SetSoundSourceObject(c.listenerObject ? ears : nullptr);
        local->SetActiveCamera(c.camera ? camera : nullptr);
        const uint8_t data[4] = {1, 2, 3, 4};
        ASSERT_TRUE(user.PushVoiceData(data, 4, 8000, 1));  // configures the stream
        ASSERT_TRUE(user.PushVoiceData(data, 4, 8000, 1));  // placed
        EXPECT_NEAR(user.GetVoiceStream()->GetLeftGain().ToFloat(), c.left, 1e-3f) << c.what;
        EXPECT_NEAR(user.GetVoiceStream()->GetRightGain().ToFloat(), c.right, 1e-3f) << c.what;
    }
    remote->SetSoundSourceObject(nullptr);
    local->SetSoundSourceObject(nullptr);
    local->SetActiveCamera(nullptr);
}

}  // namespace
