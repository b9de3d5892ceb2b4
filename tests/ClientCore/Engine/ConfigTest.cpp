// The configuration file: reading its lines (and its older "key value" form), the 64-record limit, the
// read-modify-write round trip, and the CRC names of texts.

#include "ClientCore/Engine/Config.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "support/FileReports.h"
#include "support/FileTesting.h"
#include "support/RefusalsInTurn.h"
#include "support/WriteFaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

using ClientCore::Config;
using EngineCore::String;
using Report = TestSupport::FileReports::Report;

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

Records RecordsOf(const Config& config) {
    Records out;
    for (int32_t i = 0; i < config.GetRecordCount(); ++i) {
        out.emplace_back(config.GetRecord(i).key.GetBuffer(), config.GetRecord(i).value.GetBuffer());
    }
    return out;
}


}  // namespace

TEST(ConfigTest, ReadsTheLinesOfAFile) {
    struct Case {
        const char* name;
        std::string text;
        Records expected;
    };
    const std::vector<Case> cases = {
        {"spaces around the equals sign", "Key = Value\n", {{"Key", "Value"}}},
        {"a second equals sign belongs to the value", "a=b=c\n", {{"a", "b=c"}}},
        {"empty key and empty value", "=x\ny=\n", {{"", "x"}, {"y", ""}}},
        {"duplicate keys are both kept", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}},
        {"a section header is skipped", "[Main]\nk=1\n", {{"k", "1"}}},
        {"a bracket after an empty line is not a header", "a=1\n\n[b=2\n", {{"a", "1"}, {"[b", "2"}}},
        {"a line without equals is skipped", "noise\nk=1\n", {{"k", "1"}}},
        {"the last line without a line feed is kept", "a=1\nShowLog=1", {{"a", "1"}, {"ShowLog", "1"}}},
        {"a carriage return stays in the value", "k=5\r\n", {{"k", "5\r"}}},
        {"tabs are trimmed on both sides", "\tk\t=\tv \t\n", {{"k", "v"}}},
        {"the older form, one pair a line", "alpha 1\nbeta\t2\n", {{"alpha", "1"}, {"beta", "2"}}},
        {"a lone line without a line feed is a record", "k=1", {{"k", "1"}}},
        {"a last line of blanks adds nothing", "k=1\n  ", {{"k", "1"}}},
        {"an empty file", "", {}},
    };
    FileTesting::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "case.cfg";
        FileTesting::WriteBytes(path, FileTesting::Bytes(c.text));
        Config config(true, String(path.c_str()));
        EXPECT_EQ(RecordsOf(config), c.expected);
    }
}

TEST(ConfigTest, GetIntAndSetIntWorkOnTheFirstRecordOfAKey) {
    FileTesting::TempFolder folder;
    const std::string path = folder / "dup.cfg";
    FileTesting::WriteBytes(path, FileTesting::Bytes("k=12abc\nk=99\nw=word\n"));
    Config config(true, String(path.c_str()));
    int32_t value = -7;
    EXPECT_TRUE(config.GetInt("k", value));
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(config.GetInt("w", value));
    EXPECT_EQ(value, 0) << "a value that is no number reads as 0";
    value = -7;
    EXPECT_FALSE(config.GetInt("K", value)) << "keys are case-sensitive";
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(config.SetInt("k", -3));
    EXPECT_EQ(config.Save(), 3);
    EXPECT_EQ(FileTesting::ReadText(path), "k=-3\nk=99\nw=word\n");
}

