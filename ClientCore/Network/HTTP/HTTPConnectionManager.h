#pragma once
// Runs every HTTP exchange of the client. Callers create requests through it; it queues them, runs up
// to channelCount (1 to 8) of them at once in channels, moves their bytes on a worker thread started on
// demand, and once per frame on the main thread (Update) hands response data to each request's callback,
// ends failed and idle requests, frees finished ones and starts at most one queued request. It also
// builds the pending form body of POST requests and opens URLs for the engine. A host may move the bytes
// itself by installing the start, poll and cancel callbacks (host mode). While no channel holds a working
// request the worker sleeps until a request is started in one.
//
// The network manager owns the one instance. Locking: the mutex guards the channel table and the bytes of
// the requests that are still working. The worker never waits under it: it takes the mutex to pick the
// working requests of a pass (marking them held, so that none is freed under it), lets it go to connect
// them (a host name's look-up or a connection begun or looked at, never waited for) and to wait for their
// sockets, then takes it again to move their bytes (sends and reads that never wait). The main thread
// tries it without waiting to deliver to a working request, and takes it to change the table, which the
// worker holds only for those short steps; a request it drops while the worker holds it is freed once the
// pass lets it go. Complete and dead requests are left alone by the worker, so the main thread delivers to
// them without the mutex. Callbacks run on the main thread, possibly under the mutex: they must not call
// CancelAll or destroy the manager.

#include "ClientCore/Network/HTTP/HTTPResponseCallback.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <sys/select.h>

#include <atomic>
#include <cstdint>

namespace ClientCore {

class HTTPRequest;
class NetworkManager;

class HTTPConnectionManager : public EngineCore::Thread {
public:
    using StartGetCallback = void (*)(int32_t channel, const char* url, const char* headers);
    using StartPostCallback = void (*)(int32_t channel, const char* url, const uint8_t* body, uint32_t size,
                                       bool isFile, const char* headers);
    using PollCallback = bool (*)(int32_t channel, uint32_t* transferred, uint32_t* contentLength, uint8_t* flag,
                                  const uint8_t** data, const char** header);
    using CancelCallback = void (*)(int32_t channel);
    using OpenURLCallback = void (*)(const char* url, const char* target);
    using StartGetWithUserCallback = void (*)(int32_t channel, const char* url, const char* headers, void* user);
    using StartPostWithUserCallback = void (*)(int32_t channel, const char* url, const uint8_t* body, uint32_t size,
                                               bool isFile, const char* headers, void* user);
    using PollWithUserCallback = bool (*)(int32_t channel, uint32_t* transferred, uint32_t* contentLength,
                                          uint8_t* flag, const uint8_t** data, const char** header, void* user);
    using CancelWithUserCallback = void (*)(int32_t channel, void* user);
    using OpenURLWithUserCallback = void (*)(const char* url, const char* target, void* user);

    /// The host's callbacks; a null member is not installed. Users go to the WithUser forms.
    struct HostCallbacks {
        StartGetCallback startGet = nullptr;
        StartPostCallback startPost = nullptr;
        PollCallback poll = nullptr;
        CancelCallback cancel = nullptr;
        OpenURLCallback openURL = nullptr;
        StartGetWithUserCallback startGetWithUser = nullptr;
        StartPostWithUserCallback startPostWithUser = nullptr;
        PollWithUserCallback pollWithUser = nullptr;
        CancelWithUserCallback cancelWithUser = nullptr;
        OpenURLWithUserCallback openURLWithUser = nullptr;
        void* startGetUser = nullptr;
        void* startPostUser = nullptr;
        void* pollUser = nullptr;
        void* cancelUser = nullptr;
        void* openURLUser = nullptr;
    };

    /// Opens a local path with the system's viewer; true when it was started. Tests replace it. The
    /// system's own launcher starts the viewer ("xdg-open") without waiting for it: the viewers it started
    /// are reaped by ReapLaunchers, at most kMaxRunningLaunchers run at once, and once the viewer is found
    /// missing no other is tried in the run.
    using SystemLauncher = bool (*)(const char* path);
    static constexpr uint32_t kMaxRunningLaunchers = 16;
    /// Reaps the viewers that have ended, never waiting (the main-thread pass does it every frame).
    static void ReapLaunchers();
    /// Viewers started and not reaped yet.
    static uint32_t GetRunningLauncherCount();

