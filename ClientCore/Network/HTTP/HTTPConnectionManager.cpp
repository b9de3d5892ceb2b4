#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"

#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace ClientCore {

using namespace EngineCore;

namespace {

constexpr uint32_t kMaxChannels = 8;
constexpr int32_t kMaxIdleDelayMs = 500;
// Longest pause between passes while a host name is looked up.
constexpr int32_t kLookUpPollMs = 10;

// The viewers started and not reaped yet, and whether the viewer program was found missing.
std::mutex g_launchersMutex;
pid_t g_launchers[HTTPConnectionManager::kMaxRunningLaunchers];
uint32_t g_launcherCount = 0;
bool g_viewerMissing = false;

// Reaps the ended viewers (with g_launchersMutex held).
void ReapEnded() {
    for (uint32_t i = 0; i < g_launcherCount;) {
        int status = 0;
        const pid_t done = waitpid(g_launchers[i], &status, WNOHANG);
        if (done == g_launchers[i] || (done < 0 && errno == ECHILD)) g_launchers[i] = g_launchers[--g_launcherCount];
        else ++i;
    }
}

// Opens a path with the desktop's viewer: an argument vector, no shell, and no wait: a viewer may take
// seconds to start (a console browser, a slow desktop), and the game's frames go on meanwhile.
bool SpawnViewer(const char* path) {
    if (!path || !*path || *path == '-') return false;
    std::lock_guard<std::mutex> lock(g_launchersMutex);
    ReapEnded();
    if (g_viewerMissing) return false;
    if (g_launcherCount == HTTPConnectionManager::kMaxRunningLaunchers) {
        Log::ErrorF(116, "%u URL openers still running: URL not opened", HTTPConnectionManager::kMaxRunningLaunchers);
        return false;
    }
    char program[] = "xdg-open";
    char* arguments[] = {program, const_cast<char*>(path), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program, nullptr, nullptr, arguments, environ);
    if (error != 0) {
        // A viewer that is not there, or that cannot be run, is not tried again in the run; a failure that
        // may pass (no process left for now) is.
        if (error == ENOENT) {
            g_viewerMissing = true;
            Log::Error(116, "No URL opener (xdg-open) is installed: URLs are not opened");
        } else if (error == EACCES || error == ENOEXEC) {
            g_viewerMissing = true;
            Log::ErrorF(116, "The URL opener (xdg-open) cannot be started: %s: URLs are not opened",
                        std::strerror(error));
        }
        return false;
    }
    g_launchers[g_launcherCount++] = pid;
    return true;
}

std::atomic<HTTPConnectionManager::SystemLauncher> g_launcher{&SpawnViewer};

// Why a request that timed out ended, as its caller hears it.
String TimeOutReason(const HTTPRequest& r) {
    const int seconds = static_cast<int>(HTTPRequest::kIdleSeconds);
    String reason;
    if (r.GetResponseHeader().IsEmpty()) reason.Format("no answer within %d seconds", seconds);
    else if (r.IsIdle()) reason.Format("no data for %d seconds", seconds);
    else reason.Format("less than %u KiB in %d seconds", HTTPRequest::kMinBytesPerIdleTime >> 10, seconds);
    return reason;
}

}  // namespace

HTTPConnectionManager::HTTPConnectionManager() {
    m_channels.Add(nullptr);
    FD_ZERO(&m_readSet);
    FD_ZERO(&m_writeSet);
    FD_ZERO(&m_errorSet);
    m_mutex.Init();
}

HTTPConnectionManager::~HTTPConnectionManager() {
    m_stop.store(true, std::memory_order_release);
    Wake();
    WaitWhileRunning();
    for (uint32_t i = 0; i < m_queue.GetCount(); ++i) HTTPRequest::Destroy(m_queue[i]);
    m_queue.RemoveAll(true);
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        CancelConnection(i);
        HTTPRequest::Destroy(m_channels[i]);
    }
    m_channels.RemoveAll(true);
    for (uint32_t i = 0; i < m_retired.GetCount(); ++i) HTTPRequest::Destroy(m_retired[i]);
    m_retired.RemoveAll(true);
    m_mutex.Destroy();
}

