// The synchronisation of the kernel's network record with the client's network information, and the
// three kernel hooks through which the engine reaches client networking.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstring>

namespace ClientCore {

using namespace EngineCore;

namespace {

// Empty text maps to 0, the id that means "no server" throughout the network information.
uint32_t CRCOf(const String& text) { return text.IsEmpty() ? 0 : CRC32::Compute(text.GetBuffer()); }

// The kernel's record receives the delays as raw bits, so 1.0f is stored as 0x3F800000 and a
// reader must copy the bits back, not convert the integer. memcpy is used because reading a float
// through an integer pointer is undefined in C++.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

}  // namespace

// Requests travel from the kernel's record to the client's information, and results travel back. A
// request is a status of 1 with an id that differs from the client's; otherwise the client's
// status overwrites the kernel's. The tables are then brought together, and only a request
// accepted in this pass leads to a command for the binary manager at the end.
void NetworkManager::UpdateServerConnection() {
    if (!m_networkInfos) return;
    NetworkInfos& n = *m_networkInfos;
    Kernel::NetworkInfos* k = Kernel::GetInstance()->GetNetworkInfos();
    bool changed = false;
    if (k) {
        k->status = n.networkStatus;

        // If the kernel asks for server 7 while the client is on 3, the client takes id 7 and both
        // statuses become 1. A request for id 0 is a disconnect and sets both to 0.
        if (k->currentServerStatus == 1 && k->currentServer != n.currentServerId) {
            n.currentServerId = k->currentServer;
            n.serverStatus = k->currentServerStatus = n.currentServerId == 0 ? 0 : 1;
            changed = true;
        } else {
            // The current server asked for again while it is away: the next attempt comes without the
            // pause that grows between failed ones (still at least half a second after the last).
            if (k->currentServerAsked && n.currentServerId != 0 && k->currentServer == n.currentServerId &&
                m_binManager)
                m_binManager->RetrySoonWhenDown();
            k->currentServerStatus = n.serverStatus;
        }
        // Cleared on each pass, so that one repeated request hastens one attempt and not those of
        // every later frame.
        k->currentServerAsked = false;

        // While the server is not connected, neither branch writes the kernel's session status. It
        // stays 1, and this test succeeds again each frame until the request can be taken.
        if (k->currentSessionStatus == 1 && k->currentSession != n.currentSessionId) {
            // A session request waits in the kernel until the server is connected.
            if (n.serverStatus == 2) {
                n.currentSessionId = k->currentSession;
                // Session id 0 means leaving and gives status 0, any other id gives 1. The end of
                // the method chooses between the leave and join commands by this value.
                n.sessionStatus = k->currentSessionStatus = n.currentSessionId == 0 ? 0 : 1;
                changed = true;
            }
        } else {
            k->currentSessionStatus = n.sessionStatus;
        }

        // Whichever table is shorter is filled with the ids it lacks, and nothing is removed here.
        // Code that removes servers must therefore clear both tables, or the longer one refills
        // the other.
        if (n.gameServers.GetCount() < k->servers.GetCount()) {
            for (uint32_t i = 0; i < k->servers.GetCount(); ++i) {
                const uint32_t id = k->servers.GetKeyAt(i);
                if (n.gameServers.Contains(id) || !n.gameServers.AddEmpty(id)) continue;
                ServerInfos* server = n.gameServers.Get(id);
                server->id = id;
                server->name = k->servers.GetAt(i).name;
                SplitServerAddress(server->name, server->address, server->port);
                k->currentServerStatus = n.serverStatus = 1;
            }
        }
        // In this direction only the name is carried over; address and port stay in the client's
        // record.
        if (k->servers.GetCount() < n.gameServers.GetCount()) {
            for (uint32_t i = 0; i < n.gameServers.GetCount(); ++i) {
                const uint32_t id = n.gameServers.GetKeyAt(i);
                if (k->servers.Contains(id) || !k->servers.AddEmpty(id)) continue;
                k->servers.Get(id)->name = n.gameServers.GetAt(i).name;
            }
        }

        const uint32_t environmentId = CRCOf(k->environmentURL);
        // Comparing the CRC with the stored id detects a changed URL without keeping a second copy
        // of it. A URL that was emptied gives id 0, for which no record is made below.
        if (environmentId != n.environmentServerId) {
            n.environmentServerId = environmentId;
            // The environment server also serves as the data server until another one is named; an
            // id already set is kept.
            if (n.dataServerId == 0) n.dataServerId = environmentId;
            if (m_gameManager) m_gameManager->SetEnvironnementMethod(1);
            ServerInfos* server = n.GetEnvironnmentServer();
            // A new record has an empty address and is filled in here. The session belonged to the
            // old address, so it is dropped with it, whereas a record that already has this
            // address keeps its session.
            if (server && server->address != k->environmentURL) {
                server->address = k->environmentURL;
                server->session.Empty();
            }
        }

        // The session list is passed on only while a server is connected and no session has been
        // joined.
        if (n.serverStatus == 2 && n.sessionStatus != 2) {
            ServerInfos* s = n.gameServers.Get(n.currentServerId);
            Kernel::ServerInfos* ks = k->servers.Get(n.currentServerId);
            if (s && ks) {
                for (uint32_t i = 0; i < s->sessions.GetCount(); ++i) {
                    const uint32_t id = s->sessions.GetKeyAt(i);
                    // A session the kernel already knows is not skipped, because its name and user
                    // count are refreshed below.
                    if (!ks->sessions.Contains(id) && !ks->sessions.AddEmpty(id)) continue;
                    Kernel::SessionInfos* entry = ks->sessions.Get(id);
                    entry->name = s->sessions.GetAt(i).name;
                    entry->userCount = s->sessions.GetAt(i).userCount;
                }
                // The index advances only past entries that stay. After a removal the same index
                // is examined again, since it now holds an entry not yet seen.
                for (uint32_t i = 0; i < ks->sessions.GetCount();) {
                    const uint32_t id = ks->sessions.GetKeyAt(i);
                    if (s->sessions.Contains(id)) {
                        ++i;
                    } else if (id == k->currentSession) {
                        // The session the kernel currently names is kept even when the server's
                        // list lacks it. Copying it into the client's table lets the next pass
                        // find it on both sides.
                        SessionInfos entry;
                        entry.name = ks->sessions.GetAt(i).name;
                        entry.userCount = ks->sessions.GetAt(i).userCount;
                        s->sessions.Add(id, entry);
                        ++i;
                    } else {
                        ks->sessions.RemoveAt(i);
                    }
                }
            }
        }

        if (n.serverStatus == 2) {
            if (ServerInfos* current = GetCurrentServerInfo()) {
                k->currentPingDelay = FloatBits(current->currentPingDelay);
                k->averagePingDelay = FloatBits(current->averagePingDelay);
            }
        }
    }

    // Without an accepted request there is nothing to send, so a command goes out once per request
    // and not once per frame.
    if (!changed || !m_binManager) return;
    if (n.serverStatus == 0) {
        // An empty host with port 0xFFFF is how this code tells the binary manager to have no
        // server.
        m_binManager->SetServer(String(), 0xFFFF);
    } else if (n.serverStatus == 1) {
        ServerInfos* current = GetCurrentServerInfo();
        // An address that cannot name a server here is refused once, by name, rather than tried for ever.
        const char* refusal = nullptr;
        String named;
        if (current) {
            // A name with a colon or bracket is checked whole, because SplitServerAddress cuts at
            // the first colon: "::1" is stored as an empty host with port 0, which no longer shows
            // that it was IPv6.
            const bool nameIsAddress = current->name.FindFirstOf(":[", 0) != String::kNotFound;
            refusal = nameIsAddress ? GetServerAddressRefusal(current->name) : nullptr;
            named = current->name;
            if (!refusal) {
                // From here the log would show the address and port that would really be used,
                // including the default port.
                named.Format("%s:%d", current->address.GetBuffer(), current->port);
                if (current->address.FindFirstOf(":[", 0) != String::kNotFound)
                    refusal = "IPv6 addresses cannot be used (only IPv4 addresses and host names)";
                else if (current->address.IsEmpty())
                    refusal = "it names no host";
                else if (current->port < 1 || current->port > 0xFFFF)
                    refusal = "the port is not a number from 1 to 65535";
            }
        }
        if (refusal) {
            String shown;
            // At most 128 characters are shown, and those outside printable ASCII become "?", so a
            // line break in a name cannot split the log entry.
            for (uint32_t i = 0; i < named.GetLength() && i < 128; ++i) {
                const unsigned char c = static_cast<unsigned char>(named.GetBuffer()[i]);
                shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            }
            Log::ErrorF(116, "Game server address '%s' refused: %s", shown.GetBuffer(), refusal);
            // Both statuses return to 0 so that neither side keeps waiting. The refused id stays
            // current, so asking for the same id again does not count as a new request.
            n.serverStatus = 0;
            if (k) k->currentServerStatus = 0;
            m_binManager->SetServer(String(), 0xFFFF);
        } else if (current) {
            // The cast loses nothing: every path to this line has checked that the port lies
            // between 1 and 65535.
            m_binManager->SetServer(current->address, static_cast<uint16_t>(current->port));
        } else {
            m_binManager->SetServer(String(), 0xFFFF);
        }
    } else if (n.sessionStatus == 0) {
        m_binManager->SendCommand(kSessionLeave);
    } else if (n.sessionStatus == 1) {
        m_binManager->SendCommand(kSessionJoin);
    }
}

void NetworkManager::OpenURLCallback(const String& url, const String& target, void* userData) {
    auto* self = static_cast<NetworkManager*>(userData);
    if (!self || !self->m_httpManager) return;
    // The parameters refer to strings owned by the caller. The copies keep the text stable if
    // opening the URL changes those strings.
    const String urlCopy = url;
    const String targetCopy = target;
    self->m_httpManager->OpenURL(urlCopy, targetCopy);
}

void NetworkManager::NetworkDisconnectCallback(void* userData) {
    auto* self = static_cast<NetworkManager*>(userData);
    if (!self || !self->m_httpManager || !self->m_networkInfos) return;
    if (self->m_binManager) self->m_binManager->SetServer(String(), 0xFFFF);
    NetworkInfos& n = *self->m_networkInfos;
    n.networkStatus = n.serverStatus = n.sessionStatus = 0;
    n.currentServerId = n.environmentServerId = n.dataServerId = 0;
    n.httpServers.RemoveAll(true);
    n.gameServers.RemoveAll(true);
    if (Kernel::NetworkInfos* k = Kernel::GetInstance()->GetNetworkInfos()) {
        k->servers.RemoveAll(true);
        k->currentServer = 0;
        // If the URL stayed, the reconciliation below would see its CRC differ from the cleared id
        // and set up the environment server again.
        k->environmentURL.Empty();
    }
    // Called directly so that the kernel's record shows the cleared statuses at once, without
    // waiting for the next frame.
    self->UpdateServerConnection();
}

void NetworkManager::NetworkAuthenticateCallback(const String& url, const String& login, const String& password,
                                                 void* userData) {
    auto* self = static_cast<NetworkManager*>(userData);
    if (!self || !self->m_httpManager || !self->m_networkInfos) return;
    NetworkInfos& n = *self->m_networkInfos;
    // The previous server and session are forgotten before new ones can arrive, and both server
    // tables are emptied because a filled one would be copied back into the other.
    n.currentServerId = n.currentSessionId = n.serverStatus = n.sessionStatus = 0;
    n.gameServers.RemoveAll(true);
    if (Kernel::NetworkInfos* k = Kernel::GetInstance()->GetNetworkInfos()) k->servers.RemoveAll(true);

    String target = url;
    ServerInfos* auth = n.GetAuthenticateServer();
    // An empty URL means the authentication server already known. When there is none either, the
    // method ends without a request and leaves networkStatus unchanged.
    if (target.IsEmpty() && auth) target = auth->address;
    if (target.IsEmpty()) return;
    if (!auth) {
        // The id comes from the target as given, before it is made absolute below.
        n.authenticateServerId = CRCOf(target);
        auth = n.GetAuthenticateServer();
        if (auth) auth->address = target;
    }
    n.networkStatus = 1;
    target = self->MakeAbsoluteURL(target, String());
    // CreatePostRequest takes no fields as arguments, so both must be added to the manager before
    // it is called.
    self->m_httpManager->AddPostField(EngineCore::ConstString("LOGIN"), login, 0);
    self->m_httpManager->AddPostField(EngineCore::ConstString("PWD"), password, 0);
    // On success the status stays at 1, pending, and the answer is handled later by the
    // configuration callback. Each request gets a new token, which tells its answer from that of
    // an earlier one.
    if (self->m_httpManager->CreatePostRequest(target, auth ? auth->session : String(),
                                               MessageParser::GetNetworkConfigurationCallback(),
                                               self->NewAnswerToken(), self))
        return;
    // A request refused where it is made (an "https://" URL, a control character) is a failed
    // authentication, on both sides at once: nothing would ever answer it.
    n.networkStatus = 0;
    if (Kernel::NetworkInfos* k = Kernel::GetInstance()->GetNetworkInfos()) k->status = 0;
}

}  // namespace ClientCore
