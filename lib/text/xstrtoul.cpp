#include "xstrtoul.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Multiplies *x by scale; on overflow *x becomes ULONG_MAX.
int scale_by(unsigned long *x, unsigned long scale) {
  unsigned long product;
  if (__builtin_mul_overflow(*x, scale, &product)) {
    *x = ULONG_MAX;
    return LONGINT_OVERFLOW;
  }
  *x = product;
  return LONGINT_OK;
}

int scale_by_power(unsigned long *x, unsigned long base, int power) {
  int err = LONGINT_OK;
  while (power-- > 0)
    err |= scale_by(x, base);
  return err;
}

bool has_char(const char *set, char c) {
  return c != '\0' && strchr(set, c) != nullptr;
}

// The letters after which a second suffix letter ("B", "D" or "iB") may
// choose between powers of 1000 and of 1024.
bool takes_base_suffix(char c) {
  return has_char("EGKMPTYZgkmt", c);
}

} // namespace

strtol_error xstrtoul(const char *s, char **ptr, int strtol_base, unsigned long *val,
                      const char *valid_suffixes) {
  // A base outside 0..36 is a programming error of the caller.
  if (strtol_base < 0 || strtol_base > 36)
    abort();

  char *t_ptr;
  char **p = ptr ? ptr : &t_ptr;
  errno = 0;

  // strtoul quietly negates a negative number; an unsigned value must not
  // be written with a sign.
  const char *q = s;
  while (isspace(static_cast<unsigned char>(*q)))
    q++;
  if (*q == '-')
    return LONGINT_INVALID;

  unsigned long tmp = strtoul(s, p, strtol_base);
  int err = LONGINT_OK;

  if (*p == s) {
    // A bare suffix means one unit of it ("k" is 1024).
    if (valid_suffixes && has_char(valid_suffixes, **p))
      tmp = 1;
    else
      return LONGINT_INVALID;
  } else if (errno != 0) {
    if (errno != ERANGE)
      return LONGINT_INVALID;
    err = LONGINT_OVERFLOW;
  }

  if (!valid_suffixes || **p == '\0') {
    *val = tmp;
    return static_cast<strtol_error>(err);
  }

  if (!has_char(valid_suffixes, **p)) {
    *val = tmp;
    return static_cast<strtol_error>(err | LONGINT_INVALID_SUFFIX_CHAR);
  }

  unsigned long base = 1024;
  int suffix_len = 1;
  if (strchr(valid_suffixes, '0') && takes_base_suffix(**p)) {
    if ((*p)[1] == 'i' && (*p)[2] == 'B') {
      suffix_len += 2;
    } else if ((*p)[1] == 'B' || (*p)[1] == 'D') {
      base = 1000;
      suffix_len++;
    }
  }

  int overflow;
  switch (**p) {
  case 'b':
    overflow = scale_by(&tmp, 512);
    break;
  case 'B':
    overflow = scale_by(&tmp, 1024);
    break;
  case 'c':
    overflow = LONGINT_OK;
    break;
  case 'w':
    overflow = scale_by(&tmp, 2);
    break;
  case 'K':
  case 'k':
    overflow = scale_by_power(&tmp, base, 1);
    break;
  case 'M':
  case 'm':
    overflow = scale_by_power(&tmp, base, 2);
    break;
  case 'G':
  case 'g':
    overflow = scale_by_power(&tmp, base, 3);
    break;
  case 'T':
  case 't':
    overflow = scale_by_power(&tmp, base, 4);
    break;
  case 'P':
    overflow = scale_by_power(&tmp, base, 5);
    break;
  case 'E':
    overflow = scale_by_power(&tmp, base, 6);
    break;
  case 'Z':
    overflow = scale_by_power(&tmp, base, 7);
    break;
  case 'Y':
    overflow = scale_by_power(&tmp, base, 8);
    break;
  default:
    // Allowed by the caller, but without a meaning here.
    *val = tmp;
    return static_cast<strtol_error>(err | LONGINT_INVALID_SUFFIX_CHAR);
  }
  err |= overflow;
  *p += suffix_len;
  if (**p != '\0')
    err |= LONGINT_INVALID_SUFFIX_CHAR;

  *val = tmp;
  return static_cast<strtol_error>(err);
}
