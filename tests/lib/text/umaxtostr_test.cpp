/*
 * Checks that umaxtostr's digits match std::to_string and end right before the buffer's last byte,
 * which holds the NUL.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "umaxtostr.hpp"

TEST(Umaxtostr, WritesDigitsAtTheEndOfTheBuffer) {
  const uintmax_t values[] = {0, 1, 9, 10, 4096, 1000000007, UINT64_MAX - 1, UINT64_MAX};
  for (uintmax_t v : values) {
    SCOPED_TRACE(v);
    char buf[UMAXTOSTR_BUFSIZE];
    char *p = umaxtostr(v, buf);
    EXPECT_EQ(std::string(p), std::to_string(v));
    EXPECT_EQ(p + std::to_string(v).size(), buf + UMAXTOSTR_BUFSIZE - 1);
  }
}
