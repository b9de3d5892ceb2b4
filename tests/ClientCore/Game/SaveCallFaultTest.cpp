// Every save of a file that the player keeps, walked call by call: each open, read, write, fsync, change of
// mode, rename, link and close that the save makes on the file (and on the files it writes beside it) fails
// in turn, with an I/O error, with a full disk, and short (a read or a write that takes half of what it is
// asked). After each, the file reads exactly as before or exactly as saved, with the mode it had (0600);
// nothing is left beside it; a save that failed says so (its result, its status, and a line), and one that
// succeeded says nothing.

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "support/FileReports.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/WriteFaults.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace ClientCore;
using TestSupport::FileCallFault;

namespace {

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
    default: return {EIO, ENOSPC};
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

class SaveCallFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = std::make_unique<FileTesting::KernelScope>(folder.Path());
        game = new Game;
        game->SetName(String("abc"));
        manager.SetNetworkManager(&network);
        network.Init(Kernel::GetInstance(), &manager);
        manager.AttachGame(game, String("http://host/app.kvk"));
        player = game->GetCurrentPlayer();
        cache.Init(&network, Kernel::GetInstance());
        cache.SetCurrentCacheGameEntry(String(""));
    }
    void TearDown() override {
        manager.AttachGame(nullptr, String(""));
        game->Release();
        kernel.reset();
    }

    // Puts the file as it was before the save: its bytes, mode 0600, nothing beside it.
    static void PutBack(const Save& save) {
        for (const std::string& name : LeftBeside(save.file)) std::filesystem::remove_all(
            std::filesystem::path(save.file).parent_path() / name);
        std::filesystem::remove(save.file + ".damaged");
        std::filesystem::remove(save.file);
        FileTesting::WriteBytes(save.file, FileTesting::Bytes(save.before));
        ASSERT_EQ(chmod(save.file.c_str(), 0600), 0);
    }

    std::string SaveFolder() const { return manager.GetSaveFolder().GetBuffer(); }

    FileTesting::TempFolder folder;
    std::unique_ptr<FileTesting::KernelScope> kernel;
    Game* game = nullptr;
    GamePlayer* player = nullptr;
    GameManager manager;
    NetworkManager network;
    CacheManager cache;
};

TEST_F(SaveCallFaultTest, EveryFailedCallOfASaveKeepsTheFileAsBeforeOrAsSaved) {
    ASSERT_NE(player, nullptr);
    TestSupport::FileReports reports;
    TestSupport::LogCapture log;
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
        return log.CountContaining('E', text) == (saved ? 0u : 1u);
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
        log.Clear();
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
                    log.Clear();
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

}  // namespace
