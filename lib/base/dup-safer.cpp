/*
 * Both functions duplicate through rpl_fcntl, passing 3 as the lowest number the copy may get.
 */
#include "dup-safer.hpp"

#include <unistd.h>

#include "fcntl.hpp"

int dup_safer(int fd) {
  return rpl_fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
}

int dup_safer_flag(int fd, int flag) {
  if (flag & O_CLOEXEC)
    return rpl_fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return dup_safer(fd);
}
