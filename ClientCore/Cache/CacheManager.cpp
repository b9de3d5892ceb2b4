#include "ClientCore/Cache/CacheManager.h"

#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/SystemInfo.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

using EngineCore::Buffer;
using EngineCore::FileManager;
using EngineCore::FileUtils;
using EngineCore::Kernel;
using EngineCore::String;

namespace ClientCore {

namespace {

FileManager* GetFileManager(const Kernel* kernel) { return kernel ? kernel->GetFileManager() : nullptr; }

// The player's own files and folders in its data folder, which no file a script names may be or lie in:
// the lock (the shell's), the configuration and the log with what their saves leave beside them
// ("OruClient.cfg.damaged", ".tmp" files), the saved data of every game (".saves", and ".save" of an older
// layout), the cache of every game, and the shell's probe of the folder (".oru-player-XXXXXX"). Whatever
// their case: the data folder may lie on a file system that ignores it.
bool IsPlayersOwn(const char* name, size_t length) {
    static const char* const kOwn[] = {"OruPlayer.lock", "OruClient.cfg", "OruLog.txt", ".saves", ".save", ".cache"};
    for (const char* own : kOwn) {
        const size_t n = std::strlen(own);
        if (length >= n && strncasecmp(name, own, n) == 0 && (length == n || name[n] == '.')) return true;
    }
    return length >= 12 && strncasecmp(name, ".oru-player-", 12) == 0;
}

// The path in the data folder (the kernel's base path) of a local file that a script names, by a "file://"
// URI or a bare name, to copy a file to or to read one from (FileUtils::PlaceInFolder); false with why not:
// a name that leaves the folder (empty, absolute, a ".." component), one of the player's own files or
// folders, a symbolic link on the way or at the file (which would lead anywhere), or a file there that is
// not a regular one. path is then what the name would have been, or the URI itself when the name leaves
// the folder.
bool MakeDataFolderPath(const Kernel* kernel, const String& uri, String& path, String& why) {
    // A name that the heap cut short would be another file (the data folder lost, a part of the name).
    const EngineCore::Memory::RefusalWatch watch;
    const String base = kernel ? kernel->GetBasePath() : String();
    String at;
    const int refused = FileUtils::PlaceInFolder(base, PackURI::LocalPath(uri), true, &IsPlayersOwn, path, at);
    if (refused == 0 && !watch.Refused()) return true;
    if (watch.Refused()) {
        path = uri;
        why = "not enough memory to name it";
    } else if (refused == FileUtils::kOutsideFolder) {
        path = uri;
        why = "it is not a file of the data folder";
    } else if (refused == FileUtils::kReservedName) {
        why = String("it is among the player's own files (") + at + ")";
    } else {
        // A part of the way that cannot be examined may be a link: its reason is the refusal's.
        why = at == path                            ? String(FileUtils::Reason(refused))
              : refused == FileUtils::kSymbolicLink ? String("'") + at + "' is a symbolic link"
                                                    : String("'") + at + "': " + FileUtils::Reason(refused);
    }
    return false;
}

// One line: the entry's file could not be read or written, for that reason.
void TellNotDone(const CacheEntry* entry, const char* what, const String& path, const char* reason) {
    // A name that the heap left no room to show is told as what it is.
    const String name = HTTPRequest::URLForLog(entry->GetFriendlyName());
    EngineCore::Log::ErrorF(102, "Cache : %s could not be %s '%s': %s",
                            name.IsEmpty() ? "a file of the cache" : name.GetBuffer(), what, path.GetBuffer(), reason);
}

// One line: the entry's file could not be read or written (error: the errno, 0 for a file shorter than it
// should be).
void TellNotDone(const CacheEntry* entry, const char* what, const String& path, int error) {
    TellNotDone(entry, what, path, error ? FileUtils::Reason(error) : "the file is incomplete");
}

// A send that did not happen (its file unread, its copy unwritten or refused): one line says why, the send
// status is -2 and the answer false.
bool NotSent(CacheFileEntry* entry, const char* what, const String& path, const char* reason) {
    TellNotDone(entry, what, path, reason);
    entry->SetSendStatus(-2, false);
    return false;
}

bool NotSent(CacheFileEntry* entry, const char* what, const String& path, int error) {
    return NotSent(entry, what, path, error ? FileUtils::Reason(error) : "the file is incomplete");
}

// Copies a cached file's content to a local destination (name in the data folder held, whose path is
// destination); done only once it is written. The name was placed there (MakeDataFolderPath): written
// through the folder held, nothing on its way followed, only over a regular file.
bool CopyOut(CacheFileEntry* entry, const Buffer& content, const EngineCore::FolderHandle& folder, const String& name,
             const String& destination) {
    const uint32_t size = content.GetDataSize();
    entry->SetSendTotal(size);
    if (!folder.WriteFileReplacing(name.GetBuffer(), content, EngineCore::FolderHandle::kRegularFile))
        return NotSent(entry, "copied to", destination, errno);
    entry->SetSendStatus(static_cast<int32_t>(size), true);
    return true;
}

// The numbers that tie a request to the transfer of an entry: never 0, never used twice in a run.
std::atomic<uint32_t> g_lastTransfer{0};

uint32_t NextTransfer() {
    uint32_t transfer = ++g_lastTransfer;
    if (transfer == 0) transfer = ++g_lastTransfer;
    return transfer;
}

void* TransferData(uint32_t transfer) { return reinterpret_cast<void*>(static_cast<uintptr_t>(transfer)); }
uint32_t TransferOf(void* data) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)); }

// Every byte a temporary file holds, in order; false (out emptied) when the heap refuses the room for them.
bool GatherChunks(const CacheEntry& entry, Buffer& out) {
    out.Empty(false);
    bool whole = out.Reserve(entry.GetPendingBytes());
    for (uint32_t i = 0; i < entry.GetChunkCount() && whole; ++i)
        whole = out.AddData(entry.GetChunkAt(i)->GetDataSize(), entry.GetChunkAt(i)->GetData());
    if (!whole) out.Empty(true);
    return whole;
}

// The size of what arrives for the entry as far as it is known: the length its answer announced, or, once
// every byte of an answer without one came, the bytes received (0 until then).
uint32_t KnownSize(const CacheEntry& entry) {
    if (entry.GetReceiveTotal() != 0 || !entry.GetFlag(CacheEntry::kReceiveDone) || entry.GetReceived() < 0)
        return entry.GetReceiveTotal();
    return static_cast<uint32_t>(entry.GetReceived());
}

// The answer of an upload that was requested or not.
bool Sent(CacheFileEntry* entry, bool requested) {
    // A request refused where it is made (the HTTP connection manager says why) never sends anything: the
    // upload has failed, rather than waiting at 0 for ever.
    if (!requested) entry->SetSendStatus(-2, false);
    return requested;
}

}  // namespace

CacheManager::CacheManager() : m_fileSizeLimit(HTTPRequest::kMaxDocumentBytes) {
    SetCacheFolder(GetRootFolder());
    std::tm local{};
    if (EngineCore::SystemClock::GetLocalTime(local)) m_today = static_cast<uint32_t>(local.tm_yday);
}

