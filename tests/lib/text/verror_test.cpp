// The failure path of verror (a message too long to format) is tested with
// xstrcat's limit in xvasprintf_test.cpp, which builds the long strings once.
#include "verror.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>

#include "support/capture.hpp"

namespace {

void call_verror(int status, int errnum, const char *format, ...) {
  va_list args;
  va_start(args, format);
  verror(status, errnum, format, args);
  va_end(args);
}

TEST(Verror, FormatsTheWholeMessageThenReports) {
  program_invocation_short_name = const_cast<char *>("prog");
  struct Case {
    int errnum;
    const char *expected;
  };
  static constexpr Case cases[] = {
      {0, "prog: a-7 %s\n"},
      {ENOENT, "prog: a-7 %s: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.errnum);
    // The argument "%s" must come out as it is, not be formatted again.
    EXPECT_EQ(harness::capture_stderr([&] { call_verror(0, c.errnum, "%s-%d %s", "a", 7, "%s"); }),
              c.expected);
  }
}

TEST(VerrorDeathTest, NonzeroStatusExits) {
  program_invocation_short_name = const_cast<char *>("prog");
  EXPECT_EXIT(call_verror(4, 0, "%s%s", "a", "b"), ::testing::ExitedWithCode(4), "^prog: ab\n$");
}

} // namespace
