#pragma once
// One file the client fetched or wrote through the cache: where its bytes live on disk, the HTTP validators
// the server gave for them, how far a transfer has come and the bytes still in memory on their way to disk.
// Fetched files are stored as content files with a "KVC2" header (day stamp, the URI they came from and
// validators); files written through the cache carry the four bytes "SEC2"; plain local files have no header.
//
// CacheFileEntry is one file; CacheGameEntry is one application and owns its file entries by friendly name.
// The cache manager creates, finds and destroys entries. Every operation runs on the main thread; the
// entry's mutex guards the chunk list against nobody but the callbacks' own changes (taken after a File's
// mutex and the cache manager's). Content files come from disk and are hostile: the readers check every
// length against what was read.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BitField.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FolderHandle.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstdint>

namespace EngineCore {
class Buffer;
class PakFile;
}

namespace ClientCore {

class CacheEntry {
public:
    enum Flag : uint32_t {
        kLoaded = 0,
        kPreloadQueued = 1,
        kWritePending = 2,
        kFileClosed = 3,
        kRemoved = 4,
        kReceiveDone = 5,
        kSendDone = 6,
        kProcessed = 7,
        kHeaderChecked = 8,
        kHeaderDirty = 9,
        kRawFile = 10,
        /// Its file is there but could not be read (status -2, said once): it stays on disk, and the cache
        /// looks at it again when the entry is asked for.
        kUnread = 11,
        /// The caller of the fetch asked for last tells its failure itself (the client, of a pack it runs).
        kToldByCaller = 12,
    };
    enum Kind : uint16_t { kOrdinary = 0, kPack = 1, kTemporary = 2, kStream = 3 };

    /// Readers look at no more than this many bytes of a header; a header is at most one byte shorter.
    static constexpr uint32_t kHeaderReadSize = 255;
    /// Fixed bytes of a "KVC2" header: magic, stamp, size, four length bytes and the closing '\n'.
    static constexpr uint32_t kFixedHeaderSize = 15;
    /// Characters of the Content-Length text of a download whose answer gave none: blanks while it arrives,
    /// then its length in decimal, blanks in front, once every byte is written (any 32-bit length fits).
    static constexpr uint32_t kLengthTextSize = 10;

    /// Flags clear but headerDirty, kind 0, nothing received or sent (-1).
    CacheEntry();
    /// Settles a download under way (its file kept whole or removed), hands the write record to the file
    /// manager (or frees it when idle) and frees every chunk.
    ~CacheEntry();
    CacheEntry(const CacheEntry&) = delete;
    CacheEntry& operator=(const CacheEntry&) = delete;

