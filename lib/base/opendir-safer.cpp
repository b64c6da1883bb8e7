#include "opendir-safer.hpp"

#include <cerrno>
#include <unistd.h>

#include "fcntl.hpp"
#include "scoped.hpp"

DIR *opendir_safer(const char *name) {
  DIR *dp = opendir(name);
  if (!dp)
    return nullptr;
  int fd = dirfd(dp);
  if (fd < STDIN_FILENO || STDERR_FILENO < fd)
    return dp;

  DIR *result = nullptr;
  unique_fd d(rpl_fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (d) {
    result = fdopendir(d.get());
    if (result)
      (void)d.release(); // the stream owns it now
  }
  errno_saver keep;
  closedir(dp);
  return result;
}
