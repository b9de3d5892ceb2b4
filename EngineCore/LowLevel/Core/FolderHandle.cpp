#include "EngineCore/LowLevel/Core/FolderHandle.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

constexpr int kMaxLinks = 40;
constexpr uint32_t kMaxLinkBytes = 65536;  // far beyond PATH_MAX
constexpr int kScratchTries = 100;

// The place of a name below a folder: the folder that holds its last part (the handle's own, or one reached
// below it and owned here) and that part.
struct Place {
    int folder = -1;
    bool owned = false;
    char leaf[NAME_MAX + 1] = {};

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { Let(); }

    void Let() {
        if (owned) close(folder);
        owned = false;
        folder = -1;
    }
    // Takes a folder in place of the one held.
    void Take(int next, bool own) {
        Let();
        folder = next;
        owned = own;
    }
};

// Why a part below folder could not be opened without following it: a link there is named so.
int WhyNotOpened(int folder, const char* part, int error) {
    if (error != ENOTDIR && error != ELOOP) return error;
    struct stat info;
    if (fstatat(folder, part, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return FileUtils::kSymbolicLink;
    return error;
}

// Reaches the folder that holds the last part of name below the folder descriptor, opening each folder on the
// way without following it ("." and empty parts add nothing; the name stays below the folder by its text,
// which its caller has checked: a ".." part is refused here all the same). 0, or why not.
int Reach(int descriptor, const char* name, Place& place) {
    place.Take(descriptor, false);
    const char* part = name;
    for (;;) {
        while (*part == '/') ++part;
        const char* end = part;
        while (*end && *end != '/') ++end;
        const size_t length = static_cast<size_t>(end - part);
        const char* next = end;
        while (*next == '/') ++next;
        const bool last = *next == '\0';
        if (length == 0) return FileUtils::kOutsideFolder;
        if (length > NAME_MAX) return ENAMETOOLONG;
        char piece[NAME_MAX + 1];
        std::memcpy(piece, part, length);
        piece[length] = '\0';
        if (length == 2 && piece[0] == '.' && piece[1] == '.') return FileUtils::kOutsideFolder;
        if (length == 1 && piece[0] == '.') {
            if (last) return FileUtils::kOutsideFolder;
            part = next;
            continue;
        }
        if (last) {
            std::memcpy(place.leaf, piece, length + 1);
            return 0;
        }
        const int below = openat(place.folder, piece, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) return WhyNotOpened(place.folder, piece, errno);
        place.Take(below, true);
        part = next;
    }
}

// Examines what is at leaf in folder, a link not followed: 0, or why not; ENOENT only when the system
// answered so twice (FileUtils::Examine's rule).
int ExamineAt(int folder, const char* leaf, struct stat& info) {
    for (int asked = 0; asked < 2; ++asked) {
        if (fstatat(folder, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0) return 0;
        if (errno != ENOENT) return errno;
    }
    return ENOENT;
}

// Follows the link at place's leaf one step: place becomes the folder and name it leads to, the folder found
// as the system finds it (the link is the user's). 0, EAGAIN when it is no longer a link (examine again), or
// why not.
int FollowOneLink(Place& place, const struct stat& info, Buffer& text) {
    uint32_t room = static_cast<uint64_t>(info.st_size) < 255 ? 257 : static_cast<uint32_t>(info.st_size) + 2;
    ssize_t n = -1;
    for (;;) {
        if (!text.Reserve(room)) return ENOMEM;
        n = readlinkat(place.folder, place.leaf, reinterpret_cast<char*>(text.GetData()), room);
        if (n < 0 || static_cast<uint32_t>(n) < room || room > kMaxLinkBytes) break;
        room *= 2;
    }
    if (n < 0) return errno == EINVAL || errno == ENOENT ? EAGAIN : errno;
    if (n == 0) return EAGAIN;
    if (static_cast<uint32_t>(n) >= room) return ENAMETOOLONG;
    char* target = reinterpret_cast<char*>(text.GetData());
    target[n] = '\0';
    // Trailing slashes name no file to write.
    if (target[n - 1] == '/') return EISDIR;
    char* slash = std::strrchr(target, '/');
    const char* leaf = slash ? slash + 1 : target;
    const size_t length = std::strlen(leaf);
    if (length > NAME_MAX) return ENAMETOOLONG;
    char kept[NAME_MAX + 1];
    std::memcpy(kept, leaf, length + 1);
    if (slash) {
        // The link's folder part, found as the system finds it: from the root for an absolute one, else from
        // the link's own folder.
        if (slash == target) slash[1] = '\0';
        else *slash = '\0';
        const int folder = openat(place.folder, target, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return errno;
        place.Take(folder, true);
    }
    std::memcpy(place.leaf, kept, length + 1);
    return 0;
}

// Writes count bytes into the character device or FIFO at leaf, opened without waiting (a FIFO that nobody
// reads fails at once with ENXIO, a full one with EAGAIN), through the links there only with follow (a saved
// file's own, the user's). What was found there (found) being a block device or socket, or what is opened
// being no longer a device or FIFO, is refused (ENOTSUP). False with errno set.
bool WriteInPlace(int folder, const char* leaf, const struct stat& found, const uint8_t* data, size_t count,
                  bool follow) {
    if (!S_ISCHR(found.st_mode) && !S_ISFIFO(found.st_mode)) {
        errno = ENOTSUP;
        return false;
    }
    const int file = openat(folder, leaf, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (file < 0) return false;
    struct stat info;
    int error = fstat(file, &info) != 0                             ? errno
                : !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode) ? ENOTSUP
                : FileUtils::WriteFully(file, data, count)         ? 0
                                                                    : errno;
    if (close(file) != 0 && !error) error = errno;
    errno = error;
    return error == 0;
}

// Removes the scratch file a failed write made, only when it is still the one made; errno stays the failure's.
void RemoveMade(int folder, const char* name, const struct stat& made, int error) {
    struct stat now;
    if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino)
        unlinkat(folder, name, 0);
    errno = error;
}

// kScratchMarkLength characters of [0-9a-z], different at each call.
void MakeMark(char* mark) {
    static std::atomic<uint64_t> s_counter{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(getpid()) << 48);
    }
    bits += s_counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (uint32_t i = 0; i < FolderHandle::kScratchMarkLength; ++i) {
        mark[i] = kDigits[bits % 36];
        bits /= 36;
    }
}

// FolderHandle::CreateScratch in the folder of that descriptor.
int CreateScratchIn(int folder, const char* name, const char* suffix, char* made, struct stat* info) {
    const size_t length = std::strlen(name);
    const size_t tail = std::strlen(suffix);
    if (length == 0 || tail > 8 || std::strchr(name, '/')) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < kScratchTries; ++attempt) {
        // The plain name first; a name that is there (anyone's, a link too) is left as it is.
        const size_t size = length + (attempt ? 1 + FolderHandle::kScratchMarkLength : 0) + tail;
        if (size > NAME_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(made, name, length);
        size_t at = length;
        if (attempt) {
            made[at++] = '.';
            MakeMark(made + at);
            at += FolderHandle::kScratchMarkLength;
        }
        std::memcpy(made + at, suffix, tail + 1);
        const int file = openat(folder, made, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (file >= 0) {
            if (!info || fstat(file, info) == 0) return file;
            // What it is must be known to remove it, and only it, later: the file just made goes.
            const int error = errno;
            unlinkat(folder, made, 0);
            close(file);
            errno = error;
            return -1;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

FolderHandle::~FolderHandle() { Close(); }

int FolderHandle::Open(const String& path, bool create) {
    Close();
    if (path.IsEmpty()) {
        m_error = ENOENT;
        return m_error;
    }
    if (create && !FileUtils::CreateDirectory(path)) {
        m_error = errno ? errno : EIO;
        return m_error;
    }
    m_descriptor = open(path.GetBuffer(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    m_error = m_descriptor < 0 ? errno : 0;
    return m_error;
}

int FolderHandle::Share(const FolderHandle& other) {
    Close();
    if (other.m_descriptor < 0) {
        m_error = other.m_error;
        return m_error;
    }
    m_descriptor = fcntl(other.m_descriptor, F_DUPFD_CLOEXEC, 0);
    m_error = m_descriptor < 0 ? errno : 0;
    return m_error;
}

void FolderHandle::Close() {
    if (m_descriptor >= 0) close(m_descriptor);
    m_descriptor = -1;
    m_error = EBADF;
}

int FolderHandle::CreateScratch(const char* name, const char* suffix, char* made, struct stat* info) const {
    if (m_descriptor < 0) {
        errno = m_error;
        return -1;
    }
    return CreateScratchIn(m_descriptor, name, suffix, made, info);
}

bool FolderHandle::WriteFileReplacing(const char* name, const Buffer& bytes, FilePlace place,
                                      const struct stat* like) const {
    if (m_descriptor < 0) {
        errno = m_error;
        return false;
    }
    Place at;
    if (const int unreached = Reach(m_descriptor, name, at)) {
        errno = unreached;
        return false;
    }
    // What is at the file's own place, taken as place says: a link the user made is followed to what it leads
    // to, which is replaced; a place that cannot be examined is not written (a device there would be replaced
    // by a file).
    struct stat old;
    if (place == kSavedFile) {
        // What the system reaches there, its links followed as it follows them (those of /proc/self/fd too,
        // which name pipes that no path reaches): a device or FIFO takes the bytes in place.
        int examined = 0;
        for (int asked = 0; asked < 2; ++asked) {
            examined = fstatat(at.folder, at.leaf, &old, 0) == 0 ? 0 : errno;
            if (examined != ENOENT) break;
        }
        if (examined && examined != ENOENT) {
            errno = examined;
            return false;
        }
        if (!examined && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode))
            return WriteInPlace(at.folder, at.leaf, old, bytes.GetData(), bytes.GetDataSize(), true);
    }
    Buffer linkText;
    bool replacing = false;
    for (int hops = 0;;) {
        const int examined = ExamineAt(at.folder, at.leaf, old);
        if (examined == ENOENT) break;
        if (examined) {
            errno = examined;
            return false;
        }
        if (S_ISREG(old.st_mode)) {
            replacing = true;
            break;
        }
        if (S_ISLNK(old.st_mode)) {
            if (place == kRegularFile) {
                errno = FileUtils::kSymbolicLink;
                return false;
            }
            if (++hops > kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            const int followed = FollowOneLink(at, old, linkText);
            if (followed == EAGAIN) continue;
            if (followed) {
                errno = followed;
                return false;
            }
            continue;
        }
        if (S_ISDIR(old.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (place == kRegularFile) {
            errno = FileUtils::kNotRegularFile;
            return false;
        }
        // Made a device or FIFO since it was examined: written in place all the same.
        return WriteInPlace(at.folder, at.leaf, old, bytes.GetData(), bytes.GetDataSize(), false);
    }
    if (!replacing && like) {
        old = *like;
        replacing = true;
    }
    // The new bytes go to a file of the player's own beside the old one and take its name only once they are
    // all on the disk: after a failure or a crash the name holds the old file or the whole new one.
    char scratch[NAME_MAX + 1];
    struct stat made;
    const int file = CreateScratchIn(at.folder, at.leaf, ".tmp", scratch, &made);
    if (file < 0) return false;
    int error = FileUtils::WriteFully(file, bytes.GetData(), bytes.GetDataSize()) ? 0 : errno;
    if (!error && replacing && !FileUtils::TakeOwnerAndMode(file, old)) error = errno;
    if (!error && fsync(file) != 0) error = errno;
    if (close(file) != 0 && !error) error = errno;
    if (!error && renameat(at.folder, scratch, at.folder, at.leaf) != 0) error = errno;
    if (!error) return true;
    RemoveMade(at.folder, scratch, made, error);
    return false;
}

bool FolderHandle::PutInPlace(int descriptor, const char* scratch, const char* name) const {
    if (m_descriptor < 0) {
        errno = m_error;
        return false;
    }
    struct stat old;
    const int examined = ExamineAt(m_descriptor, name, old);
    int error = examined == ENOENT ? 0 : examined;
    if (!examined && S_ISLNK(old.st_mode)) error = FileUtils::kSymbolicLink;
    else if (!examined && !S_ISREG(old.st_mode)) error = FileUtils::kNotRegularFile;
    if (!error && !examined && !FileUtils::TakeOwnerAndMode(descriptor, old)) error = errno;
    // The bytes reach the disk before the name moves: after a crash the name holds the old file or the whole
    // new one.
    if (!error && fsync(descriptor) != 0) error = errno;
    if (!error && renameat(m_descriptor, scratch, m_descriptor, name) != 0) error = errno;
    errno = error;
    return error == 0;
}

int FolderHandle::DeleteRegularFile(const char* name, const struct stat* made) const {
    if (m_descriptor < 0) return m_error;
    Place at;
    if (const int unreached = Reach(m_descriptor, name, at)) return unreached;
    struct stat info;
    if (const int examined = ExamineAt(at.folder, at.leaf, info)) return examined;
    if (S_ISLNK(info.st_mode)) return FileUtils::kSymbolicLink;
    if (!S_ISREG(info.st_mode)) return FileUtils::kNotRegularFile;
    if (made && (info.st_dev != made->st_dev || info.st_ino != made->st_ino)) return FileUtils::kReplacedMeanwhile;
    // Without AT_REMOVEDIR: a folder put there meanwhile is never removed.
    return unlinkat(at.folder, at.leaf, 0) == 0 ? 0 : errno;
}

int FolderHandle::OpenForReading(const char* name, FilePlace place) const {
    if (m_descriptor < 0) {
        errno = m_error;
        return -1;
    }
    Place at;
    if (const int unreached = Reach(m_descriptor, name, at)) {
        errno = unreached;
        return -1;
    }
    // O_NONBLOCK: a FIFO opens at once, and is refused. A saved file's own link is the user's, followed.
    const bool saved = place == kSavedFile;
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (saved ? 0 : O_NOFOLLOW);
    const int examine = saved ? 0 : AT_SYMLINK_NOFOLLOW;
    int file = openat(at.folder, at.leaf, flags);
    // No file is taken for missing on one answer: a file system that falters, or a name replaced on the way,
    // may give it once for a file that is there.
    if (file < 0 && errno == ENOENT) {
        struct stat there;
        int examined = fstatat(at.folder, at.leaf, &there, examine) == 0 ? 0 : errno;
        if (examined == 0) {
            file = openat(at.folder, at.leaf, flags);
            if (file < 0 && errno == ENOENT)
                examined = fstatat(at.folder, at.leaf, &there, examine) == 0 ? FileUtils::kNotFoundThoughThere : errno;
        }
        if (file < 0 && examined != 0) errno = examined;
    }
    if (file < 0) {
        errno = saved ? errno : WhyNotOpened(at.folder, at.leaf, errno);
        return -1;
    }
    struct stat info;
    int error = fstat(file, &info) != 0 ? errno : 0;
    if (!error && !S_ISREG(info.st_mode))
        error = !saved                          ? FileUtils::kNotRegularFile
                : S_ISDIR(info.st_mode)         ? EISDIR
                : FileUtils::IsNullDevice(info) ? 0
                                                : FileUtils::kNotRegularFile;
    if (!error && S_ISREG(info.st_mode) && fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (!error) return file;
    close(file);
    errno = error;
    return -1;
}

int FolderHandle::ListNames(Array<String, 0>& names) const {
    if (m_descriptor < 0) return m_error;
    // The folder held itself, opened for its entries: never what its path leads to now.
    const int listed = openat(m_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return errno;
    DIR* folder = fdopendir(listed);
    if (!folder) {
        const int error = errno;
        close(listed);
        return error;
    }
    int error = 0;
    for (;;) {
        // readdir keeps errno at the folder's end, and sets it on a failure.
        errno = 0;
        const dirent* entry = readdir(folder);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const Memory::RefusalWatch watch;
        String name(entry->d_name);
        if (watch.Refused() || names.Add(name) == Array<String, 0>::kInvalidIndex) {
            error = ENOMEM;
            break;
        }
    }
    closedir(folder);
    return error;
}

std::FILE* FolderHandle::OpenFile(const char* name, FilePlace place) const {
    const int file = OpenForReading(name, place);
    if (file < 0) return nullptr;
    std::FILE* stream = fdopen(file, "rb");
    if (!stream) {
        const int error = errno;
        close(file);
        errno = error;
    }
    return stream;
}

}  // namespace EngineCore
