#include "fd-safer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "dup-safer.hpp"
#include "scoped.hpp"

int fd_safer(int fd) {
  if (STDIN_FILENO <= fd && fd <= STDERR_FILENO) {
    // A descriptor opened with O_CLOEXEC must not lose that flag on its way
    // out of the standard range, or it would leak into every child.
    // The low descriptor goes in any case, after the copy and keeping
    // the copy's errno.
    unique_fd low(fd);
    int fd_flags = fcntl(fd, F_GETFD);
    return fd_flags < 0 ? -1 : dup_safer_flag(fd, fd_flags & FD_CLOEXEC ? O_CLOEXEC : 0);
  }
  return fd;
}
