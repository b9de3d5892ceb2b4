#include "tools/PackWriter/PackWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace PackTools {

namespace {

constexpr uint32_t kHeaderSize = 25;
constexpr uint32_t kStreamScrambledBytes = 4096;

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// XORs bytes [begin, begin + count) of the buffer with the key bytes, the first one with key[phase].
void Scramble(std::vector<uint8_t>& bytes, size_t begin, size_t count, uint32_t key, uint32_t phase) {
    for (size_t i = 0; i < count; ++i)
        bytes[begin + i] ^= static_cast<uint8_t>(key >> (8 * ((phase + i) % 4)));
}

// Writes bits the way the UCL NRV2B decoder with an 8-bit bit buffer consumes them: a bit byte is
// reserved in the output where its first bit is put, and the bytes put meanwhile follow it.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void PutBit(unsigned bit) {
        if (m_count == 8) Flush();
        if (m_count == 0) {
            m_slot = m_out.size();
            m_out.push_back(0);
        }
        m_bits = static_cast<uint8_t>((m_bits << 1) | (bit & 1));
        ++m_count;
    }
    void PutByte(uint8_t byte) { m_out.push_back(byte); }
    void Flush() {
        if (m_count == 0) return;
        m_out[m_slot] = static_cast<uint8_t>(m_bits << (8 - m_count));
        m_bits = 0;
        m_count = 0;
    }
    // The gamma-like code whose decoded value is value + 2 (two bits per step: data, then 1 to stop).
    void PutPrefix(uint32_t value) {
        if (value >= 2) {
            uint64_t v = uint64_t(value) + 2;
            uint64_t t = 4;
            do t <<= 1; while (v >= t);
            t >>= 1;
            do {
                t >>= 1;
                PutBit((v & t) ? 1 : 0);
                PutBit(0);
            } while (t > 2);
            PutBit(static_cast<unsigned>(v & 1));
        } else {
            PutBit(value & 1);
        }
        PutBit(1);
    }

private:
    std::vector<uint8_t>& m_out;
    size_t m_slot = 0;
    uint8_t m_bits = 0;
    unsigned m_count = 0;
};

bool CompressZlib(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    out.resize(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) return false;
    out.resize(size);
    return true;
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string Reason(int error) { return std::strerror(error ? error : EIO); }

// A folder's identity on the file system: the same folder by any path.
using FolderIdentity = std::pair<uint64_t, uint64_t>;

FolderIdentity IdentityOf(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// The regular files below a folder, by their name relative to it, with the path to read each from.
class FolderWalk {
public:
    explicit FolderWalk(const FileSet* leaveOut) : m_leaveOut(leaveOut) {}

    // Walks the folder at path, whose files are named prefix + their path below it; false with the error set
    // when a folder or an entry cannot be read, or at a loop.
    bool Walk(const std::string& path, const std::string& prefix) {
        DIR* dir = opendir(path.c_str());
        struct stat self {};
        if (!dir || fstat(dirfd(dir), &self) != 0) return Fail(path, dir);
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (!entry) break;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        if (errno != 0) return Fail(path, dir);
        closedir(dir);
        m_open.emplace_back(IdentityOf(self), path);
        const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
        for (const std::string& name : names)
            if (!Visit(folder + name, prefix + name, self, name)) return false;
        m_open.pop_back();
        return true;
    }

    const std::vector<std::pair<std::string, std::string>>& Files() const { return m_files; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& path, DIR* dir) {
        m_error = "cannot read " + path + ": " + Reason(errno);
        if (dir) closedir(dir);
        return false;
    }

    // One entry of a folder, links followed. Neither a file nor a folder (a FIFO, a device) is left out.
    bool Visit(const std::string& path, const std::string& name, const struct stat& folder, const std::string& file) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) return Fail(path, nullptr);
        if (S_ISDIR(info.st_mode)) {
            for (const auto& [identity, open] : m_open) {
                if (identity != IdentityOf(info)) continue;
                m_error = "cannot pack " + path + ": it leads back to " + open + " (a loop)";
                return false;
            }
            return Walk(path, name + "/");
        }
        const FolderIdentity in = IdentityOf(folder);
        if (S_ISREG(info.st_mode) && !(m_leaveOut && m_leaveOut->Holds(in.first, in.second, file)))
            m_files.emplace_back(name, path);
        return true;
    }

    const FileSet* m_leaveOut;
    std::vector<std::pair<FolderIdentity, std::string>> m_open;  // the folders being walked, outermost first
    std::vector<std::pair<std::string, std::string>> m_files;
    std::string m_error;
};

}  // namespace

