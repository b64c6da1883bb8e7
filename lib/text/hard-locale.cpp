/*
 * Asks setlocale for the current name, which changes nothing, and compares it.
 */
#include "hard-locale.hpp"

#include <clocale>
#include <cstring>

bool hard_locale(int category) {
  const char *name = setlocale(category, nullptr);
  if (!name)
    return true;
  return strcmp(name, "C") != 0 && strcmp(name, "POSIX") != 0;
}
