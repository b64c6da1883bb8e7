#include "error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "support/capture.hpp"

namespace {

// What the two streams wrote, in the order they wrote it.
std::string both_streams(const std::function<void()> &body) {
  return harness::capture_both(body);
}

class Error : public ::testing::Test {
protected:
  void SetUp() override { program_invocation_short_name = name; }
  void TearDown() override {
    program_invocation_short_name = saved_name;
    error_print_progname = nullptr;
    error_prepare_hook = nullptr;
  }
  char name[5] = "prog";
  char *saved_name = program_invocation_short_name;
};

TEST_F(Error, PrefixMessageAndErrnoText) {
  struct Case {
    int errnum;
    const char *expected;
  };
  static constexpr Case cases[] = {
      {0, "prog: 42 and x\n"},
      {ENOENT, "prog: 42 and x: No such file or directory\n"},
      {ENOSPC, "prog: 42 and x: No space left on device\n"},
      {12345, "prog: 42 and x: Unknown system error\n"}, // no text in the C library
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(both_streams([&] { error(0, c.errnum, "%d and %s", 42, "x"); }), c.expected);
  }
}

TEST_F(Error, PendingOutputComesFirstAndEachDiagnosticIsCounted) {
  unsigned before = error_message_count;
  std::string text = both_streams([] {
    fputs("output ", stdout);
    error(0, 0, "one");
    error(0, EACCES, "two");
  });
  EXPECT_EQ(text, "output prog: one\nprog: two: Permission denied\n");
  EXPECT_EQ(error_message_count, before + 2);
}

TEST_F(Error, PrintPrognameReplacesThePrefix) {
  error_print_progname = [] { fputs("[custom] ", stderr); };
  EXPECT_EQ(both_streams([] { error(0, 0, "m"); }), "[custom] m\n");
}

TEST_F(Error, PrepareHookRunsBeforeAnythingIsFlushedOrPrinted) {
  error_prepare_hook = [] { fputs("hook ", stderr); };
  std::string text = both_streams([] {
    fputs("output ", stdout);
    error(0, 0, "m");
  });
  EXPECT_EQ(text, "hook output prog: m\n");
}

TEST_F(Error, NonzeroStatusExitsThroughTheAtexitHandlers) {
  EXPECT_EXIT(
      {
        atexit([] { fputs("handler ran\n", stderr); });
        error(3, ENOENT, "gone");
      },
      ::testing::ExitedWithCode(3), "^prog: gone: No such file or directory\nhandler ran\n$");
}

} // namespace
