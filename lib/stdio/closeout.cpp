#include "closeout.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "close-stream.hpp"
#include "error.hpp"
#include "exitfail.hpp"
#include "gettext.hpp"
#include "quotearg.hpp"

static const char *file_name = nullptr;
static bool ignore_EPIPE = false;

void close_stdout_set_file_name(const char *file) {
  file_name = file;
}

void close_stdout_set_ignore_EPIPE(bool ignore) {
  ignore_EPIPE = ignore;
}

void close_stdout(void) {
  if (close_stream(stdout) != 0 && !(ignore_EPIPE && errno == EPIPE)) {
    int close_errno = errno;
    const char *write_error = _("write error");
    if (file_name)
      error(0, close_errno, "%s: %s", quotearg_colon(file_name), write_error);
    else
      error(0, close_errno, "%s", write_error);
    // The other atexit handlers and stdio's own flushing would only write
    // more to streams already known to be broken.
    _exit(exit_failure);
  }

  // Nothing is printed about standard error: it is the stream that failed.
  if (close_stream(stderr) != 0)
    _exit(exit_failure);
}
