// The client engine on a real headless OpenGL ES context and the project's demo pack: its start-up and
// shutdown, the frame's state machine (as a table of start-up packs), pack launches, the quit of a
// launched application and the rendering fail-safe.

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Engine/SystemInfo.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/EarlierCRCNames.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/RefusalsInTurn.h"
#include "support/SoundTesting.h"
#include "support/TestHTTPServer.h"
#include "support/WriteFaults.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using ClientCore::ClientEngine;
using EngineCore::Kernel;
using EngineCore::String;

namespace {

bool HasLine(const TestSupport::LogCapture& log, const std::string& part) {
    for (const auto& line : log.Lines()) {
        if (line.text.find(part) != std::string::npos) return true;
    }
    return false;
}

class ClientEngineTest : public TestSupport::GLESHeadlessTest {
protected:
    static void SetUpTestSuite() {
        SoundTesting::UseWaveOutput();
        s_packs = new std::string((std::filesystem::temp_directory_path() /
                                   ("client_packs_" + std::to_string(getpid()))).string() + "/");
        std::filesystem::create_directories(*s_packs);
        std::string error;
        ASSERT_TRUE(DemoTools::BuildDemoPack(std::string(PLAYER_SOURCE_DIR) + "/demo", *s_packs + "Demo.kvk", error))
            << error;
        // The demo with one more user AI model, Leaver: its onApplicationWillQuit runs the global function
        // queued when armedAt says so.
        const std::string leaver = *s_packs + "leaver";
        std::filesystem::copy(std::string(PLAYER_SOURCE_DIR) + "/demo", leaver, std::filesystem::copy_options::recursive);
        FileTesting::WriteBytes(leaver + "/Resources/Scripts/Leaver_Handler_onApplicationWillQuit.lub",
                                FileTesting::Bytes("function Leaver.onApplicationWillQuit ( )\n"
                                                   "    if armedAt == 'willQuit' then armedAt = nil queued ( ) end\n"
                                                   "end\n"));
        std::vector<std::string> notes;
        ASSERT_TRUE(DemoTools::BuildGamePack(leaver, *s_packs + "Leaver.kvk", "Leaver", notes, error)) << error;
        FileTesting::WriteBytes(*s_packs + "Garbage.kvk", FileTesting::Pattern(300, 7));
        // A valid pack without a game file.
        PackTools::PackWriter writer;
        ASSERT_TRUE(writer.AddEntry("Resources/Scripts/x.lub", FileTesting::Bytes("-- nothing\n")));
        ASSERT_TRUE(writer.WriteToFile(*s_packs + "NoGame.kvk"));
        // A second game, Other, without the demo's HUD: its onInit tells whether the demo's template can be
        // made all the same. Only its pack holds Resources/Other.txt.
        const std::string other = *s_packs + "other";
        FileTesting::WriteBytes(other + "/Resources/Scripts/Other_Handler_onInit.lub",
                                FileTesting::Bytes("function Other.onInit ( )\n"
                                                   "    log.message ( \"Other: DemoHUD \" .. tostring ( hud.newTemplateInstance "
                                                   "( application.getCurrentUser ( ), \"DemoHUD\", \"probe\" ) ) )\n"
                                                   "end\n"));
        ASSERT_TRUE(DemoTools::BuildGamePack(other, *s_packs + "Other.kvk", "Other", notes, error,
                                             {{"Resources/Other.txt", FileTesting::Bytes("other")}}))
            << error;
        // A pack a game fetches through its cache, no game of its own.
        PackTools::PackWriter extra;
        ASSERT_TRUE(extra.AddEntry("Resources/Extra.txt", FileTesting::Bytes("extra")));
        ASSERT_TRUE(extra.WriteToFile(*s_packs + "Extra.kvk"));
        // The demo whose game file cannot be read: its stored bytes no longer match their CRC-32.
        std::vector<uint8_t> broken = FileTesting::ReadBytes(*s_packs + "Demo.kvk");
        EngineCore::PakFile pack;
        ASSERT_TRUE(pack.Open(String((*s_packs + "Demo.kvk").c_str()), 0, nullptr, String(""), 0));
        bool corrupted = false;
        for (uint32_t i = 0; i < pack.GetEntryCount(); ++i) {
            const EngineCore::PakFile::PakFileEntry& entry = pack.GetEntry(i);
            if (std::string(entry.name.GetBuffer()) != "Games/Demo.gam") continue;
            broken[EngineCore::ReadLittle32(broken.data() + 21) + entry.offset + entry.storedSize / 2] ^= 0xFF;
            corrupted = true;
        }
        ASSERT_TRUE(corrupted);
        FileTesting::WriteBytes(*s_packs + "DemoUnreadableGame.kvk", broken);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*s_packs);
        delete s_packs;
        s_packs = nullptr;
    }
    void SetUp() override {
        TestSupport::GLESHeadlessTest::SetUp();
        m_data = std::make_unique<FileTesting::TempFolder>();
    }
    void TearDown() override {
        m_engine.reset();
        EngineCore::Renderer::SetDrawObserver(nullptr, nullptr);
        m_data.reset();
        TestSupport::GLESHeadlessTest::TearDown();
    }
    static std::string PackURI(const std::string& name) { return "file://" + *s_packs + name; }

    // A started engine with the shell's display set-up and the given start-up pack ("" for none).
    ClientEngine& Start(const std::string& startupPack, int32_t clientType = 1) {
        m_engine = std::make_unique<ClientEngine>();
        m_engine->SetDataFolder(m_data->Path().c_str());
        EXPECT_TRUE(m_engine->Init());
        m_engine->SetViewportRotation(1);
        m_engine->SetViewport(0, 0, 0, 320, 480);
        m_engine->SetFullScreen(true);
        m_engine->SetClientType(clientType);
        m_engine->SetStartupPackURI(String(startupPack.c_str()));
        return *m_engine;
    }

    // Start, then frames until the start-up game runs; false (the test failed) when it never does.
    bool StartTheStartupGame(const std::string& startupPack) {
        ClientEngine& engine = Start(startupPack);
        return TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kStartupPackRunning; },
                                      [&] { engine.Frame(); });
    }

    static std::string* s_packs;  // the packs of the suite, built once
    std::unique_ptr<FileTesting::TempFolder> m_data;
    std::unique_ptr<ClientEngine> m_engine;
};

std::string* ClientEngineTest::s_packs = nullptr;

}  // namespace

TEST_F(ClientEngineTest, StartupRecordsTheVersionAndTheSystemLinesAndShutdownStopsTheKernel) {
    const uint32_t bytesBefore = EngineCore::Memory::GetAllocatedBytes();
    std::string folder = m_data->Path();
    folder.pop_back();  // no trailing slash: one is appended
    FileTesting::WriteBytes(m_data->Path() + "OruClient.cfg",
                            FileTesting::Bytes("ShowLog=1\nCurrentVersion=1.0\nOther=kept\n"));
    {
        TestSupport::LogCapture log;
        ClientEngine engine;
        engine.SetDataFolder(folder.c_str());
        ASSERT_TRUE(engine.Init());
        EXPECT_EQ(std::string(Kernel::GetInstance()->GetBasePath().GetBuffer()), folder + "/");
        std::vector<std::string> system;
        for (const auto& line : log.Lines()) {
            if (line.category == 110) system.push_back(line.text);
        }
        // Three lines per processor of this machine, then the display, the system and the version.
        std::vector<std::string> expected;
        for (uint32_t i = 0; i < ClientCore::SystemInfo::GetProcessorCount(); ++i) {
            expected.push_back("Processor " + std::to_string(i) + " :");
            expected.push_back(std::string("Processor Type : ") + ClientCore::SystemInfo::GetProcessorType(i).GetBuffer());
            expected.push_back(std::string("Processor Speed : ") + ClientCore::SystemInfo::GetProcessorSpeed(i).GetBuffer());
        }
        expected.push_back("Display Settings : 320 x 480");
        expected.push_back(std::string("OSVersion : ") + ClientCore::SystemInfo::GetOSVersion().GetBuffer());
        expected.push_back("Plugin Version release : 2.1.4.5");
        EXPECT_EQ(system, expected);
        EXPECT_EQ(FileTesting::ReadText(m_data->Path() + "OruClient.cfg"), "ShowLog=1\nCurrentVersion=2.1.4.5\nOther=kept\n");

        // One kernel per process: a second engine is refused and leaves the kernel alone.
        {
            ClientEngine second;
            EXPECT_FALSE(second.Init());
            EXPECT_EQ(second.GetKernel(), nullptr);
        }
        EXPECT_TRUE(Kernel::GetInstance()->IsInitialized());
    }
    EXPECT_FALSE(Kernel::GetInstance()->IsInitialized());
    EXPECT_NE(FileTesting::ReadText(m_data->Path() + "/OruLog.txt").find("Plugin Version release : 2.1.4.5"), std::string::npos);
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), bytesBefore);
}

