#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Table.h"

#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/Math.h"

#include <lua5.1/lua.h>

#include <cstring>

namespace EngineCore {

// A table holds as many items as a script adds (tens of millions fit in memory): the functions that go over
// all of them give the hook its turns as they go (LUALongCall), between two items, where the table is whole.

namespace {

// Items removed at once between two turns of an emptying.
constexpr uint32_t kItemsRemovedAtOnce = 1024;

AIVariableArray* ReadTable(lua_State* L) {
    return static_cast<AIVariableArray*>(ScriptPackage::ReadHandle(L, 1, Handle::kAITable));
}

// Exchanges two elements by moving their bytes whole: no value is copied or freed.
void SwapElements(AIVariableArray& table, uint32_t a, uint32_t b) {
    alignas(AIVariable) unsigned char held[sizeof(AIVariable)];
    AIVariable* data = table.GetData();
    std::memcpy(held, static_cast<void*>(&data[a]), sizeof(AIVariable));
    std::memcpy(static_cast<void*>(&data[a]), static_cast<void*>(&data[b]), sizeof(AIVariable));
    std::memcpy(static_cast<void*>(&data[b]), held, sizeof(AIVariable));
}

int IsEmpty(lua_State* L) {
    const AIVariableArray* table = ReadTable(L);
    lua_pushboolean(L, !table || table->IsEmpty());
    return 1;
}

int GetSize(lua_State* L) {
    const AIVariableArray* table = ReadTable(L);
    if (table) lua_pushnumber(L, table->GetCount());
    else lua_pushnil(L);
    return 1;
}

int GetAt(lua_State* L) {
    const AIVariableArray* table = ReadTable(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    if (table && index < table->GetCount()) ScriptPackage::PushValue(L, table->GetAt(index));
    else lua_pushnil(L);
    return 1;
}

int GetLast(lua_State* L) {
    const AIVariableArray* table = ReadTable(L);
    if (table && !table->IsEmpty()) ScriptPackage::PushValue(L, table->GetLast());
    else lua_pushnil(L);
    return 1;
}

int GetFirst(lua_State* L) {
    const AIVariableArray* table = ReadTable(L);
    if (table && !table->IsEmpty()) ScriptPackage::PushValue(L, table->GetFirst());
    else lua_pushnil(L);
    return 1;
}

// Writes into an existing element only: the table does not grow.
int SetAt(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    if (table && index < table->GetCount()) ScriptPackage::StoreValue(L, 3, table->GetAt(index), "table.setAt");
    return 0;
}

// From the last item, a run at a time: what a stop leaves is a shorter table.
int Empty(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    if (!table) return 0;
    LUALongCall::Steps steps(L);
    while (const uint32_t n = table->GetCount()) {
        const uint32_t run = n < kItemsRemovedAtOnce ? n : kItemsRemovedAtOnce;
        table->RemoveAt(n - run, run);
        steps.Take(static_cast<int32_t>(run));
    }
    return 0;
}

int Add(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    if (!table) return 0;
    const uint32_t index = table->AddEmpty(1, true);
    // A value that cannot be kept adds nothing.
    if (index != AIVariableArray::kInvalidIndex && !ScriptPackage::StoreValue(L, 2, table->GetAt(index), "table.add"))
        table->RemoveAt(index);
    return 0;
}

int RemoveAt(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    if (table && index < table->GetCount()) table->RemoveAt(index);
    return 0;
}

int RemoveLast(lua_State* L) {
    if (AIVariableArray* table = ReadTable(L)) table->RemoveLast();
    return 0;
}

int RemoveFirst(lua_State* L) {
    if (AIVariableArray* table = ReadTable(L)) table->RemoveFirst();
    return 0;
}

// An index equal to the size appends; a larger one does nothing.
int InsertAt(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    if (table && index <= table->GetCount() && table->InsertEmptyAt(index) &&
        !ScriptPackage::StoreValue(L, 3, table->GetAt(index), "table.insertAt"))
        table->RemoveAt(index);
    return 0;
}

// Whether element matches the Lua value at argument 2 (see the package's header).
bool Matches(lua_State* L, int type, const AIVariable& element, const Object* object) {
    switch (type) {
    case LUA_TNIL:
    case LUA_TLIGHTUSERDATA:
        return element.GetType() == AIVariable::kTypeObject && element.GetObjectValue() == object;
    case LUA_TBOOLEAN:
        return element.GetType() == AIVariable::kTypeBoolean &&
               element.GetBooleanValue() == (lua_toboolean(L, 2) != 0);
    case LUA_TNUMBER:
        return element.GetType() == AIVariable::kTypeNumber &&
               element.GetNumberValue() == ScriptArguments::ReadFloat(L, 2);
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, 2, &length);
        const String& value = element.GetStringValue();
        return element.GetType() == AIVariable::kTypeString && value.GetLength() == length &&
               std::memcmp(value.GetBuffer(), text, length) == 0;
    }
    default: return false;  // tables, functions, threads and a missing argument match nothing
    }
}

int Contains(lua_State* L) {
    const AIVariableArray* table = ReadTable(L);
    bool found = false;
    if (table) {
        const int type = lua_type(L, 2);
        // A handle that is no object compares with no object, as nil does.
        const Object* object = type == LUA_TLIGHTUSERDATA
                                   ? static_cast<const Object*>(ScriptPackage::ReadHandle(L, 2, Handle::kObject))
                                   : nullptr;
        LUALongCall::Steps steps(L);
        for (uint32_t i = 0; i < table->GetCount() && !found; ++i) {
            const AIVariable& element = table->GetAt(i);
            steps.TakeBytes(element.GetStringValue().GetLength() + LUALongCall::kBytesPerStep);
            found = Matches(L, type, element, object);
        }
    }
    lua_pushboolean(L, found);
    return 1;
}

// One forward pass; each position's partner is drawn from the whole table. Math::Random can return 1.0,
// and for 33 elements or more n - 0.000001 rounds back to n, so the partner is kept below n.
int Shuffle(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    if (!table || table->IsEmpty()) return 0;
    const uint32_t n = table->GetCount();
    const float range = static_cast<float>(n) - 0.000001f;
    LUALongCall::Steps steps(L);
    for (uint32_t j = 0; j < n; ++j) {
        steps.Take();
        uint32_t partner = static_cast<uint32_t>(Math::Random() * range);
        if (partner >= n) partner = n - 1;
        if (partner != j) SwapElements(*table, j, partner);
    }
    return 0;
}

int Reverse(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    if (!table) return 0;
    const uint32_t n = table->GetCount();
    LUALongCall::Steps steps(L);
    for (uint32_t i = 0; i < n / 2; ++i) {
        steps.Take();
        SwapElements(*table, i, n - 1 - i);
    }
    return 0;
}

int Swap(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    const uint32_t a = ScriptArguments::ReadU32(L, 2);
    const uint32_t b = ScriptArguments::ReadU32(L, 3);
    if (table && a < table->GetCount() && b < table->GetCount() && a != b) SwapElements(*table, a, b);
    return 0;
}

// Room for nCount more elements (not a total of nCount).
int Reserve(lua_State* L) {
    AIVariableArray* table = ReadTable(L);
    lua_pushboolean(L, table && table->Reserve(ScriptArguments::ReadU32(L, 2)));
    return 1;
}


const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("isEmpty", IsEmpty, "bYes", "hTable"),
    SCRIPT_ENTRY("getSize", GetSize, "nSize", "hTable"),
    SCRIPT_ENTRY("getAt", GetAt, "vElement", "hTable, nIndex"),
    SCRIPT_ENTRY("getLast", GetLast, "vElement", "hTable"),
    SCRIPT_ENTRY("getFirst", GetFirst, "vElement", "hTable"),
    SCRIPT_ENTRY("setAt", SetAt, "", "hTable, nIndex, vValue"),
    SCRIPT_ENTRY("empty", Empty, "", "hTable"),
    SCRIPT_ENTRY("add", Add, "", "hTable, vValue"),
    SCRIPT_ENTRY("removeAt", RemoveAt, "", "hTable, nIndex"),
    SCRIPT_ENTRY("removeLast", RemoveLast, "", "hTable"),
    SCRIPT_ENTRY("removeFirst", RemoveFirst, "", "hTable"),
    SCRIPT_ENTRY("insertAt", InsertAt, "", "hTable, nIndex, vValue"),
    SCRIPT_ENTRY("contains", Contains, "bYes", "hTable, vValue"),
    SCRIPT_ENTRY("shuffle", Shuffle, "", "hTable"),
    SCRIPT_ENTRY("reverse", Reverse, "", "hTable"),
    SCRIPT_ENTRY("swap", Swap, "", "hTable, nIndex0, nIndex1"),
    SCRIPT_ENTRY("reserve", Reserve, "bOK", "hTable, nCount"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

AIScriptAPI_Table::AIScriptAPI_Table() : ScriptPackage("table", s_functions, 17, nullptr, 0) {}

AIScriptAPI_Table& AIScriptAPI_Table::GetInstance() {
    static AIScriptAPI_Table instance;
    return instance;
}

}  // namespace EngineCore
