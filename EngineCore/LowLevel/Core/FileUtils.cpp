#include "EngineCore/LowLevel/Core/FileUtils.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FolderHandle.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace EngineCore {

namespace {

// Removes the temporary file of a failed write, leaving errno as the failure set it (the caller's reason).
void RemoveAfterFailure(const String& temporary, int error) {
    unlink(temporary.GetBuffer());
    errno = error;
}

constexpr int kMaxLinks = 40;
constexpr uint32_t kMaxLinkBytes = 65536;  // far beyond PATH_MAX

// Copies the whole file at from into the descriptor; false with errno set (a read that gives no more before
// the file's size, measured then, is kEndedEarly: never a copy cut short).
bool CopyInto(const String& from, int to) {
    const int file = open(from.GetBuffer(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    uint8_t block[16384];
    uint64_t copied = 0;
    int error = 0;
    for (;;) {
        const ssize_t n = read(file, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        struct stat now;
        if (n < 0) error = errno;
        else if (n > 0 && !FileUtils::WriteFully(to, block, static_cast<size_t>(n))) error = errno;
        else if (n == 0 && fstat(file, &now) != 0) error = errno;
        else if (n == 0 && copied < static_cast<uint64_t>(now.st_size)) error = FileUtils::kEndedEarly;
        if (n <= 0 || error) break;
        copied += static_cast<uint64_t>(n);
    }
    close(file);
    errno = error;
    return error == 0;
}

// Copies the file at temporary into the character device or FIFO at path (described by info), without
// waiting, as WriteInPlace writes one, and removes temporary. False with errno set.
bool CopyInPlace(const String& temporary, const String& path, const struct stat& info) {
    int error = 0;
    if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        error = ENOTSUP;
    } else {
        const int file = open(path.GetBuffer(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        error = file < 0 || !CopyInto(temporary, file) ? errno : 0;
        if (file >= 0 && close(file) != 0 && !error) error = errno;
    }
    RemoveAfterFailure(temporary, error);
    return error == 0;
}

// The file that a new one at path is to replace: 0 with its details in old (a regular file), ENOENT when
// there is none, or why it cannot be replaced: EISDIR for a folder, kNotRegularFile for a device, a FIFO or
// a socket (which the callers write in place), the system's reason when it cannot be examined (its owner and
// mode could then not be kept).
int FileToReplace(const String& path, struct stat& old) {
    if (const int examined = FileUtils::Examine(path.GetBuffer(), old)) return examined;
    if (S_ISREG(old.st_mode)) return 0;
    return S_ISDIR(old.st_mode) ? EISDIR : FileUtils::kNotRegularFile;
}

// Whether a folder is there, asked without opening it: a folder that is there is not one that cannot be made
// when no descriptor is left to open it (or it cannot be read).
bool FolderIsThere(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Visits the entries of a folder in descending alphasort order and appends the names that accept takes.
// False when the folder cannot be read (errno says why) or nothing was appended (errno 0).
template <typename Accept> bool AppendEntries(const char* folder, Array<String, 0>& names, Accept accept) {
    dirent** entries = nullptr;
    const int count = scandir(folder, &entries, nullptr, alphasort);
    if (count < 0) return false;
    errno = 0;
    bool appended = false;
    for (int i = count - 1; i >= 0; --i) {
        if (!accept(entries[i]->d_name)) continue;
        names.Add(String(entries[i]->d_name));
        appended = true;
    }
    for (int i = 0; i < count; ++i) std::free(entries[i]);
    std::free(entries);
    return appended;
}

}  // namespace

std::FILE* FileUtils::OpenFile(const char* path, const char* mode) {
    const char kind = mode ? mode[0] : '\0';
    if (!path || !*path || (kind != 'r' && kind != 'w' && kind != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    const int flags = kind == 'r'   ? O_RDONLY
                      : kind == 'w' ? O_WRONLY | O_CREAT | O_TRUNC
                                    : O_WRONLY | O_CREAT | O_APPEND;
    // O_NONBLOCK: a FIFO opens at once, whether or not its other end is open.
    int file = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    // A file to read that the opening did not find may be there all the same (a file system that falters,
    // a name replaced on the way): it is asked once more, and is never taken for a missing file; nor is one
    // whose examination fails.
    if (file < 0 && errno == ENOENT && kind == 'r') {
        struct stat there;
        int examined = stat(path, &there) == 0 ? 0 : errno;
        if (examined == 0) {
            file = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
            if (file < 0 && errno == ENOENT) examined = stat(path, &there) == 0 ? kNotFoundThoughThere : errno;
        }
        if (file < 0 && examined != 0) errno = examined;
    }
    if (file < 0) return nullptr;
    struct stat info;
    int error = fstat(file, &info) != 0 ? errno : 0;
    if (!error && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) error = EISDIR;
        else if (kind == 'r' && !IsNullDevice(info)) error = kNotRegularFile;
        else if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) error = ENOTSUP;
    }
    // A regular file waits for nothing: it is read and written as usual. A device or FIFO stays without
    // waiting, so that a write it does not take fails instead of holding the program.
    if (!error && S_ISREG(info.st_mode) && fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    std::FILE* stream = error ? nullptr : fdopen(file, kind == 'r' ? "rb" : kind == 'w' ? "wb" : "ab");
    if (!stream) {
        if (!error) error = errno;
        close(file);
        errno = error;
    }
    return stream;
}

const char* FileUtils::Reason(int error) {
    switch (error) {
    case kNotRegularFile: return "not a regular file";
    case kEndedEarly: return "it ended before its size was read";
    case kNotFoundThoughThere: return "No such file or directory, though it is there";
    case kSymbolicLink: return "it is a symbolic link";
    case kOutsideFolder: return "it leaves its folder";
    case kReservedName: return "it is kept by the player";
    case kReplacedMeanwhile: return "it was moved or replaced while it was open";
    default: return std::strerror(error);
    }
}

bool FileUtils::IsNullDevice(const struct stat& info) {
    struct stat null;
    return S_ISCHR(info.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           info.st_rdev == null.st_rdev;
}

bool FileUtils::PathFits(const String& path) { return path.GetLength() < PATH_MAX; }

bool FileUtils::IsMissing(int error) { return error == ENOENT || error == ENOTDIR || error == EISDIR; }

int FileUtils::DescriptorShortage(uint32_t count) {
    const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int shortage = first < 0 ? errno : 0;
    uint32_t taken = 0;
    int more[15];
    while (!shortage && taken + 1 < count && taken < sizeof(more) / sizeof(more[0])) {
        more[taken] = fcntl(first, F_DUPFD_CLOEXEC, 0);
        if (more[taken] < 0) shortage = errno;
        else ++taken;
    }
    while (taken > 0) close(more[--taken]);
    if (first >= 0) close(first);
    return shortage == EMFILE || shortage == ENFILE ? shortage : 0;
}

bool FileUtils::FileExists(const String& path) {
    std::FILE* file = OpenFile(path.GetBuffer(), "r");
    if (!file) return false;
    std::fclose(file);
    return true;
}

int FileUtils::Examine(const char* path, struct stat& info, bool followLinks) {
    for (int asked = 0; asked < 2; ++asked) {
        if ((followLinks ? stat(path, &info) : lstat(path, &info)) == 0) return 0;
        if (errno != ENOENT) return errno;
    }
    return ENOENT;
}

bool FileUtils::Measure(std::FILE* file, uint32_t& size) {
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0) {
        if (!file) errno = EINVAL;
        return false;
    }
    // A size beyond 32 bits reads as the largest one, never wrapped.
    size = static_cast<uint64_t>(info.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(info.st_size);
    return true;
}

int FileUtils::ReadFully(int descriptor, uint64_t offset, void* bytes, size_t count, size_t& done) {
    // In pieces of at most 512 KiB, each read on until it is whole or the file ends.
    constexpr size_t kPiece = 0x80000;
    uint8_t* into = static_cast<uint8_t*>(bytes);
    done = 0;
    while (done < count) {
        const size_t piece = count - done < kPiece ? count - done : kPiece;
        const ssize_t got = pread(descriptor, into + done, piece, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return 0;
}

bool FileUtils::GetFileSize(const String& path, uint32_t& size) {
    struct stat info;
    const int examined = path.IsEmpty() ? ENOENT : Examine(path.GetBuffer(), info);
    if (examined) {
        errno = examined;
        return false;
    }
    // A size beyond 32 bits reads as the largest one, as Measure gives it, never wrapped.
    size = static_cast<uint64_t>(info.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(info.st_size);
    return true;
}

bool FileUtils::GetFileModificationTime(const String& path, FileTime& time) {
    struct stat info;
    const int examined = path.IsEmpty() ? ENOENT : Examine(path.GetBuffer(), info);
    if (examined) {
        errno = examined;
        return false;
    }
    std::tm local;
    if (!SystemClock::ToLocalTime(static_cast<int64_t>(info.st_mtime), local)) {
        errno = EOVERFLOW;
        return false;
    }
    time.year = static_cast<uint16_t>(local.tm_year + 1900);
    time.month = static_cast<uint16_t>(local.tm_mon);
    time.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time.day = static_cast<uint16_t>(local.tm_mday);
    time.hour = static_cast<uint16_t>(local.tm_hour);
    time.minute = static_cast<uint16_t>(local.tm_min);
    time.second = static_cast<uint16_t>(local.tm_sec);
    time.milliseconds = 0;
    return true;
}

int FileUtils::CompareFileTime(const FileTime& a, const FileTime& b) {
    const uint16_t left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.milliseconds};
    const uint16_t right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.milliseconds};
    for (int i = 0; i < 7; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

void FileUtils::DeleteFile(const String& path) {
    // unlink, never remove: a folder in the file's place is never taken away.
    if (!path.IsEmpty()) unlink(path.GetBuffer());
}

bool FileUtils::CreateDirectory(const String& path) {
    if (path.IsEmpty()) return false;
    const char* text = path.GetBuffer();
    if (FolderIsThere(text)) return true;
    const uint32_t length = path.GetLength();
    // The scan starts after a drive prefix ("X:" and one separator) or after a leading separator.
    uint32_t i = 0;
    if (length > 1 && text[1] == ':') i = 3;
    else if (text[0] == '/' || text[0] == '\\') i = 1;
    for (; i <= length; ++i) {
        if (i == 0 || (i < length && text[i] != '/' && text[i] != '\\')) continue;
        // The whole path on the way down: no length of ours stands between it and the system's limit.
        const String partial = path.Left(i);
        // A folder that is already there is no failure; after a real failure nothing deeper can be made.
        if (mkdir(partial.GetBuffer(), 0777) != 0 && !(errno == EEXIST && FolderIsThere(partial.GetBuffer()))) {
            const int reason = errno;
            Log::ErrorF(1, "Could not create directory : '%s'", partial.GetBuffer());
            errno = reason;
            return false;
        }
    }
    return FolderIsThere(text);
}

bool FileUtils::ListDirectories(const String& folder, Array<String, 0>& names) {
    if (folder.IsEmpty()) {
        errno = ENOENT;
        return false;
    }
    return AppendEntries(folder.GetBuffer(), names, [&](const char* name) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
        String full(folder);
        full += "/";
        full += name;
        return FolderIsThere(full.GetBuffer());
    });
}

bool FileUtils::EnumerateFiles(const String& pattern, Array<String, 0>& names) {
    if (pattern.IsEmpty()) {
        errno = ENOENT;
        return false;
    }
    const uint32_t length = pattern.GetLength();
    const uint32_t slash = pattern.FindLast("/");
    const String folder = slash == String::kNotFound ? String() : pattern.Left(slash);
    // Only the last three characters filter: "*.txt" keeps names ending in ".txt", "*" keeps all.
    const bool filtered = pattern.GetAt(length - 1) != '*';
    const String filter = filtered ? pattern.Right(3) : String();
    return AppendEntries(folder.GetBuffer(), names, [&](const char* name) {
        const size_t n = std::strlen(name);
        const bool hasExtension = n >= 4 && name[n - 4] == '.';
        if (!filtered) return name[0] != '.' || hasExtension;
        return hasExtension && filter.GetLength() == 3 && std::memcmp(name + n - 3, filter.GetBuffer(), 3) == 0;
    });
}

void FileUtils::NormalizeFolderPath(String& path) {
    if (path.IsEmpty()) return;
    if (path.BeginsWith(ConstString("file://"))) path.Remove(0, 7);
    const uint32_t length = path.GetLength();
    if (length > 1 && path.GetAt(length - 1) == '/') path.Remove(length - 1, 1);
}

void FileUtils::NormalizePath(String& path) { NormalizeFolderPath(path); }

bool FileUtils::WriteWhole(int descriptor, const Piece* pieces, uint32_t count, size_t* kept) {
    constexpr uint32_t kMostPieces = 16;
    if (kept) *kept = 0;
    if (count > kMostPieces) {
        errno = EINVAL;
        return false;
    }
    struct iovec left[kMostPieces];
    uint32_t first = 0;
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        left[i].iov_base = const_cast<void*>(pieces[i].data);
        left[i].iov_len = pieces[i].size;
        total += pieces[i].size;
    }
    // Where a regular file stood, to put it back when it takes the pieces only in part: a file whose kind or
    // place cannot be examined is not written, since a part could then stay.
    struct stat before;
    if (fstat(descriptor, &before) != 0) return false;
    const bool regular = S_ISREG(before.st_mode);
    const off_t place = regular ? lseek(descriptor, 0, SEEK_CUR) : -1;
    if (regular && place < 0) return false;
    const bool appending = regular && (fcntl(descriptor, F_GETFL) & O_APPEND) != 0;
    // Only at the file's end: bytes written over older ones cannot be put back.
    const bool atTheEnd = regular && (appending || (place >= 0 && place >= before.st_size));
    size_t written = 0;
    while (written < total) {
        while (first < count && left[first].iov_len == 0) ++first;
        const ssize_t n = writev(descriptor, left + first, static_cast<int>(count - first));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n == 0 ? EIO : errno;
            // The part written is cut off again, unless another writer has written past it since.
            struct stat now;
            if (written > 0 && atTheEnd && fstat(descriptor, &now) == 0) {
                const off_t end = (appending ? before.st_size : place) + static_cast<off_t>(written);
                if (now.st_size == end && ftruncate(descriptor, end - static_cast<off_t>(written)) == 0) {
                    written = 0;
                    if (!appending) lseek(descriptor, place, SEEK_SET);
                }
            }
            if (kept) *kept = written;
            errno = error;
            return false;
        }
        written += static_cast<size_t>(n);
        for (size_t taken = static_cast<size_t>(n); taken > 0 && first < count; ++first) {
            const size_t part = taken < left[first].iov_len ? taken : left[first].iov_len;
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + part;
            left[first].iov_len -= part;
            taken -= part;
            if (left[first].iov_len > 0) break;
        }
    }
    if (kept) *kept = written;
    return true;
}

bool FileUtils::PipeTakesWhole(int descriptor, size_t size) {
    if (size <= PIPE_BUF) return true;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return true;
    int unread = 0;
    const int capacity = fcntl(descriptor, F_GETPIPE_SZ);
    if (capacity <= 0 || ioctl(descriptor, FIONREAD, &unread) != 0 || unread <= 0) return true;
    return 2 * static_cast<size_t>(unread) + size + 4 * PIPE_BUF <= static_cast<size_t>(capacity);
}

bool FileUtils::OverwriteBytes(int descriptor, uint32_t offset, const void* bytes, uint32_t count) {
    struct stat info;
    int error = 0;
    if (fstat(descriptor, &info) != 0) error = errno;
    else if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < uint64_t{offset} + count) error = EINVAL;
    else if (lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) error = errno;
    else if (!WriteFully(descriptor, bytes, count)) error = errno;
    errno = error;
    return error == 0;
}

bool FileUtils::CopyFile(const String&, const String&) { return false; }

bool FileUtils::DeleteDirectory(const String&) { return false; }

bool FileUtils::StaysInsideFolder(const String& name) {
    const char* text = name.GetBuffer();
    if (text[0] == '/') return false;
    for (const char* part = text; *part;) {
        const char* end = std::strchr(part, '/');
        const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!end) break;
        part = end + 1;
    }
    return true;
}

int FileUtils::CheckPathBelow(const String& folder, const String& name, bool withFile, String& at) {
    at = folder;
    for (const char* part = name.GetBuffer(); *part;) {
        const char* end = std::strchr(part, '/');
        const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        const bool last = !end || end[1 + std::strspn(end + 1, "/")] == '\0';
        if (length != 0 && !(length == 1 && part[0] == '.')) {
            if (!at.IsEmpty() && !at.EndsWith("/")) at += "/";
            at.AppendCharacters(static_cast<uint32_t>(length), part);
            if (last && !withFile) return 0;
            struct stat info;
            // What is not there has no link on it; a write there fails as it would. A part that cannot be
            // examined may be a link: the reason is the answer.
            if (const int examined = Examine(at.GetBuffer(), info, false))
                return examined == ENOENT || examined == ENOTDIR ? 0 : examined;
            if (S_ISLNK(info.st_mode)) return kSymbolicLink;
            if (last && !S_ISREG(info.st_mode)) return kNotRegularFile;
        }
        if (!end) break;
        part = end + 1;
    }
    return 0;
}

namespace {

// PlaceInFolder without its watch on the heap.
int PlaceName(const String& folder, const String& name, bool withFile,
              bool (*reserved)(const char* part, size_t length), String& path, String& at) {
    path = folder;
    at = String();
    // The first part of the name, past "." and empty ones: a name of none names the folder itself.
    const char* first = name.GetBuffer();
    while (*first == '/' || (first[0] == '.' && (first[1] == '/' || first[1] == '\0'))) ++first;
    if (name.IsEmpty() || name[0] == '/' || !FileUtils::StaysInsideFolder(name) || *first == '\0')
        return FileUtils::kOutsideFolder;
    if (!path.IsEmpty() && !path.EndsWith("/")) path += "/";
    path += name;
    const char* slash = std::strchr(first, '/');
    const size_t length = slash ? static_cast<size_t>(slash - first) : std::strlen(first);
    if (reserved && reserved(first, length)) {
        at.AppendCharacters(static_cast<uint32_t>(length), first);
        return FileUtils::kReservedName;
    }
    return FileUtils::CheckPathBelow(folder, name, withFile, at);
}

} // namespace

int FileUtils::PlaceInFolder(const String& folder, const String& name, bool withFile,
                             bool (*reserved)(const char* part, size_t length), String& path, String& at) {
    // A path that the heap cut short would be another file: refused, whatever the rest found.
    const Memory::RefusalWatch watch;
    const int refused = PlaceName(folder, name, withFile, reserved, path, at);
    return watch.Refused() ? ENOMEM : refused;
}

String FileUtils::LexicalPath(const String& path) {
    String whole;
    if (path[0] != '/') {
        char* current = getcwd(nullptr, 0);
        if (!current) return String();
        whole = current;
        std::free(current);
        whole += "/";
    }
    whole += path;
    // Each part onto the result: "." and empty parts add nothing, ".." takes the last part off.
    String result;
    for (const char* part = whole.GetBuffer(); *part;) {
        const char* end = std::strchr(part, '/');
        const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            const uint32_t slash = result.FindLast("/");
            result = slash == String::kNotFound ? String() : result.Left(slash);
        } else if (length != 0 && !(length == 1 && part[0] == '.')) {
            result += "/";
            result.AppendCharacters(static_cast<uint32_t>(length), part);
        }
        if (!end) break;
        part = end + 1;
    }
    return result.IsEmpty() ? String("/") : result;
}

namespace {

// The text of the link at path (info: its lstat), read whole into to, scratch holding the bytes: 0, or why
// not: EINVAL or ENOENT when it is no longer a link (replaced or gone meanwhile), ENAMETOOLONG for a text
// past kMaxLinkBytes, ENOMEM, or the system's reason.
int ReadLink(const char* path, const struct stat& info, Buffer& scratch, String& to) {
    // The size a link gives is a hint: the links of /proc/self/fd say 64 whatever the length of the path they
    // hold.
    uint32_t room = static_cast<uint64_t>(info.st_size) < 255 ? 257 : static_cast<uint32_t>(info.st_size) + 2;
    ssize_t n = -1;
    for (;;) {
        if (!scratch.Reserve(room)) return ENOMEM;
        n = readlink(path, reinterpret_cast<char*>(scratch.GetData()), room);
        if (n < 0 || static_cast<uint32_t>(n) < room || room > kMaxLinkBytes) break;
        room *= 2;
    }
    if (n < 0) return errno;
    if (n == 0 || static_cast<uint32_t>(n) >= room) return n == 0 ? ENOENT : ENAMETOOLONG;
    to.Empty();
    to.AppendCharacters(static_cast<uint32_t>(n), reinterpret_cast<const char*>(scratch.GetData()));
    return 0;
}

}  // namespace

bool FileUtils::FollowLinks(const String& path, String& target) {
    // A path that the heap cut short on the way leads elsewhere: no answer rather than a wrong one.
    const Memory::RefusalWatch watch;
    target = path;
    Buffer link;
    for (int hops = 0;; ++hops) {
        if (watch.Refused()) {
            errno = ENOMEM;
            return false;
        }
        struct stat info;
        // Nothing there (a file to make, a link's target not made yet, a file on the way): the path as it is.
        // One that cannot be examined may be a link: it is never taken for a plain file, which the new one
        // would replace.
        const int examined = Examine(target.GetBuffer(), info, false);
        if (examined == ENOENT || examined == ENOTDIR) return true;
        if (examined) {
            errno = examined;
            return false;
        }
        if (!S_ISLNK(info.st_mode)) return true;
        if (hops == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        String to;
        const int unread = ReadLink(target.GetBuffer(), info, link, to);
        // No longer a link (replaced meanwhile, EINVAL) or gone (ENOENT): the path as it is now.
        if (unread == EINVAL || unread == ENOENT) return true;
        if (unread) {
            errno = unread;
            return false;
        }
        const uint32_t slash = target.FindLast("/");
        target = to.GetAt(0) == '/' || slash == String::kNotFound ? to : target.Left(slash + 1) + to;
    }
}

int FileUtils::ResolvePath(const String& path, String& resolved) {
    resolved.Empty();
    if (path.IsEmpty()) return ENOENT;
    // A part that the heap cut short would be another place: no answer rather than a wrong one.
    const Memory::RefusalWatch watch;
    String rest;
    if (path.GetAt(0) != '/') {
        char* current = getcwd(nullptr, 0);
        if (!current) return errno;
        rest = current;
        std::free(current);
        rest += "/";
    }
    rest += path;
    // What is found so far ("" for the root), and whether a part of it was not there: what follows such a part
    // is kept by its text, as nothing there can be a link.
    String found;
    bool missing = false;
    Buffer scratch;
    int hops = 0;
    uint32_t at = 0;
    while (!watch.Refused()) {
        const char* text = rest.GetBuffer();
        while (text[at] == '/') ++at;
        if (!text[at]) break;
        uint32_t end = at;
        while (text[end] && text[end] != '/') ++end;
        const uint32_t length = end - at;
        if (length == 1 && text[at] == '.') {
            at = end;
            continue;
        }
        if (length == 2 && text[at] == '.' && text[at + 1] == '.') {
            const uint32_t slash = found.FindLast("/");
            found = slash == String::kNotFound ? String() : found.Left(slash);
            at = end;
            continue;
        }
        String part = found;
        part += "/";
        part.AppendCharacters(length, text + at);
        struct stat info;
        const int examined = missing ? ENOENT : Examine(part.GetBuffer(), info, false);
        if (examined && !IsMissing(examined)) return examined;
        missing = examined != 0;
        if (!missing && S_ISLNK(info.st_mode)) {
            if (++hops > kMaxLinks) return ELOOP;
            String to;
            const int unread = ReadLink(part.GetBuffer(), info, scratch, to);
            // Replaced or gone meanwhile: the part is examined again.
            if (unread == EINVAL || unread == ENOENT) continue;
            if (unread) return unread;
            // The link's text takes its place, before what follows it; an absolute one starts from the root.
            if (to.GetAt(0) == '/') found.Empty();
            to += rest.Mid(end, String::kNotFound);
            rest.Swap(to);
            at = 0;
            continue;
        }
        found.Swap(part);
        at = end;
    }
    if (watch.Refused()) return ENOMEM;
    resolved = found.IsEmpty() ? String("/") : found;
    return watch.Refused() ? ENOMEM : 0;
}

bool FileUtils::WriteFileReplacing(const String& path, const Buffer& bytes, const String* like) {
    if (path.IsEmpty()) return false;
    // The older file moved aside gives the new one its mode where there is none, or the save fails.
    struct stat aside;
    const struct stat* kept = nullptr;
    if (like) {
        const int examined = FileToReplace(*like, aside);
        if (examined != 0 && examined != ENOENT) {
            errno = examined;
            return false;
        }
        if (examined == 0) kept = &aside;
    }
    // The folder of the path is held for the whole save (FolderHandle): one swapped for a link meanwhile
    // cannot take the bytes elsewhere. A link at the file stays: what it leads to is replaced; a device or
    // FIFO there takes the bytes in place. A folder name that the heap cut short is never written in.
    const Memory::RefusalWatch watch;
    const uint32_t slash = path.FindLast("/");
    const String folderPath = slash == String::kNotFound ? String(".") : slash == 0 ? String("/") : path.Left(slash);
    if (watch.Refused()) {
        errno = ENOMEM;
        return false;
    }
    FolderHandle folder;
    if (const int unopened = folder.Open(folderPath, false)) {
        errno = unopened;
        return false;
    }
    const char* name = slash == String::kNotFound ? path.GetBuffer() : path.GetBuffer() + slash + 1;
    return folder.WriteFileReplacing(name, bytes, FolderHandle::kSavedFile, kept);
}

bool FileUtils::ReplaceFile(const String& temporary, const String& path) {
    if (temporary.IsEmpty() || path.IsEmpty()) return false;
    // Nothing to replace when the path leads to a device or FIFO: it takes the bytes. A place that cannot be
    // examined takes nothing.
    struct stat info;
    const int examined = Examine(path.GetBuffer(), info);
    if (examined && examined != ENOENT) {
        RemoveAfterFailure(temporary, examined);
        return false;
    }
    if (!examined && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return CopyInPlace(temporary, path, info);
    // A link keeps leading where it did: what it leads to is replaced.
    String target;
    struct stat old;
    if (!FollowLinks(path, target)) {
        RemoveAfterFailure(temporary, errno);
        return false;
    }
    const int replaced = FileToReplace(target, old);
    if (replaced == kNotRegularFile) return CopyInPlace(temporary, target, old);
    if (replaced != 0 && replaced != ENOENT) {
        RemoveAfterFailure(temporary, replaced);
        return false;
    }
    const bool replacing = replaced == 0;
    // The bytes reach the disk before the name moves: after a crash the name holds the old file or the
    // whole new one.
    const int file = open(temporary.GetBuffer(), O_RDONLY | O_CLOEXEC);
    int error = file < 0 ? errno : 0;
    if (!error && replacing && !FileUtils::TakeOwnerAndMode(file, old)) error = errno;
    if (!error && fsync(file) != 0) error = errno;
    if (file >= 0 && close(file) != 0 && !error) error = errno;
    if (!error && std::rename(temporary.GetBuffer(), target.GetBuffer()) == 0) return true;
    if (!error) error = errno;
    if (error == EXDEV) {
        // A link that leads to another file system: the bytes are copied beside what it leads to first, into
        // a scratch file of the player's own (FolderHandle::CreateScratch: never a name that is there).
        const Memory::RefusalWatch watch;
        const uint32_t slash = target.FindLast("/");
        const String folderPath = slash == String::kNotFound ? String(".") : slash == 0 ? String("/") : target.Left(slash);
        if (watch.Refused()) {
            RemoveAfterFailure(temporary, ENOMEM);
            return false;
        }
        const char* name = slash == String::kNotFound ? target.GetBuffer() : target.GetBuffer() + slash + 1;
        FolderHandle folder;
        char beside[NAME_MAX + 1];
        struct stat made;
        const int copy = folder.Open(folderPath, false) == 0 ? folder.CreateScratch(name, ".tmp", beside, &made) : -1;
        // PutInPlace gives the copy the mode, owner and group of the file it replaces, and flushes it before the
        // name moves: once in place, a close that fails says nothing more of the bytes.
        error = copy < 0 || !CopyInto(temporary, copy) || !folder.PutInPlace(copy, beside, name) ? errno : 0;
        if (copy >= 0) (void)close(copy);
        if (error && copy >= 0) (void)folder.DeleteRegularFile(beside, &made);
        if (!error) {
            unlink(temporary.GetBuffer());
            return true;
        }
    }
    RemoveAfterFailure(temporary, error);
    return false;
}

bool FileUtils::WriteFully(int descriptor, const void* bytes, size_t count) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t n = write(descriptor, data, count);
        if (n > 0) {
            data += n;
            count -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0) errno = EIO;
            return false;
        }
    }
    return true;
}

bool FileUtils::TakeOwnerAndMode(int descriptor, const struct stat& old) {
    if (fchown(descriptor, old.st_uid, old.st_gid) != 0) (void)fchown(descriptor, static_cast<uid_t>(-1), old.st_gid);
    if (fchmod(descriptor, old.st_mode & 07777) == 0) return true;
    const int error = errno;
    struct stat now;
    if (fstat(descriptor, &now) == 0 && (now.st_mode & 07777) == (old.st_mode & 07777)) return true;
    errno = error;
    return false;
}

int FileUtils::NameOpenFile(int descriptor, const struct stat& opened, const String& path, String& resolved) {
    resolved.Empty();
    if (descriptor < 0) return EBADF;
    // A name that the heap cut short would be another file's: no name rather than a wrong one.
    const Memory::RefusalWatch watch;
    // The name the system keeps for the open file (its links followed, as realpath finds them), taken only
    // when it still leads to that very file; else the path it was opened by, resolved, under the same test.
    auto leadsThere = [&](const String& candidate) {
        struct stat now;
        return !candidate.IsEmpty() && candidate.GetAt(0) == '/' && stat(candidate.GetBuffer(), &now) == 0 &&
               now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
    };
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    struct stat info;
    Buffer scratch;
    String named;
    if (lstat(link, &info) == 0 && S_ISLNK(info.st_mode) && ReadLink(link, info, scratch, named) == 0 &&
        !watch.Refused() && leadsThere(named)) {
        resolved.Swap(named);
        return watch.Refused() ? ENOMEM : 0;
    }
    const int unresolved = path.IsEmpty() ? ENOENT : ResolvePath(path, named);
    if (watch.Refused()) return ENOMEM;
    if (unresolved) return unresolved;
    if (!leadsThere(named)) return kReplacedMeanwhile;
    resolved.Swap(named);
    return watch.Refused() ? ENOMEM : 0;
}

}  // namespace EngineCore
