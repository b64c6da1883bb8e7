#include "cycle-check.hpp"

#include <cstdlib>

namespace {

// Any value will do; it only tells a prepared state from stray memory.
constexpr int cc_magic = 9827862;

bool same_dir(const struct dev_ino &di, const struct stat *sb) {
  return di.st_ino == sb->st_ino && di.st_dev == sb->st_dev;
}

} // namespace

void cycle_check_init(struct cycle_check_state *state) {
  state->chdir_counter = 0;
  state->magic = cc_magic;
}

bool cycle_check(struct cycle_check_state *state, const struct stat *sb) {
  if (state->magic != cc_magic)
    abort();

  // Before the first directory there is nothing remembered to compare with.
  if (state->chdir_counter && same_dir(state->dev_ino, sb))
    return true;

  if (is_zero_or_power_of_two(++state->chdir_counter)) {
    // A wrapped counter can no longer promise anything; call it a cycle.
    if (state->chdir_counter == 0)
      return true;
    state->dev_ino.st_dev = sb->st_dev;
    state->dev_ino.st_ino = sb->st_ino;
  }
  return false;
}

void cycle_check_reflect_chdir_up(struct cycle_check_state *state, const struct stat *parent,
                                  const struct stat *left) {
  if (state->chdir_counter == 0)
    abort();
  if (same_dir(state->dev_ino, left)) {
    state->dev_ino.st_dev = parent->st_dev;
    state->dev_ino.st_ino = parent->st_ino;
  }
}
