#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HashTable.h"

#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

AIVariableHashTable* ReadHashTable(lua_State* L) {
    return static_cast<AIVariableHashTable*>(ScriptPackage::ReadHandle(L, 1, Handle::kAIHashTable));
}

// The key at argument 2 as a view of the Lua text (nil and "" give the empty key): nothing to free.
ConstString ReadKey(lua_State* L) {
    const char* text = ScriptArguments::ReadString(L, 2);
    return ConstString(text && text[0] ? text : nullptr);
}

int IsEmpty(lua_State* L) {
    const AIVariableHashTable* table = ReadHashTable(L);
    lua_pushboolean(L, !table || table->IsEmpty());
    return 1;
}

int GetSize(lua_State* L) {
    const AIVariableHashTable* table = ReadHashTable(L);
    if (table) lua_pushnumber(L, table->GetCount());
    else lua_pushnil(L);
    return 1;
}

int Get(lua_State* L) {
    const AIVariableHashTable* table = ReadHashTable(L);
    const AIVariable* value = table ? table->Get(ReadKey(L)) : nullptr;
    if (value) ScriptPackage::PushValue(L, *value);
    else lua_pushnil(L);
    return 1;
}

int GetAt(lua_State* L) {
    const AIVariableHashTable* table = ReadHashTable(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    if (table && index < table->GetCount()) ScriptPackage::PushValue(L, table->GetAt(index));
    else lua_pushnil(L);
    return 1;
}

int GetKeyAt(lua_State* L) {
    const AIVariableHashTable* table = ReadHashTable(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    if (table && index < table->GetCount()) {
        const String& key = table->GetKeyAt(index);
        lua_pushlstring(L, key.GetBuffer(), key.GetLength());
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// Replaces the value of an existing key only.
int Set(lua_State* L) {
    AIVariableHashTable* table = ReadHashTable(L);
    AIVariable* value = table ? table->Get(ReadKey(L)) : nullptr;
    if (value) ScriptPackage::StoreValue(L, 3, *value, "hashtable.set");
    return 0;
}

// From the last entry: a table of millions of entries takes a while, and the hook gets its turns between two
// (LUALongCall); what a stop leaves is a smaller table.
int Empty(lua_State* L) {
    AIVariableHashTable* table = ReadHashTable(L);
    if (!table) return 0;
    LUALongCall::Steps steps(L);
    while (const uint32_t n = table->GetCount()) {
        table->RemoveAt(n - 1);
        steps.Take();
    }
    return 0;
}

// Adds the key with an empty value, then stores the value: an existing key changes nothing.
int Add(lua_State* L) {
    AIVariableHashTable* table = ReadHashTable(L);
    if (!table) return 0;
    const ConstString key = ReadKey(L);
    if (!table->AddEmpty(key)) return 0;
    // A value that cannot be kept adds nothing.
    AIVariable* value = table->Get(key);
    if (value && !ScriptPackage::StoreValue(L, 3, *value, "hashtable.add")) table->Remove(key);
    return 0;
}

int Remove(lua_State* L) {
    if (AIVariableHashTable* table = ReadHashTable(L)) table->Remove(ReadKey(L));
    return 0;
}

int Contains(lua_State* L) {
    const AIVariableHashTable* table = ReadHashTable(L);
    lua_pushboolean(L, table && table->Contains(ReadKey(L)));
    return 1;
}


const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("isEmpty", IsEmpty, "bYes", "hHashTable"),
    SCRIPT_ENTRY("getSize", GetSize, "nSize", "hHashTable"),
    SCRIPT_ENTRY("get", Get, "vElement", "hHashTable, sKey"),
    SCRIPT_ENTRY("getAt", GetAt, "vElement", "hHashTable, nIndex"),
    SCRIPT_ENTRY("getKeyAt", GetKeyAt, "sKey", "hHashTable, nIndex"),
    SCRIPT_ENTRY("set", Set, "", "hHashTable, sKey, vValue"),
    SCRIPT_ENTRY("empty", Empty, "", "hHashTable"),
    SCRIPT_ENTRY("add", Add, "", "hHashTable, sKey, vValue"),
    SCRIPT_ENTRY("remove", Remove, "", "hHashTable, sKey"),
    SCRIPT_ENTRY("contains", Contains, "bYes", "hHashTable, sKey"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

AIScriptAPI_HashTable::AIScriptAPI_HashTable() : ScriptPackage("hashtable", s_functions, 10, nullptr, 0) {}

AIScriptAPI_HashTable& AIScriptAPI_HashTable::GetInstance() {
    static AIScriptAPI_HashTable instance;
    return instance;
}

}  // namespace EngineCore
