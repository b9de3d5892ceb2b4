// The network manager: its records, life cycle, frame step and URL operations.

#include "ClientCore/Network/NetworkManager.h"

#include "ClientCore/Messaging/BackgroundXMLParser.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>
#include <new>

namespace ClientCore {

using namespace EngineCore;

namespace {

// atoi's reading of the leading decimal digits of text from start, saturated; 0 when no digit leads.
int32_t LeadingNumber(const String& text, uint32_t start, uint32_t end) {
    int64_t value = 0;
    for (uint32_t i = start; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The limit is tested after each digit, so value is at most 0x7FFFFFFF before the next
        // multiplication and the 64-bit sum cannot overflow. The text "99999999999" returns
        // 2147483647.
        if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int32_t>(value);
}

// The block comes from Memory because the destructor of the manager releases these objects with
// Memory::Free. A failed allocation gives null, which the callers keep, so later uses test the
// pointer.
template <typename T> T* NewObject() {
    void* block = Memory::AllocBlock(sizeof(T), 0, __FILE__, __LINE__);
    return block ? new (block) T() : nullptr;
}

}  // namespace

// ---- Records ----

NetworkManager::ServerInfos& NetworkManager::ServerInfos::operator=(const ServerInfos& other) {
    // The copy constructor also runs through this operator, so a field added to ServerInfos must
    // be copied here too, or copies silently keep its default value.
    if (this == &other) return *this;
    id = other.id;
    address = other.address;
    port = other.port;
    session = other.session;
    name = other.name;
    sessions.Copy(other.sessions);
    currentPingDelay = other.currentPingDelay;
    averagePingDelay = other.averagePingDelay;
    return *this;
}

// Id 0 stands for "no server" and gets no record. A record made here has an empty address until
// the caller fills it in, while an existing one keeps its address and session.
NetworkManager::ServerInfos* NetworkManager::NetworkInfos::GetOrAddHTTPServer(uint32_t id) {
    if (id == 0) return nullptr;
    if (!httpServers.Contains(id) && !httpServers.AddEmpty(id)) return nullptr;
    ServerInfos* server = httpServers.Get(id);
    if (server) server->id = id;
    return server;
}

// The key is the CRC-32 of the host text exactly as spelled, so a later lookup must use the same
// spelling. Adding a known host again reuses its record and replaces the session.
NetworkManager::ServerInfos* NetworkManager::NetworkInfos::AddHTTPServer(const String& host, const String& session) {
    const uint32_t id = CRC32::Compute(host.GetBuffer());
    if (!httpServers.Contains(id) && !httpServers.AddEmpty(id)) return nullptr;
    ServerInfos* server = httpServers.Get(id);
    if (!server) return nullptr;
    server->id = id;
    server->address = host;
    server->session = session;
    return server;
}

NetworkManager::ServerInfos* NetworkManager::NetworkInfos::GetHTTPServer(const String& host) {
    return httpServers.Get(CRC32::Compute(host.GetBuffer()));
}

// ---- Life cycle ----

NetworkManager::NetworkManager() {
    // The methods that workers call lock this mutex, so it is set up before anything else and
    // destroyed as the last step of the destructor.
    m_mutex.Init();
    m_networkInfos = NewObject<NetworkInfos>();
    m_configurationParser = NewObject<BackgroundXMLParser>();
    // Before its first parse: no list of an answer keeps more entries than a game can use.
    if (m_configurationParser) {
        MessageParser::LimitNetworkConfigurationLists(m_configurationParser->GetDocument().GetParseInfo());
        m_configurationParser->GetDocument().GetParseInfo().entityTable = &MessageParser::GetVariableEntities();
    }
}

NetworkManager::~NetworkManager() {
    // Raised before the managers are told to stop, so that code polling WantStop sees the request
    // while StopAndWait is waiting.
    m_wantStop = 1;
    if (m_kernel) {
        // The hooks carry this object as their user data, so they are cleared before any member is
        // freed. The kernel given to Init must therefore still exist here.
        m_kernel->SetOpenURLCallback(nullptr, nullptr);
        m_kernel->SetNetworkAuthenticateCallback(nullptr, nullptr);
        m_kernel->SetNetworkDisconnectCallback(nullptr, nullptr);
    }
    // A parse under way stops at its next element.
    Memory::Free(m_configurationParser, true);
    // A worker that did not stop in time keeps its manager: freeing it would pull the memory from under the
    // worker, which ends by itself and touches nothing else once it sees the stop request.
    if (m_httpManager && m_httpManager->StopAndWait()) Memory::Free(m_httpManager, true);
    if (m_binManager && m_binManager->StopAndWait()) Memory::Free(m_binManager, true);
    Memory::Free(m_networkInfos, true);
    m_mutex.Destroy();
}

// A second call keeps the existing connection managers but takes over the new kernel and game
// manager and installs the hooks again. A connection manager that could not be allocated stays
// null without changing the result.
bool NetworkManager::Init(Kernel* kernel, GameManager* gameManager) {
    m_kernel = kernel;
    m_gameManager = gameManager;
    if (!m_httpManager && (m_httpManager = NewObject<HTTPConnectionManager>())) m_httpManager->SetManager(this);
    if (!m_binManager && (m_binManager = NewObject<KVBINConnectionManager>())) m_binManager->SetManager(this);
    // This platform reports no system SOCKS proxy: the settings stay as constructed.
    if (kernel) {
        kernel->SetOpenURLCallback(&OpenURLCallback, this);
        kernel->SetNetworkAuthenticateCallback(&NetworkAuthenticateCallback, this);
        kernel->SetNetworkDisconnectCallback(&NetworkDisconnectCallback, this);
        MessageBuilder::SetFrameTag(kernel->GetMode() == 0 ? "SMS3" : "SMN3");
    }
    return true;
}

void* NetworkManager::NewAnswerToken() {
    // After 2^32 - 1 tokens the counter wraps to 0 and the second increment moves it on to 1, so a
    // token is never null. The token is a number in pointer form and must not be dereferenced.
    if (++m_lastAnswerToken == 0) ++m_lastAnswerToken;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_lastAnswerToken));
}

