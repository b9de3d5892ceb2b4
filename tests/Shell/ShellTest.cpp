// The client's C entry points and the desktop shell: entries that are harmless without a client, the
// start-up XML, touch coordinates, the pause flag, the ad settings, movies and URL opening, and the whole
// shell run headless on the demo pack until its frame limit, with the Lua handlers' lines in OruLog.txt.

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellDataFolder.h"
#include "Shell/ShellEvents.h"
#include "Shell/ShellHost.h"
#include "Shell/ShellServices.h"
#include "Shell/ShellSoundProbe.h"
#include "Shell/ShellView.h"
#include "Shell/TouchTracker.h"
#include "support/EnvironmentVariable.h"
#include "support/FileTesting.h"
#include "ShellTesting.h"
#include "support/GLESTestContext.h"
#include "support/LoopbackServer.h"
#include "support/MovieTesting.h"
#include "support/SlowViewer.h"
#include "support/SoundTesting.h"
#include "support/XvfbServer.h"
#include "tools/DemoBuilder/DemoBuilder.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<std::string> g_launched;
bool RecordLaunch(const char* url) {
    g_launched.push_back(url);
    return true;
}

// The application folder of the demo game: "OruStartup.kvk" built from the project's demo folder, or from
// another content folder.
bool WriteDemoApplication(const std::string& app,
                          const std::string& content = std::string(PLAYER_SOURCE_DIR) + "/demo") {
    std::filesystem::create_directories(app);
    std::string error;
    const bool built = DemoTools::BuildDemoPack(content, app + "/OruStartup.kvk", error);
    EXPECT_TRUE(built) << error;
    return built;
}

}  // namespace

TEST(ClientEntryPointsTest, EveryEntryIsHarmlessWithoutAClient) {
    Client_Destroy();
    EXPECT_FALSE(Client_Frame());
    EXPECT_FALSE(Client_WantsToQuit());
    EXPECT_EQ(Client_GetViewportRotation(), 0);
    EXPECT_FALSE(Client_IsMultiTouchEnabled());
    EXPECT_FALSE(Client_IsVirtualKeyboardNeeded());
    EXPECT_STREQ(Client_GetVirtualKeyboardText(), "");
    EXPECT_FALSE(Client_RegisterNativeHandler("AdMob", "onSetVisible", &Shell::OnAdSetVisible, nullptr));
    Client_OnMouseMove(0.5f, 0.5f);
    Client_OnMouseButtonDown();
    Client_OnAccelerometer(1, 2, 3);
    Client_OnTouches(1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Client_SetStartupPacks("a", "b", nullptr);
    Client_SetViewport(0, 0, 0, 320, 480);
    Client_StopOverlayMovie();
    Client_Destroy();
    EXPECT_EQ(Shell::GetClientEngine(), nullptr);
}

TEST(ClientEntryPointsTest, TheStartupXMLNamesTheMainPackAndTheConfiguration) {
    struct Case {
        const char* main;
        const char* config;
        const char* pack;
        const char* configText;
    };
    const std::vector<Case> cases = {
        {"/apps/OruMain.kvk", nullptr, "file:///apps/OruMain.kvk", "none"},
        {"http://host/Main.kvk", "net.xml", "http://host/Main.kvk", "file://net.xml"},
        {"ftp://x/y", "any://z", "ftp://x/y", "any://z"},
    };
    FileTesting::TempFolder folder;
    const uint32_t bytesBefore = EngineCore::Memory::GetAllocatedBytes();
    ASSERT_TRUE(Client_Create(folder.Path().c_str()));
    ClientCore::ClientEngine* engine = Shell::GetClientEngine();
    ASSERT_NE(engine, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main);
        Client_SetStartupPacks("file:///s.kvk", c.main, c.config);
        EXPECT_STREQ(engine->GetStartupPackURI().GetBuffer(), "file:///s.kvk");
        const std::string expected = std::string("<OruStartUp><VE i=\"0\" n=\"Startup\">") +
                                     "<V t=\"2\" n=\"OruStartUpOptions.PackURI\">" + c.pack + "</V>" +
                                     "<V t=\"2\" n=\"OruStartUpOptions.ConfigURI\">" + c.configText + "</V>" +
                                     "</VE></OruStartUp>";
        EXPECT_EQ(std::string(engine->GetStartupXML().GetBuffer()), expected);
        EXPECT_STREQ(engine->GetMainPackURI().GetBuffer(), c.pack) << "the pack whose failure ends the run";
    }
    // No main pack: the start-up pack changes, the document stays. A main pack that cannot be handed on too.
    Client_SetStartupPacks("file:///other.kvk", nullptr, nullptr);
    EXPECT_STREQ(engine->GetStartupPackURI().GetBuffer(), "file:///other.kvk");
    EXPECT_NE(std::string(engine->GetStartupXML().GetBuffer()).find("ftp://x/y"), std::string::npos);
    Client_SetStartupPacks("file:///s.kvk", "http://h/a\x01b.kvk", nullptr);
    EXPECT_NE(std::string(engine->GetStartupXML().GetBuffer()).find("ftp://x/y"), std::string::npos);
    EXPECT_STREQ(engine->GetMainPackURI().GetBuffer(), "ftp://x/y");
    // A document of any length is made whole.
    const std::string longPack = "/" + std::string(4000, 'p');
    Client_SetStartupPacks("file:///s.kvk", longPack.c_str(), nullptr);
    EXPECT_NE(std::string(engine->GetStartupXML().GetBuffer()).find(">file://" + longPack + "</V>"), std::string::npos);
    EXPECT_STREQ(engine->GetMainPackURI().GetBuffer(), ("file://" + longPack).c_str());

    Client_SetViewportRotation(3);
    EXPECT_EQ(Client_GetViewportRotation(), 3);
    EXPECT_TRUE(Client_RegisterNativeHandler("AdMob", "onSetVisible", &Shell::OnAdSetVisible, nullptr));
    EXPECT_FALSE(Client_RegisterNativeHandler("AdMob", "onSetVisible", &Shell::OnAdRegisterUseTestAd, nullptr))
        << "a second registration of the pair is refused";
    EXPECT_FALSE(Client_Create(folder.Path().c_str())) << "one client per process";
    EXPECT_FALSE(Client_WantsToQuit());
    Client_Destroy();
    Client_Destroy();
    EXPECT_FALSE(EngineCore::Kernel::GetInstance()->IsInitialized());
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), bytesBefore);
}

// The start-up game reads the main pack back exactly as the client opens it, whatever its path holds: XML's
// own characters, an entity's text, a backslash before the document's next '<', tabs and line ends at its
// ends (which the document's reader drops) and a path far longer than a fixed document would hold. What no
// document can carry (a control character in a URI of another scheme) is refused, with why.
class ClientStartupTest : public TestSupport::GLESHeadlessTest {};

