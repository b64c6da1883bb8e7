/*
 * Checks left and right rotation at 8, 16, 32 and 64 bits and for size_t, mostly at compile time,
 * so that a wrong result stops the build.
 */
#include "bitrotate.hpp"

#include <gtest/gtest.h>

namespace {

// Bits that leave one end come back at the other, at every width.
static_assert(rotl64(0x8000000000000001, 1) == 0x0000000000000003);
static_assert(rotr64(0x0000000000000003, 1) == 0x8000000000000001);
static_assert(rotl32(0x80000001, 4) == 0x00000018);
static_assert(rotr32(0x00000018, 4) == 0x80000001);
static_assert(rotl16(0x8001, 1) == 0x0003);
static_assert(rotr16(0x0003, 1) == 0x8001);
static_assert(rotl8(0x81, 1) == 0x03);
static_assert(rotr8(0x03, 1) == 0x81);
static_assert(rotl_sz(1, 63) == size_t(1) << 63);
static_assert(rotr_sz(8, 3) == 1 && rotr_sz(1, 3) == size_t(1) << 61);

TEST(Bitrotate, RotationsAreInverse) {
  // Counts 0 and 64 are left out. Turning left by n must equal turning right by 64 - n, so size_t
  // is taken as 64 bits wide.
  for (int n = 1; n < 64; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rotr64(rotl64(0x0123456789abcdef, n), n), 0x0123456789abcdefu);
    EXPECT_EQ(rotl_sz(0xfedcba9876543210, n), rotr_sz(0xfedcba9876543210, 64 - n));
  }
}

} // namespace