bool HTTPConnectionManager::StopAndWait() {
    m_stop.store(true, std::memory_order_release);
    Wake();
    if (WaitWhileRunningFor(kStopWaitMs)) return true;
    Log::ErrorF(116, "HTTP connection worker still busy after %u ms: going on without it", kStopWaitMs);
    return false;
}

void HTTPConnectionManager::SetHTTPChannel(int16_t count) {
    m_channelCount = count < 1 ? 1 : (count > static_cast<int16_t>(kMaxChannels) ? kMaxChannels : count);
    ScopedLock lock(m_mutex);
    while (m_channels.GetCount() < static_cast<uint32_t>(m_channelCount)) m_channels.Add(nullptr);
}

void HTTPConnectionManager::SetHostCallbacks(const HostCallbacks& callbacks) { m_host = callbacks; }

void HTTPConnectionManager::SetOpenURLCallback(OpenURLWithUserCallback callback, void* user) {
    m_host.openURLWithUser = callback;
    m_host.openURLUser = user;
}

void HTTPConnectionManager::ReapLaunchers() {
    std::lock_guard<std::mutex> lock(g_launchersMutex);
    ReapEnded();
}

uint32_t HTTPConnectionManager::GetRunningLauncherCount() {
    std::lock_guard<std::mutex> lock(g_launchersMutex);
    return g_launcherCount;
}

void HTTPConnectionManager::SetSystemLauncher(SystemLauncher launcher) {
    g_launcher.store(launcher ? launcher : &SpawnViewer);
    std::lock_guard<std::mutex> lock(g_launchersMutex);
    g_viewerMissing = false;
}

bool HTTPConnectionManager::OpenWithSystemLauncher(const char* path) { return g_launcher.load()(path); }

bool HTTPConnectionManager::HasExternalCallback() const {
    return (m_host.startGet && m_host.startPost) || (m_host.startGetWithUser && m_host.startPostWithUser);
}

HTTPRequest* HTTPConnectionManager::GetChannelRequest(uint32_t channel) const {
    return channel < m_channels.GetCount() ? m_channels[channel] : nullptr;
}

int32_t HTTPConnectionManager::GetClientType() const {
    return m_networkManager ? m_networkManager->GetClientType() : 0;
}

// ---- Form body ----

void HTTPConnectionManager::BeginPostBody() {
    if (m_postBodyBegun) return;
    m_postBodyBegun = true;
    m_postBodyRefusals = Memory::GetRefusedCount();
}

bool HTTPConnectionManager::AppendPostField(const String& name, uint32_t count, const void* value, uint32_t reserve) {
    BeginPostBody();
    // Room asked ahead that the heap refuses cuts nothing: the body grows as it goes.
    const uint32_t before = Memory::GetRefusedCount();
    if (reserve) (void)m_postBody.Reserve(m_postBody.GetDataSize() + reserve);
    m_postBodyRefusals += Memory::GetRefusedCount() - before;
    if (name.IsEmpty()) return true;
    const Memory::RefusalWatch watch;
    // Form-encoded, as the body's content type says: a value holding "&" or "=" (a password, a player's
    // text) reaches the server as it was.
    if (!m_postBody.IsEmpty()) m_postBody.AddData(1, "&");
    MessageBuilder::HTTP_Write_FormEncoded(name.GetBuffer(), name.GetLength(), m_postBody);
    m_postBody.AddData(1, "=");
    if (count) MessageBuilder::HTTP_Write_FormEncoded(value, count, m_postBody);
    return !watch.Refused();
}

bool HTTPConnectionManager::AddPostField(const String& name, const String& value, uint32_t reserve) {
    return AppendPostField(name, value.GetLength(), value.GetBuffer(), reserve);
}

bool HTTPConnectionManager::AddPostFieldBuffer(const String& name, const Buffer& value, uint32_t reserve) {
    return AppendPostField(name, value.GetDataSize(), value.GetData(), reserve);
}

bool HTTPConnectionManager::AddPostData(const String& text) {
    BeginPostBody();
    return m_postBody.AddData(text.GetLength(), text.GetBuffer());
}

// ---- Creating requests ----

