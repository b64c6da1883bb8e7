// Puts back, after every test, the process-wide state that library code and
// tests change: the locale, the environment (LOCPATH, CHARSETALIASDIR, the
// locale variables), the working directory, the umask, the program name,
// the error() settings, exit_failure and the quoting defaults and slots.
// So the unit-test binaries pass when run directly as one process, and with
// --gtest_repeat, not only with one process per test under CTest.  State
// that a library fills once per process (the charset alias table) cannot be
// put back; the tests that depend on it run in a child (harness::isolated).
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "error.hpp"
#include "exitfail.hpp"
#include "progname.hpp"
#include "quotearg.hpp"

extern char **environ;

namespace {

class ProcessState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override {
    env_.clear();
    for (char **e = environ; *e; e++)
      env_.emplace_back(*e);
    locale_ = setlocale(LC_ALL, nullptr);
    cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    mask_ = umask(022);
    umask(mask_);
    invocation_name_ = program_invocation_name;
    invocation_short_name_ = program_invocation_short_name;
    program_name_ = program_name;
    print_progname_ = error_print_progname;
    one_per_line_ = error_one_per_line;
#ifdef KELVARN_PROGRAM_TEST
    prepare_hook_ = error_prepare_hook;
#endif
    exit_failure_ = exit_failure;
    quoting_ = default_options();
    quote_options_ = quote_quoting_options;
  }

  void OnTestEnd(const ::testing::TestInfo &) override {
    restore_environment();
    setlocale(LC_ALL, locale_.c_str());
    if (cwd_ >= 0) {
      if (fchdir(cwd_) != 0)
        ADD_FAILURE() << "cannot return to the starting directory: " << strerror(errno);
      close(cwd_);
    }
    umask(mask_);
    program_invocation_name = invocation_name_;
    program_invocation_short_name = invocation_short_name_;
    program_name = program_name_;
    error_print_progname = print_progname_;
    error_one_per_line = one_per_line_;
#ifdef KELVARN_PROGRAM_TEST
    error_prepare_hook = prepare_hook_;
#endif
    exit_failure = exit_failure_;
    restore_quoting();
  }

  // The default options are reached only through the setters.
  static quoting_options default_options() {
    quoting_options *copy = clone_quoting_options(nullptr);
    quoting_options options = *copy;
    free(copy);
    return options;
  }

  void restore_quoting() {
    quoting_options now = default_options();
    for (int c = 0; c < 256; c++) {
      bool want = quoting_.quote_these_too[c / 32] >> (c % 32) & 1;
      bool have = now.quote_these_too[c / 32] >> (c % 32) & 1;
      if (want != have)
        set_char_quoting(nullptr, char(c), want);
    }
    if (quoting_.left_quote && quoting_.right_quote)
      set_custom_quoting(nullptr, quoting_.left_quote, quoting_.right_quote);
    set_quoting_flags(nullptr, quoting_.flags);
    set_quoting_style(nullptr, quoting_.style);
    quote_quoting_options = quote_options_;
    quotearg_free();
  }

  void restore_environment() {
    std::vector<std::string> names;
    for (char **e = environ; *e; e++)
      names.emplace_back(*e, strcspn(*e, "="));
    for (const std::string &name : names)
      unsetenv(name.c_str());
    for (const std::string &entry : env_) {
      size_t eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }

  std::vector<std::string> env_;
  std::string locale_;
  int cwd_ = -1;
  mode_t mask_ = 022;
  char *invocation_name_ = nullptr;
  char *invocation_short_name_ = nullptr;
  const char *program_name_ = nullptr;
  void (*print_progname_)(void) = nullptr;
  int one_per_line_ = 0;
#ifdef KELVARN_PROGRAM_TEST
  void (*prepare_hook_)(void) = nullptr;
#endif
  int exit_failure_ = 1;
  quoting_options quoting_{};
  quoting_options quote_options_{};
};

// Registered before main() runs the tests, as gtest_main gives no other
// place to do it.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessState);
  return true;
}();

} // namespace
