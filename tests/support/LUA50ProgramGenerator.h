#pragma once
// Writes Lua 5.0 programs for the differential test of the Lua 5.0 loader: the same seed always gives the
// same program. A program prints a deterministic trace, section by section ("== <n> <kind>" starts each),
// mixing every construct the 5.0 compiler has: numeric and generic loops of every shape, closures over loop
// variables, varargs with `arg`, multiple results and open calls, tail calls, constructors of any size,
// functions with more than 256 constants and near 250 registers (at 249, some reach constants past 5.1's
// direct reach from their last registers, where only locals that are not read again leave registers
// free), metatables, errors through pcall,
// coroutines and the string functions a game's state offers. It uses only what a game's state offers: the
// base library with `coroutine`, and string.find, gsub, gfind, format, len, sub, upper, lower, rep, byte
// and char.
//
// What legitimately differs between Lua 5.0 and the player is kept out of the trace: no addresses (a
// table, function or coroutine shows as its type and the order in which the program first showed it), no
// iteration order of `pairs` (entries are sorted), error messages in one wording (5.0's `name' quotes become
// 5.1's 'name', and 5.1's naming of an upvalue, "upvalue 'f' (a nil value)", becomes 5.0's "a nil value"),
// no `%0` in gsub replacements, `%d` and `%x` formats of numbers that fit in 32 bits, no sign of a NaN (the
// 32-bit C library's pow gives -nan where the 64-bit one gives nan) and no `^` with a fractional exponent.
//
// Sections whose kind starts with "known-" exercise, each in the shape that showed it, a difference the
// player had with Lua 5.0 when this test was written; the other sections avoid them.

#include <cstdint>
#include <string>

namespace TestSupport {

/// The program of a seed.
std::string GenerateLUA50Program(uint64_t seed);

/// The kinds of the "known-..." sections, one for each known difference.
extern const char* const kLUA50KnownSections[12];

}  // namespace TestSupport
