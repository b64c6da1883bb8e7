#include "fadvise.hpp"

#include <fcntl.h>

static_assert(FADVISE_NORMAL == POSIX_FADV_NORMAL && FADVISE_RANDOM == POSIX_FADV_RANDOM &&
              FADVISE_SEQUENTIAL == POSIX_FADV_SEQUENTIAL &&
              FADVISE_WILLNEED == POSIX_FADV_WILLNEED && FADVISE_DONTNEED == POSIX_FADV_DONTNEED &&
              FADVISE_NOREUSE == POSIX_FADV_NOREUSE);

void fdadvise(int fd, off_t offset, off_t len, fadvice_t advice) {
  // posix_fadvise reports through its result, not errno; a refused hint
  // changes nothing for the caller.
  (void)posix_fadvise(fd, offset, len, advice);
}

void fadvise(FILE *fp, fadvice_t advice) {
  if (fp)
    fdadvise(fileno(fp), 0, 0, advice);
}
