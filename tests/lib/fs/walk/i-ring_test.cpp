/*
 * Checks a ring of four slots that pops the newest value first and whose push returns the
 * displaced value, or the init value when nothing is displaced.
 */
#include "i-ring.hpp"

#include <gtest/gtest.h>

namespace {

TEST(IRing, FifthPushDisplacesTheOldest) {
  I_ring r;
  i_ring_init(&r, -1);
  EXPECT_TRUE(i_ring_empty(&r));
  for (int v : {1, 2, 3, 4})
    EXPECT_EQ(i_ring_push(&r, v), -1);
  EXPECT_EQ(i_ring_push(&r, 5), 1);
  for (int v : {5, 4, 3, 2}) {
    EXPECT_FALSE(i_ring_empty(&r));
    EXPECT_EQ(i_ring_pop(&r), v);
  }
  EXPECT_TRUE(i_ring_empty(&r));
  // Used again after emptying, with a full turn of displacements.
  for (int v = 10; v < 20; v++)
    i_ring_push(&r, v);
  EXPECT_EQ(i_ring_pop(&r), 19);
  // The ring held 16 to 19 and the pop freed one slot, so 30 displaces nothing and 31 displaces
  // 16.
  EXPECT_EQ(i_ring_push(&r, 30), -1);
  EXPECT_EQ(i_ring_push(&r, 31), 16);
}

TEST(IRingDeath, PoppingAnEmptyRingAborts) {
  I_ring r;
  i_ring_init(&r, 0);
  EXPECT_DEATH(i_ring_pop(&r), "");
}

} // namespace
