/*
 * Checks that c_strcasecmp folds ASCII letters and nothing else, even under a UTF-8 locale.
 */
#include "c-strcasecmp.hpp"

#include <clocale>

#include <gtest/gtest.h>

namespace {

// Only the sign of a comparison is checked, not its size.
int sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(CStrcasecmp, AsciiLettersOnly) {
  // "[" and "{" differ by 0x20, as a letter's two cases do, yet must stay unequal. "\xff" sorts
  // after "a", so bytes compare as unsigned.
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"UTF-8", "utf-8", 0}, {"GB18030", "gb18030", 0}, {"", "", 0},       {"a", "B", -1},
      {"B", "a", 1},         {"abc", "ab", 1},          {"ab", "ABC", -1}, {"[", "{", -1},
      {"@", "`", -1},        {"\xc9", "\xe9", -1},      {"\xff", "a", 1},  {"I", "\xfd", -1},
  };
  // No locale may add its own case pairs.
  ASSERT_TRUE(setlocale(LC_ALL, "C.UTF-8"));
  for (auto &tc : cases) {
    SCOPED_TRACE(std::string(tc.a) + " vs " + tc.b);
    EXPECT_EQ(sign(c_strcasecmp(tc.a, tc.b)), tc.sign);
  }
  const char *s = "same";
  EXPECT_EQ(c_strcasecmp(s, s), 0);
}

} // namespace