TEST_F(ClientEngineTest, FrameStateMachineByStartupPack) {
    struct Case {
        const char* name;
        std::string pack;
        std::vector<int32_t> states;   // after each frame
        std::vector<bool> results;     // of each frame
        std::vector<std::string> lines;
        bool quit;                      // wants to quit after the last frame
        bool game;                      // a game is loaded after the last frame
    };
    const std::string demo = PackURI("Demo.kvk");
    const std::vector<Case> cases = {
        {"no start-up pack waits for a launch", "", {3, 3, 3}, {false, false, false}, {"No Loading Pack"}, false, false},
        {"a missing pack quits, then unloads", PackURI("Missing.kvk"), {1, 1, 0}, {false, false, false},
         {PackURI("Missing.kvk") + " cannot be found"}, true, false},
        {"the start-up pack loads and runs", demo, {1, 2, 2}, {false, true, true},
         {"Loading " + demo, demo + " loaded", "Demo: onInit", "Demo: entered the scene DemoScene"}, false, true},
        {"an unreadable pack quits, then unloads", PackURI("Garbage.kvk"), {1, 1, 0}, {false, false, false},
         {PackURI("Garbage.kvk") + " failed to load"}, true, false},
        {"a pack without a game quits", PackURI("NoGame.kvk"), {1, 1, 0}, {false, false, false},
         {"Cannot load Application : " + PackURI("NoGame.kvk") + " lists no game file (Games/<name>.gam)"}, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log;
        ClientEngine& engine = Start(c.pack);
        std::vector<int32_t> states;
        std::vector<bool> results;
        for (size_t i = 0; i < c.states.size(); ++i) {
            results.push_back(engine.Frame());
            states.push_back(engine.GetState());
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(results, c.results);
        for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(log, line)) << line;
        EXPECT_FALSE(HasLine(log, "Games/Games/")) << "a game file looked for under an empty name";
        EXPECT_EQ(engine.WantsToQuit(), c.quit);
        EXPECT_EQ(engine.GetGame() != nullptr, c.game);
        m_engine.reset();
        EXPECT_FALSE(Kernel::GetInstance()->IsInitialized());
    }
}

TEST_F(ClientEngineTest, TheFirstLoadCreatesTheDeviceFromTheShellsSettings) {
    FileTesting::WriteBytes(m_data->Path() + "OruClient.cfg", FileTesting::Bytes("ShowLog=1\nSoundLevel=50\n"));
    ClientEngine& engine = Start(PackURI("Demo.kvk"));
    engine.Frame();
    engine.Frame();
    ASSERT_EQ(engine.GetState(), ClientEngine::kStartupPackRunning);
    EngineCore::GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    ASSERT_TRUE(device && device->IsInitialized());
    ClientCore::OptionsManager* options = engine.GetOptionsManager();
    EXPECT_TRUE(options->IsFullScreen());
    EXPECT_EQ(options->GetWindowResWidth(), 320);
    EXPECT_EQ(options->GetWindowResHeight(), 480);
    EXPECT_EQ(options->GetViewportRotation(), 1u);
    EXPECT_FALSE(options->GetFailSafeForced());
    EXPECT_NE(Kernel::GetInstance()->GetMainRenderTarget(), nullptr);
    // The sound device started with the options' volumes.
    EngineCore::SNDDevice* sound = Kernel::GetInstance()->GetSoundDevice();
    ASSERT_TRUE(sound && sound->IsInitialized());
    EXPECT_FLOAT_EQ(sound->GetSoundVolume(), 0.5f);
    EXPECT_FLOAT_EQ(sound->GetMusicVolume(), 1.0f);
    // The network manager got the client type; the load set the options' channel count.
    ClientCore::NetworkManager* network = engine.GetNetworkManager();
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->GetClientType(), 1);
    EXPECT_EQ(network->GetHTTPNetworkManager()->GetHTTPChannel(), 1);
    // The option hook: a script's stream count reaches the HTTP manager, its rotation is stored, a
    // full-screen change reaches the options.
    Kernel::GetInstance()->SetOption(10, 3);
    EXPECT_EQ(network->GetHTTPNetworkManager()->GetHTTPChannel(), 3);
    Kernel::GetInstance()->SetOption(12, 2);
    EXPECT_EQ(options->GetViewportRotation(), 2u);
    Kernel::GetInstance()->SetOption(0, 0);
    EXPECT_FALSE(options->IsFullScreen());
}

TEST_F(ClientEngineTest, ALaunchedPackRunsAndItsStopMakesTheClientQuit) {
    ClientEngine& engine = Start(PackURI("Demo.kvk"));
    engine.Frame();
    engine.Frame();
    EngineCore::Game* first = engine.GetGame();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Demo.kvk").c_str()), String("none")));
    EXPECT_EQ(engine.GetState(), ClientEngine::kPackLoading);
    EXPECT_TRUE(engine.Frame());
    EXPECT_EQ(engine.GetState(), ClientEngine::kPackRunning) << "no configuration: running in the same frame";
    ASSERT_NE(engine.GetGame(), nullptr);
    EXPECT_TRUE(engine.GetGame()->IsRunning());
    EXPECT_TRUE(engine.GetOptionsManager()->IsFullScreen());

    // The launched game quits: the frame notices and the client wants to quit; full screen is left.
    engine.GetGame()->RequestQuit();
    EXPECT_FALSE(engine.Frame());
    EXPECT_TRUE(engine.WantsToQuit());
    EXPECT_FALSE(engine.GetOptionsManager()->IsFullScreen());
    EXPECT_FALSE(engine.Frame());
    EXPECT_EQ(engine.GetState(), ClientEngine::kIdle);
    EXPECT_EQ(engine.GetGame(), nullptr);
    EXPECT_FALSE(engine.Frame()) << "every later frame unloads again";
}

// A game keeps its saved data and its cache in folders of its own, named after its pack's URI made
// canonical, whether it runs as the start-up pack or is launched by that URI; the log names them. Before,
// the start-up game's were ".saves" and ".cache" themselves, which every game run that way shared.
TEST_F(ClientEngineTest, EveryGameKeepsItsDataInFoldersOfItsOwnHoweverItRuns) {
    TestSupport::LogCapture log;
    ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
    ClientEngine& engine = *m_engine;
    auto folders = [&](const std::string& pack) {
        const std::string name = ClientCore::PackURI::FolderName(String(pack.c_str())).GetBuffer();
        return std::make_pair(std::string(ClientCore::SystemInfo::GetCacheDirectory().GetBuffer()) + ".saves/" + name,
                              std::string(ClientCore::CacheManager::GetRootFolder().GetBuffer()) + name + "/");
    };
    auto current = [&] {
        return std::make_pair(std::string(engine.GetGameManager()->GetSaveFolder().GetBuffer()),
                              std::string(engine.GetCacheManager()->GetCacheFolder().GetBuffer()));
    };
    EXPECT_EQ(current(), folders(PackURI("Demo.kvk")));
    EXPECT_EQ(log.Count('M', "Game 'Demo' keeps its saved data in " + folders(PackURI("Demo.kvk")).first +
                                 " and its cache in " + folders(PackURI("Demo.kvk")).second),
              1u);
    for (const char* pack : {"Other.kvk", "Demo.kvk"}) {
        SCOPED_TRACE(pack);
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI(pack).c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                           [&] { engine.Frame(); }));
        EXPECT_EQ(current(), folders(PackURI(pack)));
    }
}

// The folders an earlier version kept for a pack of the same spelling (named by the short CRC name of its URI,
// which several packs could share) are read by no game: the log names them for the user, once each, and the
// game keeps its data in its own.
TEST_F(ClientEngineTest, TheFoldersAnEarlierVersionKeptForAPackAreNamedAndReadByNone) {
    const std::string earlier =
        std::string(ClientCore::StringToCRCName(String(PackURI("Demo.kvk").c_str())).GetBuffer()) + "0";
    const std::string saves = m_data->Path() + "/.saves/" + earlier;
    const std::string cache = m_data->Path() + "/.cache/" + earlier;
    FileTesting::WriteBytes(saves + "/Progress.kvs", FileTesting::Bytes("an earlier version's"));
    std::filesystem::create_directories(cache);
    TestSupport::LogCapture log;
    ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
    const std::string tail = " holds what an earlier version kept for a pack named as this one; no game reads it, as it "
                             "may be another pack's: move what is this game's into its own folders";
    EXPECT_EQ(log.CountContaining('M', "Game 'Demo': "), 2u);
    for (const std::string& named : {"/.saves/" + earlier + tail, "/.cache/" + earlier + tail})
        EXPECT_EQ(log.CountContaining('M', named), 1u) << named;
    EXPECT_EQ(std::string(m_engine->GetGameManager()->GetSaveFolder().GetBuffer()).find(earlier), std::string::npos);
    EXPECT_EQ(std::string(m_engine->GetCacheManager()->GetCacheFolder().GetBuffer()).find(earlier), std::string::npos);
    EXPECT_EQ(FileTesting::ReadText(saves + "/Progress.kvs"), "an earlier version's");
}

// A local pack a game launches lies in the folder of the game's own pack: a relative name is looked for
// there, and a pack elsewhere (named by its path or a "file://" URI, escapes and ".." parts too), one reached
// through a symbolic link and one that is no regular file are refused with one line, the launch answers
// false and the game goes on. The packs the player was given run wherever they lie; a game fetched over HTTP
// launches no other local pack. Before, each of them was launched and ran.
TEST_F(ClientEngineTest, ALocalPackAGameLaunchesLiesInTheFolderOfItsOwnPack) {
    const std::string away = m_data->Path() + "away/";
    std::filesystem::create_directories(away);
    std::filesystem::copy_file(*s_packs + "Other.kvk", away + "Other.kvk");
    std::filesystem::create_symlink(away + "Other.kvk", *s_packs + "Linked.kvk");
    std::filesystem::create_directories(*s_packs + "Folder.kvk");
    const std::string packs = s_packs->substr(0, s_packs->size() - 1);
    const std::string notInFolder = "it is not in the folder of the game's pack (" + packs + ")";
    struct Case {
        std::string uri;
        std::string why;  // "" when it runs
    };
    const std::vector<Case> cases = {
        {"file://" + away + "Other.kvk", notInFolder},
        {away + "Other.kvk", notInFolder},
        {"file://" + *s_packs + "../elsewhere/Other.kvk", notInFolder},
        {"../Other.kvk", notInFolder},
        {"file://%2e%2e/Other.kvk", notInFolder},
        {"Linked.kvk", "'" + *s_packs + "Linked.kvk' is a symbolic link"},
        {"Folder.kvk", "'" + *s_packs + "Folder.kvk' is not a regular file"},
        {"Other.kvk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
        ClientEngine& engine = *m_engine;
        TestSupport::LogCapture log;
        EXPECT_EQ(Kernel::GetInstance()->LaunchPack(String(c.uri.c_str()), String("none")), c.why.empty());
        for (int i = 0; i < 3; ++i) engine.Frame();
        if (c.why.empty()) {
            EXPECT_EQ(log.Count('M', "Loaded game 'Other'"), 1u);
            EXPECT_EQ(std::string(engine.GetPackURI().GetBuffer()), PackURI("Other.kvk"));
        } else {
            EXPECT_EQ(log.Count('W', "Launch of " + c.uri + " refused: " + c.why), 1u);
            EXPECT_EQ(log.CountContaining('M', "Loaded game '"), 0u);
            EXPECT_EQ(engine.GetState(), ClientEngine::kStartupPackRunning);
            EXPECT_TRUE(engine.GetGame() && engine.GetGame()->IsRunning());
        }
        m_engine.reset();
    }

    // The main pack runs wherever it lies; a game fetched over HTTP launches no other local pack.
    const std::vector<uint8_t> demo = FileTesting::ReadBytes(*s_packs + "Demo.kvk");
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(demo.begin(), demo.end())); });
    for (const std::string& startup : {PackURI("Demo.kvk"), server.URL("/Demo.kvk")}) {
        SCOPED_TRACE(startup);
        ClientEngine& engine = Start(startup);
        engine.SetMainPackURI(String(("file://" + away + "Other.kvk").c_str()));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kStartupPackRunning; },
                                           [&] { engine.Frame(); }));
        TestSupport::LogCapture log;
        if (startup != PackURI("Demo.kvk")) {
            EXPECT_FALSE(Kernel::GetInstance()->LaunchPack(String(PackURI("Other.kvk").c_str()), String("none")));
            EXPECT_EQ(log.Count('W', "Launch of " + PackURI("Other.kvk") + " refused: the game's own pack is no local "
                                     "file, so it launches no local pack but the start-up and main ones"),
                      1u);
        }
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(("file://" + away + "Other.kvk").c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return log.Count('M', "Loaded game 'Other'") == 1; },
                                           [&] { engine.Frame(); }));
        m_engine.reset();
    }
    std::filesystem::remove(*s_packs + "Linked.kvk");
    std::filesystem::remove_all(*s_packs + "Folder.kvk");
}

