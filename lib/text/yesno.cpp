/*
 * Passes one line from getline to rpmatch and frees the buffer even when the read failed.
 */
#include "yesno.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

bool yesno(void) {
  char *line = nullptr;
  size_t size = 0;
  ssize_t len = getline(&line, &size, stdin);
  bool yes = false;
  if (len > 0) {
    if (line[len - 1] == '\n')
      line[len - 1] = '\0';
    yes = rpmatch(line) > 0;
  }
  free(line);
  return yes;
}
