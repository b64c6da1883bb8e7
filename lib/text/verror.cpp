/*
 * Turns a va_list into one allocated string for error, then frees it.
 */
#include "verror.hpp"

#include <cerrno>
#include <cstdlib>

#include "error.hpp"
#include "xvasprintf.hpp"

void verror(int status, int errnum, const char *format, va_list args) {
  char *message = xvasprintf(format, args);
  if (!message) {
    error(0, errno, "%s", "unable to display error message");
    abort();
  }
  // Any % inside message stays literal here.
  error(status, errnum, "%s", message);
  free(message);
}