bool HTTPConnectionManager::CreateGetRequest(const String& url, const String& cookie, HTTPResponseCallback callback,
                                             void* user1, void* user2, uint32_t storedLimit) {
    return CreateRequest(Kind::kGet, url, cookie, nullptr, nullptr, callback, user1, user2, storedLimit, false);
}

bool HTTPConnectionManager::CreatePostRequest(const String& url, const String& cookie, HTTPResponseCallback callback,
                                              void* user1, void* user2, uint32_t storedLimit, bool upload) {
    // A body that the heap cut short (a field, or a text made for one) would reach the server as the whole.
    const bool cut = m_postBodyBegun && Memory::GetRefusedCount() != m_postBodyRefusals;
    const bool created = cut ? RefuseForMemory(Kind::kPost)
                             : CreateRequest(Kind::kPost, url, cookie, &m_postBody, nullptr, callback, user1, user2,
                                             storedLimit, upload);
    ClearPostData();
    return created;
}

bool HTTPConnectionManager::CreateFilePostRequest(const String& url, const String& cookie, const Buffer& fileData,
                                                  const String& fileName, HTTPResponseCallback callback, void* user1,
                                                  void* user2) {
    return CreateRequest(Kind::kFilePost, url, cookie, &fileData, &fileName, callback, user1, user2, 0, true);
}

bool HTTPConnectionManager::RefuseForMemory(Kind kind) {
    Log::ErrorF(116, "%s not enough memory to make it whole",
                kind == Kind::kGet    ? "Failed to create HTTP Get Request."
                : kind == Kind::kPost ? "Failed to create HTTP Post Request."
                                      : "Failed to create HTTP File Post Request.");
    m_lastFailure = "no memory for the request";
    m_lastFailureTold = false;
    return false;
}

bool HTTPConnectionManager::CreateRequest(Kind kind, const String& url, const String& cookie, const Buffer* body,
                                          const String* fileName, HTTPResponseCallback callback, void* user1,
                                          void* user2, uint32_t storedLimit, bool upload) {
    // A request whose text (its URL, host, cookie, headers, body) the heap cut short is never sent.
    const Memory::RefusalWatch watch;
    String host;
    int32_t port = 80;
    NetworkManager::SplitURL(url, host, port);
    String useCookie;
    uint32_t serverId = 0;
    NetworkManager::NetworkInfos* infos = m_networkManager ? m_networkManager->GetNetworkInfo() : nullptr;
    if (GetClientType() != 0) {
        useCookie = cookie;
        if (infos) {
            NetworkManager::ServerInfos* server = infos->GetHTTPServer(host);
            if (!server) server = infos->AddHTTPServer(host, String());
            else if (cookie.IsEmpty()) useCookie = server->session;
            serverId = server ? server->id : 0;
        }
    }
    HTTPRequest* request = nullptr;
    switch (kind) {
    case Kind::kGet: request = HTTPRequest::CreateGet(url, useCookie, callback, user1, user2, m_lf); break;
    case Kind::kPost: request = HTTPRequest::CreatePost(url, useCookie, *body, callback, user1, user2, m_lf); break;
    case Kind::kFilePost:
        request = HTTPRequest::CreateFilePost(url, useCookie, *body, *fileName, callback, user1, user2, m_lf);
        break;
    }
    if (!request) {
        Log::Error(116, kind == Kind::kGet    ? "Failed to create HTTP Get Request."
                        : kind == Kind::kPost ? "Failed to create HTTP Post Request."
                                              : "Failed to create HTTP File Post Request.");
        const char* refusal = HTTPRequest::GetRefusal(url, useCookie, fileName);
        m_lastFailure = refusal ? refusal : "no memory for the request";
        m_lastFailureTold = refusal != nullptr;
        return false;
    }
    request->SetServerId(serverId);
    if (storedLimit) request->SetStoredBody(storedLimit);
    request->SetUpload(upload);
    // A port outside 1..65535 can name nothing: the connection then finds the request unreachable.
    request->SetHost(host, port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0);
    request->SetNetworkManager(m_networkManager);
    // The manager's stop ends a connection under way at once.
    request->SetStopFlag(&m_stop);
    if (watch.Refused()) {
        HTTPRequest::Destroy(request);
        return RefuseForMemory(kind);
    }
    if (m_queue.Add(request) == 0xFFFFFFFFu) {
        HTTPRequest::Destroy(request);
        m_lastFailure = "no memory for the request";
        m_lastFailureTold = false;
        return false;
    }
    return true;
}

