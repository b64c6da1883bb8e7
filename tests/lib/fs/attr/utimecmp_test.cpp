#include "utimecmp.hpp"

#include "support/child.hpp"
#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::FsTest;

struct stat with_mtime(time_t s, long ns, dev_t dev = 1) {
  struct stat st {};
  st.st_dev = dev;
  st.st_mtim = {s, ns};
  return st;
}

struct stat status(const std::string &file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  return st;
}

bool same_times(const struct stat &a, const struct stat &b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Times whose answer needs no knowledge of the destination's file system:
// the name given does not exist, so any probe would show as -2.
TEST(Utimecmp, AnswersThatNeedNoProbe) {
  struct Row {
    time_t dst_s;
    long dst_ns;
    time_t src_s;
    long src_ns;
    int options;
    int want;
  };
  constexpr Row rows[] = {
      {10, 1, 10, 0, 0, 1},
      {10, 0, 10, 1, 0, -1},
      {10, 5, 10, 5, 0, 0},
      {9, 999999999, 10, 0, 0, -1},
      {11, 0, 10, 999999999, 0, 1},
      {-5, 0, -4, 0, 0, -1},
      {10, 5, 10, 5, UTIMECMP_TRUNCATE_SOURCE, 0},
      {10, 0, 12, 0, UTIMECMP_TRUNCATE_SOURCE, -1},
      {12, 0, 10, 999999999, UTIMECMP_TRUNCATE_SOURCE, 1},
      {-3, 0, -1, 0, UTIMECMP_TRUNCATE_SOURCE, -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.dst_s) + "." + std::to_string(r.dst_ns) + " vs " +
                 std::to_string(r.src_s) + "." + std::to_string(r.src_ns) + " options " +
                 std::to_string(r.options));
    struct stat dst = with_mtime(r.dst_s, r.dst_ns);
    struct stat src = with_mtime(r.src_s, r.src_ns);
    EXPECT_EQ(utimecmp("/nonexistent/dst", &dst, &src, r.options), r.want);
  }
}

class UtimecmpFs : public FsTest {};

// A destination time with a nonzero last digit shows nanosecond times at
// once; later comparisons on the device use that without looking again.
TEST_F(UtimecmpFs, NanosecondDigitNeedsNoProbe) {
  std::string dst = path("dst");
  harness::write_file(dst, "x");
  harness::set_times(dst, {100, 7}, {100, 123456789});
  struct stat before = status(dst);
  struct stat src = with_mtime(100, 123456790, before.st_dev);
  EXPECT_EQ(utimecmp(dst.c_str(), &before, &src, UTIMECMP_TRUNCATE_SOURCE), -1);
  src.st_mtim.tv_nsec = 123456789;
  EXPECT_EQ(utimecmp(dst.c_str(), &before, &src, UTIMECMP_TRUNCATE_SOURCE), 0);
  EXPECT_TRUE(same_times(before, status(dst)));

  // Whole-second times on the same device: the device is known to keep
  // nanoseconds, so no probe (a missing name would give -2).
  struct stat round = with_mtime(200, 0, before.st_dev);
  struct stat src2 = with_mtime(200, 500000000, before.st_dev);
  EXPECT_EQ(utimecmp("/nonexistent/dst", &round, &src2, UTIMECMP_TRUNCATE_SOURCE), -1);
}

// The device number of a probe test's fake device.  Each test that needs
// a probe uses its own, so that what another test in the same process
// learned about the real device does not spare it the probe.
constexpr dev_t probe_dev_measure = 0xfee1, probe_dev_refused = 0xfee2;

// The status of DST, whose times are set to whole seconds, with the
// nanoseconds of its change time cleared so that they do not tell, on the
// fake device DEV.
struct stat probe_status(const std::string &dst, dev_t dev) {
  harness::set_times(dst, {50, 0}, {100, 0});
  struct stat st = status(dst);
  st.st_ctim.tv_nsec = 0;
  st.st_dev = dev;
  return st;
}

