#include "support/run.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

std::vector<std::string> default_env() {
  return {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
}

void child_fail(const char *what) {
  int e = errno;
  dprintf(STDERR_FILENO, "harness: %s: %s\n", what, strerror(e));
  // _exit skips the atexit handlers and stdio buffers copied from the parent, which exit would run
  // and flush a second time in the child.
  _exit(127);
}

std::function<void()> limit(int resource, rlim_t value) {
  return [resource, value] {
    // An ignored signal stays ignored across execve, so a setting made in the hook still holds in
    // the program.
    if (resource == RLIMIT_FSIZE)
      signal(SIGXFSZ, SIG_IGN);
    rlimit lim{value, value};
    if (setrlimit(static_cast<__rlimit_resource_t>(resource), &lim) != 0)
      child_fail("setrlimit");
  };
}

std::function<void()> with_umask(mode_t mask) {
  return [mask] { umask(mask); };
}

std::function<void()> hooks(std::vector<std::function<void()>> each) {
  return [each = std::move(each)] {
    // The order matters to callers: a limit or filter set by one hook already binds the hooks
    // after it. Empty functions are skipped because calling one throws.
    for (const auto &hook : each)
      if (hook)
        hook();
  };
}

namespace {

// In the child: take on `who`'s credentials, groups first, while the
// process may still change them.
void become(const Identity &who) {
  if (setgroups(who.groups.size(), who.groups.data()) != 0)
    child_fail("setgroups");
  if (setresgid(who.gid, who.gid, who.gid) != 0)
    child_fail("setresgid");
  // The uid goes last, since giving up root also gives up the right to change groups. Real,
  // effective and saved ids all change, which leaves the program no old id to return to.
  if (setresuid(who.uid, who.uid, who.uid) != 0)
    child_fail("setresuid");
}

// -1 marks an end that is not open. There is no destructor, so each end stays open until close_fd.
struct Pipe {
  int rd = -1, wr = -1;
  bool open() {
    int fds[2];
    // Close-on-exec removes the child's spare pipe ends at execve. A program that inherited the
    // write end of its own input would never see end of file.
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    rd = fds[0];
    wr = fds[1];
    return true;
  }
};

void close_fd(int &fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// In the child: give descriptor `target` the stream described by `kind`.
// Sources are all above 2 (pipes are made while 0 to 2 are open), so dup2
// never has source == target and the copy loses O_CLOEXEC as it should.
void setup_output(int target, Output kind, const std::string &path, int pipe_wr) {
  int fd = -1;
  switch (kind) {
  case Output::capture:
    fd = pipe_wr;
    break;
  case Output::closed:
    close(target);
    return;
  case Output::dev_full:
    fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    break;
  case Output::file:
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    break;
  }
  if (fd < 0 || dup2(fd, target) < 0)
    child_fail("output redirection");
}

// Whether the mode of `st` lets `who` execute it.
bool may_execute(const struct stat &st, const Identity &who) {
  if (who.uid == 0)
    return (st.st_mode & 0111) != 0;
  if (st.st_uid == who.uid)
    return (st.st_mode & S_IXUSR) != 0;
  if (st.st_gid == who.gid ||
      std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end())
    return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

// Opens the file that `fd` refers to once more, with `flags`.
int reopen(int fd, int flags) {
  return open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags | O_CLOEXEC);
}

// A copy in memory of the file open on `fd`, mode 0755, open for reading
// only (a file open for writing cannot be executed); -1 when it cannot be
// made.
int private_copy(int fd, off_t size) {
  int from = reopen(fd, O_RDONLY);
  int copy = from < 0 ? -1 : memfd_create("program", MFD_CLOEXEC);
  off_t at = 0;
  while (copy >= 0 && at < size) {
    ssize_t n = sendfile(copy, from, &at, size_t(size - at));
    if (n <= 0 && !(n < 0 && errno == EINTR)) {
      close(copy);
      copy = -1;
    }
  }
  int readonly = copy >= 0 && fchmod(copy, 0755) == 0 ? reopen(copy, O_RDONLY) : -1;
  if (copy >= 0)
    close(copy);
  if (from >= 0)
    close(from);
  return readonly;
}

// Opens `path` for execveat by `who`, on a descriptor above the standard
// streams (which the child rearranges); -1 when it cannot be opened, and
// the child then lets execve report why.  A program whose owner may run it
// but `who` may not (a build tree made under umask 077) is run from a copy
// that anyone may execute; a file its owner may not execute is never
// copied, so its mode still decides.
int open_program(const char *path, const Identity &who) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) &&
      !may_execute(st, who)) {
    int copy = private_copy(fd, st.st_size);
    if (copy >= 0) {
      close(fd);
      fd = copy;
    }
  }
  if (fd > STDERR_FILENO)
    return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return high;
}

