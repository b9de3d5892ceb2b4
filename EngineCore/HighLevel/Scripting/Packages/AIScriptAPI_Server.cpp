#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Server.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <lua5.1/lua.h>

#include <cstring>

namespace EngineCore {

namespace {

constexpr int kScripting = 5;
// Events to a server travel as user events addressed to the server's identifier: the client's message
// hook takes them, since no local player carries such an identifier.
constexpr uint8_t kUserEvent = 17;

// The identifier that the server handle at argument 1 carries; 0 for a bad handle.
uint32_t ReadServerID(lua_State* L) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ScriptPackage::ReadHandle(L, 1, Handle::kServer)));
}

// The network record when the handle carries the current server's identifier (a bad handle counts as
// identifier 0, so it matches when no server is current), else null.
Kernel::NetworkInfos* ReadCurrentServer(lua_State* L) {
    Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos();
    return infos && ReadServerID(L) == infos->currentServer ? infos : nullptr;
}

// The listed entry of the current server, or null.
const Kernel::ServerInfos* ReadCurrentServerEntry(lua_State* L) {
    const Kernel::NetworkInfos* infos = ReadCurrentServer(L);
    return infos ? infos->servers.Get(infos->currentServer) : nullptr;
}

int GetStatus(lua_State* L) {
    const Kernel::NetworkInfos* infos = ReadCurrentServer(L);
    lua_pushnumber(L, infos ? infos->currentServerStatus : 0);
    return 1;
}

int GetName(lua_State* L) {
    const Kernel::ServerInfos* server = ReadCurrentServerEntry(L);
    if (server) ScriptPackage::PushString(L, server->name);
    else lua_pushliteral(L, "");
    return 1;
}

// The record keeps a delay as the bits of the client's float of seconds: read them back as that float.
float SecondsFromBits(uint32_t bits) {
    float seconds;
    std::memcpy(&seconds, &bits, sizeof seconds);
    return seconds;
}

int GetCurrentPingDelay(lua_State* L) {
    const Kernel::NetworkInfos* infos = ReadCurrentServer(L);
    lua_pushnumber(L, infos ? SecondsFromBits(infos->currentPingDelay) : 0);
    return 1;
}

int GetAveragePingDelay(lua_State* L) {
    const Kernel::NetworkInfos* infos = ReadCurrentServer(L);
    lua_pushnumber(L, infos ? SecondsFromBits(infos->averagePingDelay) : 0);
    return 1;
}

int GetSessionCount(lua_State* L) {
    const Kernel::ServerInfos* server = ReadCurrentServerEntry(L);
    lua_pushnumber(L, server ? server->sessions.GetCount() : 0);
    return 1;
}

// The session at argument 2 of the current server's sessions, or null.
const Kernel::SessionInfos* ReadSessionAt(lua_State* L) {
    const Kernel::ServerInfos* server = ReadCurrentServerEntry(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    return server && index < server->sessions.GetCount() ? &server->sessions.GetAt(index) : nullptr;
}

int GetSessionNameAt(lua_State* L) {
    const Kernel::SessionInfos* session = ReadSessionAt(L);
    if (session) ScriptPackage::PushString(L, session->name);
    else lua_pushliteral(L, "");
    return 1;
}

int GetSessionUserCountAt(lua_State* L) {
    const Kernel::SessionInfos* session = ReadSessionAt(L);
    lua_pushnumber(L, session ? session->userCount : 0);
    return 1;
}

// The session becomes current and pending, listed under the current server when it is new; an empty
// name selects no session (identifier 0).
int SetCurrentSession(lua_State* L) {
    Kernel::NetworkInfos* infos = ReadCurrentServer(L);
    if (!infos) {
        Log::Error(kScripting, "You must connect to a server in order to create or connect to a session");
        return 0;
    }
    const char* name = ScriptArguments::ReadString(L, 2);
    const uint32_t id = name && name[0] ? CRC32::Compute(name) : 0;
    infos->currentSession = id;
    infos->currentSessionStatus = 1;
    Kernel::ServerInfos* server = infos->servers.Get(infos->currentServer);
    if (id != 0 && server && !server->sessions.Contains(id) && server->sessions.AddEmpty(id)) {
        Kernel::SessionInfos* session = server->sessions.Get(id);
        session->name = name;
        session->userCount = 0;
    }
    return 0;
}

int GetCurrentSession(lua_State* L) {
    const Kernel::NetworkInfos* infos = ReadCurrentServer(L);
    const uintptr_t id = infos ? infos->currentSession : 0;
    ScriptPackage::PushNewHandle(L, Handle::kSession, reinterpret_cast<void*>(id));
    return 1;
}

int SendEvent(lua_State* L) {
    const uint32_t id = ReadServerID(L);
    MessageManager* messages = ScriptPackage::GetMessageManager();
    if (id == 0 || !messages) return 0;
    messages->PushStringArgument(ScriptArguments::ReadString(L, 3));
    ScriptPackage::PushEventArguments(L, 4, *messages, ScriptPackage::kUserArguments);
    messages->SendMessage(id, ConstString(ScriptArguments::ReadString(L, 2)), kUserEvent);
    return 0;
}


const ScriptAPIPackage::Constant s_constants[] = {
    {"kStatusConnected", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(2), nullptr},
    {"kStatusPending", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(1), nullptr},
    {"kStatusNone", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(0), nullptr},
    {nullptr, 0, 0, nullptr},
};

const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getStatus", GetStatus, "nStatus", "hServer"),
    SCRIPT_ENTRY("getName", GetName, "sName", "hServer"),
    SCRIPT_ENTRY("getCurrentPingDelay", GetCurrentPingDelay, "nDelay", "hServer"),
    SCRIPT_ENTRY("getAveragePingDelay", GetAveragePingDelay, "nDelay", "hServer"),
    SCRIPT_ENTRY("getSessionCount", GetSessionCount, "nCount", "hServer"),
    SCRIPT_ENTRY("getSessionNameAt", GetSessionNameAt, "sName", "hServer, nIndex"),
    SCRIPT_ENTRY("getSessionUserCountAt", GetSessionUserCountAt, "nCount", "hServer, nIndex"),
    SCRIPT_ENTRY("setCurrentSession", SetCurrentSession, "", "hServer, sName"),
    SCRIPT_ENTRY("getCurrentSession", GetCurrentSession, "hSession", "hServer"),
    SCRIPT_ENTRY("sendEvent", SendEvent, "", "hServer, sAIModel, sEvent, ..."),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

AIScriptAPI_Server::AIScriptAPI_Server() : ScriptPackage("server", s_functions, 10, s_constants, 3) {}

AIScriptAPI_Server& AIScriptAPI_Server::GetInstance() {
    static AIScriptAPI_Server instance;
    return instance;
}

}  // namespace EngineCore
