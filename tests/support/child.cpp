#include "support/child.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run.hpp"

extern char **environ;

namespace harness {

std::string in_child(const std::function<std::string()> &body) {
  int report[2];
  // Close-on-exec keeps a program started by the body from holding the pipe open, which would
  // delay end of file in the parent.
  if (pipe2(report, O_CLOEXEC) != 0)
    return std::string("pipe: ") + strerror(errno);
  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return std::string("fork: ") + strerror(errno);
  }
  if (pid == 0) {
    close(report[0]);
    // "ok" is written only once BODY has returned, so a body that ends the
    // child early shows up as a missing report, never as success.
    std::string failure = body();
    std::string message = failure.empty() ? "ok" : "failed: " + failure;
    if (write(report[1], message.data(), message.size()) < 0)
      _exit(126);
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  // Without this close the parent would hold a writer itself and the read loop would never see end
  // of file.
  close(report[1]);
  std::string message;
  char buf[512];
  ssize_t n;
  // Reading comes before waitpid, so a report larger than the pipe's capacity cannot leave the
  // child blocked while the parent waits for it.
  while ((n = read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      message.append(buf, n);
  close(report[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return std::string("waitpid: ") + strerror(errno);
  // Death by a signal takes precedence over whatever the child had reported.
  if (WIFSIGNALED(status))
    return "child killed by signal " + std::to_string(WTERMSIG(status));
  if (message == "ok" && WEXITSTATUS(status) == 0)
    return "";
  if (message.empty())
    return "child exited with status " + std::to_string(WEXITSTATUS(status)) + " without a report";
  return message;
}

void isolated(const std::function<void()> &body) {
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const char *marker = getenv("KELVARN_ISOLATED_TEST");
  // Comparing the name stops the recursion: the new process finds its own test named here and runs
  // the body directly.
  if (marker && name == marker) {
    body(); // the fresh process
    return;
  }
  // Run this one test again in a new process of this binary, whose
  // process-wide state nothing has touched yet.
  Options opts;
  opts.args = {"--gtest_filter=" + name, "--gtest_repeat=1", "--gtest_brief=0"};
  opts.env.clear();
  // Inherited GTEST_ settings, such as a filter or sharding, could change which test runs or what
  // is printed. An old marker is dropped so that only the one added below remains.
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "GTEST_", 6) != 0 && strncmp(*e, "KELVARN_ISOLATED_TEST=", 22) != 0)
      opts.env.emplace_back(*e);
  opts.env.push_back("KELVARN_ISOLATED_TEST=" + name);
  opts.timeout_seconds = 120;
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len < 0) {
    ADD_FAILURE() << "/proc/self/exe: " << strerror(errno);
    return;
  }
  Result r = run(std::string(self, size_t(len)), opts);
  // Status 0 alone proves little, since a filter that matches no test can also exit with 0; the
  // summary must count one passed test.
  if (r.status != 0 || r.out.find("[  PASSED  ] 1 test") == std::string::npos) {
    ADD_FAILURE() << "in a fresh process (status " << r.status << ", signal " << r.signal << "):\n"
                  << r.out << r.err;
    return;
  }
  if (r.out.find("[  SKIPPED ] 1 test") != std::string::npos)
    GTEST_SKIP() << "skipped in a fresh process:\n" << r.out;
}

void expect_all_exited_zero(const std::vector<pid_t> &pids) {
  for (pid_t pid : pids) {
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << ": " << status;
  }
}

void run_together(int count, const std::function<int(int)> &body) {
  // The children start when the gate's last write end closes: the
  // parent's, once all of them are forked.
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0) << strerror(errno);
  std::vector<pid_t> pids;
  int fork_errno = 0;
  for (int i = 0; i < count; i++) {
    pid_t pid = fork();
    if (pid < 0) {
      fork_errno = errno;
      break;
    }
    if (pid == 0) {
      close(gate[1]);
      char c;
      // End of file is the signal; what read returns says nothing more.
      [[maybe_unused]] ssize_t n = read(gate[0], &c, 1);
      close(gate[0]);
      _exit(body(i));
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  expect_all_exited_zero(pids);
  ASSERT_EQ(fork_errno, 0) << "fork: " << strerror(fork_errno);
}

} // namespace harness
