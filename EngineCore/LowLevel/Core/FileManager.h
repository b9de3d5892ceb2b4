#pragma once
// The engine's file service and file thread; the kernel owns the one instance.
//  - Pack registry: the open packs, asked newest first when a File opens a name (ResolvePackPath); the
//    newest that holds a name answers for it. Whoever opens a pack registers it, and closing the pack
//    (destroying it) unregisters it; the packs still registered when the FileManager goes are destroyed.
//  - Cache: small files (at most 0x80000 bytes each, 64 files, 1 MiB in all), first in first out, touched
//    by the main thread only.
//  - Worker thread: each pass preloads one queued name, writes one queued record and tops up the buffers
//    of streaming files read from packs and from the disk. It hands results over through done flags;
//    Update, on the main thread, takes them once per frame. Between passes it sleeps until something wakes
//    it: a queued name or record, a record made ready, a result taken by Update, a streaming file
//    registered or unlocked by its consumer, or the stop.
//  - Streaming files that the client's open hook serves are topped up by Update, on the main thread, where
//    the hook's owner keeps the state it reads. A streaming file whose source cannot be read to its end
//    stops there, marked File::kReadFailed, and the log says why.
//
// Lock order: request lock, then a streaming File's mutex (try-lock only), then pack-list lock A or B,
// then the read lock (every positioned pack read and the shared read buffer). Registration and removal
// of packs take A then B.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace EngineCore {

class PakFile;

class FileManager : public Thread {
public:
    /// A cache entry or a write record.
    struct FileEntry {
        FileEntry() = default;
        /// Closes a descriptor still handed over (a record freed before its write).
        ~FileEntry();
        FileEntry(const FileEntry&) = delete;
        FileEntry& operator=(const FileEntry&) = delete;

        String name;
        Buffer data;
        /// Cache entry: holds data. Write record: complete, may be written (set by its filler last).
        std::atomic<bool> ready{false};
        /// Write record: not 0 appends to the file, 0 replaces it.
        uint32_t append = 0;
        /// Write record: the file to write, open for writing and handed over (the write closes it), or -1 to
        /// open it by name. A file the player made and holds (a download's ".part") is written so: by what
        /// it made, never by its name looked up again (a link put there meanwhile takes nothing). name then
        /// only tells it.
        int descriptor = -1;
        /// Write record: set by Update once a caller-owned record was retired. Cache entry: discarded.
        std::atomic<bool> done{false};
        /// Write record: belongs to the code that queued it; the FileManager never frees it.
        bool callerOwned = false;
        /// Write record: the last write could not open the file or write all its bytes.
        bool failed = false;
        /// Write record: why the last write failed (errno), 0 when it did not.
        int error = 0;
    };

    static constexpr uint32_t kCacheSize = 0x100000;
    static constexpr uint32_t kMaxCachedFileSize = 0x80000;
    static constexpr uint32_t kQueueCapacity = 64;
    static constexpr uint32_t kReadBufferSize = 0x80000;
    /// Longest name the worker preloads.
    static constexpr uint32_t kMaxPreloadNameLength = 1023;

    /// Sets up the queues and buffers and starts the thread.
    FileManager();
    /// Stops the thread (waiting for it), destroys the registered packs and frees its own records.
    ~FileManager() override;

    /// Main thread, every frame: HandOver, then tops up the streaming files that the open hook serves.
    void Update();
    /// Stores a finished preload in the cache and retires a finished write (also for code that waits for a
    /// write, which must not call the open hook).
    void HandOver();

    /// Registers an opened pack (newest last) and empties the cache.
    void AddPakFile(PakFile* pack);
    /// Removes the first registration of the pack and empties the cache (its files may be there).
    void RemovePakFile(PakFile* pack);
    /// With true, destroys every registered pack (oldest first); with false does nothing.
    void RemoveAllPakFiles(bool destroy);
    /// The registered packs, oldest first (main thread: only it registers and removes them).
    uint32_t GetPakFileCount();
    PakFile* GetPakFileAt(uint32_t index);
    /// Reads name from the newest pack that has it into file's buffer (offset and limit 0: whole entry;
    /// else a window). On success name becomes the name inside the pack and, when friendlyNameCopy is
    /// not null, it receives a copy of the pack's friendly name (free it with Memory::FreeArray). A pack
    /// that holds the name and cannot read it fails the call (the pack's line said why, and held, when not
    /// null, is set): no older pack is asked.
    bool ResolvePackPath(String& name, File* file, uint32_t* fileSize, char** friendlyNameCopy, uint32_t offset,
                         uint32_t limit, bool* held = nullptr);

