#include "xvasprintf.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "exitfail.hpp"
#include "verror.hpp"

namespace {

char *call_xvasprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *r = xvasprintf(format, args);
  va_end(args);
  return r;
}

char *call_xstrcat(size_t count, ...) {
  va_list args;
  va_start(args, count);
  char *r = xstrcat(count, args);
  va_end(args);
  return r;
}

void call_verror(int status, int errnum, const char *format, ...) {
  va_list args;
  va_start(args, format);
  verror(status, errnum, format, args);
  va_end(args);
}

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

TEST(Xvasprintf, StringOnlyFormatsAndOthers) {
  EXPECT_EQ(take(call_xvasprintf("")), "");
  EXPECT_EQ(take(call_xvasprintf("%s", "%d")), "%d");
  EXPECT_EQ(take(call_xvasprintf("%s%s%s", "ab", "", "cd")), "abcd");
  EXPECT_EQ(take(call_xvasprintf("%s-%s", "ab", "cd")), "ab-cd");
  EXPECT_EQ(take(call_xvasprintf("%%s")), "%s");
  EXPECT_EQ(take(call_xvasprintf("%s%d", "n=", 5)), "n=5");
  EXPECT_EQ(take(call_xstrcat(0)), "");
}

// The limit is checked on totals of many pieces of one 16 MiB string, so
// that the lengths reach the largest int without the memory: 127 whole
// pieces, and the same string two bytes in, make INT_MAX - 1.
constexpr size_t piece_length = size_t(1) << 24;
constexpr size_t whole_pieces = (size_t(INT_MAX) + 1) / piece_length - 1;
static_assert(whole_pieces * piece_length + (piece_length - 2) == size_t(INT_MAX) - 1);

const char *piece() {
  static char *s = [] {
    char *p = static_cast<char *>(malloc(piece_length + 1));
    if (!p)
      abort();
    memset(p, 'a', piece_length);
    p[piece_length] = '\0';
    return p;
  }();
  return s;
}

// F(count, pieces..., last): the whole pieces, the shorter piece and LAST,
// as one variadic call.
template <typename F, size_t... I>
auto with_pieces(F f, const char *last, std::index_sequence<I...>) {
  return f(sizeof...(I) + 2, ((void)I, piece())..., piece() + 2, last);
}
template <typename F> auto with_pieces(F f, const char *last) {
  return with_pieces(f, last, std::make_index_sequence<whole_pieces>());
}

// "%s" for each argument of with_pieces.
std::string all_strings_format() {
  std::string format;
  for (size_t i = 0; i < whole_pieces + 2; i++)
    format += "%s";
  return format;
}

// Leaves the process 256 MiB more address space than it has mapped, far
// less than a result of INT_MAX bytes needs.
void cap_address_space() {
  long pages = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld", &pages) != 1)
      pages = 0;
    fclose(f);
  }
  rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
  rlimit limit = {cap, cap};
  if (pages <= 0 || setrlimit(RLIMIT_AS, &limit) != 0)
    abort();
}

// A total of INT_MAX passes the length check: xstrcat goes on to allocate
// the result, which the capped address space cannot hold.
TEST(XstrcatDeathTest, TheLargestIntIsAccepted) {
#ifdef KELVARN_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator ends the process itself when an allocation fails";
#endif
  piece();
  EXPECT_EXIT(
      {
        cap_address_space();
        with_pieces(call_xstrcat, "x");
      },
      ::testing::ExitedWithCode(exit_failure), "memory exhausted\n$");
}

// One byte more is refused before anything is allocated, by xstrcat,
// xvasprintf and verror alike.
TEST(XstrcatDeathTest, PastTheLargestIntIsRefused) {
  std::string format = all_strings_format();
  auto vasprintf_call = [&](size_t, auto... args) {
    return call_xvasprintf(format.c_str(), args...);
  };
  auto verror_call = [&](size_t, auto... args) { call_verror(1, 0, format.c_str(), args...); };
  program_invocation_short_name = const_cast<char *>("prog");
  piece();
  EXPECT_EXIT(
      {
        cap_address_space();
        errno = 0;
        if (with_pieces(call_xstrcat, "xy") != nullptr || errno != EOVERFLOW)
          _exit(10);
        errno = 0;
        if (with_pieces(vasprintf_call, "xy") != nullptr || errno != EOVERFLOW)
          _exit(11);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(
      {
        cap_address_space();
        with_pieces(verror_call, "xy");
      },
      ::testing::KilledBySignal(SIGABRT),
      "^prog: unable to display error message: Value too large for defined data type\n$");
}

} // namespace
