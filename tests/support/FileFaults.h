#pragma once
// Runs one of the project's programs with one call on the files it writes failing, as a failing disk makes
// it fail: the library of FileFaults.c, preloaded into the program, fails the nth open, read, write, fsync,
// change of mode, close, rename, link, unlink, mkdir, listing, stat, lstat, fstat, seek or access of the
// files whose path holds a given text, with an errno, a short read or write or a read that ends early (see
// FileFaults.c), changes the kind of the file at its path just before it (a FIFO, a folder, a link loop), or
// stops the program there until the test lets it go on (PausedProgram). A run without a fault counts those calls, so that a test can fail, or pause at, each
// in turn.

#include "support/EnvironmentVariable.h"
#include "support/LimitedProgram.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

/// One call that fails.
struct FileFault {
    std::string call;      ///< "open", "read", "write", "fsync", "mode", "close", "rename", "link", "unlink",
                           ///< "mkdir", "list" (opendir, readdir, scandir), "stat", "lstat", "fstat", "seek",
                           ///< "access" (or several, "rename,unlink"; a kind may give its own nth, "rename:3")
    long nth = 0;          ///< which of the watched calls of that kind, from 1; 0 for none
    bool from = false;     ///< that one and every later one (a disk that stays broken)
    std::string error = "EIO";  ///< "EIO", "ENOSPC", "EINTR", "ENOENT", "EACCES", "EMFILE" (an open or a stat
                                ///< of a file that is there), "short" (a read that gives half; a write that
                                ///< takes half, then ENOSPC), "end" (a read that gives 0 bytes before the
                                ///< file's end), "fifo", "folder", "loop" (no failure: what is at the call's
                                ///< path becomes that first) or "pause" (no failure: the program stops there,
                                ///< see PausedProgram)
    bool noExchange = false;    ///< the file system cannot exchange names (renameat2 gives EINVAL)

    /// "rename 2 on, EIO", for traces.
    std::string Name() const {
        return call + " " + std::to_string(nth) + (from ? " on" : "") + ", " + error +
               (noExchange ? ", no exchange" : "");
    }
};

/// LD_PRELOAD's value for a library to preload into a program: after the sanitizer's runtime when this
/// process has one (it must come first).
inline std::string PreloadAfterSanitizer(const std::string& library) {
    std::string preload;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find('/');
        if (at == std::string::npos) continue;
        const std::string path = line.substr(at);
        if (path.find("/libasan.so") != std::string::npos || path.find("/libtsan.so") != std::string::npos) {
            preload = path + " ";
            break;
        }
    }
    return preload + library;
}

/// The library to preload, after the sanitizer's runtime when this process has one.
inline std::string FileFaultsPreload() { return PreloadAfterSanitizer(PLAYER_FILE_FAULTS); }

/// Starts args (StartLimited) with fault on the files whose path holds watched; counts, when given, names the
/// file that gets the counts of the watched calls at the program's end.
inline pid_t StartWithFileFault(const std::vector<std::string>& args, const std::string& watched,
                                const FileFault& fault, const std::string& outputPrefix,
                                const std::string& counts = "", const std::vector<ProcessLimit>& limits = {}) {
    const std::string preload = FileFaultsPreload();
    const std::string nth = std::to_string(fault.nth);
    const EnvironmentVariable library("LD_PRELOAD", preload.c_str());
    const EnvironmentVariable path("ORU_FAULT_PATH", watched.c_str());
    const EnvironmentVariable call("ORU_FAULT_CALL", fault.call.empty() ? nullptr : fault.call.c_str());
    const EnvironmentVariable which("ORU_FAULT_NTH", nth.c_str());
    const EnvironmentVariable from("ORU_FAULT_FROM", fault.from ? "1" : nullptr);
    const EnvironmentVariable error("ORU_FAULT_ERROR", fault.error.c_str());
    const EnvironmentVariable noExchange("ORU_FAULT_NO_EXCHANGE", fault.noExchange ? "1" : nullptr);
    const EnvironmentVariable countsFile("ORU_FAULT_COUNTS", counts.empty() ? nullptr : counts.c_str());
    return StartLimited(args, limits, outputPrefix);
}

/// Runs args with fault (StartWithFileFault) and waits for it.
inline LimitedRun RunWithFileFault(const std::vector<std::string>& args, const std::string& watched,
                                   const FileFault& fault, const std::string& outputPrefix,
                                   const std::vector<ProcessLimit>& limits = {}) {
    return FinishLimited(StartWithFileFault(args, watched, fault, outputPrefix, "", limits), outputPrefix);
}

