// The exit-time checks of both programs under standard streams that fail:
// closed, a full device, a pipe whose reader has gone (SIGPIPE ignored or
// at its default), and an input that never ends.  Output that cannot be
// written makes the status exit_failure (1 for install, 2 for test); a
// stream the program never writes to changes nothing; with SIGPIPE at its
// default the signal ends a program that writes to a broken pipe; nothing
// hangs.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

#include "stress.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

using harness::Output;

// How one standard output stream is set up.
enum class Stream { capture, closed, full, broken_ignored, broken_default };

const char *name_of(Stream s) {
  switch (s) {
  case Stream::capture:
    return "captured";
  case Stream::closed:
    return "closed";
  case Stream::full:
    return "/dev/full";
  case Stream::broken_ignored:
    return "broken pipe, SIGPIPE ignored";
  case Stream::broken_default:
    return "broken pipe, SIGPIPE default";
  }
  return "?";
}

struct Case {
  std::vector<std::string> args;
  Stream out, err;
  bool stdin_closed;
  int status;           // -1: ended by SIGPIPE
  std::string err_text; // when err is captured
};

void run_cases(const char *program, const std::string &cwd, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    std::string trace = std::string(program) + " stdout " + name_of(c.out) + ", stderr " +
                        name_of(c.err) + (c.stdin_closed ? ", stdin closed:" : ":");
    for (const std::string &a : c.args)
      trace += " [" + a + "]";
    SCOPED_TRACE(trace);
    harness::Options o;
    o.argv0 = program;
    o.args = c.args;
    o.cwd = cwd;
    o.timeout_seconds = 20;
    if (c.stdin_closed)
      o.in = harness::Input::closed;
    std::vector<std::function<void()>> hooks;
    auto set = [&](Stream s, Output &output, int fd) {
      switch (s) {
      case Stream::capture:
        output = Output::capture;
        break;
      case Stream::closed:
        output = Output::closed;
        break;
      case Stream::full:
        output = Output::dev_full;
        break;
      case Stream::broken_ignored:
      case Stream::broken_default:
        hooks.push_back(stress::broken_pipe(fd, s == Stream::broken_ignored));
        break;
      }
    };
    set(c.out, o.out, STDOUT_FILENO);
    set(c.err, o.err, STDERR_FILENO);
    o.before_exec = harness::hooks(hooks);
    harness::Result r =
        harness::run(std::string(program) == "test" ? KELVARN_TEST_BIN : KELVARN_INSTALL_BIN, o);
    if (c.status < 0) {
      EXPECT_EQ(r.signal, SIGPIPE);
    } else {
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, c.status);
    }
    if (c.err == Stream::capture) {
      EXPECT_EQ(r.err, c.err_text);
    }
  }
}

TEST(Streams, TestProgram) {
  harness::TempDir tmp;
  using S = Stream;
  const std::string syntax = "test: missing argument after '-eq'\n";
  const std::vector<Case> cases = {
      // test writes nothing on standard output: its state does not matter.
      {{"-n", "x"}, S::closed, S::capture, false, 0, ""},
      {{"-n", ""}, S::closed, S::capture, false, 1, ""},
      {{"-n", "x"}, S::full, S::capture, false, 0, ""},
      {{"-n", "x"}, S::broken_ignored, S::capture, false, 0, ""},
      {{"-n", "x"}, S::broken_default, S::capture, false, 0, ""},
      {{"-n", ""}, S::broken_default, S::capture, false, 1, ""},
      {{"-d", "/"}, S::closed, S::closed, true, 0, ""},
      {{"-d", "/nonexistent"}, S::closed, S::closed, true, 1, ""},
      // A syntax error is reported on standard error and is status 2,
      // whether or not the report could be written.
      {{"1", "-eq"}, S::full, S::capture, false, 2, syntax},
      {{"1", "-eq"}, S::capture, S::closed, false, 2, ""},
      {{"1", "-eq"}, S::capture, S::full, false, 2, ""},
      {{"1", "-eq"}, S::capture, S::broken_ignored, false, 2, ""},
      {{"1", "-eq"}, S::capture, S::broken_default, false, -1, ""},
      {{"1", "-eq"}, S::closed, S::closed, true, 2, ""},
  };
  run_cases("test", tmp.path(), cases);
}

