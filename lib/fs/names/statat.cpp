/*
 * Thin wrappers over fstatat that differ only in the flags passed.
 */
#include "statat.hpp"

#include <fcntl.h>

int statat(int fd, const char *name, struct stat *st) {
  return fstatat(fd, name, st, 0);
}

int lstatat(int fd, const char *name, struct stat *st) {
  return fstatat(fd, name, st, AT_SYMLINK_NOFOLLOW);
}
