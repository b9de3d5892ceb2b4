/*
 * Answers two questions about a network session for scripts: its status and its name. Both
 * handlers go through ReadCurrentSession, which compares the handle's identifier with the current
 * session in the kernel's network record and gives null for any other session. Nothing is written
 * to the record here.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Session.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The network record when a server is current and the handle at argument 1 carries the current session's
// identifier (a bad handle counts as identifier 0), else null.
const Kernel::NetworkInfos* ReadCurrentSession(lua_State* L) {
    const Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos();
    const uint32_t id =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ScriptPackage::ReadHandle(L, 1, Handle::kSession)));
    // A handle to a session that is no longer current gives null, even if the server still lists
    // that session.
    return infos && infos->currentServer != 0 && id == infos->currentSession ? infos : nullptr;
}

int GetStatus(lua_State* L) {
    const Kernel::NetworkInfos* infos = ReadCurrentSession(L);
    // 0 is also the value of kStatusNone, so a stale handle reads as no session.
    lua_pushnumber(L, infos ? infos->currentSessionStatus : 0);
    return 1;
}

int GetName(lua_State* L) {
    const Kernel::NetworkInfos* infos = ReadCurrentSession(L);
    // The record holds only identifiers for the current server and session; the name is found by
    // looking up the server and then the session in its list. A miss at either step gives an empty
    // string.
    const Kernel::ServerInfos* server = infos ? infos->servers.Get(infos->currentServer) : nullptr;
    const Kernel::SessionInfos* session = server ? server->sessions.Get(infos->currentSession) : nullptr;
    if (session) ScriptPackage::PushString(L, session->name);
    else lua_pushliteral(L, "");
    return 1;
}

const ScriptAPIPackage::Constant s_constants[] = {
    {"kStatusConnected", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(2), nullptr},
    {"kStatusPending", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(1), nullptr},
    {"kStatusNone", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(0), nullptr},
    {nullptr, 0, 0, nullptr},
};

const ScriptAPIPackage::Function s_functions[] = {
    {"getStatus", ScriptPackage::Guarded<GetStatus>, "nStatus", "hSession", "", 0},
    {"getName", ScriptPackage::Guarded<GetName>, "sName", "hSession", "", 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// 2 functions and 3 constants, without the closing null rows.
AIScriptAPI_Session::AIScriptAPI_Session() : ScriptPackage("session", s_functions, 2, s_constants, 3) {}

AIScriptAPI_Session& AIScriptAPI_Session::GetInstance() {
    static AIScriptAPI_Session instance;
    return instance;
}

}  // namespace EngineCore
