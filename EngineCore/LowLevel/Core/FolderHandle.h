#pragma once
// A folder resolved once and held open by its descriptor. What the player makes, replaces, renames or deletes
// below a folder of a game (its save folder, its cache folder, the data folder a copy goes to) and what a
// launch finds in the folder of a game's pack is reached from the descriptor held here, never by the folder's
// path again: a link made, or a folder swapped for one, after the folder was opened cannot send a write, a
// rename, a deletion or a read elsewhere.
//
// - The folder itself is found as the system finds its path when it is opened: a user's link for the data
//   folder or for a game's folder is followed then, once.
// - Below it no link on the way is followed: a name whose folder is a link (or becomes one) fails with
//   FileUtils::kSymbolicLink. A file's own place is taken as its kind says (FilePlace): a file the player
//   keeps may be the user's link, which stays one (what it leads to is replaced); a file a game names or the
//   cache makes may be a regular file only.
// - A file the player makes for a while (a save's scratch file, a download's ".part") gets a name of its own
//   that it creates exclusively (CreateScratch): a name that is there already, whatever it is (a user's file,
//   a link), is never written through, replaced or deleted; another name is taken.
// - A deletion deletes a regular file only (never a folder, a link, a FIFO or a device) and, given the file
//   the player made, only that very file.
//
// FileUtils' writers by path (WriteFileReplacing, ReplaceFile) hold the folder of their path this way for
// the length of one save. What the player reads of a file it also writes goes through the folder that the
// write goes through (OpenForReading, OpenFile), so that the two always meet one file. All operations are const, report failure by their result with errno (or the
// result) set as FileUtils does, allocate nothing but the text of a link they follow, and may be called from
// any thread on a handle that no one opens or closes meanwhile.

#include <cerrno>
#include <cstdint>
#include <cstdio>

struct stat;

namespace EngineCore {

class Buffer;
class String;
template <typename T, uint8_t Tag> class Array;

class FolderHandle {
public:
    /// How a file's own place is taken when it is written.
    enum FilePlace : uint8_t {
        /// A file the player keeps (an environment, the configuration): a link there is the user's and stays,
        /// and what it leads to is replaced (its folder as the system finds it); a character device or FIFO
        /// there is written in place without waiting; a block device or socket is refused (ENOTSUP).
        kSavedFile,
        /// A file a game names or the cache makes: a link there (kSymbolicLink) or anything but a regular file
        /// (kNotRegularFile) refuses the write.
        kRegularFile,
    };
    /// The longest scratch name CreateScratch makes: the name, "." and kScratchMarkLength characters, and a
    /// suffix of at most 8.
    static constexpr uint32_t kScratchMarkLength = 6;

    FolderHandle() = default;
    /// Lets the folder go.
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    /// Holds the folder at path, resolved as the system resolves it now (its links followed); with create,
    /// made first with its parents (FileUtils::CreateDirectory, which logs a folder it cannot make). 0, or why
    /// not (errno); what was held before is let go either way, and until a later Open every operation fails
    /// with that reason.
    int Open(const String& path, bool create);
    /// Holds the folder that other holds, by a descriptor of its own: 0, or why not.
    int Share(const FolderHandle& other);
    /// Lets the folder go: operations fail with EBADF until it is opened again.
    void Close();
    bool IsOpen() const { return m_descriptor >= 0; }
    /// The descriptor held (O_PATH), -1 when none is.
    int GetDescriptor() const { return m_descriptor; }

    /// Writes bytes as the whole file at name below the folder ('/' between the folders on the way, none of
    /// them followed): into a scratch file made beside it (CreateScratch, suffix ".tmp"), flushed to the disk,
    /// then renamed over it, so that a failed or interrupted write leaves the previous file whole. place says
    /// what may be at the file's own place. The new file keeps the mode of the one it replaces, and its owner
    /// and group where the process may give them; where there is none, those of like when given. True when the
    /// new bytes are in place; on failure errno says why (a place that cannot be examined is never taken for
    /// an empty one), and nothing the player did not make is removed.
    [[nodiscard]] bool WriteFileReplacing(const char* name, const Buffer& bytes, FilePlace place,
                                          const struct stat* like = nullptr) const;
    /// Creates a scratch file for name (directly in the folder) exclusively, never through a link: name +
    /// suffix, or, when that is there, name + "." + kScratchMarkLength letters and digits + suffix, as many
    /// tries as it takes. Returns its descriptor, open for writing (close-on-exec), with its name in made
    /// (room for 256 bytes) and, when info is given, what it is (its device and inode); -1 with errno set.
    int CreateScratch(const char* name, const char* suffix, char* made, struct stat* info = nullptr) const;
    /// Puts the scratch file made by CreateScratch (open as descriptor, named scratch) in place of name, both
    /// directly in the folder: it takes the mode, owner and group of the regular file it replaces, is flushed
    /// to the disk, and takes the name. Only a regular file is replaced: a link there (kSymbolicLink) or
    /// anything else (kNotRegularFile) refuses it. False, with errno set and the scratch file left for the
    /// caller, when it is not in place.
    [[nodiscard]] bool PutInPlace(int descriptor, const char* scratch, const char* name) const;
    /// Deletes the file at name below the folder when it is a regular file and, with made, the very file made
    /// (same device and inode; else FileUtils::kReplacedMeanwhile). 0, or why not: kSymbolicLink and
    /// kNotRegularFile for what is no regular file there (a folder is never removed, a link never followed),
    /// ENOENT when nothing is there, the system's reason.
    int DeleteRegularFile(const char* name, const struct stat* made = nullptr) const;
    /// Opens the file at name below the folder for reading, no link followed on the way, never waiting (a
    /// FIFO is refused, not opened for long). Its own place is taken as place says: a regular file only, no
    /// link at it (kRegularFile); or, for a file the player keeps, also the user's link there, followed as the
    /// system follows it, and the null device, which reads as empty (kSavedFile; a folder there gives EISDIR).
    /// Its descriptor (close-on-exec), or -1 with errno: kSymbolicLink, kNotRegularFile, ENOENT only when the
    /// system answered so twice (kNotFoundThoughThere when it finds the file there meanwhile), the system's
    /// reason.
    int OpenForReading(const char* name, FilePlace place = kRegularFile) const;
    /// Appends the names of what the folder holds directly ("." and ".." left out), in no set order. 0, or why
    /// it cannot be listed (ENOMEM when the heap refused a name: names then holds those before it).
    int ListNames(Array<String, 0>& names) const;
    /// OpenForReading as a stream ("rb"), which the caller closes; null with errno set.
    std::FILE* OpenFile(const char* name, FilePlace place = kRegularFile) const;

private:
    int m_descriptor = -1;
    int m_error = EBADF;  // why no folder is held
};

}  // namespace EngineCore
