// The options: defaults, the rules of loading, the derived getters, the order of saving and the log file.

#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Engine/UITexts.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Localization.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "support/FileReports.h"
#include "support/FileTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ClientCore::OptionsManager;
using EngineCore::String;

// Most checks here write a small text file into a temporary folder, or have the options write one,
// and compare the result with fixed values. Loading is checked through the public getters, saving
// and logging through the text left on disk. The kernel singleton and the log are shared by the
// whole process, so a test that points them at its temporary folder must not leave them so.
// Options that Init depends on, the log's name and the show flag, are set before it is called.
TEST(OptionsManagerTest, LoadingAppliesDefaultsAndClamps) {
    struct Case {
        const char* line;
        int32_t (OptionsManager::*get)() const;
        int32_t expected;
    };
    // Each row is a one-line file, the getter to ask and the value expected. A render level out of
    // range gives 2, but text that is no number gives 0. A negative sound level loses its sign
    // before the cap: -50 gives 50, 250 gives 100, and the lowest 32-bit integer, whose magnitude
    // does not fit the type, must still end at 100. The last row names another key, so the music
    // level keeps its default of 100.
    const std::vector<Case> cases = {
        {"RenderLevel=7", &OptionsManager::GetRenderLevel, 2},
        {"RenderLevel=-1", &OptionsManager::GetRenderLevel, 2},
        {"RenderLevel=word", &OptionsManager::GetRenderLevel, 0},
        {"RenderLevel=1", &OptionsManager::GetRenderLevel, 1},
        {"AALevel=4", &OptionsManager::GetAALevel, 0},
        {"AALevel=3", &OptionsManager::GetAALevel, 3},
        {"ShadowLevel=2", &OptionsManager::GetShadowLevel, 0},
        {"PostRELevel=1", &OptionsManager::GetPostRELevel, 1},
        {"SoundLevel=-50", &OptionsManager::GetSoundLevel, 50},
        {"SoundLevel=250", &OptionsManager::GetSoundLevel, 100},
        {"SoundLevel=-2147483648", &OptionsManager::GetSoundLevel, 100},
        {"MusicLevel=30", &OptionsManager::GetMusicLevel, 30},
        {"CurrentVersion=2.1.4.5", &OptionsManager::GetMusicLevel, 100},
    };
    FileTesting::TempFolder folder;
    const std::string path = folder / "options.cfg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FileTesting::WriteBytes(path, FileTesting::Bytes(std::string(c.line) + "\n"));
        // A new object for each row, so that no value loaded by an earlier row can satisfy a later
        // one.
        OptionsManager options;
        options.Load(String(path.c_str()));
        EXPECT_EQ((options.*c.get)(), c.expected);
    }

    // 70000 - 65536 = 4464. The two switches differ: 2 leaves EmptyCacheOnQuit off, while 5 turns
    // ShowLog on.
    FileTesting::WriteBytes(path, FileTesting::Bytes("ResWidth=70000\nEmptyCacheOnQuit=2\nShowLog=5\n"));
    OptionsManager options;
    options.Load(String(path.c_str()));
    EXPECT_EQ(options.GetResWidth(), 4464) << "low 16 bits";
    EXPECT_FALSE(options.GetEmptyCacheOnQuit()) << "on only for exactly 1";
    EXPECT_TRUE(options.GetShowLog());
}

TEST(OptionsManagerTest, DerivedGetters) {
    OptionsManager options;
    EXPECT_EQ(options.GetResWidth(), 320) << "the desktop mode stands in for 0";
    EXPECT_EQ(options.GetResHeight(), 480);
    EXPECT_EQ(options.GetAALevel(), 0);
    // With the plain level at 0 the full-screen getter answers 2; a level of 3 passes through
    // unchanged.
    EXPECT_EQ(options.GetFullScreenAALevel(), 2);
    options.SetAALevel(3);
    EXPECT_EQ(options.GetFullScreenAALevel(), 3);
    EXPECT_EQ(options.GetRenderLevel(), 2);
    options.SetFailSafeForced(true);
    EXPECT_EQ(options.GetRenderLevel(), 0);
    options.SetFullScreen(true);
    EXPECT_TRUE(options.IsFullScreen());
}

