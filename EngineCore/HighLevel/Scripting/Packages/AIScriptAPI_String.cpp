#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_String.h"

#include "EngineCore/External/LUA/LUA50Integers.h"
#include "EngineCore/External/LUA/LUA50Patterns.h"
#include "EngineCore/External/LUA/LUA50Translator.h"
#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/MD5.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace EngineCore {

namespace {

constexpr int kScripting = 5;

// Every handler of this package stops a text at its first NUL byte. Null for nil and absent values.
const char* ReadText(lua_State* L, int index, uint32_t* length = nullptr) {
    const char* text = ScriptArguments::ReadString(L, index);
    if (length) *length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    return text;
}

// A position or length argument as a signed integer, truncated toward zero (NaN gives 0).
int64_t ReadSigned(lua_State* L, int index) {
    const double value = lua_tonumber(L, index);
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int64_t>(value);
}

int IsEmpty(lua_State* L) {
    const char* text = ReadText(L, 1);
    lua_pushboolean(L, !text || text[0] == '\0');
    return 1;
}

int GetLength(lua_State* L) {
    uint32_t length = 0;
    ReadText(L, 1, &length);
    lua_pushnumber(L, length);
    return 1;
}

// One left-to-right scan. A failed partial match consumes the byte that failed as well, so an occurrence
// that begins inside a failed attempt is not found: "aab" with "ab" stays "aab". The system keeps that.
int Replace(lua_State* L) {
    uint32_t length = 0, patternLength = 0, replacementLength = 0;
    const char* text = ReadText(L, 1, &length);
    const char* pattern = ReadText(L, 2, &patternLength);
    const char* replacement = ReadText(L, 3, &replacementLength);
    if (!text || patternLength == 0) {
        lua_pushlstring(L, text ? text : "", length);
        return 1;
    }
    luaL_Buffer result;
    luaL_buffinit(L, &result);
    uint32_t p = 0;
    while (p < length) {
        if (text[p] != pattern[0]) {
            luaL_addchar(&result, text[p]);
            ++p;
            continue;
        }
        uint32_t i = 1;
        while (i < patternLength && p + i < length && text[p + i] == pattern[i]) ++i;
        if (i == patternLength) {
            luaL_addlstring(&result, replacement ? replacement : "", replacementLength);
            p += patternLength;
        } else {
            // Bytes p .. p + i (the failing one included), cut at the end of the text.
            const uint32_t taken = p + i < length ? i + 1 : length - p;
            luaL_addlstring(&result, text + p, taken);
            p += taken;
        }
    }
    luaL_pushresult(&result);
    return 1;
}

int Contains(lua_State* L) {
    uint32_t length = 0, patternLength = 0;
    const char* text = ReadText(L, 1, &length);
    const char* pattern = ReadText(L, 2, &patternLength);
    bool found;
    if (!pattern) found = true;
    else if (patternLength == length) found = text && std::strcmp(text, pattern) == 0;
    else if (length < patternLength) found = false;
    else found = std::strstr(text, pattern) != nullptr;
    lua_pushboolean(L, found);
    return 1;
}

// Where delimiter first occurs in the text from at on, or length when it does not: the search counts its
// comparisons among the call's steps (a long delimiter is compared at every place that starts with its first
// byte).
uint32_t FindDelimiter(LUALongCall::Steps& steps, const char* text, uint32_t length, uint32_t at,
                       const char* delimiter, uint32_t delimiterLength) {
    const char* found = LUALongCall::FindPlain(steps, text + at, length - at, delimiter, delimiterLength);
    return found ? static_cast<uint32_t>(found - text) : length;
}

// Appends the pieces between the delimiters to the table; empty pieces append nothing. False, with the
// table unchanged, when there is no delimiter in the text. A text of millions of pieces takes a while (the
// table grows by a copy of itself every 1,024 pieces), and so does a long delimiter: the hook gets its turns
// between pieces and inside the searches (LUALongCall), while no piece is alive.
int Explode(lua_State* L) {
    uint32_t length = 0, delimiterLength = 0;
    const char* text = ReadText(L, 1, &length);
    auto* table = static_cast<AIVariableArray*>(ScriptPackage::ReadHandle(L, 2, Handle::kAITable));
    const char* delimiter = ReadText(L, 3, &delimiterLength);
    LUALongCall::Steps steps(L);
    if (!table || length == 0 || delimiterLength == 0 ||
        FindDelimiter(steps, text, length, 0, delimiter, delimiterLength) == length) {
        lua_pushboolean(L, false);
        return 1;
    }
    const uint32_t before = table->GetCount();
    uint32_t p = 0;
    bool kept = true;
    while (p < length && kept) {
        steps.Take(16);
        const uint32_t end = FindDelimiter(steps, text, length, p, delimiter, delimiterLength);
        if (end > p) {
            // A piece that cannot be kept takes the call's pieces with it: the table is as it was.
            const uint32_t index = table->AddEmpty(1, true);
            String piece;
            kept = index != AIVariableArray::kInvalidIndex && piece.TryAppendCharacters(end - p, text + p) &&
                   table->GetAt(index).SetStringValue(piece);
            if (!kept) ScriptPackage::TellTextNotKept("string.explode", end - p);
        }
        if (end == length) break;
        p = end + delimiterLength;
    }
    while (!kept && table->GetCount() > before) table->RemoveLast();
    lua_pushboolean(L, kept);
    return 1;
}

int ToNumber(lua_State* L) {
    uint32_t length = 0;
    const char* text = ReadText(L, 1, &length);
    // Only a lower-case "0x" reads as hexadecimal: "0X1F" is no number. The system keeps that.
    if (length >= 2 && text[0] == '0' && text[1] == 'x') {
        const unsigned long long value = std::strtoull(text, nullptr, 16);
        lua_pushnumber(L, value > 0xFFFFFFFFull ? 4294967295.0 : static_cast<double>(value));
        return 1;
    }
    float value = 0.0f;
    bool ok;
    {
        ConstString view(text ? text : "");
        ok = view.Get().ToFloat(&value);
    }
    if (ok) lua_pushnumber(L, value);
    else lua_pushnil(L);
    return 1;
}

// Positions count from 0; a negative start counts from the end.
int GetSubString(lua_State* L) {
    uint32_t length = 0;
    const char* text = ReadText(L, 1, &length);
    int64_t start = ReadSigned(L, 2);
    const int64_t count = ReadSigned(L, 3);
    const int64_t n = length;
    if (n == 0 || count <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (start < 0) {
        start += n;
        if (start < 0) start = 0;
    }
    if (start >= n) lua_pushliteral(L, "");
    else if (start + count > n) lua_pushlstring(L, text + start, static_cast<size_t>(n - start));
    else lua_pushlstring(L, text + start, static_cast<size_t>(count));
    return 1;
}

int Crc32(lua_State* L) {
    lua_pushnumber(L, CRC32::Compute(ReadText(L, 1)));
    return 1;
}

int Md5(lua_State* L) {
    uint32_t length = 0;
    const char* text = ReadText(L, 1, &length);
    char hex[33];
    MD5::GetHexDigest(text ? text : "", length, hex);
    lua_pushstring(L, hex);
    return 1;
}

// Built in a Lua buffer, so a text of any length is reversed.
int Reverse(lua_State* L) {
    uint32_t length = 0;
    const char* text = ReadText(L, 1, &length);
    luaL_Buffer result;
    luaL_buffinit(L, &result);
    for (uint32_t i = length; i > 0; --i) luaL_addchar(&result, text[i - 1]);
    luaL_pushresult(&result);
    return 1;
}

int Compare(lua_State* L) {
    const char* text = ReadText(L, 1);
    const char* other = ReadText(L, 2);
    lua_pushnumber(L, text && other ? std::strcmp(text, other) : 0);
    return 1;
}

// An escape of a long text takes a while: its passes look in on the stop through the hook (LUALongCall), and
// one that a stop ends leaves the text as it was, which the script, interrupted at its next instruction, never
// sees.
template <String& (String::*transform)()>
int PushTransformed(lua_State* L) {
    const char* text = ReadText(L, 1);
    ScriptPackage::PushMadeString(L, [L, text] {
        String transformed(text);
        LUALongCall::Turns turns(L);
        (transformed.*transform)();
        return transformed;
    });
    return 1;
}

int RaiseUnavailable(lua_State* L) { return luaL_error(L, "string library function unavailable"); }

int RepAsLua50(lua_State* L);

#define LUA_ENTRY(name, flag) { name, RaiseUnavailable, "", "", "", flag }

ScriptAPIPackage::Function s_functions[] = {
    {"isEmpty", ScriptPackage::Guarded<IsEmpty>, "bEmpty", "sString", "Call this function to know if a string is empty.", 0},
    {"getLength", ScriptPackage::Guarded<GetLength>, "nLength", "sString", "Call this function to get the length of the string.", 0},
    {"format", RaiseUnavailable, "sString", "sFormat, ...", "", 0},
    SCRIPT_ENTRY("replace", Replace, "sString", "sString, sPattern0, sPattern1"),
    SCRIPT_ENTRY("contains", Contains, "bYes", "sString, sPattern"),
    SCRIPT_ENTRY("explode", Explode, "bOK", "sString, tResult, sDelimiter"),
    {"lower", RaiseUnavailable, "sString", "sString", "", 0},
    {"upper", RaiseUnavailable, "sString", "sString", "", 0},
    SCRIPT_ENTRY("toNumber", ToNumber, "nNumber", "sString"),
    SCRIPT_ENTRY("getSubString", GetSubString, "sString", "sString, nStart, nLength"),
    SCRIPT_ENTRY("crc32", Crc32, "nNumber", "sString"),
    SCRIPT_ENTRY("md5", Md5, "sString", "sString"),
    SCRIPT_ENTRY("reverse", Reverse, "sString", "sString"),
    SCRIPT_ENTRY("compare", Compare, "nResult", "sString, sOtherString"),
    SCRIPT_ENTRY("encodeHTML", PushTransformed<&String::EncodeHTML>, "sString", "sString"),
    SCRIPT_ENTRY("decodeHTML", PushTransformed<&String::DecodeHTML>, "sString", "sString"),
    SCRIPT_ENTRY("encodeURL", PushTransformed<&String::EncodeURL>, "sString", "sString"),
    SCRIPT_ENTRY("decodeURL", PushTransformed<&String::DecodeURL>, "sString", "sString"),
    LUA_ENTRY("len", 1),
    LUA_ENTRY("sub", 1),
    LUA_ENTRY("char", 1),
    {"rep", RepAsLua50, "", "", "", 1},
    LUA_ENTRY("byte", 1),
    LUA_ENTRY("dump", 1),
    {"find", LUA50Patterns::Find, "", "", "", 1},
    {"gfind", LUA50Patterns::GlobalFind, "", "", "", 1},
    {"gsub", LUA50Patterns::Substitute, "", "", "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef LUA_ENTRY

constexpr uint32_t kFunctionCount = sizeof s_functions / sizeof s_functions[0] - 1;

bool IsLuaLibraryEntry(const char* name) {
    static const char* const kNames[] = {"format", "lower", "upper", "len", "sub", "char", "byte", "dump"};
    for (const char* entry : kNames)
        if (std::strcmp(name, entry) == 0) return true;
    return false;
}

// Lua 5.1's byte, format, char and dump, which the entries below give their Lua 5.0 behaviour. Where Lua
// 5.0 reads an argument as an int, they convert it as 5.0 did on a PC (LUA50Integers) before 5.1's function
// reads it: the positions of sub and byte were longs, 64 bits there as in 5.1.
lua_CFunction s_luaDump = nullptr;
lua_CFunction s_luaByte = nullptr;
lua_CFunction s_luaFormat = nullptr;
lua_CFunction s_luaChar = nullptr;

// Appends s quoted as Lua 5.0's %q writes it: quote, backslash and newline escaped, a zero byte as \000,
// every other byte (a carriage return too) as it is.
void AddQuoted(luaL_Buffer* b, const char* s, size_t length) {
    luaL_addchar(b, '"');
    for (size_t k = 0; k < length; ++k) {
        if (s[k] == '"' || s[k] == '\\' || s[k] == '\n') {
            luaL_addchar(b, '\\');
            luaL_addchar(b, s[k]);
        } else if (s[k] == '\0') {
            luaL_addlstring(b, "\\000", 4);
        } else {
            luaL_addchar(b, s[k]);
        }
    }
    luaL_addchar(b, '"');
}

// A format item after its '%', read as Lua 5.0's format reads it: flags (any number of them), a width and a
// precision of two digits at most, the conversion.
struct FormatItem {
    /// The conversion character; 0 for an item that Lua 5.0 refuses: a width or precision of three digits
    /// (as 5.1 does), or one whose flags, width and precision pass 18 characters (tooLong).
    char conversion = 0;
    bool tooLong = false;
    /// How many flag characters it starts with: 5.1 refuses six or more, where 5.0 hands them to sprintf.
    size_t flags = 0;
    /// Past the conversion.
    const char* end = nullptr;
};

// Lua 5.0 keeps an item, with its '%' and conversion, in a buffer of 20 characters.
constexpr size_t kMaxFormatItem = 18;

FormatItem ReadFormatItem(const char* p) {
    FormatItem item;
    const char* start = p;
    while (*p != '\0' && std::strchr("-+ #0", *p)) ++p;
    item.flags = static_cast<size_t>(p - start);
    for (int part = 0; part < 2; ++part) {
        if (part == 1) {
            if (*p != '.') break;
            ++p;
        }
        if (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (std::isdigit(static_cast<unsigned char>(*p))) return item;
    if (static_cast<size_t>(p - start) > kMaxFormatItem) {
        item.tooLong = true;
        return item;
    }
    item.end = p + 1;
    item.conversion = *p;
    return item;
}

// What FormatAsLua50 must do besides 5.1's format.
struct FormatPlan {
    /// The format must be rewritten for 5.1's format: it has a %q item, or one with six flags or more.
    bool rewrite = false;
    /// The '%' of the item that Lua 5.0 refuses as too long, or null.
    const char* tooLong = nullptr;
};

// Walks the items of the length bytes at format, up to the first that 5.1's format would refuse ("%%" is a
// percent sign, not an item), that lacks its argument or that 5.0 finds too long, and converts the argument
// of each integer item as Lua 5.0 does (%c, %d and %i to an int, %o, %u, %x and %X to an unsigned int: 5.1
// takes 64 bits).
FormatPlan ConvertIntegerItems(lua_State* L, const char* format, size_t length) {
    const int top = lua_gettop(L);
    FormatPlan plan;
    int arg = 1;
    for (const char* p = format; p < format + length;) {
        const char* percent = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(format + length - p)));
        if (!percent) break;
        if (percent[1] == '%') {
            p = percent + 2;
            continue;
        }
        const FormatItem item = ReadFormatItem(percent + 1);
        // 5.0 finds an item too long before it looks for the item's argument; 5.1 refuses six flags before
        // a width of three digits.
        if (item.tooLong) plan.tooLong = percent;
        plan.rewrite = plan.rewrite || item.conversion == 'q' || item.flags >= 6;
        if (item.conversion == 0 || ++arg > top) break;
        p = item.end;
        if (std::strchr("cdi", item.conversion)) LUA50Integers::ConvertToInt(L, arg);
        else if (std::strchr("ouxX", item.conversion)) LUA50Integers::ConvertToUnsigned(L, arg);
    }
    return plan;
}

// Appends the flags of an item, each once, in their order: sprintf reads a flag given again as given once.
size_t AddFlagsOnce(char* out, const char* flags, size_t count) {
    size_t size = 0;
    for (size_t k = 0; k < count; ++k)
        if (!std::memchr(out, flags[k], size)) out[size++] = flags[k];
    return size;
}

// format (fmt, ...) as Lua 5.0 has it: integer items convert their numbers as 5.0 did, %q leaves a carriage
// return as it is (5.1 writes "\r"), an item may repeat its flags (5.1 refuses six or more: they are given
// once each, which means the same to sprintf), and an item whose flags, width and precision pass 18
// characters is refused ("invalid format (too long)", once the items before it are formatted). Each %q
// item's argument is quoted here and the item becomes a plain %s (never longer); 5.1's format does the rest,
// its refusals included.
int FormatAsLua50(lua_State* L) {
    size_t length = 0;
    const char* format = luaL_checklstring(L, 1, &length);
    const FormatPlan plan = ConvertIntegerItems(L, format, length);
    if (!plan.rewrite && !plan.tooLong) return s_luaFormat(L);
    const int top = lua_gettop(L);
    const char* stop = plan.tooLong ? plan.tooLong : format + length;
    char* rewritten = static_cast<char*>(lua_newuserdata(L, length));
    size_t size = 0;
    int arg = 1;
    for (const char* p = format; p < stop;) {
        if (*p != '%' || p[1] == '%') {
            const size_t count = *p == '%' ? 2 : 1;  // a character, or "%%"
            std::memcpy(rewritten + size, p, count);
            size += count;
            p += count;
            continue;
        }
        if (++arg > top) {
            // Copied as it is: 5.1's format refuses an item without its argument, and nothing after it matters.
            std::memcpy(rewritten + size, p, static_cast<size_t>(stop - p));
            size += static_cast<size_t>(stop - p);
            break;
        }
        const FormatItem item = ReadFormatItem(p + 1);
        rewritten[size++] = '%';
        if (item.conversion == 0) {
            // Its width or precision is refused, by 5.1's format as by 5.0's, once its flags are read.
            size += AddFlagsOnce(rewritten + size, p + 1, item.flags);
            const char* rest = p + 1 + item.flags;
            std::memcpy(rewritten + size, rest, static_cast<size_t>(stop - rest));
            size += static_cast<size_t>(stop - rest);
            break;
        }
        if (item.conversion == 'q') {
            size_t textLength = 0;
            const char* text = luaL_checklstring(L, arg, &textLength);
            luaL_Buffer quoted;
            luaL_buffinit(L, &quoted);
            AddQuoted(&quoted, text, textLength);
            luaL_pushresult(&quoted);
            lua_replace(L, arg);
            rewritten[size++] = 's';
        } else {
            const char* rest = p + 1 + item.flags;
            size += AddFlagsOnce(rewritten + size, p + 1, item.flags);
            std::memcpy(rewritten + size, rest, static_cast<size_t>(item.end - rest));
            size += static_cast<size_t>(item.end - rest);
        }
        p = item.end;
    }
    lua_pushlstring(L, rewritten, size);
    lua_replace(L, 1);
    lua_settop(L, top);
    if (!plan.tooLong) return s_luaFormat(L);
    // An earlier item's error (an argument that is no number) comes first, as in 5.0.
    s_luaFormat(L);
    return luaL_error(L, "invalid format (too long)");
}

// dump (f) as Lua 5.0 has it: 5.0 dumps the last argument given (it keeps them all), and only a Lua function
// without upvalues (the loop preparation that the translation of a 5.0 function may carry is none of them);
// anything else is "unable to dump given function", as a C function is in 5.1. 5.1's dump writes the bytes.
int DumpAsLua50(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const int last = lua_gettop(L);
    if (!lua_isfunction(L, last) || lua_iscfunction(L, last) || LUA50Translator::CountUpvalues(L, last) != 0)
        return luaL_error(L, "unable to dump given function");
    lua_pushvalue(L, last);
    lua_replace(L, 1);
    lua_settop(L, 1);
    return s_luaDump(L);
}

// byte (s [, i]) as Lua 5.0 has it: one code at most (5.1 takes an end position and returns them all).
int ByteAsLua50(lua_State* L) {
    lua_settop(L, 2);
    return s_luaByte(L);
}

// The largest piece of rep's result copied at once: the hook gets its turn between two.
constexpr size_t kRepPiece = 256 * 1024;

// rep (s, n) as Lua 5.0 has it, its count read as 5.0 read it on a PC: one past the int range is negative,
// so the result is empty (5.1 wraps it modulo 2^32, and 1e10 copies of one byte would be 1,410,065,408
// bytes). The result is made in one block, each piece copied from the copies of s before it, with the
// hook's turn between pieces (LUALongCall); one that the state cannot hold fails at once with Lua's "not
// enough memory", where 5.0 and 5.1 built as much of it as they could a byte at a time first.
int RepAsLua50(lua_State* L) {
    size_t length = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    LUA50Integers::ConvertToInt(L, 2);
    const int n = luaL_checkint(L, 2);
    if (n <= 0 || length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t total = length * static_cast<size_t>(n);
    char* result = static_cast<char*>(lua_newuserdata(L, total));
    LUALongCall::Steps steps(L);
    for (size_t filled = 0; filled < total;) {
        // s itself first; then the copies made so far, a whole number of them before the piece.
        const size_t before = filled < length ? 0 : filled - filled % length;
        const char* from = filled < length ? s + filled : result + filled - before;
        size_t piece = filled < length ? length - filled : before;
        if (piece > total - filled) piece = total - filled;
        if (piece > kRepPiece) piece = kRepPiece;
        std::memcpy(result + filled, from, piece);
        filled += piece;
        steps.TakeBytes(piece);
    }
    lua_pushlstring(L, result, total);
    return 1;
}

// char (...): a code past the int range is an invalid value (5.1 wraps it modulo 2^32).
int CharAsLua50(lua_State* L) {
    for (int arg = lua_gettop(L); arg >= 1; --arg) LUA50Integers::ConvertToInt(L, arg);
    return s_luaChar(L);
}

// The entries whose 5.1 function another function of this file calls to give Lua 5.0's behaviour.
const struct {
    const char* name;
    lua_CFunction* lua51;
    lua_CFunction entry;
} kLua50Entries[] = {
    {"byte", &s_luaByte, ByteAsLua50}, {"format", &s_luaFormat, FormatAsLua50},
    {"char", &s_luaChar, CharAsLua50}, {"dump", &s_luaDump, DumpAsLua50},
};

// Runs in the scratch state: opens its string library and copies the C function of every entry that
// the library serves. Lua 5.1 keeps `gfind` as another name of `gmatch`.
int TakeLibraryFunctions(lua_State* L) {
    lua_pushcfunction(L, luaopen_string);
    lua_call(L, 0, 1);
    for (uint32_t i = 0; i < kFunctionCount; ++i) {
        if (!IsLuaLibraryEntry(s_functions[i].name)) continue;
        lua_getfield(L, -1, s_functions[i].name);
        lua_CFunction function = lua_tocfunction(L, -1);
        for (const auto& lua50 : kLua50Entries) {
            if (!function || std::strcmp(s_functions[i].name, lua50.name) != 0) continue;
            *lua50.lua51 = function;
            function = lua50.entry;
        }
        if (function) s_functions[i].handler = function;
        lua_pop(L, 1);
    }
    return 0;
}

void TakeLuaLibrary() {
    lua_State* scratch = luaL_newstate();
    if (!scratch || lua_cpcall(scratch, TakeLibraryFunctions, nullptr) != 0)
        Log::Error(kScripting, "Could not read the Lua string library");
    if (scratch) lua_close(scratch);
}

}  // namespace

AIScriptAPI_String::AIScriptAPI_String() : ScriptPackage("string", s_functions, kFunctionCount, nullptr, 0) {
    TakeLuaLibrary();
}

AIScriptAPI_String& AIScriptAPI_String::GetInstance() {
    static AIScriptAPI_String instance;
    return instance;
}

}  // namespace EngineCore
