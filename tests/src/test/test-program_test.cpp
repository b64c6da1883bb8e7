// The test program's argument-count rules, grammar, string and integer
// operators and diagnostics, run as a black box.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/run.hpp"

using namespace harness;

namespace {

struct Case {
  std::vector<std::string> args;
  int status;
  std::string err = ""; // the diagnostic after "test: ", for status 2
};

void expect_case(const Case &c, const std::vector<std::string> &env) {
  std::string trace = "test";
  for (const std::string &a : c.args)
    trace += " [" + a + "]";
  SCOPED_TRACE(trace);
  Result r = run(KELVARN_TEST_BIN, c.args, env);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err.empty() ? "" : "test: " + c.err + "\n");
}

TEST(TestProgram, ArgumentCountRules) {
  const Case cases[] = {
      {{}, 1},
      {{""}, 1},
      {{"x"}, 0},
      {{"-n"}, 0},
      {{"-z"}, 0},
      {{"!"}, 0},
      {{"("}, 0},
      {{")"}, 0},
      {{"-a"}, 0},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"]"}, 0},
      {{"!", ""}, 0},
      {{"!", "x"}, 1},
      {{"-n", ""}, 1},
      {{"-z", ""}, 0},
      {{"!", "!"}, 1},
      {{"!", "!", "x"}, 0},
      {{"!", "!", "!", "!"}, 1},
      {{"!", "=", "x"}, 1}, // the binary operator wins over the negation
      {{"!", "-n", ""}, 0},
      {{"(", "x", ")"}, 0},
      {{"(", "", ")"}, 1},
      {{"(", "-n", ")"}, 0},
      {{"(", "-n", "x", ")"}, 0},
      {{"(", "-z", "x", ")"}, 1},
      {{"(", "!", "", ")"}, 0},
      {{"!", "x", "=", "x"}, 1},
      {{"!", "(", "x", ")"}, 1},
      {{"-a", "-a", "-a"}, 2, "missing argument after '-a'"}, // -a -a, then -a
      {{"-o", "=", "-o"}, 0},
      {{"x", "-a", ""}, 1},
      {{"x", "-o", ""}, 0},
      {{"", "-o", "x"}, 0},
  };
  for (const Case &c : cases)
    expect_case(c, {"LC_ALL=C"});
}

TEST(TestProgram, Grammar) {
  const Case cases[] = {
      {{"", "-o", "", "-a", "x"}, 1}, // -a binds tighter
      {{"x", "-o", "", "-a", ""}, 0},
      {{"", "-a", "x", "-o", "x"}, 0},
      {{"!", "", "-a", "!", ""}, 0},
      {{"!", "!", "!", "x", "-o", ""}, 1},
      {{"(", "", "-o", "x", ")", "-a", "x"}, 0},
      {{"(", "x", "-a", "", ")", "-o", "(", "x", ")"}, 0},
      {{"!", "(", "x", "=", "y", ")", "-a", "-n", "z"}, 0},
      // The inner group takes "( x": two arguments that fit no form.
      {{"(", "(", "x", ")", ")"}, 2, "missing argument after ')'"},
      {{"-f", "/nonexistent", "-o", "x"}, 0},
      {{"x", "=", "x", "-a", "y", "!=", "y"}, 1},
      {{"-l", "ab", "-eq", "2", "-a", "x"}, 0},
      // No short circuit: the right-hand side is evaluated even when the
      // result is already known, so its syntax errors are reported.
      {{"x", "-o", "a", "-eq", "1"}, 2, "invalid integer 'a'"},
      {{"", "-a", "1", "-gt", "b"}, 2, "invalid integer 'b'"},
      {{"x", "-o", "-l", "a", "-nt", "b"}, 2, "-nt does not accept -l"},
  };
  for (const Case &c : cases)
    expect_case(c, {"LC_ALL=C"});
}

