// Runs a program as a black box.
//
// run() starts `program` with exactly the argv[0], arguments, environment,
// working directory, credentials and standard streams described by Options,
// waits for it and returns how it ended with whatever it wrote to captured
// streams.  A child that outlives Options::timeout_seconds is killed with
// SIGKILL, so a hanging program fails its test instead of stalling the
// suite.
//
// In the child, after fork, the steps run in this order: chdir to cwd, the
// standard streams, the credentials (supplementary groups, then gid, then
// uid, as setpriv --reuid --regid --groups does; a switch away from root
// drops every capability), then the before_exec hook, then execve.  So the
// hook runs with the program's own credentials: it can lower resource
// limits, set the umask or install a system-call filter that the program
// then inherits.  A hook reports failure with child_fail(), which ends the
// child with status 127 and the reason on its standard error.
//
// A program run with other credentials is opened before the fork, with the
// harness's own, and executed through that descriptor (execveat), so the
// user it runs as needs no right to search the directories above it: the
// tests pass from a checkout below a directory that other users cannot
// enter.  A program that its owner may execute but that user may not (a
// build made under umask 077) runs from a copy in memory that anyone may
// execute; a file that its owner may not execute is refused as ever.  A
// script so started reads itself as /dev/fd/N, which stays open in it.
// Whatever else such a program reads by name (a preloaded library, a
// locale, a file to work on) must be reachable by that user: put it in the
// test's TempDir.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace harness {

enum class Input { null_device, closed, string, file };
enum class Output { capture, closed, dev_full, file };

// Credentials for the child.  With groups empty the child has no
// supplementary groups.
struct Identity {
  uid_t uid = 65534;
  gid_t gid = 65534;
  std::vector<gid_t> groups;
};

// The unprivileged user of the tests (nobody/nogroup on Debian).
inline constexpr uid_t nobody_uid = 65534;
inline constexpr gid_t nobody_gid = 65534;

// The environment a program gets unless a test says otherwise: the C locale
// and a PATH holding only the system's directories, so that helper programs
// the program runs (strip) are found and nothing of the caller's leaks in.
std::vector<std::string> default_env();

struct Options {
  std::string argv0;                            // empty: the program's path
  std::vector<std::string> args;                // argv[1..]
  std::vector<std::string> env = default_env(); // the child's whole environment
  std::string cwd;                              // empty: the caller's
  Input in = Input::null_device;
  std::string in_data; // Input::string: the content (through a pipe); Input::file: a path
  Output out = Output::capture;
  std::string out_path; // Output::file: created or truncated, mode 0644
  Output err = Output::capture;
  std::string err_path;
  bool as_nobody = false;            // shorthand for as = Identity{} (65534:65534, no groups)
  std::optional<Identity> as;        // run with these credentials (the harness must be root)
  std::function<void()> before_exec; // run in the child just before execve
  int timeout_seconds = 60;
};

struct Result {
  int status = -1; // exit status, or -1 when the child was killed
  int signal = 0;  // the terminating signal, or 0
  std::string out, err;
};

Result run(const std::string &program, const Options &opts);

// Convenience: run with these arguments in the default environment,
// streams captured.
Result run(const std::string &program, std::vector<std::string> args,
           std::vector<std::string> env = default_env());

// For before_exec hooks: ends the child with status 127 after writing
// "harness: WHAT: strerror(errno)" to its standard error.
[[noreturn]] void child_fail(const char *what);

// Hooks for the usual cases.  limit() sets both the soft and the hard limit
// of `resource` to `value` (a hard limit lowered as root stays lowered for
// the unprivileged program); RLIMIT_FSIZE also ignores SIGXFSZ, so that a
// write past the limit fails with EFBIG instead of killing the program.
std::function<void()> limit(int resource, rlim_t value);
std::function<void()> with_umask(mode_t mask);
// Runs each hook in turn.
std::function<void()> hooks(std::vector<std::function<void()>> each);

} // namespace harness
