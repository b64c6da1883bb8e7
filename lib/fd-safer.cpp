#include "fd-safer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "dup-safer.hpp"

int fd_safer(int fd) {
  if (STDIN_FILENO <= fd && fd <= STDERR_FILENO) {
    // A descriptor opened with O_CLOEXEC must not lose that flag on its way
    // out of the standard range, or it would leak into every child.
    int fd_flags = fcntl(fd, F_GETFD);
    int d = fd_flags < 0 ? -1 : dup_safer_flag(fd, fd_flags & FD_CLOEXEC ? O_CLOEXEC : 0);
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    fd = d;
  }
  return fd;
}
