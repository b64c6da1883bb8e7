#include "support/child.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

std::string in_child(const std::function<std::string()> &body) {
  int report[2];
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
    _exit(0);
  }
  close(report[1]);
  std::string message;
  char buf[512];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      message.append(buf, n);
  close(report[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return std::string("waitpid: ") + strerror(errno);
  if (WIFSIGNALED(status))
    return "child killed by signal " + std::to_string(WTERMSIG(status));
  if (message == "ok" && WEXITSTATUS(status) == 0)
    return "";
  if (message.empty())
    return "child exited with status " + std::to_string(WEXITSTATUS(status)) + " without a report";
  return message;
}

} // namespace harness
