// fcntl with a close-on-exec duplication that always works.
//
// rpl_fcntl(FD, ACTION, ...) is fcntl, except that F_DUPFD_CLOEXEC also
// works on kernels that reject it: there the descriptor is duplicated with
// F_DUPFD and then marked close-on-exec, and the outcome is remembered for
// later calls.  The result and errno are those of fcntl; a failure leaves no
// new descriptor open.
#pragma once

#include <fcntl.h>

[[nodiscard]] int rpl_fcntl(int fd, int action, ...);
