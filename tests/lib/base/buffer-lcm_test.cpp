/*
 * Checks buffer_lcm against a table of two sizes, an upper limit and the expected result.
 */
#include "buffer-lcm.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(BufferLcm, Table) {
  struct Row {
    size_t a, b, lcm_max, want;
  };
  // A zero gives way to the other size. The lcm of 6 and 4 is 12: over a limit of 10 it falls back
  // to 6, and over 5 to the limit itself.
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

} // namespace
