#include "fcntl.hpp"

#include <cerrno>
#include <cstdarg>
#include <unistd.h>

#include "scoped.hpp"

namespace {

// Whether the kernel's F_DUPFD_CLOEXEC works: not yet known, yes, or no.
constexpr int DUPFD_CLOEXEC_UNKNOWN = 0;
constexpr int DUPFD_CLOEXEC_WORKS = 1;
constexpr int DUPFD_CLOEXEC_MISSING = -1;
int have_dupfd_cloexec = DUPFD_CLOEXEC_UNKNOWN;

int dupfd_cloexec(int fd, int target) {
  int result;
  if (have_dupfd_cloexec != DUPFD_CLOEXEC_MISSING) {
    result = fcntl(fd, F_DUPFD_CLOEXEC, target);
    if (result >= 0 || errno != EINVAL) {
      have_dupfd_cloexec = DUPFD_CLOEXEC_WORKS;
    } else {
      // EINVAL is also the answer to a target beyond the descriptor limit,
      // so only a working F_DUPFD proves that the kernel lacks the action.
      result = fcntl(fd, F_DUPFD, target);
      if (result < 0)
        return result;
      have_dupfd_cloexec = DUPFD_CLOEXEC_MISSING;
    }
  } else {
    result = fcntl(fd, F_DUPFD, target);
  }
  if (result >= 0 && have_dupfd_cloexec == DUPFD_CLOEXEC_MISSING) {
    unique_fd copy(result);
    int flags = fcntl(result, F_GETFD);
    if (flags < 0 || fcntl(result, F_SETFD, flags | FD_CLOEXEC) == -1)
      return -1;
    return copy.release();
  }
  return result;
}

} // namespace

int rpl_fcntl(int fd, int action, ...) {
  va_list args;
  va_start(args, action);
  int result;
  switch (action) {
  case F_DUPFD_CLOEXEC:
    result = dupfd_cloexec(fd, va_arg(args, int));
    break;

  // Actions that take no argument: none may be read from the list.
  case F_GETFD:
  case F_GETFL:
  case F_GETOWN:
  case F_GETSIG:
  case F_GETLEASE:
  case F_GETPIPE_SZ:
  case F_GET_SEALS:
    result = fcntl(fd, action);
    break;

  // Actions that take an int.
  case F_DUPFD:
  case F_SETFD:
  case F_SETFL:
  case F_SETOWN:
  case F_SETSIG:
  case F_SETLEASE:
  case F_NOTIFY:
  case F_SETPIPE_SZ:
  case F_ADD_SEALS:
    result = fcntl(fd, action, va_arg(args, int));
    break;

  // The rest (locks, owner records, hints) take a pointer.
  default:
    result = fcntl(fd, action, va_arg(args, void *));
    break;
  }
  va_end(args);
  return result;
}