// ---- The main-thread pass ----

void HTTPConnectionManager::ResetPendingNetworkStatus() {
    NetworkManager::NetworkInfos* infos = m_networkManager ? m_networkManager->GetNetworkInfo() : nullptr;
    if (infos && infos->networkStatus == 1) infos->networkStatus = 0;
}

void HTTPConnectionManager::TimeOut(HTTPRequest* r, const String& reason) {
    // A response known to be incomplete (no header, or short of its Content-Length) is a failure; one of
    // unknown length is offered as complete first.
    if (r->IsTransferStarted() && !r->IsKnownShort()) {
        r->SetComplete(true);
        if (r->DeliverResponse()) return;
    }
    m_lastFailure = reason;
    m_lastFailureTold = false;
    r->SetStatusOK(false);
    r->DeliverResponse();
}

void HTTPConnectionManager::RecordResponseFailure(const HTTPRequest* r) {
    m_lastFailureTold = r->IsFailureTold();
    if (r->GetFailure()) {
        m_lastFailure = r->GetFailure();
        return;
    }
    // The server's status line, as far as it is printable text.
    const String& header = r->GetResponseHeader();
    const char* text = header.GetBuffer();
    const char* status = std::strchr(text, ' ');
    status = status ? status + 1 : text;
    m_lastFailure = "the server answered ";
    for (uint32_t n = 0; *status && *status != '\r' && *status != '\n' && n < 80; ++status, ++n) {
        const unsigned char c = static_cast<unsigned char>(*status);
        m_lastFailure += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
}

void HTTPConnectionManager::Update() {
    ReapLaunchers();
    if (m_queue.IsEmpty() && m_channels.IsEmpty()) return;
    bool removed = false;

    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        HTTPRequest* r = m_channels[i];
        if (!r || !r->IsCancelled()) continue;
        ScopedLock lock(m_mutex);
        // Held by the worker's pass: freed at a later frame.
        if (r->IsInWorkerPass()) continue;
        m_channels[i] = nullptr;
        HTTPRequest::Destroy(r);
        removed = true;
    }
    if (!m_retired.IsEmpty()) {
        ScopedLock lock(m_mutex);
        FreeRetired();
    }

    const bool hostPoll = m_host.poll || m_host.pollWithUser;
    for (uint32_t j = 0; j < m_channels.GetCount(); ++j) {
        HTTPRequest* r = m_channels[j];
        if (!r || r->IsCancelled()) continue;
        uint32_t previous = 0;
        if (hostPoll) {
            previous = r->Transferred();
            uint8_t flag = 0;
            const uint8_t* data = nullptr;
            const char* header = nullptr;
            const bool going = m_host.poll ? m_host.poll(static_cast<int32_t>(j), &r->Transferred(), &r->ContentLength(),
                                                         &flag, &data, &header)
                                           : m_host.pollWithUser(static_cast<int32_t>(j), &r->Transferred(),
                                                                 &r->ContentLength(), &flag, &data, &header,
                                                                 m_host.pollUser);
            r->SetComplete(!going);
            if (r->GetResponseHeader().IsEmpty()) {
                r->GetResponseHeader() = header;
                bool ok = r->IsStatusOK();
                MessageParser::HTTP_Read_HeaderField(r->GetResponseHeader(), MessageParser::kStatus, &ok);
                r->SetStatusOK(ok);
                int32_t length = 0;
                r->SetLengthUnknown(!MessageParser::HTTP_Read_HeaderField(r->GetResponseHeader(),
                                                                          MessageParser::kContentLength, &length));
            }
            if (r->Transferred() != 0 && data && !r->GetResponseBody().AddData(r->Transferred(), data))
                r->FailForMemory();
            if (r->Transferred() != 0) {
                r->SetTransferStarted(true);
                r->CountTransfer(r->Transferred());
            }
        }

        if (r->IsUnreachable()) {
            m_lastFailure = r->DescribeConnectFailure();
            m_lastFailureTold = false;
            r->SetStatusOK(false);
            r->DeliverResponse();
            ResetPendingNetworkStatus();
            CancelConnection(j);
            removed = true;
        } else if (r->IsComplete()) {
            if (r->IsStatusOK()) {
                if (r->DeliverResponse()) {
                    CancelConnection(j);
                    removed = true;
                }
            } else {
                Log::ErrorF(102, "%s failed", HTTPRequest::URLForLog(r->GetURL()).GetBuffer());
                RecordResponseFailure(r);
                r->DeliverResponse();
                ResetPendingNetworkStatus();
                CancelConnection(j);
                removed = true;
            }
        } else if (m_mutex.TryLock()) {
            // The request is still working: deliver, and time it out, only while the worker is held off.
            if (r->DeliverResponse()) {
                // The callback finished the request (even before a header came: it is not called again);
                // without a callback, a response of unknown length ends at its first delivery.
                int32_t length = 0;
                if (r->HasCallback() ||
                    (!r->GetResponseHeader().IsEmpty() &&
                     !MessageParser::HTTP_Read_HeaderField(r->GetResponseHeader(), MessageParser::kContentLength,
                                                           &length))) {
                    CancelConnection(j);
                    removed = true;
                }
            } else {
                r->UpdateIdleTimer();
                if (hostPoll && r->Transferred() != previous) r->ResetIdleTimer();
                // Its own callback holds the server off (a disk that writes slowly): the server is not idle.
                if (r->IsHeldOff()) r->RestartClocks();
                const bool stopping = WantStop() || (m_networkManager && m_networkManager->WantStop());
                if (stopping || r->HasTimedOut()) {
                    TimeOut(r, stopping ? String("the transfer was stopped") : TimeOutReason(*r));
                    ResetPendingNetworkStatus();
                    if (!r->IsLengthUnknown())
                        Log::ErrorF(102, "%s timeout", HTTPRequest::URLForLog(r->GetURL()).GetBuffer());
                    CancelConnection(j);
                    removed = true;
                }
            }
            m_mutex.Unlock();
        }
    }

    if (!removed) StartQueued();

    // A worker that ended (a CancelAll it saw) while requests still work is started again.
    if (!HasExternalCallback() && !IsRunning()) {
        for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
            if (m_channels[i] && !m_channels[i]->IsCancelled()) {
                Start("the HTTP worker", EngineCore::WithoutThread::kGoOn);
                break;
            }
        }
    }
}