void FileSet::AddWithTemporary(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info {};
    if (name.empty() || stat(folder.c_str(), &info) != 0) return;
    const FolderIdentity identity = IdentityOf(info);
    m_files.emplace(identity.first, identity.second, name);
    m_files.emplace(identity.first, identity.second, name + ".tmp");
}

bool FileSet::Holds(uint64_t device, uint64_t inode, const std::string& name) const {
    return m_files.count(std::make_tuple(device, inode, name)) != 0;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    int failure = file < 0 || fstat(file, &info) != 0 ? errno : 0;
    bytes.clear();
    // The size is where reading starts; a file that grows meanwhile is read to its end all the same.
    if (!failure && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    uint8_t block[65536];
    while (!failure) {
        const ssize_t n = read(file, block, sizeof(block));
        if (n > 0) bytes.insert(bytes.end(), block, block + n);
        else if (n == 0) break;
        else if (errno != EINTR) failure = errno;
    }
    if (file >= 0) close(file);
    if (!failure) return true;
    error = "cannot read " + path + ": " + Reason(failure);
    return false;
}

PackWriter::PackWriter(const PackOptions& options) : m_options(options) {}

bool PackWriter::AddEntry(const std::string& name, const std::vector<uint8_t>& data, bool streamable,
                          uint16_t flags, uint32_t gap) {
    if (streamable && m_options.version < 5) return false;
    m_entries.push_back(PackEntry{name, data, streamable, flags, gap});
    return true;
}

bool PackWriter::AddFile(const std::string& name, const std::string& path, bool streamable, std::string* error) {
    std::vector<uint8_t> data;
    std::string failure;
    if (!ReadWholeFile(path, data, failure)) {
        SetError(error, failure);
        return false;
    }
    if (AddEntry(name, data, streamable)) return true;
    SetError(error, "cannot add " + name + ": streamable entries need version 5 or above");
    return false;
}

bool PackWriter::AddFolder(const std::string& folder, const std::vector<std::string>& streamSuffixes,
                           const FileSet* leaveOut, std::string* error) {
    FolderWalk walk(leaveOut);
    if (!walk.Walk(folder, "")) {
        SetError(error, walk.Error());
        return false;
    }
    // Entries in the order of their whole names, whatever order the folders list them in.
    std::vector<std::pair<std::string, std::string>> files = walk.Files();
    std::sort(files.begin(), files.end());
    const size_t before = m_entries.size();
    for (const auto& [name, path] : files) {
        const bool streamable = std::any_of(streamSuffixes.begin(), streamSuffixes.end(), [&](const std::string& s) {
            return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
        });
        if (!AddFile(name, path, streamable, error)) {
            m_entries.resize(before);
            return false;
        }
    }
    return true;
}

std::vector<std::string> PackWriter::RepeatedNames() const {
    std::vector<std::string> names;
    for (const PackEntry& entry : m_entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    std::vector<std::string> repeated;
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i] == names[i - 1] && (repeated.empty() || repeated.back() != names[i])) repeated.push_back(names[i]);
    return repeated;
}

