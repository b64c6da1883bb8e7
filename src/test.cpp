// Placeholder main for the test program; the evaluator replaces it.
#include "progname.hpp"

int main(int, char **argv) {
  set_program_name(argv[0]);
  return 1;
}
