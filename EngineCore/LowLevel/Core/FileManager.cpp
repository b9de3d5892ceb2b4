#include "EngineCore/LowLevel/Core/FileManager.h"

#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

#include <cerrno>
#include <cstring>

namespace EngineCore {

FileManager::FileManager() {
    m_packLockA.Init();
    m_packLockB.Init();
    m_readLock.Init();
    m_preloadLock.Init();
    m_writeLock.Init();
    m_requestLock.Init();
    m_cache.Init(kQueueCapacity);
    m_writeQueue.Init(kQueueCapacity);
    m_preloadQueue.Init(kQueueCapacity);
    m_preloadBuffer.Reserve(kMaxCachedFileSize);
    // The preloads and the streamed files of packs wait for it: a run the system refuses it ends.
    Start("the file manager", WithoutThread::kEndTheRun);
    // No pack is registered yet, so nothing reads through this buffer before it is ready.
    m_sharedReadBuffer.Reserve(kReadBufferSize);
}

FileManager::~FileManager() {
    m_stop.store(true, std::memory_order_release);
    Wake();
    WaitWhileRunning(10000);
    while (!m_packs.IsEmpty()) DestroyFirstPack();
    EmptyCache();
    while (!m_writeQueue.IsEmpty()) {
        FileEntry* record = m_writeQueue.GetHead();
        if (!record->callerOwned) Memory::Free(record, true);
        m_writeQueue.Pop();
    }
    m_preloadQueue.Release();
    m_cache.Release();
    m_writeQueue.Release();
    m_sharedReadBuffer.Empty(true);
    m_packLockA.Destroy();
    m_packLockB.Destroy();
    m_readLock.Destroy();
    m_preloadLock.Destroy();
    m_writeLock.Destroy();
    m_requestLock.Destroy();
    m_preloadBuffer.Empty(true);
    m_pending.RemoveAll(true);
    m_packs.RemoveAll(true);
}

// ---- worker ----

uint32_t FileManager::Run() {
    while (!m_stop.load(std::memory_order_acquire)) {
        if (!m_preloadDone.load(std::memory_order_acquire) && !m_preloadQueue.IsEmpty()) PreloadStep();
        if (!m_writeDone.load(std::memory_order_acquire) && !m_writeQueue.IsEmpty() &&
            !m_stop.load(std::memory_order_acquire))
            WriteStep();
        if (!m_stop.load(std::memory_order_acquire)) ProcessRequests();
        if (m_stop.load(std::memory_order_acquire)) break;
        // What the pass left waits for the main thread (Update), a filler, a consumer or a new request, and
        // each of them wakes the thread.
        WaitForWake();
    }
    return 0;
}

void FileManager::PreloadStep() {
    m_preloadPackChanges = m_packChanges.load(std::memory_order_acquire);
    String name;
    {
        ScopedLock lock(m_preloadLock);
        name = m_preloadQueue.GetHead();
    }
    {
        // A file about to be written is read only after the write.
        ScopedLock lock(m_writeLock);
        for (uint32_t i = 0; i < m_writeQueue.GetCount(); ++i)
            if (m_writeQueue.GetAt(i)->name == name) return;
    }
    m_preloadBuffer.Empty(false);
    // A name too long for the worker is recorded without data.
    if (!name.IsEmpty() && name.GetLength() <= kMaxPreloadNameLength) {
        std::FILE* stream = FileUtils::OpenFile(name.GetBuffer(), "r");
        if (stream) {
            // Read whole through the descriptor, or not at all: a file larger than the cache keeps, or one
            // that cannot be measured or whose read fails on the way, leaves the buffer empty, and reads then
            // take it from the disk.
            uint32_t size = 0;
            if (!FileUtils::Measure(stream, size) || size > kMaxCachedFileSize ||
                !m_preloadBuffer.LoadFromFile(stream, 0, kMaxCachedFileSize))
                m_preloadBuffer.Empty(false);
            std::fclose(stream);
        } else {
            ScopedLock lock(m_packLockB);
            String packName(name);
            for (uint32_t i = m_packs.GetCount(); i-- > 0 && !m_stop.load(std::memory_order_acquire);) {
                PakFile* pack = m_packs[i];
                if (!NameInPack(name, pack->GetFriendlyName(), packName)) continue;
                if (pack->ReadEntry(packName, &m_preloadBuffer)) break;
                m_preloadBuffer.Empty(false);
                // The pack holds the name and cannot give it whole: an older pack's entry is no copy of it.
                if (pack->HasEntry(packName)) break;
            }
        }
    }
    m_preloadDone.store(true, std::memory_order_release);
}

void FileManager::WriteStep() {
    FileEntry* record;
    {
        ScopedLock lock(m_writeLock);
        record = m_writeQueue.GetHead();
    }
    if (!record->ready.load(std::memory_order_acquire)) return;
    bool written = false;
    int error = 0;
    std::FILE* stream = FileUtils::OpenFile(record->name.GetBuffer(), record->append ? "a" : "w");
    if (stream) {
        const uint32_t size = record->data.GetDataSize();
        written = size == 0 || std::fwrite(record->data.GetData(), 1, size, stream) == size;
        if (!written) error = errno;
        // A full disk often shows only when the buffered bytes go out, at the close.
        if (std::fclose(stream) != 0 && written) {
            written = false;
            error = errno;
        }
    } else {
        error = errno;
    }
    // The record is retired either way, so the queue moves on; its owner learns the outcome.
    record->failed = !written;
    record->error = written ? 0 : (error ? error : EIO);
    if (!written) Log::ErrorF(3, "Could not write file '%s'", record->name.GetBuffer());
    m_writeDone.store(true, std::memory_order_release);
}

bool FileManager::TopUpFromDisk(File* file, const String& path, bool measure) {
    Buffer& buffer = file->m_buffer;
    const uint32_t room = buffer.GetAllocSize() - buffer.GetDataSize();
    if (room == 0) return false;
    const uint32_t before = buffer.GetDataSize();
    bool ended = false;
    std::FILE* stream = FileUtils::OpenFile(path.GetBuffer(), "r");
    uint32_t size = file->m_fileSize;
    // The size the stream reports is measured now, or the read fails: never a stream of no bytes.
    const bool read = stream && buffer.AppendFromFile(stream, file->m_streamOffset, room, ended) &&
                      (!measure || FileUtils::Measure(stream, size));
    const int error = errno;
    if (read) file->m_fileSize = size;
    if (stream) std::fclose(stream);
    if (!read) {
        EndStreamUnread(file, path, error);
        return false;
    }
    file->m_streamOffset += buffer.GetDataSize() - before;
    return ended;
}

void FileManager::EndStreamUnread(File* file, const String& path, int error) {
    // What came is all the consumer gets: it is told that it is not the whole file.
    File::TellUnreadable(path, error);
    file->SetStreamFlags(File::kReadFailed, true);
    file->SetStreamFlags(File::kMoreToFetch, false);
}

void FileManager::ProcessRequests() {
    ScopedLock lock(m_requestLock);
    for (uint32_t i = 0; i < m_pending.GetCount();) {
        File* file = m_pending[i];
        if (!file || !file->m_opened || !file->IsStreaming()) {
            m_pending.RemoveAt(i, 1);
            continue;
        }
        // A file the open hook serves is topped up by Update, on the main thread, where the hook's owner
        // keeps its state; a busy file (its consumer holds it) is passed over until a later pass.
        const uint8_t flags = file->GetStreamFlags();
        if (!ServedByHook(flags) && file->m_mutex.TryLock()) {
            TopUp(file, flags);
            file->m_mutex.Unlock();
        }
        if (!file->IsStreaming()) {
            m_pending.RemoveAt(i, 1);
            continue;
        }
        ++i;
    }
}

bool FileManager::ServedByHook(uint8_t flags) {
    return !(flags & File::kSourcePack) && (!(flags & File::kSourceDisk) || (flags & File::kSourceHook));
}

void FileManager::TopUp(File* file, uint8_t flags) {
    // The worker never grows a streaming buffer: it fills the room the consumer freed.
    const uint32_t room = file->m_buffer.GetAllocSize() - file->m_buffer.GetDataSize();
    if (flags & File::kSourcePack) {
        if (room == 0) return;
        // Resolve the requested name: it still holds a pack's friendly name, so the later windows come
        // from the pack that served the first.
        String name(file->m_requestedName);
        const uint32_t before = file->m_buffer.GetDataSize();
        bool held = false;
        if (ResolvePackPath(name, file, &file->m_fileSize, nullptr, file->m_streamOffset, room, &held)) {
            file->m_streamOffset += file->m_buffer.GetDataSize() - before;
        } else if (file->m_streamOffset >= file->m_fileSize) {
            file->SetStreamFlags(File::kMoreToFetch, false);
        } else if (held) {
            // The pack holds it and could not read the window: its line said why.
            file->SetStreamFlags(File::kReadFailed, true);
            file->SetStreamFlags(File::kMoreToFetch, false);
        } else {
            EndStreamUnread(file, file->m_requestedName, 0);
        }
    } else if (TopUpFromDisk(file, file->m_name, true)) {
        file->SetStreamFlags(File::kMoreToFetch, false);
    }
}

void FileManager::TopUpFromHooks() {
    ScopedLock lock(m_requestLock);
    const File::OpenCallback hook = File::s_openCallback;
    for (uint32_t i = 0; i < m_pending.GetCount(); ++i) {
        File* file = m_pending[i];
        if (!file || !file->m_opened || !file->IsStreaming() || !ServedByHook(file->GetStreamFlags())) continue;
        if (!hook) {
            // Only the open hook could bring more, and there is none any more.
            EndStreamUnread(file, file->m_requestedName, 0);
        } else if (file->m_mutex.TryLock()) {
            TopUpFromHook(file, hook);
            file->m_mutex.Unlock();
        }
    }
}

void FileManager::TopUpFromHook(File* file, File::OpenCallback hook) {
    // Asked as for a new open: the hook appends what it holds, or names the file that holds the content
    // now (a download's file is renamed once whole) and where its content starts.
    String name(file->m_requestedName);
    float progress = 0.0f;
    uint32_t offset = 0;
    uint32_t size = file->m_fileSize;
    if (!hook(&name, file, &progress, &offset, &size, File::s_openUserData)) {
        // Removed, or its transfer failed: nothing more comes.
        EndStreamUnread(file, file->m_requestedName, 0);
        return;
    }
    file->m_fileSize = size;
    if (name == file->m_requestedName) {
        // A stream the hook holds in memory: at progress 1 every byte of it was handed over.
        if (progress >= 1.0f) file->SetStreamFlags(File::kMoreToFetch, false);
        return;
    }
    if (progress <= 0.0f) return;
    // Nothing read yet: the content starts past the header of the file named now.
    if (!(file->GetStreamFlags() & File::kSourceDisk)) file->m_streamOffset = offset;
    file->m_name = name;
    file->SetStreamFlags(File::kSourceHook | File::kSourceDisk, true);
    if (TopUpFromDisk(file, name, false) && progress >= 1.0f) file->SetStreamFlags(File::kMoreToFetch, false);
}

// ---- hand-over ----

void FileManager::Update() {
    HandOver();
    TopUpFromHooks();
}

void FileManager::HandOver() {
    if (m_preloadDone.load(std::memory_order_acquire)) {
        const String& name = m_preloadQueue.GetHead();
        // Packs registered or removed while it read: it may hold what the packs no longer serve, and is
        // not kept (the name is then read where it is found now).
        if (m_preloadPackChanges != m_packChanges.load(std::memory_order_acquire)) m_preloadBuffer.Empty(false);
        AddCachedFile(name, m_preloadBuffer.GetDataSize(), m_preloadBuffer.GetData());
        // A preload that found nothing (a file gone, or grown past what the cache keeps) records the name
        // without data: bytes an older copy left under it stay discarded, never served as the file's.
        if (m_preloadBuffer.IsEmpty()) InvalidateCachedFile(name);
        {
            ScopedLock lock(m_preloadLock);
            m_preloadQueue.GetHead().Empty();
            m_preloadQueue.Pop();
        }
        m_preloadDone.store(false, std::memory_order_release);
        Wake();  // the next queued name may be read now
    }
    if (m_writeDone.load(std::memory_order_acquire)) {
        FileEntry* record;
        {
            ScopedLock lock(m_writeLock);
            record = m_writeQueue.GetHead();
            m_writeQueue.Pop();
        }
        if (record->callerOwned) record->done.store(true, std::memory_order_release);
        else Memory::Free(record, true);
        m_writeDone.store(false, std::memory_order_release);
        Wake();  // the next queued record may be written now
    }
}

// ---- cache ----

bool FileManager::AddCachedFile(const String& name, uint32_t size, const void* bytes) {
    if (size > kMaxCachedFileSize) return false;
    if (FileEntry* entry = FindCachedFile(name)) {
        if (size != 0) {
            // Make room among the older entries; the budget never goes below 0.
            while (size > m_cacheBudget + entry->data.GetDataSize() && m_cache.GetHead() != entry)
                RemoveOldestCachedFile();
            if (size > m_cacheBudget + entry->data.GetDataSize()) {
                // Only newer entries hold the bytes needed: store the name afresh as the newest entry.
                RemoveOldestCachedFile();
                return AddCachedFile(name, size, bytes);
            }
            m_cacheBudget += entry->data.GetDataSize();
            entry->data.Empty(false);
            const bool stored = entry->data.AddData(size, bytes);
            entry->ready.store(stored, std::memory_order_release);
            if (!stored) return false;
            m_cacheBudget -= size;
        }
        entry->done.store(false, std::memory_order_release);
        return true;
    }
    while ((size > m_cacheBudget || m_cache.IsFull()) && RemoveOldestCachedFile()) {
    }
    FileEntry* entry = nullptr;
    if (!Memory::Alloc(entry, true, __FILE__, __LINE__, MemoryTag::None)) return false;
    entry->name = name;
    if (size != 0) {
        if (!entry->data.AddData(size, bytes)) {
            Memory::Free(entry, true);
            return false;
        }
        entry->ready.store(true, std::memory_order_release);
        m_cacheBudget -= size;
    }
    if (!m_cache.Push(entry)) {
        m_cacheBudget += entry->data.GetDataSize();
        Memory::Free(entry, true);
        return false;
    }
    return true;
}

bool FileManager::RemoveOldestCachedFile() {
    if (m_cache.IsEmpty()) return false;
    FileEntry* entry = m_cache.GetHead();
    m_cacheBudget += entry->data.GetDataSize();
    Memory::Free(entry, true);
    m_cache.Pop();
    return true;
}

bool FileManager::RemoveCachedFile(const String& name) {
    for (uint32_t i = 0; i < m_cache.GetCount(); ++i) {
        FileEntry* entry = m_cache.GetAt(i);
        if (!(entry->name == name)) continue;
        // The older entries move up one place, so that it goes as the oldest and the order stays.
        for (uint32_t j = i; j > 0; --j) m_cache.GetAt(j) = m_cache.GetAt(j - 1);
        m_cache.GetAt(0) = entry;
        return RemoveOldestCachedFile();
    }
    return false;
}

void FileManager::EmptyCache() {
    while (RemoveOldestCachedFile()) {
    }
}

FileManager::FileEntry* FileManager::FindCachedFile(const String& name) {
    for (uint32_t i = m_cache.GetCount(); i-- > 0;)
        if (m_cache.GetAt(i)->name == name) return m_cache.GetAt(i);
    return nullptr;
}

bool FileManager::ReadCachedFile(const String& name, File* file, uint32_t offset, uint32_t limit) {
    FileEntry* entry = FindCachedFile(name);
    if (!entry || !entry->ready.load(std::memory_order_acquire) || entry->done.load(std::memory_order_acquire))
        return false;
    Buffer& out = file->m_buffer;
    out.Empty(false);
    const uint32_t size = entry->data.GetDataSize();
    if (offset < size) {
        uint32_t count = size - offset;
        if (limit != 0 && limit < count) count = limit;
        if (!out.AddData(count, entry->data.GetData() + offset)) return false;
    }
    return true;
}

FileManager::FileEntry* FileManager::InvalidateCachedFile(const String& name) {
    FileEntry* entry = FindCachedFile(name);
    if (entry) entry->done.store(true, std::memory_order_release);
    return entry;
}

// ---- packs ----

void FileManager::AddPakFile(PakFile* pack) {
    {
        ScopedLock lockA(m_packLockA);
        ScopedLock lockB(m_packLockB);
        m_packs.Add(pack);
        m_packChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    // Files in the new pack may differ from cached copies of the same names.
    EmptyCache();
}

void FileManager::RemovePakFile(PakFile* pack) {
    {
        ScopedLock lockA(m_packLockA);
        ScopedLock lockB(m_packLockB);
        uint32_t i = 0;
        while (i < m_packs.GetCount() && m_packs[i] != pack) ++i;
        if (i == m_packs.GetCount()) return;
        m_packs.RemoveAt(i, 1);
        m_packChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    // Nothing of the pack is served any more, from memory either.
    EmptyCache();
}

void FileManager::DestroyFirstPack() {
    PakFile* pack = m_packs[0];
    // The destructor closes the pack, which unregisters it from the kernel's FileManager.
    Memory::Free(pack, true);
    if (!m_packs.IsEmpty() && m_packs[0] == pack) RemovePakFile(m_packs[0]);
}

void FileManager::RemoveAllPakFiles(bool destroy) {
    if (!destroy) return;
    while (!m_packs.IsEmpty()) DestroyFirstPack();
}

uint32_t FileManager::GetPakFileCount() {
    ScopedLock lock(m_packLockA);
    return m_packs.GetCount();
}

PakFile* FileManager::GetPakFileAt(uint32_t index) {
    ScopedLock lock(m_packLockA);
    return index < m_packs.GetCount() ? m_packs[index] : nullptr;
}

bool FileManager::NameInPack(const String& name, const String& friendly, String& inPack) {
    if (friendly.IsEmpty()) return true;
    // The friendly name stands first in the name the engine asks for (after the kernel's base path, which
    // every resource path begins with), never inside the base path or a folder name that ends with it.
    const String& basePath = Kernel::GetInstance()->GetBasePath();
    const uint32_t start = !basePath.IsEmpty() && name.BeginsWith(basePath) ? basePath.GetLength() : 0;
    const uint32_t length = friendly.GetLength();
    if (name.GetLength() <= start + length || name.GetAt(start + length) != '/' ||
        std::strncmp(name.GetBuffer() + start, friendly.GetBuffer(), length) != 0)
        return false;
    inPack = name.Mid(start + length + 1, String::kNotFound);
    return true;
}

bool FileManager::ResolvePackPath(String& name, File* file, uint32_t* fileSize, char** friendlyNameCopy,
                                  uint32_t offset, uint32_t limit, bool* held) {
    if (held) *held = false;
    ScopedLock lock(m_packLockA);
    if (m_packs.IsEmpty()) return false;
    String packName(name);
    for (uint32_t i = m_packs.GetCount(); i-- > 0;) {
        PakFile* pack = m_packs[i];
        const String& friendly = pack->GetFriendlyName();
        if (!NameInPack(name, friendly, packName)) continue;
        if (!pack->ReadFile(packName, &file->m_buffer, fileSize, offset, limit)) {
            // A pack that holds the name answers for it: an entry it cannot read (or the end of a streamed
            // one) is never taken from an older pack that has the same name.
            if (pack->HasEntry(packName)) {
                if (held) *held = true;
                return false;
            }
            continue;
        }
        if (friendlyNameCopy) {
            char* copy = nullptr;
            const uint32_t length = friendly.GetLength();
            if (Memory::AllocArray(copy, length + 1, false, __FILE__, __LINE__, MemoryTag::None)) {
                std::memcpy(copy, friendly.GetBuffer(), length + 1);
            }
            *friendlyNameCopy = copy;
        }
        name = packName;
        return true;
    }
    return false;
}

// ---- queues ----

bool FileManager::QueueFileForPreload(const String& name) {
    bool queued = false;
    {
        ScopedLock lock(m_preloadLock);
        for (uint32_t i = 0; i < m_preloadQueue.GetCount(); ++i)
            if (m_preloadQueue.GetAt(i) == name) return true;
        queued = m_preloadQueue.Push(name);
    }
    if (queued) Wake();
    return queued;
}

bool FileManager::IsFileQueuedForPreload(const String& name) {
    ScopedLock lock(m_preloadLock);
    for (uint32_t i = 0; i < m_preloadQueue.GetCount(); ++i)
        if (m_preloadQueue.GetAt(i) == name) return true;
    return false;
}

bool FileManager::QueueFileForWrite(const String& name) {
    ScopedLock lock(m_writeLock);
    for (uint32_t i = 0; i < m_writeQueue.GetCount(); ++i)
        if (m_writeQueue.GetAt(i)->name == name) return true;
    if (m_writeQueue.IsFull()) return false;
    FileEntry* record = nullptr;
    if (!Memory::Alloc(record, true, __FILE__, __LINE__, MemoryTag::None)) return false;
    record->name = name;
    // The record waits for its filler, whose RecordReady wakes the thread.
    return m_writeQueue.Push(record);
}

FileManager::FileEntry* FileManager::FindFileToWrite(const String& name) {
    ScopedLock lock(m_writeLock);
    for (uint32_t i = m_writeQueue.GetCount(); i-- > 0;)
        if (m_writeQueue.GetAt(i)->name == name) return m_writeQueue.GetAt(i);
    return nullptr;
}

bool FileManager::IsFileQueuedForWrite(const String& name) { return FindFileToWrite(name) != nullptr; }

bool FileManager::AddFileToWrite(FileEntry* record) {
    if (!record || !record->callerOwned) return false;
    ScopedLock lock(m_writeLock);
    if (m_writeQueue.IsFull()) return false;
    record->done.store(false, std::memory_order_release);
    record->failed = false;
    record->error = 0;
    if (!m_writeQueue.Push(record)) return false;
    Wake();
    return true;
}

void FileManager::RecordReady(FileEntry* record) {
    if (!record) return;
    record->ready.store(true, std::memory_order_release);
    Wake();
}

// ---- streaming ----

void FileManager::AddPendingFile(File* file) {
    ScopedLock lock(m_requestLock);
    file->m_buffer.Reserve(File::kStreamWindow);
    for (uint32_t i = 0; i < m_pending.GetCount(); ++i)
        if (m_pending[i] == file) return;
    m_pending.Add(file);
    Wake();
}

void FileManager::RemovePendingFile(File* file) {
    ScopedLock lock(m_requestLock);
    for (uint32_t i = 0; i < m_pending.GetCount(); ++i) {
        if (m_pending[i] == file) {
            m_pending.RemoveAt(i, 1);
            return;
        }
    }
}

}  // namespace EngineCore
