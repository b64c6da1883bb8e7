#include "close-stream.hpp"

#include <cerrno>
#include <stdio_ext.h>

#include "fclose.hpp"

int close_stream(FILE *stream) {
  bool some_pending = __fpending(stream) != 0;
  bool prev_fail = ferror(stream) != 0;
  bool fclose_fail = rpl_fclose(stream) != 0;

  // EBADF with nothing written means the descriptor was closed from the
  // start, which is not an error of this program.
  if (prev_fail || (fclose_fail && (some_pending || errno != EBADF))) {
    if (!fclose_fail)
      errno = 0;
    return EOF;
  }
  return 0;
}
