#include "system.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DotOrDotdot, Table) {
  struct Row {
    const char *name;
    bool want;
  };
  constexpr Row rows[] = {{".", true},   {"..", true},   {"./", true}, {"../", true},
                          {".a", false}, {"...", false}, {"a", false}, {"", false}};
  for (const Row &r : rows)
    EXPECT_EQ(dot_or_dotdot(r.name), r.want) << r.name;
}

TEST(PtrAlign, RoundsUp) {
  alignas(64) char buf[256] = {};
  EXPECT_EQ(ptr_align(buf, 64), buf);
  EXPECT_EQ(ptr_align(buf + 1, 64), buf + 64);
  EXPECT_EQ(ptr_align(buf + 63, 64), buf + 64);
  EXPECT_EQ(ptr_align(buf + 65, 64), buf + 128);
}

// Every byte counts, whatever the length and wherever the nonzero byte is:
// a length that is a multiple of 16 must not be judged by comparing the
// buffer with itself.
TEST(IsNul, FindsAnyNonzeroByte) {
  static unsigned char buf[8192];
  EXPECT_TRUE(is_nul(buf, 0));
  EXPECT_TRUE(is_nul(buf, 17));
  for (size_t len : {1, 15, 16, 17, 31, 32, 33, 512, 4096, 8192}) {
    EXPECT_TRUE(is_nul(buf, len)) << len;
    for (size_t at : {size_t(0), size_t(1), len / 2, len - 16 < len ? len - 16 : 0, len - 1}) {
      if (at >= len)
        continue;
      buf[at] = 1;
      EXPECT_FALSE(is_nul(buf, len)) << len << " at " << at;
      buf[at] = 0;
    }
  }
  memset(buf, 0xff, 4096);
  EXPECT_FALSE(is_nul(buf, 4096));
  EXPECT_FALSE(is_nul(buf, 512));
  memset(buf, 0, 4096);
}

} // namespace
