/*
 * Checks strintcmp, which compares two decimal integers held as strings, in two ways. A fixed
 * table covers signs, leading zeros, both spellings of zero and numbers too long for 64 bits; a
 * seeded random run then compares its answer with that of int64_t comparison. Both pass the result
 * through sign, so its magnitude is never tested.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "strintcmp.hpp"

namespace {

int sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(Strintcmp, Table) {
  struct Case {
    const char *a, *b;
    int expected;
  };
  const Case cases[] = {
      {"0", "0", 0},
      {"-0", "0", 0},
      {"0", "-0", 0},
      {"-000", "000", 0},
      {"007", "7", 0},
      {"-007", "-7", 0},
      {"10", "9", 1},
      {"9", "10", -1},
      {"-10", "-9", -1},
      {"-9", "-10", 1},
      {"-1", "0", -1},
      {"0", "-1", 1},
      {"-1", "1", -1},
      {"1", "-1", 1},
      {"-0", "1", -1},
      {"1", "-0", 1},
      {"-0", "-0", 0},
      {"12", "13", -1},
      {"-12", "-13", 1},
      {"5 ", "5", 0}, // the number ends at the first non-digit
      {"-5\t", "-5", 0},
      {"99999999999999999999999", "1", 1},
      {"-99999999999999999999999", "-99999999999999999999998", -1},
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
      {"18446744073709551616", "18446744073709551615", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(sign(strintcmp(c.a, c.b)), c.expected);
  }
}

// Numbers that fit in 64 bits, written with random leading zeros and signs,
// must compare as their values do.
TEST(Strintcmp, AgreesWithMachineIntegers) {
  std::mt19937_64 rng(20261220);
  auto write = [&](int64_t v) {
    // Negating in uint64_t stays defined even for the lowest int64_t: -5 converts to 2^64 - 5 and
    // negates to 5.
    std::string digits = std::to_string(v < 0 ? -static_cast<uint64_t>(v) : v);
    std::string zeros(rng() % 3, '0');
    return (v < 0 || (v == 0 && rng() % 2) ? "-" : "") + zeros + digits;
  };
  auto draw = [&]() -> int64_t {
    switch (rng() % 3) {
    case 0:
      return static_cast<int64_t>(rng() % 21) - 10;
    case 1:
      return static_cast<int64_t>(rng() % 2001) - 1000;
    default:
      // The shift leaves at most 2^63 - 1, so neither sign can overflow.
      return static_cast<int64_t>(rng() >> 1) * (rng() % 2 ? 1 : -1);
    }
  };
  for (int i = 0; i < 20000; ++i) {
    // About one pair in four shares a value, so equal numbers meet with different zeros or signs.
    int64_t x = draw(), y = rng() % 4 ? draw() : x;
    std::string a = write(x), b = write(y);
    SCOPED_TRACE(a + " vs " + b);
    ASSERT_EQ(sign(strintcmp(a.c_str(), b.c_str())), (x > y) - (x < y));
  }
}

} // namespace
