#include "EngineCore/LowLevel/Core/FileUtils.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "support/FileTesting.h"
#include "support/WriteFaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace FileTesting;

namespace {

std::vector<std::string> Names(const Array<String, 0>& names) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < names.GetCount(); ++i) out.push_back(names[i].GetBuffer());
    return out;
}

}  // namespace

TEST(FileUtils, ExistenceAndSize) {
    TempFolder dir;
    WriteBytes(dir / "a.bin", Pattern(1234, 1));
    uint32_t size = 7;
    EXPECT_TRUE(FileUtils::FileExists(String((dir / "a.bin").c_str())));
    EXPECT_TRUE(FileUtils::GetFileSize(String((dir / "a.bin").c_str()), size));
    EXPECT_EQ(size, 1234u);
    EXPECT_FALSE(FileUtils::FileExists(String((dir / "none").c_str())));
    EXPECT_FALSE(FileUtils::GetFileSize(String((dir / "none").c_str()), size));
    EXPECT_FALSE(FileUtils::FileExists(String()));
    EXPECT_FALSE(FileUtils::GetFileSize(String(), size));
    FileUtils::DeleteFile(String((dir / "a.bin").c_str()));
    EXPECT_FALSE(FileUtils::FileExists(String((dir / "a.bin").c_str())));
    // A (sparse) file past 4 GiB does not wrap round to a small size.
    const std::string huge = dir / "huge.bin";
    WriteBytes(huge, {1});
    ASSERT_EQ(truncate(huge.c_str(), 0x100000010LL), 0);
    EXPECT_TRUE(FileUtils::GetFileSize(String(huge.c_str()), size));
    EXPECT_EQ(size, 0xFFFFFFFFu);
}

