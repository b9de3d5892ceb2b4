/* The Lua 5.0 compiler of the differential test: compiles one source file into a Lua 5.0 binary chunk, in
   the layout of the machine it was built for (a 32-bit build writes the handset's layout: int, size_t and
   instructions of 4 bytes). See lua50_compile.
   Exit status 0 when the chunk was written; 1, with "luac50: <message>" on the standard error, otherwise.

   Usage: luac50 [-s] -o OUT FILE */

#include <stdio.h>
#include <string.h>

#include "lua50tools.h"

int main(int argc, char** argv) {
  const char* out = NULL;
  const char* in = NULL;
  int stripping = 0, i, extra = 0;
  char error[1024];
  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-s") == 0) stripping = 1;
    else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) out = argv[++i];
    else if (in == NULL) in = argv[i];
    else extra = 1;
  }
  if (out == NULL || in == NULL || extra) {
    fprintf(stderr, "usage: luac50 [-s] -o OUT FILE\n");
    return 2;
  }
  if (lua50_compile(in, out, stripping, error, sizeof error) != 0) {
    fprintf(stderr, "luac50: %s\n", error);
    return 1;
  }
  return 0;
}
