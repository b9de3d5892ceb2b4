/* The Lua 5.0 interpreter of the differential test: runs one file, source text or a binary chunk, in a
   state with Lua 5.0's standard libraries opened as the distribution's stand-alone interpreter opens them.
   `print` writes to the standard output. Exit status 0 when the file ran; 1, with "lua50: <message>" on the
   standard error, when it did not load or raised an error.

   Usage: lua50 FILE */

#include <stdio.h>

#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"

static const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_io, luaopen_string,
                                          luaopen_math, luaopen_debug, luaopen_loadlib};

int main(int argc, char** argv) {
  lua_State* L;
  size_t i;
  int status;
  if (argc != 2) {
    fprintf(stderr, "usage: lua50 FILE\n");
    return 2;
  }
  L = lua_open();
  if (L == NULL) {
    fprintf(stderr, "lua50: cannot create a state\n");
    return 1;
  }
  for (i = 0; i < sizeof libraries / sizeof libraries[0]; ++i) {
    libraries[i](L);
    lua_settop(L, 0);
  }
  status = luaL_loadfile(L, argv[1]);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    fflush(stdout);
    fprintf(stderr, "lua50: %s\n", message ? message : "(error object is not a string)");
  }
  lua_close(L);
  fflush(stdout);
  return status == 0 ? 0 : 1;
}
