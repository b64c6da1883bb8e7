#include "randint.hpp"

#include "scoped.hpp"
#include "xmalloc.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>

struct randint_source {
  struct randread_source *source;
  // A random number not yet used, uniform over 0..randmax; randmax 0
  // means that nothing is held.
  randint randnum;
  randint randmax;
};

namespace {

constexpr randint shift_left(randint x) {
  return x << CHAR_BIT;
}

} // namespace

struct randint_source *randint_new(struct randread_source *source) {
  auto s = static_cast<randint_source *>(xmalloc(sizeof(randint_source)));
  s->source = source;
  s->randnum = s->randmax = 0;
  return s;
}

struct randint_source *randint_all_new(const char *name, size_t bytes_bound) {
  struct randread_source *source = randread_new(name, bytes_bound);
  return source != nullptr ? randint_new(source) : nullptr;
}

struct randread_source *randint_get_source(const struct randint_source *s) {
  return s->source;
}

randint randint_genmax(struct randint_source *s, randint genmax) {
  randint randnum = s->randnum;
  randint randmax = s->randmax;
  randint choices = genmax + 1;

  for (;;) {
    if (randmax < genmax) {
      // Just enough bytes to cover the range.
      size_t i = 0;
      randint rmax = randmax;
      unsigned char buf[sizeof(randint)];
      do {
        rmax = shift_left(rmax) + UCHAR_MAX;
        i++;
      } while (rmax < genmax);
      randread(s->source, buf, i);
      i = 0;
      do {
        randnum = shift_left(randnum) + buf[i];
        randmax = shift_left(randmax) + UCHAR_MAX;
        i++;
      } while (randmax < genmax);
    }

    if (randmax == genmax) {
      s->randnum = s->randmax = 0;
      return randnum;
    }

    // Only the values up to the last whole multiple of CHOICES are fair;
    // a draw above them is reduced and topped up.
    randint excess_choices = randmax - genmax;
    randint unusable_choices = excess_choices % choices;
    randint last_usable_choice = randmax - unusable_choices;
    randint reduced_randnum = randnum % choices;
    if (randnum <= last_usable_choice) {
      s->randnum = randnum / choices;
      s->randmax = excess_choices / choices;
      return reduced_randnum;
    }
    randnum = reduced_randnum;
    randmax = unusable_choices - 1;
  }
}

void randint_free(struct randint_source *s) {
  explicit_bzero(s, sizeof *s);
  free(s);
}

int randint_all_free(struct randint_source *s) {
  int r = randread_free(s->source);
  errno_saver keep;
  randint_free(s);
  return r;
}
