// The runner's own guarantees, shown with the shell: what a program sees
// as argv[0], environment, working directory and standard streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/fs.hpp"
#include "support/locale.hpp"
#include "support/run.hpp"

using namespace harness;

namespace {

// Puts -c and the script ahead of the caller's arguments, which the shell then takes as $0, $1 and
// so on. The options come by value, so a test can reuse one object without scripts piling up in
// it.
Result sh(const std::string &script, Options opts = {}) {
  opts.args.insert(opts.args.begin(), {"-c", script});
  return run("/bin/sh", opts);
}

} // namespace

class HarnessTest : public FsTest {};

TEST_F(HarnessTest, ControlsArgv0EnvironmentAndDirectory) {
  Options opts;
  opts.argv0 = "custom-name";
  opts.env = {"LC_ALL=C", "ONLY=this"};
  opts.cwd = tmp->path();
  // With -c and no operand after the script, $0 is the shell's own argv[0]. PWD is filtered out
  // because a shell may set it itself, and sorting fixes the order.
  opts.args = {"-c", "echo \"$0\"; env | grep -v '^PWD=' | sort; pwd"};
  Result r = run("/bin/sh", opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "custom-name\nLC_ALL=C\nONLY=this\n" + tmp->path() + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(HarnessTest, StandardInputKinds) {
  Options opts;
  opts.in = Input::string;
  opts.in_data = std::string(200000, 'x'); // larger than a pipe buffer
  EXPECT_EQ(sh("wc -c", opts).out, "200000\n");

  write_file(path("in"), "from file\n");
  opts.in = Input::file;
  opts.in_data = path("in");
  EXPECT_EQ(sh("cat", opts).out, "from file\n");

  opts.in = Input::closed;
  // With descriptor 0 closed, cat's read fails, so the fallback echo runs; an empty input would
  // print nothing.
  Result r = sh("cat 2>/dev/null || echo closed", opts);
  EXPECT_EQ(r.out, "closed\n");

  opts.in = Input::null_device;
  EXPECT_EQ(sh("wc -c", opts).out, "0\n");
}

TEST_F(HarnessTest, StandardOutputKinds) {
  Options opts;
  opts.out = Output::dev_full;
  Result r = sh("echo x || echo failed >&2", opts);
  // Writing to a full device fails, so echo returns non-zero. The text is searched for, not
  // compared whole, since the shell may add its own diagnostic.
  EXPECT_EQ(r.err.find("failed") != std::string::npos, true) << r.err;

  opts.out = Output::file;
  opts.out_path = path("out");
  EXPECT_EQ(sh("echo to-file", opts).status, 0);
  EXPECT_EQ(read_file(path("out")), "to-file\n");

  opts.out = Output::closed;
  // /dev/fd/1 exists only while descriptor 1 is open.
  EXPECT_EQ(sh("test -e /dev/fd/1 || echo none >&2", opts).err, "none\n");
}

TEST_F(HarnessTest, ReportsStatusSignalAndTimeout) {
  EXPECT_EQ(sh("exit 3").status, 3);
  // $$ is the shell itself, so the direct child dies by the signal and has no exit status, hence
  // -1.
  Result killed = sh("kill -TERM $$");
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.signal, SIGTERM);
  Options opts;
  opts.timeout_seconds = 1;
  Result hung = sh("sleep 30", opts);
  EXPECT_EQ(hung.signal, SIGKILL);
}

TEST_F(HarnessTest, RunsAsNobody) {
  SKIP_UNLESS_ROOT();
  Options opts;
  opts.as_nobody = true;
  // The single number from id -G shows that no supplementary group is left over from root.
  EXPECT_EQ(sh("id -u; id -g; id -G", opts).out, "65534\n65534\n65534\n");
}

TEST(HarnessLocale, BuildsPrivateLocale) {
  std::vector<std::string> env = private_locale_env("de_DE.UTF-8");
  if (env.empty())
    GTEST_SKIP() << "locale sources not available";
  Options opts;
  opts.env = env;
  opts.args = {"-c", "locale charmap"};
  EXPECT_EQ(run("/bin/sh", opts).out, "UTF-8\n");
}
