#pragma once
// The kernel's network record: the client's view of game servers and sessions, which the network, server
// and session script functions read. The kernel creates it empty in Init and destroys it in Shutdown, and
// sets only the authentication status; the client's network manager keeps the rest in step.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

struct Kernel::SessionInfos {
    String name;
    uint32_t userCount = 0;
};

struct Kernel::ServerInfos {
    ServerInfos() = default;
    ServerInfos(const ServerInfos& other) { *this = other; }
    /// Copies the name and every session.
    ServerInfos& operator=(const ServerInfos& other) {
        if (this != &other) {
            name = other.name;
            sessions.Copy(other.sessions);
        }
        return *this;
    }

    String name;
    IntegerHashTable<SessionInfos, 0> sessions;  // by session id
};

struct Kernel::NetworkInfos {
    // Statuses: 0 none, 1 pending, 2 authenticated (status) or connected (server, session).
    IntegerHashTable<ServerInfos, 0> servers;  // by server id
    uint32_t status = 0;
    uint32_t currentServer = 0;
    uint32_t currentServerStatus = 0;
    // Set by a script's setCurrentServer, taken by the client at its next update: asked again for the
    // server already current while it cannot be reached, the client tries it again without the pause.
    bool currentServerAsked = false;
    // The bits of a float of seconds, as the client copies them.
    uint32_t currentPingDelay = 0;
    uint32_t averagePingDelay = 0;
    uint32_t currentSession = 0;
    uint32_t currentSessionStatus = 0;
    String environmentURL;
    bool environmentURLChanged = false;
};

}  // namespace EngineCore