// Incoming frames and HTTP deliveries are handled before UpdateServerConnection, so the kernel's
// record receives this frame's results. The error comes last, so the statuses it clears reach that
// record with the next reconciliation.
void NetworkManager::Update() {
    m_sessionDrops.Flush();
    m_serverDrops.Flush();
    // A configuration whose answer went away unread (its request ended) is not waited for.
    if (m_configurationParser) m_configurationParser->DiscardUnclaimed();
    if (m_binManager) {
        m_binManager->ApplyEndedState();
        m_binManager->ProcessIncoming();
    }
    if (m_httpManager) m_httpManager->Update();
    if (m_kernel && m_kernel->IsInitialized()) UpdateServerConnection();
    String error;
    {
        // The lock covers only taking the text out, so a worker in SetLastError does not wait for
        // the logging. There is room for one text: of two errors set between two frames, only the
        // later is logged.
        ScopedLock lock(m_mutex);
        if (m_lastError.IsEmpty()) return;
        error = m_lastError;
        m_lastError.Empty();
    }
    Log::Error(116, error.GetBuffer());
    // An error ends both the server and the session state, but the current ids and networkStatus
    // stay as they are.
    if (m_networkInfos) m_networkInfos->serverStatus = m_networkInfos->sessionStatus = 0;
}

// The stop flag is up for the whole clean-up and comes down at the end only when networking
// continues. After Reset(false), WantStop keeps answering 1.
void NetworkManager::Reset(bool continueNetworking) {
    m_wantStop = 1;
    if (m_networkInfos) {
        NetworkInfos& n = *m_networkInfos;
        n.networkStatus = n.serverStatus = n.sessionStatus = 0;
        n.currentServerId = n.currentSessionId = n.environmentServerId = n.dataServerId = 0;
        n.httpServers.RemoveAll(true);
        n.gameServers.RemoveAll(true);
        // The kernel's record must be emptied together with the client's. If its servers stayed,
        // the reconciliation would find more of them there than here and add them all back.
        if (Kernel::NetworkInfos* k = Kernel::GetInstance()->GetNetworkInfos()) {
            k->servers.RemoveAll(true);
            k->status = k->currentServer = k->currentServerStatus = 0;
            k->currentPingDelay = k->averagePingDelay = 0;
            k->currentSession = k->currentSessionStatus = 0;
        }
        // With the kernel's requests cleared, this call sends nothing to the binary manager. The
        // kernel's environment URL is not cleared above, so if one is set, its server id and
        // record are built again here.
        UpdateServerConnection();
    }
    if (m_configurationParser) m_configurationParser->Discard();
    if (m_httpManager) m_httpManager->CancelAll(continueNetworking);
    if (m_binManager) m_binManager->Reset();
    m_wantStop = continueNetworking ? 0 : 1;
}

// ---- Settings used by the workers ----

void NetworkManager::SetSocks(const String& host, int32_t port) {
    ScopedLock lock(m_mutex);
    m_socksServer = host;
    m_socksPort = port;
}

String NetworkManager::GetSocksServer() {
    ScopedLock lock(m_mutex);
    return m_socksServer;
}

int32_t NetworkManager::GetSocksPort() {
    ScopedLock lock(m_mutex);
    return m_socksPort;
}

void NetworkManager::SetLastError(const String& text) {
    ScopedLock lock(m_mutex);
    m_lastError = text;
}

void NetworkManager::SetWakeUpCallback(ClientWakeUpWWANCallback callback, void* userData) {
    ScopedLock lock(m_mutex);
    m_wakeUpCallback = callback;
    m_wakeUpUserData = userData;
}

// The pair is copied under the lock and called outside it, so a slow callback does not block other
// users of the mutex. A call may still be running after SetWakeUpCallback replaced the pair, so
// the old user data must outlive it.
bool NetworkManager::CallWakeUpCallback() {
    ClientWakeUpWWANCallback callback;
    void* userData;
    {
        ScopedLock lock(m_mutex);
        callback = m_wakeUpCallback;
        userData = m_wakeUpUserData;
    }
    return callback ? callback(userData) : false;
}