TEST(TestProgram, StringAndIntegerOperators) {
  const Case cases[] = {
      {{"x", "=", "x"}, 0},
      {{"x", "==", "x"}, 0},
      {{"x", "!=", "x"}, 1},
      {{"x", "=", "y"}, 1},
      {{"", "=", ""}, 0},
      {{"a", "=", "A"}, 1},
      {{"é", "=", "e\xcc\x81"}, 1}, // bytes, not collation
      {{"10", "-gt", "9"}, 0},
      {{"9", "-gt", "10"}, 1},
      {{"007", "-eq", "7"}, 0},
      {{"-0", "-eq", "0"}, 0},
      {{"+0", "-eq", "-0"}, 0},
      {{" 5 ", "-eq", "5"}, 0},
      {{"\t-5\t", "-eq", "-5"}, 0},
      {{"+5", "-eq", "5"}, 0},
      {{"99999999999999999999999", "-gt", "1"}, 0},
      {{"-99999999999999999999999", "-lt", "-99999999999999999999998"}, 0},
      {{"18446744073709551616", "-gt", "18446744073709551615"}, 0},
      {{"-9223372036854775809", "-lt", "-9223372036854775808"}, 0},
      {{"1", "-ne", "2"}, 0},
      {{"2", "-ne", "2"}, 1},
      {{"2", "-le", "2"}, 0},
      {{"3", "-le", "2"}, 1},
      {{"2", "-ge", "2"}, 0},
      {{"1", "-ge", "2"}, 1},
      {{"-3", "-lt", "2"}, 0},
      {{"2", "-lt", "-3"}, 1},
      {{"-l", "abc", "-eq", "3"}, 0},
      {{"-l", "", "-eq", "0"}, 0},
      {{"1", "-lt", "-l", "abcd"}, 0},
      {{"-l", "abc", "-gt", "-l", "ab"}, 0},
      {{"-l", "ab", "-eq", "-l", "cd"}, 0},
      {{"3", "-eq", "-l", "abc"}, 0},
      {{"-l", "abc", "-eq", "-l", "xyz", "-a", "x"}, 0},
      {{"-l", "a", "=", "a"}, 0}, // the string operators ignore a left-hand -l
      {{"-l", "a", "=", "-l"}, 1},
      {{"-l", "-l", "=", "-l"}, 0},
      // After a string operator the next argument is the right operand,
      // "-l" included, wherever it stands.
      {{"x", "=", "-l"}, 1},
      {{"-l", "=", "-l"}, 0},
      {{"x", "!=", "-l"}, 0},
      {{"(", "a", "=", "-l", ")"}, 1},
      {{"(", "-l", "==", "-l", ")"}, 0},
      {{"x", "=", "-l", "-a", "-n", "y"}, 1},
      {{"-l", "=", "-l", "-a", "-n", "y"}, 0},
      {{"-l", "!=", "-l", "-o", "-n", "y"}, 0},
      {{"x", "=", "-l", "x"}, 2, "extra argument 'x'"},
      {{"x", "!=", "-l", "x"}, 2, "extra argument 'x'"},
      {{"x", "=", "-l", "y"}, 2, "extra argument 'y'"},
      {{"-N", "/nonexistent"}, 1},
      {{"-o", "x"}, 1},
      {{"-o", "x", "-o", "x"}, 0},
      {{"-t", "2147483648"}, 1},
      {{"-t", "99999999999999999999"}, 1},
      {{"-t", "-1"}, 1},
  };
  for (const Case &c : cases)
    expect_case(c, {"LC_ALL=C"});
}

