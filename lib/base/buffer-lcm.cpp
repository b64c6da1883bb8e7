/*
 * Euclid's algorithm finds the greatest common divisor, from which the multiple follows.
 */
#include "buffer-lcm.hpp"

size_t buffer_lcm(size_t a, size_t b, size_t lcm_max) {
  size_t size;
  if (!a) {
    size = b ? b : 8192;
  } else if (!b) {
    size = a;
  } else {
    size_t m = a, n = b;
    while (n) {
      size_t r = m % n;
      m = n;
      n = r;
    }
    size_t q = a / m;
    size_t lcm = q * b;
    // A wrapped q * b no longer divides back to q.
    if (lcm <= lcm_max && lcm / b == q)
      return lcm;
    size = a;
  }
  return size <= lcm_max ? size : lcm_max;
}
