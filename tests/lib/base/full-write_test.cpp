/*
 * Checks the count and errno that full_write returns when a device is full or a pipe fills up, and
 * that it carries on through signals and short writes until everything is out.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "full-read.hpp"
#include "full-write.hpp"
#include "support/child.hpp"

namespace {

TEST(FullWrite, FullDeviceGivesEnospc) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(full_write(fd, "data", 4), 0u);
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

TEST(FullWrite, ReportsHowMuchWentOutBeforeAFailure) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  int capacity = fcntl(p[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Nobody reads the pipe, so one capacity's worth goes in and the rest meets EAGAIN.
  std::vector<char> data(size_t(capacity) * 3, 'q');
  EXPECT_EQ(full_write(p[1], data.data(), data.size()), size_t(capacity));
  EXPECT_EQ(errno, EAGAIN);
  close(p[0]);
  close(p[1]);
}

// Does nothing, but has to exist: by default SIGALRM would end the process, and an ignored signal
// would not interrupt the write.
void ignore_signal(int) {}

// A blocking write into a pipe that a slower reader drains, under a timer
// whose signal interrupts the write: each interruption either fails the
// call with EINTR or cuts it short, and all the data must still arrive in
// order.
TEST(FullWrite, SurvivesInterruptionsAndShortWrites) {
  std::string failure = harness::in_child([]() -> std::string {
    constexpr size_t size = 16 << 20;
    int p[2];
    if (pipe(p) != 0)
      return "pipe failed";
    pid_t reader = fork();
    if (reader == 0) {
      // With its own copy of the write end open, the reader would never see end of file.
      close(p[1]);
      // The spare byte makes full_read go on to end of file, so surplus data would show as n above
      // size.
      std::vector<char> buf(size + 1);
      size_t n = full_read(p[0], buf.data(), buf.size());
      for (size_t i = 0; i < n; i++)
        if (buf[i] != char(i % 251))
          _exit(2);
      _exit(n == size && errno == 0 ? 0 : 1);
    }
    close(p[0]);
    struct sigaction sa = {};
    sa.sa_handler = ignore_signal; // no SA_RESTART
    sigaction(SIGALRM, &sa, nullptr);
    itimerval timer = {{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &timer, nullptr);

    std::vector<char> data(size);
    // 251 does not divide the usual block sizes, so a lost block shows: dropping 4096 bytes shifts
    // the pattern by 80.
    for (size_t i = 0; i < size; i++)
      data[i] = char(i % 251);
    size_t written = full_write(p[1], data.data(), size);
    int saved_errno = errno;
    timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
    // Must come before waitpid, as the reader exits only after end of file.
    close(p[1]);
    int status;
    while (waitpid(reader, &status, 0) < 0 && errno == EINTR)
      ;
    if (written != size)
      return "wrote " + std::to_string(written) + " bytes: " + strerror(saved_errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "the reader saw other data, status " + std::to_string(status);
    return "";
  });
  EXPECT_EQ(failure, "");
}

} // namespace