TEST(TestProgram, SyntaxErrors) {
  const Case cases[] = {
      {{"x", "y"}, 2, "missing argument after 'y'"},
      {{"x", "y", "z"}, 2, "'y': binary operator expected"},
      {{"a", "<", "b"}, 2, "'<': binary operator expected"},
      {{"a", ">", "b"}, 2, "'>': binary operator expected"},
      {{"-q", "x"}, 2, "'-q': unary operator expected"},
      {{"-l", "x"}, 2, "'-l': unary operator expected"},
      {{"x", "-a", "-q", "y"}, 2, "'-q': unary operator expected"},
      {{"a", "b", "c", "d", "e"}, 2, "extra argument 'b'"},
      {{"x", "=", "x", "y"}, 2, "extra argument 'y'"},
      {{"(", "x"}, 2, "missing argument after 'x'"},
      {{"(", "x", "-a", "y"}, 2, "')' expected"},
      {{"(", "x", "y", "z", "w", "v"}, 2, "')' expected, found 'y'"},
      {{"(", "(", "x", ")"}, 2, "missing argument after ')'"},
      {{"x", "-a"}, 2, "missing argument after '-a'"},
      {{"x", "-a", "!"}, 2, "missing argument after '!'"},
      {{"x", "-o", "(", "y"}, 2, "')' expected"},
      {{"x", "-a", "-n"}, 2, "missing argument after '-n'"},
      {{"x", "-a", "("}, 2, "missing argument after '('"},
      {{"-n", "x", "-a", "!"}, 2, "missing argument after '!'"},
      {{"1.5", "-eq", "1"}, 2, "invalid integer '1.5'"},
      {{"", "-eq", "0"}, 2, "invalid integer ''"},
      {{"5x", "-eq", "5"}, 2, "invalid integer '5x'"},
      {{"-", "-eq", "0"}, 2, "invalid integer '-'"},
      {{"+-5", "-eq", "0"}, 2, "invalid integer '+-5'"},
      {{"5 5", "-eq", "5"}, 2, "invalid integer '5 5'"},
      {{"a", "-eq", "b"}, 2, "invalid integer 'a'"}, // the left operand first
      {{"1", "-eq", "b"}, 2, "invalid integer 'b'"},
      {{"x", "-lt", "-l", "abcd"}, 2, "invalid integer 'x'"},
      {{"-t", "x"}, 2, "invalid integer 'x'"},
      {{"-t", ""}, 2, "invalid integer ''"},
      {{"-l", "abc", "-nt", "x"}, 2, "-nt does not accept -l"},
      {{"x", "-ot", "-l", "y"}, 2, "-ot does not accept -l"},
      {{"x", "-nt", "-l", "y", "-a", "z"}, 2, "-nt does not accept -l"},
      {{"-l", "x", "-ef", "-l", "y"}, 2, "-ef does not accept -l"},
      {{"it's", "y", "z"}, 2, "'y': binary operator expected"},
      {{"x", "it's", "z"}, 2, "'it\\'s': binary operator expected"},
      {{"x", "a\nb", "z"}, 2, "'a\\nb': binary operator expected"},
      {{"x", "caf\xc3\xa9", "z"}, 2, "'caf\\303\\251': binary operator expected"},
  };
  for (const Case &c : cases)
    expect_case(c, {"LC_ALL=C"});
}