void NetworkManager::SetHTTPChannel(int16_t count) {
    if (m_httpManager) m_httpManager->SetHTTPChannel(count);
}

NetworkManager::ServerInfos* NetworkManager::GetCurrentServerInfo() {
    if (!m_networkInfos || m_networkInfos->currentServerId == 0) return nullptr;
    return m_networkInfos->gameServers.Get(m_networkInfos->currentServerId);
}

// ---- URLs ----

void NetworkManager::SplitURL(const String& url, String& host, int32_t& port) {
    const uint32_t scheme = url.Find("://");
    uint32_t start = scheme == String::kNotFound ? 0 : scheme + 3;
    const uint32_t length = url.GetLength();
    uint32_t end = start < length ? url.Find("/", start) : String::kNotFound;
    if (end == String::kNotFound) end = length;
    // A user name and password before the host ("user:password@host") are no part of it.
    const uint32_t at = start < end ? url.FindLast("@", start, end) : String::kNotFound;
    // The last "@" before the path counts, so a password may itself contain one, and an "@" within
    // the path is ignored.
    if (at != String::kNotFound) start = at + 1;
    // An IPv6 address stands in brackets, its colons inside them.
    const uint32_t bracket = start < end && url[start] == '[' ? url.Find("]", start, end) : String::kNotFound;
    // With brackets the port's colon is sought only after the closing one: "[::1]:8080" gives host
    // "[::1]", brackets included, and port 8080.
    const uint32_t colon = start >= end                      ? String::kNotFound
                           : bracket != String::kNotFound ? url.Find(":", bracket, end)
                                                            : url.Find(":", start, end);
    if (colon == String::kNotFound) {
        host = url.Mid(start, end > start ? end - start : 0);
        port = 80;
        return;
    }
    host = url.Mid(start, colon - start);
    // Text after the colon that does not start with a digit gives port 0, and "80abc" gives 80.
    port = LeadingNumber(url, colon + 1, end);
}

void NetworkManager::SplitServerAddress(const String& address, String& host, int32_t& port) {
    const uint32_t colon = address.Find(":");
    if (colon == String::kNotFound) {
        host = address;
        port = 5354;
        return;
    }
    host = address.Left(colon);
    // The port is not checked against its range here: "host:70000" yields 70000.
    // UpdateServerConnection checks it before narrowing it to 16 bits.
    port = LeadingNumber(address, colon + 1, address.GetLength());
}

// The reasons are string literals, so the caller may keep the pointer and must not free it.
const char* NetworkManager::GetServerAddressRefusal(const String& address) {
    const char* text = address.GetBuffer();
    const char* colon = std::strchr(text, ':');
    // This test precedes the one for a missing host so that "::1", which also starts with a colon,
    // is reported as IPv6.
    if (text[0] == '[' || (colon && std::strchr(colon + 1, ':')))
        return "IPv6 addresses cannot be used (only IPv4 addresses and host names)";
    if (text[0] == '\0' || text[0] == ':') return "it names no host";
    if (!colon) return nullptr;
    uint32_t port = 0;
    const char* p = colon + 1;
    // The loop ends once port passes 65535, so it never exceeds 655359 and cannot overflow,
    // however many digits follow.
    for (; *p >= '0' && *p <= '9' && port <= 0xFFFF; ++p) port = port * 10 + static_cast<uint32_t>(*p - '0');
    // The four tests catch, in order, "host:", "host:80x", "host:0" and "host:70000".
    if (p == colon + 1 || *p != '\0' || port == 0 || port > 0xFFFF) return "the port is not a number from 1 to 65535";
    return nullptr;
}

String NetworkManager::MakeAbsoluteURL(const String& uri, const String& base) const {
    if (uri.IsEmpty() || uri.Find("://") != String::kNotFound) return uri;
    const String* against = &base;
    if (base.IsEmpty()) {
        if (!m_httpManager || m_httpManager->GetSourcePage().IsEmpty()) return uri;
        against = &m_httpManager->GetSourcePage();
    }
    if (uri.BeginsWith(String("/"))) {
        // Keep scheme and host: cut the base before its first "/" from index 10 on (all of it when none).
        const uint32_t cut = against->GetLength() > 10 ? against->Find("/", 10) : String::kNotFound;
        return (cut == String::kNotFound ? *against : against->Left(cut)) + uri;
    }
    // No separator is inserted, so base must end with "/" where one is needed. The stored source
    // page does, because SetSourcePage cuts it just after its last slash.
    return *against + uri;
}

void NetworkManager::SetSourcePage(const String& uri) {
    if (!m_httpManager || !m_httpManager->GetSourcePage().IsEmpty()) return;
    if (uri.Find("http://") == String::kNotFound) return;
    const uint32_t slash = uri.FindLast("/");
    m_httpManager->SetSourcePage(uri.Left(slash + 1));
    Log::MessageF(0, "change Source Page to %s ", HTTPRequest::URLForLog(m_httpManager->GetSourcePage()).GetBuffer());
}

}  // namespace ClientCore
