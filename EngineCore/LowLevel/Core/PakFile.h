#pragma once
// Reader of pack files (".kvk"): a 25-byte header, a directory scrambled with the header's key word (from
// version 2 on also the CRC-32 of the plain directory), then the stored bytes of every entry. The whole
// version byte decides: up to 2 entries are NRV2B, from 3 zlib; up to 3 an entry's scramble continues the
// directory's key stream, from 4 it restarts at each entry; from 5 an entry may be stored raw for streaming
// (its bytes as they are, only the first 4,096 scrambled), and windows of such an entry are served.
// Which entries are stored raw a pack says itself when its header block (the 8 bytes after the block
// length, which readers of the format skip) holds kRawFlagsBlock: then each such entry carries
// kFlagStoredRaw in its flag word, which those readers keep without looking at it. A pack without that
// block (every pack of the system's tool chain, and those our tools wrote before they marked raw entries)
// says nothing: there an entry is taken as stored raw when its stored and expanded sizes agree and its
// first bytes do not open a zlib stream (every compressed entry opens one, so its stored bytes are never
// handed out as content), and one whose first bytes happen to open one but that neither checks nor
// expands as compressed is read raw when read whole. A whole read copies a raw entry; a streamed open of a
// compressed one gets it whole, expanded.
//
// The client allocates a pack with Memory::Alloc, opens it, registers it with the FileManager and enables
// its directory; from then on the FileManager reads it (on the main thread and on its worker) and finally
// destroys it. Every value read from the file is checked against the file before use: a pack that does not
// fit its file fails to open.

#include "EngineCore/LowLevel/Core/ProgressData.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstdint>
#include <cstdio>

namespace EngineCore {

class Buffer;

class PakFile : public ProgressData {
public:
    /// One directory record.
    struct PakFileEntry {
        String name;
        uint32_t offset = 0;        ///< from the data start
        uint32_t storedSize = 0;
        uint32_t expandedSize = 0;
        uint32_t crc = 0;           ///< CRC-32 of the unscrambled stored bytes
        uint16_t flags = 0;         ///< kept; only kFlagStoredRaw is read, in a pack that marks raw entries
    };

    static constexpr uint32_t kHeaderSize = 25;
    /// Added to the directory CRC before the comparison when a check runs in a non-zero mode.
    static constexpr uint32_t kIntegrityConstant = 0x2F6B766Bu;
    /// Entries read whole on the file thread must be smaller than this.
    static constexpr uint32_t kMaxPreloadSize = 0x7FFFF;
    /// Whole reads refuse entries that would expand (or are stored) beyond this.
    static constexpr uint32_t kMaxEntrySize = 0x10000000;
    /// A directory longer than this is refused before it is read (a million entries of 40-byte names).
    static constexpr uint32_t kMaxDirectorySize = 0x4000000;
    /// Stored bytes of an entry that are scrambled when it is served in windows.
    static constexpr uint32_t kWindowScrambledBytes = 4096;
    /// Longest name and base path the preload read takes.
    static constexpr uint32_t kMaxNameLength = 1023;
    /// The header block of a pack whose entries say whether they are stored raw (see the file comment).
    static constexpr char kRawFlagsBlock[8] = {'O', 'r', 'u', 'R', 'a', 'w', 'F', '1'};
    /// The flag of an entry stored raw, in a pack whose header block is kRawFlagsBlock.
    static constexpr uint16_t kFlagStoredRaw = 0x8000;

    /// Closed, empty, directory disabled, version 5.
    PakFile();
    /// Closes the pack (see Close).
    ~PakFile() override;
    PakFile(const PakFile&) = delete;
    PakFile& operator=(const PakFile&) = delete;

    /// Opens and validates the pack at baseOffset in path and loads its directory. With foundName, the
    /// first entry ending with extension gives foundName: the entry name without as many leading
    /// characters as foundName held and without ".extension". Returns whether the pack is valid.
    bool Open(const String& path, uint8_t mode, String* foundName, const String& extension, uint32_t baseOffset);
    /// Open of the file already open as descriptor (for reading, at any place: reads are positioned), which the
    /// pack takes over (closed when the pack closes, or at once when it cannot take it); path names it in the
    /// pack's lines. The file read is the one opened, whatever is at path now.
    bool Open(int descriptor, const String& path, uint8_t mode, String* foundName, const String& extension,
              uint32_t baseOffset);
    /// The descriptor of the pack's open file, -1 when it is not open: what names the pack (the file opened,
    /// never its path looked up again).
    int GetDescriptor() const;
    /// What the open file is, as the opening examined it: its device and inode (0 and 0 before).
    void GetFileIdentity(uint64_t& device, uint64_t& inode) const {
        device = m_device;
        inode = m_inode;
    }
    /// Whether the pack's file is open: after an Open that failed, whether it failed on the file's bytes
    /// (the file stays open until Close) rather than on opening it (errno said why).
    bool IsOpen() const { return m_file != nullptr; }
    /// After an Open that failed on the file's bytes: why its header or directory could not be read (an
    /// errno value, or FileUtils::kEndedEarly for a read that ended before them), or 0 when they were read
    /// and are no pack's.
    int GetReadError() const { return m_readError; }
    /// Validates a pack file without keeping anything.
    static bool Check(const String& path, uint8_t mode, uint32_t baseOffset);
    /// Reads are refused until the directory is enabled.
    void SetDirectoryEnabled(bool enabled) { m_directoryEnabled = enabled; }
    /// The folder under which the FileManager addresses this pack's files ("" for none).
    void SetFriendlyName(const String& name) { m_friendlyName = name; }
    const String& GetFriendlyName() const { return m_friendlyName; }

