#include "EngineCore/External/LUA/LUA50Patterns.h"

#include "EngineCore/External/LUA/LUA50Integers.h"
#include "EngineCore/External/LUA/LUALongCall.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace EngineCore {
namespace LUA50Patterns {

namespace {

// Lua 5.0's matcher, item for item. The pattern is read up to its first zero byte; the subject is read
// whole. Nothing here keeps a local with a destructor: any step may raise an error.

constexpr int kMaxCaptures = 32;
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;
constexpr char kEscape = '%';
// The characters that make find run the matcher rather than a plain search.
constexpr const char* kSpecials = "^$*+?.([%-";

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

struct MatchState {
    const char* srcInit;  // the subject
    const char* srcEnd;   // its end
    lua_State* L;
    int level;  // captures, finished or not
    int depth;  // items nested now
    LUALongCall::Steps steps;
    struct {
        const char* init;
        ptrdiff_t length;
    } capture[kMaxCaptures];

    MatchState(lua_State* state, const char* subject, size_t length)
        : srcInit(subject), srcEnd(subject + length), L(state), level(0), depth(0), steps(state) {}
};

int CheckCapture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].length == kCaptureUnfinished)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

int CaptureToClose(MatchState* ms) {
    for (int level = ms->level - 1; level >= 0; --level)
        if (ms->capture[level].length == kCaptureUnfinished) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Past the single item at p.
const char* ClassEnd(MatchState* ms, const char* p) {
    switch (*p++) {
    case kEscape:
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        do {  // up to the closing ']'; the first character of the set may be one
            if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && *p != '\0') p++;  // an escape, as "%]"
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool MatchClass(int c, int cl) {
    int result;
    switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    case 'z': result = c == 0; break;
    default: return cl == c;
    }
    return std::islower(cl) ? result != 0 : result == 0;
}

// Whether c is in the set from the '[' at p to its ']' at ec.
bool MatchBracketClass(int c, const char* p, const char* ec) {
    bool in = true;
    if (*(p + 1) == '^') {
        in = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (MatchClass(c, Byte(*p))) return in;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (Byte(*(p - 2)) <= c && c <= Byte(*p)) return in;
        } else if (Byte(*p) == c) {
            return in;
        }
    }
    return !in;
}

bool SingleMatch(int c, const char* p, const char* ep) {
    switch (*p) {
    case '.': return true;
    case kEscape: return MatchClass(c, Byte(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return Byte(*p) == c;
    }
}

const char* Match(MatchState* ms, const char* s, const char* p);

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
    if (*p == '\0' || *(p + 1) == '\0') luaL_error(ms->L, "unbalanced pattern");
    if (*s != *p) return nullptr;
    const char open = *p, close = *(p + 1);
    int count = 1;
    while (++s < ms->srcEnd) {
        ms->steps.Take();
        if (*s == close) {
            if (--count == 0) return s + 1;
        } else if (*s == open) {
            count++;
        }
    }
    return nullptr;  // the subject ends out of balance
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;  // the most repetitions of the item
    while (s + i < ms->srcEnd && SingleMatch(Byte(*(s + i)), p, ep)) {
        ms->steps.Take();
        i++;
    }
    // The rest of the pattern after as many repetitions as match, one fewer each time it fails.
    for (; i >= 0; --i)
        if (const char* result = Match(ms, s + i, ep + 1)) return result;
    return nullptr;
}

const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* result = Match(ms, s, ep + 1)) return result;
        if (s < ms->srcEnd && SingleMatch(Byte(*s), p, ep)) s++;  // one more repetition
        else return nullptr;
    }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    const int level = ms->level;
    if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].length = what;
    ms->level = level + 1;
    const char* result = Match(ms, s, p);
    if (!result) ms->level--;  // the capture is undone
    return result;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
    const int l = CaptureToClose(ms);
    ms->capture[l].length = s - ms->capture[l].init;
    const char* result = Match(ms, s, p);
    if (!result) ms->capture[l].length = kCaptureUnfinished;  // the capture is open again
    return result;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
    l = CheckCapture(ms, l);
    const size_t length = static_cast<size_t>(ms->capture[l].length);
    ms->steps.TakeBytes(length);  // a long capture repeated at many places takes long
    if (static_cast<size_t>(ms->srcEnd - s) >= length && std::memcmp(ms->capture[l].init, s, length) == 0)
        return s + length;
    return nullptr;
}

