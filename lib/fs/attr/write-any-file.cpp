#include "write-any-file.hpp"

#include <unistd.h>

bool can_write_any_file(void) {
  static bool initialized;
  static bool can_write;
  if (!initialized) {
    can_write = geteuid() == 0;
    initialized = true;
  }
  return can_write;
}
