#include "progname.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

class ProgramName : public ::testing::Test {
protected:
  void TearDown() override {
    program_invocation_short_name = saved_short;
    program_invocation_name = saved_name;
  }
  char short_before[7] = "before";
  char *saved_short = program_invocation_short_name;
  char *saved_name = program_invocation_name;
};

TEST_F(ProgramName, LibtoolWrappersAndPlainNames) {
  struct Case {
    const char *argv0;
    const char *name;       // program_name and program_invocation_name
    const char *short_name; // program_invocation_short_name afterwards
  };
  static constexpr Case cases[] = {
      {"/x/.libs/lt-test", "test", "test"},
      {"/x/.libs/test", "test", "before"},
      {"/.libs/lt-x", "x", "x"},
      {".libs/test", ".libs/test", "before"}, // fewer than 7 characters before the base
      {".libs/lt-test", ".libs/lt-test", "before"},
      {"/x/libs/lt-test", "/x/libs/lt-test", "before"},
      {"/usr/bin/install", "/usr/bin/install", "before"},
      {"test", "test", "before"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argv0);
    program_invocation_short_name = short_before;
    set_program_name(c.argv0);
    EXPECT_STREQ(program_name, c.name);
    EXPECT_STREQ(program_invocation_name, c.name);
    EXPECT_STREQ(program_invocation_short_name, c.short_name);
  }
}

TEST(ProgramNameDeathTest, NullArgv0WritesTheFixedMessageAndAborts) {
  EXPECT_EXIT(set_program_name(nullptr), ::testing::KilledBySignal(SIGABRT),
              "^A NULL argv\\[0\\] was passed through an exec system call\\.\n$");
}

} // namespace
