#include "hash-pjw.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HashPjw, RotatesAndAddsSignedBytes) {
  struct Case {
    const char *string;
    size_t tablesize;
    size_t hash;
  } cases[] = {
      {"", 7, 0},
      {"a", 1000, 97},
      // ('a' << 9) + 'b' = 49762
      {"ab", 1000, 762},
      {"ab", 100000, 49762},
      // A byte of 255 counts as -1: (2^64 - 1) mod 7.
      {"\xff", 7, 1},
      // Rotation, not shifting: after eight more bytes 'a' has gone round
      // to bit 8 (72 - 64), and the ones sit 9 bits apart from bit 0 to 63.
      {"a\x01\x01\x01\x01\x01\x01\x01\x01", SIZE_MAX, (size_t(97) << 8) + 0x8040201008040201},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.string << "\" " << c.tablesize);
    EXPECT_EQ(hash_pjw(c.string, c.tablesize), c.hash);
  }
}

} // namespace