    const EngineCore::String& GetFriendlyName() const { return m_friendlyName; }
    /// Stores the name, which makes the entry what it names: a name ending with ".kvk" a pack, else one
    /// under "temp/" a temporary file, else an ordinary file (a streamed one stops being streamed).
    void SetFriendlyName(const EngineCore::String& name);
    /// The file asked for last is streamed to its reader and kept nowhere, or is what its name makes it.
    void SetStreamed(bool streamed);
    /// Where the entry's bytes are read and written now: while a download is under way, the temporary
    /// file beside the entry's file.
    const EngineCore::String& GetPath() const { return m_path; }
    void SetPath(const EngineCore::String& path) { m_path = path; }
    /// Where the entry's file lies once complete.
    const EngineCore::String& GetFinalPath() const { return m_finalPath.IsEmpty() ? m_path : m_finalPath; }
    /// A download starts writing: the file is written anew, header first (headerDirty set, stamped
    /// dayStamp), to a file of its own beside the entry's file until CommitDownload, so that a cached file it
    /// replaces stays whole until the new one is, and no part of a download ever lies under the entry's own
    /// name. That file is made exclusively in folder (the cache folder the cache manager holds; without one,
    /// the folder of the entry's path, opened now): the entry's file name + ".part", or another of the
    /// player's own when that name is there (FolderHandle::CreateScratch), which is never written through or
    /// deleted. Its bytes go to the file made, by its descriptor; a file that cannot be made fails the
    /// download's writes (GetWriteError), and so does one whose path passes what the system takes
    /// (ENAMETOOLONG): the engine reads it by its path.
    void BeginDownloadFile(uint32_t dayStamp, const EngineCore::FolderHandle* folder = nullptr);
    /// Once every byte of a download is written: writes its length into a header that had none (TakeLength)
    /// and puts the new file in place of the old one (FileChanged), in the folder it was made in, over a
    /// regular file only (a link or anything else there refuses it). False (the old file kept, the temporary
    /// one removed, FailStoring) when it is not whole; true when there was nothing to do.
    [[nodiscard]] bool CommitDownload();
    /// Removes the temporary file of a failed download, when it is still the file the download made; the old
    /// file stays.
    void DiscardDownload();
    /// Ends the fetch asked for last, if any, without its file: its transfer is no longer the entry's (its
    /// later deliveries touch nothing), its bytes in memory go, a write of them under way ends first (for a
    /// bounded time), and its temporary file is removed. The entry's own file stays as it was.
    void AbandonDownload();
    /// The entry's file changed on disk (written, replaced by a download, removed): the engine's copy of
    /// the old bytes in memory goes, the pack opened on the old file is closed, and the entry is loaded
    /// again (preloaded, a pack opened) before it reads complete.
    void FileChanged();
    /// A pack the client opens itself (the start-up pack): it counts as loaded whenever its file is whole.
    void SetLoadedByClient(bool byClient) { m_loadedByClient = byClient; }
    /// The entry's file holds exactly the entry's bytes (past its header) and is in place: the transfer or
    /// write is done, nothing of it waits in memory or in the file writer, nothing failed. What a plain read
    /// or a send of a cached (not temporary, not streamed) file needs.
    bool IsFileComplete() const;
    /// The download's or write's file cannot be written (error: the system's errno, 0 when unknown): it has
    /// failed (received -2, processed, no transfer under way), said once; its bytes in memory and its
    /// temporary file go.
    void FailStoring(int error);
    /// The last write of the entry's bytes failed, or the download's file could not be made; error receives
    /// its errno.
    bool GetWriteError(int& error) const;
    /// A write of the entry's bytes is queued or under way.
    bool IsWriting() const;
    /// Bytes in the chunks (not yet written, or not yet read by a stream's reader).
    uint32_t GetPendingBytes() const;
    /// Ends a download that goes no further (it failed, or the entry goes): the bytes on their way to
    /// the file are written first (for a bounded time), then the file is kept when it is whole, else
    /// its temporary file is removed.
    void SettleDownload();
    /// Why the transfer failed (status -2), as the network said it; empty otherwise.
    const EngineCore::String& GetFailure() const { return m_failure; }
    void SetFailure(const EngineCore::String& reason) { m_failure = reason; }

    /// The transfer under way: the number its request carries to the download callback (0: none), made
    /// by the cache manager and never used twice. A delivery of any other number is of a transfer that is
    /// no longer the entry's.
    uint32_t GetTransfer() const { return m_transfer; }
    /// A fetch of uri with that post data (as a stream or not) begins: over the network with that transfer,
    /// or from a local file (transfer 0). It is the fetch asked for last until the status tells its end.
    void BeginTransfer(uint32_t transfer, const EngineCore::String& uri, const EngineCore::String& postData,
                       bool stream);
    /// The status has not told yet how the fetch asked for last ended (GetStatus has not read 1 or -2 since
    /// it began), whatever its window: its bytes arriving, all come and on their way to the file, failed,
    /// in place as a pack that cannot be opened. Asked for again meanwhile, the file comes from the URI
    /// asked for last.
    bool IsFetchOpen() const { return m_fetchOpen; }
    /// The URI of the fetch asked for last (empty once it was abandoned).
    const EngineCore::String& GetFetchURI() const { return m_transferURI; }
    /// That fetch is of uri with that post data (and as a stream or not).
    bool IsFetchOf(const EngineCore::String& uri, const EngineCore::String& postData, bool stream) const;
    /// The fetch asked for last, open or told, is a plain one of uri (no post data, not a stream), and nothing
    /// was written under the name or fetched from elsewhere since: what the entry holds, once complete, is
    /// what uri served (a copy on disk that uri's answer confirmed, or its bytes).
    bool IsFetchedFrom(const EngineCore::String& uri) const;
    /// The header last read (ReadHeader, TakeHeader) of the file in place names uri as the URI its bytes came
    /// from; never once that file changed since (FileChanged).
    bool IsCopyOf(const EngineCore::String& uri) const;
    /// What the entry holds, once complete, is what uri served, as its file says: the fetch asked for last is
    /// a plain one of uri (IsFetchedFrom), or nothing was asked of the name since its file was found on disk,
    /// and that file's header names uri (IsCopyOf). A file written under the name, a local file, a stream, or
    /// a copy of another URI's answer never is.
    bool IsServedBy(const EngineCore::String& uri) const;
    /// The transfer is over (complete or failed): later deliveries of its request touch nothing.
    void EndTransfer() { m_transfer = 0; }
    /// The upload under way, as the transfer's number: its status is the entry's send status.
    uint32_t GetUpload() const { return m_upload; }
    void SetUpload(uint32_t upload) { m_upload = upload; }