bool PackWriter::Build(std::vector<uint8_t>& out, std::string* error) const {
    const uint8_t version = m_options.version;
    // Stored bytes of every entry, still plain, laid out back to back from data offset 0.
    std::vector<std::vector<uint8_t>> stored(m_entries.size());
    std::vector<uint8_t> directory;
    uint64_t dataSize = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const PackEntry& e = m_entries[i];
        if (e.data.size() > 0xFFFFFFFFu || e.name.size() > 0xFFFFFFFFu) {
            SetError(error, "entry too large: " + e.name);
            return false;
        }
        if (e.streamable) {
            stored[i] = e.data;
        } else if (version <= 2) {
            stored[i] = EncodeNrv2bLiterals(e.data.data(), e.data.size());
        } else if (!CompressZlib(e.data, stored[i])) {
            SetError(error, "zlib could not compress " + e.name);
            return false;
        }
        dataSize += e.gap;
        PutU32(directory, static_cast<uint32_t>(e.name.size()));
        directory.insert(directory.end(), e.name.begin(), e.name.end());
        PutU32(directory, static_cast<uint32_t>(dataSize));
        PutU32(directory, static_cast<uint32_t>(stored[i].size()));
        PutU32(directory, static_cast<uint32_t>(e.data.size()));
        PutU32(directory, Crc32(stored[i].data(), stored[i].size()));
        PutU16(directory, e.flags);
        dataSize += stored[i].size();
    }
    directory.insert(directory.end(), m_options.directoryPadding, 0);
    const uint64_t headerAndDirectory = kHeaderSize + uint64_t(directory.size());
    if (headerAndDirectory + dataSize > 0xFFFFFFFFu) {
        SetError(error, "pack larger than 4 GiB");
        return false;
    }
    const uint32_t d = static_cast<uint32_t>(headerAndDirectory);
    const uint32_t key = version >= 2 ? Crc32(directory.data(), directory.size()) + m_options.keyAdd : m_options.key;

    out.clear();
    out.reserve(d + dataSize);
    out.push_back(version);
    PutU32(out, 8);
    for (int i = 0; i < 8; ++i) out.push_back(0);
    PutU32(out, key);
    PutU32(out, static_cast<uint32_t>(m_entries.size()));
    PutU32(out, d);
    out.insert(out.end(), directory.begin(), directory.end());
    Scramble(out, kHeaderSize, directory.size(), key, 0);

    for (size_t i = 0; i < m_entries.size(); ++i) {
        out.insert(out.end(), m_entries[i].gap, 0);
        const size_t at = out.size();
        const uint32_t offset = static_cast<uint32_t>(at - d);
        out.insert(out.end(), stored[i].begin(), stored[i].end());
        if (m_entries[i].streamable) {
            Scramble(out, at, std::min<size_t>(stored[i].size(), kStreamScrambledBytes), key, 0);
        } else if (version <= 3) {
            // One key stream runs from the first directory byte through the whole data area.
            Scramble(out, at, stored[i].size(), key, (d + offset - kHeaderSize) % 4);
        } else {
            Scramble(out, at, stored[i].size(), key, 0);
        }
    }
    return true;
}

bool PackWriter::WriteToFile(const std::string& path, std::string* error) const {
    std::vector<uint8_t> bytes;
    if (!Build(bytes, error)) return false;
    // A file left under the temporary name by an earlier failure is replaced; O_EXCL never follows a link
    // planted there.
    const std::string temporary = path + ".tmp";
    unlink(temporary.c_str());
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int failure = file < 0 ? errno : 0;
    for (size_t done = 0; !failure && done < bytes.size();) {
        const ssize_t n = write(file, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else failure = n < 0 ? errno : EIO;
    }
    // On the disk before it takes the pack's name, so a crash never leaves a pack cut short under it.
    if (!failure && fsync(file) != 0) failure = errno;
    if (file >= 0 && close(file) != 0 && !failure) failure = errno;
    if (!failure && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (!failure) failure = errno;
    if (file >= 0) unlink(temporary.c_str());
    SetError(error, "cannot write " + path + ": " + Reason(failure));
    return false;
}

std::vector<uint8_t> PackWriter::EncodeNrv2bLiterals(const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count + count / 8 + 16);
    BitWriter bits(out);
    for (size_t i = 0; i < count; ++i) {
        bits.PutBit(1);
        bits.PutByte(bytes[i]);
    }
    // End marker: a match whose offset code is 0x1000000 followed by the byte 0xFF.
    bits.PutBit(0);
    bits.PutPrefix(0x1000000);
    bits.PutByte(0xFF);
    bits.Flush();
    return out;
}

uint32_t PackWriter::Crc32(const uint8_t* bytes, size_t count) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (count > 0) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(count, 0x40000000));
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        count -= piece;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace PackTools