void HTTPConnectionManager::StartQueued() {
    for (uint32_t k = 0; k < static_cast<uint32_t>(m_channelCount); ++k) {
        if (m_queue.IsEmpty()) return;
        if (k < m_channels.GetCount() && m_channels[k]) continue;
        HTTPRequest* r = m_queue[0];
        if (HasExternalCallback()) {
            const String& url = r->GetURL();
            const String& headers = r->GetHeaders();
            const Buffer& body = r->GetRequestBody();
            const int32_t channel = static_cast<int32_t>(k);
            if (body.IsEmpty()) {
                if (m_host.startGetWithUser)
                    m_host.startGetWithUser(channel, url.GetBuffer(), headers.GetBuffer(), m_host.startGetUser);
                else
                    m_host.startGet(channel, url.GetBuffer(), headers.GetBuffer());
            } else if (m_host.startPostWithUser) {
                m_host.startPostWithUser(channel, url.GetBuffer(), body.GetData(), body.GetDataSize(),
                                         !r->GetFileName().IsEmpty(), headers.GetBuffer(), m_host.startPostUser);
            } else {
                m_host.startPost(channel, url.GetBuffer(), body.GetData(), body.GetDataSize(),
                                 !r->GetFileName().IsEmpty(), headers.GetBuffer());
            }
            r->SetSending(false);
        } else if (!IsRunning()) {
            // Without it the requests wait: the next frame with work for it tries again.
            Start("the HTTP worker", EngineCore::WithoutThread::kGoOn);
        }
        r->RestartClocks();
        {
            ScopedLock lock(m_mutex);
            if (k == m_channels.GetCount()) m_channels.Add(r);
            else m_channels[k] = r;
        }
        Wake();  // a worker with nothing to watch sleeps until a request comes
        m_queue.RemoveAt(0);
        return;
    }
}

