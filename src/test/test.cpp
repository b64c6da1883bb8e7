// test: evaluates the conditional expression formed by its arguments and
// answers through the exit status alone (0 true, 1 false, 2 syntax error).
//
// Up to four arguments are read by the POSIX argument-count rules; longer
// expressions, and groups of more than four arguments, by a recursive
// grammar in which "-a" binds tighter than "-o".  Every operand of "-a" and
// "-o" is evaluated, so every file test named in an expression is made.
// Nothing is ever written to standard output.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include "closeout.hpp"
#include "error.hpp"
#include "exitfail.hpp"
#include "progname.hpp"
#include "quotearg.hpp"
#include "strintcmp.hpp"
#include "umaxtostr.hpp"
#include "verror.hpp"
#include "xalloc-die.hpp"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

enum : int { TEST_TRUE = 0, TEST_FALSE = 1, TEST_FAILURE = 2 };

// The evaluator reads argv[pos], argv[pos + 1], ... and advances pos past
// whatever it consumes.
char **argv;
int argc;
int pos;

// Loading a locale costs several times what a whole run of a typical test
// costs, and no result depends on it: only diagnostics do (quote marks,
// decoding of multibyte operands, system error texts).  So the locale is set
// immediately before the first diagnostic is composed, which gives the same
// text as setting it at start-up.
void set_diagnostic_locale(void) {
  static bool done;
  if (!done) {
    done = true;
    setlocale(LC_ALL, "");
  }
}

// quote_n with the locale in place first; every operand in a diagnostic is
// quoted through here.
const char *quoted(int slot, const char *arg) {
  set_diagnostic_locale();
  return quote_n(slot, arg);
}

// Every "(" of a group nests one more call of primary; nothing else
// recurses.  A few hundred levels fit on any stack, but an argument vector
// can hold a few hundred thousand parentheses; such a vector is evaluated on
// a stack of its own, sized for the deepest nesting its parentheses allow,
// so that it gets its diagnostic instead of overflowing the stack.
constexpr int DEEP_NESTING = 256;
#ifdef __SANITIZE_ADDRESS__
constexpr size_t STACK_PER_LEVEL = 2048; // instrumented frames are larger
#else
constexpr size_t STACK_PER_LEVEL = 512;
#endif

bool on_large_stack;
ucontext_t caller_context;
int deep_status;
#ifdef __SANITIZE_ADDRESS__
const void *caller_stack;
size_t caller_stack_size;
#endif