    /// Stores bytes under name (at most 0x80000), replacing the bytes of an entry of that name; size 0
    /// records the name without data. Evicts the oldest entries for room. False when it cannot.
    bool AddCachedFile(const String& name, uint32_t size, const void* bytes);
    /// The cache entry of that name, or null.
    FileEntry* FindCachedFile(const String& name);
    /// Puts the entry's bytes from offset (at most limit of them, 0: all) into file's buffer. False when
    /// there is no entry with data, or it is discarded.
    bool ReadCachedFile(const String& name, File* file, uint32_t offset, uint32_t limit);
    /// Marks the entry discarded until the name is stored again; returns it or null.
    FileEntry* InvalidateCachedFile(const String& name);
    /// Frees the entry of that name (its file is gone); false when there is none.
    bool RemoveCachedFile(const String& name);
    /// Frees the oldest entry. False when the cache is empty.
    bool RemoveOldestCachedFile();
    /// Bytes the cache may still take, and the number of entries.
    uint32_t GetCacheBudget() const { return m_cacheBudget; }
    uint32_t GetCachedFileCount() const { return m_cache.GetCount(); }

    /// Queues a name for the worker to read into the cache. False when the queue is full.
    bool QueueFileForPreload(const String& name);
    bool IsFileQueuedForPreload(const String& name);
    /// Queues an empty record of the FileManager's own; its filler finds it, fills it and sets ready.
    bool QueueFileForWrite(const String& name);
    /// The newest queued record of that name, or null.
    FileEntry* FindFileToWrite(const String& name);
    bool IsFileQueuedForWrite(const String& name);
    /// Queues a caller-owned record (whose done flag was set). False when not caller-owned or full.
    bool AddFileToWrite(FileEntry* record);
    /// The filler of a queued record is done: marks it ready and wakes the thread to write it.
    void RecordReady(FileEntry* record);

    /// A streaming File whose buffer the worker tops up (reserves its 0x80000-byte buffer).
    void AddPendingFile(File* file);
    void RemovePendingFile(File* file);

    /// Pack reads stage stored bytes in the shared read buffer under the read lock.
    Mutex& GetReadLock() { return m_readLock; }
    Buffer& GetSharedReadBuffer() { return m_sharedReadBuffer; }

    /// The worker's loop.
    uint32_t Run() override;

private:
    void PreloadStep();
    void WriteStep();
    void ProcessRequests();
    // The part of name that a pack with that friendly name serves into inPack: the rest after "friendly/"
    // where it begins the name, after the kernel's base path when the name starts with it. False when the
    // pack serves no such name. A pack without a friendly name serves inPack as it is (the name as a newer
    // pack cut it).
    static bool NameInPack(const String& name, const String& friendly, String& inPack);
    // Files whose more bytes come through the open hook (the hook's own, or a local file it names).
    static bool ServedByHook(uint8_t flags);
    // One top-up, on the worker, of a streaming file from a pack or the disk whose mutex it holds.
    void TopUp(File* file, uint8_t flags);
    // Update's top-ups of the streaming files the open hook serves, each whose mutex is free.
    void TopUpFromHooks();
    void TopUpFromHook(File* file, File::OpenCallback hook);
    // Appends what the file at path holds from the file's stream offset into the free room of its buffer
    // (measure: its file size taken too); true when the file ended within the room. A read that fails ends
    // the stream unread.
    bool TopUpFromDisk(File* file, const String& path, bool measure);
    // The stream ends short of its source: marked kReadFailed, and the log says why (error: errno, 0 when
    // the source went away).
    static void EndStreamUnread(File* file, const String& path, int error);
    void DestroyFirstPack();
    void EmptyCache();

    uint32_t m_cacheBudget = kCacheSize;
    Queue<FileEntry*> m_cache;
    Queue<FileEntry*> m_writeQueue;
    Queue<String> m_preloadQueue;
    Array<File*> m_pending;
    Array<PakFile*> m_packs;
    Buffer m_preloadBuffer;
    Mutex m_packLockA;
    Mutex m_packLockB;
    Mutex m_readLock;
    Mutex m_preloadLock;
    Mutex m_writeLock;
    Mutex m_requestLock;
    std::atomic<bool> m_preloadDone{false};
    std::atomic<bool> m_writeDone{false};
    std::atomic<bool> m_stop{false};
    // Registrations and removals of packs so far, and their count when the preload under way began.
    std::atomic<uint32_t> m_packChanges{0};
    uint32_t m_preloadPackChanges = 0;  // the worker's, read by Update once preload done is set
    Buffer m_sharedReadBuffer;
};

}  // namespace EngineCore