/// How many calls of each kind a run of args makes on the files whose path holds watched, by kind; the
/// run's own outcome in run.
inline std::map<std::string, long> CountFileCalls(const std::vector<std::string>& args, const std::string& watched,
                                                  const std::string& outputPrefix, LimitedRun& run,
                                                  const FileFault& setting = FileFault()) {
    const std::string counts = outputPrefix + ".counts";
    run = FinishLimited(StartWithFileFault(args, watched, setting, outputPrefix, counts), outputPrefix);
    std::map<std::string, long> byKind;
    std::ifstream in(counts);
    std::string kind;
    long count = 0;
    while (in >> kind >> count) byKind[kind] = count;
    return byKind;
}

/// Every single fault of a run whose watched calls are counts: each call of each kind failing with EIO; each
/// rename and removal also with every later one of its kind failing too (a program's way back after a
/// failure is renames and removals again); each write also taking half its bytes, the disk full after it
/// (ENOSPC); each read also ending early (0 bytes before the file's end); each stat and lstat also finding no
/// such file, though it is there (ENOENT). A later open, read, write, fsync or close failing as well adds
/// nothing: the first one that fails ends the save, or is one that it does without.
inline std::vector<FileFault> EachFileFault(const std::map<std::string, long>& counts, bool noExchange = false) {
    std::vector<FileFault> faults;
    for (const auto& [call, count] : counts) {
        for (long nth = 1; nth <= count; ++nth) {
            faults.push_back({call, nth, false, "EIO", noExchange});
            if (call == "rename" || call == "unlink") faults.push_back({call, nth, true, "EIO", noExchange});
            if (call == "write") faults.push_back({call, nth, false, "short", noExchange});
            if (call == "read") faults.push_back({call, nth, false, "end", noExchange});
            if (call == "stat" || call == "lstat") faults.push_back({call, nth, false, "ENOENT", noExchange});
        }
    }
    return faults;
}

/// EachFileFault of the stat and lstat calls of counts alone: the faults of a path's examinations.
inline std::vector<FileFault> EachExaminationFault(std::map<std::string, long> counts) {
    for (auto& [call, count] : counts)
        if (call != "stat" && call != "lstat") count = 0;
    return EachFileFault(counts);
}

/// Whether the process waits for a lock of a file that another holds (flock or fcntl, as /proc/locks shows).
inline bool WaitsForALock(pid_t process) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, pid;
        // "2: -> FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" is a process waiting.
        if (fields >> number >> arrow >> kind >> advisory >> mode >> pid && arrow == "->" &&
            pid == std::to_string(process))
            return true;
    }
    return false;
}

/// A program started with a pause (StartWithFileFault with FileFault::error "pause"; without a call, one
/// that never pauses), which the test moves on step by step: until it stops at its pause, waits for a lock
/// another run holds, or ends.
class PausedProgram {
public:
    enum State { kRunning, kStopped, kWaitingForALock, kEnded };

    PausedProgram(const std::vector<std::string>& args, const std::string& watched, const FileFault& pause,
                  const std::string& outputPrefix)
        : m_prefix(outputPrefix), m_pid(StartWithFileFault(args, watched, pause, outputPrefix)) {}
    PausedProgram(const PausedProgram&) = delete;
    PausedProgram& operator=(const PausedProgram&) = delete;
    ~PausedProgram() {
        if (m_state == kEnded || m_pid < 0) return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

    /// Waits until it stops at its pause, waits for a lock, or ends (at most two minutes: then it is killed,
    /// and ends by that), and says which. A program stopped stays so until GoOn.
    State Advance() {
        if (m_state == kEnded || m_state == kStopped) return m_state;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);;) {
            int status = 0;
            const pid_t got = m_pid < 0 ? -1 : waitpid(m_pid, &status, WNOHANG | WUNTRACED);
            if (got == m_pid && WIFSTOPPED(status)) return m_state = kStopped;
            if (got != 0) {
                m_status = status;
                return m_state = kEnded;
            }
            if (WaitsForALock(m_pid)) return m_state = kWaitingForALock;
            if (std::chrono::steady_clock::now() > until) kill(m_pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    /// Lets a program stopped at its pause go on.
    void GoOn() {
        if (m_state != kStopped) return;
        kill(m_pid, SIGCONT);
        m_state = kRunning;
    }
    /// Lets it go on and waits for its end: how it ended.
    LimitedRun Finish() {
        GoOn();
        if (m_state != kEnded && m_pid >= 0) {
            while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
            }
            m_state = kEnded;
        }
        return EndedLimited(m_status, m_prefix);
    }

private:
    std::string m_prefix;
    pid_t m_pid;
    State m_state = kRunning;
    int m_status = 127 << 8;  // as a program that could not be started
};

}  // namespace TestSupport
