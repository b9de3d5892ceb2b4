#pragma once
// What FileFaults.c watches and which of its calls fails, for a test executable that links it (the tests of
// FileCallFault in WriteFaults.h). A program that preloads the library is told the same through its
// environment instead (FileFaults.h).

#ifdef __cplusplus
extern "C" {
#endif

// The kinds of call counted (FileCallFault's, in its order).
enum FileFaultCall {
    kFileFaultOpen,    // open, open64, openat, openat64
    kFileFaultRead,    // read, pread, pread64, fread
    kFileFaultWrite,   // write, writev
    kFileFaultSync,    // fsync, fdatasync
    kFileFaultMode,    // fchmod
    kFileFaultRename,  // rename, renameat, renameat2
    kFileFaultLink,    // link
    kFileFaultClose,   // close
    kFileFaultUnlink,  // unlink, unlinkat
    kFileFaultMkdir,   // mkdir, mkdirat
    kFileFaultList,    // opendir, scandir, scandir64 (a folder listed), readdir, readdir64 (of a folder opened so)
    kFileFaultStat,    // stat, stat64, fstatat, fstatat64 and statx following links, __xstat (examined by its path)
    kFileFaultLstat,   // lstat, lstat64, fstatat, fstatat64 and statx not following links, __lxstat
    kFileFaultFstat,   // fstat, fstat64, __fxstat (an open file examined: its size, its kind)
    kFileFaultSeek,    // lseek, lseek64, fseek, fseeko, fseeko64, ftell, ftello, ftello64 (a place measured or set)
    kFileFaultAccess,  // access, faccessat, eaccess, euidaccess
    kFileFaultCallCount
};

// As a plan's error: a read gives 0 bytes, as at the end of the file, before the file's end (a file cut by
// another program, a network or FUSE file system that falters).
enum { kFileFaultEarlyEnd = -1 };
// As a plan's error: the call does not fail, but what is at the path it names changes kind just before it is
// made, as another program may change it between a folder's walk and an opening: it becomes a FIFO that
// nobody writes, an empty folder, or a link that leads to itself (a loop). A file there is removed first; a
// folder there is renamed aside to its path + "~". A call that names no path (a read, an fstat) goes on as
// it is.
enum { kFileFaultBecomesFifo = -2, kFileFaultBecomesFolder = -3, kFileFaultBecomesLoop = -4 };
// As a plan's error, in a test executable that links the library: the call does not fail, but the plan's change
// runs just before it (on the caller's thread, its own calls neither counted nor failed), so that a test can
// change anything at that very point: switch a link to another file, swap a folder for a link.
enum { kFileFaultRunsChange = -5 };

struct FileFaultPlan {
    // The files watched: those whose path, as the caller names it, holds this text (a rename or a link is
    // watched when either of its paths is). Copied when armed.
    const char* path;
    // A bit (1 << FileFaultCall) for each kind whose nth call fails, each counted on its own.
    unsigned calls;
    // Which watched call of those kinds fails, from 1; 0 for none (the calls are only counted).
    long nth;
    // For a kind whose entry is above 0, which of its calls fails in place of nth.
    long nthOf[kFileFaultCallCount];
    // That call and every later one of its kind fail too (a disk that stays broken).
    int from;
    // The errno value the call fails with; 0 makes a read or a write short (half of what it is asked) and
    // fails any other call with EIO; kFileFaultEarlyEnd makes a read end early (it gives 0 bytes, as at the
    // file's end, whatever the file still holds) and fails any other call with EIO; kFileFaultBecomes...
    // changes the kind of the file at the call's path instead (see above).
    int error;
    // After a short write, every later write to that file fails with ENOSPC (a disk that filled up during
    // the write), and a write of one byte, which cannot be short, fails so too. Otherwise the caller must
    // go on with the rest.
    int fullAfterShort;
    // A watched rename that exchanges two names (renameat2's RENAME_EXCHANGE) fails with EINVAL, as on a file
    // system that cannot exchange names (NFS, FAT).
    int noExchange;
    // The call due does not fail: the process stops (SIGSTOP) before it makes it, and makes it once it is
    // let go on (SIGCONT), so that a test can do something at that very point (run another program).
    int pause;
    // With kFileFaultRunsChange: what runs just before the call due, given changeData.
    void (*change)(void* data);
    void* changeData;
};

// Starts watching as planned, with every count at 0 and nothing fired; replaces the plan before. Other
// threads may make calls meanwhile (a file manager's thread): they meet the old plan or the new one.
void FileFaultsArm(const struct FileFaultPlan* plan);
// Stops watching: every call goes straight on.
void FileFaultsDisarm(void);
// The watched calls of a kind made since the plan was armed.
long FileFaultsCount(enum FileFaultCall call);
// Whether a call was failed since the plan was armed.
int FileFaultsFired(void);
// "open", "read", "write", "fsync", "mode", "rename", "link", "close", "unlink", "mkdir", "list", "stat",
// "lstat", "fstat", "seek", "access".
const char* FileFaultsCallName(enum FileFaultCall call);

#ifdef __cplusplus
}
#endif
