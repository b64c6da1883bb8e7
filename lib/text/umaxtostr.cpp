/*
 * Produces digits backwards, lowest first.
 */
#include "umaxtostr.hpp"

char *umaxtostr(uintmax_t i, char *buf) {
  char *p = buf + UMAXTOSTR_BUFSIZE - 1;
  *p = '\0';
  // Runs once even for 0, giving "0".
  do
    *--p = static_cast<char>('0' + i % 10);
  while ((i /= 10) != 0);
  return p;
}
