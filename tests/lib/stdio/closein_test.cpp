// The exit-time check of standard input, seen from outside through the
// install flavour of the stream probe (tests/fixtures/stream-probe.cpp),
// and install's own start-up and exit.
#include <gtest/gtest.h>

#include <string>

#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

using harness::Input;
using harness::Output;

constexpr const char *probe = KELVARN_STREAM_PROBE_INSTALL;

// The probe answers one prompt, then cat shows what it left of the input.
harness::Options answer_then_cat(Input in, const std::string &data) {
  harness::Options o;
  o.args = {"-c", "\"$0\" yesno; cat", probe};
  o.in = in;
  o.in_data = data;
  return o;
}

class CloseStdin : public harness::FsTest {};

TEST_F(CloseStdin, SeekableInputIsLeftAfterTheConsumedLine) {
  const std::string tail(10000, 'x'); // more than one stdio buffer
  struct Case {
    std::string input, expected_out;
  };
  const Case cases[] = {
      {"y\nsecond\nthird\n", "yes\nsecond\nthird\n"},
      {"n\n" + tail, "no\n" + tail},
      {std::string(5000, 'n') + "\nrest\n", "no\nrest\n"}, // an answer longer than a buffer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    harness::write_file(path("answers"), c.input);
    harness::Result r = harness::run("/bin/sh", answer_then_cat(Input::file, path("answers")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CloseStdin, UnseekableInputIsNoError) {
  harness::Result r = harness::run("/bin/sh", answer_then_cat(Input::string, "y\nsecond\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 4), "yes\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CloseStdin, FailedReadIsAnErrorClosingFile) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *err;
  };
  const Case cases[] = {
      {{"yesno"}, 1, "probe: error closing file: Bad file descriptor\n"},
      {{"fail", "2", "in-name", "answers", "yesno"},
       2,
       "probe: answers: error closing file: Bad file descriptor\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    harness::Options o;
    o.argv0 = "probe";
    o.args = c.args;
    o.in = Input::closed;
    harness::Result r = harness::run(probe, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "no\n"); // standard output is still flushed and checked
    EXPECT_EQ(r.err, c.err);
  }
}

// A run that writes nothing to standard output (here one that stops at its
// first check) finds no fault in a full device or closed streams: only its
// own diagnostic appears.
TEST(InstallExit, UnusedStreamsAreNoError) {
  struct Case {
    const char *name;
    Input in;
    Output out;
  };
  const Case cases[] = {
      {"stdout on a full device", Input::null_device, Output::dev_full},
      {"stdout closed", Input::null_device, Output::closed},
      {"stdin closed", Input::closed, Output::capture},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::Options o;
    o.argv0 = "install";
    o.args = {"-d", "-s", "dir"};
    o.in = c.in;
    o.out = c.out;
    harness::Result r = harness::run(KELVARN_INSTALL_BIN, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "install: the strip option may not be used when installing a directory\n");
  }
}

} // namespace