TEST_F(ClientStartupTest, TheStartupGameReadsBackTheMainPackWhateverItsPath) {
    SoundTesting::UseWaveOutput();
    FileTesting::TempFolder folder;
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(std::string(PLAYER_SOURCE_DIR) + "/demo", folder / "Demo.kvk", error)) << error;
    const std::string longFolder = "/" + std::string(250, 'l');
    std::string longPath;
    while (longPath.size() < 4000) longPath += longFolder;
    struct Case {
        std::string main;    // as the shell hands it over
        std::string read;    // the variable the start-up game reads
    };
    const std::vector<Case> cases = {
        {"/games/a<b/OruMain.kvk", "file:///games/a<b/OruMain.kvk"},
        {"/games/a&lt;b/Oru>Main.kvk", "file:///games/a&lt;b/Oru>Main.kvk"},
        {"/games/a&amp;b\\c\"d'/x.kvk", "file:///games/a&amp;b%5Cc\"d'/x.kvk"},
        {"/games/ends-with-a-backslash\\", "file:///games/ends-with-a-backslash%5C"},
        {"/games/\tline\nends\r", "file:///games/%09line%0Aends%0D"},
        {"/games/100%/x.kvk", "file:///games/100%25/x.kvk"},
        {"file:///games/a%20b/x.kvk", "file:///games/a%20b/x.kvk"},
        {"HTTP://h/a<b&c.kvk?k=1&l=2", "http://h/a<b&c.kvk?k=1&l=2"},
        {longPath + "/OruMain.kvk", "file://" + longPath + "/OruMain.kvk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main.substr(0, 80));
        ASSERT_TRUE(Client_Create((folder / "data").c_str()));
        Client_SetStartupPacks(("file://" + (folder / "Demo.kvk")).c_str(), c.main.c_str(), nullptr);
        EngineCore::GamePlayer* player = ShellTesting::RunToTheDemoPlayer();
        Client_Frame();
        EngineCore::AIVariable* pack =
            player ? player->GetEnvironmentVariable(EngineCore::String("OruStartUpOptions.PackURI")) : nullptr;
        EngineCore::AIVariable* config =
            player ? player->GetEnvironmentVariable(EngineCore::String("OruStartUpOptions.ConfigURI")) : nullptr;
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(std::string(pack->GetStringValue().GetBuffer()), c.read);
        ASSERT_NE(config, nullptr);
        EXPECT_STREQ(config->GetStringValue().GetBuffer(), "none");
        // The pack whose failure ends the run is the one the game launches.
        EXPECT_EQ(std::string(Shell::GetClientEngine()->GetMainPackURI().GetBuffer()), c.read);
        Client_Destroy();
    }
    // The local paths come back as they were given.
    for (const Case& c : cases) {
        if (c.main[0] != '/') continue;
        EXPECT_EQ(std::string(ClientCore::PackURI::LocalPath(EngineCore::String(c.read.c_str())).GetBuffer()), c.main)
            << c.main.substr(0, 80);
    }

    EngineCore::String xml, main;
    std::string why;
    EXPECT_FALSE(Shell::ComposeStartupXML("http://h/a\nb.kvk", nullptr, xml, main, why));
    EXPECT_EQ(why, "the URI holds a control character");
    EXPECT_FALSE(Shell::ComposeStartupXML("/m.kvk", "gopher://h/\x7f", xml, main, why));
    EXPECT_EQ(why, "its configuration URI cannot be handed on: the URI holds a control character");
    ASSERT_TRUE(Shell::ComposeStartupXML("/m.kvk", "/c<&>.xml", xml, main, why));
    EXPECT_STREQ(xml.GetBuffer(),
                 "<OruStartUp><VE i=\"0\" n=\"Startup\"><V t=\"2\" n=\"OruStartUpOptions.PackURI\">file:///m.kvk</V>"
                 "<V t=\"2\" n=\"OruStartUpOptions.ConfigURI\">file:///c&lt;&amp;&gt;.xml</V></VE></OruStartUp>");
}

TEST(ShellTest, TouchPositionsAreNormalised) {
    struct Case {
        float x, y, nx, ny;
    };
    for (const Case& c : std::vector<Case>{{160, 240, 0, 0}, {0, 0, -1, 1}, {320, 480, 1, -1}, {80, 360, -0.5f, -0.5f}}) {
        float nx = 9, ny = 9;
        Shell::NormalizeTouch(c.x, c.y, nx, ny);
        EXPECT_FLOAT_EQ(nx, c.nx) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(ny, c.ny) << c.x << "," << c.y;
    }
}

TEST(ShellTest, ThePauseFlagHoldsInputBack) {
    FileTesting::TempFolder folder;
    ASSERT_TRUE(Client_Create(folder.Path().c_str()));
    EngineCore::INPDevice* input = EngineCore::Kernel::GetInstance()->GetInputDevice();
    ASSERT_NE(input, nullptr);
    const int phases[3] = {1, 2, 0};
    const int taps[3] = {1, 2, 0};
    const float xs[3] = {0.25f, -0.5f, 0};
    const float ys[3] = {0.75f, 0.5f, 0};
    Shell::SetClientPaused(true);
    Shell::ForwardTouches(phases, taps, xs, ys);
    EXPECT_EQ(input->GetTouch(0)->phase, 0u);
    EXPECT_TRUE(Shell::FrameClient()) << "a paused tick runs no frame and answers true";
    Shell::SetClientPaused(false);
    Shell::ForwardTouches(phases, taps, xs, ys);
    EXPECT_EQ(input->GetTouch(0)->phase, 1u);
    EXPECT_EQ(input->GetTouch(1)->tapCount, 2u);
    EXPECT_FLOAT_EQ(input->GetTouch(1)->x, -0.5f);
    Client_Destroy();
}

TEST(ShellTest, AdHandlersAcceptOnlyTheirArguments) {
    Shell::AdSettings& ads = Shell::GetAdSettings();
    ads = Shell::AdSettings();
    const std::string longId(100, 'p');
    Shell::Argument text;
    text.SetType(Shell::Argument::kString);
    text.SetStringValue(longId.c_str());
    Shell::OnAdRegisterPublisher(1, &text, nullptr);
    EXPECT_EQ(std::strlen(ads.publisherId), 63u);

    Shell::Argument number;
    number.SetType(Shell::Argument::kNumber);
    number.SetNumberValue(3);
    Shell::OnAdSetVisible(1, &number, nullptr);
    EXPECT_FALSE(ads.visible) << "a number is not a boolean";
    Shell::Argument yes[2];
    for (Shell::Argument& a : yes) {
        a.SetType(Shell::Argument::kBoolean);
        a.SetBooleanValue(true);
    }
    Shell::OnAdSetVisible(2, yes, nullptr);
    EXPECT_FALSE(ads.visible) << "two arguments";
    Shell::OnAdSetVisible(1, yes, nullptr);
    EXPECT_TRUE(ads.visible);

    Shell::Argument color[4];
    const float values[4] = {0.5f, 0, 0.25f, 1};
    for (int i = 0; i < 4; ++i) {
        color[i].SetType(i == 1 ? Shell::Argument::kString : Shell::Argument::kNumber);
        if (i == 1) {
            color[i].SetStringValue("x");
        } else {
            color[i].SetNumberValue(values[i]);
        }
    }
    Shell::OnAdRegisterBackColor(4, color, nullptr);
    EXPECT_FLOAT_EQ(ads.backColor[0], 0.5f);
    EXPECT_FLOAT_EQ(ads.backColor[1], 0.0f) << "the string leaves green as it was";
    EXPECT_FLOAT_EQ(ads.backColor[2], 0.25f);
    Shell::OnAdRegisterTextColor(3, color, nullptr);
    EXPECT_FLOAT_EQ(ads.textColor[0], 1.0f) << "three arguments change nothing";
    ads = Shell::AdSettings();
}

TEST(ShellTest, MoviesWakeUpAndURLsAnswerHonestly) {
    FileTesting::TempFolder folder;
    Shell::SetApplicationFolder(folder.Path() + "app");
    EXPECT_EQ(Shell::MoviePathInBundle("file://intro.m4v"), folder.Path() + "app/intro.m4v");
    EXPECT_EQ(Shell::MoviePathInBundle("/abs.m4v"), folder.Path() + "app/abs.m4v");
    // Never out of the folder through a link, on the way or at the file.
    std::filesystem::create_directories(folder.Path() + "app");
    std::filesystem::create_directory_symlink("/tmp", folder.Path() + "app/Away");
    std::filesystem::create_symlink("/dev/null", folder.Path() + "app/linked.m4v");
    for (const char* linked : {"Away/intro.m4v", "file://linked.m4v"}) {
        std::string why;
        EXPECT_EQ(Shell::MoviePathInBundle(linked, &why), "") << linked;
        EXPECT_NE(why.find("is a symbolic link"), std::string::npos) << why;
    }
    std::filesystem::remove(folder.Path() + "app/Away");
    std::filesystem::remove(folder.Path() + "app/linked.m4v");
    EXPECT_EQ(Shell::MoviePathInBundle(""), "");
    EXPECT_EQ(Shell::MoviePathInBundle("file://../intro.ogg"), "");
    EXPECT_EQ(Shell::MoviePathInBundle("a/../../intro.ogg"), "");
    EXPECT_EQ(Shell::MoviePathInBundle(("file://" + std::string(1100, 'm') + ".ogg").c_str()), "") << "too long: refused, not cut";
    EXPECT_FALSE(Shell::PlayMovieFromBundle(nullptr, nullptr));
    std::filesystem::create_directories(folder.Path() + "app");
    FileTesting::WriteBytes(folder.Path() + "app/intro.m4v", FileTesting::Bytes("movie"));
    EXPECT_FALSE(Shell::PlayMovieFromBundle("file://intro.m4v", nullptr)) << "no movie in the file";
    EXPECT_FALSE(Shell::WakeUpWWAN(nullptr));

    g_launched.clear();
    ClientCore::HTTPConnectionManager::SetSystemLauncher(&RecordLaunch);
    Shell::OpenURLInSystem("http://example.invalid/a b;rm -rf ~", nullptr, nullptr);
    Shell::OpenURLInSystem("http://x/\nline", nullptr, nullptr);
    Shell::OpenURLInSystem("--help", nullptr, nullptr);
    Shell::OpenURLInSystem(nullptr, nullptr, nullptr);
    ClientCore::HTTPConnectionManager::SetSystemLauncher(nullptr);
    EXPECT_EQ(g_launched, std::vector<std::string>{"http://example.invalid/a b;rm -rf ~"});
    Shell::SetApplicationFolder("");
}

