/*
 * Wraps the C allocator so that failure ends in xalloc_die rather than a null return. Array sizes
 * are checked before multiplying, so the product passed on to xmalloc or xrealloc cannot have
 * wrapped.
 */
#include "xmalloc.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// n * s does not fit in a signed 64-bit value (or the product overflows).
bool oversized(size_t n, size_t s) {
  size_t product;
  return __builtin_mul_overflow(n, s, &product) || product > size_t(INT64_MAX);
}

} // namespace

void *xmalloc(size_t n) {
  void *p = malloc(n);
  if (!p && n != 0)
    xalloc_die();
  return p;
}

char *xcharalloc(size_t n) { return static_cast<char *>(xmalloc(n)); }

void *xzalloc(size_t s) { return memset(xmalloc(s), 0, s); }

void *xcalloc(size_t n, size_t s) {
  if (oversized(n, s))
    xalloc_die();
  void *p = calloc(n, s);
  if (!p)
    xalloc_die();
  return p;
}

void *xnmalloc(size_t n, size_t s) {
  if (oversized(n, s))
    xalloc_die();
  return xmalloc(n * s);
}

void *xrealloc(void *p, size_t n) {
  // What realloc does with size 0 varies between C libraries, so p is freed explicitly.
  if (n == 0 && p) {
    free(p);
    return nullptr;
  }
  void *r = realloc(p, n);
  if (!r && n != 0)
    xalloc_die();
  return r;
}

void *xnrealloc(void *p, size_t n, size_t s) {
  if (oversized(n, s))
    xalloc_die();
  return xrealloc(p, n * s);
}

void *x2nrealloc(void *p, size_t *pn, size_t s) {
  size_t n = *pn;
  if (!p) {
    if (n == 0) {
      // 128 bytes is the initial small allocation.
      n = 128 / s;
      // Elements over 128 bytes give a quotient of 0, so start with one.
      n += !n;
    }
    if (oversized(n, s))
      xalloc_die();
  } else {
    // This bound keeps the grown count times s within INT64_MAX, so oversized is not needed; 8
    // elements grow to 8 + 4 + 1 = 13.
    if (n >= size_t(6148914691236517204) / s)
      xalloc_die();
    n += n / 2 + 1;
  }
  *pn = n;
  return xrealloc(p, n * s);
}

void *x2realloc(void *p, size_t *pn) { return x2nrealloc(p, pn, 1); }

void *xmemdup(const void *p, size_t s) { return memcpy(xmalloc(s), p, s); }

char *xstrdup(const char *string) {
  return static_cast<char *>(xmemdup(string, strlen(string) + 1));
}

void xalloc_set_new_handler(void) { std::set_new_handler(xalloc_die); }
