#pragma once
// The root of the client's networking. It owns the HTTP connection manager, the binary-protocol
// connection manager and the client's network information (HTTP servers, game servers with their
// sessions, the ids of the environment, authentication and data servers, the current server and session
// with their statuses). It holds the SOCKS settings and the host's network wake-up callback that the TCP
// connections consult, the last network error, and the client type. The client engine creates one,
// calls Init, SetClientType, then Update once per frame; Reset between packs; deletes it at shutdown.
// The engine reaches it only through the three kernel hooks that Init installs.
//
// Threads: everything runs on the main thread except what the workers call: GetSocksServer/Port,
// SetLastError and CallWakeUpCallback (all guarded by the manager's mutex).

#include "ClientCore/Network/DropLog.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {
class Kernel;
}

namespace ClientCore {

class BackgroundXMLParser;
class GameManager;
class HTTPConnectionManager;
class KVBINConnectionManager;

/// The host's cellular wake-up: true when a wake-up is under way or succeeded (the caller retries).
using ClientWakeUpWWANCallback = bool (*)(void* userData);

class NetworkManager {
public:
    struct SessionInfos {
        EngineCore::String name;
        uint32_t userCount = 0;
    };

    struct ServerInfos {
        ServerInfos() = default;
        ServerInfos(const ServerInfos& other) { *this = other; }
        /// Copies every field, the session table element by element.
        ServerInfos& operator=(const ServerInfos& other);

        uint32_t id = 0;
        EngineCore::String address;
        int32_t port = -1;
        EngineCore::String session;
        EngineCore::String name;
        EngineCore::IntegerHashTable<SessionInfos, 0> sessions;
        float currentPingDelay = 0.0f;
        float averagePingDelay = 0.0f;
    };

    /// The client's network information. Statuses: 0 none, 1 pending, 2 authenticated / connected.
    struct NetworkInfos {
        /// The record of environmentServerId / authenticateServerId / dataServerId, created when missing;
        /// null when that id is 0.
        ServerInfos* GetEnvironnmentServer() { return GetOrAddHTTPServer(environmentServerId); }
        ServerInfos* GetAuthenticateServer() { return GetOrAddHTTPServer(authenticateServerId); }
        ServerInfos* GetDataServer() { return GetOrAddHTTPServer(dataServerId); }
        /// The record of host (id: its CRC-32), created when missing; address := host, session := session.
        ServerInfos* AddHTTPServer(const EngineCore::String& host, const EngineCore::String& session);
        ServerInfos* GetHTTPServer(uint32_t id) { return httpServers.Get(id); }
        ServerInfos* GetHTTPServer(const EngineCore::String& host);

        EngineCore::IntegerHashTable<ServerInfos, 0> gameServers;
        EngineCore::IntegerHashTable<ServerInfos, 0> httpServers;
        uint32_t environmentServerId = 0;
        uint32_t authenticateServerId = 0;
        uint32_t dataServerId = 0;
        uint32_t networkStatus = 0;
        uint32_t currentServerId = 0;
        uint32_t serverStatus = 0;
        uint32_t currentSessionId = 0;
        uint32_t sessionStatus = 0;

    private:
        ServerInfos* GetOrAddHTTPServer(uint32_t id);
    };

    /// Most sessions a server's record keeps from its list (a real server lists far fewer); the rest of a
    /// longer list is dropped.
    static constexpr uint32_t kMaxSessions = 1024;
    /// Most game servers, and most HTTP servers, the client keeps, and most entries of a network
    /// configuration's server list it reads (a real game names far fewer); the rest is dropped.
    static constexpr uint32_t kMaxServers = 1024;

    /// Fields at their initial values; allocates the network information.
    NetworkManager();
    /// Clears the kernel hooks, stops and frees both connection managers, frees the information.
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    /// Creates the connection managers, installs the kernel hooks and picks the frame tag. True.
    bool Init(EngineCore::Kernel* kernel, GameManager* gameManager);
    /// The frame step: received frames, HTTP deliveries, synchronisation with the kernel, last error.
    void Update();
    /// Clears every server, session and status and resets both connection managers.
    void Reset(bool continueNetworking);
    /// Reconciles the kernel's network record with the client's information (once per frame).
    void UpdateServerConnection();

