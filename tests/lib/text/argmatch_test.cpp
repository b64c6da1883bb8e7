#include "argmatch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/capture.hpp"

namespace {

// The backup-control words, synonyms next to each other by method.
const char *const backup_args[] = {"none", "off",      "simple", "never", "existing",
                                   "nil",  "numbered", "t",      nullptr};
const int backup_vals[] = {0, 0, 1, 1, 2, 2, 3, 3};

TEST(Argmatch, BackupWords) {
  struct Case {
    const char *arg;
    ptrdiff_t with_vals, without_vals;
  };
  const Case cases[] = {
      {"t", 7, 7},       // exact
      {"n", -2, -2},     // none, never, nil, numbered
      {"ne", 3, 3},      // never
      {"o", 1, 1},       // off
      {"nu", 6, 6},      // numbered
      {"none", 0, 0},    // exact
      {"nil", 5, 5},     // exact
      {"ex", 4, 4},      // existing
      {"x", -1, -1},     // nothing
      {"nonex", -1, -1}, // longer than any word it starts like
      {"", -2, -2},      // abbreviates every word
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(argmatch(c.arg, backup_args, backup_vals, sizeof backup_vals[0]), c.with_vals);
    EXPECT_EQ(argmatch(c.arg, backup_args, nullptr, 0), c.without_vals);
  }
}

TEST(Argmatch, SynonymsAndExactMatches) {
  const char *const words[] = {"yes", "yeah", "yesterday", "no", nullptr};
  const int vals[] = {1, 1, 2, 0};
  // Abbreviations of synonyms only are not ambiguous, but only a value list
  // can tell that they are synonyms.
  EXPECT_EQ(argmatch("yea", words, vals, sizeof vals[0]), 1);
  EXPECT_EQ(argmatch("ye", words, vals, sizeof vals[0]), -2); // "yesterday" differs
  const int all_same[] = {1, 1, 1, 0};
  EXPECT_EQ(argmatch("ye", words, all_same, sizeof all_same[0]), 0);
  EXPECT_EQ(argmatch("ye", words, nullptr, 0), -2);
  // An exact match wins over an earlier abbreviation and over later ones.
  const char *const prefixed[] = {"ab", "abc", "a", nullptr};
  EXPECT_EQ(argmatch("a", prefixed, nullptr, 0), 2);
  EXPECT_EQ(argmatch("ab", prefixed, nullptr, 0), 0);
}

TEST(Argmatch, ValidListGroupsSynonyms) {
  std::string err = harness::capture_output(
      stderr, [] { argmatch_valid(backup_args, backup_vals, sizeof backup_vals[0]); });
  EXPECT_EQ(err, "Valid arguments are:\n"
                 "  - 'none', 'off'\n"
                 "  - 'simple', 'never'\n"
                 "  - 'existing', 'nil'\n"
                 "  - 'numbered', 't'\n");
}

TEST(Argmatch, InvalidAndAmbiguousComplaints) {
  std::string err = harness::capture_output(stderr, [] {
    argmatch_invalid("--backup", "x", -1);
    argmatch_invalid("--backup", "n", -2);
  });
  EXPECT_NE(err.find(": invalid argument 'x' for '--backup'\n"), std::string::npos) << err;
  EXPECT_NE(err.find(": ambiguous argument 'n' for '--backup'\n"), std::string::npos) << err;
}

int exit_fn_calls;
void returning_exit_fn() {
  exit_fn_calls++;
}

TEST(Argmatch, XargmatchInternal) {
  // The count starts afresh, so that a repeated run sees its own calls only.
  exit_fn_calls = 0;
  std::string err = harness::capture_output(stderr, [] {
    EXPECT_EQ(__xargmatch_internal("--backup", "ni", backup_args, backup_vals,
                                   sizeof backup_vals[0], returning_exit_fn),
              5);
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(exit_fn_calls, 0);

  err = harness::capture_output(stderr, [] {
    EXPECT_EQ(__xargmatch_internal("--backup", "n", backup_args, backup_vals, sizeof backup_vals[0],
                                   returning_exit_fn),
              -1);
  });
  EXPECT_EQ(exit_fn_calls, 1);
  size_t complaint = err.find(": ambiguous argument 'n' for '--backup'\n");
  ASSERT_NE(complaint, std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\nValid arguments are:\n"
                            "  - 'none', 'off'\n"
                            "  - 'simple', 'never'\n"
                            "  - 'existing', 'nil'\n"
                            "  - 'numbered', 't'\n"))
      << err;
}

TEST(ArgmatchDeathTest, DefaultDieCallsUsage) {
  EXPECT_EXIT((void)__xargmatch_internal("--backup", "x", backup_args, backup_vals,
                                         sizeof backup_vals[0], argmatch_die),
              testing::ExitedWithCode(1),
              "invalid argument 'x' for '--backup'.*Valid arguments are:.*'t'\nusage\\(1\\)\n$");
}

TEST(Argmatch, ToArgument) {
  int v = 2;
  EXPECT_STREQ(argmatch_to_argument(&v, backup_args, backup_vals, sizeof v), "existing");
  v = 3;
  EXPECT_STREQ(argmatch_to_argument(&v, backup_args, backup_vals, sizeof v), "numbered");
  v = 9;
  EXPECT_EQ(argmatch_to_argument(&v, backup_args, backup_vals, sizeof v), nullptr);
}

} // namespace
