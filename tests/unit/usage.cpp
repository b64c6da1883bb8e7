// The programs supply usage(); the unit-test binary gets this one, which
// shows that library code (such as the default argmatch_die) reached it,
// and with which status.
#include <cstdio>
#include <cstdlib>

void usage(int status) {
  fprintf(stderr, "usage(%d)\n", status);
  exit(status);
}
