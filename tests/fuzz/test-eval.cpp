// The test program's evaluator, run in process on argument vectors made
// from the fuzz input (split at NUL bytes): whatever the vector, it ends
// with 0, 1 or 2 and never crashes.
//
// src/test/test.cpp is compiled into this target with its main renamed, and the
// link wraps exit() and atexit() (-Wl,--wrap): while the evaluator runs,
// exit(status) jumps back here with the status, and the atexit() that the
// program's main makes on every run is dropped.  Vectors nested deeper than
// the evaluator's own stack allows are left out: that path moves to a stack
// of its own once per process, and the tests cover it.
#include <csetjmp>
#include <cstring>

#include "fuzz.hpp"

int kelvarn_test_main(int argc, char **argv);

extern "C" {
[[noreturn]] void __real_exit(int status);
int __real_atexit(void (*fn)(void));
}

namespace {

bool evaluating = false;
jmp_buf back;

// The evaluator's limit for nesting on the ordinary stack (DEEP_NESTING).
constexpr int kMaxNesting = 256;

} // namespace

extern "C" {

[[noreturn]] void __wrap_exit(int status) {
  if (evaluating)
    longjmp(back, status + 1);
  __real_exit(status);
}

int __wrap_atexit(void (*fn)(void)) {
  return evaluating ? 0 : __real_atexit(fn);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args = split_at_nul(data, size);
  if (args.size() > 64)
    return -1;
  int nesting = 0;
  for (const std::string &a : args)
    nesting += a == "(";
  if (nesting > kMaxNesting)
    return -1;
  std::vector<char *> argv;
  static char name[] = "test";
  argv.push_back(name);
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // volatile: read after longjmp.
  volatile int status;
  int jumped = setjmp(back);
  if (jumped == 0) {
    evaluating = true;
    status = kelvarn_test_main(int(argv.size() - 1), argv.data());
  } else {
    status = jumped - 1;
  }
  evaluating = false;
  check(status == 0 || status == 1 || status == 2);
  return 0;
}

} // extern "C"
