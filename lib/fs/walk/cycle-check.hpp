// Constant-memory detection of a directory that leads back to itself.
//
// A walker calls cycle_check with the status of each directory it enters,
// in order.  The detector remembers the directories entered 1st, 2nd, 4th,
// 8th and so on, and cycle_check returns true as soon as a remembered
// directory is entered again, or when the count of entered directories
// wraps: in either case a cycle is certain.  A walker that climbs out of a
// directory calls cycle_check_reflect_chdir_up with the parent's and the
// left directory's status, so that the remembered directory stays an
// ancestor of the current one.  Using a state that cycle_check_init has not
// prepared, or reflecting a climb before any descent, aborts.
//
//   is_zero_or_power_of_two: 0 1 2 4 => true   3 6 => false
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

struct dev_ino {
  ino_t st_ino;
  dev_t st_dev;
};

struct cycle_check_state {
  struct dev_ino dev_ino;
  uintmax_t chdir_counter;
  int magic;
};

void cycle_check_init(struct cycle_check_state *state);
[[nodiscard]] bool cycle_check(struct cycle_check_state *state, const struct stat *sb);
void cycle_check_reflect_chdir_up(struct cycle_check_state *state, const struct stat *parent,
                                  const struct stat *left);

[[nodiscard]] constexpr bool is_zero_or_power_of_two(uintmax_t i) {
  return (i & (i - 1)) == 0;
}