// The shell opens a game's URL with the desktop's viewer and goes on without waiting for it: a viewer that
// takes its time (here one that waits for the test's word) holds up no frame, and it is reaped once it ends.
TEST(ShellTest, AURLIsOpenedWithoutWaitingForTheViewer) {
    TestSupport::SlowViewer viewer;
    Shell::OpenURLInSystem("http://example.invalid/page?a=1&b=2", nullptr, nullptr);
    EXPECT_FALSE(viewer.Finished());
    EXPECT_EQ(ClientCore::HTTPConnectionManager::GetRunningLauncherCount(), 1u);
    viewer.Release();
    EXPECT_TRUE(TestSupport::PumpUntil(
        [] { return ClientCore::HTTPConnectionManager::GetRunningLauncherCount() == 0; },
        [] { ClientCore::HTTPConnectionManager::ReapLaunchers(); }, 60000));
    EXPECT_TRUE(viewer.Finished());
    EXPECT_EQ(viewer.Opened(), "http://example.invalid/page?a=1&b=2");
}

TEST(ShellTest, CommandLine) {
    Shell::ShellSettings settings;
    std::string error;
    std::vector<std::string> args = {"Shell", "--headless", "--frames", "12", "--seconds", "2.5", "--data", "/d",
                                     "http://h/S.kvk", "x://M"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_TRUE(Shell::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), settings, error)) << error;
    EXPECT_TRUE(settings.headless);
    EXPECT_EQ(settings.maxFrames, 12u);
    EXPECT_DOUBLE_EQ(settings.maxSeconds, 2.5);
    EXPECT_EQ(settings.dataFolder, "/d");
    EXPECT_EQ(settings.startupPack, "http://h/S.kvk");
    EXPECT_EQ(settings.mainPack, "x://M");
    // Relative paths become absolute: the client reads them after nothing changed the folder. A ".." stays for
    // the system to take after the links before it.
    std::vector<std::string> relative = {"Shell", "--data", "d", "--app", "a/../b", "s.kvk"};
    std::vector<char*> relativeArgv;
    for (std::string& a : relative) relativeArgv.push_back(a.data());
    Shell::ShellSettings resolved;
    ASSERT_TRUE(Shell::ParseCommandLine(6, relativeArgv.data(), resolved, error)) << error;
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(resolved.dataFolder, cwd + "/d");
    EXPECT_EQ(resolved.applicationFolder, cwd + "/a/../b");
    EXPECT_EQ(resolved.startupPack, "file://" + cwd + "/s.kvk");
    // The other forms of a local file's URI name the same file.
    std::vector<std::string> forms = {"Shell", "file:/games/s.kvk", "FILE://LocalHost/games/a%20b/m.kvk"};
    std::vector<char*> formsArgv;
    for (std::string& a : forms) formsArgv.push_back(a.data());
    Shell::ShellSettings local;
    ASSERT_TRUE(Shell::ParseCommandLine(3, formsArgv.data(), local, error)) << error;
    EXPECT_EQ(local.startupPack, "file:///games/s.kvk");
    EXPECT_EQ(local.mainPack, "file:///games/a%20b/m.kvk");
    for (const char* bad : {"--frames", "--frames=3", "--seconds", "-1"}) {
        std::vector<std::string> badArgs = {"Shell", bad};
        std::vector<char*> badArgv;
        for (std::string& a : badArgs) badArgv.push_back(a.data());
        Shell::ShellSettings ignored;
        EXPECT_FALSE(Shell::ParseCommandLine(2, badArgv.data(), ignored, error)) << bad;
    }
    // "--" ends the options: what follows are packs, whatever they look like (a second "--" too).
    struct Case {
        std::vector<std::string> args;
        std::string startup, main;
        uint32_t frames;
    } ended[] = {
        {{"Shell", "--frames", "2", "--", "--help", "-x.kvk"}, "file://" + cwd + "/--help", "file://" + cwd + "/-x.kvk", 2},
        {{"Shell", "--", "--", "--frames"}, "file://" + cwd + "/--", "file://" + cwd + "/--frames", 0},
        {{"Shell", "--"}, "", "", 0},
    };
    for (Case& c : ended) {
        std::vector<char*> endedArgv;
        for (std::string& a : c.args) endedArgv.push_back(a.data());
        Shell::ShellSettings read;
        ASSERT_TRUE(Shell::ParseCommandLine(static_cast<int>(endedArgv.size()), endedArgv.data(), read, error)) << error;
        EXPECT_FALSE(read.help);
        EXPECT_EQ(read.startupPack, c.startup);
        EXPECT_EQ(read.mainPack, c.main);
        EXPECT_EQ(read.maxFrames, c.frames);
    }
}

// The limits take up to the most frames a count holds and ten years; a larger value is refused naming the
// largest, not as a number that is not positive.
TEST(ShellTest, TheLargestLimitsAreTakenAndALargerOneIsRefusedNamingThem) {
    const std::string huge(400, '9');
    struct Case {
        std::string option;
        std::string value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"--frames", "4294967296", "--frames takes at most 4294967295 frames, not '4294967296'"},
        {"--frames", "99999999999999999999999", "--frames takes at most 4294967295 frames, not '99999999999999999999999'"},
        {"--frames", "0", "--frames takes a positive whole number of frames, not '0'"},
        {"--seconds", "315360000.5", "--seconds takes at most 315360000 seconds (ten years), not '315360000.5'"},
        {"--seconds", "1000000000", "--seconds takes at most 315360000 seconds (ten years), not '1000000000'"},
        {"--seconds", huge, "--seconds takes at most 315360000 seconds (ten years), not '" + huge + "'"},
        {"--seconds", "0.0", "--seconds takes a positive decimal number of seconds, not '0.0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value.substr(0, 30));
        std::vector<std::string> args = {"Shell", c.option, c.value};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        Shell::ShellSettings settings;
        std::string error;
        EXPECT_FALSE(Shell::ParseCommandLine(3, argv.data(), settings, error));
        EXPECT_EQ(error, c.error);
    }
    std::vector<std::string> largest = {"Shell", "--frames", "4294967295", "--seconds", "315360000"};
    std::vector<char*> argv;
    for (std::string& a : largest) argv.push_back(a.data());
    Shell::ShellSettings settings;
    std::string error;
    ASSERT_TRUE(Shell::ParseCommandLine(5, argv.data(), settings, error)) << error;
    EXPECT_EQ(settings.maxFrames, 4294967295u);
    EXPECT_DOUBLE_EQ(settings.maxSeconds, 315360000.0);
}

// The home folder of the default data folder: HOME, or without it the password database's, which must be
// an absolute folder (an empty or relative one would put the player's files under "/" or wherever it was
// started).
TEST(ShellTest, TheHomeFolderIsHomeOrThePasswordDatabasesAbsoluteOne) {
    struct Case {
        const char* home;          // null: unset
        const char* passwordHome;  // null: the user has no entry
        std::string chosen;
    } cases[] = {
        {"/home/ada", "/home/other", "/home/ada"}, {"/home/ada", nullptr, "/home/ada"},
        {nullptr, "/home/ada", "/home/ada"},       {"", "/home/ada", "/home/ada"},
        {nullptr, "/", "/"},                       {nullptr, nullptr, ""},
        {"", nullptr, ""},                         {nullptr, "", ""},
        {nullptr, "home/ada", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shell::ChooseHomeFolder(c.home, c.passwordHome), c.chosen)
            << (c.home ? c.home : "unset") << " / " << (c.passwordHome ? c.passwordHome : "no entry");
    }
}