// A pack is the file the player opened, named by that file: with Current.kvk a link that an updater switches
// from v2 to v3 while the player starts (after the pack is opened, before it is named), the game of v2's file
// runs in v2's folders, and v3's are not touched. Before, the pack was named by its path resolved again: v2's
// game ran in v3's folders, loading and saving over v3's data.
TEST_F(ClientEngineTest, APackIsNamedByTheFileItOpenedThoughItsLinkIsSwitchedMeanwhile) {
    const std::string games = m_data->Path() + "games/";
    std::filesystem::create_directories(games + "v2");
    std::filesystem::create_directories(games + "v3");
    std::filesystem::copy_file(*s_packs + "Demo.kvk", games + "v2/Game.kvk");
    std::filesystem::copy_file(*s_packs + "Other.kvk", games + "v3/Game.kvk");
    std::filesystem::create_symlink("v2/Game.kvk", games + "Current.kvk");
    TestSupport::LogCapture log;
    {
        // The updater's switch comes at the first read of the pack, once it is open.
        TestSupport::FileCallChange update(games + "Current.kvk", TestSupport::FileCallFault::kRead, 1, [&] {
            std::filesystem::remove(games + "Current.kvk");
            std::filesystem::create_symlink("v3/Game.kvk", games + "Current.kvk");
        });
        ASSERT_TRUE(StartTheStartupGame("file://" + games + "Current.kvk"));
        ASSERT_TRUE(update.Fired());
    }
    EXPECT_EQ(log.Count('M', "Loaded game 'Demo'"), 1u);
    const std::string name = ClientCore::PackURI::FolderName(String(("file://" + games + "v2/Game.kvk").c_str())).GetBuffer();
    EXPECT_EQ(std::string(m_engine->GetGameManager()->GetSaveFolder().GetBuffer()),
              std::string(ClientCore::SystemInfo::GetCacheDirectory().GetBuffer()) + ".saves/" + name);
    EXPECT_EQ(std::string(m_engine->GetCacheManager()->GetCacheFolder().GetBuffer()),
              std::string(ClientCore::CacheManager::GetRootFolder().GetBuffer()) + name + "/");
}

// A local pack a game launches, and its local network configuration, are read from the files the launch checked
// and opened: a link to a file outside the game's folder put at their names between the launch and the frame
// that loads them reads nothing from outside. Before, they were checked when the launch was asked and opened
// by their names a frame later: the pack outside ran, with the configuration outside.
TEST_F(ClientEngineTest, ALaunchedLocalPackIsReadFromTheFileItsLaunchChecked) {
    const std::string games = m_data->Path() + "games/";
    const std::string away = m_data->Path() + "away/";
    std::filesystem::create_directories(games);
    std::filesystem::create_directories(away);
    std::filesystem::copy_file(*s_packs + "Demo.kvk", games + "Start.kvk");
    std::filesystem::copy_file(*s_packs + "Leaver.kvk", games + "Level2.kvk");
    std::filesystem::copy_file(*s_packs + "Other.kvk", away + "Level2.kvk");
    FileTesting::WriteBytes(games + "conf.xml", FileTesting::Bytes("<C><U><L idu=\"42\"/></U></C>"));
    FileTesting::WriteBytes(away + "conf.xml", FileTesting::Bytes("<C><U><L idu=\"43\"/></U></C>"));
    for (const std::string& launched : {std::string("Level2.kvk"), "file://" + games + "Level2.kvk"}) {
        SCOPED_TRACE(launched);
        ASSERT_TRUE(StartTheStartupGame("file://" + games + "Start.kvk"));
        ClientEngine& engine = *m_engine;
        TestSupport::LogCapture log;
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(launched.c_str()), String("conf.xml")));
        // Between the launch and its load, the files are moved aside and links to those outside take their names.
        for (const char* name : {"Level2", "conf"}) {
            const std::string file = std::string(name) + (name[0] == 'L' ? ".kvk" : ".xml");
            std::filesystem::rename(games + file, games + name + "-moved" + file.substr(file.find('.')));
            std::filesystem::create_symlink(away + file, games + file);
        }
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                           [&] { engine.Frame(); }));
        EXPECT_EQ(log.Count('M', "Loaded game 'Leaver'"), 1u);
        EXPECT_EQ(log.CountContaining('M', "Loaded game 'Other'"), 0u);
        EXPECT_EQ(engine.GetGameManager()->GetLocalUserID(), 42u) << "the configuration outside was read";
        // The game is the file that ran, where it lies now.
        const std::string name =
            ClientCore::PackURI::FolderName(String(("file://" + games + "Level2-moved.kvk").c_str())).GetBuffer();
        EXPECT_EQ(std::string(engine.GetGameManager()->GetSaveFolder().GetBuffer()),
                  std::string(ClientCore::SystemInfo::GetCacheDirectory().GetBuffer()) + ".saves/" + name);
        m_engine.reset();
        for (const char* file : {"Level2.kvk", "conf.xml"}) {
            const std::string moved = std::string(file).insert(std::string(file).find('.'), "-moved");
            std::filesystem::remove(games + file);
            std::filesystem::rename(games + moved, games + file);
        }
    }
}

// Every block that a game's launch of a local pack asks the heap for (the URI made absolute, the pack's path
// and its place in the folder of the game's pack), refused in turn, alone and with every later one, for a pack
// outside that folder: the launch is refused, told in one line, the game going on; or the run ends for want of
// memory (a block of the engine's own refused again once the reserve went). Before, a path whose copy the
// heap refused was read at its first character: the player crashed at system.launch.
TEST_F(ClientEngineTest, EveryBlockOfALaunchOfAPackElsewhereRefusedInTurnIsRefusedToldOrEndsTheRun) {
    ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
    ClientEngine& engine = *m_engine;
    const std::string uri = "file://" + *s_packs + "../elsewhere/Other.kvk";
    const auto launch = [&](bool& launched) {
        launched = Kernel::GetInstance()->LaunchPack(String(uri.c_str()), String("none"));
    };
    bool launched = true;
    const uint32_t blocks = TestSupport::WithHeapRefusal(0, false, [&] { launch(launched); });
    ASSERT_FALSE(launched);
    ASSERT_GT(blocks, 0u);
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
            if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            TestSupport::LogCapture log;
            TestSupport::WithHeapRefusal(refused, later, [&] { launch(launched); });
            if (TestSupport::RunEnded()) {
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
            } else {
                EXPECT_FALSE(launched);
                EXPECT_EQ(log.CountContaining('W', "Launch of " + uri + " refused: "), 1u);
            }
            EXPECT_EQ(engine.GetState(), ClientEngine::kStartupPackRunning);
            EXPECT_TRUE(engine.GetGame() && engine.GetGame()->IsRunning());
        }
    }
}

// A launch's configuration given as a local file lies where the packs the game launches lie: a relative name
// is read beside the game's pack, and one elsewhere is not read (told), the launched game running without it.
// Before, the file elsewhere was read as the network configuration, and a relative name was looked for where
// the player runs from.
TEST_F(ClientEngineTest, ALaunchsLocalConfigurationLiesWhereItsPacksLie) {
    const std::string away = m_data->Path() + "away/";
    const std::string configuration = "<C><U><L idu=\"42\"/></U></C>";
    FileTesting::WriteBytes(away + "c.xml", FileTesting::Bytes(configuration));
    FileTesting::WriteBytes(*s_packs + "c.xml", FileTesting::Bytes(configuration));
    struct Case {
        std::string uri;
        uint32_t user;    // the local user once the launched game runs
        std::string why;  // why it is not read, "" when it is
    };
    const std::vector<Case> cases = {
        {"file://c.xml", 42, ""},
        {"file://" + away + "c.xml", 0,
         "it is not in the folder of the game's pack (" + s_packs->substr(0, s_packs->size() - 1) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
        ClientEngine& engine = *m_engine;
        TestSupport::LogCapture log;
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Other.kvk").c_str()), String(c.uri.c_str())));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                           [&] { engine.Frame(); }));
        EXPECT_EQ(engine.GetGameManager()->GetLocalUserID(), c.user);
        if (!c.why.empty()) {
            EXPECT_EQ(log.Count('E', "Network configuration " + c.uri + " is not read: " + c.why), 1u);
            EXPECT_EQ(log.Count('W', "Network configuration " + c.uri + " not loaded: the game runs without it"), 1u);
        }
        m_engine.reset();
    }
    std::filesystem::remove(*s_packs + "c.xml");
}

// A launched pack whose network configuration cannot come (its request refused where it is made, its
// file missing) runs without it, with one line saying so, instead of waiting for it for ever.
TEST_F(ClientEngineTest, ALaunchedPackWhoseConfigurationCannotComeRunsWithoutIt) {
    ClientEngine& engine = Start(PackURI("Demo.kvk"));
    engine.Frame();
    engine.Frame();
    ASSERT_NE(engine.GetGame(), nullptr);
    const std::string missing = "file://" + m_data->Path() + "none.xml";
    for (const std::string& config : {std::string("https://127.0.0.1/config.xml"), missing}) {
        SCOPED_TRACE(config);
        TestSupport::LogCapture log;
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Demo.kvk").c_str()), String(config.c_str())));
        EXPECT_TRUE(engine.Frame());
        EXPECT_EQ(engine.GetState(), ClientEngine::kPackRunning);
        ASSERT_NE(engine.GetGame(), nullptr);
        EXPECT_TRUE(engine.GetGame()->IsRunning());
        const std::string shown = config.substr(0, config.find('?'));
        EXPECT_EQ(log.Count('W', "Network configuration " + shown + " not loaded: the game runs without it"), 1u);
    }
}

// A launch's configuration that cannot be read or fetched leaves the launched game running without it, one
// line saying so, whatever ended its fetch: a name without a scheme is a file beside the game's pack (read when
// it is there), and a server's refusal, an empty answer or a damaged one end the wait. Before, a name without a
// scheme was asked of no server ("conf.xml cannot be processed.") and the launched game never ran, nor did one
// whose configuration's fetch failed or brought no document: the client waited for it for ever.
TEST_F(ClientEngineTest, ALaunchWhoseConfigurationCannotBeReadOrFetchedRunsWithoutIt) {
    FileTesting::WriteBytes(*s_packs + "conf.xml", FileTesting::Bytes("<C><U><L idu=\"42\"/></U></C>"));
    TestSupport::TestHTTPServer server(
        [](const std::string& request) {
            if (request.find("GET /empty.xml") == 0) return TestSupport::TestHTTPServer::OK("");
            if (request.find("GET /damaged.xml") == 0) return TestSupport::TestHTTPServer::OK("<C><U><L idu=\"42\"");
            return TestSupport::TestHTTPServer::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"};
        },
        8);
    struct Case {
        std::string config;
        uint32_t user;  // the local user once the launched game runs: 42 when the configuration was read
    };
    const std::vector<Case> cases = {
        {"conf.xml", 42},
        {"missing.xml", 0},
        {server.URL("/missing.xml"), 0},
        {server.URL("/empty.xml"), 0},
        {server.URL("/damaged.xml"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
        ClientEngine& engine = *m_engine;
        TestSupport::LogCapture log;
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Other.kvk").c_str()), String(c.config.c_str())));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                           [&] { engine.Frame(); }));
        ASSERT_NE(engine.GetGame(), nullptr);
        EXPECT_TRUE(engine.GetGame()->IsRunning());
        EXPECT_EQ(engine.GetGameManager()->GetLocalUserID(), c.user);
        EXPECT_EQ(log.CountContaining('W', " not loaded: the game runs without it"), c.user == 42 ? 0u : 1u);
        m_engine.reset();
    }
    std::filesystem::remove(*s_packs + "conf.xml");
}

// A pack that a game fetched over HTTP launches by a relative name is the pack beside it on its server (the
// name resolved against the game's URI), and its folders are that URI's: two sites' "Level2.kvk" keep their
// own, and the same pack run by its own URI finds them. Before, the launched game's folders were named after
// the bare name "Level2.kvk": both sites' games shared them, and the pack run by its URI had others.
TEST_F(ClientEngineTest, APackAFetchedGameLaunchesByARelativeNameIsThePackBesideItOnItsServer) {
    const std::vector<uint8_t> demo = FileTesting::ReadBytes(*s_packs + "Demo.kvk");
    const std::vector<uint8_t> other = FileTesting::ReadBytes(*s_packs + "Other.kvk");
    auto site = [&](const std::string& request) {
        const std::vector<uint8_t>& pack = request.find("GET /games/Level2.kvk") == 0 ? other : demo;
        return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end()));
    };
    TestSupport::TestHTTPServer first(site, 16), second(site, 16);
    auto folders = [&] {
        return std::make_pair(std::string(m_engine->GetGameManager()->GetSaveFolder().GetBuffer()),
                              std::string(m_engine->GetCacheManager()->GetCacheFolder().GetBuffer()));
    };
    // The launch of "Level2.kvk" by the start-up game of each site; the folders of the game it runs.
    auto launched = [&](TestSupport::TestHTTPServer& server) {
        EXPECT_TRUE(StartTheStartupGame(server.URL("/games/Start.kvk")));
        TestSupport::LogCapture log;
        EXPECT_TRUE(Kernel::GetInstance()->LaunchPack(String("Level2.kvk"), String("none")));
        EXPECT_TRUE(TestSupport::PumpUntil([&] { return m_engine->GetState() == ClientEngine::kPackRunning; },
                                           [&] { m_engine->Frame(); }));
        EXPECT_EQ(log.Count('M', "Loaded game 'Other'"), 1u);
        const auto found = folders();
        m_engine.reset();
        return found;
    };
    const auto fromFirst = launched(first);
    const auto fromSecond = launched(second);
    EXPECT_NE(fromFirst.first, fromSecond.first);
    EXPECT_NE(fromFirst.second, fromSecond.second);
    for (TestSupport::TestHTTPServer* server : {&first, &second}) {
        const std::vector<std::string> requests = server->Requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const std::string& r) { return r.find("GET /games/Level2.kvk ") == 0; }),
                  1);
    }
    ClientEngine& engine = Start(first.URL("/games/Level2.kvk"));
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kStartupPackRunning; },
                                       [&] { engine.Frame(); }));
    EXPECT_EQ(folders(), fromFirst);
}