    /// Longest an owner waits for the worker to stop before it goes on without it.
    static constexpr uint32_t kStopWaitMs = 2000;

    /// One free channel, no requests; the worker is not started.
    HTTPConnectionManager();
    /// Stops the worker and waits for it, then frees every request (cancelling the running ones). An owner
    /// frees the manager only once StopAndWait answered true: this wait has no bound.
    ~HTTPConnectionManager() override;
    /// Stops the worker and waits for it, at most kStopWaitMs (logged when it runs on); true once it has
    /// ended. While it runs on, nothing it uses may be freed: not even this object. The worker's every step
    /// is bounded (a look-up or a connection is let go at the stop), so it ends within a pass.
    bool StopAndWait();

    void SetManager(NetworkManager* manager) { m_networkManager = manager; }
    /// channelCount := count clamped to 1..8; slots are added up to it, never removed.
    void SetHTTPChannel(int16_t count);
    int16_t GetHTTPChannel() const { return m_channelCount; }
    /// Installs every host callback at once (empty members clear their slot).
    void SetHostCallbacks(const HostCallbacks& callbacks);
    void SetOpenURLCallback(OpenURLWithUserCallback callback, void* user);
    /// Replaces the system launcher (null: the system's own, which then tries the viewer again).
    static void SetSystemLauncher(SystemLauncher launcher);
    /// Opens a path or URL with the system launcher (the one a test set, or the system's own viewer).
    static bool OpenWithSystemLauncher(const char* path);

    /// Appends "name=value" (after "&" when the body is not empty) to the pending form body, both
    /// form-encoded (application/x-www-form-urlencoded). False when the heap refused the room for it: a
    /// body that the heap refused a block to since it began (its fields' texts made by the caller too) is
    /// not whole, and the next post request refuses it, told.
    bool AddPostField(const EngineCore::String& name, const EngineCore::String& value, uint32_t reserve);
    bool AddPostFieldBuffer(const EngineCore::String& name, const EngineCore::Buffer& value, uint32_t reserve);
    /// Appends text as it is; false as AddPostField.
    bool AddPostData(const EngineCore::String& text);
    void ClearPostData() {
        m_postBody.Empty(false);
        m_postBodyBegun = false;
    }
    const EngineCore::Buffer& GetPostData() const { return m_postBody; }

    /// Create and queue a request; true when it was queued. A request that cannot be created is logged,
    /// its callback never called, and GetLastFailure says why. A storedLimit other than 0 makes the
    /// response body one that the callback stores as it arrives, of at most that many bytes
    /// (HTTPRequest::SetStoredBody); 0 leaves it a document.
    [[nodiscard]]
    bool CreateGetRequest(const EngineCore::String& url, const EngineCore::String& cookie,
                          HTTPResponseCallback callback, void* user1, void* user2, uint32_t storedLimit = 0);
    /// The body is the pending form body, which is emptied whether the request could be created or not.
    /// An upload (a file sent as a form field) fails when the server answers before it has all of it; any
    /// other POST reads such an answer as its answer. A file POST is always an upload.
    [[nodiscard]]
    bool CreatePostRequest(const EngineCore::String& url, const EngineCore::String& cookie,
                           HTTPResponseCallback callback, void* user1, void* user2, uint32_t storedLimit = 0,
                           bool upload = false);
    [[nodiscard]]
    bool CreateFilePostRequest(const EngineCore::String& url, const EngineCore::String& cookie,
                               const EngineCore::Buffer& fileData, const EngineCore::String& fileName,
                               HTTPResponseCallback callback, void* user1, void* user2);
    /// Why the last request that failed did ("Connection refused", "the server answered 404 Not Found",
    /// "no answer within 20 seconds", ...): set when a request cannot be created, and before a failed
    /// request is handed to its callback, which may read it. Main thread.
    const EngineCore::String& GetLastFailure() const { return m_lastFailure; }
    /// That failure was told in the log with its reason already (a refusal, an answer that cannot be read).
    bool IsLastFailureTold() const { return m_lastFailureTold; }