    bool GetFlag(Flag flag) const { return m_flags.Get(flag); }
    void SetFlag(Flag flag, bool on) { m_flags.Set(flag, on); }
    uint16_t GetKind() const { return m_kind; }
    bool IsProcessed() const { return GetFlag(kProcessed); }
    bool IsClosed() const { return GetFlag(kRemoved); }
    bool IsPackFile() const { return m_kind == kPack; }
    bool IsTempFile() const { return m_kind == kTemporary; }
    bool IsStreamFile() const { return m_kind == kStream; }

    uint32_t GetDayStamp() const { return m_dayStamp; }
    uint16_t GetHeaderSize() const { return m_headerSize; }
    void SetHeaderSize(uint16_t size) { m_headerSize = size; }
    const EngineCore::String& GetLastModified() const { return m_lastModified; }
    const EngineCore::String& GetETag() const { return m_etag; }
    const EngineCore::String& GetContentLength() const { return m_contentLength; }

    /// The chunks in arrival order; the first is read, the last is written. Null when there is none.
    EngineCore::Buffer* GetReadFileContent() const { return m_chunks.IsEmpty() ? nullptr : m_chunks.GetFirst(); }
    EngineCore::Buffer* GetWriteFileContent() const { return m_chunks.IsEmpty() ? nullptr : m_chunks.GetLast(); }
    uint32_t GetChunkCount() const { return m_chunks.GetCount(); }
    EngineCore::Buffer* GetChunkAt(uint32_t i) const { return m_chunks[i]; }
    /// Appends a new chunk with room reserved; null when memory runs out.
    EngineCore::Buffer* AddChunk(uint32_t reserve);
    /// Frees the chunk at i.
    void RemoveChunkAt(uint32_t i);
    /// Frees every chunk.
    void RemoveAllChunks();
    /// Empties the first chunk (releasing its memory) and frees every other one.
    void ResetChunks();
    EngineCore::Mutex& GetMutex() { return m_mutex; }

    int32_t GetReceived() const { return m_received; }
    uint32_t GetReceiveTotal() const { return m_receiveTotal; }
    int32_t GetSent() const { return m_sent; }
    uint32_t GetSendTotal() const { return m_sendTotal; }
    void SetSendTotal(uint32_t total) { m_sendTotal = total; }
    /// Stores received, total and done (into receiveDone).
    void SetReceiveStatus(int32_t received, uint32_t total, bool done);
    /// Stores sent and done (into sendDone).
    void SetSendStatus(int32_t sent, bool done);