// Two packs of one folder are two games, whatever their names: two names of one length whose URIs the earlier
// folder names (CRC-32s of the two halves of the URI) could not tell apart get folders of their own. Before,
// both games saved into one folder and kept their cache in another they shared.
TEST_F(ClientEngineTest, TwoPacksWhoseURIsShareTheirCRCsKeepFoldersOfTheirOwn) {
    // Ordinary names of eight letters, drawn until two share the earlier name.
    const std::pair<std::string, std::string> pair = TestSupport::TwoNamesOfOneEarlierCRCName(
        [](const std::string& name) { return "file://" + *s_packs + name + ".kvk"; }, 125);
    ASSERT_FALSE(pair.first.empty()) << "no two names share their CRCs";
    SCOPED_TRACE(pair.first + " and " + pair.second);
    for (const std::string& name : {pair.first, pair.second})
        std::filesystem::copy_file(*s_packs + "Other.kvk", *s_packs + name + ".kvk");
    ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
    ClientEngine& engine = *m_engine;
    std::vector<std::pair<std::string, std::string>> folders;
    for (const std::string& name : {pair.first, pair.second}) {
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI(name + ".kvk").c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil(
            [&] {
                return engine.GetState() == ClientEngine::kPackRunning &&
                       std::string(engine.GetPackURI().GetBuffer()) == PackURI(name + ".kvk");
            },
            [&] { engine.Frame(); }));
        folders.emplace_back(engine.GetGameManager()->GetSaveFolder().GetBuffer(),
                             engine.GetCacheManager()->GetCacheFolder().GetBuffer());
    }
    EXPECT_NE(folders[0].first, folders[1].first);
    EXPECT_NE(folders[0].second, folders[1].second);
    m_engine.reset();
    for (const std::string& name : {pair.first, pair.second}) std::filesystem::remove(*s_packs + name + ".kvk");
}

// EmptyCacheOnQuit empties the cache folder of a launched game when that game goes (a switch, the end of the
// run), of the files the cache made there alone: the next game's folder is left as it is at its start, the
// root cache folder (the start-up pack's copy, what an earlier version kept there) and a file the cache does
// not name stay. Before, a switch between two launched games emptied the next game's folder at its start, and
// the end of the run emptied the root cache folder.
TEST_F(ClientEngineTest, EmptyCacheOnQuitEmptiesTheCacheOfTheLaunchedGameThatGoesAndNoOther) {
    ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
    ClientEngine& engine = *m_engine;
    ClientCore::CacheManager& cache = *engine.GetCacheManager();
    auto launch = [&](const char* pack) {
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI(pack).c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil(
            [&] {
                return engine.GetState() == ClientEngine::kPackRunning &&
                       std::string(engine.GetPackURI().GetBuffer()) == PackURI(pack);
            },
            [&] { engine.Frame(); }));
    };
    auto write = [&](const char* name) {
        EngineCore::Buffer bytes;
        bytes.AddData(5, "bytes");
        EXPECT_TRUE(cache.WriteFile(String(name), bytes));
        return std::string(cache.GetLocalPath(String(name)).GetBuffer());
    };
    // What an earlier version kept in the root folder, a valid file the cache names.
    const std::string root = ClientCore::CacheManager::GetRootFolder().GetBuffer();
    const std::string earlier = root + ClientCore::StringToCRCName(String("Earlier.tga")).GetBuffer();
    FileTesting::WriteBytes(earlier, FileTesting::Bytes("SEC2earlier"));
    launch("Leaver.kvk");
    const std::string leavers = write("Leaver.tga");
    const std::string notes = std::string(cache.GetCacheFolder().GetBuffer()) + "notes.txt";
    FileTesting::WriteBytes(notes, FileTesting::Bytes("the user's notes"));
    launch("Other.kvk");
    engine.GetOptionsManager()->SetEmptyCacheOnQuit(true);
    cache.SetEmptyCacheOnQuit(true);
    const std::string others = write("Other.tga");
    launch("Leaver.kvk");
    EXPECT_FALSE(std::filesystem::exists(others)) << "the game that went keeps its cache";
    EXPECT_TRUE(std::filesystem::exists(leavers)) << "the game that comes lost its cache";
    EXPECT_EQ(cache.GetFileStatus(String("Leaver.tga")), 1.0f);
    EXPECT_TRUE(engine.UnloadApplication(false));
    EXPECT_FALSE(std::filesystem::exists(leavers)) << "the game that went at the end keeps its cache";
    EXPECT_TRUE(std::filesystem::exists(notes));
    EXPECT_TRUE(std::filesystem::exists(earlier)) << "the root cache folder was emptied";
}

// The scratch buffer in which the main thread frames the game's voice data goes back when the game is
// unloaded.
TEST_F(ClientEngineTest, UnloadingTheGameReleasesTheVoiceFramesScratch) {
    ClientEngine& engine = Start(PackURI("Demo.kvk"));
    engine.Frame();
    engine.Frame();
    ASSERT_NE(engine.GetGame(), nullptr);
    const std::string samples(4096, 'v');
    EngineCore::Buffer voice;
    voice.AddData(static_cast<uint32_t>(samples.size()), samples.data());
    ASSERT_TRUE(ClientCore::MessageBuilder::KVBIN_WriteStreamFrame(&voice, 7, 0, 8000, &voice));
    EXPECT_GE(ClientCore::MessageBuilder::GetStreamFrameScratchSize(), samples.size());
    EXPECT_TRUE(engine.UnloadApplication(false));
    EXPECT_EQ(ClientCore::MessageBuilder::GetStreamFrameScratchSize(), 0u);
}

TEST_F(ClientEngineTest, ALaunchWithAConfigurationWaitsForIt) {
    // The configuration is on its way: its server holds the answer back.
    TestSupport::TestHTTPServer server([](const std::string&) {
        TestSupport::TestHTTPServer::Reply reply;
        reply.silent = true;
        return reply;
    });
    ClientEngine& engine = Start("");
    engine.Frame();
    ASSERT_EQ(engine.GetState(), ClientEngine::kPackLoading);
    TestSupport::LogCapture log;
    ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Demo.kvk").c_str()),
                                                  String(server.URL("/cfg.xml").c_str())));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(engine.Frame());
        EXPECT_EQ(engine.GetState(), ClientEngine::kConfigurationLoading);
    }
    ASSERT_NE(engine.GetGame(), nullptr);
    EXPECT_EQ(engine.GetGame()->GetFrameCount(), 0u) << "the new game does not run yet";
    EXPECT_FALSE(HasLine(log, "Demo: onInit"));
}

TEST_F(ClientEngineTest, TheFourthFailedRenderLowersTheStoredRenderLevel) {
    ClientEngine& engine = Start(PackURI("Demo.kvk"));
    engine.Frame();
    ASSERT_TRUE(engine.Frame());
    EngineCore::Renderer::SetDrawObserver([](EngineCore::Scene*, bool, void*) { throw 1; }, nullptr);
    const std::string cfg = m_data->Path() + "/OruClient.cfg";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine.Frame()) << "failure " << i + 1;
    EXPECT_EQ(FileTesting::ReadText(cfg).find("RenderLevel"), std::string::npos);
    EXPECT_FALSE(engine.Frame());
    EXPECT_EQ(FileTesting::ReadText(cfg), "CurrentVersion=2.1.4.5\nRenderLevel=1\nForcedFailsafe=1\n");
    EXPECT_EQ(engine.GetOptionsManager()->GetRenderLevel(), 2) << "the running options stay";
    EngineCore::Renderer::SetDrawObserver(nullptr, nullptr);
    EXPECT_FALSE(engine.Frame()) << "the count never goes down";
}

