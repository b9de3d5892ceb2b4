/*
 * Passes the script calls of the `cache` package on to the kernel. Each handler reads its
 * arguments, makes one kernel call and pushes the answer where there is one. No transfer state is
 * kept here, so a script starts a transfer with one call and follows it by asking for the status
 * under the same file name.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Cache.h"

#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// Argument index as the kernel takes names and URIs: nil gives the empty text.
ConstString ReadText(lua_State* L, int index) { return ConstString(ScriptArguments::ReadString(L, index)); }

// Pushes no result; the script learns how the transfer goes from getFileStatus. addStreamFile
// differs only in the last flag, true for a stream.
int AddFile(lua_State* L) {
    Kernel::GetInstance()->AddCacheFile(ReadText(L, 1), ReadText(L, 2), String(), false);
    return 0;
}

int AddStreamFile(lua_State* L) {
    Kernel::GetInstance()->AddCacheFile(ReadText(L, 1), ReadText(L, 2), String(), true);
    return 0;
}

int GetFileStatus(lua_State* L) {
    lua_pushnumber(L, Kernel::GetInstance()->GetCacheFileStatus(ReadText(L, 1)));
    return 1;
}

// The boolean is the kernel's immediate answer; the progress of the upload is read with
// getFileSendStatus.
int SendFile(lua_State* L) {
    lua_pushboolean(L, Kernel::GetInstance()->SendCacheFile(ReadText(L, 1), ReadText(L, 2)));
    return 1;
}

int GetFileSendStatus(lua_State* L) {
    lua_pushnumber(L, Kernel::GetInstance()->GetCacheFileSendStatus(ReadText(L, 1)));
    return 1;
}

int RemoveFile(lua_State* L) {
    Kernel::GetInstance()->RemoveCacheFile(ReadText(L, 1));
    return 0;
}

int Empty(lua_State*) {
    Kernel::GetInstance()->EmptyCache();
    return 0;
}

// The width or height of a cached image; nil when the kernel cannot read it.
int GetFileProperty(lua_State* L) {
    // The kernel fills this only on success, so the 0 is never shown to the script.
    float value = 0.0f;
    if (Kernel::GetInstance()->GetCacheFileProperty(ReadText(L, 1), ScriptArguments::ReadU32(L, 2), value))
        lua_pushnumber(L, value);
    else lua_pushnil(L);
    return 1;
}


// These numbers are what getFileProperty passes to the kernel: 1 asks for the width, 2 for the
// height.
const ScriptAPIPackage::Constant s_constants[] = {
    {"kPropertyWidth", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(1), nullptr},
    {"kPropertyHeight", ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(2), nullptr},
    {nullptr, 0, 0, nullptr},
};

const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("addFile", AddFile, "", "sFileName, sFileURI"),
    SCRIPT_ENTRY("addStreamFile", AddStreamFile, "", "sFileName, sFileURI"),
    SCRIPT_ENTRY("getFileStatus", GetFileStatus, "nStatus", "sFileName"),
    SCRIPT_ENTRY("sendFile", SendFile, "bOK", "sFileName, sFileURI"),
    SCRIPT_ENTRY("getFileSendStatus", GetFileSendStatus, "nStatus", "sFileName"),
    SCRIPT_ENTRY("removeFile", RemoveFile, "", "sFileName"),
    {"empty", ScriptPackage::Guarded<Empty>, "", "", "", 1},
    SCRIPT_ENTRY("getFileProperty", GetFileProperty, "...", "sFileName, kProperty"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

// 8 functions and 2 constants, without the closing null rows; keep both in step with the tables.
AIScriptAPI_Cache::AIScriptAPI_Cache() : ScriptPackage("cache", s_functions, 8, s_constants, 2) {}

AIScriptAPI_Cache& AIScriptAPI_Cache::GetInstance() {
    static AIScriptAPI_Cache instance;
    return instance;
}

}  // namespace EngineCore
