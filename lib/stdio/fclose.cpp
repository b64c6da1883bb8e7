/*
 * Flushes first, so that rpl_fflush can reposition the input, and still closes the stream when the
 * flush failed.
 */
#include "fclose.hpp"

#include <cerrno>
#include <stdio_ext.h>
#include <unistd.h>

#include "fflush.hpp"

int rpl_fclose(FILE *fp) {
  int fd = fileno(fp);
  if (fd < 0)
    return fclose(fp);

  bool flush_failed = false;
  int flush_errno = 0;
  if ((!__freading(fp) || lseek(fd, 0, SEEK_CUR) != -1) && rpl_fflush(fp) != 0) {
    flush_failed = true;
    // The fclose below may change errno, so the flush's value is kept here.
    flush_errno = errno;
  }
  int result = fclose(fp);
  if (flush_failed) {
    errno = flush_errno;
    return EOF;
  }
  return result;
}