TEST(Streams, InstallOutputAndDiagnostics) {
  harness::TempDir tmp;
  using S = Stream;
  const std::string try_line = "Try 'install --help' for more information.\n";
  const std::vector<Case> cases = {
      {{"--help"}, S::closed, S::capture, false, 1, "install: write error: Bad file descriptor\n"},
      {{"--help"},
       S::full,
       S::capture,
       false,
       1,
       "install: write error: No space left on device\n"},
      {{"--help"}, S::broken_ignored, S::capture, false, 1, "install: write error: Broken pipe\n"},
      {{"--help"}, S::broken_default, S::capture, false, -1, ""},
      {{"--version"},
       S::full,
       S::capture,
       false,
       1,
       "install: write error: No space left on device\n"},
      {{"--version"},
       S::broken_ignored,
       S::capture,
       false,
       1,
       "install: write error: Broken pipe\n"},
      // A stream that is not written to may be in any state.
      {{"--help"}, S::broken_ignored, S::closed, true, 1, ""},
      {{"--version"}, S::capture, S::closed, true, 0, ""},
      {{"--version"}, S::capture, S::full, false, 0, ""},
      {{"--version"}, S::capture, S::broken_default, false, 0, ""},
      // A usage error is status 1 whether or not its report was written.
      {{}, S::full, S::capture, false, 1, "install: missing file operand\n" + try_line},
      {{}, S::capture, S::closed, false, 1, ""},
      {{}, S::capture, S::full, false, 1, ""},
      {{}, S::capture, S::broken_ignored, false, 1, ""},
      {{}, S::capture, S::broken_default, false, -1, ""},
      {{}, S::closed, S::closed, true, 1, ""},
  };
  run_cases("install", tmp.path(), cases);
}

// Copying with -v: the file is installed whatever happens to the report,
// and a report that was lost makes the status 1.  With every standard
// stream closed the descriptors the copy opens must not take their
// places: the verbose line must not land in a file.
TEST(Streams, InstallCopyingWithLostOutput) {
  harness::TempDir tmp;
  const std::string data(200000, 'x');
  harness::write_file(tmp / "src", data + "end\n");
  using S = Stream;
  const std::vector<Case> cases = {
      {{"-v", "src", "dst"},
       S::closed,
       S::capture,
       false,
       1,
       "install: write error: Bad file descriptor\n"},
      {{"-v", "src", "dst"},
       S::full,
       S::capture,
       false,
       1,
       "install: write error: No space left on device\n"},
      {{"-v", "src", "dst"},
       S::broken_ignored,
       S::capture,
       false,
       1,
       "install: write error: Broken pipe\n"},
      {{"-v", "src", "dst"}, S::closed, S::closed, true, 1, ""},
      {{"src", "dst"}, S::closed, S::closed, true, 0, ""},
      {{"-v", "-D", "src", "a/b/c/dst"}, S::closed, S::closed, true, 1, ""},
  };
  for (const Case &c : cases) {
    harness::remove_tree(tmp / "dst");
    harness::remove_tree(tmp / "a");
    run_cases("install", tmp.path(), {c});
    const std::string dst = tmp / c.args[c.args.size() - 1];
    EXPECT_EQ(harness::read_file(dst), data + "end\n") << dst;
    EXPECT_EQ(harness::file_info(dst).mode, 0755u) << dst;
  }
}

// An input that never ends is not read: neither program waits for it.
TEST(Streams, EndlessInputIsNotWaitedFor) {
  harness::TempDir tmp;
  harness::write_file(tmp / "src", "data\n");
  struct Run {
    const char *program;
    std::vector<std::string> args;
    int status;
  };
  const Run runs[] = {
      {KELVARN_TEST_BIN, {"-t", "0"}, 1},
      {KELVARN_INSTALL_BIN, {"src", "dst"}, 0},
      {KELVARN_INSTALL_BIN, {"-C", "src", "dst"}, 0},
      {KELVARN_INSTALL_BIN, {"-b", "src", "dst"}, 0},
  };
  for (const Run &run : runs) {
    SCOPED_TRACE(run.args[0]);
    harness::Options o;
    o.args = run.args;
    o.cwd = tmp.path();
    o.before_exec = stress::endless_input();
    o.timeout_seconds = 20;
    harness::Result r = harness::run(run.program, o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, run.status);
    EXPECT_EQ(r.err, "");
  }
}

} // namespace
