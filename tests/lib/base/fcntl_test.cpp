#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "fcntl.hpp"
#include "support/child.hpp"
#include "support/syscall-filter.hpp"

namespace {

// Checks a duplicate made with rpl_fcntl(fd, F_DUPFD_CLOEXEC, target).
std::string check_cloexec_dup(int fd, int target) {
  int d = rpl_fcntl(fd, F_DUPFD_CLOEXEC, target);
  if (d < 0)
    return std::string("rpl_fcntl failed: ") + strerror(errno);
  std::string failure;
  if (d < target)
    failure = "descriptor " + std::to_string(d) + " below " + std::to_string(target);
  else if (fcntl(d, F_GETFD) != FD_CLOEXEC)
    failure = "close-on-exec not set";
  else if (fcntl(fd, F_GETFD) != 0)
    failure = "the original descriptor changed";
  close(d);
  return failure;
}

TEST(Fcntl, DupfdCloexecGivesACloseOnExecCopy) {
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(check_cloexec_dup(fd, 3), "");
  EXPECT_EQ(check_cloexec_dup(fd, 40), "");
  close(fd);
}

// The filter plays a kernel without F_DUPFD_CLOEXEC; the second call goes
// straight to the fallback that the first one found.
TEST(Fcntl, DupfdCloexecFallsBackOnOldKernels) {
  std::string failure = harness::in_child([]() -> std::string {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0)
      return "cannot open /dev/null";
    if (!harness::fail_syscall(SYS_fcntl, 1, harness::ArgTest::equal, F_DUPFD_CLOEXEC, EINVAL))
      return std::string("cannot install the filter: ") + strerror(errno);
    if (fcntl(fd, F_DUPFD_CLOEXEC, 3) != -1 || errno != EINVAL)
      return "the filter lets F_DUPFD_CLOEXEC through";
    for (int target : {3, 20}) {
      std::string f = check_cloexec_dup(fd, target);
      if (!f.empty())
        return "target " + std::to_string(target) + ": " + f;
    }
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(Fcntl, DupfdCloexecFailsCleanly) {
  EXPECT_EQ(rpl_fcntl(-1, F_DUPFD_CLOEXEC, 3), -1);
  EXPECT_EQ(errno, EBADF);
  // A target beyond the descriptor limit fails the same way with or without
  // the fallback.
  EXPECT_EQ(rpl_fcntl(0, F_DUPFD_CLOEXEC, 1 << 30), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Fcntl, PassesOtherActionsThrough) {
  int fd = open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(rpl_fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_EQ(rpl_fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(rpl_fcntl(fd, F_GETFD), FD_CLOEXEC);
  int d = rpl_fcntl(fd, F_DUPFD, 30);
  EXPECT_GE(d, 30);
  EXPECT_EQ(fcntl(d, F_GETFD), 0);
  close(d);
  close(fd);

  // A pointer argument: no lock is held, so F_GETLK reports F_UNLCK.
  char name[] = "/tmp/fcntl-test-XXXXXX";
  fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(rpl_fcntl(fd, F_GETLK, &lock), 0);
  EXPECT_EQ(lock.l_type, F_UNLCK);
  close(fd);
}

} // namespace
