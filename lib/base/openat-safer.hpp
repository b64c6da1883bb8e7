// Opening a file relative to a directory, away from the standard streams.
//
// openat_safer(FD, FILE, FLAGS[, MODE]) is openat(), except that the
// descriptor it returns is never 0, 1 or 2 (see fd_safer); MODE is read only
// when FLAGS has O_CREAT or O_TMPFILE.  O_CLOEXEC in FLAGS is kept on the
// returned descriptor.  On failure it returns -1 with errno and leaves
// nothing open.  vopenat_safer is the same with MODE, if any, in ARGS.
#pragma once

#include <cstdarg>
#include <fcntl.h>

[[nodiscard]] int openat_safer(int fd, const char *file, int flags, ...);
[[nodiscard]] int vopenat_safer(int fd, const char *file, int flags, va_list args);
