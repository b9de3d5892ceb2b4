#pragma once
// Builds ".kvk" pack files: a 25-byte header, a scrambled directory and the stored bytes of every entry.
// The player only reads packs; this writer makes them for the tests and the demo game. It is written from
// the byte layout alone and shares nothing with the player's reader, so one misreading cannot hide in both.
//
// Versions it writes (the whole version byte decides, so 0x15 behaves as 5):
//   0-1  entries NRV2B (literal runs only), no directory checksum, key chosen by the caller;
//   2    as 1, and the key word is the CRC-32 of the plain directory;
//   3    entries zlib, key stream continues from the directory through the data area;
//   4    as 3, each entry scrambled from phase 0;
//   5+   as 4, and entries may be streamable: stored as they are, only their first 4,096 bytes scrambled.
//        A pack that holds one says which entries are: its header block (the 8 bytes after the block length,
//        which readers of the format skip) is "OruRawF1", and each streamable entry has bit 15 (0x8000) of
//        its flag word set, which those readers keep without looking at it. Other packs keep a block of
//        zeros, as this writer wrote them before, so that no pack made before is taken for one that says so.

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct stat;

namespace PackTools {

/// Where a program puts a file that it writes whole: the place at path, its links followed, so that a link
/// keeps pointing where it did and what it points to gets the new file. A character device or a FIFO there
/// (/dev/null, a named pipe) is written in place, never replaced by a file; so is the standard output
/// (/dev/stdout, or the file the output was sent to), at its own descriptor, as `cat` writes it.
struct OutputPlace {
    std::string target;           ///< path with its links followed (path itself when it is no link)
    bool direct = false;          ///< a character device, a FIFO or the standard output: written in place
    bool standardOutput = false;  ///< the standard output: written at its descriptor's offset (OpenInPlace)
};

/// Finds the place of path. False, with the line that says why in error ("cannot write <path>: it is a block
/// device", "...: Is a directory", or the system's reason when the place or a link on the way cannot be
/// examined: a place never taken for an empty one), when nothing may be written there.
bool FindOutputPlace(const std::string& path, OutputPlace& place, std::string& error);

/// Opens a direct place for writing, a descriptor of its own for the caller to close: the standard output's
/// descriptor duplicated, so that what is written goes where the output stands (after what the shell wrote
/// there before, appending where it appends) and nothing there is truncated or replaced; or the device or
/// FIFO, opened as it is. -1 with errno set when it cannot.
int OpenInPlace(const OutputPlace& place);

/// Writes a file whole at path: through a new file of its own beside its target (see FindOutputPlace and
/// TemporaryFiles::Create), flushed to the disk and renamed over the target once whole (its folder held
/// meanwhile: FoldersHeld), so that a failed write leaves an earlier file as it was and a second run writing
/// the same file at the same time leaves one run's file whole; a character device, a FIFO or the standard
/// output is written in place (OpenInPlace); the new file is held for removal at a stop (TemporaryFiles).
/// write gets the open descriptor and fills it, or returns false with its own line in error. False, with
/// "cannot write <path>: <the system's reason>" in error, when it cannot; nothing is left under the new
/// file's name then.
[[nodiscard]]
bool WriteWholeFile(const std::string& path, const std::function<bool(int descriptor, std::string& error)>& write,
                    std::string& error);

/// The new files that a program holds under temporary names while it writes ("OUT.x7Gq2M.tmp"). It removes
/// them itself when a write fails; once RemoveOnStop was called, a stop signal that ends it first removes
/// them too, so that a build stopped by Ctrl-C leaves none behind.
namespace TemporaryFiles {

/// Takes over SIGINT, SIGTERM, SIGHUP and SIGPIPE, those that the caller did not ignore (SIGHUP under
/// nohup stays ignored): such a signal removes the files held, then ends the program as it would have
/// ended it, by that signal. Called by a program's main thread before it starts another, as the first thing
/// it does; the signals are handled on that thread.
void RemoveOnStop();
/// Makes a new file for writing beside place, under a name of this run's own: place, a dot, six random
/// letters and digits, ".tmp" (NewFileOf tells such names). A name in use, another run's new file or a link
/// planted there, is never taken (O_EXCL). Holds the file from the moment it is there. The descriptor, with
/// the file's name in path, or -1 with errno set when it cannot be made (nothing is held then).
int Create(const std::string& place, std::string& path);
/// Holds a scratch folder of the run (folder: a path that outlives the hold), which goes too when memory runs
/// out in the engine (EndOutOfMemory); null lets go of it. One at a time.
void HoldFolder(const char* folder);
/// Lets go of a file that Create made; removes it when remove is set (a file that took its place under
/// another name is kept).
void Release(const std::string& path, bool remove);

/// Holds the stop signals back on this thread while it lives, for work that must be finished before the
/// program may end: files that change places one after the other, a scratch folder made and removed. A
/// signal that comes meanwhile ends the program when the work is done.
class StopsHeldBack {
public:
    StopsHeldBack();
    ~StopsHeldBack();
    StopsHeldBack(const StopsHeldBack&) = delete;
    StopsHeldBack& operator=(const StopsHeldBack&) = delete;

private:
    sigset_t m_before;
};

}  // namespace TemporaryFiles

/// Whether name is the name of a new file that TemporaryFiles::Create makes beside a file named base (in
/// the same folder), "base.x7Gq2M.tmp", or the one that earlier versions made, "base.tmp"; base is set.
bool NewFileOf(const std::string& name, std::string& base);

/// Holds the folders that files are put in while they take their places, so that the files of two runs
/// into one folder take their places one run's after the other's, and the files that one run puts in place
/// together stay together: each folder is locked (flock), in one order whatever the caller's, waiting while
/// another run holds it. Released when it goes.
class FoldersHeld {
public:
    FoldersHeld() = default;
    ~FoldersHeld();
    FoldersHeld(const FoldersHeld&) = delete;
    FoldersHeld& operator=(const FoldersHeld&) = delete;
    /// Holds the folder of each of targets (paths with their links followed: OutputPlace::target). False
    /// with errno set when one cannot be opened or locked (those held stay held until it goes).
    [[nodiscard]] bool Hold(const std::vector<std::string>& targets);

private:
    std::vector<int> m_folders;
};

/// Writes count bytes to the descriptor, whatever the writes take at a time (waiting for room when it was
/// opened without waiting). False with errno set when it cannot.
[[nodiscard]] bool WriteAll(int descriptor, const uint8_t* bytes, size_t count);

/// Whether path leads to the file that the standard output is (the same device and inode): /dev/stdout,
/// /dev/fd/1, or the file the output was sent to. Whatever a program writes there goes into that file, so a
/// program whose output is there says its own lines on the standard error. False, with the system's reason
/// in failure (when given; 0 otherwise), when path or the standard output cannot be examined.
bool IsStandardOutput(const std::string& path, int* failure = nullptr);

/// Runs a command-line program's whole work, body (which returns the exit status), from the first line of
/// main: it opens the standard streams that are closed, takes over the stop signals (TemporaryFiles::
/// RemoveOnStop) and ignores SIGXFSZ (a write past a file-size limit fails and is told), then runs body.
/// Memory that runs out anywhere in it ends the program with the one line "<program>: Cannot allocate
/// memory" and status 1, after the new files were removed on the way: never an abort. Some memory is held
/// back from the start for that end (the exception that says memory ran out needs a block itself); when
/// even that cannot be had, the line is said at once.
int RunTool(const char* program, int argc, char** argv, int (*body)(int argc, char** argv));

/// A tool's out-of-memory rule from its very first code on: called by a static initialiser of the highest
/// priority in the tool's main.cpp, before any other of its static initialisers. A block of the C++ library
/// that the heap refuses gives back the reserve and is asked again (EngineCore::Memory::InstallNewHandler);
/// refused again before RunTool, it ends the program with the one line "<program>: Cannot allocate memory",
/// status 1. One of the engine's own blocks refused so ends it through EndOutOfMemory.
void TakeOverOutOfMemory();
/// The end of a tool that memory ran out for in one of the engine's own blocks, on any thread: its new files
/// and its scratch folder go, then the one line "<program>: Cannot allocate memory", status 1 (nothing that
/// takes memory; no destructor runs).
[[noreturn]] void EndOutOfMemory();

/// Removes folder and everything below it, links not followed, taking no memory. 0, or the reason of the
/// first part that stays.
int RemoveFolder(const char* folder);

/// Ends a command-line program: writes out to the standard output and err to the standard error, each
/// whole or not at all on a file (the player's way, EngineCore::FileUtils::WriteWhole), and returns code.
/// out that cannot be written whole, or its output closed, fails a run that went well: 1, with the line
/// "<program>: cannot write <outName>: <the system's reason>" on the standard error, outName saying what
/// out holds ("the usage", "the report that out.kvk was written"). So does err that cannot be written
/// whole (with nothing left to say it on). A failed run keeps its code.
int EndProgram(const char* program, int code, const std::string& out, const std::string& outName,
               const std::string& err);

/// The files that a folder walk must not pack: a program's own outputs, and the new files it writes them
/// through, when they lie in one of its input folders. Each is known by the identity of its folder on the
/// file system (device and inode) and its name in it, so that every path that leads to it matches, links
/// included; an output that exists is known by its own identity too.
class FileSet {
public:
    /// What a walk does with a file.
    enum Verdict {
        kPack,      ///< none of the set: packed
        kLeaveOut,  ///< an output (a pack of an earlier run) or its new file: left out
        kRefuse,    ///< an output's place holds a file that is no pack: it is content the output would destroy
    };
    /// Adds the output at path and the new files it is written through (NewFileOf), at path and at the target
    /// of its links; with earlierAside, also path + ".earlier", where an earlier output is put aside on a
    /// file system that cannot exchange names (the game builder's packs). An output that does not exist yet
    /// need not; when its folder does not, or its path cannot be followed (a loop, too long), there is nothing
    /// to leave out for it. An output that cannot be examined is refused when a walk meets it. False, with
    /// errno set, when a link on the way or a folder cannot be examined (an I/O error): what to leave out is
    /// then not known.
    [[nodiscard]] bool AddWithTemporary(const std::string& path, bool earlierAside = false);
    /// The verdict on the file named name in the folder of the given identity, whose own identity (links
    /// followed) is file when it exists. A refusal gives the line that says why in refusal: "the pack to
    /// write, <output>, is one of the inputs", or "cannot read <output>: <the system's reason>" for an
    /// output whose start could not be read, which may be a pack or content (so it is kept).
    Verdict Judge(uint64_t folderDevice, uint64_t folderInode, const std::string& name, const struct stat* file,
                  std::string& refusal) const;

private:
    struct Output {
        std::string path;            // as given
        bool exists = false;         // a regular file is there
        bool pack = false;           // and it starts as a pack does
        int unreadable = 0;          // or the reason its start could not be read
        uint64_t device = 0, inode = 0;
    };
    std::vector<Output> m_outputs;
    // (folder device, folder inode, name) -> the output's index, and whether the name is that of a new file
    // an earlier version wrote it through (".tmp") or of an earlier output put aside (".earlier").
    std::map<std::tuple<uint64_t, uint64_t, std::string>, std::pair<size_t, bool>> m_names;
};

/// Reads the whole file at path into bytes. False, with "cannot read <path>: <the system's reason>" in
/// error and errno set, when it cannot.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

/// One file to put into a pack.
struct PackEntry {
    std::string name;           ///< name inside the pack, '/' between folders
    std::vector<uint8_t> data;  ///< the file's content, when it is given in memory
    std::string path;           ///< else the file the content is read from, a block at a time, as it is packed
    bool held = false;          ///< data holds path's content, read whole before the pack is laid out (ReadNow)
    bool streamable = false;    ///< stored raw for window reads (version 5 and above only)
    uint16_t flags = 0;         ///< the entry's flag word, copied into the directory
    uint32_t gap = 0;           ///< unused bytes laid before the entry's stored bytes
};

/// How a pack is laid out.
struct PackOptions {
    uint8_t version = 5;        ///< the header's version byte
    uint32_t key = 0x9E3779B9;  ///< scramble key below version 2 (from 2 on the directory CRC is the key)
    uint32_t keyAdd = 0;        ///< added to the directory CRC (from version 2), for readers in a checking mode
    uint32_t directoryPadding = 0;  ///< zero bytes after the last directory entry (readers ignore them)
    /// Whether a pack that holds a streamable entry says which entries are (see the versions above); false
    /// writes packs as this writer did before (and the system's tool chain does), for tests of readers.
    bool markRawEntries = true;
};

/// Collects entries and lays them out as one pack image.
class PackWriter {
public:
    explicit PackWriter(const PackOptions& options = PackOptions());

