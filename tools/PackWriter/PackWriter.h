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

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace PackTools {

/// Files that a folder walk leaves out, known by the identity of their folder on the file system (device
/// and inode) and their name in it, so that every path that leads to one of them matches: a program's own
/// output, and the temporary file it writes it through, when they lie in one of its input folders.
class FileSet {
public:
    /// Adds the file at path and path + ".tmp". The file need not exist; when its folder does not, there is
    /// nothing to leave out and nothing is added.
    void AddWithTemporary(const std::string& path);
    /// True when the folder of the given identity holds a file of the set under name.
    bool Holds(uint64_t device, uint64_t inode, const std::string& name) const;

private:
    std::set<std::tuple<uint64_t, uint64_t, std::string>> m_files;
};

/// Reads the whole file at path into bytes. False, with "cannot read <path>: <the system's reason>" in
/// error, when it cannot.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

/// One file to put into a pack.
struct PackEntry {
    std::string name;           ///< name inside the pack, '/' between folders
    std::vector<uint8_t> data;  ///< the file's content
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
};

/// Collects entries and lays them out as one pack image.
class PackWriter {
public:
    explicit PackWriter(const PackOptions& options = PackOptions());

    /// Adds an entry. False (nothing added) for a streamable entry below version 5.
    bool AddEntry(const std::string& name, const std::vector<uint8_t>& data, bool streamable = false,
                  uint16_t flags = 0, uint32_t gap = 0);
    /// Adds the content of a file on disk under the given name. False (with ReadWholeFile's error) when it
    /// cannot be read.
    bool AddFile(const std::string& name, const std::string& path, bool streamable = false,
                 std::string* error = nullptr);
    /// Adds every regular file below a folder, named by its path relative to the folder, in name order,
    /// but those that leaveOut (when given) holds. Links are followed, to folders too; a folder link that
    /// leads back into a folder holding it (a loop) is refused. Files whose name ends with one of the
    /// suffixes are streamable. False when a folder or file cannot be read, or at a loop, with one line in
    /// error naming it and the reason; nothing is added then.
    bool AddFolder(const std::string& folder, const std::vector<std::string>& streamSuffixes,
                   const FileSet* leaveOut = nullptr, std::string* error = nullptr);

    /// The entries added so far, in directory order.
    const std::vector<PackEntry>& GetEntries() const { return m_entries; }
    /// The names that more than one entry has, each once, in name order (a reader finds only the first).
    std::vector<std::string> RepeatedNames() const;

    /// Lays the pack out. False (with a reason) when an entry cannot be compressed or does not fit.
    bool Build(std::vector<uint8_t>& out, std::string* error = nullptr) const;
    /// Builds the pack and writes it to a file: into path + ".tmp", renamed over path once whole, so that a
    /// failed write leaves an earlier file at path as it was. False, with "cannot write <path>: <the
    /// system's reason>" in error, when it cannot.
    bool WriteToFile(const std::string& path, std::string* error = nullptr) const;

    /// The NRV2B stream (UCL layout, 8-bit bit buffer) that holds the bytes as literals only.
    static std::vector<uint8_t> EncodeNrv2bLiterals(const uint8_t* bytes, size_t count);
    /// The reflected CRC-32 of the bytes (zlib's crc32).
    static uint32_t Crc32(const uint8_t* bytes, size_t count);

private:
    PackOptions m_options;
    std::vector<PackEntry> m_entries;
};

/// The command-line program: oru-pack -o OUT [-v VERSION] [-k KEY] [-s SUFFIX]... [-C ROOT] INPUT...
/// (or --help, --version). Returns the process exit code: 2 for a bad command line, after one line saying
/// what is wrong; messages go to the given streams.
int RunPackWriterCli(int argc, const char* const* argv, std::string* out, std::string* err);

}  // namespace PackTools