TEST(ConfigTest, RoundTripKeepsUnknownRecordsInTheirPlace) {
    FileTesting::TempFolder folder;
    EngineCore::Kernel::GetInstance()->SetBasePath(String(folder.Path().c_str()));
    const std::string path = folder.Path() + "/OruClient.cfg";
    EXPECT_EQ(std::string(Config::GetDefaultPath().GetBuffer()), path) << "the folder's slash doubles";
    FileTesting::WriteBytes(path, FileTesting::Bytes("Other=keep me\nCurrentVersion=1.0\nLast = 3\n"));
    {
        Config config(true, String());
        EXPECT_TRUE(config.SetString("CurrentVersion", String("2.1.4.5")));
        EXPECT_TRUE(config.SetInt("New", 42));
        EXPECT_EQ(config.Save(), 4);
    }
    EXPECT_EQ(FileTesting::ReadText(path), "Other=keep me\nCurrentVersion=2.1.4.5\nLast=3\nNew=42\n");
    Config again(true, String());
    EXPECT_EQ(RecordsOf(again),
              (Records{{"Other", "keep me"}, {"CurrentVersion", "2.1.4.5"}, {"Last", "3"}, {"New", "42"}}));
    EngineCore::Kernel::GetInstance()->SetBasePath(String(""));
}