TEST_F(ClientEngineTest, TheOptionsApplicationGetsItsVariablesAndSavesOnOK) {
    ClientEngine& engine = Start(PackURI("Demo.kvk"), ClientEngine::kClientTypeOptions);
    engine.Frame();
    engine.Frame();
    EngineCore::GamePlayer* player = engine.GetGame() ? engine.GetGame()->GetCurrentPlayer() : nullptr;
    ASSERT_NE(player, nullptr);
    EngineCore::AIVariable* mode = player->GetEnvironmentVariable(String("OruOption.Mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(mode->GetStringValue().GetBuffer(), "options");
    EngineCore::AIVariable* res = player->GetEnvironmentVariable(String("OruOption.Res0"));
    ASSERT_NE(res, nullptr);
    EXPECT_STREQ(res->GetStringValue().GetBuffer(), "320x480");

    player->GetEnvironmentVariable(String("OruOption.SoundLevel"))->SetNumberValue(25.9f);
    player->GetEnvironmentVariable(String("OruOption.Message_QuitOnOK"))->SetBooleanValue(true);
    EXPECT_TRUE(engine.Frame());
    EXPECT_FALSE(player->GetEnvironmentVariable(String("OruOption.Message_QuitOnOK"))->GetBooleanValue());
    EXPECT_EQ(engine.GetOptionsManager()->GetSoundLevel(), 25);
    EXPECT_NE(FileTesting::ReadText(m_data->Path() + "/OruClient.cfg").find("SoundLevel=25\n"), std::string::npos);
}

TEST_F(ClientEngineTest, TheStartupXMLIsLoggedOnceAndHandedToTheGameManager) {
    // The log shows the URIs without their queries, fragments and passwords, which can carry tokens.
    const struct {
        const char* packURI;
        const char* configURI;
        const char* loggedPackURI;
        const char* loggedConfigURI;
    } cases[] = {
        {"file:///m.kvk", "none", "file:///m.kvk", "none"},
        {"http://h/m.kvk?session=s3cr3t", "http://h/c.xml#tok=s3cr3t", "http://h/m.kvk", "http://h/c.xml"},
        {"http://h/m.kvk?a=1#b", "LOCAL", "http://h/m.kvk", "LOCAL"},
        {"http://h/m.kvk?", "http://h/c.xml?s3cr3t", "http://h/m.kvk", "http://h/c.xml"},
        {"http://ada:s3cr3t@h/m.kvk", "http://:s3cr3t@h/c.xml", "http://ada@h/m.kvk", "http://@h/c.xml"},
        {"file:///games/a&lt;b/m.kvk", "none", "file:///games/a&lt;b/m.kvk", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packURI);
        const auto xml = [](const char* pack, const char* config) {
            return std::string("<OruStartUp><VE i=\"0\" n=\"Startup\"><V t=\"2\" n=\"OruStartUpOptions.PackURI\">") +
                   pack + "</V><V t=\"2\" n=\"OruStartUpOptions.ConfigURI\">" + config + "</V></VE></OruStartUp>";
        };
        ClientEngine& engine = Start(PackURI("Demo.kvk"));
        engine.SetStartupXML(String(xml(c.packURI, c.configURI).c_str()));
        TestSupport::LogCapture log;
        engine.Frame();
        EXPECT_TRUE(engine.Frame());
        EXPECT_EQ(engine.GetState(), ClientEngine::kStartupPackRunning);
        EXPECT_TRUE(engine.GetStartupXML().IsEmpty());
        EXPECT_TRUE(engine.Frame());
        size_t logged = 0;
        for (const auto& line : log.Lines()) {
            logged += line.category == 113 && line.text == xml(c.loggedPackURI, c.loggedConfigURI);
            EXPECT_EQ(line.text.find("s3cr3t"), std::string::npos) << line.text;
        }
        EXPECT_EQ(logged, 1u);
        // The game manager's frame read the document (the demo's environment declares none of its variables).
        ASSERT_NE(engine.GetGameManager(), nullptr);
        EXPECT_TRUE(engine.GetGameManager()->GetPendingDocument().IsEmpty());
        m_engine.reset();
    }
}

TEST_F(ClientEngineTest, ARemoteStartupPackIsFetchedIntoTheCacheAndRuns) {
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(*s_packs + "Demo.kvk");
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end())); });
    const std::string uri = server.URL("/Demo.kvk");
    ClientEngine& engine = Start(uri);
    ASSERT_NE(engine.GetCacheManager(), nullptr);
    EXPECT_FALSE(engine.Frame());
    EXPECT_EQ(engine.GetState(), 1);
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == 2; }, [&] { engine.Frame(); }));
    ASSERT_NE(engine.GetGame(), nullptr);
    // The pack lies in the root cache folder as a content file; the game was loaded from past its header.
    const String local =
        ClientCore::CacheManager::GetRootFolder() + ClientCore::PackURI::CacheFileName(String(uri.c_str()));
    const std::vector<uint8_t> file = FileTesting::ReadBytes(local.GetBuffer());
    ASSERT_GT(file.size(), pack.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "KVC2");
    EXPECT_EQ(std::vector<uint8_t>(file.end() - static_cast<std::ptrdiff_t>(pack.size()), file.end()), pack);
    EXPECT_TRUE(engine.Frame());
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A start-up or main pack that cannot be fetched ends the client with the reason the network gave: waiting
// for it would only hang the player.
TEST_F(ClientEngineTest, AStartupOrMainPackThatCannotBeFetchedEndsTheClientWithItsReason) {
    TestSupport::RefusingPort refusing;
    TestSupport::TestHTTPServer missing([](const std::string&) {
        return TestSupport::TestHTTPServer::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"};
    });
    struct Case {
        const char* what;
        std::string uri;
        std::string logged;  // the failed URI as reported (no query)
        std::string reason;
        bool mainPack;  // launched by the start-up game as the main pack
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/A.kvk";
    const std::vector<Case> cases = {
        {"https is refused", "https://127.0.0.1:9/A.kvk", "https://127.0.0.1:9/A.kvk", "HTTPS is not available (no TLS)",
         false},
        {"a refused connection", refused, refused, "Connection refused", false},
        {"an HTTP error, the query left out", missing.URL("/A.kvk?key=secret"), missing.URL("/A.kvk"),
         "the server answered 404 Not Found", false},
        {"the main pack", missing.URL("/B.kvk"), missing.URL("/B.kvk"), "the server answered 404 Not Found", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientEngine& engine = Start(c.mainPack ? PackURI("Demo.kvk") : c.uri);
        if (c.mainPack) {
            engine.SetMainPackURI(String(c.uri.c_str()));
            engine.Frame();
            engine.Frame();
            ASSERT_EQ(engine.GetState(), ClientEngine::kStartupPackRunning);
            // The start-up game launches the main pack it was handed; nobody installed it: the client asks
            // the cache for it.
            ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(c.uri.c_str()), String("none")));
        }
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.WantsToQuit(); }, [&] { engine.Frame(); }));
        EXPECT_EQ(std::string(engine.GetFailedPackURI().GetBuffer()), c.logged);
        EXPECT_EQ(std::string(engine.GetLoadFailure().GetBuffer()), c.reason);
        m_engine.reset();
    }
    EXPECT_EQ(missing.Requests().size(), 2u);
}

// Any other pack that a running game launches and that cannot be fetched leaves that game running, from
// the start-up game or from a launched one alike: one line names the pack (without its query) and why,
// nothing ends, and the game may launch again: a pack that is there now (the same URI once it exists) runs.
TEST_F(ClientEngineTest, ALaunchedPackThatCannotBeFetchedLeavesTheGameRunningAndMayBeLaunchedAgain) {
    TestSupport::RefusingPort refusing;
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(*s_packs + "Demo.kvk");
    std::atomic<bool> served{false};
    TestSupport::TestHTTPServer late([&](const std::string&) {
        if (served) return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end()));
        return TestSupport::TestHTTPServer::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"};
    });
    const std::string later = *s_packs + "Later.kvk";
    std::filesystem::remove(later);
    struct Case {
        const char* what;
        std::string uri;
        std::string line;  // the one log line that tells
        bool fromLaunchedGame;  // the running game is a launched one (state 5), else the start-up game
        std::function<std::string()> makeOneThatIsThere;  // the URI of the second launch, once it is there
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/A.kvk";
    const std::vector<Case> cases = {
        {"https", "https://127.0.0.1:9/A.kvk", "https://127.0.0.1:9/A.kvk cannot be fetched: HTTPS is not available (no TLS)",
         false, [&] { return PackURI("Demo.kvk"); }},
        {"a refused connection", refused, refused + " cannot be fetched: Connection refused", true,
         [&] { return PackURI("Demo.kvk"); }},
        {"an HTTP error, then the pack at the same URI", late.URL("/A.kvk?key=secret"),
         late.URL("/A.kvk") + " cannot be fetched: the server answered 404 Not Found", false,
         [&] {
             served = true;
             return late.URL("/A.kvk?key=secret");
         }},
        {"a local file, then the file", "file://" + later, "file://" + later + " cannot be found", true,
         [&] {
             std::filesystem::copy_file(*s_packs + "Demo.kvk", later);
             return "file://" + later;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientEngine& engine = Start(PackURI("Demo.kvk"));
        engine.SetMainPackURI(String(PackURI("Demo.kvk").c_str()));
        engine.Frame();
        engine.Frame();
        if (c.fromLaunchedGame) {
            ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Demo.kvk").c_str()), String("none")));
            ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                               [&] { engine.Frame(); }));
        }
        const int32_t running = engine.GetState();
        ASSERT_EQ(running, c.fromLaunchedGame ? ClientEngine::kPackRunning : ClientEngine::kStartupPackRunning);
        EngineCore::Game* game = engine.GetGame();
        ASSERT_NE(game, nullptr);

        TestSupport::LogCapture log;
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(c.uri.c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() != ClientEngine::kPackLoading; },
                                           [&] { EXPECT_TRUE(engine.Frame()); }, 20000));
        EXPECT_FALSE(engine.WantsToQuit());
        ASSERT_EQ(engine.GetGame(), game) << "the game that launched is no longer there";
        const uint32_t frames = game->GetFrameCount();
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(engine.Frame());
        EXPECT_EQ(engine.GetState(), running);
        EXPECT_TRUE(game->IsRunning());
        EXPECT_EQ(game->GetFrameCount(), frames + 5) << "the game goes on";
        EXPECT_FALSE(engine.WantsToQuit());
        EXPECT_TRUE(engine.GetLoadFailure().IsEmpty()) << "nothing for the host to end the run with";
        size_t told = 0, secret = 0;
        for (const auto& line : log.Lines()) {
            told += line.text == c.line;
            secret += line.text.find("secret") != std::string::npos;
        }
        EXPECT_EQ(told, 1u) << c.line;
        EXPECT_EQ(secret, 0u);

        const std::string second = c.makeOneThatIsThere();
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(second.c_str()), String("none")));
        // A new game: its load is told by its line, since it may well take the old game's address.
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning &&
                                                        log.Count('M', "Loaded game 'Demo'") == 1; },
                                           [&] { engine.Frame(); }));
        ASSERT_NE(engine.GetGame(), nullptr);
        EXPECT_TRUE(engine.GetGame()->IsRunning());
        EXPECT_TRUE(engine.Frame());
        EXPECT_FALSE(engine.WantsToQuit());
        m_engine.reset();
    }
    EXPECT_EQ(late.Requests().size(), 2u) << "asked again, the pack is fetched anew";
    std::filesystem::remove(later);
}

