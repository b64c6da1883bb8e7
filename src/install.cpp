// Placeholder main for install; the command line replaces it.
#include "progname.hpp"

int main(int, char **argv) {
  set_program_name(argv[0]);
  return 0;
}
