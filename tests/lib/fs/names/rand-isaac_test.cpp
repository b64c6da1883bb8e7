#include "rand-isaac.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The published ISAAC64 reference output: the seed all zeros, the words of
// the first block printed after initialisation (the reference
// initialisation generates one block of its own, so it is our second).
TEST(Isaac64, ReferenceVectors) {
  isaac_state s;
  memset(&s, 0, sizeof s);
  isaac_seed(&s);
  EXPECT_EQ(s.a, 0u);
  EXPECT_EQ(s.b, 0u);
  EXPECT_EQ(s.c, 0u);
  isaac_word r[ISAAC_WORDS];
  isaac_refill(&s, r);
  isaac_refill(&s, r);
  const isaac_word want[] = {
      0x12a8f216af9418c2, 0xd4490ad526f14431, 0xb49c3b3995091a36, 0x5b45e522e4b1b4ef,
      0xa1e9300cd8520548, 0x49787fef17af9924, 0x03219a39ee587a30, 0xebe9ea2adf4321c7,
      0x804456af10f5fb53, 0xd74bbe77e6116ac7, 0x7c0828dd624ec390, 0x14a195640116f336,
      0x2eab8ca63ce802d7, 0xc6e57a78fbd986e0, 0x58efc10b06a2068d, 0xabeeddb2dde06ff1,
  };
  for (size_t i = 0; i < std::size(want); i++)
    EXPECT_EQ(r[i], want[i]) << i;
  EXPECT_EQ(s.c, 2u);
}

// Every seed word counts: one changed bit changes the whole first block.
TEST(Isaac64, SeedWordsAllMatter) {
  isaac_word base[ISAAC_WORDS];
  for (int flip : {-1, 0, 255}) {
    isaac_state s;
    memset(&s, 0, sizeof s);
    if (flip >= 0)
      s.m[flip] = 1;
    isaac_seed(&s);
    isaac_word r[ISAAC_WORDS];
    isaac_refill(&s, r);
    if (flip < 0) {
      memcpy(base, r, sizeof r);
      continue;
    }
    int same = 0;
    for (int i = 0; i < ISAAC_WORDS; i++)
      same += r[i] == base[i];
    EXPECT_EQ(same, 0) << flip;
  }
}

} // namespace