// OpenFile never waits to open: a FIFO (with or without its other end open) is not read, and is written
// without waiting; only a regular file is read. FileExists follows the same rule.
TEST(FileUtils, OpenFileReadsOnlyRegularFilesAndWaitsForNothing) {
    namespace fs = std::filesystem;
    TempFolder dir;
    WriteBytes(dir / "file", Pattern(10, 1));
    fs::create_directories(dir / "folder");
    fs::create_symlink("/dev/null", dir / "null");
    fs::create_symlink("/dev/zero", dir / "zero");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "read-fifo").c_str(), 0600), 0);
    // A reader held open: the FIFO takes what is written, without waiting.
    const int reader = open((dir / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const struct {
        const char* name;
        const char* mode;
        int error;  // 0: opened
    } cases[] = {
        {"file", "r", 0},
        {"file", "rb", 0},
        {"file", "a", 0},
        {"new", "w", 0},
        {"none", "r", ENOENT},
        {"folder", "r", EISDIR},
        {"folder", "w", EISDIR},
        {"null", "r", 0},  // reads as empty at once
        {"null", "w", 0},
        {"zero", "r", FileUtils::kNotRegularFile},  // would never end
        {"fifo", "r", FileUtils::kNotRegularFile},
        {"fifo", "w", ENXIO},  // nobody reads it
        {"read-fifo", "r", FileUtils::kNotRegularFile},
        {"read-fifo", "w", 0},
        {"file", "x", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        errno = 0;
        std::FILE* file = FileUtils::OpenFile((dir / c.name).c_str(), c.mode);
        EXPECT_EQ(file != nullptr, c.error == 0);
        if (file) {
            // A regular file waits as usual; a device or FIFO stays without waiting.
            const bool regular = fs::is_regular_file(dir / c.name);
            EXPECT_EQ((fcntl(fileno(file), F_GETFL) & O_NONBLOCK) != 0, !regular);
            EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
            std::fclose(file);
        } else {
            EXPECT_EQ(errno, c.error);
        }
        if (c.mode[0] == 'r') {
            EXPECT_EQ(FileUtils::FileExists(String((dir / c.name).c_str())), c.error == 0);
        }
    }
    close(reader);
    EXPECT_EQ(ReadBytes(dir / "file"), Pattern(10, 1));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

TEST(FileUtils, ModificationTimeIsLocalTimeWithTheMonthFromZero) {
    TempFolder dir;
    const std::string path = dir / "t.txt";
    WriteBytes(path, Bytes("x"));
    std::tm when{};
    when.tm_year = 2010 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    const time_t stamp = mktime(&when);
    utimbuf times{stamp, stamp};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    FileUtils::FileTime t;
    ASSERT_TRUE(FileUtils::GetFileModificationTime(String(path.c_str()), t));
    EXPECT_EQ(t.year, 2010);
    EXPECT_EQ(t.month, 0);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.dayOfWeek, 2);  // a Tuesday
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 3);
    EXPECT_EQ(t.second, 9);
    EXPECT_EQ(t.milliseconds, 0);
    EXPECT_FALSE(FileUtils::GetFileModificationTime(String((dir / "none").c_str()), t));
}

TEST(FileUtils, CompareFileTimeTakesTheFirstDifferingFieldAndIgnoresTheWeekday) {
    FileUtils::FileTime a;
    a.year = 2010;
    a.month = 3;
    a.day = 4;
    a.hour = 5;
    a.minute = 6;
    a.second = 7;
    a.milliseconds = 8;
    FileUtils::FileTime b = a;
    b.dayOfWeek = 6;
    EXPECT_EQ(FileUtils::CompareFileTime(a, b), 0);
    uint16_t FileUtils::FileTime::*fields[] = {&FileUtils::FileTime::year,   &FileUtils::FileTime::month,
                                               &FileUtils::FileTime::day,    &FileUtils::FileTime::hour,
                                               &FileUtils::FileTime::minute, &FileUtils::FileTime::second,
                                               &FileUtils::FileTime::milliseconds};
    for (auto field : fields) {
        FileUtils::FileTime later = a;
        later.*field += 1;
        EXPECT_EQ(FileUtils::CompareFileTime(a, later), -1);
        EXPECT_EQ(FileUtils::CompareFileTime(later, a), 1);
    }
    FileUtils::FileTime earlierYearLaterMonth = a;
    earlierYearLaterMonth.year = 2009;
    earlierYearLaterMonth.month = 11;
    EXPECT_EQ(FileUtils::CompareFileTime(earlierYearLaterMonth, a), -1);
}

TEST(FileUtils, CreateDirectoryMakesParentsAndLogsOnlyRealFailures) {
    TempFolder dir;
    LogRecorder log;
    const std::string deep = dir / "b/c";
    ASSERT_TRUE(FileUtils::CreateDirectory(String(deep.c_str())));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    ASSERT_TRUE(FileUtils::CreateDirectory(String((dir / "b/d/").c_str())));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b/d"));
    // Parents that are already there are no failure.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(FileUtils::CreateDirectory(String(deep.c_str())));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FileUtils, CreateDirectoryFailsWhenTheFolderIsNotThereAfterwards) {
    TempFolder dir;
    LogRecorder log;
    WriteBytes(dir / "file", Bytes("x"));
    // A file in the way: one line for it, nothing made below it.
    EXPECT_FALSE(FileUtils::CreateDirectory(String((dir / "file/sub/deeper").c_str())));
    EXPECT_EQ(log.Count('E', 1, "Could not create directory : '" + (dir / "file") + "'"), 1u);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "file/sub"));
    EXPECT_FALSE(FileUtils::CreateDirectory(String()));
}