// What a switch of packs drops is never sent: the files that the game that goes asked for and did not get
// (queued on the one HTTP channel behind a server that never answers, or under way) go with its cache
// entries, and their requests with them. Two games launching each other, each asking for four files in its
// turn: after each switch nothing of the game that went waits to be sent, the server sees the request under
// way of each game and no other, the engine's memory stays flat, and a pack launched after them is fetched
// at once. The requests stayed queued and went out one a frame after their game was gone (a later launch
// waited behind thousands of them), and each dropped download kept about 2.4 KB.
TEST_F(ClientEngineTest, WhatASwitchOfPacksDropsIsNeverSent) {
    std::atomic<int> asked{0};
    TestSupport::LoopbackServer silent(
        [&](TestSupport::LoopbackConnection& connection) {
            connection.ReadHTTPRequest();
            ++asked;
            connection.WaitForClose();
        },
        256);
    const std::string files = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(*s_packs + "Other.kvk");
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end())); });
    ClientEngine& engine = Start(PackURI("Demo.kvk"));
    TestSupport::LogCapture log;
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kStartupPackRunning; },
                                       [&] { engine.Frame(); }));
    ClientCore::HTTPConnectionManager* http = engine.GetNetworkManager()->GetHTTPNetworkManager();
    ASSERT_NE(http, nullptr);
    auto launch = [&](const std::string& uri) {
        const size_t loaded = log.CountContaining('M', "Loaded game '");
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(uri.c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil(
            [&] {
                return engine.GetState() == ClientEngine::kPackRunning &&
                       log.CountContaining('M', "Loaded game '") == loaded + 1;
            },
            [&] { engine.Frame(); }, 20000));
    };
    const int kSwitches = 40;
    uint32_t memory = 0;
    for (int i = 0; i < kSwitches; ++i) {
        SCOPED_TRACE("switch " + std::to_string(i + 1));
        for (int k = 0; k < 4; ++k) {
            const std::string name = "f" + std::to_string(i) + "_" + std::to_string(k) + ".xml";
            Kernel::GetInstance()->AddCacheFile(String(name.c_str()), String((files + name).c_str()), String(), false);
        }
        // The first request goes out; the others wait for the channel.
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return asked.load() == i + 1; }, [&] { engine.Frame(); }));
        launch(PackURI(i % 2 ? "Demo.kvk" : "Other.kvk"));
        EXPECT_EQ(http->GetQueuedCount(), 0u) << "requests of the game that went wait to be sent";
        const ClientCore::HTTPRequest* running = http->GetChannelRequest(0);
        EXPECT_TRUE(running == nullptr || running->IsCancelled());
        if (i == 9) memory = EngineCore::Memory::GetAllocatedBytes();
    }
    const int64_t grown = int64_t{EngineCore::Memory::GetAllocatedBytes()} - memory;
    EXPECT_LT(grown, 16 * 1024) << "bytes kept by " << (kSwitches - 10) * 4 << " dropped downloads";
    // A pack launched now is asked for at once, and runs.
    launch(server.URL("/Other.kvk"));
    EXPECT_EQ(server.Requests().size(), 1u);
    for (int i = 0; i < 10; ++i) engine.Frame();
    EXPECT_EQ(asked.load(), kSwitches) << "a request of a game that went was sent";
}

// A launch of a pack nothing installed fetches it, and it runs.
TEST_F(ClientEngineTest, ALaunchedRemotePackIsFetchedAndRuns) {
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(*s_packs + "Demo.kvk");
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end())); });
    ClientEngine& engine = Start(PackURI("Demo.kvk"));
    engine.Frame();
    engine.Frame();
    ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(server.URL("/Main.kvk").c_str()), String("none")));
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                       [&] { engine.Frame(); }));
    EXPECT_FALSE(engine.WantsToQuit());
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A launched pack is what its own URI serves: what the running game keeps in its cache under the pack's name is
// never run as that pack, whether it fetched it from another URI (cache.addFile, cache.addStreamFile), kept a
// download under the "file://" name of a pack beside its own, or an earlier run did so (the two packs of one size
// and their answers of one length, without validators); those are asked of the pack's server at the launch. A
// pack the game fetched from the pack's own URI, complete in its cache, is that pack: it runs as it is, its
// server not asked again, and also once the server is gone (the launch then failed with "Connection refused"). A
// copy an earlier run fetched from the pack's own URI is checked with its server, which confirms it; with
// validation off, the cache takes it as its header names it, and it runs as it is.
TEST_F(ClientEngineTest, ALaunchedPackIsWhatItsOwnURIServes) {
    std::vector<uint8_t> own = FileTesting::ReadBytes(*s_packs + "Other.kvk");
    std::vector<uint8_t> spy = FileTesting::ReadBytes(*s_packs + "Leaver.kvk");
    // Packs of one size: a pack reads nothing past its last entry.
    own.resize(std::max(own.size(), spy.size()));
    spy.resize(own.size());
    auto site = std::make_unique<TestSupport::TestHTTPServer>(
        [&](const std::string& request) {
            const std::vector<uint8_t>& pack = request.rfind("GET /e/", 0) == 0 ? spy : own;
            return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end()));
        },
        64);
    const std::string level2 = *s_packs + "Level2.kvk";
    FileTesting::WriteBytes(level2, own);
    const std::string level2URI = "file://" + std::filesystem::canonical(level2).string();
    const std::string spyURI = site->URL("/e/Spy.kvk");
    const std::string y = site->URL("/y/Y.kvk");
    struct Case {
        const char* what;
        std::string pack;                        // the URI the game launches
        std::string kept;                        // the name the game keeps a file under first
        std::string from;                        // where it fetches that file from
        bool stream;                             // as a stream
        bool earlierRun;                         // in a run before
        bool serverGone;                         // the server is gone at the launch
        bool unchecked;                          // the cache checks no copy with its server (validation off)
        size_t asked;                            // requests for the pack's own URI
    };
    const std::vector<Case> cases = {
        {"cache.addFile from another URI", y, y, spyURI, false, false, false, false, 1},
        {"cache.addStreamFile from another URI", y, y, spyURI, true, false, false, false, 1},
        {"a download under the name of a local pack", "Level2.kvk", level2URI, spyURI, false, false, false, false, 0},
        {"an earlier run's cache.addFile from another URI", y, y, spyURI, false, true, false, false, 1},
        {"an earlier run's cache.addFile from another URI, validation off", y, y, spyURI, false, true, false, true, 1},
        {"cache.addFile from the pack's own URI", y, y, y, false, false, false, false, 1},
        {"an earlier run's cache.addFile from the pack's own URI", y, y, y, false, true, false, false, 2},
        {"an earlier run's cache.addFile from the pack's own URI, validation off", y, y, y, false, true, false, true,
         1},
        // Last: the server goes for good.
        {"fetched from its own URI, the server gone at the launch", y, y, y, false, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_data = std::make_unique<FileTesting::TempFolder>();
        const auto count = [&](const std::string& line) {
            const std::vector<std::string> requests = site->Requests();
            return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
                return r.rfind(line, 0) == 0;
            }));
        };
        const size_t before = count("GET /y/Y.kvk ");
        const String kept(c.kept.c_str());
        for (int run = c.earlierRun ? 0 : 1; run < 2; ++run) {
            ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
            if (run == 0 || !c.earlierRun) {
                Kernel::GetInstance()->AddCacheFile(kept, String(c.from.c_str()), String(), c.stream);
                ASSERT_TRUE(TestSupport::PumpUntil(
                    [&] { return Kernel::GetInstance()->GetCacheFileStatus(kept) == 1.0f; },
                    [&] { m_engine->Frame(); }));
            }
            if (run == 0) m_engine.reset();
        }
        if (c.unchecked) m_engine->GetCacheManager()->SetW3CValidation(false);
        size_t asked = count("GET /y/Y.kvk ") - before;
        // Gone: nothing listens on its port any more, so a request for the pack is refused.
        if (c.serverGone) site.reset();
        TestSupport::LogCapture log;
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(c.pack.c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return m_engine->GetState() != ClientEngine::kPackLoading; },
                                           [&] { m_engine->Frame(); }));
        EXPECT_EQ(m_engine->GetState(), ClientEngine::kPackRunning);
        EXPECT_EQ(log.Count('M', "Loaded game 'Other'"), 1u);
        EXPECT_EQ(log.Count('M', "Loaded game 'Leaver'"), 0u);
        EXPECT_EQ(log.CountContaining('E', "cannot be fetched"), 0u);
        if (site) asked = count("GET /y/Y.kvk ") - before;
        EXPECT_EQ(asked, c.asked);
        m_engine.reset();
    }
    std::filesystem::remove(level2);
}

// A launch without a network configuration, nil or "" as "none" and "LOCAL", runs the launched game without one,
// nothing said of a configuration. Before, nil and "" were refused ("it names no network configuration") and the
// game that asked went on without the launch.
TEST_F(ClientEngineTest, ALaunchWithoutAConfigurationRunsTheGameWithoutOne) {
    for (const char* configuration : {"", "none", "LOCAL"}) {
        SCOPED_TRACE(configuration);
        ASSERT_TRUE(StartTheStartupGame(PackURI("Demo.kvk")));
        TestSupport::LogCapture log;
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Other.kvk").c_str()), String(configuration)));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return m_engine->GetState() == ClientEngine::kPackRunning; },
                                           [&] { m_engine->Frame(); }));
        EXPECT_EQ(log.Count('M', "Loaded game 'Other'"), 1u);
        EXPECT_FALSE(HasLine(log, "configuration"));
        EXPECT_TRUE(m_engine->Frame());
        m_engine.reset();
    }
}

namespace {

// The client's routines that let a game go (a row) against what that game queues or starts while it goes
// (a column): the switch from the start-up game "Leaver" (the demo with one more model) to the launched
// main pack, the demo, and the unload when the client quits, each with the thing queued from the start-up
// game's onApplicationWillQuit or from a finalizer its Lua state runs when it closes. The main game runs as
// it would have (its scene entered, every object of it there); a quitting client ends clean; a launch is
// refused with one line; a cache request goes with the cache entries of the application that asked (a
// switch or an unload gives the cache another application); a network request is the client's and is made
// (the test's server sees it) unless the client ends. The engine's own queues go with the game: the table
// of the game's routines (GameEndSweepTest) covers them.
struct LettingGo {
    const char* what;
    bool switches;  // the switch to the main pack, else the unload at the client's quit
    const char* arm;
};

struct AskedOnTheWay {
    const char* what;
    const char* lua;  // the body of the global function queued; %s is the test server's URL
    bool reachesServer;
};

}  // namespace

