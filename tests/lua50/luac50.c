/* The Lua 5.0 compiler of the differential test: compiles one source file into a Lua 5.0 binary chunk, in
   the layout of the machine it was built for (a 32-bit build writes the handset's layout: int, size_t and
   instructions of 4 bytes). The chunk's source name is "@" and the file's base name, so a chunk's error
   positions do not depend on the folder it was compiled in. -s strips the debug information (line, local
   and upvalue-name tables; source "=?"), as the distribution's compiler does with -s.
   Exit status 0 when the chunk was written; 1, with "luac50: <message>" on the standard error, otherwise.

   Usage: luac50 [-s] -o OUT FILE */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lua.h"
#include "lauxlib.h"

#include "lfunc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "lundump.h"

static void strip(lua_State* L, Proto* f) {
  int i;
  luaM_freearray(L, f->lineinfo, f->sizelineinfo, int);
  luaM_freearray(L, f->locvars, f->sizelocvars, struct LocVar);
  luaM_freearray(L, f->upvalues, f->sizeupvalues, TString*);
  f->lineinfo = NULL;
  f->sizelineinfo = 0;
  f->locvars = NULL;
  f->sizelocvars = 0;
  f->upvalues = NULL;
  f->sizeupvalues = 0;
  f->source = luaS_newliteral(L, "=?");
  for (i = 0; i < f->sizep; ++i) strip(L, f->p[i]);
}

static int writer(lua_State* L, const void* p, size_t size, void* out) {
  (void)L;
  return fwrite(p, size, 1, (FILE*)out) == 1 || size == 0;
}

static char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  char* text = NULL;
  long length;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    text = (char*)malloc((size_t)length + 1);
    if (text != NULL && fread(text, 1, (size_t)length, f) != (size_t)length) {
      free(text);
      text = NULL;
    }
    *size = (size_t)length;
  }
  fclose(f);
  return text;
}

int main(int argc, char** argv) {
  const char* out = NULL;
  const char* in = NULL;
  const char* base;
  char name[512];
  int stripping = 0, i;
  size_t size = 0;
  char* text;
  lua_State* L;
  FILE* f;
  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-s") == 0) stripping = 1;
    else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) out = argv[++i];
    else if (in == NULL) in = argv[i];
    else in = NULL, argc = 0;
  }
  if (out == NULL || in == NULL) {
    fprintf(stderr, "usage: luac50 [-s] -o OUT FILE\n");
    return 2;
  }
  text = read_file(in, &size);
  if (text == NULL) {
    fprintf(stderr, "luac50: cannot read %s\n", in);
    return 1;
  }
  base = strrchr(in, '/');
  snprintf(name, sizeof name, "@%s", base ? base + 1 : in);
  L = lua_open();
  if (L == NULL || luaL_loadbuffer(L, text, size, name) != 0) {
    fprintf(stderr, "luac50: %s\n", L ? lua_tostring(L, -1) : "cannot create a state");
    free(text);
    return 1;
  }
  free(text);
  if (stripping) strip(L, clvalue(L->top - 1)->l.p);
  f = fopen(out, "wb");
  if (f == NULL) {
    fprintf(stderr, "luac50: cannot write %s\n", out);
    return 1;
  }
  lua_dump(L, writer, f);
  if (fclose(f) != 0) {
    fprintf(stderr, "luac50: cannot write %s\n", out);
    return 1;
  }
  lua_close(L);
  return 0;
}