TEST(ConfigTest, HoldsAtMostSixtyFourRecords) {
    FileTesting::TempFolder folder;
    std::string text;
    for (int i = 0; i < 70; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    const std::string path = folder / "full.cfg";
    FileTesting::WriteBytes(path, FileTesting::Bytes(text));
    Config config(true, String(path.c_str()));
    EXPECT_EQ(config.GetRecordCount(), 64) << "lines beyond the 64th are dropped";
    EXPECT_FALSE(config.SetInt("k64", 1)) << "a new key is refused when full";
    EXPECT_TRUE(config.SetInt("k63", 1)) << "an existing key still changes";
    EXPECT_EQ(config.Save(), 64);
    EXPECT_EQ(Config(true, String(path.c_str())).GetRecordCount(), 64);
}

TEST(ConfigTest, AMissingFileIsCreatedEmptyAndAnUnwritableOneSavesNothing) {
    FileTesting::TempFolder folder;
    const std::string path = folder / "missing.cfg";
    Config config(true, String(path.c_str()));
    EXPECT_EQ(config.GetRecordCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(path));

    Config nowhere(false, String((folder.Path() + "no/such/folder/x.cfg").c_str()));
    EXPECT_TRUE(nowhere.SetInt("a", 1));
    EXPECT_EQ(nowhere.Save(), 0);

    EngineCore::Kernel::GetInstance()->SetBasePath(String(""));
    EXPECT_TRUE(Config::GetDefaultPath().IsEmpty()) << "no base path, no default file";
    Config none(true, String());
    EXPECT_EQ(none.Save(), 0);
}

// A save that meets a fault writes nothing: the file keeps every record it had, byte for byte, and the
// host is told once, with the system's reason, that the configuration was not saved.
TEST(ConfigTest, AFaultedSaveKeepsTheOlderFile) {
    const std::string older = "ShowLog=1\nCurrentVersion=2.1.4.5\nSoundLevel=50\n";
    for (const TestSupport::WriteFault::Kind kind : TestSupport::WriteFault::All()) {
        SCOPED_TRACE(TestSupport::WriteFault::Name(kind));
        FileTesting::TempFolder folder;
        const std::string path = folder / "OruClient.cfg";
        FileTesting::WriteBytes(path, FileTesting::Bytes(older));
        Config config(true, String(path.c_str()));
        for (int i = 0; i < 40; ++i) config.SetInt(("Key" + std::to_string(i)).c_str(), i);
        TestSupport::FileReports reports;
        {
            TestSupport::WriteFault fault(kind, folder.Path(), older.size() + 20);
            if (!fault.Active()) GTEST_SKIP() << TestSupport::WriteFault::Name(kind) << " cannot be made here";
            EXPECT_EQ(config.Save(), 0);
        }
        // Root is kept out of a read-only folder by the immutable flag.
        const std::string reason = kind != TestSupport::WriteFault::kReadOnlyFolder ? "File too large"
                                   : geteuid() == 0                                 ? "Operation not permitted"
                                                                                    : "Permission denied";
        EXPECT_EQ(reports.All(), std::vector<Report>({{path, "the configuration cannot be saved: " + reason, true}}));
        EXPECT_EQ(FileTesting::ReadText(path), older);
        EXPECT_EQ(config.Save(), 43);
        EXPECT_EQ(Config(true, String(path.c_str())).GetRecordCount(), 43);
    }
}

// A configuration that cannot be read (an I/O error as it is opened or read, descriptors run out, a read
// that ends before the file's size, an opening that finds no file where one is) is never saved over: the save
// leaves it byte for byte, and the host hears that it could not be read and that it is therefore not saved,
// which is something not saved. Read again once the fault is gone, every setting is there. (A mode that
// keeps the user out is the player's own test: root reads every file.)
TEST(ConfigTest, AConfigurationThatCannotBeReadIsNeverSavedOver) {
    const std::string older = "ShowLog=1\nCurrentVersion=2.1.4.5\nSoundLevel=50\n";
    const struct {
        const char* name;
        TestSupport::FileCallFault::Call call;
        int error;
        bool from = false;
        int reason = 0;  // the reason told, when not error's
    } cases[] = {
        {"an I/O error as it is opened", TestSupport::FileCallFault::kOpen, EIO},
        {"an I/O error as it is read", TestSupport::FileCallFault::kRead, EIO},
        {"no descriptor left to open it", TestSupport::FileCallFault::kOpen, EMFILE},
        {"no right to open it", TestSupport::FileCallFault::kOpen, EACCES},
        {"a read that ends before its size", TestSupport::FileCallFault::kRead, kFileFaultEarlyEnd, false,
         EngineCore::FileUtils::kEndedEarly},
        {"every read ending before its size", TestSupport::FileCallFault::kRead, kFileFaultEarlyEnd, true,
         EngineCore::FileUtils::kEndedEarly},
        {"no such file as it is opened, though it is there", TestSupport::FileCallFault::kOpen, ENOENT, true,
         EngineCore::FileUtils::kNotFoundThoughThere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTesting::TempFolder folder;
        const std::string path = folder / "OruClient.cfg";
        FileTesting::WriteBytes(path, FileTesting::Bytes(older));
        TestSupport::FileReports reports;
        int32_t saved = -1;
        {
            TestSupport::FileCallFault fault(path, c.call, 1, c.error, c.from);
            Config config(true, String(path.c_str()));
            EXPECT_EQ(config.GetRecordCount(), 0);
            config.SetString("CurrentVersion", String("2.1.4.6"));
            saved = config.Save();
            EXPECT_TRUE(fault.Fired());
        }
        EXPECT_EQ(saved, 0);
        const std::string reason = EngineCore::FileUtils::Reason(c.reason ? c.reason : c.error);
        EXPECT_EQ(reports.All(),
                  std::vector<Report>({{path, "the configuration cannot be read: " + reason, false},
                                       {path, "the configuration cannot be read, so it is not saved over: " + reason,
                                        true}}));
        EXPECT_EQ(FileTesting::ReadText(path), older);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        EXPECT_EQ(RecordsOf(Config(true, String(path.c_str()))),
                  Records({{"ShowLog", "1"}, {"CurrentVersion", "2.1.4.5"}, {"SoundLevel", "50"}}));
    }
}

// A file that the reader cannot take whole would lose what it does not take at the next save: the save
// keeps it beside the new file as "<name>.damaged" and says so once. What the reader skips on purpose
// (blank lines, section headers) is no damage.
TEST(ConfigTest, ADamagedFileIsKeptBesideTheNewOne) {
    std::string sixtyFive;
    for (int i = 0; i < 65; ++i) sixtyFive += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    std::string olderSixtyFive;
    for (int i = 0; i < 65; ++i) olderSixtyFive += "k" + std::to_string(i) + " " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::string damage;  // "": none
    };
    const std::vector<Case> cases = {
        {"a line that is no setting", "ShowLog=1\nSound Level 50\nk=2\n", "line 2 is no key=value setting"},
        {"the same on the last line, without a line feed", "a=1\n\nnoise", "line 3 is no key=value setting"},
        {"bytes that are no text", std::string("ShowLog=1\nk=\0\x01\x02\n", 16), "it holds bytes that are no text"},
        {"more than 64 settings", sixtyFive, "it holds more than 64 settings"},
        {"the older form with more than 64 settings", olderSixtyFive, "it holds more than 64 settings"},
        {"the older form with a lone word", "alpha 1\nbeta\n", "it holds lines that are no key value settings"},
        {"blank lines and section headers", "[Main]\n\nk=1\n \t\n\n[Other]\nj=2\n", ""},
        {"the older form", "alpha 1\nbeta\t2\n", ""},
        {"section headers only", "[Main]\n", ""},
        {"carriage returns", "k=5\r\nj=6\r\n", ""},
        {"an empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileTesting::TempFolder folder;
        const std::string path = folder / "OruClient.cfg";
        FileTesting::WriteBytes(path, FileTesting::Bytes(c.text));
        TestSupport::FileReports reports;
        Config config(true, String(path.c_str()));
        config.SetString("CurrentVersion", String("2.1.4.5"));
        EXPECT_GT(config.Save(), 0);
        EXPECT_EQ(config.Save(), config.GetRecordCount()) << "saved twice, kept once";
        EXPECT_EQ(RecordsOf(Config(true, String(path.c_str()))), RecordsOf(config)) << "the new file";
        if (c.damage.empty()) {
            EXPECT_EQ(reports.All(), std::vector<Report>());
            EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
            continue;
        }
        EXPECT_EQ(reports.All(), std::vector<Report>({{path,
                                                       "the configuration is damaged (" + c.damage +
                                                           "): it is kept as OruClient.cfg.damaged beside the new one",
                                                       false}}));
        EXPECT_EQ(FileTesting::ReadText(path + ".damaged"), c.text);
        // The new file is no damage: the next run keeps the one kept before.
        Config again(true, String(path.c_str()));
        EXPECT_GT(again.Save(), 0);
        EXPECT_EQ(reports.All().size(), 1u);
        EXPECT_EQ(FileTesting::ReadText(path + ".damaged"), c.text);
    }
}

// On a file system without hard links a damaged configuration moves aside to be kept; when the new file
// then cannot be written (a full disk), it comes back to its name: the configuration is as it was, not
// gone, and the save says it was not saved.
TEST(ConfigTest, ADamagedFileMovedAsideComesBackWhenTheSaveFails) {
    const std::string damaged = "ShowLog=1\nSound Level 50\n";
    FileTesting::TempFolder folder;
    const std::string path = folder / "OruClient.cfg";
    FileTesting::WriteBytes(path, FileTesting::Bytes(damaged));
    TestSupport::FileReports reports;
    {
        TestSupport::FileCallFault noLinks(path, TestSupport::FileCallFault::kLink, 1, EPERM);
        TestSupport::WriteFault full(TestSupport::WriteFault::kDiskFull, folder.Path());
        ASSERT_TRUE(full.Active());
        Config config(true, String(path.c_str()));
        config.SetString("CurrentVersion", String("2.1.4.5"));
        EXPECT_EQ(config.Save(), 0);
        EXPECT_TRUE(noLinks.Fired());
    }
    EXPECT_EQ(reports.All(), std::vector<Report>({{path, "the configuration cannot be saved: File too large", true}}));
    EXPECT_EQ(FileTesting::ReadText(path), damaged);
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// A configuration larger than 64 settings could ever take (1 MiB) is damaged, judged by its size before it is
// read: next to nothing of a file of 200 MiB is read (it was read a byte at a time to its end, into one
// line as long, ShowLog=1 at its start counting), and the save keeps it aside as any damaged file, by a link, never a copy. The
// file is sparse: a setting, then a hole.
TEST(ConfigTest, AFileLargerThanAnyConfigurationIsDamagedAndNotRead) {
    FileTesting::TempFolder folder;
    const std::string path = folder / "OruClient.cfg";
    FileTesting::WriteBytes(path, FileTesting::Bytes("ShowLog=1\n"));
    ASSERT_EQ(truncate(path.c_str(), 200 << 20), 0);
    TestSupport::FileReports reports;
    const uint64_t before = FileTesting::BytesReadByThisProcess();
    Config config(true, String(path.c_str()));
    EXPECT_EQ(config.GetRecordCount(), 0);
    config.SetString("CurrentVersion", String("2.1.4.5"));
    EXPECT_EQ(config.Save(), 1);
    EXPECT_LT(FileTesting::BytesReadByThisProcess() - before, 1u << 20);
    EXPECT_EQ(reports.All(), std::vector<Report>({{path,
                                                   "the configuration is damaged (it is larger than 1 MiB): it is "
                                                   "kept as OruClient.cfg.damaged beside the new one",
                                                   false}}));
    EXPECT_EQ(std::filesystem::file_size(path + ".damaged"), 200u << 20);
    EXPECT_EQ(RecordsOf(Config(true, String(path.c_str()))), Records({{"CurrentVersion", "2.1.4.5"}}));
}

// A configuration that is a link (as dotfile managers make it) stays a link: the save replaces the file it
// leads to, and a damaged one is kept aside whole before the new one takes its place.
TEST(ConfigTest, AConfigurationThatIsALinkStaysALink) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::string text;
        bool damaged;
    } cases[] = {
        {"a configuration", "ShowLog=1\nSoundLevel=50\n", false},
        {"a damaged configuration", "ShowLog=1\nSound Level 50\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTesting::TempFolder folder;
        const std::string path = folder / "data/OruClient.cfg";
        const std::string dotfile = folder / "dotfiles/OruClient.cfg";
        FileTesting::WriteBytes(dotfile, FileTesting::Bytes(c.text));
        fs::create_directories(folder / "data");
        fs::create_symlink("../dotfiles/OruClient.cfg", path);
        TestSupport::FileReports reports;
        Config config(true, String(path.c_str()));
        config.SetString("CurrentVersion", String("2.1.4.5"));
        EXPECT_EQ(config.Save(), config.GetRecordCount());
        EXPECT_TRUE(fs::is_symlink(path)) << "the link was replaced by a file";
        EXPECT_EQ(RecordsOf(Config(true, String(dotfile.c_str()))), RecordsOf(config));
        EXPECT_EQ(reports.All().size(), c.damaged ? 1u : 0u);
        if (c.damaged) {
            EXPECT_EQ(FileTesting::ReadText(path + ".damaged"), c.text);
        }
    }
}

// The configuration's place examined with each stat and lstat of the save failing in turn (an I/O error,
// and "no such file" though it is there) is never taken for a plain file or for none: a linked configuration
// stays a link and the file it leads to gets the settings or keeps its own; a FIFO it leads to stays a FIFO
// (nobody reads it, so the save fails); a file kept at 0600 keeps its mode. A save that fails says so.
TEST(ConfigTest, APlaceThatCannotBeExaminedIsNeverTakenForAPlainFileOrForNone) {
    namespace fs = std::filesystem;
    using Call = TestSupport::FileCallFault::Call;
    const std::string older = "ShowLog=1\nSoundLevel=50\n";
    const struct {
        const char* name;
        std::string to;  // what the configuration leads to, below the folder ("" for no link)
        bool fifo;
    } places[] = {
        {"a configuration linked to a dotfile", "dotfiles/OruClient.cfg", false},
        {"a configuration linked to a FIFO", "dotfiles/pipe", true},
        {"a configuration kept at 0600", "", false},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        FileTesting::TempFolder folder;
        const std::string path = folder / "data/OruClient.cfg";
        const std::string file = place.to.empty() ? path : folder / place.to;
        fs::create_directories(folder / "data");
        fs::create_directories(folder / "dotfiles");
        auto prepare = [&] {
            fs::remove(file);
            if (place.fifo) {
                ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
            } else {
                FileTesting::WriteBytes(file, FileTesting::Bytes(older));
                ASSERT_EQ(chmod(file.c_str(), 0600), 0);
            }
            if (!place.to.empty() && !fs::is_symlink(path)) fs::create_symlink("../" + place.to, path);
        };
        auto save = [&] {
            Config config(true, String(path.c_str()));
            config.SetString("CurrentVersion", String("2.1.4.6"));
            return config.Save();
        };
        prepare();
        uint32_t counts[2] = {};
        {
            TestSupport::FileCallFault counter(path);
            save();
            counts[0] = counter.Count(Call::kStat);
            counts[1] = counter.Count(Call::kLstat);
        }
        ASSERT_GT(counts[0] + counts[1], 0u);
        for (const Call call : {Call::kStat, Call::kLstat}) {
            for (uint32_t nth = 1; nth <= counts[call == Call::kLstat]; ++nth) {
                for (const int error : {EIO, ENOENT}) {
                    SCOPED_TRACE(std::string(TestSupport::FileCallFault::Name(call)) + " " + std::to_string(nth) + ": " +
                                 std::strerror(error));
                    prepare();
                    TestSupport::FileReports reports;
                    int32_t saved = 0;
                    {
                        TestSupport::FileCallFault fault(path, call, nth, error);
                        saved = save();
                    }
                    EXPECT_TRUE(place.to.empty() || fs::is_symlink(path)) << "the link was replaced";
                    if (place.fifo) {
                        EXPECT_TRUE(fs::is_fifo(file)) << "the FIFO was replaced";
                        EXPECT_EQ(saved, 0);
                    } else {
                        EXPECT_EQ(FileTesting::ReadText(file), saved > 0 ? older + "CurrentVersion=2.1.4.6\n" : older);
                        struct stat info {};
                        EXPECT_EQ(::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u, 0600u);
                    }
                    // A save that failed was told as one.
                    bool unsaved = false;
                    for (const Report& report : reports.All()) unsaved = unsaved || report.unsaved;
                    EXPECT_EQ(unsaved, saved == 0);
                    EXPECT_TRUE(FileTesting::NewFilesBeside(file).empty());
                    EXPECT_FALSE(fs::exists(file + ".tmp"));
                }
            }
        }
    }
}

// A configuration that is a folder cannot be read nor saved: the host hears of both, with the reason.
TEST(ConfigTest, AFolderInPlaceOfTheFileIsTold) {
    FileTesting::TempFolder folder;
    const std::string path = folder / "OruClient.cfg";
    std::filesystem::create_directories(path);
    TestSupport::FileReports reports;
    Config config(true, String(path.c_str()));
    EXPECT_EQ(config.GetRecordCount(), 0);
    config.SetString("CurrentVersion", String("2.1.4.5"));
    EXPECT_EQ(config.Save(), 0);
    EXPECT_EQ(reports.All(), std::vector<Report>({{path, "the configuration cannot be read: Is a directory", false},
                                                  {path, "the configuration cannot be saved: Is a directory", true}}));
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The heap refusing a block anywhere in a run's read-modify-write of the configuration (its path, the
// lines read, the settings changed, the text written), alone or with every later one: the file is the whole
// new one, or the one that was there byte for byte and the host hears that it was not saved. A name that a
// refusal cut is never read or written: nothing appears elsewhere (where the player runs from) or beside it
// but the damaged file kept aside. A refusal of a block of the engine's own ends the run there (its line and
// status checked in the child that ends), the file as it was or whole. Before, "ShowLog=1" came back as
// "howLog=1", a value or a name was lost, the save wrote what it had.
TEST(ConfigTest, EveryBlockOfALoadAndSaveRefusedInTurnLeavesTheFileAsItWasOrWhole) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::string text;
    } files[] = {
        {"a configuration", "ShowLog=1\nCurrentVersion=2.1.4.5\nSoundLevel=50\n"},
        {"a damaged configuration", "ShowLog=1\nSound Level 50\nCurrentVersion=2.1.4.5\n"},
        {"the older form", "ShowLog 1\nCurrentVersion 2.1.4.5\n"},
    };
    FileTesting::TempFolder folder;
    const std::string elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere);
    EngineCore::Kernel::GetInstance()->SetBasePath(String((folder / "data").c_str()));
    const std::string path = folder / "data/OruClient.cfg";
    const auto run = [] {
        Config config(true, String());
        config.SetString("CurrentVersion", EngineCore::ConstString("2.1.4.6"));
        config.SetInt("SoundLevel", 37);
        config.SetInt("MusicLevel", 42);
        return config.Save();
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto prepare = [&] {
            fs::remove_all(folder / "data");
            FileTesting::WriteBytes(path, FileTesting::Bytes(file.text));
        };
        prepare();
        int32_t saved = 0;
        const uint32_t blocks = TestSupport::WithHeapRefusal(0, false, [&] { saved = run(); });
        ASSERT_GT(saved, 0);
        const std::string whole = FileTesting::ReadText(path);
        ASSERT_NE(whole, file.text);
        for (uint32_t refused = 1; refused <= blocks; ++refused) {
            for (const bool later : {false, true}) {
                // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
                if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
                prepare();
                TestSupport::FileReports reports;
                std::string atEnd;
                std::set<std::string> namesAtEnd, elsewhereAtEnd;
                TestSupport::WithHeapRefusal(refused, later, [&] { saved = run(); }, [&] {
                    atEnd = FileTesting::ReadText(path);
                    namesAtEnd = FileTesting::Names(folder / "data");
                    elsewhereAtEnd = FileTesting::Names(elsewhere);
                });
                if (TestSupport::RunEnded()) {
                    // The run ended for want of memory: the file as it was or whole, nothing beside it.
                    EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                    EXPECT_TRUE(atEnd == file.text || atEnd == whole) << atEnd;
                    for (const std::string& name : namesAtEnd)
                        EXPECT_TRUE(name == "OruClient.cfg" || name == "OruClient.cfg.damaged") << name;
                    EXPECT_EQ(elsewhereAtEnd, std::set<std::string>());
                    continue;
                }
                const std::string now = FileTesting::ReadText(path);
                bool unsaved = false;
                for (const Report& report : reports.All()) unsaved = unsaved || report.unsaved;
                if (saved > 0) {
                    EXPECT_EQ(now, whole);
                } else {
                    EXPECT_EQ(now, file.text);
                    EXPECT_TRUE(unsaved) << "a configuration that was not saved, untold";
                }
                for (const std::string& name : FileTesting::Names(folder / "data"))
                    EXPECT_TRUE(name == "OruClient.cfg" || name == "OruClient.cfg.damaged") << name;
                EXPECT_EQ(FileTesting::Names(elsewhere), std::set<std::string>());
            }
        }
    }
    EngineCore::Kernel::GetInstance()->SetBasePath(String(""));
    fs::current_path(before);
}

TEST(ConfigTest, StringToCRCNameOfTexts) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "00000000000000001"},
        {"a", "e8b7be43000000001"},
        {"abc", "e8b7be43c2a92b381"},  // "a" and "bc": the middle character goes to the second half
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ClientCore::StringToCRCName(String(c.first)).GetBuffer(), c.second) << c.first;
    }
}
