#pragma once
// The client's store of fetched and locally written files. It owns the cache folders on disk (a root
// ".cache" folder in the client's data folder, one folder per game named after its pack's URI), the
// record of the running application (a CacheGameEntry) and through it one entry per file that the engine,
// the scripts or the client asked for. It turns a request for a name and a URI into a local file, a cached
// content file or an HTTP transfer, answers status queries, writes buffers as cache files, uploads or
// copies cached files and purges expired or unwanted ones.
//
// The client engine creates it after the network and game managers, calls Init, and destroys it at its
// shutdown. The engine reaches it only through the kernel and File hooks that Init installs (cleared by
// the destructor). Everything runs on the main thread; the mutex guards the switch of the game entry and
// the whole of the File open hook. Names become paths only inside the game's cache folder (their file
// name, PackURI::CacheFileName); a local URI a script gives names a file of the data folder
// (FileUtils::PlaceInFolder); nothing outside the root cache folder is deleted or written on a script's behalf.
// The cache folder and the data folder are each resolved once and held (FolderHandle): every write, rename and
// deletion in them goes through the folder held, never through its path again, and so does what the purge
// lists and reads to judge what it deletes. The engine reads the cache's files by their paths (the File open
// hook hands it one): a file that no path reaches is not made.

#include "EngineCore/LowLevel/Core/FolderHandle.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {
class Buffer;
class File;
class Kernel;
}  // namespace EngineCore

namespace ClientCore {

class CacheEntry;
class CacheFileEntry;
class CacheGameEntry;
class NetworkManager;

class CacheManager {
public:
    /// Cached content files expire after this many days.
    static constexpr uint32_t kMaxAgeInDays = 30;
    /// Size of the chunks in which downloads are kept in memory.
    static constexpr uint32_t kChunkSize = 0x80000;
    /// A download's bytes go to the file writer once its chunks hold more than this.
    static constexpr uint32_t kWriteThreshold = 0x40000;
    /// Most bytes of a download held in memory on their way to its file (or to a stream's reader); past
    /// it the transfer waits.
    static constexpr uint32_t kMaxPendingBytes = 4u << 20;
    /// Largest pack a download may bring: far past any real game's, and half of what the signed 32-bit
    /// received count can hold. Every other download is a document (HTTPRequest::kMaxDocumentBytes).
    static constexpr uint32_t kMaxPackBytes = 1u << 30;

    /// The root folder as cache folder, no application, validation on, today from the local time.
    CacheManager();
    /// Clears the hooks and destroys the game entry with all its file entries.
    ~CacheManager();
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    /// Stores both, installs the kernel hooks (when there is a kernel) and the File hooks, and purges
    /// the root folder of invalid files.
    void Init(NetworkManager* networkManager, EngineCore::Kernel* kernel);

    EngineCore::Kernel* GetCoreKernel() const { return m_kernel; }
    NetworkManager* GetNetworkManager() const { return m_networkManager; }
    CacheGameEntry* GetCurrentCacheGameEntry() const { return m_gameEntry; }
    bool UsingW3CValidation() const { return m_w3cValidation != 0; }
    uint32_t GetToday() const { return m_today; }
    /// Replaces today (tests of expiry).
    void SetToday(uint32_t day) { m_today = day; }
    /// Replaces the size limits of downloads: of a pack, of any other file (tests of the limits).
    void SetSizeLimits(uint32_t pack, uint32_t file) {
        m_packSizeLimit = pack;
        m_fileSizeLimit = file;
    }
    const EngineCore::String& GetCacheFolder() const { return m_cacheFolder; }
    /// The ".cache/" folder in the client's data folder.
    static EngineCore::String GetRootFolder();
    /// A URI fetched over the network ("http://", "https://", in any case); anything else is a local file.
    static bool IsNetworkURI(const EngineCore::String& uri);

    /// Stores path without a leading "file://", with exactly one trailing "/", and lets the folder held for
    /// the one before go. False, with the folder as it was and a line in the log, when the heap refuses the
    /// name's blocks.
    bool SetCacheFolder(const EngineCore::String& path);
    void SetEmptyCacheOnQuit(bool empty) { m_emptyCacheOnQuit = empty ? 1 : 0; }
    void SetW3CValidation(bool validate) { m_w3cValidation = validate ? 1 : 0; }
    /// true locks the mutex, false unlocks it.
    void Lock(bool lock);

    /// Selects the application of that pack URI (empty: none, or the start-up application) and the cache
    /// folder of the game that key names (its pack's canonical URI: ".cache/<PackURI::FolderName of key>/";
    /// empty: the root folder, where the client fetches its start-up pack). With EmptyCacheOnQuit, the
    /// folder of the launched game that goes is emptied of the cache's files first.
    void SetApplication(const EngineCore::String& uri, const EngineCore::String& key);
    /// SetApplication (uri, uri).
    void SetApplication(const EngineCore::String& uri);
    /// Replaces the game entry by a new one for that URI (the folder of a launched game that goes emptied
    /// first, as SetApplication does).
    void SetCurrentCacheGameEntry(const EngineCore::String& uri);