    /// Adds an entry. False (nothing added) for a streamable entry below version 5, or flags holding bit 15,
    /// which the writer sets itself on streamable entries (unless the options say not to mark them).
    bool AddEntry(const std::string& name, const std::vector<uint8_t>& data, bool streamable = false,
                  uint16_t flags = 0, uint32_t gap = 0);
    /// Adds the content of a file on disk under the given name. The file is read when the pack is laid out,
    /// a block at a time, so a file of any size takes little memory; a named pipe or a device is read now,
    /// whole. False, with "cannot read <path>: <the system's reason>" in error, when it cannot be opened or
    /// examined now.
    bool AddFile(const std::string& name, const std::string& path, bool streamable = false,
                 std::string* error = nullptr);
    /// A test of an entry's name.
    using NameTest = std::function<bool(const std::string& name)>;
    /// Adds every regular file below a folder, named by its path relative to the folder, in name order,
    /// but those that leaveOut (when given) holds. Links are followed, to folders too; a folder link that
    /// leads back into a folder holding it (a loop) is refused. Files whose name streamable (when given)
    /// accepts are streamable. The walk keeps its folders on a list of its own, so folders nested to any
    /// depth take no stack. A file the walk found that is no longer a regular file when it is opened (a FIFO
    /// put in its place) "changed while it was packed", and is never waited for. False when a folder or file
    /// cannot be read or examined, at a loop, or at a file that leaveOut refuses, with one line in error
    /// naming it and the reason; nothing is added then.
    bool AddFolder(const std::string& folder, const NameTest& streamable, const FileSet* leaveOut = nullptr,
                   std::string* error = nullptr);
    /// Reads the files of the entries whose names which accepts, whole, now: the pack holds these very bytes,
    /// whatever becomes of the files meanwhile, so that what a caller checks of them (GetEntries) is what is
    /// packed. False, with "cannot read <file>: <the system's reason>" in error, when one cannot be read, or
    /// "<file> changed while it was packed" when it is no longer a regular file.
    bool ReadNow(const NameTest& which, std::string* error = nullptr);

