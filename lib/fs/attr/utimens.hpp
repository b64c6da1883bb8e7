// Setting the access and modification times of a file.
//
// A timestamp pair is an array of two struct timespec, access time first;
// a tv_nsec of UTIME_NOW means "the current time" and UTIME_OMIT "leave it
// as it is" (tv_sec is then ignored).  A null pair sets both to the current
// time.  The caller's pair is never modified.
//
// fdutimens(FD, FILE, PAIR) sets the times of FILE, or of the open
// descriptor FD when FD is nonnegative (FILE then names the same file, or
// is null to allow descriptor calls only).  utimens(FILE, PAIR) is
// fdutimens(-1, FILE, PAIR); lutimens changes a final symbolic link itself.
// lutimensat(DIR, FILE, PAIR) is utimensat with AT_SYMLINK_NOFOLLOW.  All
// return 0, or -1 with errno set: EINVAL for a nanosecond count that is
// neither a flag nor below one second (nothing is then changed), EBADF for
// a negative FD with a null FILE, ENOSYS from lutimens for a symbolic link
// on a kernel without the nanosecond interface.
//
// When the kernel lacks the nanosecond calls (ENOSYS), the microsecond
// ones are used instead, with sub-microsecond parts truncated; the lack is
// remembered for the rest of the process.  Nothing is printed.
#pragma once

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

[[nodiscard]] int fdutimens(int fd, const char *file, const struct timespec timespec[2]);
[[nodiscard]] int utimens(const char *file, const struct timespec timespec[2]);
[[nodiscard]] int lutimens(const char *file, const struct timespec timespec[2]);
[[nodiscard]] int lutimensat(int dir, const char *file, const struct timespec times[2]);
