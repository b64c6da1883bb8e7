#include "closein.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "close-stream.hpp"
#include "closeout.hpp"
#include "error.hpp"
#include "exitfail.hpp"
#include "fflush.hpp"
#include "freadahead.hpp"
#include "fseeko.hpp"
#include "gettext.hpp"
#include "quotearg.hpp"

static const char *file_name = nullptr;

void close_stdin_set_file_name(const char *file) {
  file_name = file;
}

void close_stdin(void) {
  bool fail = false;
  int fail_errno = 0;

  // Buffered but unconsumed input goes back to the file when it can: the
  // seek tells whether it can, the flush moves the descriptor's offset.
  if (freadahead(stdin) > 0 && rpl_fseeko(stdin, 0, SEEK_CUR) == 0 && rpl_fflush(stdin) != 0) {
    fail = true;
    fail_errno = errno;
  }
  if (close_stream(stdin) != 0) {
    fail = true;
    fail_errno = errno;
  }

  if (fail) {
    const char *close_error = _("error closing file");
    if (file_name)
      error(0, fail_errno, "%s: %s", quotearg_colon(file_name), close_error);
    else
      error(0, fail_errno, "%s", close_error);
  }

  close_stdout();

  if (fail)
    _exit(exit_failure);
}