    /// Where the file of a cache name lies unless it is a local file: the cache folder + the name's file name
    /// (PackURI::CacheFileName), whatever the name holds (a name that is a "file://" URI too).
    EngineCore::String GetLocalPath(const EngineCore::String& name) const;
    /// Where the file of a name lies: the file its entry found or fetched (a local file named by a path,
    /// found beside the data folders too, or a cache file), else its local path.
    EngineCore::String GetFilePath(const EngineCore::String& name);
    /// A day stamp older than 30 days (a stamp later than today counts from last year).
    bool IsExpired(uint32_t dayStamp) const;
    /// What the purge finds of a file of the cache folder: valid (a "KVC2" file with a sound header that has
    /// not expired, or a "SEC2" file), invalid (read and found otherwise, or what an unfinished write or
    /// download left), or unread (it could not be read this time).
    enum Verdict { kValid, kInvalid, kUnread };
    Verdict CheckCacheFile(const EngineCore::String& path) const;
    bool IsCacheFileValid(const EngineCore::String& path) const;
    /// Whether a file name is one the cache gives its files (GetLocalPath's, the 17-character names an earlier
    /// version gave them, and the ".part" or ".tmp" file of a download or a write under way beside one: the name
    /// + ".part" or ".tmp", or the name, "." and FolderHandle::kScratchMarkLength letters and digits before it
    /// when that one was taken): the only files of a cache folder the player deletes.
    static bool IsCacheFileName(const char* name);
    /// The one way the cache deletes a file of its folder: only a regular file (never a folder, a link, a FIFO
    /// or a device) named so (IsCacheFileName), directly in the cache folder, deleted through the folder held
    /// (FolderHandle::DeleteRegularFile). False, with a line, for anything else, which stays; true when it is
    /// gone (or was not there).
    bool DeleteCacheFile(const EngineCore::String& path);
    /// Deletes every file of the cache folder that the cache names (all) or those of them found invalid; a
    /// file that could not be read stays, and so does every file the cache does not name.
    void PurgeFolder(bool all);
    /// PurgeFolder, and for every deleted file its application folder.
    void PurgeFilesAndFolders(bool all);

    /// Creates the entry of a name, finding what of it is already on disk; null without a game entry. A pack
    /// the client opens itself (packOpenedByClient, or any pack while no application is selected) is not
    /// opened by the cache.
    CacheFileEntry* CreateFileEntry(const EngineCore::String& name, bool packOpenedByClient = false);
    /// Requests a file under key from uri (local, or fetched over HTTP; post data makes a POST). A fetch that
    /// fails is told in one line with its reason, unless its caller tells it itself (toldByCaller: the
    /// client's own fetch of a pack it runs). A file of the name that is there already, or whose fetch ended,
    /// stays as it is, unless again: it then comes from uri now, whatever the name held (fetched from
    /// elsewhere, written, a copy on disk), asked of uri's server, which may confirm a copy it served; a fetch
    /// of uri under way is joined.
    void AddFile(const EngineCore::String& key, const EngineCore::String& uri, const EngineCore::String& postData,
                 bool stream, bool toldByCaller = false, bool again = false);
    /// The download status of a file (CacheEntry::GetStatus), its entry created when there is none (a pack
    /// the client opens itself with packOpenedByClient: the client's own question about a pack it launches).
    float GetFileStatus(const EngineCore::String& name, bool packOpenedByClient = false);
    float GetFileSendStatus(const EngineCore::String& name);
    uint16_t GetFileHeaderSize(const EngineCore::String& name);
    /// Stores content under name ("temp/" names in memory only, others as a "SEC2" file); a file whose path
    /// passes what the system takes is not written (ENAMETOOLONG), as the engine could not read it.
    [[nodiscard]] bool WriteFile(const EngineCore::String& name, const EngineCore::Buffer& content);
    /// Uploads a cached file to uri, or copies it to a "file://" destination.
    [[nodiscard]] bool SendFile(const EngineCore::String& name, const EngineCore::String& uri);

    // ---- Hooks of the kernel and of File ----
    static void AddFileCallback(const EngineCore::String& name, const EngineCore::String& uri,
                                const EngineCore::String& postData, uint32_t stream, void* manager);
    static bool RemoveFileCallback(const EngineCore::String& name, void* manager);
    static float GetFileStatusCallback(const EngineCore::String& name, void* manager);
    static float GetFileSendStatusCallback(const EngineCore::String& name, void* manager);
    static bool WriteFileCallback(const EngineCore::String& name, const EngineCore::Buffer& content, void* manager);
    static bool SendFileCallback(const EngineCore::String& name, const EngineCore::String& uri, void* manager);
    static bool FileOpenCallback(EngineCore::String* path, EngineCore::File* file, float* progress, uint32_t* offset,
                                 uint32_t* size, void* manager);
    static void FileCloseCallback(EngineCore::String* path, void* manager);