    /// The main-thread pass, once per frame.
    void Update();
    /// Ends the request of a channel (storing its session cookie, telling the host).
    void CancelConnection(uint32_t channel);
    /// Frees every queued and running request.
    void CancelAll(bool notifyHost);
    /// Its caller no longer wants the request made with these callback values: a queued one goes without
    /// being sent, a running one ends (its callback is not called again). Main thread; from a callback, only
    /// for another request than its own.
    void DropRequest(void* user1, void* user2);
    /// Opens a URL through the host's callback, or a local file with the system launcher.
    void OpenURL(const EngineCore::String& url, const EngineCore::String& target);
    bool HasExternalCallback() const;
    bool WantStop() const { return m_stop.load(std::memory_order_acquire); }

    const EngineCore::String& GetSourcePage() const { return m_sourcePage; }
    void SetSourcePage(const EngineCore::String& page) { m_sourcePage = page; }

    /// Requests waiting for a channel, and channel slots (for tests and tools).
    uint32_t GetQueuedCount() const { return m_queue.GetCount(); }
    uint32_t GetChannelSlotCount() const { return m_channels.GetCount(); }
    /// The request of a channel slot, or null (main thread; for tests).
    HTTPRequest* GetChannelRequest(uint32_t channel) const;

    uint32_t Run() override;

private:
    enum class Kind { kGet, kPost, kFilePost };
    [[nodiscard]]
    bool CreateRequest(Kind kind, const EngineCore::String& url, const EngineCore::String& cookie,
                       const EngineCore::Buffer* body, const EngineCore::String* fileName,
                       HTTPResponseCallback callback, void* user1, void* user2, uint32_t storedLimit,
                       bool upload);
    int32_t GetClientType() const;
    // A request that the heap refused a block to: told as a request that cannot be created; false.
    bool RefuseForMemory(Kind kind);
    // "name=value" (after "&" when the body is not empty) with count bytes of value, both form-encoded;
    // false when a block was refused.
    bool AppendPostField(const EngineCore::String& name, uint32_t count, const void* value, uint32_t reserve);
    // Notes the start of a form body (the blocks refused so far), unless it began already.
    void BeginPostBody();
    // A failed or timed-out request drops a pending authentication back to none.
    void ResetPendingNetworkStatus();
    // Tells the host that a channel ended.
    void NotifyCancel(uint32_t channel);
    // The time-out of a working request (mutex held); why it ends when it fails.
    void TimeOut(HTTPRequest* request, const EngineCore::String& reason);
    // Records why a complete request failed: the worker's reason, else the server's status line.
    void RecordResponseFailure(const HTTPRequest* request);
    // Starts the first queued request in a free channel; true when one started.
    void StartQueued();
    // Frees a request taken out of the table (mutex held), or, while the worker's pass holds it, keeps it
    // cancelled until the pass lets it go.
    void Retire(HTTPRequest* request);
    // Frees the retired requests that no pass holds any more (mutex held).
    void FreeRetired();
    // The worker's pass: the requests it holds, and whether each reads (a stored body read far enough
    // ahead waits for its callback).
    struct PassRequest {
        HTTPRequest* request;
        bool reads;
    };

    EngineCore::Array<HTTPRequest*, 0> m_channels;
    EngineCore::Array<HTTPRequest*, 0> m_queue;
    EngineCore::Array<HTTPRequest*, 0> m_retired;
    EngineCore::Array<PassRequest, 0> m_pass;  // the worker's own
    NetworkManager* m_networkManager = nullptr;
    HostCallbacks m_host;
    bool m_lf = false;
    EngineCore::String m_sourcePage;
    EngineCore::String m_lastFailure;
    bool m_lastFailureTold = false;
    int32_t m_idleDelay = 10;
    EngineCore::Buffer m_postBody;
    // The form body began (BeginPostBody) with this count of refused blocks (Memory::GetRefusedCount).
    bool m_postBodyBegun = false;
    uint32_t m_postBodyRefusals = 0;
    int16_t m_channelCount = 1;
    std::atomic<bool> m_stop{false};
    fd_set m_readSet;
    fd_set m_writeSet;
    fd_set m_errorSet;
    EngineCore::Mutex m_mutex;
};

}  // namespace ClientCore
