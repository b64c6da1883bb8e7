#include "rand-isaac.hpp"

#include <cstddef>

namespace {

constexpr isaac_word golden_ratio = 0x9e3779b97f4a7c13;

struct mix_vars {
  isaac_word v[8];
};

// ISAAC64's mixing of its eight initialisation variables.
constexpr void mix(isaac_word &a, isaac_word &b, isaac_word &c, isaac_word &d, isaac_word &e,
                   isaac_word &f, isaac_word &g, isaac_word &h) {
  a -= e, f ^= h >> 9, h += a;
  b -= f, g ^= a << 9, a += b;
  c -= g, h ^= b >> 23, b += c;
  d -= h, a ^= c << 15, c += d;
  e -= a, b ^= d >> 14, d += e;
  f -= b, c ^= e << 20, e += f;
  g -= c, d ^= f >> 17, f += g;
  h -= d, e ^= g << 14, g += h;
}

constexpr void mix(mix_vars &x) {
  mix(x.v[0], x.v[1], x.v[2], x.v[3], x.v[4], x.v[5], x.v[6], x.v[7]);
}

// The golden ratio in all eight variables, mixed four times: a constant,
// worked out by the compiler.
constexpr mix_vars initial_mix() {
  mix_vars x{};
  for (isaac_word &w : x.v)
    w = golden_ratio;
  for (int i = 0; i < 4; i++)
    mix(x);
  return x;
}
constexpr mix_vars seed_start = initial_mix();

// The word of M that bits 3 to 10 of X select.
inline isaac_word ind(const isaac_word *m, isaac_word x) {
  return m[(x >> 3) & (ISAAC_WORDS - 1)];
}

} // namespace

void isaac_seed(struct isaac_state *s) {
  mix_vars x = seed_start;
  // Two passes, the second spreading every seed word over the whole state.
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < ISAAC_WORDS; i += 8) {
      for (int j = 0; j < 8; j++)
        x.v[j] += s->m[i + j];
      mix(x);
      for (int j = 0; j < 8; j++)
        s->m[i + j] = x.v[j];
    }
  }
  s->a = s->b = s->c = 0;
}

void isaac_refill(struct isaac_state *s, isaac_word result[ISAAC_WORDS]) {
  isaac_word a = s->a;
  isaac_word b = s->b + ++s->c;
  isaac_word *m = s->m;
  constexpr int half = ISAAC_WORDS / 2;

  // Word I is combined with the word half the state away; the accumulator
  // goes through a cycle of four transformations.
  for (int i = 0; i < ISAAC_WORDS; i++) {
    switch (i % 4) {
    case 0:
      a = ~(a ^ (a << 21));
      break;
    case 1:
      a ^= a >> 5;
      break;
    case 2:
      a ^= a << 12;
      break;
    default:
      a ^= a >> 33;
      break;
    }
    isaac_word x = m[i];
    a += m[(i + half) % ISAAC_WORDS];
    isaac_word y = ind(m, x) + a + b;
    m[i] = y;
    b = ind(m, y >> ISAAC_BITS_LOG) + x;
    result[i] = b;
  }
  s->a = a;
  s->b = b;
}
