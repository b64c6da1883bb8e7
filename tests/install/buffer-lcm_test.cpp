/*
 * Checks the helpers that size, align and scan copy buffers. Tables pin down the common buffer
 * size for two block sizes and the fallback for unusable st_blksize values; the other two tests
 * probe pointer rounding and the search for a nonzero byte.
 */
#include "buffer-lcm.hpp"
#include "ioblksize.hpp"
#include "system.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(BufferLcm, Table) {
  struct Row {
    size_t a, b, lcm_max, want;
  };
  // A zero size yields to the other one, and two zeros to 8192, within the maximum. For 6 and 4
  // the result is 12; when the maximum is 10 that is too large and 6 is used, and when it is 5 the
  // maximum itself.
  constexpr Row rows[] = {
      {0, 0, 1 << 20, 8192},
      {0, 0, 4096, 4096},
      {0, 512, 1 << 20, 512},
      {512, 0, 1 << 20, 512},
      {4096, 131072, 131072, 131072},
      {6, 4, 100, 12},
      {6, 4, 10, 6},
      {6, 4, 5, 5},
      {SIZE_MAX / 2, SIZE_MAX / 3, SIZE_MAX, SIZE_MAX / 2}, // the lcm overflows
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.a) + " " + std::to_string(r.b) + " " + std::to_string(r.lcm_max));
    EXPECT_EQ(buffer_lcm(r.a, r.b, r.lcm_max), r.want);
  }
}

TEST(IoBlksize, UsableBlockSizeOrTheFloor) {
  struct Row {
    blksize_t blksize;
    size_t usable, io;
  };
  // Zero, negative and 2^62 count as unusable and become 512, while 2^61 still passes. The I/O
  // size never falls below IO_BUFSIZE.
  constexpr Row rows[] = {
      {4096, 4096, IO_BUFSIZE},
      {0, 512, IO_BUFSIZE},
      {-1, 512, IO_BUFSIZE},
      {1 << 20, 1 << 20, 1 << 20},
      {blksize_t(1) << 61, size_t(1) << 61, size_t(1) << 61},
      {blksize_t(1) << 62, 512, IO_BUFSIZE},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.blksize));
    struct stat st {};
    st.st_blksize = r.blksize;
    EXPECT_EQ(st_blksize_usable(st), r.usable);
    EXPECT_EQ(io_blksize(st), r.io);
  }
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
    // For a length under 16, len - 16 wraps to a huge value, fails the comparison and is replaced
    // by 0.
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
  // The buffer is static, so it must be zero again if the test is repeated in one process.
  memset(buf, 0, 4096);
}

} // namespace
