#include "open-safer.hpp"

#include <cstdarg>

#include "openat-safer.hpp"

int open_safer(const char *file, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int result = vopenat_safer(AT_FDCWD, file, flags, args);
  va_end(args);
  return result;
}
