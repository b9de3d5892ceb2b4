#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Log.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <lua5.1/lua.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

constexpr int kScripting = 5;

char s_text[AIScriptAPI_Log::kTextBufferSize];

// Appends to s_text at used, cut at the end of the buffer; returns the new used count.
uint32_t Append(uint32_t used, const char* piece, uint32_t count) {
    const uint32_t room = AIScriptAPI_Log::kTextBufferSize - 1 - used;
    if (count > room) count = room;
    std::memcpy(s_text + used, piece, count);
    s_text[used + count] = '\0';
    return used + count;
}

uint32_t AppendFormatted(uint32_t used, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t AppendFormatted(uint32_t used, const char* format, ...) {
    char piece[400];  // "%.5f" of the largest double needs 317 characters
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    if (written <= 0) return used;
    const uint32_t count = static_cast<uint32_t>(written) < sizeof piece ? written : sizeof piece - 1;
    return Append(used, piece, count);
}

// An object handle prints as the object's name when the object carries edition data (the editor's kernel
// mode gives every object some; an empty name prints nothing), else as its identifier; any other handle
// (unknown ones too) prints as its number.
uint32_t AppendHandle(lua_State* L, int index, uint32_t used) {
    const Object* object = static_cast<const Object*>(ScriptPackage::ReadHandle(L, index, Handle::kObject));
    if (object && object->GetEditionData()) {
        const char* name = object->GetEditionName();
        return Append(used, name, static_cast<uint32_t>(std::strlen(name)));
    }
    return AppendFormatted(used, "%#.8x", object ? object->GetID() : ScriptArguments::ReadHandleNumber(L, index));
}

// With exactly one string argument that string is the text, whole; anything else is built.
const char* ChooseText(lua_State* L) {
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING) return lua_tostring(L, 1);
    return AIScriptAPI_Log::BuildLogText(L);
}

int Message(lua_State* L) {
    Log::Message(kScripting, ChooseText(L));
    return 0;
}

// log.warning writes an error line and log.error a warning line. The system keeps that swap.
int Warning(lua_State* L) {
    Log::Error(kScripting, ChooseText(L));
    return 0;
}

int Error(lua_State* L) {
    Log::Warning(kScripting, ChooseText(L));
    return 0;
}

const ScriptAPIPackage::Function s_functions[] = {
    {"message", ScriptPackage::Guarded<Message>, "", "...", "", 0},
    {"warning", ScriptPackage::Guarded<Warning>, "", "...", "", 0},
    {"error", ScriptPackage::Guarded<Error>, "", "...", "", 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const char* AIScriptAPI_Log::BuildLogText(lua_State* L) {
    uint32_t used = 0;
    s_text[0] = '\0';
    const int top = lua_gettop(L);
    for (int i = 1; i <= top; ++i) {
        switch (lua_type(L, i)) {
        case LUA_TNIL: used = Append(used, "nil", 3); break;
        case LUA_TBOOLEAN: used = lua_toboolean(L, i) ? Append(used, "true", 4) : Append(used, "false", 5); break;
        case LUA_TLIGHTUSERDATA: used = AppendHandle(L, i, used); break;
        case LUA_TNUMBER: used = AppendFormatted(used, "%.5f", lua_tonumber(L, i)); break;
        case LUA_TSTRING: {
            // Up to its first zero byte, and no further than the piece it gives: a call with thousands of
            // arguments reads 512 bytes of each, however long they are.
            const char* text = lua_tostring(L, i);
            used = Append(used, text, static_cast<uint32_t>(strnlen(text, kMaxStringPiece)));
            break;
        }
        default: break;  // tables, functions, full userdata and threads print nothing
        }
    }
    return s_text;
}

AIScriptAPI_Log::AIScriptAPI_Log() : ScriptPackage("log", s_functions, 3, nullptr, 0) {}

AIScriptAPI_Log& AIScriptAPI_Log::GetInstance() {
    static AIScriptAPI_Log instance;
    return instance;
}

}  // namespace EngineCore