// Paths up to the system's limit (PATH_MAX, which counts the NUL) are made, however far past 1,023 bytes;
// one byte more fails with the system's reason, named in the log line.
TEST(FileUtils, CreateDirectoryMakesPathsUpToTheSystemsLimit) {
    TempFolder dir;
    LogRecorder log;
    std::string longest = dir.Path();
    while (PATH_MAX - 1 - longest.size() > NAME_MAX) longest += std::string(200, 'x') + "/";
    longest += std::string(PATH_MAX - 1 - longest.size(), 'y');
    ASSERT_EQ(longest.size(), static_cast<size_t>(PATH_MAX - 1));
    ASSERT_TRUE(FileUtils::CreateDirectory(String((longest.substr(0, 1500)).c_str())));
    EXPECT_TRUE(std::filesystem::is_directory(longest.substr(0, 1500)));
    EXPECT_TRUE(FileUtils::CreateDirectory(String(longest.c_str())));
    EXPECT_TRUE(std::filesystem::is_directory(longest));
    EXPECT_TRUE(log.Lines().empty());

    const std::string pastIt = longest + "z";
    errno = 0;
    EXPECT_FALSE(FileUtils::CreateDirectory(String(pastIt.c_str())));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(FileUtils, ListingsAreInDescendingOrderAndFiltered) {
    TempFolder dir;
    for (const char* name : {"b.txt", "a.txt", "c.png", ".x.cfg", ".profile"}) WriteBytes(dir / name, Bytes("1"));
    std::filesystem::create_directories(dir / "d");
    const std::string folder = dir.Path().substr(0, dir.Path().size() - 1);
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
        bool result;
    } cases[] = {
        {folder + "/*", {"d", "c.png", "b.txt", "a.txt", ".x.cfg"}, true},
        {folder + "/*.txt", {"b.txt", "a.txt"}, true},
        {folder + "/*.jpeg", {}, false},  // only the last three characters filter: "peg"
        {folder + "/missing/*", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Array<String, 0> names;
        EXPECT_EQ(FileUtils::EnumerateFiles(String(c.pattern.c_str()), names), c.result);
        EXPECT_EQ(Names(names), c.expected);
    }
    Array<String, 0> folders;
    EXPECT_TRUE(FileUtils::ListDirectories(String(folder.c_str()), folders));
    EXPECT_EQ(Names(folders), std::vector<std::string>{"d"});
    Array<String, 0> none;
    EXPECT_FALSE(FileUtils::ListDirectories(String((dir / "d").c_str()), none));
    EXPECT_FALSE(FileUtils::ListDirectories(String(), none));
}

TEST(FileUtils, NormalizeFolderPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///data/", "/data"}, {"/data", "/data"}, {"/data/", "/data"}, {"/", "/"}, {"file://", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        String path(c.first);
        FileUtils::NormalizeFolderPath(path);
        EXPECT_STREQ(path.GetBuffer(), c.second) << c.first;
        String same(c.first);
        FileUtils::NormalizePath(same);
        EXPECT_STREQ(same.GetBuffer(), c.second);
    }
    EXPECT_FALSE(FileUtils::CopyFile(String("a"), String("b")));
    EXPECT_FALSE(FileUtils::DeleteDirectory(String("a")));
}

