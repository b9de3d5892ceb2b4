#pragma once
// Lua 5.0's pattern matching and the string functions built on it, `find`, `gfind` and `gsub`, for a game's
// state: they match, capture and fail as Lua 5.0's do (with Lua 5.1's wording of the messages), in two ways
// apart, both where Lua 5.0 itself crashed or held its caller for good:
// - a match nests at most kMaxMatchDepth pattern items deep (each `?`, `*`, `-` or `+` item and each capture
//   is a level, however long the subject): past them the call fails with "pattern too complex", an error
//   the script can catch, where Lua 5.0 recursed until the C stack ran out;
// - the work of a call (the matcher's steps, the text that gsub builds) gives the running thread's hook its
//   turn as it goes (LUALongCall), so that the script watchdog reaches a match that runs long.

struct lua_State;

namespace EngineCore {
namespace LUA50Patterns {

/// Deepest nesting of pattern items in one match.
constexpr int kMaxMatchDepth = 5000;

/// string.find (s, pattern [, init [, plain]]).
int Find(lua_State* L);
/// string.gfind (s, pattern): the iterator of the matches.
int GlobalFind(lua_State* L);
/// string.gsub (s, pattern, repl [, n]): repl a text (with "%1" to "%9" for captures) or a function called
/// with the captures, whose string or number result replaces the match and anything else deletes it.
int Substitute(lua_State* L);

}  // namespace LUA50Patterns
}  // namespace EngineCore
