/*
 * Compiles Lua 5.0 source to a binary chunk, or runs a file, each call in a Lua state of its own
 * that is closed before returning. Compiling reads the whole file into memory, loads it, strips
 * the resulting prototype if asked and dumps it through a stdio callback. Failures of either job
 * go through one helper that copies the message out and returns 1.
 */
#include "lua50tools.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"

#include "lfunc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "lundump.h"

static void strip(lua_State* L, Proto* f) {
  int i;
  /* The sizes are zeroed only after the arrays are freed, because Lua's memory accounting needs
     the old counts. */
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
  /* Nested functions carry debug tables of their own, so the whole prototype tree is walked. */
  for (i = 0; i < f->sizep; ++i) strip(L, f->p[i]);
}

static int writer(lua_State* L, const void* p, size_t size, void* out) {
  (void)L;
  /* fwrite returns 0 for an empty block, which would otherwise look like a failed write. */
  return size == 0 || fwrite(p, size, 1, (FILE*)out) == 1;
}

static char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  char* text = NULL;
  long length;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    /* The extra byte keeps an empty file from asking for malloc(0), which may return NULL and read
       as a failure. */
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

static int fail(lua_State* L, char* error, size_t size, const char* message) {
  /* Copy before closing: the message may be a string owned by L. */
  snprintf(error, size, "%s", message ? message : "(error object is not a string)");
  if (L) lua_close(L);
  return 1;
}

int lua50_compile(const char* in, const char* out, int stripping, char* error, size_t size) {
  const char* base = strrchr(in, '/');
  char name[512];
  size_t length = 0;
  char* text = read_file(in, &length);
  lua_State* L;
  FILE* f;
  int status;
  if (text == NULL) return fail(NULL, error, size, "cannot read the source file");
  /* For example, "a/b/x.lua" gives "@x.lua"; Lua takes the "@" to mean a file name. */
  snprintf(name, sizeof name, "@%s", base ? base + 1 : in);
  L = lua_open();
  if (L == NULL) {
    free(text);
    return fail(NULL, error, size, "cannot create a state");
  }
  status = luaL_loadbuffer(L, text, length, name);
  free(text);
  if (status != 0) return fail(L, error, size, lua_tostring(L, -1));
  /* The loaded closure stays on top of the stack, which keeps its prototype alive through
     stripping and dumping. */
  if (stripping) strip(L, clvalue(L->top - 1)->l.p);
  f = fopen(out, "wb");
  if (f == NULL) return fail(L, error, size, "cannot write the chunk");
  lua_dump(L, writer, f);
  /* Closing flushes buffered output, so a full disk may show up only here. */
  if (fclose(f) != 0) return fail(L, error, size, "cannot write the chunk");
  lua_close(L);
  return 0;
}

static const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_io, luaopen_string,
                                          luaopen_math, luaopen_debug, luaopen_loadlib};

/* Loads and calls the chunk of the file named by the light userdata, from the C function that lua_cpcall
   runs, as Lua 5.0's stand-alone interpreter calls a chunk from its pmain: the chunk starts as deep in C
   calls as there, which is what the nesting limits count. */
static int run_chunk(lua_State* L) {
  const char* file = (const char*)lua_touserdata(L, 1);
  /* Either failure leaves its message on top of the stack, and lua_error passes it on to
     lua_cpcall's caller. */
  if (luaL_loadfile(L, file) != 0 || lua_pcall(L, 0, 0, 0) != 0) lua_error(L);
  return 0;
}

int lua50_run(const char* file, char* error, size_t size) {
  lua_State* L = lua_open();
  size_t i;
  if (L == NULL) return fail(NULL, error, size, "cannot create a state");
  for (i = 0; i < sizeof libraries / sizeof libraries[0]; ++i) {
    libraries[i](L);
    lua_settop(L, 0);
  }
  if (lua_cpcall(L, run_chunk, (void*)file) != 0) return fail(L, error, size, lua_tostring(L, -1));
  lua_close(L);
  return 0;
}
