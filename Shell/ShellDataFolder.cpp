// The data folder: its default place, making it, its lock, and the problems with the files kept there.

#include "Shell/ShellDataFolder.h"

#include "EngineCore/LowLevel/Core/FileReport.h"
#include "Shell/ConsoleOutput.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Shell {

namespace {

// Why no file can be made in a folder ("" when one can): a file is made there and removed again, which
// answers for every cause (permissions, another owner, a read-only file system, root's own rights).
std::string WhyNotWritable(const std::string& folder) {
    std::string probe = folder + "/.oru-player-XXXXXX";
    const int file = mkstemp(probe.data());
    if (file < 0) return std::strerror(errno);
    close(file);
    unlink(probe.c_str());
    return std::string();
}

// The dangling symbolic link on the way to a folder that cannot be made, where making it says only "File
// exists": "it" (the folder itself) or the link's path, with the missing target. "" when there is none.
std::string DanglingLinkOnTheWay(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error)) ||
            std::filesystem::exists(at, error) || error) {
            continue;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) return std::string();
        const std::filesystem::path missing = target.is_absolute() ? target : at.parent_path() / target;
        return (at == folder ? std::string("it") : at.string()) + " is a symbolic link to the missing " +
               missing.lexically_normal().string();
    }
    return std::string();
}

// Problems with the files the user keeps; the log's own problems may come from any thread.
std::mutex g_fileProblemsLock;
std::set<std::string> g_toldFileProblems;
bool g_somethingUnsaved = false;

void TellFileProblem(const char* path, const char* problem, bool unsaved) {
    const std::string file = std::filesystem::path(path).lexically_normal().string();
    std::lock_guard<std::mutex> lock(g_fileProblemsLock);
    g_somethingUnsaved = g_somethingUnsaved || unsaved;
    if (!g_toldFileProblems.insert(file + '\n' + problem).second) return;
    ConsoleOutput::WriteErrorLineF("oru-player: %s: %s", file.c_str(), problem);
}

}  // namespace

bool MakeDataFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        std::string why = error ? error.message() : "not a folder";
        if (error == std::errc::file_exists) {
            const std::string dangling = DanglingLinkOnTheWay(folder);
            if (!dangling.empty()) why = dangling;
        }
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder cannot be made: %s", folder.c_str(),
                                       why.c_str());
        return false;
    }
    const std::string unwritable = WhyNotWritable(folder);
    if (!unwritable.empty()) {
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder cannot be written: %s", folder.c_str(),
                                       unwritable.c_str());
        return false;
    }
    return true;
}

DataFolderLock::~DataFolderLock() {
    if (m_file >= 0) close(m_file);
}

bool DataFolderLock::Take(const std::string& folder) {
    const std::string path = folder + "/OruPlayer.lock";
    m_file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_file < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A lock needs no write access: a lock file that this user cannot write (one left by a run as root)
        // is locked through a read-only opening, which never waits (should the file be a FIFO). When that
        // fails too, the reason told is the one for writing.
        const int cannotWrite = errno;
        m_file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_file < 0) errno = cannotWrite;
    }
    if (m_file >= 0 && flock(m_file, LOCK_EX | LOCK_NB) == 0) return true;
    if (m_file >= 0 && errno == EWOULDBLOCK) {
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder is in use by another player",
                                       folder.c_str());
    } else {
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder cannot be locked: %s", path.c_str(),
                                       std::strerror(errno));
    }
    if (m_file >= 0) close(m_file);
    m_file = -1;
    return false;
}

FileProblems::FileProblems() {
    std::lock_guard<std::mutex> lock(g_fileProblemsLock);
    g_toldFileProblems.clear();
    g_somethingUnsaved = false;
    EngineCore::FileReport::SetCallback(&TellFileProblem);
}

FileProblems::~FileProblems() { EngineCore::FileReport::SetCallback(nullptr); }

bool FileProblems::SomethingUnsaved() const {
    std::lock_guard<std::mutex> lock(g_fileProblemsLock);
    return g_somethingUnsaved;
}

std::string DefaultDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
    if (data && data[0] == '/') return std::string(data) + "/oru-player";
    const char* home = std::getenv("HOME");
    std::string passwordHome;
    bool listed = false;
    if (!home || !*home) {
        // The database is asked only without HOME, as the shell and other programs do.
        std::vector<char> buffer(16384);
        struct passwd entry;
        struct passwd* found = nullptr;
        int failed = 0;
        while ((failed = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        listed = failed == 0 && found && found->pw_dir;
        if (listed) passwordHome = found->pw_dir;
    }
    const std::string folder = ChooseHomeFolder(home, listed ? passwordHome.c_str() : nullptr);
    return folder.empty() ? folder : folder + "/.local/share/oru-player";
}

std::string ChooseHomeFolder(const char* home, const char* passwordHome) {
    if (home && *home) return home;
    // An empty or relative folder would put the player's files under "/" or wherever it was started.
    if (passwordHome && passwordHome[0] == '/') return passwordHome;
    return std::string();
}

}  // namespace Shell