    /// The entries added so far, in directory order.
    const std::vector<PackEntry>& GetEntries() const { return m_entries; }
    /// Whether a reader can find every entry. It finds entries by a key, the CRC-32 of the name (up to a NUL),
    /// and of two entries with one key only the first: two entries of one name, or of two names with one
    /// CRC-32 ("MMnrRoaxWq" and "MvUMMcNnWk"), cannot both be in a pack. False, with one line in error naming
    /// them, when some are: the names given more than once (the first five, then how many more), else the
    /// first two names, in name order, that share a CRC-32.
    bool CheckNames(std::string* error = nullptr) const;

    /// Lays the pack out. False (with a reason) when an entry cannot be read or compressed, or does not fit.
    [[nodiscard]] bool Build(std::vector<uint8_t>& out, std::string* error = nullptr) const;
    /// Writes the pack to an open descriptor, named name in messages. Every entry is read twice, a block at
    /// a time: once to learn the directory, which comes first, then to write it, so memory stays small
    /// whatever the entries' sizes. False, with one line in error ("cannot read <file>: ...", "cannot write
    /// <name>: ...", "<file> changed while it was packed"), when it cannot.
    [[nodiscard]] bool WriteTo(int descriptor, const std::string& name, std::string* error = nullptr) const;
    /// Writes the pack as the file at path (WriteWholeFile): a failed write leaves an earlier file at path
    /// as it was. False, with "cannot write <path>: <the system's reason>" in error, when it cannot.
    [[nodiscard]] bool WriteToFile(const std::string& path, std::string* error = nullptr) const;