TEST(OptionsManagerTest, ForcedSaveWritesTheThirteenKeysInOrder) {
    FileTesting::TempFolder folder;
    // Save with an empty name writes to the kernel's base path, so this must come before it.
    EngineCore::Kernel::GetInstance()->SetBasePath(String(folder.Path().c_str()));
    const std::string path = folder.Path() + "/OruClient.cfg";
    OptionsManager options;
    options.Save(String(), false);
    EXPECT_FALSE(std::filesystem::exists(path)) << "no force, default file: nothing";
    // The render level is 2 by default, so the 0 in the saved text shows that the forced level is
    // the one written.
    options.SetFailSafeForced(true);
    options.SetSoundLevel(40);
    options.Save(String(), true);
    // The whole text is compared, so a key added, dropped or moved fails here. ResWidth holds the
    // substituted 320, while WindowResWidth is written as a plain 0.
    EXPECT_EQ(FileTesting::ReadText(path),
              "ResWidth=320\nResHeight=480\nWindowResWidth=0\nWindowResHeight=0\nRenderLevel=0\nAALevel=0\n"
              "ShadowLevel=0\nPostRELevel=0\nReflectLevel=0\nMusicLevel=100\nSoundLevel=40\nEmptyCacheOnQuit=0\n"
              "CacheSize=100\n");
    EngineCore::Kernel::GetInstance()->SetBasePath(String(""));
}

TEST(OptionsManagerTest, InitOpensTheLogAndFillsTheUITexts) {
    FileTesting::TempFolder folder;
    FileTesting::KernelScope kernel(folder.Path());
    const std::string logPath = folder / "OruLog.txt";
    {
        // The inner scope destroys the options before the second message is logged, which is what
        // must release the log file.
        OptionsManager options;
        ASSERT_TRUE(options.SetLogFileName(String(logPath.c_str())));
        options.SetShowLog(true);
        options.Init(EngineCore::Kernel::GetInstance());
        EngineCore::Log::Message(0, "written to the file");
        EngineCore::Localization* store = EngineCore::Kernel::GetInstance()->GetLocalization();
        const String fullScreen("FullScreen"), quit("Quitter"), about("About Halvard...");
        // The literal is split because a hex escape takes every hex digit after it, and the c of
        // "cran" is one.
        EXPECT_STREQ(store->GetString(1, String("Menu_Options"), fullScreen).GetBuffer(), "Plein \xe9" "cran");
        EXPECT_STREQ(store->GetString(2, String("MeridelLauncher"), quit).GetBuffer(), "Quit");
        EXPECT_STREQ(store->GetString(3, String("Menu_Options"), about).GetBuffer(), "About  Dravo3D Player...");
        const String key("Cannot create Graphics Device");
        EXPECT_STREQ(ClientCore::GetUIText(String("ClientCore_Error"), key).GetBuffer(), key.GetBuffer());
    }
    EngineCore::Log::Message(0, "after the options are gone");
    const std::string text = FileTesting::ReadText(logPath);
    EXPECT_NE(text.find("written to the file"), std::string::npos);
    EXPECT_EQ(text.find("after the options are gone"), std::string::npos) << "the log let go of the file";
}

// A log file that cannot be opened (a folder in its place, a file of another user's) leaves an older log
// that would pass for this run's: the host is told, with the reason; nothing else is lost by it.
TEST(OptionsManagerTest, ALogFileThatCannotBeOpenedIsTold) {
    FileTesting::TempFolder folder;
    FileTesting::KernelScope kernel(folder.Path());
    const std::string logPath = folder / "OruLog.txt";
    // A folder at the log's path makes the open fail for root too, which a file without write
    // permission would not.
    std::filesystem::create_directories(logPath);
    TestSupport::FileReports reports;
    OptionsManager options;
    // The name is accepted even though it cannot be opened; the failure shows only in Init.
    ASSERT_TRUE(options.SetLogFileName(String(logPath.c_str())));
    options.SetShowLog(true);
    options.Init(EngineCore::Kernel::GetInstance());
    EXPECT_FALSE(options.IsLogFileOpen());
    // Comparing the full list also catches a second report. The final false says that no data went
    // unsaved.
    EXPECT_EQ(reports.All(), std::vector<TestSupport::FileReports::Report>(
                                 {{logPath, "the log file cannot be written by this run: Is a directory", false}}));
}
