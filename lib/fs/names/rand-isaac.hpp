// The ISAAC64 pseudo-random generator.
//
// isaac_seed turns the 256 words already in S->m into a generator state
// (ISAAC64's initialisation with those words as its seed; a, b and c
// start at 0) without generating output.  isaac_refill runs one generation
// pass and writes the next 256 words (2048 bytes) to RESULT, in generation
// order.  Neither can fail.  The generator is not for secrets: its callers
// need names that are hard to guess, not keys.
#pragma once

#include <cstdint>

typedef uint_least64_t isaac_word;

enum { ISAAC_BITS_LOG = 8, ISAAC_WORDS = 1 << ISAAC_BITS_LOG, ISAAC_BYTES = ISAAC_WORDS * 8 };

struct isaac_state {
  isaac_word m[ISAAC_WORDS];
  isaac_word a, b, c;
};

void isaac_seed(struct isaac_state *s);
void isaac_refill(struct isaac_state *s, isaac_word result[ISAAC_WORDS]);
