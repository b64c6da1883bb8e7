// Renaming with flags.
//
// renameat2(FD1, SRC, FD2, DST, FLAGS) renames SRC (relative to FD1) to DST
// (relative to FD2) like renameat.  The one flag understood is
// RENAME_NOREPLACE: then an existing DST is never replaced and the call
// fails with EEXIST.  It returns 0, or -1 with errno.  On a kernel without
// the system call it is emulated; the emulated no-replace check and the
// rename are then two steps, so a DST created between them is replaced.
// Another flag then fails with EOPNOTSUPP.
#pragma once

// The C library declares the same function (with C linkage); this
// definition takes its place in the program.
#include <cstdio>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

extern "C" int renameat2(int fd1, const char *src, int fd2, const char *dst,
                         unsigned int flags) noexcept;