// The locale is set only when a diagnostic is due; the text must be the one
// a locale set at start-up would give, chosen by the usual variables.
TEST(TestProgram, DiagnosticsFollowTheLocale) {
  struct LocaleCase {
    std::vector<std::string> env;
    Case c;
  };
  const LocaleCase cases[] = {
      {{"LC_ALL=C.UTF-8"}, {{"x", "y", "z"}, 2, "\u2018y\u2019: binary operator expected"}},
      {{"LC_ALL=C.UTF-8"}, {{"-q", "x"}, 2, "\u2018-q\u2019: unary operator expected"}},
      {{"LC_ALL=C.UTF-8"}, {{"x", "y"}, 2, "missing argument after \u2018y\u2019"}},
      {{"LC_ALL=C.UTF-8"}, {{"a", "b", "c", "d", "e"}, 2, "extra argument \u2018b\u2019"}},
      {{"LC_ALL=C.UTF-8"}, {{"(", "x", "-a", "y"}, 2, "\u2018)\u2019 expected"}},
      {{"LC_ALL=C.UTF-8"},
       {{"(", "x", "y", "z", "w", "v"}, 2, "\u2018)\u2019 expected, found \u2018y\u2019"}},
      {{"LC_ALL=C.UTF-8"}, {{"1.5", "-eq", "1"}, 2, "invalid integer \u20181.5\u2019"}},
      {{"LC_ALL=C.UTF-8"}, {{"-l", "x", "-nt", "y"}, 2, "-nt does not accept -l"}},
      // A printable multibyte character is shown as it is, an invalid byte
      // in octal, and the right mark inside an operand is escaped.
      {{"LC_ALL=C.UTF-8"},
       {{"x", "caf\xc3\xa9", "z"}, 2, "\u2018caf\xc3\xa9\u2019: binary operator expected"}},
      {{"LC_ALL=C.UTF-8"},
       {{"x", "a\xff", "z"}, 2, "\u2018a\\377\u2019: binary operator expected"}},
      {{"LC_ALL=C.UTF-8"},
       {{"x", "a\u2019", "z"}, 2, "\u2018a\\\u2019\u2019: binary operator expected"}},
      {{"LANG=C.UTF-8"}, {{"x", "y", "z"}, 2, "\u2018y\u2019: binary operator expected"}},
      {{"LC_CTYPE=C.UTF-8"}, {{"x", "y", "z"}, 2, "\u2018y\u2019: binary operator expected"}},
      {{"LANG=C.UTF-8", "LC_ALL=C"}, {{"x", "y", "z"}, 2, "'y': binary operator expected"}},
      {{"LANG=C.UTF-8", "LC_CTYPE=POSIX"}, {{"x", "y", "z"}, 2, "'y': binary operator expected"}},
      {{}, {{"x", "y", "z"}, 2, "'y': binary operator expected"}},
      // Results do not depend on the locale.
      {{"LC_ALL=C.UTF-8"}, {{"caf\xc3\xa9", "=", "caf\xc3\xa9"}, 0}},
      {{"LC_ALL=C.UTF-8"}, {{"\xff", "!=", "\xfe"}, 0}},
      {{"LC_ALL=C.UTF-8"}, {{"-l", "\xc3\xa9", "-eq", "2"}, 0}}, // bytes, not characters
  };
  for (const LocaleCase &lc : cases) {
    SCOPED_TRACE(lc.env.empty() ? "(empty environment)" : lc.env[0]);
    expect_case(lc.c, lc.env);
  }
}

TEST(TestProgram, DiagnosticsUseTheLastComponentOfArgv0) {
  struct NameCase {
    std::string argv0, prefix;
  };
  const NameCase cases[] = {
      {"/some/dir/test", "test"}, {"test", "test"}, {"./my-test", "my-test"}, {"[", "["}};
  for (const NameCase &n : cases) {
    SCOPED_TRACE(n.argv0);
    Options opts;
    opts.argv0 = n.argv0;
    opts.args = {"-q", "x"};
    Result r = run(KELVARN_TEST_BIN, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, n.prefix + ": '-q': unary operator expected\n");
  }
}