    /// The NRV2B stream (UCL layout, 8-bit bit buffer) that holds the bytes as literals only.
    static std::vector<uint8_t> EncodeNrv2bLiterals(const uint8_t* bytes, size_t count);
    /// The reflected CRC-32 of the bytes (zlib's crc32).
    static uint32_t Crc32(const uint8_t* bytes, size_t count);

private:
    struct Layout;
    /// Takes bytes of the pack as they are made; false, with the line that says why in error, when it cannot.
    using Sink = std::function<bool(const uint8_t* bytes, size_t count, std::string* error)>;
    bool Add(const std::string& name, const std::string& path, bool streamable, bool walked, std::string* error);
    bool Plan(Layout& layout, std::string* error) const;
    bool Emit(const Layout& layout, const Sink& sink, std::string* error) const;
    bool Store(const PackEntry& entry, const std::function<bool(const uint8_t*, size_t)>& emit, uint64_t& expanded,
               std::string* error) const;

    PackOptions m_options;
    std::vector<PackEntry> m_entries;
};

/// The command-line program: oru-pack -o OUT [-v VERSION] [-k KEY] [-s SUFFIX]... [-C ROOT] INPUT...
/// (or --help, --version). Returns the process exit code: 2 for a bad command line, after one line saying
/// what is wrong; 1 when the pack cannot be written (memory that cannot be had included); messages go to
/// the given streams: the report of a pack written to the standard output (IsStandardOutput) goes to err.
/// outName, when given, receives what out holds for EndProgram ("the usage", "the version", "the report
/// that OUT was written").
int RunPackWriterCli(int argc, const char* const* argv, std::string* out, std::string* err,
                     std::string* outName = nullptr);

}  // namespace PackTools
