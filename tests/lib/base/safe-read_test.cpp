#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "safe-read.hpp"
#include "safe-write.hpp"
#include "support/child.hpp"
#include "support/syscall-filter.hpp"

namespace {

int notify_fd = -1;

void notify(int) {
  char c = 's';
  ssize_t ignored = write(notify_fd, &c, 1);
  (void)ignored;
}

// The writer sends its data only after the reader has been interrupted
// three times, so the reader's read has failed with EINTR in between.
TEST(SafeRead, RetriesInterruptedReads) {
  std::string failure = harness::in_child([]() -> std::string {
    int data[2], signals[2];
    if (pipe(data) != 0 || pipe(signals) != 0)
      return "pipe failed";
    pid_t writer = fork();
    if (writer == 0) {
      char c;
      for (int seen = 0; seen < 3;)
        if (read(signals[0], &c, 1) == 1)
          seen++;
      _exit(write(data[1], "hello", 5) == 5 ? 0 : 1);
    }
    notify_fd = signals[1];
    struct sigaction sa = {};
    sa.sa_handler = notify; // no SA_RESTART
    sigaction(SIGALRM, &sa, nullptr);
    itimerval timer = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &timer, nullptr);

    char buf[16];
    size_t n = safe_read(data[0], buf, sizeof buf);
    int saved_errno = errno;
    timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
    // A reader that gave up must not leave the writer waiting for signals.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    if (n == SAFE_READ_ERROR)
      return std::string("safe_read failed: ") + strerror(saved_errno);
    if (std::string(buf, n) != "hello")
      return "read \"" + std::string(buf, n) + "\"";
    return "";
  });
  EXPECT_EQ(failure, "");
}

// Some kernels refuse counts above the largest int rounded down to a MiB;
// the filter plays such a kernel.
TEST(SafeRead, RetriesAHugeCountThatTheKernelRejects) {
  std::string failure = harness::in_child([]() -> std::string {
    int p[2];
    if (pipe(p) != 0 || write(p[1], "abc", 3) != 3)
      return "pipe failed";
    if (!harness::fail_syscall(SYS_read, 2, harness::ArgTest::above, SYS_BUFSIZE_MAX, EINVAL))
      return std::string("cannot install the filter: ") + strerror(errno);
    // The counts are hidden from the compiler, which would rightly object
    // to them next to so small a buffer.
    volatile size_t just_over = SYS_BUFSIZE_MAX + 1, huge = 0x80000000u;
    // The kernel refuses a range that runs past the top of the address
    // space, which a buffer on the stack may do; a static one sits low.
    // Its size is hidden too: a fortified read checks the count against
    // the size of an object it knows, and would end the test there.
    static char small[8];
    char *volatile buf = small;
    if (read(p[0], buf, just_over) != -1 || errno != EINVAL)
      return "the filter does not reject huge counts";
    // Only the pipe's three bytes are ever stored, so the small buffer is
    // enough for any count.
    size_t n = safe_read(p[0], buf, huge);
    if (n != 3 || std::string(buf, 3) != "abc")
      return "safe_read returned " + std::to_string(n) + " (" + strerror(errno) + ")";
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(SafeRead, ReportsOtherErrors) {
  // An event counter refuses reads and writes of fewer than eight bytes.
  int fd = eventfd(0, 0);
  ASSERT_GE(fd, 0);
  char buf[4] = {};
  EXPECT_EQ(safe_read(fd, buf, sizeof buf), SAFE_READ_ERROR);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(safe_write(fd, buf, sizeof buf), SAFE_WRITE_ERROR);
  EXPECT_EQ(errno, EINVAL);
  close(fd);
  EXPECT_EQ(safe_read(-1, buf, sizeof buf), SAFE_READ_ERROR);
  EXPECT_EQ(errno, EBADF);
}

TEST(SafeWrite, ReturnsShortCounts) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  int capacity = fcntl(p[1], F_GETPIPE_SZ);
  std::string data(size_t(capacity) + 100, 'w');
  EXPECT_EQ(safe_write(p[1], data.data(), data.size()), size_t(capacity));
  EXPECT_EQ(safe_write(p[1], data.data(), data.size()), SAFE_WRITE_ERROR);
  EXPECT_EQ(errno, EAGAIN);
  close(p[0]);
  close(p[1]);
}

} // namespace
