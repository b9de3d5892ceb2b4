#include "tools/PackWriter/PackWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace

PackWriter::PackWriter(const PackOptions& options) : m_options(options) {}

bool PackWriter::AddEntry(const std::string& name, const std::vector<uint8_t>& data, bool streamable,
                          uint16_t flags, uint32_t gap) {
    if (streamable && m_options.version < 5) return false;
    m_entries.push_back(PackEntry{name, data, streamable, flags, gap});
    return true;
}

bool PackWriter::AddFile(const std::string& name, const std::string& path, bool streamable) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return AddEntry(name, data, streamable);
}

bool PackWriter::AddFolder(const std::string& folder, const std::vector<std::string>& streamSuffixes,
                           const std::function<bool(const std::string& name)>& leaveOut) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = fs::relative(it->path(), folder, ec).generic_string();
        if (!leaveOut || !leaveOut(name)) names.push_back(std::move(name));
    }
    if (ec) return false;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        bool streamable = std::any_of(streamSuffixes.begin(), streamSuffixes.end(), [&](const std::string& s) {
            return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
        });
        if (!AddFile(name, (fs::path(folder) / name).string(), streamable)) return false;
    }
    return true;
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
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file.is_open()) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.close();
    }
    if (!file) {
        const int reason = errno;
        SetError(error, "cannot write " + path + (reason ? std::string(": ") + std::strerror(reason) : std::string()));
        return false;
    }
    return true;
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
