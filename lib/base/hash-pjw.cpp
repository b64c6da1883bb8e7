#include "hash-pjw.hpp"

#include "bitrotate.hpp"

size_t hash_pjw(const void *x, size_t tablesize) {
  size_t h = 0;
  // Bytes of 128 and above count as negative, as they do where char is
  // signed; the sum wraps modulo 2^64.
  for (const signed char *s = static_cast<const signed char *>(x); *s; s++)
    h = rotl_sz(h, 9) + size_t(*s);
  return h % tablesize;
}