    // ---- Transfer callbacks (user1: the transfer's number, see CacheEntry::GetTransfer; user2: the manager) ----
    static int32_t PackDownloadCallback(const uint8_t* data, int32_t size, uint32_t total, bool done,
                                        const char* header, void* transfer, void* manager);
    static int32_t FileDownloadCallback(const uint8_t* data, int32_t size, uint32_t total, bool done,
                                        const char* header, void* transfer, void* manager);
    static int32_t UploadCallback(const uint8_t* data, int32_t size, uint32_t total, bool done, const char* header,
                                  void* transfer, void* manager);

private:
    // What of the entry's file is on disk: complete (1), nothing (-1), or there but not read (-2, said once
    // when the entry comes to it unless tellUnread is false, looked at again when the entry is asked for).
    void TakeFileOnDisk(CacheFileEntry* entry, bool tellUnread = true);
    // CreateFileEntry, a file there but not read told or not.
    CacheFileEntry* CreateEntry(const EngineCore::String& name, bool packOpenedByClient, bool tellUnread);
    // The entry of a name, created when there is none (as CreateFileEntry); one whose file could not be read
    // is looked at again.
    CacheFileEntry* FindOrCreate(const EngineCore::String& name, bool packOpenedByClient = false);
    // Takes the entry out of the game entry's table and frees it.
    void DropEntry(CacheFileEntry* entry);
    // CheckCacheFile of the file name of the cache folder held, read through it.
    Verdict CheckHeldFile(const EngineCore::String& name) const;
    // What the purge finds of a file whose first bytes (at most CacheEntry::kHeaderReadSize) are head.
    Verdict CheckHead(const EngineCore::Buffer& head) const;
    // PurgeFolder, and with folders the application folder of each file deleted.
    void Purge(bool all, bool folders);
    // The entry of a name, looked up without a leading kernel base path.
    CacheFileEntry* FindEntry(const EngineCore::String& name);
    // The entry of the current application whose download (or upload) is that transfer, or null: a request
    // may outlive its application, and a transfer its entry's interest in it.
    CacheFileEntry* FindTransfer(uint32_t transfer, bool upload);
    // The shared body of the two download callbacks.
    int32_t Download(CacheFileEntry* entry, const uint8_t* data, int32_t size, uint32_t total, bool done,
                     const char* header, bool pack);
    // The transfer failed for that reason: status -2, nothing of it kept in memory or on disk; one line
    // says why, unless the network told it already (told) or the fetch's caller tells it.
    static void FailTransfer(CacheFileEntry* entry, const EngineCore::String& reason, bool told);
    // The fetch asked for last goes no further (AbandonDownload), and its request is never sent, or ends.
    void AbandonFetch(CacheFileEntry* entry);
    // With EmptyCacheOnQuit, empties the folder of the launched game that goes (never the root folder).
    void EmptyLeavingFolder();
    // Replaces the game entry by a new one for that URI, nothing purged.
    void ReplaceGameEntry(const EngineCore::String& uri);
    // Creates the cache folder once, and holds it.
    void CreateCacheFolder();
    // The cache folder, held from the first time it is there (made now with create): resolved once, so that a
    // folder swapped for a link later takes nothing.
    const EngineCore::FolderHandle& HeldCacheFolder(bool create);
    // The data folder (the kernel's base path), where copies to "file://" names go, held from the first copy.
    const EngineCore::FolderHandle& HeldDataFolder();
    // Destroys a game entry that is no longer current, with its file entries: the requests of their fetches
    // are dropped, and their downloads settled.
    void FreeGameEntry(CacheGameEntry* entry);
    void SetHooks(bool install);

    NetworkManager* m_networkManager = nullptr;
    EngineCore::Kernel* m_kernel = nullptr;
    CacheGameEntry* m_gameEntry = nullptr;
    EngineCore::String m_cacheFolder;
    EngineCore::FolderHandle m_folder;  // m_cacheFolder, once resolved
    EngineCore::String m_dataFolderPath;
    EngineCore::FolderHandle m_dataFolder;  // m_dataFolderPath, once resolved
    EngineCore::String m_applicationURI;
    uint8_t m_folderCreated = 0;
    uint8_t m_w3cValidation = 1;
    uint8_t m_emptyCacheOnQuit = 0;
    EngineCore::Mutex m_mutex;
    uint32_t m_today = 0;
    uint32_t m_packSizeLimit = kMaxPackBytes;
    uint32_t m_fileSizeLimit = 0;  // a document's (set by the constructor)
};

}  // namespace ClientCore