CacheManager::~CacheManager() {
    SetHooks(false);
    CacheGameEntry* entry = nullptr;
    {
        EngineCore::ScopedLock lock(m_mutex);
        entry = m_gameEntry;
        m_gameEntry = nullptr;
    }
    FreeGameEntry(entry);
}

void CacheManager::FreeGameEntry(CacheGameEntry* entry) {
    if (!entry) return;
    // What the game that goes asked for and did not get is never sent for it: its requests go too.
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPNetworkManager() : nullptr;
    auto& files = entry->GetFileEntries();
    for (uint32_t i = 0; http && i < files.GetCount(); ++i) {
        CacheFileEntry* file = files.GetAt(i);
        if (file && file->GetTransfer()) http->DropRequest(TransferData(file->GetTransfer()), this);
    }
    // Outside the mutex: its downloads wait for the file writer, whose thread may be in the open hook.
    EngineCore::Memory::Free(entry, true);
}

void CacheManager::AbandonFetch(CacheFileEntry* entry) {
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPNetworkManager() : nullptr;
    if (http && entry->GetTransfer()) http->DropRequest(TransferData(entry->GetTransfer()), this);
    entry->AbandonDownload();
}

bool CacheManager::IsNetworkURI(const String& uri) {
    const String scheme = PackURI::Scheme(uri);
    return scheme == "http" || scheme == "https";
}

String CacheManager::GetRootFolder() { return SystemInfo::GetCacheDirectory() + ".cache" + "/"; }

void CacheManager::SetHooks(bool install) {
    void* data = install ? this : nullptr;
    if (m_kernel) {
        m_kernel->SetCacheAddFileCallback(install ? &AddFileCallback : nullptr, data);
        m_kernel->SetCacheRemoveFileCallback(install ? &RemoveFileCallback : nullptr, data);
        m_kernel->SetCacheGetFileStatusCallback(install ? &GetFileStatusCallback : nullptr, data);
        m_kernel->SetCacheGetFileSendStatusCallback(install ? &GetFileSendStatusCallback : nullptr, data);
        m_kernel->SetCacheWriteFileCallback(install ? &WriteFileCallback : nullptr, data);
        m_kernel->SetCacheSendFileCallback(install ? &SendFileCallback : nullptr, data);
    }
    EngineCore::File::SetOpenCallback(install ? &FileOpenCallback : nullptr, data);
    EngineCore::File::SetCloseCallback(install ? &FileCloseCallback : nullptr, data);
}

void CacheManager::Init(NetworkManager* networkManager, Kernel* kernel) {
    m_networkManager = networkManager;
    m_kernel = kernel;
    SetHooks(true);
    if (SetCacheFolder(GetRootFolder())) PurgeFilesAndFolders(false);
}

bool CacheManager::SetCacheFolder(const String& path) {
    // Made aside: a folder name that the heap cut short would be another folder, which the purge empties.
    const EngineCore::Memory::RefusalWatch watch;
    String folder = path;
    FileUtils::NormalizeFolderPath(folder);
    folder += "/";
    if (watch.Refused()) {
        EngineCore::Log::Error(102, "Cache : not enough memory to name the cache folder");
        return false;
    }
    m_cacheFolder.Swap(folder);
    m_folder.Close();
    m_folderCreated = 0;
    return true;
}

void CacheManager::Lock(bool lock) {
    if (lock) m_mutex.Lock();
    else m_mutex.Unlock();
}

void CacheManager::EmptyLeavingFolder() {
    // The user's choice empties the cache of a launched game that ends, in its own folder: never the root
    // folder, which holds the start-up pack's copy and what an earlier version kept there.
    if (m_emptyCacheOnQuit && !m_applicationURI.IsEmpty() && m_cacheFolder != GetRootFolder()) PurgeFolder(true);
}

void CacheManager::SetCurrentCacheGameEntry(const String& uri) {
    EmptyLeavingFolder();
    ReplaceGameEntry(uri);
}

void CacheManager::ReplaceGameEntry(const String& uri) {
    CacheGameEntry* previous = nullptr;
    {
        EngineCore::ScopedLock lock(m_mutex);
        m_applicationURI = uri;
        previous = m_gameEntry;
        m_gameEntry = nullptr;
        if (EngineCore::Memory::Alloc(m_gameEntry, true, __FILE__, __LINE__, EngineCore::MemoryTag::None))
            m_gameEntry->SetFriendlyName(uri);
        else
            m_gameEntry = nullptr;
    }
    FreeGameEntry(previous);
}

void CacheManager::SetApplication(const String& uri) { SetApplication(uri, uri); }

void CacheManager::SetApplication(const String& uri, const String& game) {
    // The folder of the game that goes, before the cache turns to the next one's.
    EmptyLeavingFolder();
    if (game.IsEmpty()) {
        SetCacheFolder(GetRootFolder());
        ReplaceGameEntry(uri);
    } else {
        // A folder whose name the heap cut short is none: the purge leaves it alone.
        const EngineCore::Memory::RefusalWatch watch;
        const String folder = GetRootFolder() + PackURI::FolderName(game) + "/";
        if (watch.Refused()) EngineCore::Log::Error(102, "Cache : not enough memory to name the cache folder");
        const bool named = !watch.Refused() && SetCacheFolder(folder);
        ReplaceGameEntry(uri);
        if (named) PurgeFolder(false);
    }
    m_folderCreated = 0;
}

String CacheManager::GetLocalPath(const String& name) const {
    // Whatever the name holds ("file:///any/where/x.xml" too): a name is never a place on disk. A local file
    // is one the entry was asked to take from a local URI (AddFile).
    return m_cacheFolder + PackURI::CacheFileName(name);
}

String CacheManager::GetFilePath(const String& name) {
    const CacheFileEntry* entry = m_gameEntry ? m_gameEntry->GetFileEntry(name) : nullptr;
    return entry && !entry->GetFinalPath().IsEmpty() ? entry->GetFinalPath() : GetLocalPath(name);
}

bool CacheManager::IsExpired(uint32_t dayStamp) const {
    // The year is not stored: a stamp from an earlier year counts by its day only.
    const uint32_t age = m_today >= dayStamp ? m_today - dayStamp : m_today + 365 - dayStamp;
    return age > kMaxAgeInDays;
}

CacheManager::Verdict CacheManager::CheckCacheFile(const String& path) const {
    // What a write or a download that never finished left beside a file.
    if (path.EndsWith(".part") || path.EndsWith(".tmp")) return kInvalid;
    Buffer head;
    if (!head.LoadFromFile(path.GetBuffer(), 0, CacheEntry::kHeaderReadSize)) return kUnread;
    return CheckHead(head);
}

CacheManager::Verdict CacheManager::CheckHeldFile(const String& name) const {
    if (name.EndsWith(".part") || name.EndsWith(".tmp")) return kInvalid;
    std::FILE* file = m_folder.OpenFile(name.GetBuffer());
    Buffer head;
    const bool read = file && head.LoadFromFile(file, 0, CacheEntry::kHeaderReadSize);
    if (file) std::fclose(file);
    return read ? CheckHead(head) : kUnread;
}

