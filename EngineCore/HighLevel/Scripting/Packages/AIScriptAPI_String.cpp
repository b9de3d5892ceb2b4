#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_String.h"

#include "EngineCore/External/LUA/LUA50Integers.h"
#include "EngineCore/External/LUA/LUA50Translator.h"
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

// Appends the pieces between the delimiters to the table; empty pieces append nothing. False, with the
// table unchanged, when there is no delimiter in the text.
int Explode(lua_State* L) {
    uint32_t length = 0, delimiterLength = 0;
    const char* text = ReadText(L, 1, &length);
    auto* table = static_cast<AIVariableArray*>(ScriptPackage::ReadHandle(L, 2, Handle::kAITable));
    const char* delimiter = ReadText(L, 3, &delimiterLength);
    if (!table || length == 0 || delimiterLength == 0 || !std::strstr(text, delimiter)) {
        lua_pushboolean(L, false);
        return 1;
    }
    uint32_t p = 0;
    while (p < length) {
        const char* found = std::strstr(text + p, delimiter);
        const uint32_t end = found ? static_cast<uint32_t>(found - text) : length;
        if (end > p) {
            const uint32_t index = table->AddEmpty(1, true);
            if (index == AIVariableArray::kInvalidIndex) break;
            String piece;
            piece.AppendCharacters(end - p, text + p);
            table->GetAt(index).SetStringValue(piece);
        }
        if (!found) break;
        p = end + delimiterLength;
    }
    lua_pushboolean(L, true);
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

// The text being escaped: a static String rather than a local, so that a Lua memory error while the
// result is pushed leaves no live destructor behind. Emptied after every use.
String s_scratch;

template <String& (String::*transform)()>
int PushTransformed(lua_State* L) {
    s_scratch = ReadText(L, 1);
    (s_scratch.*transform)();
    lua_pushlstring(L, s_scratch.GetBuffer(), s_scratch.GetLength());
    s_scratch.Empty();
    return 1;
}

int RaiseUnavailable(lua_State* L) { return luaL_error(L, "string library function unavailable"); }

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
    LUA_ENTRY("rep", 1),
    LUA_ENTRY("byte", 1),
    LUA_ENTRY("dump", 1),
    LUA_ENTRY("find", 1),
    LUA_ENTRY("gfind", 1),
    LUA_ENTRY("gsub", 1),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef LUA_ENTRY

constexpr uint32_t kFunctionCount = sizeof s_functions / sizeof s_functions[0] - 1;

bool IsLuaLibraryEntry(const char* name) {
    static const char* const kNames[] = {"format", "lower", "upper", "len", "sub", "char",
                                         "rep",    "byte",  "dump",  "find", "gfind", "gsub"};
    for (const char* entry : kNames)
        if (std::strcmp(name, entry) == 0) return true;
    return false;
}

// Lua 5.1's gsub, byte, format, rep, char and dump, which the entries below give their Lua 5.0 behaviour,
// and its find, which gsub's matches with a replacement function come from. Where Lua 5.0 reads an argument
// as an int, they convert it as 5.0 did on a PC (LUA50Integers) before 5.1's function reads it: the
// positions of sub, byte and find were longs, 64 bits there as in 5.1.
lua_CFunction s_luaGsub = nullptr;
lua_CFunction s_luaFind = nullptr;
lua_CFunction s_luaDump = nullptr;
lua_CFunction s_luaByte = nullptr;
lua_CFunction s_luaFormat = nullptr;
lua_CFunction s_luaRep = nullptr;
lua_CFunction s_luaChar = nullptr;

// Whether a pattern has a capture, read as Lua's matcher reads it (up to its first zero byte): a '(' that
// is not escaped, not inside a set and not a delimiter of %b.
bool HasCapture(const char* p) {
    while (*p) {
        if (*p == '(') return true;
        if (*p == '%') {
            if (p[1] == '\0') return false;
            if (p[1] == 'b') {
                if (p[2] == '\0' || p[3] == '\0') return false;
                p += 4;
            } else {
                p += 2;  // %f leaves its set to the case below
            }
        } else if (*p == '[') {
            ++p;
            if (*p == '^') ++p;
            do {  // the first character after '[' (or "[^") belongs to the set, even a ']'
                if (*p == '\0') return false;
                if (*p++ == '%' && *p != '\0') ++p;
            } while (*p != ']');
            ++p;
        } else {
            ++p;
        }
    }
    return false;
}

// The characters that make find run the matcher rather than a plain search, in Lua 5.0 and 5.1 alike.
constexpr const char* kPatternSpecials = "^$*+?.([%-";

// The stack of GsubWithFunction: 5.1's find reads its arguments from the first three slots (the fourth, false,
// asks for pattern matching), in this frame, where it is called as a plain C function.
enum GsubSlot { kSubject = 1, kPattern = 2, kInit = 3, kPlain = 4, kReplace = 5, kResult = 6 };

// gsub (s, pattern, f [, n]) with a replacement function, as Lua 5.0 runs it: f gets the captures (the whole
// match without any), a string or number it returns replaces the match and anything else deletes it (5.1
// keeps the match for nil and false, and refuses a table). f is called from this frame, one C call deep as
// in 5.0 (through a wrapper around 5.1's gsub it was two, so replacement functions that call gsub nested
// half as deep before "C stack overflow"). The matches are 5.1's find's from each position in turn, which
// tries the places 5.1's gsub tries: the pattern at each position from there on, only at the first when it
// starts with '^'; after an empty match, the next position.
int GsubWithFunction(lua_State* L, size_t length, int max) {
    const char* pattern = lua_tostring(L, kPattern);
    const bool anchor = pattern[0] == '^';
    // The matcher reads the pattern up to its first zero byte, and so must find's plain search.
    lua_pushstring(L, pattern);
    // 5.1's find searches for a pattern without special characters as plain text, where Lua 5.0's gsub runs
    // the matcher, which raises "invalid pattern capture" on reaching a ')' that closes no capture. A special
    // character after the first ')' turns the plain search off and is never read: the matcher stops there.
    if (std::strchr(pattern, ')') && !std::strpbrk(pattern, kPatternSpecials)) {
        lua_pushliteral(L, ".");
        lua_concat(L, 2);
    }
    lua_replace(L, kPattern);
    lua_settop(L, kInit);  // the function is there until the first match is sought
    lua_pushboolean(L, 0);
    lua_pushvalue(L, kInit);
    lua_pushnil(L);
    // Room for the buffer's pieces, find's start and end, and a call of the function with the whole match.
    luaL_checkstack(L, LUA_MINSTACK, "gsub");
    const char* subject = lua_tostring(L, kSubject);
    luaL_Buffer result;
    luaL_buffinit(L, &result);
    size_t at = 0;  // where the next match may start
    int count = 0;
    while (count < max) {
        lua_pushinteger(L, static_cast<lua_Integer>(at) + 1);
        lua_replace(L, kInit);
        const int found = s_luaFind(L);
        if (found < 2) {
            lua_pop(L, found);
            break;
        }
        const size_t start = static_cast<size_t>(lua_tointeger(L, -found)) - 1;
        const size_t end = static_cast<size_t>(lua_tointeger(L, -found + 1));
        ++count;
        // The text before the match goes into the result while nothing lies above the buffer, then the
        // function's value: past captures, it waits in its slot.
        if (found == 2) {
            lua_pop(L, 2);
            luaL_addlstring(&result, subject + at, start - at);
            lua_pushvalue(L, kReplace);
            lua_pushlstring(L, subject + start, end - start);
            lua_call(L, 1, 1);
        } else {
            luaL_checkstack(L, 1, "too many captures");
            lua_pushvalue(L, kReplace);
            lua_insert(L, -(found - 1));
            lua_call(L, found - 2, 1);
            lua_replace(L, kResult);
            lua_pop(L, 2);
            luaL_addlstring(&result, subject + at, start - at);
            lua_pushvalue(L, kResult);
        }
        if (lua_isstring(L, -1)) luaL_addvalue(&result);
        else lua_pop(L, 1);
        if (end > start) {
            at = end;
        } else if (start < length) {
            luaL_addchar(&result, subject[start]);
            at = start + 1;
        } else {
            at = length;
            break;
        }
        if (anchor) break;
    }
    luaL_addlstring(&result, subject + at, length - at);
    luaL_pushresult(&result);
    lua_pushinteger(L, count);
    return 2;
}

// gsub (s, pattern, repl [, n]) as Lua 5.0 has it: the arguments checked in 5.0's order, repl a string or a
// function (GsubWithFunction), and a string naming "%0", or "%1" where the pattern has no capture, is an
// error once a match is replaced (5.1 puts the whole match). A string replacement changes nothing but the
// result, so 5.1's gsub runs and its count tells.
int GsubAsLua50(lua_State* L) {
    size_t length = 0;
    luaL_checklstring(L, 1, &length);
    luaL_checkstring(L, 2);
    LUA50Integers::ConvertToInt(L, 4);
    const int max = luaL_optint(L, 4, static_cast<int>(length + 1));
    luaL_argcheck(L, lua_isstring(L, 3) || lua_isfunction(L, 3), 3, "string or function expected");
    if (lua_isfunction(L, 3)) return GsubWithFunction(L, length, max);
    size_t replacementLength = 0;
    const char* replacement = lua_tolstring(L, 3, &replacementLength);
    bool wholeMatch = false, firstCapture = false;
    for (size_t k = 0; k < replacementLength; ++k) {
        if (replacement[k] != '%' || ++k == replacementLength) continue;
        wholeMatch = wholeMatch || replacement[k] == '0';
        firstCapture = firstCapture || replacement[k] == '1';
    }
    const int results = s_luaGsub(L);
    if ((wholeMatch || firstCapture) && lua_tonumber(L, -1) > 0 &&
        (wholeMatch || !HasCapture(lua_tostring(L, 2))))
        return luaL_error(L, "invalid capture index");
    return results;
}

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

// rep (s, n): a count past the int range is negative, so the result is empty (5.1 wraps it modulo 2^32, and
// 1e10 copies of one byte would be 1,410,065,408 bytes).
int RepAsLua50(lua_State* L) {
    LUA50Integers::ConvertToInt(L, 2);
    return s_luaRep(L);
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
    {"gsub", &s_luaGsub, GsubAsLua50}, {"byte", &s_luaByte, ByteAsLua50}, {"format", &s_luaFormat, FormatAsLua50},
    {"rep", &s_luaRep, RepAsLua50},    {"char", &s_luaChar, CharAsLua50},     {"dump", &s_luaDump, DumpAsLua50},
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
        if (std::strcmp(s_functions[i].name, "find") == 0) s_luaFind = function;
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