TEST_F(UtimecmpFs, ProbeMeasuresNanosecondsAndPutsTheTimeBack) {
  std::string dst = path("dst");
  harness::write_file(dst, "x");
  struct stat st = probe_status(dst, probe_dev_measure);
  struct stat src = with_mtime(100, 500000000, probe_dev_measure);
  EXPECT_EQ(utimecmp(dst.c_str(), &st, &src, UTIMECMP_TRUNCATE_SOURCE), -1);
  struct stat after = status(dst);
  EXPECT_EQ(after.st_mtim.tv_sec, 100);
  EXPECT_EQ(after.st_mtim.tv_nsec, 0);
  EXPECT_EQ(after.st_atim.tv_sec, 50);
  EXPECT_EQ(after.st_atim.tv_nsec, 0);

  // Measured once: later destinations on the device are not probed (a
  // missing name would give -2).
  struct stat other = with_mtime(300, 0, probe_dev_measure);
  struct stat src2 = with_mtime(300, 1, probe_dev_measure);
  EXPECT_EQ(utimecmp("/nonexistent", &other, &src2, UTIMECMP_TRUNCATE_SOURCE), -1);
}

TEST_F(UtimecmpFs, RefusedProbeIsMinusTwoAndChangesNothing) {
  SKIP_UNLESS_ROOT();
  std::string dst = path("dst");
  harness::write_file(dst, "x");
  struct stat st = probe_status(dst, probe_dev_refused);
  struct stat before = status(dst);
  EXPECT_EQ(harness::in_child([&]() -> std::string {
              if (setgid(65534) != 0 || setuid(65534) != 0)
                return "setuid";
              struct stat src = with_mtime(100, 500000000, probe_dev_refused);
              int r = utimecmp(dst.c_str(), &st, &src, UTIMECMP_TRUNCATE_SOURCE);
              return r == -2 ? "" : "result " + std::to_string(r);
            }),
            "");
  EXPECT_TRUE(same_times(before, status(dst)));
}

// Runs COMMAND through the shell; true when it exits with 0.
bool shell(const std::string &command) {
  int status = system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ext4 file system with 128-byte inodes keeps whole seconds only.  It
// is mounted in a private mount namespace of a child process, so it goes
// away with the child on every path (the loop device is released on the
// unmount).
TEST_F(UtimecmpFs, WholeSecondFileSystem) {
  SKIP_UNLESS_ROOT();
  if (!shell("command -v mkfs.ext4") || access("/dev/loop-control", F_OK) != 0)
    GTEST_SKIP() << "needs mkfs.ext4 and loop devices";
  std::string image = path("image");
  std::string mnt = path("mnt");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  ASSERT_TRUE(
      shell("truncate -s 4M " + image + " && mkfs.ext4 -q -F -I 128 -O ^has_journal " + image));
  std::string result = harness::in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      return "skip: no private mount namespace";
    if (!shell("mount -o loop " + image + " " + mnt))
      return "skip: cannot mount a loop device";
    std::string dst = mnt + "/dst";
    int fd = open(dst.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
      return "create";
    close(fd);
    struct timespec ts[2] = {{50, 0}, {100, 0}};
    if (utimensat(AT_FDCWD, dst.c_str(), ts, 0) != 0)
      return "utimensat";
    struct stat st, src = with_mtime(100, 999999999);
    if (lstat(dst.c_str(), &st) != 0)
      return "lstat";
    if (st.st_ctim.tv_nsec != 0)
      return "the file system keeps nanoseconds";
    src.st_dev = st.st_dev;
    if (utimecmp(dst.c_str(), &st, &src, 0) != -1)
      return "without truncation the destination is older";
    int r = utimecmp(dst.c_str(), &st, &src, UTIMECMP_TRUNCATE_SOURCE);
    if (r != 0)
      return "with truncation: " + std::to_string(r);
    struct stat after;
    if (lstat(dst.c_str(), &after) != 0 || after.st_mtim.tv_sec != 100 ||
        after.st_mtim.tv_nsec != 0)
      return "the probe did not put the time back";
    // Known now: the same answer for another file without a probe.
    struct stat other = with_mtime(7, 0, st.st_dev), src7 = with_mtime(7, 400000000, st.st_dev);
    if (utimecmp("/nonexistent", &other, &src7, UTIMECMP_TRUNCATE_SOURCE) != 0)
      return "second comparison probed";
    // A source one second later is still newer.
    struct stat src8 = with_mtime(8, 0, st.st_dev);
    if (utimecmp("/nonexistent", &other, &src8, UTIMECMP_TRUNCATE_SOURCE) != -1)
      return "a whole second later is not newer";
    return "";
  });
  if (result.starts_with("failed: skip: "))
    GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}

} // namespace