// Every name a game gives for a file is placed in its folder by one function: a name that leaves it (by its
// text, or through a symbolic link on the way or at the file) is refused with why and where, one its folder
// keeps is refused by its first part, and the file itself may be a link or no regular file only when the
// caller leaves the file out. What is not there passes.
TEST(FileUtils, ANameIsPlacedInItsFolderOrRefusedWithWhyAndWhere) {
    TempFolder folder;
    const std::string root = folder.Path().substr(0, folder.Path().size() - 1);
    std::filesystem::create_directories(folder / "Shots");
    WriteBytes(folder / "Shots/a.bmp", Bytes("a"));
    std::filesystem::create_directory_symlink("/tmp", folder / "Linked");
    std::filesystem::create_symlink(folder / "Shots/a.bmp", folder / "link.bmp");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    const auto reserved = [](const char* part, size_t length) { return length == 4 && std::strncmp(part, "Kept", 4) == 0; };
    struct Case {
        const char* name;
        bool withFile;
        int refused;
        std::string at;  // where, for a refusal that names a place
    };
    const std::vector<Case> cases = {
        {"Shots/a.bmp", true, 0, ""},
        {"Shots/new/b.bmp", true, 0, ""},
        {"./Shots//a.bmp", true, 0, ""},
        {"Kept/x", true, FileUtils::kReservedName, "Kept"},
        {"Kept", false, FileUtils::kReservedName, "Kept"},
        {"Kept.txt", true, 0, ""},
        {"", true, FileUtils::kOutsideFolder, ""},
        {".", true, FileUtils::kOutsideFolder, ""},
        {"./", true, FileUtils::kOutsideFolder, ""},
        {"/etc/passwd", true, FileUtils::kOutsideFolder, ""},
        {"../x", true, FileUtils::kOutsideFolder, ""},
        {"Shots/../../x", true, FileUtils::kOutsideFolder, ""},
        {"Linked/x", false, FileUtils::kSymbolicLink, folder / "Linked"},
        {"link.bmp", true, FileUtils::kSymbolicLink, folder / "link.bmp"},
        {"link.bmp", false, 0, ""},
        {"pipe", true, FileUtils::kNotRegularFile, folder / "pipe"},
        {"Shots", true, FileUtils::kNotRegularFile, folder / "Shots"},
        {"pipe", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String path, at;
        EXPECT_EQ(FileUtils::PlaceInFolder(String(root.c_str()), String(c.name), c.withFile, reserved, path, at),
                  c.refused);
        if (c.refused != FileUtils::kOutsideFolder) {
            EXPECT_EQ(std::string(path.GetBuffer()), root + "/" + c.name);
        }
        if (!c.at.empty()) {
            EXPECT_EQ(std::string(at.GetBuffer()), c.at);
        }
    }
    EXPECT_STREQ(FileUtils::Reason(FileUtils::kOutsideFolder), "it leaves its folder");
}

// A path made absolute by its text alone: the current folder in front of a relative one, "." and empty parts
// dropped, ".." taking the part before it off; links are not followed.
TEST(FileUtils, ALexicalPathIsAbsoluteAndMadeFromItsText) {
    char* current = getcwd(nullptr, 0);
    ASSERT_NE(current, nullptr);
    const std::string here = current;
    std::free(current);
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/c.kvk", "/a/b/c.kvk"},     {"/a//b/./c.kvk", "/a/b/c.kvk"}, {"/a/b/../c.kvk", "/a/c.kvk"},
        {"/../a", "/a"},                  {"/", "/"},                     {"/a/b/", "/a/b"},
        {"x.kvk", here + "/x.kvk"},       {"./x/../y.kvk", here + "/y.kvk"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(FileUtils::LexicalPath(String(c.first.c_str())).GetBuffer()), c.second) << c.first;
}

// A path resolved as the system resolves it, as realpath does: links on the way and at the end followed (one
// whose text is relative from the link's folder), a ".." after a link taking off the part of the place the link
// leads to, "." and empty parts left out, a relative path from the current folder; parts that are not there are
// kept by their text. A loop of links is ELOOP; a folder that cannot be searched gives the system's reason.
TEST(FileUtils, APathIsResolvedAsTheSystemResolvesIt) {
    TempFolder folder;
    const std::string real = std::filesystem::canonical(folder.Path()).string();
    std::filesystem::create_directories(folder / "games/levels");
    std::filesystem::create_directories(folder / "other/sub");
    std::filesystem::create_directories(folder / "other/games");
    WriteBytes(folder / "games/Game.kvk", Bytes("game"));
    WriteBytes(folder / "other/games/Game.kvk", Bytes("another game"));
    std::filesystem::create_directory_symlink(real + "/games", folder / "linked");
    std::filesystem::create_directory_symlink("other/sub", folder / "dl");
    std::filesystem::create_symlink("games/Game.kvk", folder / "Current.kvk");
    std::filesystem::create_symlink("Chain.kvk", folder / "Chained.kvk");
    std::filesystem::create_symlink("Current.kvk", folder / "Chain.kvk");
    std::filesystem::create_symlink("Loop.kvk", folder / "Loop.kvk");
    const std::string p = folder.Path() + "/";
    const std::pair<std::string, std::string> rows[] = {
        {p + "games/Game.kvk", real + "/games/Game.kvk"},
        {p + "linked/Game.kvk", real + "/games/Game.kvk"},
        {p + "linked/levels/../Game.kvk", real + "/games/Game.kvk"},
        {p + "dl/../games/Game.kvk", real + "/other/games/Game.kvk"},
        {p + "Current.kvk", real + "/games/Game.kvk"},
        {p + "Chained.kvk", real + "/games/Game.kvk"},
        {p + ".//games/./Game.kvk", real + "/games/Game.kvk"},
        {p + "games/New.kvk", real + "/games/New.kvk"},
        {p + "none/../x/./y.kvk", real + "/x/y.kvk"},
        {p + "games/Game.kvk/x", real + "/games/Game.kvk/x"},
        {"/", "/"},
        {"/..", "/"},
    };
    for (const auto& row : rows) {
        String resolved;
        EXPECT_EQ(FileUtils::ResolvePath(String(row.first.c_str()), resolved), 0) << row.first;
        EXPECT_EQ(std::string(resolved.GetBuffer()), row.second) << row.first;
    }
    String resolved;
    EXPECT_EQ(FileUtils::ResolvePath(String((p + "Loop.kvk").c_str()), resolved), ELOOP);
    EXPECT_EQ(FileUtils::ResolvePath(String(""), resolved), ENOENT);
    // A relative path from the current folder as the system gives it: through the link, the folder it leads to.
    char* current = getcwd(nullptr, 0);
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(chdir((p + "linked").c_str()), 0);
    const int fromLink = FileUtils::ResolvePath(String("levels/../Game.kvk"), resolved);
    EXPECT_EQ(chdir(current), 0);
    std::free(current);
    EXPECT_EQ(fromLink, 0);
    EXPECT_EQ(std::string(resolved.GetBuffer()), real + "/games/Game.kvk");
    // A folder that cannot be searched (root searches every folder).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod((p + "other").c_str(), 0), 0);
        EXPECT_EQ(FileUtils::ResolvePath(String((p + "other/games/Game.kvk").c_str()), resolved), EACCES);
        EXPECT_EQ(chmod((p + "other").c_str(), 0755), 0);
    }
}

