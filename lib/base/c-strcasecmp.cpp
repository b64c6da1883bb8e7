/*
 * Folds both strings byte by byte until they differ or end.
 */
#include "c-strcasecmp.hpp"

#include "c-ctype.hpp"

int c_strcasecmp(const char *s1, const char *s2) {
  if (s1 == s2)
    return 0;
  auto p1 = reinterpret_cast<const unsigned char *>(s1);
  auto p2 = reinterpret_cast<const unsigned char *>(s2);
  int c1, c2;
  do {
    c1 = c_tolower(*p1++);
    c2 = c_tolower(*p2++);
    // When s2 ends first, c1 differs from its NUL.
    if (c1 == '\0')
      break;
  } while (c1 == c2);
  return c1 - c2;
}
