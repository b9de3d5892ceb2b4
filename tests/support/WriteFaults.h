#pragma once
// Faults a file write meets on a real system, made real for the life of a scope, for the tests that show a
// failed save keeps the file saved before:
//  - a read-only folder: no file can be made in it (its mode is 0555; for root, which ignores modes, it
//    is also made immutable);
//  - a full disk: the process's file size limit is 0, so no byte can be written;
//  - a write that fails halfway: the limit is a given size, so a write stops there.
// The limits hold for every thread of the process (the file manager's too); SIGXFSZ is ignored meanwhile,
// so a write past the limit fails with EFBIG instead of ending the process. Everything is restored when
// the scope ends.

#include "FileFaultPlan.h"

#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

/// Sets or clears the immutable flag of a file or folder, which even root cannot then replace, rename or
/// write; false when the file system or the process cannot.
bool SetImmutable(const std::string& path, bool on);

class WriteFault {
public:
    enum Kind { kReadOnlyFolder, kDiskFull, kFailHalfway };

    /// The three kinds, for tables of cases.
    static std::vector<Kind> All() { return {kReadOnlyFolder, kDiskFull, kFailHalfway}; }
    static const char* Name(Kind kind);

    /// folder: the folder that becomes read-only; halfwayBytes: where a write stops (kFailHalfway).
    WriteFault(Kind kind, const std::string& folder, size_t halfwayBytes = 0);
    ~WriteFault();
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    /// False when the fault could not be made here (a file system without the immutable flag, for root);
    /// the test should then skip, saying so.
    bool Active() const { return m_active; }

private:
    Kind m_kind;
    std::string m_folder;
    bool m_active = false;
    bool m_immutable = false;
    rlimit m_limit{};
    void (*m_previousHandler)(int) = SIG_DFL;
};

/// One call of the C library on a file made to fail, for the tests that walk every call a save or a read
/// makes: the test executable's own open, read, write, fsync, fchmod, rename, link, close, unlink, mkdir,
/// listings, stat, lstat, fstat, seek and access (and their other names: support/FileFaults.c, which
/// tests/CMakeLists.txt links only into the executables that use it) count the calls on every file whose path
/// holds prefix (the file, the ".tmp" beside it, its ".damaged" copy; reads, writes, examinations and the rest
/// on the descriptors their openings gave), on any thread, for the life of the object. The nth call of one
/// kind fails with error; error 0 makes a read or a write short (it takes half of what it is asked, and the
/// caller must go on), kFileFaultEarlyEnd makes a read give 0 bytes before the file's end, and
/// kFileFaultBecomesFifo (Folder, Loop) changes what is at the call's path instead of failing it. With from,
/// that call and every later one of its kind fail (a disk that stays broken). A close that fails has closed
/// all the same, as on Linux. One object at a time.
class FileCallFault {
public:
    enum Call {
        kOpen = kFileFaultOpen,
        kRead = kFileFaultRead,
        kWrite = kFileFaultWrite,
        kSync = kFileFaultSync,
        kMode = kFileFaultMode,
        kRename = kFileFaultRename,
        kLink = kFileFaultLink,
        kClose = kFileFaultClose,
        kUnlink = kFileFaultUnlink,
        kMkdir = kFileFaultMkdir,
        kList = kFileFaultList,
        kStat = kFileFaultStat,
        kLstat = kFileFaultLstat,
        kFstat = kFileFaultFstat,
        kSeek = kFileFaultSeek,
        kAccess = kFileFaultAccess,
        kCallCount = kFileFaultCallCount
    };
    static const char* Name(Call call) { return call < kCallCount ? FileFaultsCallName(FileFaultCall(call)) : ""; }

    /// Counts the calls on the files whose path holds prefix; with nth above 0, fails the nth call of kind call.
    explicit FileCallFault(const std::string& prefix, Call call = kOpen, uint32_t nth = 0, int error = 0,
                           bool from = false) {
        FileFaultPlan plan = {};
        plan.path = prefix.c_str();
        plan.calls = 1u << call;
        plan.nth = nth;
        plan.error = error;
        plan.from = from;
        FileFaultsArm(&plan);
    }
    ~FileCallFault() { FileFaultsDisarm(); }
    FileCallFault(const FileCallFault&) = delete;
    FileCallFault& operator=(const FileCallFault&) = delete;

    /// The calls of kind call made so far.
    uint32_t Count(Call call) const { return static_cast<uint32_t>(FileFaultsCount(FileFaultCall(call))); }
    /// Whether the call meant to fail was made (and failed).
    bool Fired() const { return FileFaultsFired() != 0; }
};

/// A change made by the test at one call of the C library on a named file, for the tests of a race: just
/// before the nth call of kind call on a file whose path holds prefix (the path as the caller names it; for a
/// call relative to a folder descriptor, the folder's own path joined with the name), change runs on the
/// caller's thread (its own calls neither counted nor failed), and the call then goes on as it is: a link
/// switched to another file between an opening and the naming of what was opened, a folder swapped for a
/// link between a check and a write. Once only. One object at a time, as FileCallFault (which it replaces).
class FileCallChange {
public:
    FileCallChange(const std::string& prefix, FileCallFault::Call call, uint32_t nth, std::function<void()> change)
        : m_change(std::move(change)) {
        FileFaultPlan plan = {};
        plan.path = prefix.c_str();
        plan.calls = 1u << call;
        plan.nth = nth;
        plan.error = kFileFaultRunsChange;
        plan.change = &Run;
        plan.changeData = this;
        FileFaultsArm(&plan);
    }
    ~FileCallChange() { FileFaultsDisarm(); }
    FileCallChange(const FileCallChange&) = delete;
    FileCallChange& operator=(const FileCallChange&) = delete;

    /// Whether the change was made.
    bool Fired() const { return FileFaultsFired() != 0; }

private:
    static void Run(void* self) { static_cast<FileCallChange*>(self)->m_change(); }
    std::function<void()> m_change;
};

}  // namespace TestSupport
