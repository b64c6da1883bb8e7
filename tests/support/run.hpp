// Runs a program as a black box.
//
// run() starts `program` with exactly the argv[0], arguments, environment,
// working directory and standard streams described by Options, waits for it
// and returns how it ended with whatever it wrote to captured streams.  A
// child that outlives Options::timeout_seconds is killed with SIGKILL, so a
// hanging program fails its test instead of stalling the suite.  Under
// as_nobody the program runs through setpriv as uid/gid 65534 with no
// supplementary groups; argv0 is then the program's path.
#pragma once

#include <string>
#include <vector>

namespace harness {

enum class Input { null_device, closed, string, file };
enum class Output { capture, closed, dev_full, file };

struct Options {
  std::string argv0;                        // empty: the program's path
  std::vector<std::string> args;            // argv[1..]
  std::vector<std::string> env{"LC_ALL=C"}; // the child's whole environment
  std::string cwd;                          // empty: the caller's
  Input in = Input::null_device;
  std::string in_data; // Input::string: the content (through a pipe); Input::file: a path
  Output out = Output::capture;
  std::string out_path; // Output::file: created or truncated, mode 0644
  Output err = Output::capture;
  std::string err_path;
  bool as_nobody = false;
  int timeout_seconds = 60;
};

struct Result {
  int status = -1; // exit status, or -1 when the child was killed
  int signal = 0;  // the terminating signal, or 0
  std::string out, err;
};

Result run(const std::string &program, const Options &opts);

// Convenience: run with these arguments in the C locale, streams captured.
Result run(const std::string &program, std::vector<std::string> args,
           std::vector<std::string> env = {"LC_ALL=C"});

} // namespace harness
