#include "strintcmp.hpp"

#include <cstddef>

namespace {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

const char *skip_zeros(const char *s) {
  while (*s == '0')
    ++s;
  return s;
}

size_t count_digits(const char *s) {
  size_t n = 0;
  while (is_digit(s[n]))
    ++n;
  return n;
}

// Compares two digit strings without leading zeros by magnitude: the longer
// one is greater, and between equal lengths the first differing digit
// decides.
int compare_magnitudes(const char *a, const char *b) {
  while (*a == *b && is_digit(*a)) {
    ++a;
    ++b;
  }
  int d = static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  size_t la = count_digits(a);
  size_t lb = count_digits(b);
  if (la != lb)
    return la < lb ? -1 : 1;
  return la == 0 ? 0 : d;
}

} // namespace

int strintcmp(const char *a, const char *b) {
  bool a_negative = *a == '-';
  bool b_negative = *b == '-';
  const char *ma = skip_zeros(a + a_negative);
  const char *mb = skip_zeros(b + b_negative);

  if (a_negative && b_negative)
    return compare_magnitudes(mb, ma);
  if (a_negative) {
    // Any nonzero negative is below every non-negative; -0 is 0.
    if (is_digit(*ma))
      return -1;
    return is_digit(*mb) ? -1 : 0;
  }
  if (b_negative) {
    if (is_digit(*mb))
      return 1;
    return is_digit(*ma) ? 1 : 0;
  }
  return compare_magnitudes(ma, mb);
}
