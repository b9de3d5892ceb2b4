/* Compiling and running Lua 5.0 programs with the Lua 5.0.3 library: what the differential test's front
   ends (lua50, luac50) share. */
#ifndef LUA50TOOLS_H
#define LUA50TOOLS_H

#include <stddef.h>

/* Compiles the source file in into a Lua 5.0 binary chunk written to out, in this build's layout; strip
   drops the debug information (line, local and upvalue-name tables; source "=?"), as the distribution's
   compiler does with -s. The chunk's source name is "@" and the file's base name, so its error positions
   do not depend on the folder. 0 when written; else 1 with the reason in error. */
int lua50_compile(const char* in, const char* out, int strip, char* error, size_t size);

/* Runs the file (source text or a binary chunk) in a new state with Lua 5.0's standard libraries opened as
   the distribution's stand-alone interpreter opens them; `print` writes to the standard output. 0 when it
   ran; else 1 with Lua's message in error. */
int lua50_run(const char* file, char* error, size_t size);

#endif
