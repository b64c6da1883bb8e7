// install killed with SIGKILL in the middle of copying a large file: the
// source is intact, the old destination is gone (or, with -b, kept under
// its backup name), and the destination name holds a partial copy of mode
// 0600, a prefix of the source, never anything with the final mode.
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

constexpr size_t chunk_size = 1 << 20;
constexpr int chunks = 64; // a copy that takes some tens of milliseconds

std::string chunk(int i) {
  std::string data(chunk_size, static_cast<char>('A' + i % 26));
  data[0] = '\n';
  return data;
}

std::string whole_source() {
  std::string data;
  for (int i = 0; i < chunks; i++)
    data += chunk(i);
  return data;
}

class KillMidCopy : public harness::FsTest {
protected:
  // Starts install with ARGS, waits until the copy has written something
  // to the new file at DST (mode 0600: the old one is 0755, and the new one
  // may reuse its inode number), and kills install there.  Returns whether it was
  // killed before it gave the copy its final mode (false: the copy was
  // over before the kill landed).
  bool kill_while_copying(const std::vector<std::string> &args, const std::string &dst) {
    std::vector<stress::Spawned> run = {stress::spawn(KELVARN_INSTALL_BIN, "install", args,
                                                      harness::default_env(), tmp->path(),
                                                      path("out"), path("err"))};
    bool killed = false;
    for (int spins = 0; spins < 50000000 && !killed; spins++) {
      struct stat st;
      if (stat(dst.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600 && st.st_size > 0) {
        kill(run[0].pid, SIGKILL);
        killed = true;
      }
      if (!killed && waitpid(run[0].pid, nullptr, WNOHANG) == run[0].pid)
        return false; // gone before it was seen copying
    }
    if (!killed)
      kill(run[0].pid, SIGKILL);
    stress::wait_all(run, 30);
    EXPECT_EQ(run[0].signal, SIGKILL);
    return harness::file_info(dst).mode == 0600;
  }
};

TEST_F(KillMidCopy, SourceIntactDestinationPartialAndPrivate) {
  const std::string source = whole_source();
  harness::write_file(path("src"), source);
  harness::FileInfo src_before = harness::file_info(path("src"));
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "with -b" : "without backups");
    // The copy is fast: try a few times to land the kill inside it.
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; attempt++) {
      harness::remove_tree(path("dst"));
      harness::remove_tree(path("dst~"));
      harness::write_file(path("dst"), "old\n", 0755);
      std::vector<std::string> args = {"src", "dst"};
      if (backup)
        args.insert(args.begin(), "-b");
      caught = kill_while_copying(args, path("dst"));
    }
    ASSERT_TRUE(caught) << "install was never caught in the middle of its copy";

    harness::FileInfo dst = harness::file_info(path("dst"));
    EXPECT_EQ(dst.mode, 0600u);
    EXPECT_LE(static_cast<size_t>(dst.size), source.size());
    std::string data = harness::read_file(path("dst"));
    EXPECT_TRUE(source.compare(0, data.size(), data) == 0) << "not a prefix of the source";
    if (backup) {
      EXPECT_EQ(harness::read_file(path("dst~")), "old\n");
      EXPECT_EQ(harness::file_info(path("dst~")).mode, 0755u);
    } else {
      EXPECT_FALSE(harness::file_info(path("dst~")).exists);
    }
    EXPECT_EQ(harness::read_file(path("err")), "");
  }
  harness::FileInfo src_after = harness::file_info(path("src"));
  EXPECT_TRUE(harness::read_file(path("src")) == source) << "the source changed";
  EXPECT_EQ(src_after.mtime.tv_nsec, src_before.mtime.tv_nsec);
  EXPECT_EQ(src_after.ctime.tv_nsec, src_before.ctime.tv_nsec);

  // Installing again replaces the partial copy.
  harness::Options o;
  o.argv0 = "install";
  o.args = {"src", "dst"};
  o.cwd = tmp->path();
  harness::Result r = harness::run(KELVARN_INSTALL_BIN, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(harness::file_info(path("dst")).mode, 0755u);
  EXPECT_TRUE(harness::read_file(path("dst")) == source);
}

} // namespace
