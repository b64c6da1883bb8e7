// Opening a file away from the standard streams.
//
// open_safer(FILE, FLAGS[, MODE]) is open(), except that the descriptor it
// returns is never 0, 1 or 2 (see fd_safer); MODE is read only when FLAGS
// has O_CREAT or O_TMPFILE.  O_CLOEXEC in FLAGS is kept on the returned
// descriptor.  On failure it returns -1 with errno and leaves nothing open.
#pragma once

#include <fcntl.h>

[[nodiscard]] int open_safer(const char *file, int flags, ...);
