#include "EngineCore/LowLevel/Core/PakFile.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/KeyOrder.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Mutex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace EngineCore {

struct PakFile::Header {
    uint8_t version = 5;
    uint32_t keyWord = 0;
    uint32_t count = 0;
    uint32_t d = 0;  // header plus directory, in bytes
    bool marksRaw = false;  // the header block is kRawFlagsBlock
    int readError = 0;  // why the header or directory could not be read (errno), 0 when it was
};

namespace {

// The key word's bytes in file order.
void KeyBytes(uint32_t keyWord, uint8_t key[4]) {
    for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(keyWord >> (8 * i));
}

// Backslashes become slashes, then one trailing slash goes.
void NormalizeEntryName(String& name) {
    name.Replace('\\', '/');
    const uint32_t length = name.GetLength();
    if (length > 0 && name.GetAt(length - 1) == '/') name.Remove(length - 1, 1);
}

// The directory key of a name: the decimal text of the CRC-32 of its characters up to the first NUL.
String EntryKey(const String& name) { return String(CRC32::Compute(name.GetBuffer()), 10); }

// The requested name without the kernel's base path in front.
String InPackName(const String& requested) {
    const String& basePath = Kernel::GetInstance()->GetBasePath();
    if (!basePath.IsEmpty() && requested.BeginsWith(basePath))
        return requested.Mid(basePath.GetLength(), String::kNotFound);
    return requested;
}

// Holds the FileManager's read lock, which guards every positioned read of a pack's file. Without a
// FileManager no other thread reads packs, and nothing is locked.
class ReadLock {
public:
    ReadLock() {
        FileManager* manager = Kernel::GetInstance()->GetFileManager();
        m_mutex = manager ? &manager->GetReadLock() : nullptr;
        if (m_mutex) m_mutex->Lock();
    }
    ~ReadLock() {
        if (m_mutex) m_mutex->Unlock();
    }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    Mutex* m_mutex;
};

// A stream's size; false beyond what 32 bits can hold, and, with error set to the reason, when it cannot be
// measured (never an empty pack).
bool StreamSize(std::FILE* file, uint32_t& size, int& error) {
    if (!FileUtils::Measure(file, size)) {
        error = errno ? errno : EIO;
        return false;
    }
    return size != 0xFFFFFFFFu;
}

// Adds the entries to the sorted directory in key order (see KeyOrder); of two names with the same CRC-32
// the first in directory order stays, as when they are added one by one.
template <typename Directory, typename Entry>
bool AddSorted(const Array<String>& keys, const Array<Entry>& entries, Directory& directory) {
    Array<uint32_t> order;
    if (!KeyOrder::Sort(keys, order) || !directory.Reserve(order.GetCount())) return false;
    for (uint32_t i = 0; i < order.GetCount(); ++i) directory.Add(keys[order[i]], entries[order[i]]);
    return true;
}

}  // namespace

PakFile::PakFile() = default;

PakFile::~PakFile() { Close(); }