TEST(ShellTest, TheSummarySaysFrameForOneFrame) {
    EXPECT_EQ(Shell::RunSummary(1, 0.25), "1 frame in 0.25 s: 250.00 ms a frame on average");
    EXPECT_EQ(Shell::RunSummary(12, 0.5), "12 frames in 0.50 s: 41.67 ms a frame on average");
    EXPECT_EQ(Shell::RunSummary(0, 0.0), "0 frames in 0.00 s: 0.00 ms a frame on average");
}

TEST(ShellTest, TheShellRunsTheDemoHeadlessAndItsHandlersLog) {
    TestSupport::PinSoftwareRenderer();
    SoundTesting::UseWaveOutput();
    FileTesting::TempFolder folder;
    const std::string app = folder / "app";
    const std::string data = folder / "data";
    ASSERT_TRUE(WriteDemoApplication(app, ShellTesting::DemoContentWithFrameProbe(folder)));
    const uint32_t bytesBefore = EngineCore::Memory::GetAllocatedBytes();

    Shell::ShellSettings settings;
    settings.applicationFolder = app;
    settings.dataFolder = data;
    settings.headless = true;
    settings.quiet = true;
    settings.maxFrames = 12;
    EXPECT_EQ(Shell::RunShell(settings), 0);

    EXPECT_EQ(Shell::GetClientEngine(), nullptr);
    EXPECT_FALSE(EngineCore::Kernel::GetInstance()->IsInitialized());
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), bytesBefore);
    const std::string log = FileTesting::ReadText(data + "/OruLog.txt");
    EXPECT_NE(log.find("Loading file://" + app + "/OruStartup.kvk"), std::string::npos);
    EXPECT_NE(log.find("OruStartUpOptions.PackURI\">file://" + app + "/OruMain.kvk<"), std::string::npos);
    // Frame 1 starts, frame 2 loads and runs the game's first frame (onInit); frames 3 to 12 enter it.
    EXPECT_EQ(CountOf(log, "Demo: onInit"), 1u);
    EXPECT_EQ(CountOf(log, "Demo: entered the scene DemoScene"), 1u);
    EXPECT_EQ(CountOf(log, ShellTesting::kProbeFrameLine), 10u);
    EXPECT_LE(CountOf(log, "Demo: "), 3u) << "the demo logs what happens, not each frame";
    EXPECT_EQ(CountOf(log, "12 frames in "), 1u);
    EXPECT_EQ(CountOf(log, "Window created"), 0u) << "no window headless";
    EXPECT_EQ(CountOf(log, "Offscreen framebuffer in use : 320x480"), 1u);
    EXPECT_NE(FileTesting::ReadText(data + "/OruClient.cfg").find("CurrentVersion=2.1.4.5"), std::string::npos);
}

