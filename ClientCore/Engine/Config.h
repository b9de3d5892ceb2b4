#pragma once
// The client's configuration file "OruClient.cfg": up to 64 key=value records in file order. A Config is
// short-lived: a caller builds one on a path (usually the default file), reads or sets keys, saves and
// drops it, so every change is a read-modify-write of the whole file and records the caller does not know
// survive. Keys compare byte for byte; nothing removes a record. Main thread only.
//
// A file that the reader cannot take whole is damaged: bytes that are no text (a NUL), a line that is no
// record (neither key=value, nor the older "key value" form, nor a blank line or a "[section]" header), or
// more records than the limit. Its save keeps it beside the new file as "<name>.damaged" and tells the
// host once (FileReport), so nothing in it is lost silently. A file that cannot be read (a read error, a
// mode that keeps the user out) is never saved over: it stays as it is, and the save says so. A file that
// cannot be read or saved is told to the host too, with the system's reason. Memory that the heap refuses
// on the way is such a reason: a file whose lines could not be read whole is one that cannot be read, and a
// configuration whose path, settings or text could not be had whole is not saved ("Cannot allocate memory").

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore::Memory {
class RefusalWatch;
}

namespace ClientCore {

class Config {
public:
    /// Most records a file holds; later lines and new keys beyond it are dropped or refused.
    static constexpr int32_t kMaxRecords = 64;
    /// A larger file is damaged: it is not read, and is kept aside when the configuration is saved.
    static constexpr uint32_t kMaxFileSize = 1u << 20;

    struct Record {
        EngineCore::String key;
        EngineCore::String value;
    };

    /// Works on path, or on the default file when path is empty; loads it when load is set.
    Config(bool load, const EngineCore::String& path);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    /// Replaces the records by the file's; the new count (0 for an empty path or a file that cannot be
    /// read, which is then created empty when it is missing, and otherwise left as it is by Save).
    int32_t Load(const EngineCore::String& path);
    /// Writes every record as "key=value\n" (a damaged file loaded before is kept aside first); the count
    /// written, 0 when the file cannot be written, is a file that Load could not read, or a setting or the
    /// path could not be had whole.
    [[nodiscard]] int32_t Save();
    /// The atoi of the first record with key; false (value untouched) when there is none.
    bool GetInt(const char* key, int32_t& value) const;
    /// Changes the first record with key, or appends one while there is room; false when full, or when the
    /// heap refused its copy (the configuration is then not saved).
    bool SetString(const char* key, const EngineCore::String& value);
    /// SetString with the value written by "%i".
    bool SetInt(const char* key, int32_t value);
    int32_t GetRecordCount() const { return m_count; }
    const Record& GetRecord(int32_t index) const { return m_records[index]; }
    const EngineCore::String& GetPath() const { return m_path; }

    /// The configuration folder followed by "OruClient.cfg"; empty when the kernel has no base path.
    static EngineCore::String GetDefaultPath();

private:
    int32_t Find(const char* key) const;
    /// Empties the records.
    void Clear();
    /// Load's end: the count, or 0 with the file taken for one that cannot be read (told) when the watch
    /// saw a block refused.
    int32_t Unread(const EngineCore::Memory::RefusalWatch& watch);
    /// Tells the host that the configuration cannot be saved for the reason error; 0.
    int32_t NotSaved(int error) const;
    /// False when the line holds something that no record keeps.
    bool AddLine(const EngineCore::String& line);
    void Append(const EngineCore::String& key, const EngineCore::String& value);
    /// Why a line that AddLine did not keep (line number) makes the file damaged.
    static EngineCore::String LostLine(const EngineCore::String& line, uint32_t number);
    /// Gives the damaged file a second name beside it, kept; movedAside receives the file's own name when it
    /// moved there (no hard link), to be put back should the save fail. False, telling the host, when it
    /// cannot.
    bool KeepDamagedFile(const EngineCore::String& kept, EngineCore::String& movedAside);
    /// Whether a save may replace what is at the path after Load could not read it: false, telling the
    /// host, when that is a file (or cannot be examined), which the save would lose.
    bool MayReplaceUnreadFile() const;
    /// The last component of path.
    static EngineCore::String FileName(const EngineCore::String& path);

    EngineCore::String m_path;
    EngineCore::String m_damage;
    /// Why Load could not read the file (an errno value, or FileUtils::kNotRegularFile); 0 once read.
    int m_unread = 0;
    /// A block was refused while the path was made or a setting changed: nothing is saved.
    bool m_refused = false;
    int32_t m_count = 0;
    Record m_records[kMaxRecords];
};

/// The 17-character file-system name of a text: the CRC-32 of its first half and of the rest, each as
/// eight lower-case hex digits, then "1" ("00000000000000001" for the empty text).
EngineCore::String StringToCRCName(const EngineCore::String& text);

}  // namespace ClientCore