bool PakFile::ReadDirectory(std::FILE* file, uint32_t fileSize, uint8_t mode, uint32_t baseOffset, Header& header,
                            Directory* directory, String* foundName, const String& extension) {
    // Header.
    if (uint64_t(baseOffset) + kHeaderSize > fileSize) return false;
    Buffer head;
    if (!head.LoadFromFile(file, baseOffset, kHeaderSize)) {
        header.readError = errno ? errno : EIO;
        return false;
    }
    if (head.GetDataSize() < kHeaderSize) return false;
    const uint8_t* h = head.GetData();
    header.version = h[0];
    if (ReadLittle32(h + 1) != 8) return false;
    header.marksRaw = std::memcmp(h + 5, kRawFlagsBlock, sizeof kRawFlagsBlock) == 0;
    header.keyWord = ReadLittle32(h + 13);
    header.count = ReadLittle32(h + 17);
    header.d = ReadLittle32(h + 21);
    if (header.d < kHeaderSize || uint64_t(baseOffset) + header.d > fileSize) return false;
    const uint64_t dataStart = uint64_t(baseOffset) + header.d;

    // Directory. A length of 0 reads to the end of the file: with D = 25 whatever follows the header is
    // taken as the directory, and checked as such. Its length is judged before it is read: each entry takes
    // 22 bytes at least, and no directory is longer than kMaxDirectorySize.
    const uint64_t directoryLength =
        header.d > kHeaderSize ? header.d - kHeaderSize : fileSize - (uint64_t(baseOffset) + kHeaderSize);
    if (directoryLength > kMaxDirectorySize || uint64_t(header.count) * 22 > directoryLength) return false;
    Buffer dir;
    if (!dir.LoadFromFile(file, baseOffset + kHeaderSize, header.d - kHeaderSize)) {
        header.readError = errno ? errno : EIO;
        return false;
    }
    const uint32_t length = dir.GetDataSize();
    uint8_t key[4];
    KeyBytes(header.keyWord, key);
    dir.XorData(4, key, 0, length, 0);
    if (header.version >= 2) {
        const uint32_t crc = CRC32::Compute(length, dir.GetData()) + (mode ? kIntegrityConstant : 0);
        if (crc != header.keyWord) return false;
    }
    if (header.count == 0) return true;
    if (length < 4) return false;

    // Entries, each 22 + n bytes; every one must lie inside the directory and its bytes inside the file.
    const uint8_t* d = dir.GetData();
    const uint32_t prefix = foundName ? foundName->GetLength() : 0;
    bool found = false;
    // The entries join the sorted directory only once all of them are read, in key order.
    Array<String> keys;
    Array<PakFileEntry> entries;
    uint64_t pos = 0;
    for (uint32_t i = 0; i < header.count; ++i) {
        if (pos + 4 > length) return false;
        const uint32_t n = ReadLittle32(d + pos);
        if (pos + 4 + n + 18 > length) return false;
        PakFileEntry entry;
        entry.name.AppendCharacters(n, reinterpret_cast<const char*>(d + pos + 4));
        const uint8_t* fields = d + pos + 4 + n;
        entry.offset = ReadLittle32(fields);
        entry.storedSize = ReadLittle32(fields + 4);
        entry.expandedSize = ReadLittle32(fields + 8);
        entry.crc = ReadLittle32(fields + 12);
        entry.flags = ReadLittle16(fields + 16);
        if (dataStart + entry.offset + entry.storedSize > fileSize) return false;
        if (directory && (keys.Add(EntryKey(entry.name)) == Array<String>::kInvalidIndex ||
                          entries.Add(entry) == Array<PakFileEntry>::kInvalidIndex))
            return false;
        if (foundName && !found && entry.name.EndsWith(extension)) {
            found = true;
            const uint32_t cut = prefix + extension.GetLength() + 1;
            const uint32_t nameLength = entry.name.GetLength();
            // A name too short for the prefix and ".extension" yields an empty name.
            *foundName = nameLength > cut ? entry.name.Mid(prefix, nameLength - cut) : String();
            Log::MessageF(1, "Found entry for : %s", foundName->GetBuffer());
        }
        pos += 22 + uint64_t(n);
    }
    return !directory || AddSorted(keys, entries, *directory);
}

bool PakFile::Open(const String& path, uint8_t mode, String* foundName, const String& extension,
                   uint32_t baseOffset) {
    if (path.IsEmpty() || m_file) return false;
    m_path = path;
    m_readError = 0;
    m_file = FileUtils::OpenFile(path.GetBuffer(), "r");
    if (!m_file) return false;
    return OpenOpened(mode, foundName, extension, baseOffset);
}

bool PakFile::Open(int descriptor, const String& path, uint8_t mode, String* foundName, const String& extension,
                   uint32_t baseOffset) {
    if (descriptor < 0 || m_file) {
        if (descriptor >= 0) close(descriptor);
        errno = EBADF;
        return false;
    }
    m_path = path;
    m_readError = 0;
    m_file = fdopen(descriptor, "rb");
    if (!m_file) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return false;
    }
    return OpenOpened(mode, foundName, extension, baseOffset);
}

int PakFile::GetDescriptor() const { return m_file ? fileno(m_file) : -1; }