    /// Download status, the one place that says what an entry may tell, given what is on disk and in memory.
    /// Below 1 nothing reads (but a streamed read, which follows a transfer) or sends the entry's file, but
    /// for a pack that cannot be opened, whose file is whole:
    ///  -1    nothing: never asked for, or removed (its file deleted, the engine's copy dropped);
    ///  0-0.99 a transfer under way: its bytes go to memory and to its temporary file (path + ".part");
    ///  0.99  every byte came: still on their way to the file (an answer without a length too), or in place
    ///        as a pack that cannot be opened (Load logs why);
    ///  1     complete: the file in place holds exactly the bytes last delivered or written, past its
    ///        header (a temporary file: its chunks; a stream: every byte came for its reader), and reads
    ///        and sends give them (IsFileComplete). A pack is open. An ordinary file is read from the disk
    ///        until the engine has read it into its memory again after it changed (Load, kLoaded);
    ///  -2    the last transfer or write failed (GetFailure says why): nothing is read or sent; an older
    ///        whole file stays on disk as it was, for a later run.
    /// Asking moves a finished download on: its last bytes go to the writer, it is put in place, loaded.
    /// A status of 1 or -2 tells the end of the fetch asked for last (IsFetchOpen).
    float GetStatus();
    /// Upload status in the same terms.
    float GetSendStatus() const;

    /// True when the copy on disk is still valid for a response with this header text: a whole "KVC2" file
    /// (its header sound, its size its Content-Length) fetched from the URI of the fetch under way (IsCopyOf),
    /// that a validator of its own header, repeated by the response, confirms, and that no validator of the
    /// response contradicts. The header read is the copy's own: a copy that is not there, or not whole, is
    /// never valid, whatever the response says. On true the entry takes the copy's header size. Sets
    /// headerChecked and changes nothing else.
    bool CheckHTTPHeader(const EngineCore::String& header);
    /// Takes the response's validators (those it gives replace the stored ones), so the header written
    /// before new bytes describes them; sets headerChecked. Plain local and temporary files take none.
    void TakeValidators(const EngineCore::String& header);
    /// Takes how the response says its length: a response without a Content-Length (or a chunked one, whose
    /// Content-Length means nothing) stores no length text of its own; the file's header then gets one of
    /// kLengthTextSize blanks, which becomes the length once every byte is written (CommitDownload), so the
    /// file is read again as whole at the next run.
    void TakeLength(const EngineCore::String& header);
    /// Reads and checks a "KVC2" header of the file at path into the entry.
    bool ReadHeader(const EngineCore::String& path);
    /// Checks a "KVC2" header read from the file at path (its first bytes, ReadHead) into the entry.
    bool TakeHeader(const EngineCore::String& path, const EngineCore::Buffer& head);
    /// Checks the "SEC2" magic; the header size becomes 4 either way.
    bool ReadLocalHeader(const EngineCore::String& path);
    bool TakeLocalHeader(const EngineCore::Buffer& head);
    /// Reads at most kHeaderReadSize bytes of the file into out; false when it cannot be read (errno says
    /// why, ENOENT when it is not there) or is empty.
    static bool ReadHead(const EngineCore::String& path, EngineCore::Buffer& out);
    /// Hands bytes in memory to the file manager; true while a write is queued or bytes wait.
    bool FlushContent();
    /// Hands every byte of the chunks to the entry's own write record (created when missing), behind a
    /// new "KVC2" header when headerDirty is set, for the download's file (a descriptor of the file made);
    /// true when the file manager took them (the chunks are then emptied, headerDirty cleared and
    /// writePending set). False while the record is busy or has failed, or there is no file made.
    bool HandChunksToWriter();
    /// Makes the fetched bytes usable by the engine (opens a pack, preloads a file); true when done. The
    /// pack it opens is the entry's: registered with the file manager until the entry goes or its file
    /// changes.
    bool Load();
    /// The pack Load opened, or null.
    const EngineCore::PakFile* GetPack() const { return m_pack; }

