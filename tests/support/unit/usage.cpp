// The programs hand their usage() to the library at start-up; the unit-test
// binaries hand over this one, which shows that library code (such as the
// default argmatch_die) reached it, and with which status.
#include <cstdio>
#include <cstdlib>

#include "argmatch.hpp"

namespace {

void usage(int status) {
  fprintf(stderr, "usage(%d)\n", status);
  exit(status);
}

[[maybe_unused]] const bool usage_registered = (argmatch_usage = usage, true);

} // namespace
