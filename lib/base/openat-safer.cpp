#include "openat-safer.hpp"

#include "fd-safer.hpp"

int vopenat_safer(int fd, const char *file, int flags, va_list args) {
  // The mode argument exists only for the flags that may create a file.
  mode_t mode = 0;
  if (flags & O_CREAT || (flags & O_TMPFILE) == O_TMPFILE)
    mode = va_arg(args, mode_t);
  return fd_safer(openat(fd, file, flags, mode));
}

int openat_safer(int fd, const char *file, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int result = vopenat_safer(fd, file, flags, args);
  va_end(args);
  return result;
}