// The items from p on matched from s: past the match, or null. A single item without a repetition goes on
// in place (Lua 5.0's goto); everything else nests a level.
const char* MatchItems(MatchState* ms, const char* s, const char* p) {
    for (;;) {
        ms->steps.Take();
        switch (*p) {
        case '(':
            if (*(p + 1) == ')') return StartCapture(ms, s, p + 2, kCapturePosition);
            return StartCapture(ms, s, p + 1, kCaptureUnfinished);
        case ')':
            return EndCapture(ms, s, p + 1);
        case '\0':
            return s;  // the end of the pattern: a match
        case '$':
            // Only as the pattern's last character does it stand for the subject's end.
            if (*(p + 1) == '\0') return s == ms->srcEnd ? s : nullptr;
            break;
        case kEscape:
            if (*(p + 1) == 'b') {
                s = MatchBalance(ms, s, p + 2);
                if (!s) return nullptr;
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = ClassEnd(ms, p);
                const char previous = s == ms->srcInit ? '\0' : *(s - 1);
                if (MatchBracketClass(Byte(previous), p, ep - 1) || !MatchBracketClass(Byte(*s), p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (std::isdigit(Byte(*(p + 1)))) {  // a capture's text again, %1 to %9
                s = MatchCapture(ms, s, Byte(*(p + 1)));
                if (!s) return nullptr;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        // A single item, maybe repeated.
        const char* ep = ClassEnd(ms, p);
        const bool m = s < ms->srcEnd && SingleMatch(Byte(*s), p, ep);
        switch (*ep) {
        case '?':
            if (m) {
                if (const char* result = Match(ms, s + 1, ep + 1)) return result;
            }
            p = ep + 1;
            continue;
        case '*':
            return MaxExpand(ms, s, p, ep);
        case '+':
            return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
            return MinExpand(ms, s, p, ep);
        default:
            if (!m) return nullptr;
            s++;
            p = ep;
            continue;
        }
    }
}

// A nested level: counted, so that a pattern of very many items fails rather than exhausting the C stack.
const char* Match(MatchState* ms, const char* s, const char* p) {
    if (++ms->depth > kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
    const char* result = MatchItems(ms, s, p);
    ms->depth--;
    return result;
}

void PushCapture(MatchState* ms, int i) {
    const ptrdiff_t length = ms->capture[i].length;
    if (length == kCaptureUnfinished) luaL_error(ms->L, "unfinished capture");
    if (length == kCapturePosition)
        lua_pushnumber(ms->L, static_cast<lua_Number>(ms->capture[i].init - ms->srcInit + 1));
    else
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(length));
}

// The captures of the match from s to e (the whole match when the pattern has none and s is given); their
// count.
int PushCaptures(MatchState* ms, const char* s, const char* e) {
    luaL_checkstack(ms->L, ms->level, "too many captures");
    if (ms->level == 0 && s) {
        lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
        return 1;
    }
    for (int i = 0; i < ms->level; i++) PushCapture(ms, i);
    return ms->level;
}

// A relative position, as Lua 5.0 reads it: a negative one counts from the end.
ptrdiff_t RelativePosition(lua_Integer position, size_t length) {
    return position >= 0 ? static_cast<ptrdiff_t>(position) : static_cast<ptrdiff_t>(length) + position + 1;
}

int GlobalFindStep(lua_State* L) {
    size_t length = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    MatchState ms(L, s, length);
    for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.srcEnd; src++) {
        ms.level = 0;
        if (const char* e = Match(&ms, src, p)) {
            lua_Integer next = e - s;
            if (e == src) next++;  // an empty match: the next search starts a position later
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(&ms, src, e);
        }
    }
    return 0;
}

// Appends the replacement text (argument 3) of a match: "%1" to "%9" put a capture, "%0" and a capture the
// pattern lacks are errors (a pattern without captures has none, not even the whole match), '%' before
// anything else puts that character.
void AddText(MatchState* ms, luaL_Buffer* b) {
    lua_State* L = ms->L;
    size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    ms->steps.TakeBytes(length);
    for (size_t i = 0; i < length; i++) {
        if (text[i] != kEscape) {
            luaL_addchar(b, text[i]);
            continue;
        }
        i++;  // past the escape; at the end, the text's terminating zero byte, as in Lua 5.0
        if (!std::isdigit(Byte(text[i]))) {
            luaL_addchar(b, text[i]);
            continue;
        }
        PushCapture(ms, CheckCapture(ms, Byte(text[i])));
        luaL_addvalue(b);
    }
}

// Calls the replacement function (argument 3) with the captures of the match from s to e: one C call deep,
// as in Lua 5.0. A string or number it returns is appended; anything else deletes the match.
void AddCallResult(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    lua_pushvalue(L, 3);
    const int count = PushCaptures(ms, s, e);
    lua_call(L, count, 1);
    if (lua_isstring(L, -1)) luaL_addvalue(b);
    else lua_pop(L, 1);
}

}  // namespace

int Find(lua_State* L) {
    size_t l1 = 0, l2 = 0;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    ptrdiff_t init = RelativePosition(luaL_optinteger(L, 3, 1), l1) - 1;
    if (init < 0) init = 0;
    else if (static_cast<size_t>(init) > l1) init = static_cast<ptrdiff_t>(l1);
    if (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr) {
        // A plain search: asked for, or a pattern without special characters.
        LUALongCall::Steps steps(L);
        if (const char* found = LUALongCall::FindPlain(steps, s + init, l1 - static_cast<size_t>(init), p, l2)) {
            lua_pushnumber(L, static_cast<lua_Number>(found - s + 1));
            lua_pushnumber(L, static_cast<lua_Number>(found - s + static_cast<ptrdiff_t>(l2)));
            return 2;
        }
    } else {
        const bool anchor = *p == '^';
        if (anchor) p++;
        MatchState ms(L, s, l1);
        const char* s1 = s + init;
        do {
            ms.level = 0;
            if (const char* e = Match(&ms, s1, p)) {
                lua_pushnumber(L, static_cast<lua_Number>(s1 - s + 1));
                lua_pushnumber(L, static_cast<lua_Number>(e - s));
                return PushCaptures(&ms, nullptr, nullptr) + 2;
            }
        } while (s1++ < ms.srcEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int GlobalFind(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, GlobalFindStep, 3);
    return 1;
}

int Substitute(lua_State* L) {
    size_t length = 0;
    const char* src = luaL_checklstring(L, 1, &length);
    const char* p = luaL_checkstring(L, 2);
    // The limit is read as an int, as Lua 5.0 read it on a PC.
    LUA50Integers::ConvertToInt(L, 4);
    const int max = luaL_optint(L, 4, static_cast<int>(length + 1));
    luaL_argcheck(L, lua_isstring(L, 3) || lua_isfunction(L, 3), 3, "string or function expected");
    const bool byFunction = !lua_isstring(L, 3);
    const bool anchor = *p == '^';
    if (anchor) p++;
    MatchState ms(L, src, length);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int count = 0;
    while (count < max) {
        ms.level = 0;
        const char* e = Match(&ms, src, p);
        if (e) {
            count++;
            if (byFunction) AddCallResult(&ms, &b, src, e);
            else AddText(&ms, &b);
        }
        if (e && e > src) {
            src = e;  // past a match that is not empty
        } else if (src < ms.srcEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    ms.steps.TakeBytes(static_cast<uint64_t>(ms.srcEnd - src));
    luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushnumber(L, static_cast<lua_Number>(count));
    return 2;
}

}  // namespace LUA50Patterns
}  // namespace EngineCore