    /// Reads and expands one whole entry into out's existing allocation (the file thread's preload).
    bool ReadEntry(const String& name, Buffer* out);
    /// Reads one entry whole into out (window 0, 0, or a version up to 4), or a window of an entry stored
    /// raw (version 5 and above): offset 0 replaces out's bytes with the first window, an offset above 4,096
    /// appends the bytes from there. A first window of a compressed entry is the whole entry; a later one is
    /// refused with a line. expandedSize (when not null) receives the entry's expanded size. An entry whose
    /// bytes cannot be read (an I/O error, a read that ends before them) fails with a line naming the pack
    /// and the reason.
    bool ReadFile(const String& path, Buffer* out, uint32_t* expandedSize, uint32_t windowOffset,
                  uint32_t windowSize);
    /// Whether the enabled directory holds the entry that ReadFile would read for path: when it does, a read
    /// that fails is that entry's failure, not a name the pack lacks.
    bool HasEntry(const String& path) const;
    /// Unregisters the pack, releases the directory and the file, logs "Closed PAK '%s'".
    void Close();

    uint8_t GetVersion() const { return m_version; }
    uint8_t GetFormatFlags() const { return m_formatFlags; }
    /// Whether the pack's entries say whether they are stored raw (its header block is kRawFlagsBlock).
    bool MarksRawEntries() const { return m_marksRaw; }
    uint32_t GetEntryCount() const { return m_directory.GetCount(); }
    /// The directory record at index (below GetEntryCount), in key order.
    const PakFileEntry& GetEntry(uint32_t index) const { return m_directory.GetAt(index); }
    const String& GetPath() const { return m_path; }

private:
    using Directory = StringHashTable<PakFileEntry, 0>;
    struct Header;

    // The rest of an Open once the file is open (m_file): its size, header and directory.
    bool OpenOpened(uint8_t mode, String* foundName, const String& extension, uint32_t baseOffset);
    // Steps shared by Open and Check: header, directory, entries (into directory when not null).
    static bool ReadDirectory(std::FILE* file, uint32_t fileSize, uint8_t mode, uint32_t baseOffset, Header& header,
                              Directory* directory, String* foundName, const String& extension);
    // The directory record of a requested name (the base path removed), or null.
    const PakFileEntry* Lookup(const String& inPackName) const;
    // The record ReadFile reads for a requested path: its in-pack name as it stands, else normalized.
    const PakFileEntry* FindEntry(const String& path) const;
    // Loads count stored bytes from the absolute position (the caller holds the FileManager's read lock);
    // false with errno set when they cannot all be read.
    bool LoadStored(Buffer& out, uint32_t position, uint32_t count) const;
    // The log's line for an entry whose bytes could not be read (error: errno).
    void TellUnreadable(const String& name, int error) const;
    // Whether an entry is stored raw (see the file comment): by its flag in a pack that marks raw entries,
    // else by its sizes and its first count stored bytes as they lie in the pack; the second form reads them.
    bool IsStoredRaw(const PakFileEntry& entry, const uint8_t* stored, uint32_t count) const;
    // False (errno set) when the first bytes it needs cannot be read.
    bool IsStoredRaw(const PakFileEntry& entry, bool& raw) const;
    // Unscrambles a whole entry's stored bytes by the version's phase rule, or the first 4,096 of one
    // stored raw.
    void Unscramble(Buffer& bytes, const PakFileEntry& entry, bool raw) const;
    // Expands stored bytes into out's allocation with the version's decompressor; copies them when raw.
    bool Expand(const Buffer& stored, Buffer& out, bool raw) const;
    // What a whole read of an entry's stored bytes (as they lie in the pack) came to.
    enum class WholeRead { kRead, kDamaged, kNotExpanded };
    // Checks unscrambled stored bytes against the entry's CRC and expands them into out's allocation (made
    // to hold the expanded size first when reserve is set), to the entry's expanded size exactly; out is
    // emptied when they do not expand.
    WholeRead Expand(const PakFileEntry& entry, const Buffer& stored, Buffer& out, bool raw, bool reserve) const;
    // Unscrambles an entry's stored bytes and expands them (the form above). An entry of a pack that does not
    // mark raw entries, taken for compressed by its first bytes, is read raw when it fails so and reads raw.
    WholeRead ReadWhole(const PakFileEntry& entry, Buffer& stored, Buffer& out, bool reserve) const;

    std::FILE* m_file = nullptr;
    uint8_t m_version = 5;
    uint32_t m_keyWord = 0;
    uint32_t m_baseOffset = 0;
    uint32_t m_dataStart = 0;
    uint32_t m_fileSize = 0;
    bool m_directoryEnabled = false;
    uint8_t m_formatFlags = 0;
    bool m_marksRaw = false;
    int m_readError = 0;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    Directory m_directory;
    String m_path;
    String m_friendlyName;
};

}  // namespace EngineCore
