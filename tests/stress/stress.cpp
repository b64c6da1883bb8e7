/*
 * Prepares child processes with unusual standard streams and runs batches of programs side by
 * side. The pipe hooks return closures that act later, in the process where they are called. A
 * Spawned record carries the pid from spawn() to wait_all(), which polls until no pid is left
 * above zero.
 */
#include "stress.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run.hpp"

namespace stress {

std::function<void()> broken_pipe(int fd, bool ignore_sigpipe) {
  return [fd, ignore_sigpipe] {
    int p[2];
    if (pipe(p) != 0)
      harness::child_fail("pipe");
    if (dup2(p[1], fd) < 0)
      harness::child_fail("dup2");
    // fd now holds the only write end and no reader remains, so a write raises SIGPIPE, or fails
    // with EPIPE when the signal is ignored. An ignored signal stays ignored across execve.
    close(p[0]);
    close(p[1]);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
  };
}

std::function<void()> endless_input() {
  return [] {
    int p[2];
    if (pipe(p) != 0)
      harness::child_fail("pipe");
    if (dup2(p[0], STDIN_FILENO) < 0)
      harness::child_fail("dup2");
    close(p[0]);
    // p[1] stays open in the program, without close-on-exec.
  };
}

Spawned spawn(const std::string &program, const std::string &argv0,
              const std::vector<std::string> &args, const std::vector<std::string> &env,
              const std::string &cwd, const std::string &out_path, const std::string &err_path) {
  Spawned s;
  s.out_path = out_path;
  s.err_path = err_path;
  std::vector<std::string> argv_s = {argv0};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv, envp;
  // The pointers refer to the strings in argv_s, so the vector must be complete before this loop
  // and outlive execve.
  for (auto &a : argv_s)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  for (auto &e : env_s)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  s.pid = fork();
  if (s.pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative output path is resolved in the caller's directory, while
    // a relative program path is resolved in cwd.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return s;
}

void wait_all(std::vector<Spawned> &each, int timeout_seconds) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  size_t left = 0;
  for (const Spawned &s : each)
    left += s.pid > 0;
  bool killed = false;
  while (left > 0) {
    for (Spawned &s : each) {
      if (s.pid <= 0)
        continue;
      int wstatus;
      pid_t r = waitpid(s.pid, &wstatus, WNOHANG);
      // ECHILD means there is nothing left to collect: the entry counts as finished and keeps its
      // earlier status and signal.
      if (r == s.pid || (r < 0 && errno == ECHILD)) {
        if (r == s.pid) {
          s.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
          s.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        }
        s.pid = 0;
        left--;
      }
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Only whole seconds are compared: with a timeout of 5, a start at 10.9 reaches the limit at
    // 15.0. Killed processes are still reaped by later rounds.
    if (!killed && now.tv_sec - start.tv_sec >= timeout_seconds) {
      for (Spawned &s : each)
        if (s.pid > 0)
          kill(s.pid, SIGKILL);
      killed = true;
    }
    if (left > 0)
      usleep(2000);
  }
}

} // namespace stress
