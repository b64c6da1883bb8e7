#include "dirchownmod.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/syscall-filter.hpp"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace {

using harness::file_info;

class Dirchownmod : public harness::FsTest {
protected:
  int open_dir(const std::string &p) { return open(p.c_str(), O_RDONLY | O_DIRECTORY); }
  static bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }
};

constexpr uid_t keep_uid = static_cast<uid_t>(-1);
constexpr gid_t keep_gid = static_cast<gid_t>(-1);
constexpr mode_t not_made = static_cast<mode_t>(-1);

TEST_F(Dirchownmod, ModeBitsOutsideTheMaskStay) {
  std::string d = path("d");
  ASSERT_EQ(mkdir(d.c_str(), 0), 0);
  ASSERT_EQ(chmod(d.c_str(), 01751), 0);
  struct Row {
    mode_t mode, bits, want;
  };
  const Row rows[] = {
      {0200, 0200, 01751},   // already set: nothing to do
      {0, 0001, 01750},      // one bit taken away
      {0777, 0777, 01777},   // sticky bit kept
      {0755, 07777, 0755},   // every bit decided
      {02000, 02000, 02755}, // a special bit added
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.want);
    int fd = open_dir(d);
    ASSERT_LE(0, fd);
    EXPECT_EQ(dirchownmod(fd, "unused", 0, keep_uid, keep_gid, r.mode, r.bits), 0);
    EXPECT_TRUE(is_closed(fd));
    EXPECT_EQ(file_info(d).mode, r.want);
  }
  // By name when there is no descriptor.
  EXPECT_EQ(dirchownmod(-1, d.c_str(), not_made, keep_uid, keep_gid, 0700, 07777), 0);
  EXPECT_EQ(file_info(d).mode, 0700u);
}

TEST_F(Dirchownmod, NotADirectory) {
  std::string f = path("f");
  harness::write_file(f, "", 0644);
  int fd = open(f.c_str(), O_RDONLY);
  ASSERT_LE(0, fd);
  errno = 0;
  EXPECT_EQ(dirchownmod(fd, f.c_str(), not_made, keep_uid, keep_gid, 0755, 07777), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(is_closed(fd)) << "closed on failure too";
  EXPECT_EQ(dirchownmod(-1, f.c_str(), not_made, keep_uid, keep_gid, 0755, 07777), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(dirchownmod(-1, path("missing").c_str(), not_made, keep_uid, keep_gid, 0755, 07777),
            -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(file_info(f).mode, 0644u);
}

// A change of owner may clear set-user-ID and set-group-ID on an executable
// directory, so the mode is set again even though it looked right.
TEST_F(Dirchownmod, OwnerChangeKeepsSpecialBits) {
  SKIP_UNLESS_ROOT();
  std::string d = path("d");
  ASSERT_EQ(mkdir(d.c_str(), 0), 0);
  ASSERT_EQ(chmod(d.c_str(), 06755), 0);
  int fd = open_dir(d);
  ASSERT_LE(0, fd);
  EXPECT_EQ(dirchownmod(fd, "unused", 0, 65534, 65534, 0755, 0777), 0);
  harness::FileInfo info = file_info(d);
  EXPECT_EQ(info.uid, 65534u);
  EXPECT_EQ(info.gid, 65534u);
  EXPECT_EQ(info.mode, 06755u);
}

// An O_PATH descriptor, all a caller has of a directory it may not read,
// takes the owner and the mode too; without fchmodat2 in the kernel the
// mode goes through the descriptor's entry in /proc.
TEST_F(Dirchownmod, PathDescriptor) {
  for (bool kernel_has_fchmodat2 : {true, false}) {
    SCOPED_TRACE(kernel_has_fchmodat2 ? "fchmodat2" : "no fchmodat2");
    std::string d = path(kernel_has_fchmodat2 ? "with" : "without");
    ASSERT_EQ(mkdir(d.c_str(), 0), 0);
    uid_t owner = harness::is_root() ? 65534 : keep_uid;
    EXPECT_EQ(harness::in_child([&]() -> std::string {
                int fd = open(d.c_str(), O_PATH | O_DIRECTORY);
                if (fd < 0)
                  return "open";
                if (!kernel_has_fchmodat2 &&
                    !harness::fail_syscall(SYS_fchmodat2, 0, harness::ArgTest::equal, fd, ENOSYS))
                  return "seccomp";
                if (dirchownmod(fd, "unused", 0, owner, keep_gid, 02750, 07777) != 0)
                  return std::string("dirchownmod: ") + strerror(errno);
                return is_closed(fd) ? "" : "not closed";
              }),
              "");
    harness::FileInfo info = file_info(d);
    EXPECT_EQ(info.mode, 02750u);
    if (owner != keep_uid) {
      EXPECT_EQ(info.uid, owner);
    }
  }
}

// Without fchmodat2 and without /proc there is no way to change the mode
// through an O_PATH descriptor: the failure says so (ENOSYS), instead of
// blaming a directory that is there.  /proc is hidden in a private mount
// namespace.
TEST_F(Dirchownmod, PathDescriptorWithoutFchmodat2OrProc) {
  SKIP_UNLESS_ROOT();
  std::string d = path("d");
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  std::string result = harness::in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "skip: no mount namespace";
    if (umount2("/proc", MNT_DETACH) != 0)
      return "skip: /proc cannot be unmounted";
    if (access("/proc/self/fd", F_OK) == 0)
      return "skip: /proc is still there";
    int fd = open(d.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0)
      return "open";
    if (!harness::fail_syscall(SYS_fchmodat2, 0, harness::ArgTest::equal, fd, ENOSYS))
      return "seccomp";
    errno = 0;
    if (dirchownmod(fd, "unused", 0, keep_uid, keep_gid, 0750, 07777) == 0)
      return "the mode was set";
    return errno == ENOSYS ? "" : std::string("errno: ") + strerror(errno);
  });
  if (result.starts_with("skip: "))
    GTEST_SKIP() << result.substr(6);
  EXPECT_EQ(result, "");
  EXPECT_EQ(file_info(d).mode, 0700u);
}

} // namespace
