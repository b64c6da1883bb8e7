#include "progname.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char *program_name = nullptr;

void set_program_name(const char *argv0) {
  if (argv0 == nullptr) {
    // No stdio here: the program has not set anything up yet.
    static constexpr char msg[] = "A NULL argv[0] was passed through an exec system call.\n";
    ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    abort();
  }

  const char *slash = strrchr(argv0, '/');
  const char *base = slash ? slash + 1 : argv0;
  // A libtool-style wrapper runs DIR/.libs/NAME or DIR/.libs/lt-NAME.
  if (base - argv0 >= 7 && strncmp(base - 7, "/.libs/", 7) == 0) {
    argv0 = base;
    if (strncmp(base, "lt-", 3) == 0) {
      argv0 = base + 3;
      program_invocation_short_name = const_cast<char *>(argv0);
    }
  }
  program_name = argv0;
  program_invocation_name = const_cast<char *>(argv0);
}
