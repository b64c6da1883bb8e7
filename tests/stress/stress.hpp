// Helpers of the fault-and-load suite (make stress).
//
// Hooks for harness::Options::before_exec that give the program standard
// streams a normal run never has: broken_pipe(FD, ignore) points FD at a
// pipe whose reader is already gone, with SIGPIPE ignored or at its
// default; endless_input() gives it a standard input that never ends (the
// program itself holds the only writer, so a program that reads it would
// wait for ever, and the harness's timeout would show it).
//
// spawn() starts a program without waiting for it, its standard output and
// error going to files; wait_all() waits for every spawned process up to a
// deadline, after which the rest are killed and reported as killed.  For
// the cases that need many programs at once or must act while one runs.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace stress {

std::function<void()> broken_pipe(int fd, bool ignore_sigpipe);
std::function<void()> endless_input();

struct Spawned {
  pid_t pid = -1;
  std::string out_path, err_path;
  int status = -1; // exit status, or -1 when it was ended by a signal
  int signal = 0;
};

// Starts PROGRAM with ARGV0 as argv[0], ARGS and ENV, in CWD;
// standard input is /dev/null, standard output and error go to OUT_PATH and
// ERR_PATH.  Returns the process; pid -1 when fork failed.
Spawned spawn(const std::string &program, const std::string &argv0,
              const std::vector<std::string> &args, const std::vector<std::string> &env,
              const std::string &cwd, const std::string &out_path, const std::string &err_path);

// Waits for each process; after TIMEOUT_SECONDS the ones still running are
// killed with SIGKILL.  Fills in status and signal.
void wait_all(std::vector<Spawned> &each, int timeout_seconds);

} // namespace stress