bool PakFile::OpenOpened(uint8_t mode, String* foundName, const String& extension, uint32_t baseOffset) {
    // Measured, and known by what it is (what names the pack: GetFileIdentity), in one examination.
    struct stat info;
    if (fstat(fileno(m_file), &info) != 0) {
        m_readError = errno ? errno : EIO;
        return false;
    }
    m_device = static_cast<uint64_t>(info.st_dev);
    m_inode = static_cast<uint64_t>(info.st_ino);
    m_fileSize = static_cast<uint64_t>(info.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(info.st_size);
    if (m_fileSize == 0xFFFFFFFFu || m_fileSize < kHeaderSize) return false;
    m_baseOffset = baseOffset;
    Header header;
    const bool valid = ReadDirectory(m_file, m_fileSize, mode, baseOffset, header, &m_directory, foundName, extension);
    m_version = header.version;
    m_formatFlags = static_cast<uint8_t>(header.version & 0xF0);
    m_keyWord = header.keyWord;
    m_marksRaw = header.marksRaw;
    m_readError = header.readError;
    if (!valid) return false;
    m_dataStart = baseOffset + header.d;
    return true;
}

bool PakFile::Check(const String& path, uint8_t mode, uint32_t baseOffset) {
    if (path.IsEmpty()) return false;
    std::FILE* file = FileUtils::OpenFile(path.GetBuffer(), "r");
    if (!file) return false;
    uint32_t size = 0;
    Header header;
    int unmeasured = 0;
    const bool valid = StreamSize(file, size, unmeasured) && size >= kHeaderSize &&
                       ReadDirectory(file, size, mode, baseOffset, header, nullptr, nullptr, String());
    std::fclose(file);
    return valid;
}

void PakFile::Close() {
    if (FileManager* manager = Kernel::GetInstance()->GetFileManager()) manager->RemovePakFile(this);
    m_directory.RemoveAll(true);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    Log::MessageF(0, "Closed PAK '%s'", m_path.GetBuffer());
}

const PakFile::PakFileEntry* PakFile::Lookup(const String& inPackName) const {
    uint32_t index;
    if (!m_directory.SearchIndex(EntryKey(inPackName), index)) return nullptr;
    return &m_directory.GetAt(index);
}

const PakFile::PakFileEntry* PakFile::FindEntry(const String& path) const {
    const String name = InPackName(path);
    if (const PakFileEntry* entry = Lookup(name)) return entry;
    String normalized(name);
    NormalizeEntryName(normalized);
    if (CRC32::Compute(normalized.GetBuffer()) == CRC32::Compute(name.GetBuffer())) return nullptr;
    return Lookup(normalized);
}

bool PakFile::HasEntry(const String& path) const { return m_directoryEnabled && FindEntry(path); }

bool PakFile::LoadStored(Buffer& out, uint32_t position, uint32_t count) const {
    out.Empty(false);
    if (count == 0) return true;
    if (!out.Reserve(count)) {
        errno = ENOMEM;
        return false;
    }
    // Positioned reads leave the stream's own position alone. The entry lies inside the file, whose size
    // was checked at the opening: a read that ends before its bytes came failed, as one the system failed.
    size_t done = 0;
    const int error = FileUtils::ReadFully(fileno(m_file), position, out.GetData(), count, done);
    if (error || done < count) {
        errno = error ? error : FileUtils::kEndedEarly;
        return false;
    }
    out.SetDataSize(count);
    return true;
}

void PakFile::TellUnreadable(const String& name, int error) const {
    Log::ErrorF(3, "Pack entry '%s' cannot be read from '%s': %s", name.GetBuffer(), m_path.GetBuffer(),
                FileUtils::Reason(error ? error : EIO));
}

bool PakFile::IsStoredRaw(const PakFileEntry& entry, const uint8_t* stored, uint32_t count) const {
    if (m_version < 5) return false;
    if (m_marksRaw) return (entry.flags & kFlagStoredRaw) != 0;
    if (entry.storedSize != entry.expandedSize) return false;
    // The first stored bytes are scrambled from phase 0 either way (from version 4 on).
    uint8_t key[4];
    KeyBytes(m_keyWord, key);
    uint8_t head[2] = {};
    const uint32_t n = count < 2 ? count : 2;
    for (uint32_t i = 0; i < n; ++i) head[i] = static_cast<uint8_t>(stored[i] ^ key[i]);
    return !Compression::BeginsZLibStream(head, n);
}

bool PakFile::IsStoredRaw(const PakFileEntry& entry, bool& raw) const {
    if (m_version < 5 || m_marksRaw || entry.storedSize != entry.expandedSize) {
        raw = IsStoredRaw(entry, nullptr, 0);
        return true;
    }
    Buffer head;
    {
        ReadLock lock;
        if (!LoadStored(head, m_dataStart + entry.offset, entry.storedSize < 2 ? entry.storedSize : 2)) return false;
    }
    raw = IsStoredRaw(entry, head.GetData(), head.GetDataSize());
    return true;
}

void PakFile::Unscramble(Buffer& bytes, const PakFileEntry& entry, bool raw) const {
    uint8_t key[4];
    KeyBytes(m_keyWord, key);
    if (raw) {
        bytes.XorData(4, key, 0, kWindowScrambledBytes, 0);
        return;
    }
    // Up to version 3 one key stream runs from the first directory byte through the data area.
    const uint64_t d = m_dataStart - m_baseOffset;
    const uint32_t phase = m_version <= 3 ? static_cast<uint32_t>((d + entry.offset - kHeaderSize) % 4) : 0;
    bytes.XorData(4, key, 0, bytes.GetDataSize(), phase);
}

bool PakFile::Expand(const Buffer& stored, Buffer& out, bool raw) const {
    out.Empty(false);
    uint32_t produced = out.GetAllocSize();
    bool expanded;
    if (raw) {
        produced = stored.GetDataSize();
        expanded = produced <= out.GetAllocSize();
        if (expanded && produced) std::memcpy(out.GetData(), stored.GetData(), produced);
    } else {
        expanded = m_version <= 2
                       ? Compression::DecompressNRV2B(stored.GetData(), stored.GetDataSize(), out.GetData(), &produced)
                       : Compression::DecompressZLib(stored.GetData(), stored.GetDataSize(), out.GetData(), &produced);
    }
    if (!expanded) return false;
    out.SetDataSize(produced);
    return true;
}

PakFile::WholeRead PakFile::Expand(const PakFileEntry& entry, const Buffer& stored, Buffer& out, bool raw,
                                   bool reserve) const {
    if (CRC32::Compute(stored.GetDataSize(), stored.GetData()) != entry.crc) return WholeRead::kDamaged;
    if (reserve && !out.Reserve(entry.expandedSize + 1)) return WholeRead::kDamaged;
    // An entry that expands to another size than its directory records is corrupt: a larger record would
    // make a streamed open wait for bytes that never come.
    if (Expand(stored, out, raw) && out.GetDataSize() == entry.expandedSize) return WholeRead::kRead;
    out.Empty(false);
    return WholeRead::kNotExpanded;
}

PakFile::WholeRead PakFile::ReadWhole(const PakFileEntry& entry, Buffer& stored, Buffer& out, bool reserve) const {
    const bool raw = IsStoredRaw(entry, stored.GetData(), stored.GetDataSize());
    Unscramble(stored, entry, raw);
    const WholeRead read = Expand(entry, stored, out, raw, reserve);
    // A pack that does not say which entries are raw cannot tell one whose first bytes happen to open a zlib
    // stream ("x = 1" does) from a compressed one: what does not read compressed is read raw, its bytes
    // after the first 4,096 as they lie.
    if (read == WholeRead::kRead || raw || m_marksRaw || m_version < 5 || entry.storedSize != entry.expandedSize)
        return read;
    uint8_t key[4];
    KeyBytes(m_keyWord, key);
    stored.XorData(4, key, kWindowScrambledBytes, stored.GetDataSize(), 0);
    return Expand(entry, stored, out, true, reserve) == WholeRead::kRead ? WholeRead::kRead : read;
}

bool PakFile::ReadEntry(const String& name, Buffer* out) {
    if (!out) return false;
    FileManager* manager = Kernel::GetInstance()->GetFileManager();
    if (!manager || manager->GetSharedReadBuffer().GetAllocSize() < FileManager::kReadBufferSize) return false;
    if (name.GetLength() > kMaxNameLength || Kernel::GetInstance()->GetBasePath().GetLength() > kMaxNameLength)
        return false;
    if (!m_directoryEnabled) return false;
    const PakFileEntry* entry = Lookup(InPackName(name));
    if (!entry || entry->storedSize >= kMaxPreloadSize || entry->expandedSize >= kMaxPreloadSize) return false;
    // The shared buffer stays under the read lock for as long as it is used.
    ReadLock lock;
    Buffer& shared = manager->GetSharedReadBuffer();
    if (!LoadStored(shared, m_dataStart + entry->offset, entry->storedSize)) return false;
    return ReadWhole(*entry, shared, *out, false) == WholeRead::kRead;
}

bool PakFile::ReadFile(const String& path, Buffer* out, uint32_t* expandedSize, uint32_t windowOffset,
                       uint32_t windowSize) {
    if (!out || !m_directoryEnabled) return false;
    const String name = InPackName(path);
    const PakFileEntry* entry = FindEntry(path);
    if (!entry) return false;
    const uint32_t first = m_dataStart + entry->offset;

    // Windows are served only of an entry stored raw: the stored bytes of a compressed one are no part of
    // its content. A first window of such an entry is the whole entry, expanded, as with the versions that
    // serve no windows; later windows are refused.
    bool window = (windowOffset != 0 || windowSize != 0) && m_version >= 5;
    bool raw = true;
    if (window && windowSize != 0 && !IsStoredRaw(*entry, raw)) {
        TellUnreadable(name, errno);
        return false;
    }
    if (window && windowSize != 0 && !raw) {
        if (windowOffset != 0) {
            Log::ErrorF(3, "Pack entry '%s' is stored compressed and cannot be streamed from byte %u", name.GetBuffer(),
                        windowOffset);
            return false;
        }
        window = false;
    }

    if (!window) {
        if (entry->expandedSize >= kMaxEntrySize || entry->storedSize >= kMaxEntrySize) {
            Log::ErrorF(3, "Pack entry '%s' is too large (%u bytes)", name.GetBuffer(), entry->expandedSize);
            return false;
        }
        Buffer stored;
        {
            ReadLock lock;
            if (!LoadStored(stored, first, entry->storedSize)) {
                TellUnreadable(name, errno);
                return false;
            }
        }
        const WholeRead read = ReadWhole(*entry, stored, *out, true);
        if (read == WholeRead::kNotExpanded) Log::Message(0, "Decompression failed - file must be corrupted");
        if (read != WholeRead::kRead) return false;
        if (expandedSize) *expandedSize = entry->expandedSize;
        return true;
    }

    // Windows: raw stored bytes, no CRC, no decompression; only the first 4,096 bytes are scrambled.
    if (windowSize == 0) return false;
    if (windowOffset == 0) {
        const uint32_t n = entry->storedSize < windowSize ? entry->storedSize : windowSize;
        if (n == 0) return false;
        {
            ReadLock lock;
            out->Empty(false);
            if (!LoadStored(*out, first, n)) {
                TellUnreadable(name, errno);
                return false;
            }
        }
        uint8_t key[4];
        KeyBytes(m_keyWord, key);
        out->XorData(4, key, 0, kWindowScrambledBytes, 0);
    } else if (windowOffset > kWindowScrambledBytes) {
        if (windowOffset >= entry->storedSize) return false;
        const uint32_t left = entry->storedSize - windowOffset;
        const uint32_t n = left < windowSize ? left : windowSize;
        Buffer window;
        {
            ReadLock lock;
            if (!LoadStored(window, first + windowOffset, n)) {
                TellUnreadable(name, errno);
                return false;
            }
        }
        // Appended behind what the caller holds: it asked for the free room of its buffer.
        if (window.IsEmpty() || !out->AddData(window.GetDataSize(), window.GetData())) return false;
    } else {
        return false;
    }
    if (expandedSize) *expandedSize = entry->expandedSize;
    return true;
}

}  // namespace EngineCore
