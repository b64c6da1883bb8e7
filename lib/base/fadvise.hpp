// Access-pattern advice to the kernel.
//
// fdadvise(FD, OFFSET, LEN, ADVICE) passes ADVICE for the LEN bytes at
// OFFSET of FD (LEN 0: to the end) to posix_fadvise; fadvise(FP, ADVICE)
// advises on the whole file of a stream and does nothing for a null one.
// Advice is only a hint, so neither reports failure or changes errno.
#pragma once

#include <cstdio>
#include <sys/types.h>

enum fadvice_t {
  FADVISE_NORMAL = 0,
  FADVISE_RANDOM = 1,
  FADVISE_SEQUENTIAL = 2,
  FADVISE_WILLNEED = 3,
  FADVISE_DONTNEED = 4,
  FADVISE_NOREUSE = 5,
};

void fdadvise(int fd, off_t offset, off_t len, fadvice_t advice);
void fadvise(FILE *fp, fadvice_t advice);
