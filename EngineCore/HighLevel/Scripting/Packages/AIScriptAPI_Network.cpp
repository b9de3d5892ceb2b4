/*
 * Lets scripts sign in to a server and choose among the known game servers. Signing in and out are
 * direct calls on the Kernel; the other functions read or write the record that GetInfos returns.
 * Choosing a server only marks it there as asked for and pending, and the connection itself is
 * made elsewhere. Servers are keyed by the CRC32 of their name.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Network.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// May return null, so each handler that uses the record checks it and falls back to 0, an empty
// string or no action.
Kernel::NetworkInfos* GetInfos() { return Kernel::GetInstance()->GetNetworkInfos(); }

int Authenticate(lua_State* L) {
    // Nothing is returned to the script, which follows progress through getStatus.
    Kernel::GetInstance()->NetworkAuthenticate(ConstString(ScriptArguments::ReadString(L, 1)),
                                               ConstString(ScriptArguments::ReadString(L, 2)),
                                               ConstString(ScriptArguments::ReadString(L, 3)));
    return 0;
}

int Disconnect(lua_State*) {
    Kernel::GetInstance()->NetworkDisconnect();
    return 0;
}

int GetStatus(lua_State* L) {
    const Kernel::NetworkInfos* infos = GetInfos();
    // Without a record the answer is 0, the value of kStatusNone.
    lua_pushnumber(L, infos ? infos->status : 0);
    return 1;
}

int GetServerCount(lua_State* L) {
    const Kernel::NetworkInfos* infos = GetInfos();
    lua_pushnumber(L, infos ? infos->servers.GetCount() : 0);
    return 1;
}

int GetServerNameAt(lua_State* L) {
    const Kernel::NetworkInfos* infos = GetInfos();
    const uint32_t index = ScriptArguments::ReadU32(L, 1);
    // Valid indexes run from 0 to the count less one; beyond that the script gets an empty string,
    // not nil.
    if (infos && index < infos->servers.GetCount()) ScriptPackage::PushString(L, infos->servers.GetAt(index).name);
    else lua_pushliteral(L, "");
    return 1;
}

// The server becomes current and pending, listed under its name when it is new; an empty name selects
// no server (identifier 0), pending all the same. The same server asked again is tried again at once
// when it cannot be reached.
int SetCurrentServer(lua_State* L) {
    Kernel::NetworkInfos* infos = GetInfos();
    if (!infos) return 0;
    const char* name = ScriptArguments::ReadString(L, 1);
    // The identifier is computed from the name alone, so the same name leads to the same entry.
    // The null test comes before the first character is read.
    const uint32_t id = name && name[0] ? CRC32::Compute(name) : 0;
    infos->currentServer = id;
    // An entry is added only once, and its name is filled in only if the addition succeeded.
    // Identifier 0 stays out of the list.
    if (id != 0 && !infos->servers.Contains(id) && infos->servers.AddEmpty(id)) infos->servers.Get(id)->name = name;
    infos->currentServerStatus = 1;
    infos->currentServerAsked = true;
    return 0;
}

int GetCurrentServer(lua_State* L) {
    const Kernel::NetworkInfos* infos = GetInfos();
    const uintptr_t id = infos ? infos->currentServer : 0;
    // The pointer slot of this handle carries the server's identifier, not an address, so code
    // that receives it must not dereference it.
    ScriptPackage::PushNewHandle(L, Handle::kServer, reinterpret_cast<void*>(id));
    return 1;
}


// The values mirror the status numbers in the record: 0, 1 and 2.
const ScriptAPIPackage::Constant s_constants[] = {
    {"kStatusAuthenticated", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(2), nullptr},
    {"kStatusPending", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(1), nullptr},
    {"kStatusNone", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(0), nullptr},
    {nullptr, 0, 0, nullptr},
};

const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("authenticate", Authenticate, "", "sURL, sLogin, sPassword"),
    SCRIPT_ENTRY("disconnect", Disconnect, "", ""),
    SCRIPT_ENTRY("getStatus", GetStatus, "nStatus", ""),
    SCRIPT_ENTRY("getServerCount", GetServerCount, "nCount", ""),
    SCRIPT_ENTRY("getServerNameAt", GetServerNameAt, "sName", "nIndex"),
    SCRIPT_ENTRY("setCurrentServer", SetCurrentServer, "", "sName"),
    SCRIPT_ENTRY("getCurrentServer", GetCurrentServer, "hServer", ""),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

// 7 functions and 3 constants, both counted without their null rows.
AIScriptAPI_Network::AIScriptAPI_Network() : ScriptPackage("network", s_functions, 7, s_constants, 3) {}

AIScriptAPI_Network& AIScriptAPI_Network::GetInstance() {
    static AIScriptAPI_Network instance;
    return instance;
}

}  // namespace EngineCore
