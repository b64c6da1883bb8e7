#include "opendir-safer.hpp"

#include <cerrno>
#include <unistd.h>

#include "fcntl.hpp"

DIR *opendir_safer(const char *name) {
  DIR *dp = opendir(name);
  if (!dp)
    return nullptr;
  int fd = dirfd(dp);
  if (fd < STDIN_FILENO || STDERR_FILENO < fd)
    return dp;

  DIR *result = nullptr;
  int d = rpl_fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (d >= 0) {
    result = fdopendir(d);
    if (!result) {
      int saved_errno = errno;
      close(d);
      errno = saved_errno;
    }
  }
  int saved_errno = errno;
  closedir(dp);
  errno = saved_errno;
  return result;
}
