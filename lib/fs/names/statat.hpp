// Status of a file named relative to a directory descriptor.
//
// statat follows a final symbolic link, lstatat does not.  Both return 0,
// or -1 with errno set by fstatat.
#pragma once

#include <sys/stat.h>

[[nodiscard]] int statat(int fd, const char *name, struct stat *st);
[[nodiscard]] int lstatat(int fd, const char *name, struct stat *st);