// In the child: executes the file open on `fd`.  A script started so is
// handed to its interpreter as /dev/fd/N, which needs the descriptor to
// survive the exec: the kernel refuses a close-on-exec one with ENOENT, and
// only then is the flag dropped, so that a binary inherits no descriptor.
void exec_descriptor(int fd, char *const argv[], char *const envp[]) {
  execveat(fd, "", argv, envp, AT_EMPTY_PATH);
  if (errno == ENOENT && fcntl(fd, F_SETFD, 0) == 0)
    execveat(fd, "", argv, envp, AT_EMPTY_PATH);
}

} // namespace

Result run(const std::string &program, const Options &opts) {
  // Writing input to a child that has stopped reading must not kill us.
  signal(SIGPIPE, SIG_IGN);
  Result result;
  Pipe in, out, err;
  if ((opts.in == Input::string && !in.open()) || (opts.out == Output::capture && !out.open()) ||
      (opts.err == Output::capture && !err.open())) {
    result.err = "harness: pipe failed";
    return result;
  }

  const Identity nobody{};
  const Identity *who = opts.as ? &*opts.as : opts.as_nobody ? &nobody : nullptr;
  std::vector<std::string> argv_s = {opts.argv0.empty() ? program : opts.argv0};
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<char *> argv, envp;
  for (auto &a : argv_s)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = opts.env;
  for (auto &e : env_s)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const char *exe = program.c_str();
  // A program run with other credentials is opened now, while this process
  // still has its own, and started through the descriptor: the user it runs
  // as needs no right to search the directories above it (a checkout below
  // a private home directory).
  const int program_fd = who ? open_program(exe, *who) : -1;

  // Flush our own streams so that the child does not inherit buffered output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    if (program_fd >= 0)
      close(program_fd);
    result.err = "harness: fork failed";
    return result;
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
      child_fail("chdir");
    switch (opts.in) {
    case Input::null_device: {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0)
        child_fail("/dev/null");
      break;
    }
    case Input::closed:
      break; // closed below, after the outputs are in place
    case Input::string:
      if (dup2(in.rd, STDIN_FILENO) < 0)
        child_fail("stdin pipe");
      break;
    case Input::file: {
      int fd = open(opts.in_data.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0)
        child_fail("stdin file");
      break;
    }
    }
    setup_output(STDERR_FILENO, opts.err, opts.err_path, err.wr);
    setup_output(STDOUT_FILENO, opts.out, opts.out_path, out.wr);
    if (opts.in == Input::closed)
      close(STDIN_FILENO);
    if (who)
      become(*who);
    if (opts.before_exec)
      opts.before_exec();
    if (program_fd >= 0)
      exec_descriptor(program_fd, argv.data(), envp.data());
    else
      execve(exe, argv.data(), envp.data());
    child_fail(exe);
  }
  if (program_fd >= 0)
    close(program_fd);

  close_fd(in.rd);
  close_fd(out.wr);
  close_fd(err.wr);
  size_t written = 0;
  if (opts.in == Input::string && opts.in_data.empty())
    close_fd(in.wr);
  if (in.wr >= 0)
    fcntl(in.wr, F_SETFL, O_NONBLOCK);

  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool timed_out = false;
  while (in.wr >= 0 || out.rd >= 0 || err.rd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in.wr >= 0) {
      idx_in = n;
      fds[n++] = {in.wr, POLLOUT, 0};
    }
    if (out.rd >= 0) {
      idx_out = n;
      fds[n++] = {out.rd, POLLIN, 0};
    }
    if (err.rd >= 0) {
      idx_err = n;
      fds[n++] = {err.rd, POLLIN, 0};
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    long left_ms = opts.timeout_seconds * 1000L - elapsed_ms;
    if (left_ms <= 0) {
      timed_out = true;
      break;
    }
    int r = poll(fds, n, int(left_ms));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0) {
      timed_out = r == 0;
      break;
    }
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = write(in.wr, opts.in_data.data() + written, opts.in_data.size() - written);
      if (w > 0)
        written += size_t(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == opts.in_data.size())
        close_fd(in.wr);
    }
    auto drain = [](int &fd, std::string &into) {
      char buf[65536];
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0)
        into.append(buf, size_t(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN))
        close_fd(fd);
    };
    if (idx_out >= 0 && fds[idx_out].revents)
      drain(out.rd, result.out);
    if (idx_err >= 0 && fds[idx_err].revents)
      drain(err.rd, result.err);
  }
  if (timed_out)
    kill(pid, SIGKILL);
  close_fd(in.wr);
  close_fd(out.rd);
  close_fd(err.rd);

  // The child may still run after closing its streams (or have had none
  // captured): wait for it under the same deadline.
  int wstatus = 0;
  for (;;) {
    pid_t r = waitpid(pid, &wstatus, timed_out ? 0 : WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR))
      break;
    if (r == 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec >= opts.timeout_seconds) {
        timed_out = true;
        kill(pid, SIGKILL);
        continue;
      }
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  if (timed_out)
    result.err += "harness: timed out\n";
  return result;
}

Result run(const std::string &program, std::vector<std::string> args,
           std::vector<std::string> env) {
  Options opts;
  opts.args = std::move(args);
  opts.env = std::move(env);
  return run(program, opts);
}

} // namespace harness
