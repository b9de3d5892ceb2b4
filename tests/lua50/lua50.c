/* The Lua 5.0 interpreter of the differential test.

   lua50 FILE      runs the file (source text or a binary chunk; see lua50_run). Exit status 0 when it ran;
                   1, with "lua50: <message>" on the standard error, when it did not.
   lua50 --batch   serves many programs from one process (an emulated 32-bit build starts slowly): each line
                   of the standard input is a tab-separated command, answered by one line on the standard
                   output, the status (0 or 1), a tab and the message ("" on success):
                     compile <0|1 strip> <source> <chunk>     as luac50 [-s] -o chunk source
                     run <file> <output> <errors>            as lua50 file > output 2> errors */

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "lua50tools.h"

/* Runs file with the standard output into the file output; the message, if any, into the file errors. */
static int run_into(const char* file, const char* output, const char* errors, char* error, size_t size) {
  int saved, fd, status;
  FILE* f;
  fflush(stdout);
  saved = dup(1);
  fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (saved < 0 || fd < 0) {
    snprintf(error, size, "cannot write %s", output);
    if (saved >= 0) close(saved);
    if (fd >= 0) close(fd);
    return 1;
  }
  dup2(fd, 1);
  close(fd);
  status = lua50_run(file, error, size);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  f = fopen(errors, "wb");
  if (f != NULL) {
    if (status != 0) fprintf(f, "lua50: %s\n", error);
    fclose(f);
  }
  return status;
}

static int serve(void) {
  char line[8192], error[1024];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char* fields[5];
    int count = 0, status = 1;
    char* cursor = line;
    line[strcspn(line, "\n")] = '\0';
    while (count < 5 && cursor != NULL) {
      fields[count++] = cursor;
      cursor = strchr(cursor, '\t');
      if (cursor != NULL) *cursor++ = '\0';
    }
    error[0] = '\0';
    if (count == 4 && strcmp(fields[0], "compile") == 0)
      status = lua50_compile(fields[2], fields[3], strcmp(fields[1], "1") == 0, error, sizeof error);
    else if (count == 4 && strcmp(fields[0], "run") == 0)
      status = run_into(fields[1], fields[2], fields[3], error, sizeof error);
    else
      snprintf(error, sizeof error, "unknown command");
    /* One line: the message loses its line feeds. */
    for (cursor = error; *cursor; ++cursor)
      if (*cursor == '\n') *cursor = ' ';
    printf("%d\t%s\n", status, error);
    fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  char error[1024];
  if (argc == 2 && strcmp(argv[1], "--batch") == 0) return serve();
  if (argc != 2) {
    fprintf(stderr, "usage: lua50 FILE | lua50 --batch\n");
    return 2;
  }
  if (lua50_run(argv[1], error, sizeof error) != 0) {
    fflush(stdout);
    fprintf(stderr, "lua50: %s\n", error);
    return 1;
  }
  return 0;
}
