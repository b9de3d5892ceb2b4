#pragma once
// The engine's operations on the host file system other than reading and writing content: opening a file
// without waiting, existence, size and modification time of a file, deleting files, creating folders with
// their parents, listing folders and files, and normalising folder paths. Paths use '/' between folders.
// All operations are static and report failure by their result; only CreateDirectory logs.
//
// Nothing here waits for a file to be opened: a FIFO (or a device) in a file's place would hold the
// program for ever on a plain opening. Files are read only when they are regular files.
//
// An examination of a file that fails (a stat, an lstat, an fstat, a listing: an I/O error, a network or FUSE
// file system that falters) is a failure with the system's reason, never a missing file, an empty one or one
// of another kind: "No such file or directory" counts only when it is answered twice, as it may be once for
// a file that is there.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct stat;

namespace EngineCore {

class Buffer;
class String;
template <typename T, uint8_t Tag> class Array;

class FileUtils {
public:
    /// Date and time of a file, in the C library's counting: the month counts from 0 (January is 0) and
    /// the day of the week from Sunday; milliseconds are 0 when the time comes from the file system.
    struct FileTime {
        uint16_t year = 0;
        uint16_t month = 0;
        uint16_t dayOfWeek = 0;
        uint16_t day = 0;
        uint16_t hour = 0;
        uint16_t minute = 0;
        uint16_t second = 0;
        uint16_t milliseconds = 0;
    };

    /// The errno value of a file refused for being no regular file (a FIFO, a device, a socket): no system
    /// error has it; FileReport says "not a regular file" for it.
    static constexpr int kNotRegularFile = -1;
    /// The errno value of a read that ended (the system gave no more bytes, as at the file's end) before the
    /// size the file was measured at: a failed read, never the whole file. Reason says "it ended before
    /// its size was read".
    static constexpr int kEndedEarly = -2;
    /// The errno value of an opening that the system answered "No such file or directory", twice, for a file
    /// that is there all the same: a file that cannot be read, never a missing one.
    static constexpr int kNotFoundThoughThere = -3;

    /// The text of a failure: the system's reason for an errno value, the texts above for the project's own.
    static const char* Reason(int error);
    /// Whether what was examined (info) is the null device, which reads as empty at once: a file linked to it
    /// (a configuration kept from being saved) reads as an empty one, where every other device may never end
    /// or never answer.
    static bool IsNullDevice(const struct stat& info);
    /// Whether an opening's errno says that no file is there (none, a path through a file, a folder in its
    /// place), rather than a file that is there and cannot be read.
    static bool IsMissing(int error);

