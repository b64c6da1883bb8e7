// Uniformly distributed random integers, without bias.
//
// randint_genmax(S, GENMAX) returns a number in 0..GENMAX, every value
// equally likely, reading from S's byte source only the bytes the range
// needs and keeping what a draw leaves unused for later draws (GENMAX 0
// reads nothing).  randint_new wraps a byte source (memory exhaustion ends
// the process); randint_all_new makes the byte source too (randread_new,
// null with errno when that fails).  randint_free wipes and frees the
// record only; randint_all_free also frees the byte source and returns
// randread_free's result with its errno.
#pragma once

#include "randread.hpp"

#include <cstdint>

typedef uint_least64_t randint;

struct randint_source;

[[nodiscard]] struct randint_source *randint_new(struct randread_source *source);
[[nodiscard]] struct randint_source *randint_all_new(const char *name, size_t bytes_bound);
[[nodiscard]] struct randread_source *randint_get_source(const struct randint_source *s);
[[nodiscard]] randint randint_genmax(struct randint_source *s, randint genmax);
void randint_free(struct randint_source *s);
int randint_all_free(struct randint_source *s);