void HTTPConnectionManager::NotifyCancel(uint32_t channel) {
    if (m_host.cancelWithUser) m_host.cancelWithUser(static_cast<int32_t>(channel), m_host.cancelUser);
    else if (m_host.cancel) m_host.cancel(static_cast<int32_t>(channel));
}

void HTTPConnectionManager::CancelConnection(uint32_t channel) {
    HTTPRequest* r = channel < m_channels.GetCount() ? m_channels[channel] : nullptr;
    if (r && r->IsCancelled()) return;
    if (r) {
        NetworkManager::NetworkInfos* infos = m_networkManager ? m_networkManager->GetNetworkInfo() : nullptr;
        if (GetClientType() != 0 && !r->GetCookie().IsEmpty() && r->GetServerId() != 0 && infos) {
            NetworkManager::ServerInfos* server = infos->GetHTTPServer(r->GetServerId());
            // A cookie that could not be sent back (a control character in it) would have every later request
            // to the host refused: it is dropped, and the host keeps the session it had. Its value is a
            // secret: the line names the host only.
            if (server && HTTPRequest::GetRefusal(String(), r->GetCookie(), nullptr))
                Log::WarningF(102, "%s set a cookie that cannot be sent back (a control character in it): dropped",
                              r->GetHost().GetBuffer());
            else if (server)
                server->session = r->GetCookie();
        }
        r->SetCancelled();
    }
    NotifyCancel(channel);
}

void HTTPConnectionManager::Retire(HTTPRequest* r) {
    if (!r) return;
    r->SetCancelled();
    // A request whose place cannot be kept is left to the process rather than freed under the worker.
    if (!r->IsInWorkerPass()) HTTPRequest::Destroy(r);
    else (void)m_retired.Add(r);
}

void HTTPConnectionManager::FreeRetired() {
    for (uint32_t i = m_retired.GetCount(); i-- > 0;) {
        HTTPRequest* r = m_retired[i];
        if (r->IsInWorkerPass()) continue;
        m_retired.RemoveAt(i);
        HTTPRequest::Destroy(r);
    }
}

void HTTPConnectionManager::CancelAll(bool notifyHost) {
    m_stop.store(true, std::memory_order_release);
    {
        ScopedLock lock(m_mutex);
        for (uint32_t i = 0; i < m_queue.GetCount(); ++i) HTTPRequest::Destroy(m_queue[i]);
        m_queue.RemoveAll(true);
        for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
            if (notifyHost && m_host.cancel) NotifyCancel(i);
            Retire(m_channels[i]);
        }
        m_channels.RemoveAll(true);
    }
    m_stop.store(false, std::memory_order_release);
}

void HTTPConnectionManager::DropRequest(void* user1, void* user2) {
    // The queue is the main thread's alone; a running request ends as a cancelled one, which the worker
    // leaves alone and the next Update frees.
    for (uint32_t i = 0; i < m_queue.GetCount(); ++i) {
        HTTPRequest* r = m_queue[i];
        if (!r->IsFor(user1, user2)) continue;
        m_queue.RemoveAt(i);
        HTTPRequest::Destroy(r);
        return;
    }
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        HTTPRequest* r = m_channels[i];
        if (r && !r->IsCancelled() && r->IsFor(user1, user2)) {
            CancelConnection(i);
            return;
        }
    }
}

void HTTPConnectionManager::OpenURL(const String& url, const String& target) {
    if (url.IsEmpty()) return;
    const bool local = url.BeginsWith(String("file://"));
    if (!(local && GetClientType() != 0)) {
        if (m_host.openURL) {
            m_host.openURL(url.GetBuffer(), target.IsEmpty() ? "_self" : target.GetBuffer());
            return;
        }
        if (m_host.openURLWithUser) {
            m_host.openURLWithUser(url.GetBuffer(), target.IsEmpty() ? nullptr : target.GetBuffer(),
                                   m_host.openURLUser);
            return;
        }
    }
    if (GetClientType() == 0) return;
    const String path = local ? url.Mid(7, url.GetLength() - 7) : url;
    if (!path.IsEmpty()) OpenWithSystemLauncher(path.GetBuffer());
}

// ---- The worker ----