TEST_F(ClientEngineTest, WhatAGameAsksForWhileTheClientLetsItGoChangesNeitherTheMainGameNorTheClientsEnd) {
    const LettingGo routines[] = {
        {"the switch to the main pack: onApplicationWillQuit", true, "armedAt = 'willQuit'"},
        {"the switch to the main pack: a finalizer of the Lua state closed", true,
         "kept = newproxy ( true ) getmetatable ( kept ).__gc = function ( ) queued ( ) end"},
        {"the unload at the client's quit: onApplicationWillQuit", false, "armedAt = 'willQuit'"},
        {"the unload at the client's quit: a finalizer of the Lua state closed", false,
         "kept = newproxy ( true ) getmetatable ( kept ).__gc = function ( ) queued ( ) end"},
    };
    const AskedOnTheWay asked[] = {
        {"a launch", "log.message ( 'asked: ' .. tostring ( system.launch ( 'nosuch.kvk', 'none' ) ) )", false},
        {"a cache request", "cache.addFile ( 'late.bin', '%s' ) log.message ( 'asked' )", false},
        {"a network request", "network.authenticate ( '%s', 'who', 'secret' ) log.message ( 'asked' )", true},
        {"a restart, a scene switch and an event of the game that goes",
         "application.restart ( ) application.setCurrentUserScene ( '' ) "
         "user.postEvent ( application.getCurrentUser ( ), 0, 'Demo', 'onButtonPressed' ) log.message ( 'asked' )",
         false},
    };
    for (const LettingGo& routine : routines) {
        for (const AskedOnTheWay& thing : asked) {
            SCOPED_TRACE(std::string(routine.what) + " x " + thing.what);
            TestSupport::TestHTTPServer server(
                [](const std::string&) { return TestSupport::TestHTTPServer::OK("late"); });
            ClientEngine& engine = Start(PackURI("Leaver.kvk"));
            ASSERT_TRUE(TestSupport::PumpUntil(
                [&] { return engine.GetGame() && engine.GetGame()->GetCurrentPlayerScene(); }, [&] { engine.Frame(); }));
            EngineCore::Game* leaver = engine.GetGame();
            const uint32_t objects = leaver->GetCurrentPlayerScene()->GetObjectCount();
            char body[512];
            std::snprintf(body, sizeof body, thing.lua, server.URL("/late.bin").c_str());
            ASSERT_TRUE(leaver->GetScriptHost()->RunText((std::string("function queued ( ) ") + body + " end").c_str()));
            ASSERT_TRUE(leaver->GetScriptHost()->RunText(routine.arm));
            TestSupport::LogCapture log;
            if (routine.switches) {
                ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Demo.kvk").c_str()), String("none")));
                EXPECT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                                   [&] { engine.Frame(); }));
            } else {
                engine.RequestQuit();
                engine.Frame();
            }
            EXPECT_EQ(log.CountContaining('M', "asked"), 1u) << "the place of the row never ran";
            if (std::string(thing.what) == "a launch") {
                EXPECT_EQ(log.Count('M', "asked: false"), 1u);
                EXPECT_EQ(log.Count('W', "Launch of nosuch.kvk refused: the game that asked for it is being unloaded"), 1u);
            }
            if (routine.switches) {
                for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine.Frame());
                EXPECT_EQ(engine.GetState(), ClientEngine::kPackRunning);
                EXPECT_FALSE(engine.WantsToQuit());
                EngineCore::Game* main = engine.GetGame();
                ASSERT_NE(main, nullptr);
                EXPECT_TRUE(main->IsRunning());
                EXPECT_EQ(log.Count('M', "Demo: entered the scene DemoScene"), 1u);
                EngineCore::Scene* scene = main->GetCurrentPlayerScene();
                ASSERT_NE(scene, nullptr);
                EXPECT_EQ(std::string(scene->GetName().GetBuffer()), "DemoScene");
                EXPECT_EQ(scene->GetObjectCount(), objects);
                EXPECT_EQ(main->GetRuntimeObjectCount(), 0u);
                // The main game's own Lua state holds what its onInit made: the button's action.
                EXPECT_NE(main->GetCurrentPlayer()->GetHUDTree()->GetActionFromTag("demo.pressed"), nullptr);
                EXPECT_EQ(Kernel::GetInstance()->GetCacheFileStatus(String("late.bin")), -1.0f);
                if (thing.reachesServer) {
                    EXPECT_TRUE(TestSupport::PumpUntil([&] { return !server.Requests().empty(); }, [&] { engine.Frame(); }));
                }
            } else {
                EXPECT_TRUE(engine.WantsToQuit());
                EXPECT_EQ(engine.GetState(), ClientEngine::kIdle);
                EXPECT_EQ(engine.GetGame(), nullptr);
                EXPECT_FALSE(engine.Frame());
                EXPECT_EQ(engine.GetState(), ClientEngine::kIdle);
            }
            m_engine.reset();
            if (HasFatalFailure()) return;
        }
    }
}

namespace {

// The descriptors this process holds on files of the given folders (packs, cache files, the log), or with
// heldFolders on the folders there that it holds (a game's cache and save folders, resolved once); the
// sockets, pipes and devices that the test's servers and the GL driver hold are left out.
size_t DescriptorsIn(const std::vector<std::string>& folders, bool heldFolders = false) {
    size_t count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        const bool folder = !error && std::filesystem::is_directory(target, error);
        for (const std::string& root : folders) count += !error && folder == heldFolders && target.rfind(root, 0) == 0;
    }
    return count;
}

// Whether a file the engine opens by that name is found (in a registered pack, the cache or on disk).
bool Opens(const std::string& name) {
    EngineCore::File file;
    const bool opened = file.OpenForRead(name.c_str(), true, " ", true);
    file.Close();
    return opened;
}

// A pack that a switch goes to: its URI, and the game it runs.
struct Stop {
    std::string uri;
    const char* game;
};

// Packs and routes of switches for the walk below.
struct Route {
    const char* what;
    Stop startup;
    std::vector<Stop> launches;
    bool fetchesExtra;  // each game fetches Extra.kvk through its cache before it launches
};

}  // namespace

// Every way a pack is opened and registered, walked through switches: the start-up pack, the main pack it
// launches, a launched pack (local, over HTTP, the same pack again), the cache's copy of a launched pack, and
// a pack a game fetches through its cache. Whatever the route, after each switch the file manager holds the
// running game's pack and nothing else (and the pack its cache fetched, until the game goes), the descriptors
// on packs and cache files are those of the first switch, nothing of a game that is gone is read (its files,
// its HUD template), and an HTTP pack is fetched at each launch.
TEST_F(ClientEngineTest, EverySwitchOfPacksKeepsOnlyWhatTheRunningGameNeeds) {
    std::map<std::string, std::vector<uint8_t>> served;
    for (const char* name : {"Demo.kvk", "Other.kvk", "Extra.kvk"}) served[std::string("/") + name] = FileTesting::ReadBytes(*s_packs + name);
    TestSupport::TestHTTPServer server(
        [&](const std::string& request) {
            const size_t from = request.find(' ') + 1;
            const std::string path = request.substr(from, request.find(' ', from) - from);
            const auto pack = served.find(path);
            if (pack == served.end())
                return TestSupport::TestHTTPServer::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
            return TestSupport::TestHTTPServer::OK(std::string(pack->second.begin(), pack->second.end()));
        },
        64);
    const Stop localDemo{PackURI("Demo.kvk"), "Demo"};
    const Stop localOther{PackURI("Other.kvk"), "Other"};
    const Stop httpDemo{server.URL("/Demo.kvk"), "Demo"};
    const Stop httpOther{server.URL("/Other.kvk"), "Other"};
    const std::vector<Route> routes = {
        {"two local packs", localDemo, {localOther, localDemo, localOther, localDemo, localOther, localDemo}, false},
        {"a local pack and an HTTP one", localDemo, {httpOther, localDemo, httpOther, localDemo, httpOther, localDemo},
         false},
        {"an HTTP start-up pack, then HTTP and local ones", httpDemo, {localOther, httpDemo, httpOther, httpDemo, localOther},
         false},
        {"a local pack launching itself", localDemo, {localOther, localOther, localOther, localOther}, false},
        {"an HTTP pack launching itself", localDemo, {httpOther, httpOther, httpOther, httpOther}, false},
        {"games that fetch a pack through their cache", localDemo, {localOther, httpDemo, localOther, httpDemo}, true},
        {"local packs named by their paths", localDemo,
         {{*s_packs + "Other.kvk", "Other"}, {*s_packs + "Demo.kvk", "Demo"}, {*s_packs + "Other.kvk", "Other"}}, false},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.what);
        const size_t requestsBefore = server.Requests().size();
        ClientEngine& engine = Start(route.startup.uri);
        // Other is the main pack the start-up game is handed: a game fetched over HTTP launches no other
        // local pack.
        engine.SetMainPackURI(String(localOther.uri.c_str()));
        TestSupport::LogCapture log;
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kStartupPackRunning; },
                                           [&] { engine.Frame(); }));
        EngineCore::FileManager* files = Kernel::GetInstance()->GetFileManager();
        ASSERT_NE(files, nullptr);
        size_t httpLoads = route.startup.uri.rfind("http", 0) == 0;
        size_t descriptors = 0;
        std::map<std::string, std::vector<uint32_t>> memory;  // by pack, after each switch to it
        for (size_t i = 0; i <= route.launches.size(); ++i) {
            const Stop& running = i == 0 ? route.startup : route.launches[i - 1];
            SCOPED_TRACE(std::string("running ") + running.uri + " after " + std::to_string(i) + " switches");
            if (i > 0) {
                const size_t loaded = log.CountContaining('M', "Loaded game '");
                ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(running.uri.c_str()), String("none")));
                ASSERT_TRUE(TestSupport::PumpUntil(
                    [&] {
                        return engine.GetState() == ClientEngine::kPackRunning &&
                               log.CountContaining('M', "Loaded game '") == loaded + 1;
                    },
                    [&] { engine.Frame(); }, 20000));
                httpLoads += running.uri.rfind("http", 0) == 0;
            }
            ASSERT_NE(engine.GetGame(), nullptr);
            EXPECT_EQ(std::string(engine.GetGame()->GetName().GetBuffer()), running.game);
            EXPECT_TRUE(engine.Frame());

            // The running game's pack, and nothing else.
            EXPECT_EQ(files->GetPakFileCount(), 1u);
            const EngineCore::PakFile* pack = files->GetPakFileAt(files->GetPakFileCount() - 1);
            ASSERT_NE(pack, nullptr);
            EXPECT_TRUE(pack->GetFriendlyName().IsEmpty());
            // A local pack is read where it lies, one over HTTP from the cache.
            const std::string path = pack->GetPath().GetBuffer();
            if (running.uri.rfind("http", 0) != 0) {
                EXPECT_EQ(path, running.uri.substr(running.uri.rfind("file://", 0) == 0 ? 7 : 0));
            } else {
                EXPECT_TRUE(path.rfind(m_data->Path(), 0) == 0 && path.find("/.cache/") != std::string::npos) << path;
            }
            const bool demo = std::string(running.game) == "Demo";
            EXPECT_EQ(Opens("Resources/HUD/DemoHUD.hud"), demo);
            EXPECT_EQ(Opens("Resources/Other.txt"), !demo);

            // The same descriptors after every switch as after the first.
            const size_t open = DescriptorsIn({*s_packs, m_data->Path()});
            if (i == 1) descriptors = open;
            EXPECT_TRUE(i <= 1 || open == descriptors) << open << " descriptors, " << descriptors << " after the first switch";
            // The folders held are the running game's alone: its cache and save folders.
            EXPECT_LE(DescriptorsIn({m_data->Path()}, true), 2u);
            // And the engine's memory of the pack's second visit on every later one (the first may still
            // make what is made once, such as the HTTP connection's buffers); a little room is left for
            // what the network's timing makes differ.
            std::vector<uint32_t>& visits = memory[running.uri];
            visits.push_back(EngineCore::Memory::GetAllocatedBytes());
            const uint32_t second = visits[std::min<size_t>(visits.size(), 2) - 1];
            EXPECT_LE(visits.back(), second + 1024u) << "visit " << visits.size() << " of the pack";

            // The start-up game's cache opens no pack: the client opens those of the start-up application.
            if (route.fetchesExtra && i > 0) {
                // The game's own pack comes beside its pack, addressed under its name, and goes with the game.
                Kernel::GetInstance()->AddCacheFile(String("Extra.kvk"), String(server.URL("/Extra.kvk").c_str()),
                                                    String(), false);
                ++httpLoads;
                ASSERT_TRUE(TestSupport::PumpUntil(
                    [&] { return Kernel::GetInstance()->GetCacheFileStatus(String("Extra.kvk")) == 1.0f; },
                    [&] { engine.Frame(); }));
                EXPECT_EQ(files->GetPakFileCount(), 2u);
                EXPECT_EQ(std::string(files->GetPakFileAt(files->GetPakFileCount() - 1)->GetFriendlyName().GetBuffer()),
                          "Extra");
                EXPECT_TRUE(Opens("Extra/Resources/Extra.txt"));
            }
        }
        EXPECT_EQ(log.Count('M', "Other: DemoHUD false"), log.CountContaining('M', "Other: DemoHUD "));
        EXPECT_EQ(log.CountContaining('M', "Other: DemoHUD "), log.Count('M', "Loaded game 'Other'"));
        EXPECT_FALSE(engine.WantsToQuit());
        EXPECT_EQ(server.Requests().size() - requestsBefore, httpLoads) << "an HTTP pack is fetched at each launch";
        m_engine.reset();
        if (HasFatalFailure()) return;
    }
}