CacheManager::Verdict CacheManager::CheckHead(const Buffer& head) const {
    if (head.GetDataSize() < 4) return kInvalid;
    const uint8_t* bytes = head.GetData();
    if (std::memcmp(bytes, "SEC2", 4) == 0) return kValid;
    if (std::memcmp(bytes, "KVC2", 4) != 0 || head.GetDataSize() < 10) return kInvalid;
    const uint32_t size = EngineCore::ReadLittle16(bytes + 8);
    const bool valid = !IsExpired(EngineCore::ReadLittle32(bytes + 4)) && size >= 1 && size <= 254 &&
                       size <= head.GetDataSize() && bytes[size - 1] == '\n';
    return valid ? kValid : kInvalid;
}

bool CacheManager::IsCacheFileValid(const String& path) const { return CheckCacheFile(path) == kValid; }

void CacheManager::PurgeFolder(bool all) { Purge(all, false); }

void CacheManager::PurgeFilesAndFolders(bool all) { Purge(all, true); }

void CacheManager::Purge(bool all, bool folders) {
    // Without a folder the names would be those where the player runs from; a folder that is not there holds
    // nothing to purge. The files judged and deleted are those of the folder held, listed and read through
    // it, whatever its path leads to now.
    if (m_cacheFolder.IsEmpty() || !HeldCacheFolder(false).IsOpen()) return;
    EngineCore::Array<String, 0> names;
    (void)m_folder.ListNames(names);
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        // The folder may be another program's too (a data folder in the home folder makes it ~/.cache): only
        // the files the cache names are its own.
        if (!IsCacheFileName(names[i].GetBuffer())) continue;
        // A path that the heap cut short names another file: it is left alone.
        const EngineCore::Memory::RefusalWatch watch;
        const String path = m_cacheFolder + names[i];
        if (watch.Refused()) continue;
        // Only a file read whole and found invalid goes: one that could not be read this time (a failed
        // read, no descriptor left, no right to read it) may be a file the game wrote, with no other copy.
        if (!all && CheckHeldFile(names[i]) != kInvalid) continue;
        DeleteCacheFile(path);
        // Folder deletion is not available on this platform: the application folders stay.
        if (folders) (void)FileUtils::DeleteDirectory(path + "0");
    }
}

bool CacheManager::IsCacheFileName(const char* name) {
    // GetLocalPath's names (PackURI::CacheFileName: 32 lower-case hexadecimal digits and "1"), those an earlier
    // version gave its files (StringToCRCName: 16 digits and "1", read by no game now, since two names could
    // share one), and what a write or a download leaves beside such a file while it is under way.
    for (const size_t digits : {size_t{32}, size_t{16}}) {
        size_t i = 0;
        while (i < digits && std::isxdigit(static_cast<unsigned char>(name[i])) &&
               !std::isupper(static_cast<unsigned char>(name[i])))
            ++i;
        if (i < digits || name[digits] != '1') continue;
        const char* rest = name + digits + 1;
        if (!*rest) return true;
        // A scratch name made when the plain one was taken (FolderHandle::CreateScratch): a mark of its own first.
        if (rest[0] == '.' && std::strlen(rest) > 1 + EngineCore::FolderHandle::kScratchMarkLength) {
            bool marked = true;
            for (uint32_t j = 1; j <= EngineCore::FolderHandle::kScratchMarkLength && marked; ++j)
                marked = std::isdigit(static_cast<unsigned char>(rest[j])) ||
                         std::islower(static_cast<unsigned char>(rest[j]));
            if (marked) rest += 1 + EngineCore::FolderHandle::kScratchMarkLength;
        }
        if (std::strcmp(rest, ".part") == 0 || std::strcmp(rest, ".tmp") == 0) return true;
    }
    return false;
}

bool CacheManager::DeleteCacheFile(const String& path) {
    // Directly in the cache folder held, and named as the cache names its files.
    const String root = GetRootFolder();
    const uint32_t slash = path.FindLast("/");
    const bool placed = slash != String::kNotFound && path.BeginsWith(root) &&
                        (slash + 1 == root.GetLength() || path.Find("/", root.GetLength()) == slash) &&
                        slash + 1 == m_cacheFolder.GetLength() && path.BeginsWith(m_cacheFolder);
    if (!placed || !IsCacheFileName(path.GetBuffer() + slash + 1)) {
        EngineCore::Log::ErrorF(102, "Cache : '%s' is not deleted: it is no file of the cache", path.GetBuffer());
        return false;
    }
    // A regular file only: a folder, a link, a FIFO or a device of that name is someone else's.
    const int refused = HeldCacheFolder(false).DeleteRegularFile(path.GetBuffer() + slash + 1);
    if (refused == 0 || refused == ENOENT) return true;
    EngineCore::Log::ErrorF(102, "Cache : '%s' is not deleted: %s", path.GetBuffer(), FileUtils::Reason(refused));
    return false;
}

const EngineCore::FolderHandle& CacheManager::HeldCacheFolder(bool create) {
    if (create) CreateCacheFolder();
    if (!m_folder.IsOpen() && !m_cacheFolder.IsEmpty()) {
        // A name that the heap cut short would be another folder.
        const EngineCore::Memory::RefusalWatch watch;
        String folder = m_cacheFolder;
        FileUtils::NormalizeFolderPath(folder);
        if (!watch.Refused()) (void)m_folder.Open(folder, false);
    }
    return m_folder;
}

const EngineCore::FolderHandle& CacheManager::HeldDataFolder() {
    const String base = m_kernel ? m_kernel->GetBasePath() : String();
    // The folder of the player's run holds: the base path it was opened for stays its own.
    if (!m_dataFolder.IsOpen() || base != m_dataFolderPath) {
        const EngineCore::Memory::RefusalWatch watch;
        m_dataFolderPath = base;
        const String folder = base.IsEmpty() ? String(".") : base;
        if (watch.Refused()) m_dataFolder.Close();
        else (void)m_dataFolder.Open(folder, false);
    }
    return m_dataFolder;
}

void CacheManager::CreateCacheFolder() {
    if (m_folderCreated) return;
    m_folderCreated = 1;
    // A folder that cannot be made is logged here, once, and every file that then cannot be written in it is
    // told as that file's failure (HeldCacheFolder looks for it again, in case it was made since).
    if (m_folder.IsOpen() || m_cacheFolder.IsEmpty()) return;
    const EngineCore::Memory::RefusalWatch watch;
    String folder = m_cacheFolder;
    FileUtils::NormalizeFolderPath(folder);
    if (!watch.Refused()) (void)m_folder.Open(folder, true);
}

CacheFileEntry* CacheManager::CreateFileEntry(const String& name, bool packOpenedByClient) {
    return CreateEntry(name, packOpenedByClient, true);
}