// The demo's first tick (after a second) drops the ball from Lua onto the floor's collider. The shell turns
// the view by -90 degrees (the handset held sideways), so the floor stands on the right of the portrait
// frame and the ball falls towards it: read back before and after, the ball's left edge has moved right.
TEST(ShellTest, TheDemoSceneIsDrawnItsBoxTurnsAndItsBallFallsOntoTheFloor) {
    TestSupport::PinSoftwareRenderer();
    SoundTesting::UseWaveOutput();
    FileTesting::TempFolder folder;
    const std::string app = folder / "app";
    ASSERT_TRUE(WriteDemoApplication(app));

    constexpr int kWidth = 320, kHeight = 480;
    auto at = [&](const std::vector<TestSupport::Pixel>& pixels, int x, int rowFromTop) {
        return pixels[static_cast<size_t>(kHeight - 1 - rowFromTop) * kWidth + x];
    };
    auto isBackground = [](const TestSupport::Pixel& p) {
        return std::abs(p.r - 0x20) + std::abs(p.g - 0x30) + std::abs(p.b - 0x48) <= 12;
    };
    // The leftmost column of rows 100 to 180 (from the top) that shows something else than the background:
    // the ball's rows, above the HUD's title, which stands along the frame's left edge from row 187 down.
    auto leftEdge = [&](const std::vector<TestSupport::Pixel>& pixels) {
        for (int x = 0; x < kWidth; ++x)
            for (int row = 100; row < 180; ++row)
                if (!isBackground(at(pixels, x, row))) return x;
        return kWidth;
    };
    std::vector<TestSupport::Pixel> first, last;
    Shell::ShellSettings settings;
    settings.applicationFolder = app;
    settings.dataFolder = folder / "data";
    settings.headless = true;
    settings.quiet = true;
    // The drop comes a second into the game: the run ends once the ball has fallen and lain still for
    // fifteen frames, however slow the frames are (the limit only stops a ball that never falls).
    settings.maxSeconds = 120.0;
    int firstEdge = 0, previousEdge = -1, stillFrames = 0;
    settings.afterFrame = [&](uint32_t number) {
        if (number < 4) return true;
        last = TestSupport::ReadCurrentFrame(kWidth, kHeight);
        if (first.empty()) {
            first = last;
            firstEdge = leftEdge(first);
            return true;
        }
        const int edge = leftEdge(last);
        stillFrames = edge > firstEdge + 60 && std::abs(edge - previousEdge) <= 1 ? stillFrames + 1 : 0;
        previousEdge = edge;
        return stillFrames < 15;
    };
    EXPECT_EQ(Shell::RunShell(settings), 0);
    ASSERT_NE(FileTesting::ReadText(folder / "data/OruLog.txt").find("Demo: the ball drops"), std::string::npos);
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(isBackground(at(first, 240, 240))) << "the floor is not drawn";
    EXPECT_TRUE(isBackground(at(first, 100, 40))) << "the clear colour is not where nothing is";
    const int before = leftEdge(first), after = leftEdge(last);
    EXPECT_LT(before, 40) << "the ball does not start where it was put";
    EXPECT_GT(after, before + 60) << "the ball did not fall: left edge at " << before << " then " << after;
    // It lies on the floor, not in it: the floor's face is still drawn right of the ball.
    EXPECT_LT(after, 172);
    // The box, turned by the game's Lua each frame, shows other pixels; where nothing moves, nothing changed.
    auto differenceIn = [&](int x0, int x1, int row0, int row1) {
        long sum = 0;
        for (int row = row0; row < row1; ++row)
            for (int x = x0; x < x1; ++x) {
                const TestSupport::Pixel a = at(first, x, row), b = at(last, x, row);
                sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        return sum;
    };
    EXPECT_GT(differenceIn(90, 190, 260, 360), 20000) << "the box did not turn";
    EXPECT_EQ(differenceIn(0, 80, 400, 480), 0) << "the background changed";
}

// A game's overlay movie handed to the shell's play-movie callback, in an Ogg Theora file or an MP4 file
// (made by Debian's ffmpeg): the engine's movie player plays the application folder's file full screen
// over the client's frames, which go on, and its end stops the game's overlay movie.
TEST(ShellTest, AnOverlayMovieHandedToThePlayMovieCallbackPlaysFullScreenUntilItsEnd) {
    TestSupport::PinSoftwareRenderer();
    SoundTesting::UseWaveOutput();
    // A grey of 100: the overlay movie is drawn in white, which the device doubles (200 on screen).
    const MovieTesting::FrameColours grey = {{100, 128, 128}, {100, 128, 128}};
    MovieTesting::MP4Spec mp4;
    mp4.colours = {0x646464};
    mp4.secondsEach = 0.8;
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"clip.ogg", MovieTesting::EncodeMovie(MovieTesting::SolidMovie(8, grey, 10))},
        {"clip.mp4", MovieTesting::EncodeMP4(mp4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(c.bytes.empty());
        FileTesting::TempFolder folder;
        const std::string app = folder / "app";
        // The same movie in the pack alone is not played: the callback plays files of the application folder.
        const std::string content = ShellTesting::DemoContentWithFrameProbe(folder);
        const std::string packOnly = std::string("Resources/Movies/packonly") + std::strrchr(c.file, '.');
        FileTesting::WriteBytes(content + "/" + packOnly, c.bytes);
        ASSERT_TRUE(WriteDemoApplication(app, content));
        FileTesting::WriteBytes(app + "/" + c.file, c.bytes);
        FileTesting::WriteBytes(app + "/bad.mp4", {1, 2, 3});
        FileTesting::WriteBytes(app + "/clip.avi", c.bytes);

        Shell::ShellSettings settings;
        settings.applicationFolder = app;
        settings.dataFolder = folder / "data";
        settings.headless = true;
        settings.quiet = true;
        // The run ends with the movie, however slow the frames are (the limit only stops one that never ends).
        settings.maxSeconds = 120.0;
        bool asked = false, refusedOthers = false, shown = false, ended = false;
        uint32_t framesWhilePlaying = 0;
        settings.afterFrame = [&](uint32_t number) {
            EngineCore::Game* game = Shell::GetClientEngine() ? Shell::GetClientEngine()->GetGame() : nullptr;
            if (!game || number < 3) return true;
            if (!asked) {
                asked = true;
                refusedOthers = !Shell::PlayMovieFromBundle("file://bad.mp4", nullptr) &&
                                !Shell::PlayMovieFromBundle("file://clip.avi", nullptr) &&
                                !Shell::PlayMovieFromBundle((std::string("file://../app/") + c.file).c_str(), nullptr) &&
                                !Shell::PlayMovieFromBundle("file://missing.ogg", nullptr) &&
                                !Shell::PlayMovieFromBundle("", nullptr) &&
                                !game->PlayOverlayExternalMovie(EngineCore::String(packOnly.c_str()));
                EXPECT_TRUE(game->PlayOverlayExternalMovie(EngineCore::String((std::string("file://") + c.file).c_str())));
                return true;
            }
            if (Shell::GetFullScreenMovie()) {
                ++framesWhilePlaying;
                const std::vector<TestSupport::Pixel> frame = TestSupport::ReadCurrentFrame(320, 480);
                const TestSupport::Pixel& centre = frame[static_cast<size_t>(240) * 320 + 160];
                shown = shown || (std::abs(centre.r - 200) <= 8 && std::abs(centre.g - 200) <= 8 && std::abs(centre.b - 200) <= 8);
            } else {
                ended = game->GetOverlayMovieName().IsEmpty();
            }
            return !ended;
        };
        EXPECT_EQ(Shell::RunShell(settings), 0);
        EXPECT_TRUE(refusedOthers) << "no movie in the file, another extension, a path leaving the folder, a missing "
                                      "file, no path or a movie that only the pack holds";
        EXPECT_TRUE(shown) << "the movie's picture was not drawn over the frame";
        EXPECT_TRUE(ended) << "the movie's end did not stop the game's overlay movie";
        EXPECT_GT(framesWhilePlaying, 2u);
        // The client's frames went on under the movie: the game's handler ran in every one.
        const std::string log = FileTesting::ReadText(folder / "data/OruLog.txt");
        EXPECT_GT(CountOf(log, ShellTesting::kProbeFrameLine), framesWhilePlaying);
    }
}

// "Default.m4v" beside the player, an MPEG-4 clip made by Debian's ffmpeg (a red half second, then a blue
// one, with a tone), plays full screen before the game's first frame; the game runs when it has ended.
TEST(ShellTest, TheStartUpMoviePlaysBeforeTheGamesFirstFrame) {
    TestSupport::PinSoftwareRenderer();
    SoundTesting::UseWaveOutput();
    FileTesting::TempFolder folder;
    const std::string app = folder / "app";
    ASSERT_TRUE(WriteDemoApplication(app, ShellTesting::DemoContentWithFrameProbe(folder)));
    MovieTesting::MP4Spec spec;
    spec.colours = {0xC83232, 0x3232C8};
    spec.toneHz = 440.0;
    const std::vector<uint8_t> movie = MovieTesting::EncodeMP4(spec);
    ASSERT_FALSE(movie.empty());
    FileTesting::WriteBytes(app + "/Default.m4v", movie);

    Shell::ShellSettings settings;
    settings.applicationFolder = app;
    settings.dataFolder = folder / "data";
    settings.headless = true;
    settings.quiet = true;
    settings.maxFrames = 3;
    settings.maxSeconds = 120.0;
    std::string colours;
    uint32_t pictures = 0, picturesAfterAFrame = 0, frames = 0;
    settings.afterStartupMoviePicture = [&] {
        ++pictures;
        if (frames > 0) ++picturesAfterAFrame;
        // The picture fills the view: its centre and a corner show the movie's colour.
        const std::vector<TestSupport::Pixel> frame = TestSupport::ReadCurrentFrame(320, 480);
        for (const size_t at : {static_cast<size_t>(240) * 320 + 160, static_cast<size_t>(10) * 320 + 10}) {
            const TestSupport::Pixel& p = frame[at];
            const char colour = std::abs(p.r - 200) <= 12 && std::abs(p.g - 50) <= 12 && std::abs(p.b - 50) <= 12 ? 'r'
                                : std::abs(p.r - 50) <= 12 && std::abs(p.g - 50) <= 12 && std::abs(p.b - 200) <= 12 ? 'b'
                                                                                                                : '?';
            if (colours.empty() || colours.back() != colour) colours += colour;
        }
    };
    settings.afterFrame = [&](uint32_t) {
        ++frames;
        return true;
    };
    EXPECT_EQ(Shell::RunShell(settings), 0);
    EXPECT_EQ(colours, "rb") << "the pictures read back, in order";
    EXPECT_GE(pictures, 2u);
    EXPECT_EQ(picturesAfterAFrame, 0u) << "the client ran a frame while the movie played";
    EXPECT_EQ(frames, 3u);
    const std::string log = FileTesting::ReadText(folder / "data/OruLog.txt");
    EXPECT_GE(CountOf(log, ShellTesting::kProbeFrameLine), 1u) << "the game did not run after the movie";
}

TEST(ShellTest, TheShellRunsTheDemoInAWindowUnderXvfb) {
    TestSupport::PinSoftwareRenderer();
    SoundTesting::UseWaveOutput();
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    FileTesting::TempFolder folder;
    const std::string app = folder / "app";
    std::filesystem::create_directories(app);
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(ShellTesting::DemoContentWithFrameProbe(folder), app + "/Demo.kvk", error))
        << error;

    Shell::ShellSettings settings;
    settings.applicationFolder = app;
    settings.dataFolder = folder / "data";
    settings.startupPack = "file://" + app + "/Demo.kvk";
    settings.quiet = true;
    settings.maxFrames = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Shell::RunShell(settings), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("running headless"), std::string::npos) << out;
    const std::string log = FileTesting::ReadText(folder / "data/OruLog.txt");
    EXPECT_EQ(CountOf(log, ShellTesting::kProbeFrameLine), 3u);
    // The game draws its handset frame, which the landscape window shows turned back.
    EXPECT_EQ(CountOf(log, "Window created : game frame 320x480, window 480x320"), 1u) << log;
}