uint32_t HTTPConnectionManager::Run() {
    while (!WantStop()) {
        // The working requests of this pass, held: none is freed until the pass lets it go.
        m_pass.RemoveAll(false);
        {
            ScopedLock lock(m_mutex);
            for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
                HTTPRequest* r = m_channels[i];
                if (!r || r->IsDead() || r->IsComplete()) continue;
                if (m_pass.Add(PassRequest{r, !r->IsHeldOff()}) == EngineCore::Array<PassRequest, 0>::kInvalidIndex)
                    continue;
                r->SetInWorkerPass(true);
            }
        }
        if (m_pass.IsEmpty()) {
            // No request to serve: sleep until one is started (or a stop is asked), without a timer.
            m_idleDelay = 1;
            WaitForWake();
            continue;
        }
        // Outside the mutex, so that the frames never wait for them: the connections (a host name looked up,
        // a connection begun or looked at without waiting for it) and the wait for the sockets.
        FD_ZERO(&m_readSet);
        FD_ZERO(&m_writeSet);
        FD_ZERO(&m_errorSet);
        int highest = -1;
        bool lookingUp = false;
        for (uint32_t i = 0; i < m_pass.GetCount(); ++i) {
            HTTPRequest* r = m_pass[i].request;
            if (!r->IsDead() && !r->Connected()) r->BeginConnect();
            // A name looked up has no socket to wait for: the next pass looks at it soon.
            if (!r->IsDead() && !r->Connected() && r->IsConnecting() && r->GetConnectingSocket() == -1)
                lookingUp = true;
            const int s = r->IsDead() ? -1 : (r->Connected() ? r->GetSocket() : r->GetConnectingSocket());
            if (s == -1) continue;
            if (s >= FD_SETSIZE) {
                // select cannot watch it: give the request up rather than write outside the set.
                r->Close();
                r->SetUnreachable(true);
                continue;
            }
            // A connection under way shows as writable once it stands or fails.
            if (r->Connected() && m_pass[i].reads) FD_SET(s, &m_readSet);
            FD_SET(s, &m_writeSet);
            if (r->Connected()) FD_SET(s, &m_errorSet);
            if (s > highest) highest = s;
        }
        timeval timeout{0, 100000};
        const bool ready = highest != -1 && select(highest + 1, &m_readSet, &m_writeSet, &m_errorSet, &timeout) > 0;
        if (ready) {
            for (uint32_t i = 0; i < m_pass.GetCount(); ++i) {
                HTTPRequest* r = m_pass[i].request;
                const int s = r->GetConnectingSocket();
                if (s != -1 && FD_ISSET(s, &m_writeSet)) r->ContinueConnect();
            }
        }
        {
            // The bytes: sends and reads that never wait, under the mutex, which the main thread's delivery
            // takes too.
            ScopedLock lock(m_mutex);
            for (uint32_t i = 0; i < m_pass.GetCount(); ++i) {
                HTTPRequest* r = m_pass[i].request;
                r->SetInWorkerPass(false);
                const int s = r->GetSocket();
                if (!ready || r->IsDead() || r->IsComplete() || s == -1 || s > highest) continue;
                // The only exceptional condition of a TCP socket is an urgent byte, which select reports
                // until it is read apart: read and drop it, so it neither holds up the answer nor joins it.
                if (FD_ISSET(s, &m_errorSet)) {
                    char urgent;
                    recv(s, &urgent, 1, MSG_OOB | MSG_DONTWAIT);
                }
                if (r->IsSending() && FD_ISSET(s, &m_writeSet)) r->Send();
                if (!r->IsDead() && !r->IsComplete() && FD_ISSET(s, &m_readSet)) r->Receive();
            }
        }
        if (ready) {
            m_idleDelay = 1;
            SystemClock::Sleep(1000);
        } else {
            m_idleDelay = m_idleDelay + 1 < kMaxIdleDelayMs ? m_idleDelay + 1 : kMaxIdleDelayMs;
            if (lookingUp && m_idleDelay > kLookUpPollMs) m_idleDelay = kLookUpPollMs;
        }
        SleepUnless(m_stop, static_cast<uint32_t>(m_idleDelay));
    }
    return 0;
}

}  // namespace ClientCore
