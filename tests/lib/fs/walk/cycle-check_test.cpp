#include "cycle-check.hpp"

#include <gtest/gtest.h>

namespace {

struct stat dir(ino_t ino, dev_t dev = 1) {
  struct stat st {};
  st.st_ino = ino;
  st.st_dev = dev;
  return st;
}

TEST(CycleCheck, PowersOfTwo) {
  for (uintmax_t i : {0, 1, 2, 4, 1024})
    EXPECT_TRUE(is_zero_or_power_of_two(i)) << i;
  for (uintmax_t i : {3, 6, 1023})
    EXPECT_FALSE(is_zero_or_power_of_two(i)) << i;
}

// The directory entered 4th is remembered, so entering it a 5th time is
// the first sure cycle.
TEST(CycleCheck, RemembersCheckpoints) {
  cycle_check_state s;
  cycle_check_init(&s);
  const ino_t seq[] = {10, 11, 12, 12, 12};
  for (int i = 0; i < 5; i++) {
    struct stat st = dir(seq[i]);
    EXPECT_EQ(cycle_check(&s, &st), i == 4) << i;
  }
  // Another device is another directory.
  cycle_check_init(&s);
  struct stat a = dir(10, 1), b = dir(10, 2);
  EXPECT_FALSE(cycle_check(&s, &a));
  EXPECT_FALSE(cycle_check(&s, &b));
}

// Climbing out of the remembered directory remembers its parent instead,
// so a sibling with the same identity is no cycle.
TEST(CycleCheck, ReflectsClimbs) {
  cycle_check_state s;
  cycle_check_init(&s);
  struct stat a = dir(1), b = dir(2);
  EXPECT_FALSE(cycle_check(&s, &a));
  EXPECT_FALSE(cycle_check(&s, &b));
  cycle_check_reflect_chdir_up(&s, &a, &b);
  EXPECT_TRUE(cycle_check(&s, &a));
}

TEST(CycleCheck, WrappedCounterIsACycle) {
  cycle_check_state s;
  cycle_check_init(&s);
  s.chdir_counter = UINTMAX_MAX;
  s.dev_ino = {99, 9};
  struct stat a = dir(1);
  EXPECT_TRUE(cycle_check(&s, &a));
}

TEST(CycleCheckDeath, UninitialisedOrNoDescent) {
  cycle_check_state s{};
  struct stat a = dir(1);
  EXPECT_DEATH((void)cycle_check(&s, &a), "");
  cycle_check_init(&s);
  EXPECT_DEATH(cycle_check_reflect_chdir_up(&s, &a, &a), "");
}

} // namespace
