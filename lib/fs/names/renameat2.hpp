// Renaming with flags.
//
// renameat2(FD1, SRC, FD2, DST, FLAGS) renames SRC (relative to FD1) to DST
// (relative to FD2).  The only flag is RENAME_NOREPLACE: fail with EEXIST
// instead of replacing an existing DST.  Returns 0, or -1 with errno set.
// On a kernel without the system call the rename is emulated: the
// no-replace check is then made before the rename, not atomically with it,
// and the trailing-slash rules of rename() are applied by hand.
//
// This unit's definition takes the place of the C library's function of
// the same name (declared in <stdio.h>), which has no emulation.
#pragma once

#include <stdio.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
