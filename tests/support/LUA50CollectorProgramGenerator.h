#pragma once
// Writes Lua 5.0 programs about the collector for the differential test of the Lua 5.0 loader: the same seed
// always gives the same program. A program builds a heap (1 MiB of strings, or 24 MiB for every fifth seed,
// which the player collects in pieces), collects, and then mixes, in one section ("== 1 collector-generated"),
// tables, closures, coroutines, strings, plain userdata and proxies with finalizers, which it links to one
// another and puts in weak tables of keys, values and both, drops, and collects at the top, in a coroutine,
// through pcall, in a gsub replacement function, in an __index chain and in a __tostring. Finalizers log
// themselves, look into the weak tables, keep their proxy, put it in weak tables, make proxies, drop what
// the program holds and collect. After each collection the program prints what the finalizers logged and
// what each weak table holds, by the names of its objects, sorted.
//
// What legitimately differs is kept out (docs/LUA50.md): no finalizer errs, yields or sets the globals of its
// thread, no coroutine ends on an error, no vararg function drops its arguments, and between two collections
// the program allocates far less than its heap, so that neither side collects by itself.

#include <cstdint>
#include <string>

namespace TestSupport {

/// The program of a seed.
std::string GenerateLUA50CollectorProgram(uint64_t seed);

/// Whether the program of a seed builds the large heap (24 MiB).
bool IsLargeHeapCollectorSeed(uint64_t seed);

}  // namespace TestSupport
