/*
 * Reaches Lua 5.1's private userdata header by stepping back from the block's address. Check
 * compares a fresh userdata's header with what the API reports and keeps the verdict in g_known.
 * IsSet and Clear both go through HeaderOf, which gives null until that verdict is 1, so before
 * Check they answer false and change nothing.
 */
#include "EngineCore/External/LUA/LUAFinalizedMark.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <lua5.1/lua.h>

#include <atomic>
#include <cstddef>

namespace EngineCore {
namespace LUAFinalizedMark {

namespace {

// Lua 5.1's header of a full userdata, the block that lua_touserdata gives right after it.
struct Header {
    void* next;
    unsigned char type;
    unsigned char marks;
    void* metatable;
    void* environment;
    size_t length;
};
// The union's size, padding included, is the distance from header to block: 40 bytes with 8-byte
// pointers and size_t.
union AlignedHeader {
    Header header;
    double d;  // LUAI_USER_ALIGNMENT_T
    void* p;
    long l;
};
// lgc.h: bit 3 of a userdata's marks, "has been finalized".
constexpr unsigned char kFinalized = 1u << 3;
constexpr int kDebug = 1;

// 0 not checked, 1 known, -1 not where this looks.
std::atomic<int> g_known{0};

Header* HeaderOf(lua_State* L, int index) {
    // Light userdata have another type and no header, so they stop here too.
    if (g_known.load(std::memory_order_relaxed) <= 0 || lua_type(L, index) != LUA_TUSERDATA) return nullptr;
    char* block = static_cast<char*>(lua_touserdata(L, index));
    return &reinterpret_cast<AlignedHeader*>(block - sizeof(AlignedHeader))->header;
}

}  // namespace

void Check(lua_State* L) {
    if (g_known.load(std::memory_order_relaxed) != 0) return;
    constexpr size_t kLength = 24;
    char* block = static_cast<char*>(lua_newuserdata(L, kLength));
    const int userdata = lua_gettop(L);
    const Header& header = reinterpret_cast<AlignedHeader*>(block - sizeof(AlignedHeader))->header;
    lua_getfenv(L, userdata);
    bool known = header.type == LUA_TUSERDATA && header.length == kLength && !header.metatable &&
                 !(header.marks & kFinalized) && header.environment == lua_topointer(L, -1);
    lua_pop(L, 1);
    // The metatable field was null above; it must now hold this table's address, which shows that
    // the field follows the API.
    lua_newtable(L);
    const void* metatable = lua_topointer(L, -1);
    lua_setmetatable(L, userdata);
    known = known && header.metatable == metatable;
    // lua_setmetatable took the table, so this pops the userdata and leaves the stack as it was.
    lua_pop(L, 1);
    g_known.store(known ? 1 : -1, std::memory_order_relaxed);
    if (!known)
        Log::Warning(kDebug, "Lua 5.1's userdata are not laid out as the engine reads them: a userdata that a "
                             "finalizer kept leaves weak-valued tables at the next collection");
}

bool IsSet(lua_State* L, int index) {
    const Header* header = HeaderOf(L, index);
    return header && (header->marks & kFinalized);
}

void Clear(lua_State* L, int index) {
    // Only bit 3 goes, the collector's other bits stay: marks of 0x0A become 0x02.
    if (Header* header = HeaderOf(L, index)) header->marks = static_cast<unsigned char>(header->marks & ~kFinalized);
}

}  // namespace LUAFinalizedMark
}  // namespace EngineCore