// Ends the run with status.  From the large stack, control first goes back
// to main's own stack, and the process exits from there.
[[noreturn]] void finish(int status) {
  if (on_large_stack) {
    on_large_stack = false;
    deep_status = status;
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_start_switch_fiber(nullptr, caller_stack, caller_stack_size);
#endif
    setcontext(&caller_context);
  }
  exit(status);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void test_syntax_error(const char *format, ...) {
  set_diagnostic_locale();
  va_list args;
  va_start(args, format);
  verror(0, 0, format, args);
  va_end(args);
  finish(TEST_FAILURE);
}

// The quoted argument is always the last one, wherever the argument was
// missing.
[[noreturn]] void beyond(void) {
  test_syntax_error("missing argument after %s", quoted(0, argv[argc - 1]));
}

bool arg_is(int i, std::string_view s) {
  return argv[i] == s;
}

// "-" followed by exactly one character: the shape of a unary operator.
bool is_dash_letter(const char *s) {
  return s[0] == '-' && s[1] != '\0' && s[2] == '\0';
}

bool is_unary_letter(char c) {
  constexpr std::string_view letters = "GLNOSabcdefghknoprstuwxz";
  return letters.find(c) != std::string_view::npos;
}

bool binop(const char *s) {
  constexpr std::string_view ops[] = {"=",   "!=",  "==",  "-nt", "-ot", "-ef",
                                      "-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
  for (std::string_view op : ops)
    if (op == s)
      return true;
  return false;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Validates an integer operand: blanks, an optional sign, digits, blanks.
// Returns where the number starts, at its "-" or first digit (a "+" is
// dropped):  " 5 " ⇒ "5 ",  "+5" ⇒ "5",  "-0" ⇒ "-0".
const char *find_int(const char *string) {
  const char *p = string;
  while (is_blank(*p))
    ++p;
  const char *number_start;
  if (*p == '+') {
    number_start = ++p;
  } else {
    number_start = p;
    if (*p == '-')
      ++p;
  }
  if (is_digit(*p)) {
    while (is_digit(*p))
      ++p;
    while (is_blank(*p))
      ++p;
    if (*p == '\0')
      return number_start;
  }
  test_syntax_error("invalid integer %s", quoted(0, string));
}

bool stat_ok(const char *file, struct stat *st) {
  return stat(file, st) == 0;
}

bool has_type(const char *file, mode_t type) {
  struct stat st;
  return stat_ok(file, &st) && (st.st_mode & S_IFMT) == type;
}

bool has_mode_bit(const char *file, mode_t bit) {
  struct stat st;
  return stat_ok(file, &st) && (st.st_mode & bit) != 0;
}

int timespec_cmp(const timespec &a, const timespec &b) {
  if (a.tv_sec != b.tv_sec)
    return a.tv_sec < b.tv_sec ? -1 : 1;
  return a.tv_nsec < b.tv_nsec ? -1 : a.tv_nsec > b.tv_nsec;
}

// getegid and geteuid cannot fail on Linux, but an id of -1 with errno set
// would mean they did, and such an id owns nothing.
template <typename Id> bool id_matches(Id (*get)(void), Id file_id) {
  errno = 0;
  Id id = get();
  if (id == static_cast<Id>(-1) && errno != 0)
    return false;
  return id == file_id;
}

bool unary_operator(void) {
  char op = argv[pos][1];
  if (++pos >= argc)
    beyond();
  const char *operand = argv[pos++];
  struct stat st;
  switch (op) {
  case 'a':
  case 'e':
    return stat_ok(operand, &st);
  case 'b':
    return has_type(operand, S_IFBLK);
  case 'c':
    return has_type(operand, S_IFCHR);
  case 'd':
    return has_type(operand, S_IFDIR);
  case 'f':
    return has_type(operand, S_IFREG);
  case 'p':
    return has_type(operand, S_IFIFO);
  case 'S':
    return has_type(operand, S_IFSOCK);
  case 'g':
    return has_mode_bit(operand, S_ISGID);
  case 'u':
    return has_mode_bit(operand, S_ISUID);
  case 'k':
    return has_mode_bit(operand, S_ISVTX);
  case 'h':
  case 'L':
    return lstat(operand, &st) == 0 && S_ISLNK(st.st_mode);
  case 's':
    return stat_ok(operand, &st) && st.st_size > 0;
  case 'G':
    return stat_ok(operand, &st) && id_matches(getegid, st.st_gid);
  case 'O':
    return stat_ok(operand, &st) && id_matches(geteuid, st.st_uid);
  case 'N':
    // Modified since it was last read.
    return stat_ok(operand, &st) && timespec_cmp(st.st_mtim, st.st_atim) > 0;
  case 'r':
    return euidaccess(operand, R_OK) == 0;
  case 'w':
    return euidaccess(operand, W_OK) == 0;
  case 'x':
    return euidaccess(operand, X_OK) == 0;
  case 't': {
    const char *number = find_int(operand);
    errno = 0;
    long fd = strtol(number, nullptr, 10);
    if (errno == ERANGE || fd < 0 || fd > INT_MAX)
      return false;
    return isatty(static_cast<int>(fd));
  }
  case 'n':
    return operand[0] != '\0';
  case 'z':
    return operand[0] == '\0';
  case 'o':
    // A standalone program has no shell options to ask about.
    return false;
  }
  abort();
}

// Evaluates LEFT OP RIGHT at pos, where either operand of an integer
// comparison may be "-l STRING", the length of STRING.  After a string
// operator the next argument is always the right operand, so "x = -l"
// compares x with "-l" wherever it stands; -nt, -ot and -ef look for a
// right-hand "-l" only to reject it.
bool binary_operator(bool l_is_l) {
  if (l_is_l)
    ++pos;
  int op = pos + 1;
  bool r_is_l = argv[op][0] == '-' && op < argc - 2 && arg_is(op + 1, "-l");
  if (r_is_l)
    ++pos;
  const char *left = argv[op - 1];
  const char *right = argv[r_is_l ? op + 2 : op + 1];
  std::string_view name = argv[op];
  pos += 3;

  if (name == "-nt" || name == "-ot" || name == "-ef") {
    if (l_is_l || r_is_l)
      test_syntax_error("%s does not accept -l", argv[op]);
    struct stat lst, rst;
    bool l_exists = stat_ok(left, &lst);
    if (name == "-ef")
      return l_exists && stat_ok(right, &rst) && lst.st_dev == rst.st_dev &&
             lst.st_ino == rst.st_ino;
    bool r_exists = stat_ok(right, &rst);
    if (name == "-nt")
      return l_exists && (!r_exists || timespec_cmp(lst.st_mtim, rst.st_mtim) > 0);
    return r_exists && (!l_exists || timespec_cmp(lst.st_mtim, rst.st_mtim) < 0);
  }
  if (name[0] == '-') {
    char lbuf[UMAXTOSTR_BUFSIZE], rbuf[UMAXTOSTR_BUFSIZE];
    // The left operand is checked first, so it is the one reported when both
    // are invalid.
    const char *l = l_is_l ? umaxtostr(strlen(left), lbuf) : find_int(left);
    const char *r = r_is_l ? umaxtostr(strlen(right), rbuf) : find_int(right);
    int cmp = strintcmp(l, r);
    if (name == "-lt")
      return cmp < 0;
    if (name == "-le")
      return cmp <= 0;
    if (name == "-gt")
      return cmp > 0;
    if (name == "-ge")
      return cmp >= 0;
    if (name == "-eq")
      return cmp == 0;
    return cmp != 0;
  }
  // String operators compare bytes; a left-hand "-l" is ignored.
  bool equal = strcmp(left, right) == 0;
  return name == "!=" ? !equal : equal;
}

bool posixtest(int nargs);
bool disjunction(void);

bool expression(void) {
  if (pos >= argc)
    beyond();
  return disjunction();
}

bool two_arguments(void) {
  if (arg_is(pos, "!")) {
    bool value = argv[pos + 1][0] == '\0';
    pos += 2;
    return value;
  }
  if (is_dash_letter(argv[pos])) {
    if (is_unary_letter(argv[pos][1]))
      return unary_operator();
    test_syntax_error("%s: unary operator expected", quoted(0, argv[pos]));
  }
  beyond();
}

bool three_arguments(void) {
  if (binop(argv[pos + 1]))
    return binary_operator(false);
  if (arg_is(pos, "!")) {
    ++pos;
    return !two_arguments();
  }
  if (arg_is(pos, "(") && arg_is(pos + 2, ")")) {
    bool value = argv[pos + 1][0] != '\0';
    pos += 3;
    return value;
  }
  if (arg_is(pos + 1, "-a") || arg_is(pos + 1, "-o"))
    return expression();
  test_syntax_error("%s: binary operator expected", quoted(0, argv[pos + 1]));
}

// The argument-count rules for the next nargs arguments.
bool posixtest(int nargs) {
  switch (nargs) {
  case 1:
    return argv[pos++][0] != '\0';
  case 2:
    return two_arguments();
  case 3:
    return three_arguments();
  case 4:
    if (arg_is(pos, "!")) {
      ++pos;
      return !three_arguments();
    }
    if (arg_is(pos, "(") && arg_is(pos + 3, ")")) {
      ++pos;
      bool value = two_arguments();
      ++pos;
      return value;
    }
    return expression();
  default:
    if (nargs <= 0)
      abort();
    return expression();
  }
}

bool primary(void) {
  bool negated = false;
  while (pos < argc && arg_is(pos, "!")) {
    if (++pos >= argc)
      beyond();
    negated = !negated;
  }
  if (pos >= argc)
    beyond();

  bool value;
  if (arg_is(pos, "(")) {
    if (++pos >= argc)
      beyond();
    // A group of up to four arguments is read by the argument-count rules,
    // so "( -n )" tests the string "-n"; a longer one takes all that is left.
    int n = 1;
    while (n <= 4 && pos + n < argc && !arg_is(pos + n, ")"))
      ++n;
    value = posixtest(n <= 4 ? n : argc - pos);
    if (pos >= argc)
      test_syntax_error("%s expected", quoted(0, ")"));
    if (!arg_is(pos, ")"))
      test_syntax_error("%s expected, found %s", quoted(0, ")"), quoted(1, argv[pos]));
    ++pos;
  } else if (argc - pos >= 4 && arg_is(pos, "-l") && binop(argv[pos + 2])) {
    value = binary_operator(true);
  } else if (argc - pos >= 3 && binop(argv[pos + 1])) {
    value = binary_operator(false);
  } else if (is_dash_letter(argv[pos])) {
    if (!is_unary_letter(argv[pos][1]))
      test_syntax_error("%s: unary operator expected", quoted(0, argv[pos]));
    value = unary_operator();
  } else {
    value = argv[pos++][0] != '\0';
  }
  return value != negated;
}

bool conjunction(void) {
  bool value = true;
  for (;;) {
    // No short circuit: the right operand's file tests are made as well.
    value = primary() && value;
    if (pos < argc && arg_is(pos, "-a"))
      ++pos;
    else
      return value;
  }
}

// The grammar's top rule.
bool disjunction(void) {
  bool value = false;
  for (;;) {
    value = conjunction() || value;
    if (pos < argc && arg_is(pos, "-o"))
      ++pos;
    else
      return value;
  }
}

// The whole expression, with nothing left over.
int evaluate(void) {
  bool value = posixtest(argc - 1);
  if (pos != argc)
    test_syntax_error("extra argument %s", quoted(0, argv[pos]));
  return value ? TEST_TRUE : TEST_FALSE;
}

void evaluate_deep(void) {
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_finish_switch_fiber(nullptr, &caller_stack, &caller_stack_size);
#endif
  finish(evaluate());
}

int evaluate_on_large_stack(int nesting) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t size = static_cast<size_t>(nesting) * STACK_PER_LEVEL + 16 * page;
  char *stack = static_cast<char *>(mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  if (stack == MAP_FAILED)
    xalloc_die();
  // A guard page below, so that a miscount faults instead of corrupting.
  mprotect(stack, page, PROT_NONE);

  static ucontext_t deep_context;
  getcontext(&deep_context);
  deep_context.uc_stack.ss_sp = stack + page;
  deep_context.uc_stack.ss_size = size - page;
  deep_context.uc_link = nullptr; // evaluate_deep never returns
  makecontext(&deep_context, evaluate_deep, 0);

  // finish() comes back here, to the second return of getcontext.
  static bool entered;
#ifdef __SANITIZE_ADDRESS__
  static void *fake_stack;
#endif
  getcontext(&caller_context);
  if (!entered) {
    entered = true;
    on_large_stack = true;
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_start_switch_fiber(&fake_stack, stack + page, size - page);
#endif
    setcontext(&deep_context);
  }
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  return deep_status;
}

} // namespace

int main(int argc, char **argv) {
  set_program_name(argv[0]);
  error_prepare_hook = set_diagnostic_locale;
  exit_failure = TEST_FAILURE;
  atexit(close_stdout);

  ::argv = argv;
  ::argc = argc;
  pos = 1;
  if (argc <= 1)
    return TEST_FALSE;
  int nesting = 0;
  for (int i = 1; i < argc; i++)
    nesting += arg_is(i, "(");
  return nesting <= DEEP_NESTING ? evaluate() : evaluate_on_large_stack(nesting);
}
