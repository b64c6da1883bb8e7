/*
 * Compares the text that the version and help printers write to stdout with expected strings.
 * version_text captures version_etc_arn's output for a given author list, and ancillary does the
 * same for emit_ancillary_info. The expected version blocks are built from version_head, so they
 * follow the configured year, holder and licence notice. The ancillary text depends on the
 * process's locale, so the tests about language set one first, and expect_translation_line puts
 * the C locale back afterwards.
 */
#include "version-etc.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>

#include "kelvarn-config.hpp"
#include "support/capture.hpp"
#include "support/locale.hpp"

namespace {

// Follows the title line in each expected version block. No newline is added after it, because the
// notice itself closes with an empty line and the authors come right after.
const std::string version_head =
    "Copyright (C) " COPYRIGHT_YEAR " " COPYRIGHT_HOLDER LICENSE_NOTICE;

std::string version_text(const char *command_name, const char *const *authors, size_t n) {
  return harness::capture_output(
      stdout, [&] { version_etc_arn(stdout, command_name, "Vesk kelvarn", "1.0", authors, n); });
}

TEST(VersionEtc, Block) {
  EXPECT_EQ(
      harness::capture_output(
          stdout, [] { version_etc(stdout, "install", "Vesk kelvarn", "1.0", "Ann", nullptr); }),
      "install (Vesk kelvarn) 1.0\n" + version_head + "Written by Ann.\n");
  const char *const one[] = {"Ann"};
  // A null command name leaves out the leading name and the parentheses: "Vesk kelvarn 1.0" in
  // place of "install (Vesk kelvarn) 1.0".
  EXPECT_EQ(version_text(nullptr, one, 1),
            "Vesk kelvarn 1.0\n" + version_head + "Written by Ann.\n");

  // The notice ends the copyright line, says what the licence is and leaves
  // an empty line before the authors.
  std::string notice = LICENSE_NOTICE;
  EXPECT_TRUE(notice.starts_with("\n"));
  EXPECT_TRUE(notice.ends_with("\n\n"));
  EXPECT_NE(notice.find("MIT"), std::string::npos);
}

TEST(VersionEtc, AuthorCounts) {
  const char *const names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", nullptr};
  // Indexed by author count, so entry 0 is a null that the loop from 1 never reaches. From ten
  // authors on the text stops changing: the tenth name and later ones become "others", which is
  // why entries 10 and 11 are equal.
  const char *const lines[] = {
      nullptr,
      "Written by A.\n",
      "Written by A and B.\n",
      "Written by A, B, and C.\n",
      "Written by A, B, C,\nand D.\n",
      "Written by A, B, C,\nD, and E.\n",
      "Written by A, B, C,\nD, E, and F.\n",
      "Written by A, B, C,\nD, E, F, and G.\n",
      "Written by A, B, C,\nD, E, F, G,\nand H.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, and I.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
  };
  for (size_t n = 1; n <= 11; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(version_text("install", names, n),
              "install (Vesk kelvarn) 1.0\n" + version_head + lines[n]);
  }

  // The array form counts up to the null entry; the argument forms take at
  // most ten.
  const char *const three[] = {"A", "B", "C", nullptr};
  EXPECT_EQ(harness::capture_output(
                stdout, [&] { version_etc_ar(stdout, nullptr, "Vesk kelvarn", "1.0", three); }),
            "Vesk kelvarn 1.0\n" + version_head + lines[3]);
  // Twelve names go in, yet the text is that for ten, since a tenth author already turns the end
  // into "and others".
  EXPECT_EQ(harness::capture_output(stdout,
                                    [] {
                                      version_etc(stdout, nullptr, "Vesk kelvarn", "1.0", "A", "B",
                                                  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",
                                                  nullptr);
                                    }),
            "Vesk kelvarn 1.0\n" + version_head + lines[10]);
  EXPECT_EQ(
      harness::capture_output(
          stdout, [] { version_etc(stdout, nullptr, "Vesk kelvarn", "1.0", "A", "B", nullptr); }),
      "Vesk kelvarn 1.0\n" + version_head + lines[2]);
}

// The abort is expected in the child process that EXPECT_EXIT runs. The argument form reaches the
// same state with a null as its first author, which makes the count zero.
TEST(VersionEtcDeathTest, NoAuthorAborts) {
  EXPECT_EXIT(version_etc_arn(stdout, "install", "Vesk kelvarn", "1.0", nullptr, 0),
              ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(version_etc(stdout, "install", "Vesk kelvarn", "1.0", nullptr),
              ::testing::KilledBySignal(SIGABRT), "");
}

TEST(VersionEtc, HelpNotes) {
  EXPECT_EQ(harness::capture_output(stdout, emit_mandatory_arg_note),
            "\nMandatory arguments to long options are mandatory for short options too.\n");
  EXPECT_EQ(harness::capture_output(stdout, emit_backup_suffix_note),
            "\n"
            "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
            "The version control method may be selected via the --backup option or through\n"
            "the VERSION_CONTROL environment variable.  Here are the values:\n"
            "\n"
            "  none, off       never make backups (even if --backup is given)\n"
            "  numbered, t     make numbered backups\n"
            "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
            "  simple, never   always make simple backups\n");
  EXPECT_EQ(harness::capture_output(stdout, emit_bug_reporting_address),
            "\nReport bugs to: " PACKAGE_BUGREPORT "\n"
            "Vesk kelvarn home page: <" PACKAGE_URL ">\n"
            "General help using Vesk software: <" PACKAGE_GENERAL_HELP ">\n");
}

std::string ancillary(const char *program) {
  return harness::capture_output(stdout, [=] { emit_ancillary_info(program); });
}

// The C locale asks for no language, so it gets no translation-bugs line.
TEST(VersionEtc, AncillaryInfoUnderC) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  EXPECT_EQ(ancillary("install"),
            "\nVesk kelvarn online help: <" PACKAGE_URL ">\n"
            "Full documentation at: <" PACKAGE_URL "install>\n"
            "or available locally via: info '(kelvarn) install invocation'\n");
}

TEST(VersionEtc, AncillaryInfoNodes) {
  struct Case {
    const char *program, *info_line;
  };
  // The info node need not be the program's own name: "[" is documented under test and sha256sum
  // under sha2 utilities. The web address still ends in the name as given, so "[" yields an
  // address ending in "[".
  const Case cases[] = {
      {"install", "or available locally via: info '(kelvarn) install invocation'\n"},
      {"[", "or available locally via: info '(kelvarn) test invocation'\n"},
      {"sha256sum", "or available locally via: info '(kelvarn) sha2 utilities'\n"},
      {"test", "or available locally via: info '(kelvarn) test invocation'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    std::string out = ancillary(c.program);
    EXPECT_TRUE(out.ends_with(c.info_line)) << out;
    EXPECT_NE(out.find(std::string("Full documentation at: <" PACKAGE_URL) + c.program + ">\n"),
              std::string::npos)
        << out;
  }
}

// Runs emit_ancillary_info("install") under the privately built locale
// name and reports whether the translation-bugs line appeared.
void expect_translation_line(const char *name, bool expected) {
  std::string dir = harness::private_locale(name);
  // The skip returns from this helper only; the callers do nothing after it, so the test ends as
  // skipped.
  if (dir.empty())
    GTEST_SKIP() << "cannot build the locale " << name;
  // LOCPATH has to be set before setlocale, which looks there for the freshly built locale.
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(setlocale(LC_ALL, name), nullptr);
  std::string out = ancillary("install");
  // The text is already held in out, so the locale can go back before the checks, and tests that
  // run later in this process start from C again.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(out.find("Report install translation bugs to <" PACKAGE_TRANSLATION_TEAM ">\n") !=
                std::string::npos,
            expected)
      << out;
  EXPECT_TRUE(out.ends_with("or available locally via: info '(kelvarn) install invocation'\n"))
      << out;
}

TEST(VersionEtc, AncillaryInfoUnderGerman) {
  expect_translation_line("de_DE.UTF-8", true);
}

TEST(VersionEtc, AncillaryInfoUnderEnglish) {
  expect_translation_line("en_US.UTF-8", false);
}

} // namespace
