#include "xgetcwd.hpp"

#include <cerrno>
#include <unistd.h>

#include "xalloc-die.hpp"

char *xgetcwd(void) {
  char *cwd = getcwd(nullptr, 0);
  if (!cwd && errno == ENOMEM)
    xalloc_die();
  return cwd;
}