// A file replaced whole or not at all: each fault a write meets leaves the older file byte for byte and no
// temporary file behind; once the fault is gone the same write puts the new file in place.
TEST(FileUtils, AFaultedReplacementKeepsTheOlderFile) {
    const std::vector<uint8_t> older = Pattern(3000, 4);
    const std::vector<uint8_t> newer = Pattern(20000, 5);
    Buffer bytes;
    bytes.AddData(static_cast<uint32_t>(newer.size()), newer.data());
    for (const TestSupport::WriteFault::Kind kind : TestSupport::WriteFault::All()) {
        SCOPED_TRACE(TestSupport::WriteFault::Name(kind));
        TempFolder dir;
        const std::string path = dir / "saved.bin";
        WriteBytes(path, older);
        {
            TestSupport::WriteFault fault(kind, dir.Path(), newer.size() / 2);
            if (!fault.Active()) GTEST_SKIP() << TestSupport::WriteFault::Name(kind) << " cannot be made here";
            EXPECT_FALSE(FileUtils::WriteFileReplacing(String(path.c_str()), bytes));
        }
        EXPECT_EQ(ReadBytes(path), older);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        EXPECT_TRUE(FileUtils::WriteFileReplacing(String(path.c_str()), bytes));
        EXPECT_EQ(ReadBytes(path), newer);
    }
}