CacheFileEntry* CacheManager::CreateEntry(const String& name, bool packOpenedByClient, bool tellUnread) {
    if (!m_gameEntry) return nullptr;
    CacheFileEntry* entry = nullptr;
    if (!EngineCore::Memory::Alloc(entry, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) return nullptr;
    entry->SetFriendlyName(name);
    if (!entry->IsTempFile() && !entry->IsStreamFile()) {
        String path = GetLocalPath(name);
        FileUtils::NormalizePath(path);
        entry->SetPath(path);
    }
    // The packs the client opens itself (a pack it launches, any pack of the start-up application) are
    // never opened by the cache: they count as loaded whenever their file is whole.
    if (entry->IsPackFile() && (packOpenedByClient || m_applicationURI.IsEmpty())) {
        entry->SetLoadedByClient(true);
        entry->SetFlag(CacheEntry::kLoaded, true);
    }
    TakeFileOnDisk(entry, tellUnread);
    if (!entry->IsProcessed()) CreateCacheFolder();
    if (!m_gameEntry->SetFileEntry(name, entry)) {
        EngineCore::Memory::Free(entry, true);
        return nullptr;
    }
    return entry;
}

void CacheManager::TakeFileOnDisk(CacheFileEntry* entry, bool tellUnread) {
    bool ready = false, written = false;
    int unread = 0;
    const String& path = entry->GetPath();
    uint32_t size = 0;
    const bool inCache = path.BeginsWith(m_cacheFolder.GetBuffer());
    // A file of the cache is there when the system lists it, readable or not; a plain local file when it
    // opens. One that cannot be examined or does not open for another reason than its absence is there and
    // unread.
    const bool named = !entry->IsTempFile() && !entry->IsStreamFile() && path.GetLength() >= 2;
    errno = 0;
    const bool there = named && (inCache ? FileUtils::GetFileSize(path, size) : FileUtils::FileExists(path));
    if (named && !there && errno != 0 && !FileUtils::IsMissing(errno)) unread = errno;
    if (there) {
        Buffer head;
        if (!inCache) {
            entry->SetHeaderSize(0);
            if (!entry->ReadHeader(path)) {
                entry->SetFlag(CacheEntry::kHeaderDirty, false);
                entry->SetFlag(CacheEntry::kRawFile, true);
                entry->SetHeaderSize(0);
                ready = true;
            }
        } else if (!CacheEntry::ReadHead(path, head)) {
            // There, but not read this time: neither complete nor missing.
            unread = errno ? errno : EIO;
        } else if (entry->TakeHeader(path, head)) {
            entry->SetFlag(CacheEntry::kHeaderDirty, entry->GetDayStamp() != m_today);
            ready = !m_w3cValidation;
        } else if (entry->TakeLocalHeader(head)) {
            entry->SetFlag(CacheEntry::kHeaderDirty, false);
            ready = written = true;
        }
    }
    if (unread) {
        // Said once, when the entry comes to this; its file is looked at again when it is asked for.
        if (!entry->GetFlag(CacheEntry::kUnread) && tellUnread) TellNotDone(entry, "read from", path, unread);
        entry->SetFlag(CacheEntry::kUnread, true);
        entry->SetFailure(String(FileUtils::Reason(unread)));
        entry->SetFlag(CacheEntry::kReceiveDone, true);
        entry->SetFlag(CacheEntry::kProcessed, true);
        entry->SetReceiveStatus(-2, 0, true);
        return;
    }
    entry->SetFlag(CacheEntry::kUnread, false);
    entry->SetFailure(String());
    auto setReady = [entry](bool on) {
        entry->SetFlag(CacheEntry::kReceiveDone, on);
        entry->SetFlag(CacheEntry::kProcessed, on);
        entry->SetReceiveStatus(on ? 1 : -1, on ? 1 : 0, on);
    };
    setReady(ready);
    // Until the engine has it (a pack opened, a file read into its memory), a fetched file counts as not
    // there and is fetched again. A file the game wrote has no other copy: it is there, read from the disk
    // meanwhile (it read -1 from then on).
    if (ready && !m_applicationURI.IsEmpty() && !entry->GetFlag(CacheEntry::kLoaded) && !entry->Load() && !written)
        setReady(false);
}

CacheFileEntry* CacheManager::FindOrCreate(const String& name, bool packOpenedByClient) {
    CacheFileEntry* entry = m_gameEntry ? m_gameEntry->GetFileEntry(name) : nullptr;
    if (!entry) return CreateFileEntry(name, packOpenedByClient);
    // A file that could not be read is looked at again.
    if (entry->GetFlag(CacheEntry::kUnread)) TakeFileOnDisk(entry);
    return entry;
}

void CacheManager::AddFile(const String& key, const String& uri, const String& postData, bool stream,
                           bool toldByCaller, bool again) {
    if (uri.IsEmpty() || !m_gameEntry) return;
    CacheFileEntry* entry = m_gameEntry->GetFileEntry(key);
    if (!entry) {
        // A copy that cannot be read is not told here: it is fetched again (and stays until the new one is
        // whole), and what that fetch gives is told.
        entry = CreateEntry(key, false, false);
        // Found whole on disk: it is there already (unless it is asked of uri again).
        if (!entry ||
            (!again && entry->IsProcessed() && !entry->IsTempFile() && !entry->GetFlag(CacheEntry::kUnread)))
            return;
    } else {
        if (entry->GetFlag(CacheEntry::kUnread)) TakeFileOnDisk(entry);
        // Asked again before its status told how the fetch asked for last ended, in whatever window (its
        // bytes arriving, all come and still on their way to the file, failed): from there, it joins that
        // fetch; from elsewhere, that fetch goes no further and the file comes from the URI asked for last,
        // so that one fetch writes it. Once told, a file there (or failed) stays as it is, unless it is asked
        // of uri again; a temporary one is fetched again, and so is one whose copy could not be read.
        if (entry->IsFetchOf(uri, postData, stream)) return;
        if (!again && entry->IsProcessed() && !entry->IsTempFile() && !entry->IsFetchOpen() &&
            !entry->GetFlag(CacheEntry::kUnread))
            return;
        AbandonFetch(entry);
        entry->SetFlag(CacheEntry::kFileClosed, false);
        entry->SetFlag(CacheEntry::kRemoved, false);
        EngineCore::ScopedLock lock(entry->GetMutex());
        entry->ResetChunks();
    }
    // From here the file comes from uri, whatever copy of it could not be read. What it is follows the
    // request asked for last too: a file asked for again with addFile while its stream arrives is kept (a
    // local file is read in place, never streamed).
    entry->SetFlag(CacheEntry::kUnread, false);
    entry->SetFlag(CacheEntry::kToldByCaller, toldByCaller);
    entry->SetStreamed(stream && IsNetworkURI(uri));

    if (!IsNetworkURI(uri)) {
        const String relative = PackURI::LocalPath(uri);
        String path = relative;
        const String folders[2] = {m_kernel ? m_kernel->GetBasePath() : String(), SystemInfo::GetCacheDirectory()};
        // Found where the system lists it: a file there that does not open, or cannot be examined, is that file,
        // unread, never missing (no other folder's file stands in for it).
        uint32_t size = 0;
        for (uint32_t i = 0; i < 2 && !FileUtils::GetFileSize(path, size) && FileUtils::IsMissing(errno); ++i) {
            const String candidate = folders[i] + "/" + relative;
            if (!folders[i].IsEmpty() && FileUtils::StaysInsideFolder(relative) &&
                (FileUtils::GetFileSize(candidate, size) || !FileUtils::IsMissing(errno)))
                path = candidate;
        }
        entry->SetFlag(CacheEntry::kHeaderDirty, false);
        entry->SetFlag(CacheEntry::kRawFile, true);
        entry->SetHeaderSize(0);
        errno = 0;
        bool readable = FileUtils::FileExists(path);
        if (readable && entry->IsTempFile()) {
            // A temporary file is held in memory: it is there only once it is read.
            Buffer* last = entry->GetWriteFileContent();
            if (!last) {
                EngineCore::ScopedLock lock(entry->GetMutex());
                last = entry->AddChunk(0);
            }
            // No larger than a download of it could be: a larger file is not read ("File too large").
            readable = last && last->LoadWholeFile(path.GetBuffer(), 0, m_fileSizeLimit);
        }
        if (!readable) {
            // A file that is there but cannot be opened or read (no descriptor left, no right to read it)
            // keeps the system's reason; a missing one keeps none.
            const int error = errno;
            if (error != 0 && error != ENOENT) TellNotDone(entry, "read from", path, error);
            entry->SetFailure(error == 0 || error == ENOENT ? String() : String(FileUtils::Reason(error)));
            entry->SetFlag(CacheEntry::kReceiveDone, false);
            entry->SetFlag(CacheEntry::kProcessed, false);
            entry->SetReceiveStatus(-1, 0, false);
            return;
        }
        entry->SetFailure(String());
        entry->FileChanged();
        entry->SetPath(path);
        entry->BeginTransfer(0, uri, postData, stream);
        entry->SetReceiveStatus(1, 1, true);
        entry->SetFlag(CacheEntry::kProcessed, true);
        if (!entry->GetFlag(CacheEntry::kLoaded)) entry->SetFlag(CacheEntry::kLoaded, entry->Load());
        return;
    }

    if (FileManager* files = GetFileManager(m_kernel)) files->InvalidateCachedFile(entry->GetPath());
    if (entry->GetFlag(CacheEntry::kRawFile)) {
        // A name that was a local file is fetched into the cache, never over that file.
        String path = GetLocalPath(key);
        FileUtils::NormalizePath(path);
        entry->SetPath(path);
    }
    entry->SetFailure(String());
    entry->SetFlag(CacheEntry::kHeaderChecked, false);
    entry->SetFlag(CacheEntry::kRawFile, false);
    entry->SetFlag(CacheEntry::kProcessed, false);
    entry->SetReceiveStatus(0, 0, false);
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPNetworkManager() : nullptr;
    const HTTPResponseCallback callback = entry->IsPackFile() ? &PackDownloadCallback : &FileDownloadCallback;
    // Every download is stored as it arrives (to its file, or to memory for a temporary or streamed file).
    // A pack is known by its name, whose query (a launch's key) does not count.
    const bool pack = entry->IsPackFile() || HTTPRequest::URLForLog(key).EndsWith(".kvk");
    const uint32_t limit = pack ? m_packSizeLimit : m_fileSizeLimit;
    // The request carries the transfer's number, not the entry: a delivery of a request that is no longer
    // the entry's (asked for again from elsewhere, removed, written) finds nothing and ends.
    const uint32_t transfer = NextTransfer();
    entry->BeginTransfer(transfer, uri, postData, stream);
    bool requested = false;
    if (http && !postData.IsEmpty()) {
        http->ClearPostData();
        http->AddPostData(postData);
        requested = http->CreatePostRequest(uri, String(""), callback, TransferData(transfer), this, limit);
    } else if (http) {
        requested = http->CreateGetRequest(uri, String(""), callback, TransferData(transfer), this, limit);
    }
    if (!requested) {
        // A request that cannot even be made (an "https://" URI, one with control characters, no HTTP
        // connection at all) has failed: its status says so instead of waiting at 0 for ever.
        FailTransfer(entry, http ? http->GetLastFailure() : String("there is no HTTP connection"),
                     http && http->IsLastFailureTold());
    }
}

float CacheManager::GetFileStatus(const String& name, bool packOpenedByClient) {
    if (!m_gameEntry) return -1.0f;
    const bool known = m_gameEntry->GetFileEntry(name) != nullptr;
    CacheFileEntry* entry = FindOrCreate(name, packOpenedByClient);
    if (!entry) return -1.0f;
    const float status = entry->GetStatus();
    // A name asked for that holds nothing leaves no entry behind; the entry of a pack the client opens
    // itself stays, so that the fetch the client asks next keeps it from the cache's own opening.
    if (!known && status == -1.0f && !packOpenedByClient) DropEntry(entry);
    return status;
}

void CacheManager::DropEntry(CacheFileEntry* entry) {
    m_gameEntry->GetFileEntries().Remove(entry->GetFriendlyName());
    EngineCore::Memory::Free(entry, true);
}

float CacheManager::GetFileSendStatus(const String& name) {
    CacheFileEntry* entry = m_gameEntry ? m_gameEntry->GetFileEntry(name) : nullptr;
    return entry ? entry->GetSendStatus() : -1.0f;
}

uint16_t CacheManager::GetFileHeaderSize(const String& name) {
    CacheFileEntry* entry = m_gameEntry ? m_gameEntry->GetFileEntry(name) : nullptr;
    return entry ? entry->GetHeaderSize() : 0;
}

bool CacheManager::WriteFile(const String& name, const Buffer& content) {
    // A local name would write outside the cache.
    if (!m_gameEntry || PackURI::IsFile(name)) return false;
    CacheFileEntry* entry = m_gameEntry->GetFileEntry(name);
    const bool created = entry == nullptr;
    if (created && !EngineCore::Memory::Alloc(entry, true, __FILE__, __LINE__, EngineCore::MemoryTag::None))
        return false;
    // What is written replaces what was on its way: a download under way goes no further, and its request
    // is not sent.
    if (!created) AbandonFetch(entry);
    // A name or path that the heap cut short would be another file's: nothing is written under it.
    const EngineCore::Memory::RefusalWatch naming;
    entry->SetFriendlyName(name);
    entry->SetFlag(CacheEntry::kUnread, false);
    String path = GetLocalPath(name);
    FileUtils::NormalizePath(path);
    if (naming.Refused()) {
        if (!created) {
            entry->FailStoring(ENOMEM);
            return false;
        }
        EngineCore::Log::ErrorF(102, "%s could not be stored in the cache: %s", HTTPRequest::URLForLog(name).GetBuffer(),
                                FileUtils::Reason(ENOMEM));
        EngineCore::Memory::Free(entry, true);
        return false;
    }
    entry->SetFlag(CacheEntry::kRemoved, false);
    entry->SetFlag(CacheEntry::kRawFile, false);
    entry->SetFlag(CacheEntry::kHeaderDirty, false);
    entry->SetFailure(String());
    const uint32_t size = content.GetDataSize();
    bool written = false;
    if (entry->IsTempFile()) {
        // Held in memory: its bytes are the chunk's.
        EngineCore::ScopedLock lock(entry->GetMutex());
        Buffer* chunk = entry->AddChunk(size);
        written = chunk && (size == 0 || chunk->AddData(size, content.GetData()));
        if (!written) entry->RemoveAllChunks();
    } else {
        CreateCacheFolder();
        Buffer file;
        errno = 0;
        // Through the cache folder held, over a regular file only: never through a link, nor in place of what
        // is no file. The engine reads it by its path: a file that no path reaches is not written, as it could
        // never be read back.
        const uint32_t slash = path.FindLast("/");
        const bool named = FileUtils::PathFits(path);
        if (!named) errno = ENAMETOOLONG;
        written = named && file.Reserve(size + 4) && file.AddData(4, "SEC2") &&
                  (size == 0 || file.AddData(size, content.GetData())) &&
                  HeldCacheFolder(true).WriteFileReplacing(path.GetBuffer() + slash + 1, file,
                                                           EngineCore::FolderHandle::kRegularFile);
    }
    if (written) {
        entry->SetPath(path);
        if (!entry->IsTempFile()) {
            entry->SetHeaderSize(4);
            entry->FileChanged();
        }
        entry->SetReceiveStatus(static_cast<int32_t>(size), size, true);
        entry->SetFlag(CacheEntry::kProcessed, true);
    } else {
        // Nothing of it is read: the entry says the write failed, and an older file stays as it was (it
        // is written beside it and renamed over it only once whole).
        const int error = errno;
        entry->SetPath(path);
        entry->FailStoring(error ? error : ENOMEM);
    }
    if (!m_gameEntry->SetFileEntry(entry->GetFriendlyName(), entry)) {
        if (created) EngineCore::Memory::Free(entry, true);
        return false;
    }
    return written;
}

CacheFileEntry* CacheManager::FindEntry(const String& name) {
    if (!m_gameEntry) return nullptr;
    const String& base = m_kernel ? m_kernel->GetBasePath() : String();
    if (!base.IsEmpty() && name.BeginsWith(base))
        return m_gameEntry->GetFileEntry(name.Mid(base.GetLength(), String::kNotFound));
    return m_gameEntry->GetFileEntry(name);
}

bool CacheManager::SendFile(const String& name, const String& uri) {
    const EngineCore::Memory::RefusalWatch finding;
    CacheFileEntry* entry = FindEntry(name);
    if (!entry && finding.Refused())
        EngineCore::Log::ErrorF(102, "Cache : not enough memory to find the file '%s'",
                                HTTPRequest::URLForLog(name).GetBuffer());
    if (!entry || entry->IsClosed()) return false;
    // A stream's bytes go to its reader as they arrive: nothing of them is kept to send (a file at its
    // path is another one's).
    if (entry->IsStreamFile()) {
        EngineCore::Log::ErrorF(102, "Cache : %s is streamed to its reader and not kept: it cannot be sent",
                                HTTPRequest::URLForLog(entry->GetFriendlyName()).GetBuffer());
        entry->SetSendStatus(-2, false);
        return false;
    }
    // A copy goes to a file of the data folder that is none of the player's own, never through a link.
    const bool local = PackURI::IsFile(uri);
    String destination, refusal;
    if (local && !MakeDataFolderPath(m_kernel, uri, destination, refusal))
        return NotSent(entry, "copied to", destination, refusal.GetBuffer());
    // A download whose bytes are all written is put in place by asking; one still on its way is not sent.
    (void)entry->GetStatus();
    if (!entry->IsProcessed() || entry->GetReceived() == -2) return false;
    if (!entry->IsTempFile() && !entry->IsFileComplete()) return false;
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPNetworkManager() : nullptr;

    if (entry->IsTempFile()) {
        // A copy or an upload of a part would pass for the file: the bytes are had whole, or nothing is sent.
        Buffer content;
        if (!GatherChunks(*entry, content)) return NotSent(entry, "read from", entry->GetPath(), ENOMEM);
        entry->SetUpload(0);
        if (local) return CopyOut(entry, content, HeldDataFolder(), PackURI::LocalPath(uri), destination);
        const uint32_t upload = NextTransfer();
        entry->SetUpload(upload);
        entry->SetSendTotal(content.GetDataSize());
        entry->SetSendStatus(0, false);
        if (http && !http->AddPostFieldBuffer(EngineCore::ConstString("KVContent"), content, 0)) {
            http->ClearPostData();
            return NotSent(entry, "sent from", entry->GetPath(), ENOMEM);
        }
        return Sent(entry, http && http->CreatePostRequest(uri, String(""), &UploadCallback, TransferData(upload),
                                                           this, 0, true));
    }

    Buffer content;
    const uint32_t headerSize = entry->GetHeaderSize();
    FileManager* files = GetFileManager(m_kernel);
    // The engine's copy in memory is the file's only once it was loaded after the file last changed.
    FileManager::FileEntry* cached = files && entry->GetFlag(CacheEntry::kLoaded)
                                         ? files->FindCachedFile(entry->GetPath())
                                         : nullptr;
    errno = 0;
    if (cached && cached->ready.load(std::memory_order_acquire) && !cached->done.load(std::memory_order_acquire) &&
        cached->data.GetDataSize() >= headerSize) {
        if (!content.AddData(cached->data.GetDataSize() - headerSize, cached->data.GetData() + headerSize))
            return NotSent(entry, "read from", entry->GetPath(), ENOMEM);
    } else if (!content.LoadWholeFile(entry->GetPath().GetBuffer(), headerSize, m_packSizeLimit)) {
        return NotSent(entry, "read from", entry->GetPath(), errno);
    }
    entry->SetUpload(0);
    // A copy is of the file's bytes, whether the game wrote them or they were fetched.
    if (local) return CopyOut(entry, content, HeldDataFolder(), PackURI::LocalPath(uri), destination);
    const uint32_t slash = name.FindLast("/");
    const String fileName = slash == String::kNotFound ? name : name.Mid(slash + 1, String::kNotFound);
    const uint32_t upload = NextTransfer();
    entry->SetUpload(upload);
    entry->SetSendTotal(content.GetDataSize());
    entry->SetSendStatus(0, false);
    return Sent(entry, http && http->CreateFilePostRequest(uri, String(""), content, fileName, &UploadCallback,
                                                           TransferData(upload), this));
}

CacheFileEntry* CacheManager::FindTransfer(uint32_t transfer, bool upload) {
    if (!m_gameEntry || transfer == 0) return nullptr;
    auto& files = m_gameEntry->GetFileEntries();
    for (uint32_t i = 0; i < files.GetCount(); ++i) {
        CacheFileEntry* entry = files.GetAt(i);
        if (entry && (upload ? entry->GetUpload() : entry->GetTransfer()) == transfer) return entry;
    }
    return nullptr;
}

// ---- Kernel hooks ----

void CacheManager::AddFileCallback(const String& name, const String& uri, const String& postData, uint32_t stream,
                                   void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    if (!manager) return;
    const String& key = name.IsEmpty() ? uri : name;
    String absolute =
        manager->m_networkManager ? manager->m_networkManager->MakeAbsoluteURL(uri, String("")) : uri;
    if (!IsNetworkURI(absolute)) {
        // A script's local URI names a file of the data folder, never one elsewhere on the machine (where the
        // player runs from, or through a link), nor one of the player's own files.
        String path, refusal;
        if (!MakeDataFolderPath(manager->m_kernel, absolute, path, refusal)) {
            EngineCore::Log::ErrorF(102, "Cache : refused local file '%s': %s", PackURI::ForLog(uri).GetBuffer(),
                                    refusal.GetBuffer());
            return;
        }
        absolute = PackURI::FromPath(path);
    }
    manager->AddFile(key, absolute, postData, stream != 0);
}

bool CacheManager::RemoveFileCallback(const String& name, void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    CacheFileEntry* entry = manager ? manager->FindEntry(name) : nullptr;
    if (!entry) return false;
    // A download under way goes no further (its temporary file goes with it, its request is not sent), and
    // an upload under way no longer tells the entry's send status.
    manager->AbandonFetch(entry);
    entry->SetUpload(0);
    const String& path = entry->GetPath();
    // Only files of the cache are deleted on a script's behalf, and the engine's copy of them in memory goes.
    if (!entry->IsStreamFile() && !entry->GetFlag(CacheEntry::kRawFile) && !path.IsEmpty() &&
        manager->DeleteCacheFile(path)) {
        if (FileManager* files = GetFileManager(manager->m_kernel)) files->RemoveCachedFile(path);
    }
    // Nothing of it stays in memory: asked for again, it is fetched again; written again, it is there.
    manager->DropEntry(entry);
    return true;
}

float CacheManager::GetFileStatusCallback(const String& name, void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    return manager && !name.IsEmpty() ? manager->GetFileStatus(name) : -1.0f;
}

float CacheManager::GetFileSendStatusCallback(const String& name, void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    return manager && !name.IsEmpty() ? manager->GetFileSendStatus(name) : -1.0f;
}

bool CacheManager::WriteFileCallback(const String& name, const Buffer& content, void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    return manager && manager->WriteFile(name, content);
}

bool CacheManager::SendFileCallback(const String& name, const String& uri, void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    return manager && manager->SendFile(name, uri);
}

// ---- File hooks ----

bool CacheManager::FileOpenCallback(String* path, EngineCore::File* file, float* progress, uint32_t* offset,
                                    uint32_t* size, void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    if (!manager || !path || !progress || !offset || !size) return false;
    EngineCore::ScopedLock lock(manager->m_mutex);
    if (!manager->m_gameEntry || manager->m_gameEntry->GetFileEntries().IsEmpty()) return false;
    CacheFileEntry* entry = manager->FindEntry(*path);
    for (String rest = *path; !entry;) {
        const uint32_t slash = rest.Find("/");
        if (slash == String::kNotFound) break;
        rest = rest.Mid(slash + 1, String::kNotFound);
        entry = manager->m_gameEntry->GetFileEntry(rest);
    }
    if (!entry || entry->IsClosed() || entry->GetReceived() == -2) return false;
    entry->SetFlag(CacheEntry::kFileClosed, false);
    const float asked = *progress;
    const float status = entry->GetStatus();
    if (entry->GetReceived() == -2 || (!entry->IsProcessed() && status < asked)) return false;
    Buffer* content = file ? &file->GetBuffer() : nullptr;
    switch (entry->GetKind()) {
    case CacheEntry::kTemporary:
        *progress = status;
        // A part of the file is no reading of it: the open fails, told.
        if (content && !GatherChunks(*entry, *content)) {
            TellNotDone(entry, "read from", entry->GetPath(), ENOMEM);
            return false;
        }
        *offset = entry->GetHeaderSize();
        *size = content ? content->GetDataSize() : entry->GetPendingBytes();
        return true;
    case CacheEntry::kStream: {
        EngineCore::ScopedLock entryLock(entry->GetMutex());
        Buffer* first = entry->GetReadFileContent();
        if (first && !first->IsEmpty() && content && content->Reserve(kChunkSize)) {
            uint32_t room = content->GetAllocSize() - content->GetDataSize();
            if (room > 0x8000) {
                if (room < first->GetDataSize()) {
                    content->AddData(room, first->GetData());
                    first->RemoveLeft(room);
                } else {
                    room -= first->GetDataSize();
                    content->AddData(first->GetDataSize(), first->GetData());
                    first->Empty(false);
                    if (room && entry->GetChunkCount() > 1) {
                        Buffer* second = entry->GetChunkAt(1);
                        const uint32_t n = room < second->GetDataSize() ? room : second->GetDataSize();
                        content->AddData(n, second->GetData());
                        second->RemoveLeft(n);
                    }
                    if (entry->IsProcessed() && entry->GetChunkCount() > 1) entry->RemoveChunkAt(0);
                    else first->Empty(true);
                }
            }
        }
        // The reader has it all (1) once every byte came and was handed over: its stream then ends, at its
        // size (of an answer without a length too).
        *progress = status >= 1.0f && entry->GetPendingBytes() != 0 ? 0.99f : status;
        *size = KnownSize(*entry);
        return true;
    }
    default: {
        // A plain read is of the whole file in place; a streamed one may follow a download as it arrives.
        const bool whole = entry->IsFileComplete();
        if (asked >= 1.0f && !whole) return false;
        *progress = status;
        uint32_t fileSize = 0;
        if (whole && FileUtils::GetFileSize(entry->GetPath(), fileSize) && fileSize >= entry->GetHeaderSize())
            *size = fileSize - entry->GetHeaderSize();
        else
            *size = KnownSize(*entry);
        // Until the entry is loaded again after its file changed, the engine's copy in memory may be of
        // the old bytes: the file is read from the disk.
        FileManager* files = GetFileManager(manager->m_kernel);
        if (files && !entry->GetFlag(CacheEntry::kLoaded)) files->InvalidateCachedFile(entry->GetPath());
        // A download whose first bytes are not on disk yet has no file to read: the file in place is an
        // older copy, never a part of the new one. A streamed read waits (progress 0) until the download's
        // file is there.
        uint32_t onDisk = 0;
        const bool begun = entry->GetFinalPath() != entry->GetPath();
        if (!whole && (!begun || !FileUtils::GetFileSize(entry->GetPath(), onDisk))) {
            *progress = 0.0f;
            return true;
        }
        if (*offset == 0) {
            *offset = entry->GetHeaderSize();
            *path = entry->GetPath();
        }
        return true;
    }
    }
}

void CacheManager::FileCloseCallback(String* path, void* data) {
    CacheManager* manager = static_cast<CacheManager*>(data);
    CacheFileEntry* entry = manager && path ? manager->FindEntry(*path) : nullptr;
    if (entry) entry->SetFlag(CacheEntry::kFileClosed, true);
}

// ---- Transfer callbacks ----

int32_t CacheManager::PackDownloadCallback(const uint8_t* data, int32_t size, uint32_t total, bool done,
                                           const char* header, void* transfer, void* manager) {
    CacheManager* self = static_cast<CacheManager*>(manager);
    // Its application was left meanwhile, or the entry was asked for again, removed or written: the request
    // is no longer the entry's, and ends.
    CacheFileEntry* file = self ? self->FindTransfer(TransferOf(transfer), false) : nullptr;
    if (!file) return 0;
    return self->Download(file, data, size, total, done, header, true);
}

int32_t CacheManager::FileDownloadCallback(const uint8_t* data, int32_t size, uint32_t total, bool done,
                                           const char* header, void* transfer, void* manager) {
    CacheManager* self = static_cast<CacheManager*>(manager);
    CacheFileEntry* file = self ? self->FindTransfer(TransferOf(transfer), false) : nullptr;
    if (!file) return 0;
    return self->Download(file, data, size, total, done, header, false);
}

int32_t CacheManager::Download(CacheFileEntry* entry, const uint8_t* data, int32_t size, uint32_t total, bool done,
                               const char* header, bool pack) {
    if (size == -2) {
        HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPNetworkManager() : nullptr;
        FailTransfer(entry, http ? http->GetLastFailure() : String(), http && http->IsLastFailureTold());
        return -2;
    }
    const bool keptOnDisk = pack || entry->GetKind() == CacheEntry::kOrdinary;
    const String headerText(header ? header : "");
    if (keptOnDisk && !entry->GetFlag(CacheEntry::kHeaderChecked) && !headerText.IsEmpty()) {
        const bool valid = m_w3cValidation && entry->CheckHTTPHeader(headerText);
        // Whatever the verdict, the header written before the new bytes must describe them.
        entry->TakeValidators(headerText);
        entry->TakeLength(headerText);
        if (valid) {
            if (!pack || EngineCore::PakFile::Check(entry->GetPath(), 0, entry->GetHeaderSize())) {
                // The copy on disk is the file: the transfer ends here.
                entry->EndTransfer();
                entry->SetFlag(CacheEntry::kHeaderDirty, false);
                entry->SetFlag(CacheEntry::kProcessed, true);
                return 0;
            }
            DeleteCacheFile(entry->GetPath());
            entry->FileChanged();
            entry->SetFlag(CacheEntry::kProcessed, false);
        }
    }
    int error = 0;
    if (keptOnDisk && entry->GetWriteError(error)) {
        // The file cannot take the bytes (a full disk): the transfer ends here, told once by the entry.
        entry->FailStoring(error);
        return 0;
    }
    if (size <= 0 || !data) {
        entry->SetReceiveStatus(entry->GetReceived(), total, done);
    } else {
        const uint32_t count = static_cast<uint32_t>(size);
        // Bytes that the disk (or a stream's reader) has not taken yet stay with the request, which then
        // reads no further: however fast the server sends, the download's memory stays bounded.
        if (keptOnDisk && entry->GetPendingBytes() >= kMaxPendingBytes) entry->HandChunksToWriter();
        if ((keptOnDisk || entry->IsStreamFile()) && entry->GetPendingBytes() >= kMaxPendingBytes) return -16;
        if (!(entry->GetFlag(CacheEntry::kFileClosed) && entry->GetChunkCount() > 0)) {
            Buffer* last = entry->GetWriteFileContent();
            if (!last || static_cast<uint64_t>(last->GetDataSize()) + count > kChunkSize) {
                EngineCore::ScopedLock lock(entry->GetMutex());
                Buffer* chunk = entry->AddChunk(count > kChunkSize ? count : kChunkSize);
                if (!chunk || !chunk->AddData(count, data)) return -16;
            } else {
                EngineCore::ScopedLock lock(entry->GetMutex());
                if (!last->AddData(count, data)) return -16;
            }
            if (entry->GetChunkCount() > 1 && entry->GetReadFileContent()->IsEmpty()) {
                EngineCore::ScopedLock lock(entry->GetMutex());
                entry->RemoveChunkAt(0);
            }
        }
        if (keptOnDisk) {
            if (entry->GetReceived() == 0) entry->BeginDownloadFile(m_today, &HeldCacheFolder(true));
            if (done || entry->GetPendingBytes() > kWriteThreshold) entry->HandChunksToWriter();
        }
        entry->SetReceiveStatus(entry->GetReceived() + size, total, done);
    }
    const bool receiveDone = entry->GetFlag(CacheEntry::kReceiveDone);
    if (receiveDone && entry->GetReceived() >= 0 && entry->GetReceiveTotal() > static_cast<uint32_t>(entry->GetReceived())) {
        // The answer ended short of the length it announced: what came is not the file.
        FailTransfer(entry, String("the answer ended before its Content-Length"), false);
        return -2;
    }
    entry->SetFlag(CacheEntry::kProcessed, receiveDone && entry->GetReceived() >= 0);
    if (!entry->IsProcessed()) return entry->GetReceived() + 3;
    // An empty answer is a file too: its header alone, over any older file.
    if (keptOnDisk && entry->GetReceived() == 0 && entry->GetFinalPath() == entry->GetPath())
        entry->BeginDownloadFile(m_today, &HeldCacheFolder(true));
    entry->EndTransfer();
    return 0;
}

void CacheManager::FailTransfer(CacheFileEntry* entry, const String& reason, bool told) {
    if (!told && !entry->GetFlag(CacheEntry::kToldByCaller))
        EngineCore::Log::ErrorF(102, "%s cannot be fetched: %s",
                                HTTPRequest::URLForLog(entry->GetFetchURI()).GetBuffer(),
                                reason.IsEmpty() ? "the request failed" : reason.GetBuffer());
    entry->EndTransfer();
    entry->SetFailure(reason);
    entry->SetFlag(CacheEntry::kProcessed, true);
    entry->SetReceiveStatus(-2, static_cast<uint32_t>(-2), true);
    // What arrived is of no use: its memory goes, and so does its file, after a write under way.
    {
        EngineCore::ScopedLock lock(entry->GetMutex());
        entry->RemoveAllChunks();
    }
    entry->SettleDownload();
}

int32_t CacheManager::UploadCallback(const uint8_t*, int32_t size, uint32_t, bool done, const char*, void* transfer,
                                     void* manager) {
    CacheManager* self = static_cast<CacheManager*>(manager);
    CacheFileEntry* file = self ? self->FindTransfer(TransferOf(transfer), true) : nullptr;
    // An upload that is no longer the entry's (sent again, removed) goes on to its end, telling nothing.
    if (!file) return size == -2 ? -2 : (done ? 0 : (size < 0 ? 0 : size) + 3);
    HTTPConnectionManager* http = self->m_networkManager ? self->m_networkManager->GetHTTPNetworkManager() : nullptr;
    if (http && http->HasExternalCallback()) {
        file->SetSendStatus(static_cast<int32_t>(file->GetSendTotal()), true);
    } else if (size == -2) {
        file->SetSendStatus(-2, false);
        file->SetUpload(0);
        return -2;
    } else {
        file->SetSendStatus(size, done || file->GetSendTotal() <= static_cast<uint32_t>(size < 0 ? 0 : size));
    }
    if (!file->GetFlag(CacheEntry::kSendDone)) return size + 3;
    file->SetUpload(0);
    return 0;
}

}  // namespace ClientCore
