// Allocate or die.
//
// Every function here returns usable memory or does not return: on
// allocation failure, or when n * s does not fit in a signed 64-bit value
// ("oversized"), it calls xalloc_die.  The exceptions, both for size 0:
// xmalloc(0) may return null, and xrealloc(p, 0) with p non-null frees p and
// returns null.  x2nrealloc grows an array of *pn elements of size s by half
// plus one (starting at 128 bytes' worth when p is null and *pn is 0) and
// stores the new count in *pn.
#pragma once

#include <cstddef>

#include "xalloc-die.hpp"

[[nodiscard]] void *xmalloc(size_t n);
[[nodiscard]] char *xcharalloc(size_t n);
[[nodiscard]] void *xzalloc(size_t s);
[[nodiscard]] void *xcalloc(size_t n, size_t s);
[[nodiscard]] void *xnmalloc(size_t n, size_t s);
[[nodiscard]] void *xrealloc(void *p, size_t n);
[[nodiscard]] void *xnrealloc(void *p, size_t n, size_t s);
[[nodiscard]] void *x2nrealloc(void *p, size_t *pn, size_t s);
[[nodiscard]] void *x2realloc(void *p, size_t *pn);
[[nodiscard]] void *xmemdup(const void *p, size_t s);
[[nodiscard]] char *xstrdup(const char *string);

// Makes allocation failures inside the C++ standard library end the process
// the same way ("memory exhausted").  Called once at the start of main.
void xalloc_set_new_handler(void);