    /// fopen with mode "r", "w" or "a" (and their "b" forms), never waiting to open: the file is read only
    /// when it is a regular file or the null device, which reads as empty (a folder gives EISDIR, anything
    /// else kNotRegularFile); a character device or FIFO is written in place without waiting, as
    /// WriteFileReplacing writes one (a FIFO nobody reads fails at once with ENXIO, and a write it does not
    /// take fails with EAGAIN); a block device or socket is refused (ENOTSUP). Close-on-exec. Null with errno
    /// set when it cannot be opened; for reading, ENOENT only when the file is not there (an opening that
    /// finds no file where one is gives kNotFoundThoughThere).
    static std::FILE* OpenFile(const char* path, const char* mode);
    /// 0 when count descriptors (at most 16) can be had at once now; otherwise why not: EMFILE when the
    /// process has used up its own (ulimit -n), ENFILE when the system has. Asked after a failure that a
    /// library does not explain, with what the library needed.
    static int DescriptorShortage(uint32_t count = 1);
    /// Examines what is at path (stat, or lstat when followLinks is clear) into info: 0, or why it cannot be:
    /// ENOENT only when the system answered so twice (a name replaced on the way, a file system that falters
    /// may answer it once for a file that is there), else the system's reason.
    static int Examine(const char* path, struct stat& info, bool followLinks = true);
    /// The size of an open file, measured now (its bytes; 0 for the null device; 0xFFFFFFFF for 4 GiB or
    /// more). False, with errno set, when it cannot be measured: never an empty file.
    static bool Measure(std::FILE* file, uint32_t& size);
    /// Reads count bytes of the descriptor from offset on into bytes, reading on after a short or an
    /// interrupted read: 0, with done below count only at the file's end, or the reason the read failed
    /// (done then says how many came).
    static int ReadFully(int descriptor, uint64_t offset, void* bytes, size_t count, size_t& done);
    /// Whether the system takes path whole (its bytes and the NUL within PATH_MAX): a file whose path is longer
    /// may be made through a folder held (FolderHandle), but no reader that is handed its path reaches it.
    static bool PathFits(const String& path);
    /// True when the file can be opened for reading (OpenFile's rule: a regular file or the null device).
    static bool FileExists(const String& path);
    /// The file's size in bytes (0xFFFFFFFF for a file of 4 GiB or more). False, with errno set, when it
    /// cannot be examined (Examine).
    static bool GetFileSize(const String& path, uint32_t& size);
    /// The file's modification time in local time. False, with errno set, when it cannot be examined.
    static bool GetFileModificationTime(const String& path, FileTime& time);
    /// -1, 0 or 1: compares year, month, day, hour, minute, second and milliseconds in that order
    /// (the day of the week takes no part).
    static int CompareFileTime(const FileTime& a, const FileTime& b);
    /// Removes the file (unlink: never a folder); the outcome is not reported.
    static void DeleteFile(const String& path);
    /// Creates the folder and every missing folder above it, a path of any length the system takes. True
    /// when the folder exists afterwards; false with errno set (ENAMETOOLONG past the system's limit) when a
    /// folder on the way cannot be made.
    [[nodiscard]] static bool CreateDirectory(const String& path);
    /// Appends the names of the sub-folders of folder, in descending name order. True when it appended one;
    /// otherwise errno is 0 when the folder holds none, or says why it cannot be listed.
    static bool ListDirectories(const String& folder, Array<String, 0>& names);
    /// Appends the names in the folder of pattern ("folder/*" or "folder/*.ext", three-character
    /// extensions only), in descending name order. True when it appended one; otherwise errno is 0 when the
    /// folder holds none, or says why it cannot be listed.
    static bool EnumerateFiles(const String& pattern, Array<String, 0>& names);
    /// Removes a leading "file://" and one trailing '/' (a lone "/" stays).
    static void NormalizeFolderPath(String& path);
    /// The same as NormalizeFolderPath.
    static void NormalizePath(String& path);
    /// True when name may be joined to a folder and stay inside it: no leading '/' and no ".." component.
    static bool StaysInsideFolder(const String& name);
    /// The errno value of a path refused for a symbolic link on it where none may be (a file a game names):
    /// Reason says "it is a symbolic link".
    static constexpr int kSymbolicLink = -20;
    /// Whether a file may be written (or read) at folder + "/" + name without leaving folder through a link:
    /// 0 when none of the folders that name adds is a symbolic link, nor, with withFile, the file itself,
    /// which must then be a regular file where it is there; else kSymbolicLink or kNotRegularFile, with at
    /// set to the path found so, or the system's reason when a part cannot be examined (never taken for
    /// one that is not there). Nothing is followed, and folder itself is not looked at; what is not there
    /// passes (a write there fails as it would).
    static int CheckPathBelow(const String& folder, const String& name, bool withFile, String& at);
    /// The errno value of a name a game gives that would leave its folder (empty, absolute, a ".."
    /// component, or naming the folder itself): Reason says "it leaves its folder".
    static constexpr int kOutsideFolder = -21;
    /// The errno value of a name whose first part its folder keeps for itself: Reason says "it is kept by
    /// the player".
    static constexpr int kReservedName = -22;
    /// The errno value of a file that is no longer the one opened or made (moved, removed or replaced since):
    /// Reason says "it was moved or replaced while it was open".
    static constexpr int kReplacedMeanwhile = -23;
    /// The one mapping of a name a game gives for a file to its place in a folder (a file of the data
    /// folder it copies to or reads, an environment or a screenshot in its save folder, a pack it launches),
    /// writing and reading alike: path = folder + "/" + name. 0 when it stays there: the name names
    /// something below the folder (not empty, not absolute, no ".." component, not the folder itself), its
    /// first part is none that reserved (when given) keeps, and CheckPathBelow passes. Otherwise
    /// kOutsideFolder, kReservedName (at: that first part), kSymbolicLink or kNotRegularFile (at: the path
    /// found so), or the system's reason for a part that cannot be examined (at: that part); ENOMEM when
    /// the heap refused a block on the way (path and at may then be cut short).
    static int PlaceInFolder(const String& folder, const String& name, bool withFile,
                             bool (*reserved)(const char* part, size_t length), String& path, String& at);
    /// An absolute form of path, made by its text alone (links are not followed): the current folder in
    /// front of a relative one, then "." parts, empty parts and ".." parts with the part before them left
    /// out. Empty when the current folder cannot be had.
    static String LexicalPath(const String& path);
    /// The absolute path that the system reaches for path, as realpath finds it: a relative path taken from
    /// the current folder as the system gives it, every symbolic link on the way and at the end followed,
    /// "." and empty parts left out, and a ".." taking off the part before it as the system finds that part
    /// (after its links). Parts that are not there are kept by their text, so that a file not made yet has a
    /// place too. 0, or why not: ELOOP past 40 links, ENOMEM when the heap refused a block, the system's
    /// reason when a part cannot be examined or a link cannot be read (resolved is then empty).
    static int ResolvePath(const String& path, String& resolved);
    /// Follows the links at path to the path a write lands on (path itself when it is no link, or no file is
    /// there). False, with errno set, when a link on the way cannot be examined or read (an I/O error), and
    /// with ELOOP after 40 links: a link is never taken for a plain file.
    static bool FollowLinks(const String& path, String& target);
    /// Writes bytes as the whole file at path: into a scratch file of the player's own beside it (path + ".tmp",
    /// or, when that name is there, another made for it: FolderHandle::CreateScratch), flushed to the disk,
    /// then renamed over it, so that a failed or interrupted write leaves the previous file whole, and no name
    /// the player did not make is written through, replaced or deleted. The folder of path is held for the
    /// whole save (FolderHandle). A link at path stays: what it leads to is replaced. A character device or
    /// FIFO there is written in place, without waiting (a FIFO nobody reads fails with ENXIO); a block device
    /// or socket is refused (ENOTSUP). The new file keeps the mode of the one it replaces, and its owner and
    /// group where the process may give them; where there is none, those of like when given (the old file,
    /// moved aside). True when the new bytes are in place; on failure errno says why (a place that cannot be
    /// examined is never taken for an empty one). Every file the client saves over an older one by its path
    /// goes through here; the files of a game's folders go through the folder's FolderHandle.
    [[nodiscard]] static bool WriteFileReplacing(const String& path, const Buffer& bytes, const String* like = nullptr);
    /// Flushes the file at temporary (written beside path) to the disk and renames it over path, or over
    /// what a link at path leads to (copied beside that first when it lies on another file system); a
    /// character device or FIFO takes a copy in place, as WriteFileReplacing writes one. The new file keeps
    /// the mode, owner and group of the one it replaces, as WriteFileReplacing's does. On failure removes
    /// temporary, leaving path as it was, and errno says why. True when path holds the new file.
    [[nodiscard]] static bool ReplaceFile(const String& temporary, const String& path);
    /// Writes count bytes to the descriptor where it stands, reading on after a short or an interrupted write:
    /// false, with errno set, when they are not all written.
    [[nodiscard]] static bool WriteFully(int descriptor, const void* bytes, size_t count);
    /// The new file open as descriptor, which takes the place of old, takes old's owner and group where the
    /// process may give them (root may, a user only a group of its own) and its mode always, after them (a
    /// change of owner clears the set-user-ID bits): a file its user keeps private (0600) stays private,
    /// whatever the umask gives a new one. A file system without modes of its own (FAT) refuses the change:
    /// only a mode that stays other than old's fails (false, errno set).
    [[nodiscard]] static bool TakeOwnerAndMode(int descriptor, const struct stat& old);
    /// The absolute path of the file open as descriptor (opened: what it is, as its opening examined it), as
    /// realpath would find it: the name the system keeps for the open file (/proc/self/fd), or else path (the
    /// one it was opened by) resolved (ResolvePath), each taken only when it leads to that very file now (the
    /// same device and inode). 0, or why not: kReplacedMeanwhile when neither does (the file was moved,
    /// removed or replaced since it was opened, a link on the way switched), ENOMEM, the system's reason.
    static int NameOpenFile(int descriptor, const struct stat& opened, const String& path, String& resolved);
    /// One piece of what WriteWhole writes.
    struct Piece {
        const void* data;
        size_t size;
    };
    /// Writes the pieces one after the other where the descriptor stands, as one whole: when a regular file
    /// takes only a part of them at its end (a full disk, a file-size limit), the part is cut off again and
    /// the descriptor's place put back, so that the file ends as it did before (a line never ends in
    /// pieces). A file that another writer has grown past them meanwhile keeps the part, and so do bytes
    /// written over older ones. True when all were written; otherwise errno says why. Waits as the
    /// descriptor does. kept, when given, receives the bytes of them that stayed (all of them, or on
    /// failure the part that was not cut off again).
    [[nodiscard]] static bool WriteWhole(int descriptor, const Piece* pieces, uint32_t count, size_t* kept = nullptr);
    /// Whether a pipe or FIFO written without waiting takes size bytes whole now. It takes up to PIPE_BUF
    /// bytes whole or not at all, but a longer write in part, as far as its pages go: such a write must wait
    /// until the pipe surely has the pages for all of it, or, longer than the pipe, until it is empty. The
    /// pages that unread bytes take are not told, but writes fill them half on average at least (a write
    /// goes on in the last page when its first bytes fit there), and the first and last page may hold a
    /// byte or two. True for any other descriptor.
    static bool PipeTakesWhole(int descriptor, size_t size);
    /// Writes count bytes over those of the regular file open as descriptor from offset on, in place (the file
    /// keeps its other bytes and does not grow past them). False when it is no regular file or is shorter than
    /// offset + count, or the bytes are not all written; errno says why.
    [[nodiscard]] static bool OverwriteBytes(int descriptor, uint32_t offset, const void* bytes, uint32_t count);
    /// Not available on this platform: does nothing and returns false.
    [[nodiscard]] static bool CopyFile(const String& source, const String& destination);
    /// Not available on this platform: does nothing and returns false.
    [[nodiscard]] static bool DeleteDirectory(const String& path);
};

}  // namespace EngineCore