// Fingers through the tracker into the touch slots: in the order they went down (at most three), the
// changed one with its phase and the others stationary, an ended one with tap count 0; a quick touch where
// the last tap ended counts one tap more, a late, distant or dragged one starts again at 1.
TEST(ShellTest, FingersFillTheTouchSlotsInTheirOrderWithTheirTapCounts) {
    FileTesting::TempFolder folder;
    ASSERT_TRUE(Client_Create(folder.Path().c_str()));
    EngineCore::INPDevice* input = EngineCore::Kernel::GetInstance()->GetInputDevice();
    ASSERT_NE(input, nullptr);
    input->EnableMultiTouch();
    using T = Shell::TouchTracker;
    struct Step {
        const char* name;
        int64_t id;
        int phase;
        float x, y;
        double seconds;
        int phases[3];
        int taps[3];
    } steps[] = {
        {"a finger goes down", 1, T::kBegan, 80, 120, 0.0, {1, 0, 0}, {1, 0, 0}},
        {"it lifts", 1, T::kEnded, 80, 120, 0.1, {4, 0, 0}, {0, 0, 0}},
        {"a quick second tap near it", 2, T::kBegan, 90, 125, 0.3, {1, 0, 0}, {2, 0, 0}},
        {"the second tap lifts", 2, T::kEnded, 90, 125, 0.4, {4, 0, 0}, {0, 0, 0}},
        {"far away", 3, T::kBegan, 300, 400, 0.5, {1, 0, 0}, {1, 0, 0}},
        {"dragged", 3, T::kMoved, 300, 300, 0.6, {2, 0, 0}, {1, 0, 0}},
        {"lifted after the drag", 3, T::kEnded, 300, 300, 0.7, {4, 0, 0}, {0, 0, 0}},
        {"where the drag ended: no tap to repeat", 4, T::kBegan, 300, 300, 0.8, {1, 0, 0}, {1, 0, 0}},
        {"a second finger", 5, T::kBegan, 40, 40, 0.9, {3, 1, 0}, {1, 1, 0}},
        {"a third finger", 6, T::kBegan, 200, 40, 1.0, {3, 3, 1}, {1, 1, 1}},
        {"a fourth finger finds no slot", 7, T::kBegan, 200, 400, 1.1, {3, 3, 3}, {1, 1, 1}},
        {"the second one moves", 5, T::kMoved, 50, 50, 1.2, {3, 2, 3}, {1, 1, 1}},
        {"the first one lifts", 4, T::kEnded, 300, 300, 1.3, {4, 3, 3}, {0, 1, 1}},
        {"the fourth one takes the third slot", 7, T::kMoved, 210, 400, 1.4, {3, 3, 2}, {1, 1, 1}},
        {"a move of a finger that is not down is ignored", 9, T::kMoved, 0, 0, 1.5, {3, 3, 2}, {1, 1, 1}},
    };
    T fingers;
    for (const Step& step : steps) {
        fingers.OnFinger(step.id, step.phase, step.x, step.y, step.seconds);
        for (int slot = 0; slot < 3; ++slot) {
            const EngineCore::INPDevice::Touch* touch = input->GetTouch(static_cast<uint8_t>(slot));
            EXPECT_EQ(touch->phase, step.phases[slot]) << step.name << ", slot " << slot;
            EXPECT_EQ(touch->tapCount, step.taps[slot]) << step.name << ", slot " << slot;
        }
    }
    // Positions are the frame's points normalised: (80, 120) of 320 x 480 is (-0.5, 0.5).
    T single;
    single.OnFinger(1, T::kBegan, 80, 120, 10.0);
    EXPECT_FLOAT_EQ(input->GetTouch(0)->x, -0.5f);
    EXPECT_FLOAT_EQ(input->GetTouch(0)->y, 0.5f);
    single.CancelAll(10.5);
    EXPECT_EQ(input->GetTouch(0)->phase, 5u);
    EXPECT_EQ(input->GetTouch(0)->tapCount, 0u);
    Client_Destroy();
}

namespace {

// A mouse button pressed or released at a point of the window, as SDL reports it.
void PushClick(float x, float y) {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = static_cast<Sint32>(x);
        event.button.y = static_cast<Sint32>(y);
        SDL_PushEvent(&event);
    }
}

// A finger of a touch screen at a point of the window (0 to 1 across it), as SDL reports it.
void PushFinger(Uint32 type, SDL_FingerID finger, float x, float y) {
    SDL_Event event{};
    event.type = type;
    event.tfinger.touchId = 1;
    event.tfinger.fingerId = finger;
    event.tfinger.x = x;
    event.tfinger.y = y;
    event.tfinger.pressure = 1.0f;
    SDL_PushEvent(&event);
}

ShellTesting::Picture WindowPicture() {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (!Shell::ReadWindowPicture(width, height, rgba)) return ShellTesting::Picture();
    return ShellTesting::Picture::FromBottomUpRGBA(width, height, rgba);
}

// The shell in a window under Xvfb on the demo game, quiet, its data in the test's folder.
class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::PinSoftwareRenderer();
        SoundTesting::UseWaveOutput();
        ASSERT_TRUE(m_server.Start());
        ASSERT_TRUE(WriteDemoApplication(m_folder / "app"));
        m_settings.applicationFolder = m_folder / "app";
        m_settings.dataFolder = m_folder / "data";
        m_settings.quiet = true;
    }
    std::string Log() const { return FileTesting::ReadText(m_folder / "data/OruLog.txt"); }

    TestSupport::XvfbServer m_server;
    FileTesting::TempFolder m_folder;
    Shell::ShellSettings m_settings;
};

}  // namespace

// The shell's window for its rotation: 480 x 320, the demo upright in it; resized to 960 x 640, the same
// picture twice as large; a click opposite the drawn button does nothing, a click on it runs its action.
TEST_F(ShellWindowTest, TheDemoStandsUprightInALandscapeWindowThatScalesAndTakesClicksWhereTheButtonIsDrawn) {
    // The hook ends the run once the button has answered; the limit stops one that never does.
    m_settings.maxFrames = 80;
    ShellTesting::Picture first, scaled;
    uint32_t scaledAt = 0;
    float buttonX = 0, buttonY = 0;
    bool pressed = false;
    m_settings.afterFrame = [&](uint32_t frame) {
        if (frame < 4) return true;
        if (first.width == 0) {
            first = WindowPicture();
            SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 960, 640);
            return true;
        }
        if (scaled.width == 0) {
            // The resize arrives with the X server's answer, a tick or two later (before the ball drops).
            const ShellTesting::Picture picture = WindowPicture();
            if (picture.width != 960) return frame < 9;
            scaled = picture;
            scaledAt = frame;
            int count = 0;
            const int* blue = ShellTesting::kDemoButton;
            if (!scaled.CentreOf(blue[0], blue[1], blue[2], 6, buttonX, buttonY, count)) return false;
            PushClick(960 - buttonX, 640 - buttonY);
            return true;
        }
        if (frame == scaledAt + 4) PushClick(buttonX, buttonY);
        pressed = Log().find("Demo: button pressed") != std::string::npos;
        return !pressed;
    };
    EXPECT_EQ(Shell::RunShell(m_settings), 0);
    ASSERT_EQ(first.width, 480);
    ASSERT_EQ(first.height, 320);
    EXPECT_TRUE(ShellTesting::DemoStandsUpright(first));
    ASSERT_EQ(scaled.width, 960) << "the window was not resized";
    ASSERT_EQ(scaled.height, 640);
    EXPECT_TRUE(ShellTesting::DemoStandsUpright(scaled));
    // What does not move (the title's first word and the button) shows each pixel as two by two.
    auto sameScaled = [&](float u0, float u1, float v0, float v1) {
        int different = 0;
        for (int32_t y = static_cast<int32_t>(v0 * 320); y < static_cast<int32_t>(v1 * 320); ++y)
            for (int32_t x = static_cast<int32_t>(u0 * 480); x < static_cast<int32_t>(u1 * 480); ++x)
                for (int k = 0; k < 3; ++k)
                    different += first.At(x, y)[k] != scaled.At(2 * x, 2 * y)[k] ||
                                 first.At(x, y)[k] != scaled.At(2 * x + 1, 2 * y + 1)[k];
        return different;
    };
    EXPECT_EQ(sameScaled(0.36f, 0.48f, 0.05f, 0.15f), 0) << "the title";
    EXPECT_EQ(sameScaled(0.57f, 0.93f, 0.845f, 0.905f), 0) << "the button";
    EXPECT_GT(buttonX, 960 * 0.55f);
    EXPECT_GT(buttonY, 640 * 0.8f);
    EXPECT_TRUE(pressed) << "a click on the drawn button did not run its action";
    EXPECT_EQ(CountOf(Log(), "Demo: button pressed"), 1u) << "the click opposite the button pressed it";
}