    /// The texts of a "KVC2" header.
    struct HeaderTexts {
        EngineCore::String name;
        EngineCore::String lastModified;
        EngineCore::String etag;
        EngineCore::String contentLength;
    };
    /// The texts a header records for the bytes fetched from source, so that the header stays readable (at
    /// most kHeaderReadSize - 1 bytes) and holds no text cut: the Content-Length, Last-Modified and ETag as they
    /// are, each left out (empty) when it does not fit beside those before it; as its name, the URI the bytes
    /// came from as the request asked for it (PackURI::CanonicalNetworkURI: no user name or password), or the
    /// MD5 digest of that URI when it does not fit beside them.
    static HeaderTexts FitHeaderTexts(const EngineCore::String& source, const EngineCore::String& lastModified,
                                      const EngineCore::String& etag, const EngineCore::String& contentLength);
    /// Builds a "KVC2" header (the file format) into out, replacing its content. A length byte holds the
    /// low 8 bits of its text's length, as the format says: texts chosen by FitHeaderTexts are never cut.
    static bool BuildHeader(uint32_t dayStamp, const EngineCore::String& name, const EngineCore::String& lastModified,
                            const EngineCore::String& etag, const EngineCore::String& contentLength,
                            EngineCore::Buffer& out);
    /// An unsigned decimal text (leading blanks skipped) equals value.
    static bool DecimalEquals(const EngineCore::String& text, uint64_t value);

private:
    // Waits (for a bounded time) while a write of the entry's bytes is under way.
    void WaitForWriter();
    // A status that tells the end of the fetch asked for last (1 or -2).
    float TellEnd(float status) {
        m_fetchOpen = false;
        return status;
    }
    // Writes the received length into the blank Content-Length text of the download's header; false (and
    // error) when it cannot.
    bool WriteLengthText(int& error);
    // Closes the pack Load opened, which unregisters it.
    void ClosePack();
    // Lets the download's file go (its descriptor and folder), leaving it on disk.
    void ReleasePartFile();

    EngineCore::String m_path;
    EngineCore::String m_finalPath;  // set while m_path is a download's temporary file
    EngineCore::String m_failure;
    EngineCore::String m_friendlyName;
    EngineCore::BitField32 m_flags;
    uint16_t m_kind = kOrdinary;
    uint32_t m_dayStamp = 0;
    uint16_t m_headerSize = 0;
    EngineCore::String m_source;  // the name text of the file's header last read: the URI its bytes came from
    EngineCore::String m_lastModified;
    EngineCore::String m_etag;
    EngineCore::String m_contentLength;
    EngineCore::Array<EngineCore::Buffer*, 0> m_chunks;
    EngineCore::FileManager::FileEntry* m_writeRecord = nullptr;
    EngineCore::PakFile* m_pack = nullptr;
    EngineCore::Mutex m_mutex;
    int32_t m_received = -1;
    uint32_t m_receiveTotal = 0;
    int32_t m_sent = -1;
    uint32_t m_sendTotal = 0;
    uint32_t m_transfer = 0;
    EngineCore::String m_transferURI;
    EngineCore::String m_transferPostData;
    bool m_transferStream = false;
    bool m_fetchOpen = false;
    uint32_t m_upload = 0;
    bool m_lengthPending = false;  // the download's header holds a blank length text
    // The download's file while one is under way (m_path names it): the folder it was made in, its descriptor,
    // what it is (to delete it, and only it), and why it could not be made.
    EngineCore::FolderHandle m_partFolder;
    int m_partFile = -1;
    uint64_t m_partDevice = 0;
    uint64_t m_partInode = 0;
    int m_partError = 0;
    bool m_loadedByClient = false;
};

/// One cached file.
class CacheFileEntry : public CacheEntry {};

/// One application: its pack URI as friendly name, and its file entries, owned, by friendly name.
class CacheGameEntry : public CacheEntry {
public:
    CacheGameEntry() = default;
    /// Destroys every file entry.
    ~CacheGameEntry();

    /// The entry of that name, or null.
    CacheFileEntry* GetFileEntry(const EngineCore::String& name);
    /// Adds (or replaces the value of) name; false when memory runs out.
    bool SetFileEntry(const EngineCore::String& name, CacheFileEntry* entry);
    EngineCore::StringHashTable<CacheFileEntry*, 0>& GetFileEntries() { return m_files; }

private:
    EngineCore::StringHashTable<CacheFileEntry*, 0> m_files;
};

}  // namespace ClientCore