// A save replaces what the path leads to, never the link itself: a dotfile manager's link to a file (through
// a chain of links, relative or absolute, or to a file not made yet) keeps leading there and the file it
// leads to holds the new bytes. A character device or FIFO in the path's place is written in place, never
// replaced by a file; a FIFO that nobody reads fails at once instead of holding the save.
TEST(FileUtils, AReplacementWritesThroughLinksAndIntoDevices) {
    namespace fs = std::filesystem;
    const std::vector<uint8_t> older = Pattern(3000, 6);
    const std::vector<uint8_t> newer = Pattern(5000, 7);
    Buffer bytes;
    bytes.AddData(static_cast<uint32_t>(newer.size()), newer.data());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // (link, what it points to), in the folder
        std::string saved;   // the path given to the save, in the folder
        std::string target;  // the file that gets the bytes, in the folder
    };
    const Case cases[] = {
        {"a relative link", {{"saved.bin", "real/saved.bin"}}, "saved.bin", "real/saved.bin"},
        {"a chain of links", {{"saved.bin", "first.bin"}, {"first.bin", "ABSOLUTE/real/saved.bin"}}, "saved.bin",
         "real/saved.bin"},
        {"a link in a folder to a file elsewhere", {{"sub/saved.bin", "../real/saved.bin"}}, "sub/saved.bin",
         "real/saved.bin"},
        {"a link to a file not made yet", {{"saved.bin", "real/new.bin"}}, "saved.bin", "real/new.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(replace ? "ReplaceFile" : "WriteFileReplacing");
            TempFolder dir;
            fs::create_directories(dir / "real");
            fs::create_directories(dir / "sub");
            if (c.target != "real/new.bin") WriteBytes(dir / c.target, older);
            for (const auto& [link, to] : c.links) {
                const std::string absolute = "ABSOLUTE/";
                fs::create_symlink(to.rfind(absolute, 0) == 0 ? dir / to.substr(absolute.size()) : to, dir / link);
            }
            const String saved((dir / c.saved).c_str());
            if (replace) {
                WriteBytes(dir / "download.part", newer);
                EXPECT_TRUE(FileUtils::ReplaceFile(String((dir / "download.part").c_str()), saved));
                EXPECT_FALSE(fs::exists(dir / "download.part"));
            } else {
                EXPECT_TRUE(FileUtils::WriteFileReplacing(saved, bytes));
            }
            EXPECT_TRUE(fs::is_symlink(dir / c.saved)) << "the link was replaced";
            EXPECT_EQ(ReadBytes(dir / c.target), newer);
            EXPECT_EQ(ReadBytes(dir / c.saved), newer);
            EXPECT_FALSE(fs::exists(dir / (c.target + ".tmp")));
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (c.saved + ".tmp"))));
        }
    }

    TempFolder dir;
    // /dev/null through a link (the device itself is never given, so a fault cannot replace the system's).
    fs::create_symlink("/dev/null", dir / "null");
    fs::create_symlink("/dev/zero", dir / "zero");
    EXPECT_TRUE(FileUtils::WriteFileReplacing(String((dir / "null").c_str()), bytes));
    EXPECT_TRUE(fs::is_symlink(dir / "null"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_FALSE(FileUtils::WriteFileReplacing(String(fifo.c_str()), bytes)) << "nobody reads it";
    EXPECT_EQ(errno, ENXIO);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(fs::exists(fifo + ".tmp"));
    // With a reader, it gets the bytes (less than a pipe holds).
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(FileUtils::WriteFileReplacing(String(fifo.c_str()), bytes));
    std::vector<uint8_t> read(newer.size() + 1);
    EXPECT_EQ(::read(reader, read.data(), read.size()), static_cast<ssize_t>(newer.size()));
    read.resize(newer.size());
    EXPECT_EQ(read, newer);
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A replacement keeps the mode of the file it replaces, so that a file its user keeps private (0600) stays
// private whatever the umask gives a new file, and its owner and group where the process may give them
// (root may: a file of another user's stays that user's); a file made where there was none gets the umask's
// mode, as before. WriteFileReplacing and ReplaceFile alike, through a link too, and through a link to
// another file system, where ReplaceFile copies the bytes beside the file first.
TEST(FileUtils, AReplacementKeepsTheModeOwnerAndGroupOfTheFileItReplaces) {
    namespace fs = std::filesystem;
    const std::vector<uint8_t> newer = Pattern(5000, 8);
    Buffer bytes;
    bytes.AddData(static_cast<uint32_t>(newer.size()), newer.data());
    const bool root = geteuid() == 0;
    const mode_t mask = umask(0);
    umask(mask);
    struct stat shm;
    struct stat tmp;
    const bool otherFileSystem = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0 &&
                                 stat(fs::temp_directory_path().c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev;
    const std::string elsewhere = "/dev/shm/oru-mode-" + std::to_string(getpid());
    struct Writer {
        const char* name;
        std::function<bool(const TempFolder&, const std::string&)> write;
    };
    const std::vector<Writer> writers = {
        {"WriteFileReplacing", [&](const TempFolder&, const std::string& path) {
             return FileUtils::WriteFileReplacing(String(path.c_str()), bytes);
         }},
        {"ReplaceFile", [&](const TempFolder& dir, const std::string& path) {
             WriteBytes(dir / "download.part", newer);
             return FileUtils::ReplaceFile(String((dir / "download.part").c_str()), String(path.c_str()));
         }},
    };
    const mode_t modes[] = {0600, 0640, 0444, 0751};
    for (const Writer& writer : writers) {
        for (const char* place : {"a file", "a link", "a link to another file system"}) {
            const bool linked = place != std::string("a file");
            const bool away = place == std::string("a link to another file system");
            if (away && !otherFileSystem) continue;
            for (const mode_t mode : modes) {
                char octal[8];
                std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
                SCOPED_TRACE(std::string(writer.name) + ", " + place + ", mode " + octal);
                TempFolder dir;
                const std::string file = away ? elsewhere : dir / "real.bin";
                const std::string path = linked ? dir / "saved.bin" : file;
                WriteBytes(file, Pattern(3000, 9));
                ASSERT_EQ(chmod(file.c_str(), mode), 0);
                if (root) {
                    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                }
                if (linked) fs::create_symlink(file, path);
                EXPECT_TRUE(writer.write(dir, path));
                struct stat info;
                ASSERT_EQ(stat(file.c_str(), &info), 0);
                EXPECT_EQ(ReadBytes(file), newer);
                EXPECT_EQ(info.st_mode & 07777, mode);
                EXPECT_EQ(info.st_uid, root ? 65534u : geteuid());
                if (root) {
                    EXPECT_EQ(info.st_gid, 65534u);
                }
                if (linked) {
                    EXPECT_TRUE(fs::is_symlink(path));
                }
                fs::remove(elsewhere);
            }
        }
        SCOPED_TRACE(std::string(writer.name) + ", no file before");
        TempFolder dir;
        EXPECT_TRUE(writer.write(dir, dir / "new.bin"));
        struct stat info;
        ASSERT_EQ(stat((dir / "new.bin").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(info.st_uid, geteuid());
    }
}
