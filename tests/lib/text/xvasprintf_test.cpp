#include "xvasprintf.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "verror.hpp"

namespace {

char *call_xvasprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *r = xvasprintf(format, args);
  va_end(args);
  return r;
}

char *call_xstrcat(size_t count, ...) {
  va_list args;
  va_start(args, count);
  char *r = xstrcat(count, args);
  va_end(args);
  return r;
}

void call_verror(int status, int errnum, const char *format, ...) {
  va_list args;
  va_start(args, format);
  verror(status, errnum, format, args);
  va_end(args);
}

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

TEST(Xvasprintf, StringOnlyFormatsAndOthers) {
  EXPECT_EQ(take(call_xvasprintf("")), "");
  EXPECT_EQ(take(call_xvasprintf("%s", "%d")), "%d");
  EXPECT_EQ(take(call_xvasprintf("%s%s%s", "ab", "", "cd")), "abcd");
  EXPECT_EQ(take(call_xvasprintf("%s-%s", "ab", "cd")), "ab-cd");
  EXPECT_EQ(take(call_xvasprintf("%%s")), "%s");
  EXPECT_EQ(take(call_xvasprintf("%s%d", "n=", 5)), "n=5");
  EXPECT_EQ(take(call_xstrcat(0)), "");
}

// One test builds the long strings for every check of the limit: two
// 1 GiB - 1 strings, so that the totals land exactly on and just past the
// largest int.
TEST(XstrcatDeathTest, TotalLengthIsLimitedToTheLargestInt) {
  constexpr size_t half = size_t(1) << 30;
  char *big = static_cast<char *>(malloc(half));
  ASSERT_NE(big, nullptr);
  memset(big, 'a', half - 1);
  big[half - 1] = '\0';

  char *exact = call_xstrcat(3, big, big, "x");
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact[INT_MAX - 1], 'x');
  EXPECT_EQ(exact[INT_MAX], '\0');
  free(exact);

  errno = 0;
  EXPECT_EQ(call_xstrcat(3, big, big, "xy"), nullptr);
  EXPECT_EQ(errno, EOVERFLOW);

  errno = 0;
  EXPECT_EQ(call_xvasprintf("%s%s%s", big, big, "xy"), nullptr);
  EXPECT_EQ(errno, EOVERFLOW);

  program_invocation_short_name = const_cast<char *>("prog");
  EXPECT_EXIT(call_verror(1, 0, "%s%s%s", big, big, "xy"), ::testing::KilledBySignal(SIGABRT),
              "^prog: unable to display error message: Value too large for defined data type\n$");
  free(big);
}

} // namespace