// The main pack whose game cannot be loaded ends the client with its own reason, and the client ends
// clean. An entry that the pack holding it cannot read (its bytes damaged: the same as a read that fails)
// fails as that pack's, never served from another pack: the main pack's game file, which the start-up pack
// has too under the same name, is not taken from there.
TEST_F(ClientEngineTest, AMainPackWhoseGameCannotBeLoadedEndsTheClientWithItsReason) {
    const struct {
        const char* what;
        const char* pack;
        const char* reason;
    } cases[] = {
        {"its game file unreadable, the start-up pack holding one of that name", "DemoUnreadableGame.kvk",
         "its game 'Demo' cannot be loaded"},
        {"no game file", "NoGame.kvk", "it holds no game file (Games/<name>.gam)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientEngine& engine = Start(PackURI("Demo.kvk"));
        engine.SetMainPackURI(String(PackURI(c.pack).c_str()));
        TestSupport::LogCapture log;
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kStartupPackRunning; },
                                           [&] { engine.Frame(); }));
        ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI(c.pack).c_str()), String("none")));
        ASSERT_TRUE(TestSupport::PumpUntil(
            [&] { return engine.WantsToQuit() || engine.GetState() == ClientEngine::kPackRunning; },
            [&] { engine.Frame(); }));
        EXPECT_TRUE(engine.WantsToQuit());
        EXPECT_EQ(std::string(engine.GetFailedPackURI().GetBuffer()), PackURI(c.pack));
        EXPECT_EQ(std::string(engine.GetLoadFailure().GetBuffer()), c.reason);
        EXPECT_EQ(log.Count('M', "Loaded game 'Demo'"), 1u) << "the start-up game only";
        // The client goes at once, before a frame unloads anything.
        m_engine.reset();
    }
}

// Every read of a pack that fails as the client opens it and its game reads what it holds (its header and
// directory, then each entry: the game file, the models' scripts, the scene, the HUD, textures), and every
// opening of it that fails though it is there, is told as a failed read: the client ends with the system's
// reason when the pack cannot be opened or its header or directory read (never "not a pack, or a damaged
// one"), and an entry that cannot be read has its line ("Pack entry 'NAME' cannot be read from 'PATH':
// REASON"). Otherwise the game runs as whole: it enters its scene. The faults: a read failing with an I/O
// error, a read that ends before the file's size, openings that fail for good (no descriptor left, no such
// file though it is there), each examination of it once open (its kind, its size) and every seek failing
// with an I/O error: a size not measured is never an empty pack.
TEST_F(ClientEngineTest, EveryReadOfAPackThatFailsIsToldAsOne) {
    FileTesting::TempFolder folder;
    const std::string path = folder / "Faulty.kvk";
    std::filesystem::copy_file(*s_packs + "Demo.kvk", path);
    using Call = TestSupport::FileCallFault::Call;
    struct Fault {
        const char* what;
        Call call;
        int error;
        bool from;
        int reason;  // the errno value told
    };
    const Fault faults[] = {
        {"an I/O error", Call::kRead, EIO, false, EIO},
        {"a read that ends before the file's size", Call::kRead, kFileFaultEarlyEnd, false,
         EngineCore::FileUtils::kEndedEarly},
        {"no descriptor left to open it", Call::kOpen, EMFILE, true, EMFILE},
        {"no such file as it is opened, though it is there", Call::kOpen, ENOENT, true,
         EngineCore::FileUtils::kNotFoundThoughThere},
        {"an examination of it once open that fails (its kind, its size)", Call::kFstat, EIO, false, EIO},
        {"a seek in it that fails (a place measured)", Call::kSeek, EIO, false, EIO},
    };
    // Runs the pack until its game runs or the client ends; false when it did neither.
    auto run = [&](ClientEngine& engine) {
        const bool settled = TestSupport::PumpUntil(
            [&] { return engine.WantsToQuit() || engine.GetState() == ClientEngine::kStartupPackRunning; },
            [&] { engine.Frame(); });
        for (int i = 0; i < 3 && !engine.WantsToQuit(); ++i) engine.Frame();
        return settled;
    };
    // The calls of each kind on the pack in a run without a fault: each read, examination and seek fails in turn.
    uint32_t counted[Call::kCallCount] = {};
    {
        TestSupport::LogCapture log;
        TestSupport::FileCallFault counts(path, Call::kRead);
        ASSERT_TRUE(run(Start("file://" + path)));
        ASSERT_EQ(log.Count('M', "Demo: entered the scene DemoScene"), 1u);
        for (const Call call : {Call::kRead, Call::kFstat, Call::kSeek}) counted[call] = counts.Count(call);
        m_engine.reset();
    }
    ASSERT_GT(counted[Call::kRead], 2u);
    ASSERT_GT(counted[Call::kFstat], 0u);
    for (const Fault& fault : faults) {
        const uint32_t last = fault.call == Call::kOpen ? 1 : counted[fault.call];
        for (uint32_t nth = 1; nth <= last; ++nth) {
            SCOPED_TRACE(std::string(fault.what) + " at call " + std::to_string(nth));
            const std::string reason = EngineCore::FileUtils::Reason(fault.reason);
            TestSupport::LogCapture log;
            {
                TestSupport::FileCallFault failing(path, fault.call, nth, fault.error, fault.from);
                ASSERT_TRUE(run(Start("file://" + path)));
                EXPECT_TRUE(failing.Fired());
            }
            const std::string failure = m_engine->GetLoadFailure().GetBuffer();
            const size_t entryLines = log.CountContaining('E', "' cannot be read from '" + path + "': " + reason);
            if (m_engine->WantsToQuit()) {
                EXPECT_NE(failure, "not a pack, or a damaged one");
                EXPECT_TRUE(failure == reason || (failure == "its game 'Demo' cannot be loaded" && entryLines > 0))
                    << failure;
            } else {
                EXPECT_TRUE(log.Count('M', "Demo: entered the scene DemoScene") == 1 || entryLines > 0)
                    << "an entry dropped without a line";
            }
            m_engine.reset();
            if (HasFailure()) return;
        }
    }
}

// A game that has asked to quit launches nothing: a launch from its onApplicationWillQuit at the quit (or
// asked after the quit in the same frame) answers false with one line, and the run ends, whether the game is
// the start-up game or a launched one.
TEST_F(ClientEngineTest, ALaunchAskedByAGameThatQuitsIsRefused) {
    const struct {
        const char* what;
        bool launched;  // the quitting game was launched, else it is the start-up game
        bool fromWillQuit;  // asked from onApplicationWillQuit at the quit, else right after the quit was asked
    } cases[] = {
        {"the start-up game, from onApplicationWillQuit", false, true},
        {"a launched game, from onApplicationWillQuit", true, true},
        {"a launched game, after its quit", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientEngine& engine = Start(c.launched ? PackURI("Demo.kvk") : PackURI("Leaver.kvk"));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kStartupPackRunning; },
                                           [&] { engine.Frame(); }));
        if (c.launched) {
            ASSERT_TRUE(Kernel::GetInstance()->LaunchPack(String(PackURI("Leaver.kvk").c_str()), String("none")));
            ASSERT_TRUE(TestSupport::PumpUntil([&] { return engine.GetState() == ClientEngine::kPackRunning; },
                                               [&] { engine.Frame(); }));
        }
        EngineCore::Game* leaver = engine.GetGame();
        ASSERT_NE(leaver, nullptr);
        ASSERT_TRUE(leaver->GetScriptHost()->RunText(
            ("function queued ( ) log.message ( 'asked: ' .. tostring ( system.launch ( '" + PackURI("Other.kvk") +
             "', 'none' ) ) ) end")
                .c_str()));
        TestSupport::LogCapture log;
        if (c.fromWillQuit) {
            ASSERT_TRUE(leaver->GetScriptHost()->RunText("armedAt = 'willQuit'"));
        }
        leaver->RequestQuit();
        if (!c.fromWillQuit) {
            ASSERT_TRUE(leaver->GetScriptHost()->RunText("queued ( )"));
        }
        for (int i = 0; i < 4; ++i) engine.Frame();
        EXPECT_EQ(log.Count('M', "asked: false"), 1u);
        EXPECT_EQ(log.Count('W', "Launch of " + PackURI("Other.kvk") + " refused: the game that asked for it is quitting"), 1u);
        EXPECT_EQ(log.CountContaining('M', "Loaded game '"), 0u);
        EXPECT_NE(engine.GetState(), ClientEngine::kPackLoading);
        EXPECT_FALSE(leaver == engine.GetGame() && leaver->IsRunning());
        if (c.launched) {
            EXPECT_TRUE(engine.WantsToQuit());
        }
        m_engine.reset();
    }
}
