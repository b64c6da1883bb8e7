// A string hash for hash tables, after P. J. Weinberger's.
//
// hash_pjw(x, tablesize) hashes the NUL-terminated string x into
// [0, tablesize); tablesize must be nonzero.  Each byte is taken as a signed
// char, so bytes 128 to 255 count as negative: "\xFF" with table size 7
// gives (2^64 - 1) mod 7 = 1.
#pragma once

#include <cstddef>

[[nodiscard]] size_t hash_pjw(const void *x, size_t tablesize);
