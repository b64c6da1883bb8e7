/*
 * Hands out the C library's own pointer, which the caller must not free.
 */
#include "getprogname.hpp"

#include <cerrno>

const char *getprogname(void) {
  return program_invocation_short_name;
}
