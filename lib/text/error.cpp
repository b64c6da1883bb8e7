#include "error.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// The POSIX strerror_r, which reports an unknown error number as a failure
// instead of inventing a text for it.
extern "C" int __xpg_strerror_r(int errnum, char *buf, size_t buflen) noexcept;

extern "C" {
void (*error_print_progname)(void) = nullptr;
unsigned int error_message_count = 0;
}

void (*error_prepare_hook)(void) = nullptr;

void print_errno_message(int errnum) {
  char buf[1024];
  const char *text = __xpg_strerror_r(errnum, buf, sizeof buf) == 0 ? buf : "Unknown system error";
  fprintf(stderr, ": %s", text);
}

extern "C" void error(int status, int errnum, const char *format, ...) {
  if (error_prepare_hook)
    error_prepare_hook();

  // Output already produced comes before the diagnostic.  Flushing a stream
  // whose descriptor is closed would only mark it as failed.
  if (fcntl(STDOUT_FILENO, F_GETFL) >= 0)
    fflush(stdout);

  if (error_print_progname)
    error_print_progname();
  else
    fprintf(stderr, "%s: ", program_invocation_short_name);

  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);

  ++error_message_count;
  if (errnum)
    print_errno_message(errnum);
  putc('\n', stderr);
  fflush(stderr);
  if (status)
    exit(status);
}
