// The exit-time check of standard output, seen from outside: the stream
// probe (tests/fixtures/stream-probe.cpp) is built with each flavour of the
// library; the test flavour prefixes diagnostics with the last component of
// argv[0], the install flavour with argv[0] as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.hpp"

namespace {

using harness::Output;

constexpr const char *argv0 = "/opt/tools/stream-probe";

struct Flavour {
  const char *probe;
  const char *prefix;
};
const Flavour flavours[] = {
    {KELVARN_STREAM_PROBE_TEST, "stream-probe: "},
    {KELVARN_STREAM_PROBE_INSTALL, "/opt/tools/stream-probe: "},
};

TEST(CloseStdout, FailedOrLostOutputIsAWriteError) {
  struct Case {
    const char *name;
    Output out;
    std::vector<std::string> args;
    int status;
    const char *err; // after the prefix; "" for no diagnostic at all
  };
  const Case cases[] = {
      {"full device",
       Output::dev_full,
       {"out", "hello"},
       1,
       "write error: No space left on device\n"},
      {"full device, exit_failure 2",
       Output::dev_full,
       {"fail", "2", "out", "hello"},
       2,
       "write error: No space left on device\n"},
      {"full device, file name set",
       Output::dev_full,
       {"name", "out.txt", "out", "hello"},
       1,
       "out.txt: write error: No space left on device\n"},
      {"full device, nothing written", Output::dev_full, {}, 0, ""},
      {"closed, nothing written", Output::closed, {}, 0, ""},
      {"closed, written to",
       Output::closed,
       {"out", "hello"},
       1,
       "write error: Bad file descriptor\n"},
      {"broken pipe",
       Output::capture,
       {"broken-pipe", "out", "hello"},
       1,
       "write error: Broken pipe\n"},
      {"broken pipe, EPIPE ignored",
       Output::capture,
       {"broken-pipe", "ignore-epipe", "out", "hello"},
       0,
       ""},
  };
  for (const Flavour &f : flavours) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(f.probe) + ": " + c.name);
      harness::Options o;
      o.argv0 = argv0;
      o.args = c.args;
      o.out = c.out;
      harness::Result r = harness::run(f.probe, o);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, *c.err ? f.prefix + std::string(c.err) : "");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(CloseStdout, UnwritableStandardErrorFailsSilently) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.probe);
    harness::Options o;
    o.args = {"fail", "3", "err", "lost", "out", "kept"};
    o.err = Output::dev_full;
    harness::Result r = harness::run(f.probe, o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "kept");
  }
}

TEST(ProgFprintf, PrefixesTheNameAsInvoked) {
  harness::Options o;
  o.argv0 = argv0;
  o.args = {"prog", "creating directory 'd'", "prog", "%s"};
  harness::Result r = harness::run(KELVARN_STREAM_PROBE_INSTALL, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(argv0) + ": creating directory 'd'\n" + argv0 + ": %s\n");
  EXPECT_EQ(r.err, "");
}

} // namespace
