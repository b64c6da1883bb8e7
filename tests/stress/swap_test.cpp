// Root installs a set-user-ID program into a directory that an unprivileged
// user can write to, while that user swaps the destination name for a
// symbolic link to a file of root's as fast as it can (tests/stress/
// swapper.c).  Whatever each install ends with, the file the link points
// to never changes: install changes only the file it made, through its
// descriptor, never a name that can be re-pointed.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "stress.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

constexpr int installs = 300;

class RacingSwapper : public harness::FsTest {};

TEST_F(RacingSwapper, VictimNeverChanges) {
  SKIP_UNLESS_ROOT();
  harness::make_dir(path("shared"), 0755);
  ASSERT_EQ(chown(path("shared").c_str(), harness::nobody_uid, harness::nobody_gid), 0);
  harness::write_file(path("victim"), "victim\n", 0644);
  harness::write_file(path("src"), std::string(64 * 1024, 'p'));
  harness::FileInfo before = harness::file_info(path("victim"));

  stress::Spawned swapper =
      stress::spawn(KELVARN_SWAPPER, "swapper",
                    {std::to_string(harness::nobody_uid), std::to_string(harness::nobody_gid),
                     path("shared"), "out", path("victim")},
                    harness::default_env(), tmp->path(), path("swapper.out"), path("swapper.err"));
  ASSERT_GT(swapper.pid, 0);

  int succeeded = 0;
  for (int i = 0; i < installs; i++) {
    // Every other run strips (the strip program leaves the file as it is),
    // so that the look at the name after stripping is raced too.
    std::vector<std::string> args = {"-m", "4755", "-o", "root", "src", "shared/out"};
    if (i % 2)
      args.insert(args.begin(), {"-s", "--strip-program=true"});
    harness::Options o;
    o.argv0 = "install";
    o.args = args;
    o.cwd = tmp->path();
    harness::Result r = harness::run(KELVARN_INSTALL_BIN, o);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    succeeded += r.status == 0;
    harness::FileInfo now = harness::file_info(path("victim"));
    ASSERT_EQ(now.mode, 0644u) << "after install " << i;
    ASSERT_EQ(now.uid, before.uid);
    ASSERT_EQ(now.gid, before.gid);
    ASSERT_EQ(now.ino, before.ino);
    ASSERT_EQ(harness::read_file(path("victim")), "victim\n");
  }
  kill(swapper.pid, SIGKILL);
  std::vector<stress::Spawned> each = {swapper};
  stress::wait_all(each, 10);
  EXPECT_EQ(harness::read_file(path("swapper.err")), "");
  // For the record: how many installs the swapper let through.
  RecordProperty("succeeded", succeeded);
}

} // namespace