// Two fingers of a touch screen on the window reach two touch slots, at the game's points under them.
TEST_F(ShellWindowTest, TwoSDLFingersReachTwoTouchSlots) {
    m_settings.maxFrames = 5;
    std::vector<EngineCore::INPDevice::Touch> down, lifted;
    m_settings.afterFrame = [&](uint32_t frame) {
        EngineCore::INPDevice* input = EngineCore::Kernel::GetInstance()->GetInputDevice();
        auto slots = [&]() {
            std::vector<EngineCore::INPDevice::Touch> touches;
            for (uint8_t slot = 0; slot < 3; ++slot) touches.push_back(*input->GetTouch(slot));
            return touches;
        };
        if (frame == 3) {
            input->EnableMultiTouch();
            PushFinger(SDL_FINGERDOWN, 11, 0.25f, 0.25f);
            PushFinger(SDL_FINGERDOWN, 12, 0.75f, 0.75f);
        } else if (frame == 4) {
            down = slots();
            PushFinger(SDL_FINGERUP, 11, 0.25f, 0.25f);
        } else if (frame == 5) {
            lifted = slots();
        }
        return true;
    };
    EXPECT_EQ(Shell::RunShell(m_settings), 0);
    ASSERT_EQ(down.size(), 3u);
    ASSERT_EQ(lifted.size(), 3u);
    // The game's axes are the window's: a quarter of the way in from the top left is (-0.5, 0.5).
    EXPECT_EQ(down[0].phase, 3u);
    EXPECT_EQ(down[0].tapCount, 1u);
    EXPECT_NEAR(down[0].x, -0.5f, 1e-4);
    EXPECT_NEAR(down[0].y, 0.5f, 1e-4);
    EXPECT_EQ(down[1].phase, 1u);
    EXPECT_EQ(down[1].tapCount, 1u);
    EXPECT_NEAR(down[1].x, 0.5f, 1e-4);
    EXPECT_NEAR(down[1].y, -0.5f, 1e-4);
    EXPECT_EQ(down[2].phase, 0u);
    EXPECT_EQ(lifted[0].phase, 4u);
    EXPECT_EQ(lifted[0].tapCount, 0u);
    EXPECT_EQ(lifted[1].phase, 3u);
    EXPECT_EQ(lifted[1].tapCount, 1u);
}

// The mouse pointer the fingers make, one change a frame. With multi-touch off the game is handed the first
// finger alone: its moves and its lift are the pointer's, a finger that goes down beside it is ignored
// until it lifts. With multi-touch on, the pointer follows only while exactly one finger is down: the
// lift of the first of two is not the button's release, the moves and the lift of the one left are.
TEST_F(ShellWindowTest, SDLFingersMoveTheMousePointerOnlyWhenTheGameIsHandedOneTouch) {
    struct Step {
        const char* name;
        Uint32 type;
        SDL_FingerID finger;
        float x, y;     // of the window, 0 to 1
        bool multiTouch;
        float mouseX, mouseY;  // the game's pointer afterwards
        bool button;
    };
    const Step steps[] = {
        {"a finger goes down", SDL_FINGERDOWN, 1, 0.25f, 0.25f, false, -0.5f, 0.5f, true},
        {"a second finger beside it is ignored", SDL_FINGERDOWN, 2, 0.75f, 0.25f, false, -0.5f, 0.5f, true},
        {"the first finger moves", SDL_FINGERMOTION, 1, 0.375f, 0.25f, false, -0.25f, 0.5f, true},
        {"the second one's move is ignored", SDL_FINGERMOTION, 2, 0.75f, 0.375f, false, -0.25f, 0.5f, true},
        {"the first finger lifts where it is", SDL_FINGERUP, 1, 0.375f, 0.375f, false, -0.25f, 0.25f, false},
        {"the second one, left alone, is still ignored", SDL_FINGERMOTION, 2, 0.625f, 0.25f, false, -0.25f, 0.25f, false},
        {"its lift too", SDL_FINGERUP, 2, 0.625f, 0.25f, false, -0.25f, 0.25f, false},
        {"a new finger is followed", SDL_FINGERDOWN, 3, 0.75f, 0.375f, false, 0.5f, 0.25f, true},
        {"and lifts", SDL_FINGERUP, 3, 0.75f, 0.375f, false, 0.5f, 0.25f, false},
        {"multi-touch on: a finger goes down", SDL_FINGERDOWN, 4, 0.25f, 0.25f, true, -0.5f, 0.5f, true},
        {"a second finger: two are down", SDL_FINGERDOWN, 5, 0.75f, 0.25f, true, -0.5f, 0.5f, true},
        {"the first moves beside the second", SDL_FINGERMOTION, 4, 0.375f, 0.25f, true, -0.5f, 0.5f, true},
        {"the first lifts beside the second", SDL_FINGERUP, 4, 0.375f, 0.25f, true, -0.5f, 0.5f, true},
        {"the second, alone, moves", SDL_FINGERMOTION, 5, 0.75f, 0.375f, true, 0.5f, 0.25f, true},
        {"and lifts", SDL_FINGERUP, 5, 0.625f, 0.375f, true, 0.25f, 0.25f, false},
    };
    constexpr uint32_t kFirst = 3;  // the frame that sends the first step; the next one shows it
    const uint32_t count = static_cast<uint32_t>(sizeof(steps) / sizeof(steps[0]));
    m_settings.maxFrames = kFirst + count + 1;
    struct Pointer {
        float x, y;
        bool button;
    };
    std::vector<Pointer> seen;
    m_settings.afterFrame = [&](uint32_t frame) {
        EngineCore::INPDevice* input = EngineCore::Kernel::GetInstance()->GetInputDevice();
        if (frame > kFirst && frame <= kFirst + count) {
            const EngineCore::Vector2 at = input->GetMousePosition();
            seen.push_back({at.x, at.y, input->IsMouseButton0Down()});
        }
        if (frame >= kFirst && frame < kFirst + count) {
            const Step& step = steps[frame - kFirst];
            if (step.multiTouch) input->EnableMultiTouch();
            PushFinger(step.type, step.finger, step.x, step.y);
        }
        return true;
    };
    EXPECT_EQ(Shell::RunShell(m_settings), 0);
    ASSERT_EQ(seen.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_NEAR(seen[i].x, steps[i].mouseX, 1e-4) << steps[i].name;
        EXPECT_NEAR(seen[i].y, steps[i].mouseY, 1e-4) << steps[i].name;
        EXPECT_EQ(seen[i].button, steps[i].button) << steps[i].name;
    }
}

// Without a window manager nothing gives the focus back to a window that was unmapped and mapped again
// (`xdotool windowunmap`, then `windowmap`): shown again, it is active again, so the game's frames go on and
// the window shows them.
TEST_F(ShellWindowTest, AWindowUnmappedAndMappedAgainWithoutAWindowManagerDrawsAgain) {
    // A run that stays inactive ends at the time limit, short of its frames.
    m_settings.maxSeconds = 60;
    m_settings.maxFrames = 12;
    uint32_t last = 0;
    ShellTesting::Picture shown;
    m_settings.afterFrame = [&](uint32_t frame) {
        last = frame;
        if (frame == 4) {
            EXPECT_TRUE(ShellTesting::UnmapAndMapWindowNamed("Oru Player"));
        }
        if (frame == 12) shown = ShellTesting::ShownPictureOfWindowNamed("Oru Player");
        return true;
    };
    EXPECT_EQ(Shell::RunShell(m_settings), 0);
    EXPECT_EQ(last, 12u) << "no frame after the window was shown again";
    ASSERT_EQ(shown.width, 480);
    const int* sky = ShellTesting::kDemoSky;
    EXPECT_TRUE(shown.Is(10, 10, sky[0], sky[1], sky[2], 12)) << "the window shows no sky";
    EXPECT_TRUE(shown.Is(470, 10, sky[0], sky[1], sky[2], 12)) << "the window shows no sky";
}