// Nothing is written to standard output, so a closed or full one changes
// nothing; with standard error closed a syntax error still exits with 2.
TEST(TestProgram, StandardStreams) {
  for (Output out : {Output::closed, Output::dev_full}) {
    Options opts;
    opts.out = out;
    opts.args = {"x"};
    EXPECT_EQ(run(KELVARN_TEST_BIN, opts).status, 0);
    opts.args = {""};
    EXPECT_EQ(run(KELVARN_TEST_BIN, opts).status, 1);
    opts.args = {"x", "y"};
    Result r = run(KELVARN_TEST_BIN, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: missing argument after 'y'\n");
  }
  Options opts;
  opts.err = Output::closed;
  opts.args = {"x", "y"};
  Result r = run(KELVARN_TEST_BIN, opts);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

// Whether the programs under test were built with the sanitizers.
bool sanitizer_build() {
  FILE *cache = fopen(KELVARN_BINARY_DIR "/CMakeCache.txt", "r");
  if (cache == nullptr)
    return false;
  char line[4096];
  bool on = false;
  while (fgets(line, sizeof line, cache) != nullptr)
    on = on || strncmp(line, "KELVARN_SANITIZE:BOOL=ON", 24) == 0;
  fclose(cache);
  return on;
}

// Running out of memory while composing a diagnostic ends the run with
// "memory exhausted" and status 2.  Quoting a long operand of undecodable
// bytes needs four bytes for each; the address-space limit is raised step by
// step from where the program cannot even start to where the whole
// diagnostic fits, and every run in between must end in one of the two.
TEST(TestProgram, MemoryExhaustion) {
  if (sanitizer_build())
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  const std::string operand(120000, '\xff');
  std::string quoted_operand;
  for (size_t i = 0; i < operand.size(); ++i)
    quoted_operand += "\\377";
  const std::string full = "test: missing argument after \u2018" + quoted_operand + "\u2019\n";
  bool exhausted = false, reported = false;
  for (int kib = 1000; kib <= 64000 && !reported; kib += 100) {
    Options opts;
    opts.args = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                 KELVARN_TEST_BIN, "x", operand};
    opts.env = {"LC_ALL=C.UTF-8"};
    Result r = run("/bin/sh", opts);
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    ASSERT_EQ(r.signal, 0);
    if (r.err.rfind("test: ", 0) != 0)
      continue; // the shell could not start the program
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (r.err == "test: memory exhausted\n") {
      exhausted = true;
    } else {
      EXPECT_EQ(r.err, full);
      reported = true;
    }
  }
  EXPECT_TRUE(exhausted);
  EXPECT_TRUE(reported);
}

// Linked statically (the default), test has no program interpreter and
// loads nothing; linked dynamically (-DKELVARN_STATIC_TEST=OFF), it loads
// the C library and not the C++ one.
TEST(TestProgram, LinkedAsConfigured) {
  Result headers = run("/usr/bin/readelf", {"-l", "-W", KELVARN_TEST_BIN});
  ASSERT_EQ(headers.status, 0) << headers.err;
  Result loads = run(KELVARN_TEST_BIN, {"x"}, {"LD_DEBUG=libs"});
  EXPECT_EQ(loads.status, 0);
#ifdef KELVARN_TEST_STATIC
  EXPECT_EQ(headers.out.find("INTERP"), std::string::npos) << headers.out;
  EXPECT_EQ(loads.err, "");
#else
  EXPECT_NE(headers.out.find("INTERP"), std::string::npos) << headers.out;
  EXPECT_NE(loads.err.find("libc.so.6"), std::string::npos) << loads.err;
  if (!sanitizer_build()) {
    EXPECT_EQ(loads.err.find("libstdc++"), std::string::npos) << loads.err;
  }
#endif
}

// Groups nest by recursion; a vector of as many parentheses as the kernel
// will pass must still end in its diagnostic, never in a crash.  Under the
// sanitizers frames are several times larger and AddressSanitizer warns when
// a process exits from more than 64 MiB deep in a stack, so the vectors are
// shorter there.
TEST(TestProgram, DeeplyNestedGroups) {
  const size_t depth = sanitizer_build() ? 20000 : 100000;
  std::vector<std::string> args(depth, "(");
  args.push_back("x");
  args.insert(args.end(), depth, ")");
  Result r = run(KELVARN_TEST_BIN, args);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "test: '(': binary operator expected\n");

  std::vector<std::string> open(2 * depth, "(");
  r = run(KELVARN_TEST_BIN, open);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "test: '(': binary operator expected\n");

  // The same vectors with a true or false answer end normally.
  std::vector<std::string> nots(2 * depth, "!");
  nots.push_back("x");
  EXPECT_EQ(run(KELVARN_TEST_BIN, nots).status, 0);
  std::vector<std::string> ors;
  for (size_t i = 0; i < depth; ++i)
    ors.insert(ors.end(), {"", "-o"});
  ors.push_back("");
  r = run(KELVARN_TEST_BIN, ors);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

} // namespace