    void SetClientType(int32_t type) { m_clientType = type; }
    int32_t GetClientType() const { return m_clientType; }
    /// host empty means no proxy.
    void SetSocks(const EngineCore::String& host, int32_t port);
    /// Copies (workers read them while the main thread may set them).
    EngineCore::String GetSocksServer();
    int32_t GetSocksPort();
    /// Stores the text that the next Update logs (any thread).
    void SetLastError(const EngineCore::String& text);
    uint8_t WantStop() const { return m_wantStop.load(std::memory_order_relaxed); }
    void SetWakeUpCallback(ClientWakeUpWWANCallback callback, void* userData);
    /// The wake-up callback's answer; false without one (any thread).
    bool CallWakeUpCallback();
    void SetHTTPChannel(int16_t count);

    EngineCore::Kernel* GetCoreKernel() const { return m_kernel; }
    GameManager* GetGameManager() const { return m_gameManager; }
    HTTPConnectionManager* GetHTTPNetworkManager() const { return m_httpManager; }
    KVBINConnectionManager* GetKVBINConnectionManager() const { return m_binManager; }
    NetworkInfos* GetNetworkInfo() const { return m_networkInfos; }
    /// Reads the network configuration answers away from the main thread; null when it could not be made.
    BackgroundXMLParser* GetConfigurationParser() const { return m_configurationParser; }
    /// A value naming one HTTP answer, given as its request's user1: never null, and not repeated before
    /// 2^32 more were made. The network configuration reader keys its background parse by it.
    void* NewAnswerToken();
    /// The game server record of currentServerId; null when that id is 0 or has no record.
    ServerInfos* GetCurrentServerInfo();
    /// Counts the sessions dropped from lists longer than kMaxSessions (main thread).
    DropLog& GetSessionDrops() { return m_sessionDrops; }
    /// Counts the servers dropped from lists longer than kMaxServers (main thread).
    DropLog& GetServerDrops() { return m_serverDrops; }

    /// Host and port of an HTTP URL (port 80 when none is named).
    static void SplitURL(const EngineCore::String& url, EngineCore::String& host, int32_t& port);
    /// Host and port of a game server address (port 5354 when none is named).
    static void SplitServerAddress(const EngineCore::String& address, EngineCore::String& host, int32_t& port);
    /// Why a game server address ("host" or "host:port") cannot be used, or null when it can: an IPv6
    /// address (the binary connection is IPv4), no host, or a port that is not a number from 1 to 65535.
    static const char* GetServerAddressRefusal(const EngineCore::String& address);
    /// uri made absolute against base (or the source page when base is empty).
    EngineCore::String MakeAbsoluteURL(const EngineCore::String& uri, const EngineCore::String& base) const;
    /// Records the page relative URLs resolve against (the first "http://" pack URI only).
    void SetSourcePage(const EngineCore::String& uri);

    // Kernel hooks.
    static void OpenURLCallback(const EngineCore::String& url, const EngineCore::String& target, void* userData);
    static void NetworkAuthenticateCallback(const EngineCore::String& url, const EngineCore::String& login,
                                            const EngineCore::String& password, void* userData);
    static void NetworkDisconnectCallback(void* userData);

private:
    EngineCore::Kernel* m_kernel = nullptr;
    HTTPConnectionManager* m_httpManager = nullptr;
    KVBINConnectionManager* m_binManager = nullptr;
    GameManager* m_gameManager = nullptr;
    ClientWakeUpWWANCallback m_wakeUpCallback = nullptr;
    void* m_wakeUpUserData = nullptr;
    int32_t m_clientType = 0;
    NetworkInfos* m_networkInfos = nullptr;
    BackgroundXMLParser* m_configurationParser = nullptr;
    uint32_t m_lastAnswerToken = 0;
    EngineCore::String m_socksServer;
    int32_t m_socksPort = 1080;
    std::atomic<uint8_t> m_wantStop{0};
    EngineCore::String m_lastError;
    DropLog m_sessionDrops{"Session list too long: %u dropped"};
    DropLog m_serverDrops{"Server list too long: %u dropped"};
    // Guards the SOCKS settings, the wake-up pair and the last error against the workers.
    EngineCore::Mutex m_mutex;
};

}  // namespace ClientCore