// The start-up movie holds the client in a window too, whatever the window's focus does while it plays (the
// focus coming, going and coming back, or the window shown again while inactive): the game's first frame
// comes after the movie's last picture; the focus rule applies afterwards.
TEST_F(ShellWindowTest, TheStartUpMovieHoldsTheClientWhateverTheWindowsFocusDoes) {
    // Long enough for pictures after the first one on a busy machine: the events sent after a picture are
    // read before the next one.
    MovieTesting::MP4Spec spec;
    spec.colours = {0xC83232, 0x3232C8, 0x32C832};
    spec.secondsEach = 1.5;
    const std::vector<uint8_t> movie = MovieTesting::EncodeMP4(spec);
    ASSERT_FALSE(movie.empty());
    FileTesting::WriteBytes(m_folder / "app/Default.m4v", movie);
    struct Case {
        const char* name;
        std::vector<SDL_WindowEventID> events;  // sent after each picture of the movie
    } cases[] = {
        {"the focus comes", {SDL_WINDOWEVENT_FOCUS_GAINED}},
        {"the focus goes and comes back", {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED}},
        {"the window is shown again while inactive", {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_SHOWN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        m_settings.maxFrames = 3;
        m_settings.maxSeconds = 120;
        uint32_t pictures = 0, picturesAfterAFrame = 0, frames = 0;
        m_settings.afterStartupMoviePicture = [&] {
            ++pictures;
            if (frames > 0) ++picturesAfterAFrame;
            for (const SDL_WindowEventID id : c.events) {
                SDL_Event event{};
                event.type = SDL_WINDOWEVENT;
                event.window.event = id;
                event.window.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
                SDL_PushEvent(&event);
            }
        };
        m_settings.afterFrame = [&](uint32_t) {
            ++frames;
            return true;
        };
        EXPECT_EQ(Shell::RunShell(m_settings), 0);
        EXPECT_GE(pictures, 2u);
        EXPECT_EQ(picturesAfterAFrame, 0u) << "the client ran a frame while the movie played";
        EXPECT_EQ(frames, 3u) << "the game did not run after the movie";
    }
}

class ClientKeyboardTest : public TestSupport::GLESHeadlessTest {};

TEST_F(ClientKeyboardTest, TheKeyboardEditsTheFocusedEditComponent) {
    SoundTesting::UseWaveOutput();
    FileTesting::TempFolder folder;
    ASSERT_TRUE(ShellTesting::CreateDemoClient(folder));
    EXPECT_STREQ(Client_GetVirtualKeyboardText(), "") << "no player yet";
    EngineCore::GamePlayer* player = ShellTesting::RunToTheDemoPlayer();
    ASSERT_NE(player, nullptr);
    EngineCore::HUDTree* tree = player->GetHUDTree();
    ASSERT_NE(tree, nullptr);
    EngineCore::HUDElement* edit = tree->CreateElement(EngineCore::HUDElement::kTypeEdit, nullptr);
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(tree->SetFocusedElement(edit));
    EXPECT_FALSE(Client_IsVirtualKeyboardNeeded()) << "the automatic keyboard option is off";
    EngineCore::Kernel::GetInstance()->SetOption(13, 1);
    EXPECT_TRUE(Client_IsVirtualKeyboardNeeded());
    EXPECT_STREQ(Client_GetVirtualKeyboardText(), "");
    Client_SetVirtualKeyboardText("a");
    Client_SetVirtualKeyboardText("ab");
    EXPECT_STREQ(Client_GetVirtualKeyboardText(), "ab");
    Client_CloseVirtualKeyboard();
    EXPECT_FALSE(Client_IsVirtualKeyboardNeeded());
    EXPECT_STREQ(Client_GetVirtualKeyboardText(), "");
    Client_Destroy();
}

using TestSupport::EnvironmentVariable;

// Typing on the desktop keyboard into the focused edit box, through SDL's text input in a window under Xvfb
// (pushed events stand in for keys).
TEST_F(ClientKeyboardTest, TypedTextReachesTheFocusedEditBoxAndReturnClosesTheKeyboard) {
    SoundTesting::UseWaveOutput();
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("keyboard", 0, 0, 320, 480, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    FileTesting::TempFolder folder;
    ASSERT_TRUE(ShellTesting::CreateDemoClient(folder));
    EngineCore::GamePlayer* player = ShellTesting::RunToTheDemoPlayer();
    ASSERT_NE(player, nullptr);
    EngineCore::HUDTree* tree = player->GetHUDTree();
    EngineCore::HUDElement* edit = tree->CreateElement(EngineCore::HUDElement::kTypeEdit, nullptr);
    ASSERT_NE(edit, nullptr);
    EngineCore::Kernel::GetInstance()->SetOption(13, 1);  // the automatic keyboard

    bool active = true;
    double tilt[2] = {0, 0};
    Shell::UpdateVirtualKeyboard();
    EXPECT_FALSE(Shell::IsVirtualKeyboardOpen()) << "nothing has the focus";
    ASSERT_TRUE(tree->SetFocusedElement(edit));
    Shell::UpdateVirtualKeyboard();
    EXPECT_TRUE(Shell::IsVirtualKeyboardOpen());
    EXPECT_TRUE(SDL_IsTextInputActive());
    auto type = [&](const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        std::snprintf(event.text.text, sizeof(event.text.text), "%s", text);
        SDL_PushEvent(&event);
        EXPECT_TRUE(Shell::PumpEvents(active, tilt));
        return std::string(edit->EditGetText().GetBuffer());
    };
    auto press = [&](SDL_Keycode key) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        SDL_PushEvent(&event);
        EXPECT_TRUE(Shell::PumpEvents(active, tilt));
    };
    EXPECT_EQ(type("a"), "a");
    EXPECT_EQ(type("b"), "ab");
    EXPECT_EQ(type("\xC3\xA9"), "ab\xC3\xA9");
    press(SDLK_BACKSPACE);
    EXPECT_STREQ(edit->EditGetText().GetBuffer(), "ab") << "one character, not one byte";
    press(SDLK_RETURN);
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    EXPECT_FALSE(Shell::IsVirtualKeyboardOpen());
    EXPECT_FALSE(SDL_IsTextInputActive());
    EXPECT_STREQ(edit->EditGetText().GetBuffer(), "ab");
    // Text typed with the keyboard closed goes nowhere.
    type("z");
    EXPECT_STREQ(edit->EditGetText().GetBuffer(), "ab");

    Client_Destroy();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(ShellTest, WithoutASoundDeviceOpenALSoftGetsItsNullOutput) {
    FileTesting::TempFolder home;
    FileTesting::TempFolder runtime;
    EnvironmentVariable homeVariable("HOME", home.Path().c_str());
    EnvironmentVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.Path().c_str());
    EnvironmentVariable configVariable("XDG_CONFIG_HOME", nullptr);
    EnvironmentVariable pulseVariable("PULSE_SERVER", nullptr);
    EnvironmentVariable confVariable("ALSOFT_CONF", nullptr);
    EnvironmentVariable driversVariable("ALSOFT_DRIVERS", nullptr);
    if (std::filesystem::exists("/dev/snd")) {
        for (const auto& entry : std::filesystem::directory_iterator("/dev/snd")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("pcmC", 0) == 0 && name.back() == 'p') GTEST_SKIP() << "this machine has a sound device";
        }
    }
    struct Case {
        const char* what;
        std::function<void()> make;
        bool chosen;
    };
    const std::vector<Case> cases = {
        {"the user's OpenAL Soft file", [&] { FileTesting::WriteBytes(home / ".alsoftrc", FileTesting::Bytes("")); },
         false},
        {"a PulseAudio server", [&] { FileTesting::WriteBytes(runtime / "pulse/native", FileTesting::Bytes("")); },
         false},
        {"a PipeWire server", [&] { FileTesting::WriteBytes(runtime / "pipewire-0", FileTesting::Bytes("")); }, false},
        {"drivers chosen", [&] { setenv("ALSOFT_DRIVERS", "wave", 1); }, false},
        {"nothing", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home / ".alsoftrc");
        std::filesystem::remove_all(runtime / "pulse");
        std::filesystem::remove_all(runtime / "pipewire-0");
        unsetenv("ALSOFT_DRIVERS");
        c.make();
        const std::string before = std::getenv("ALSOFT_DRIVERS") ? std::getenv("ALSOFT_DRIVERS") : "";
        EXPECT_EQ(Shell::ChooseSilentSoundWhenNoDevice(), c.chosen);
        const char* after = std::getenv("ALSOFT_DRIVERS");
        EXPECT_EQ(after ? std::string(after) : std::string(), c.chosen ? std::string("null") : before);
    }
}
