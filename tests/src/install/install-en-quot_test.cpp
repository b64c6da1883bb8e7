// The message catalogue end to end: `make install` into a prefix of the
// test's own puts install and the en@quot catalogue below it, and the
// installed install, run under LANGUAGE=en@quot in a UTF-8 locale, finds
// the catalogue through the locale directory it was built with and prints
// typographic quotation marks in its diagnostics and its help text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/locale.hpp"
#include "support/run.hpp"

namespace {

constexpr const char *locale_name = "en_US.UTF-8";

// Replaces every FROM in TEXT by TO.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

TEST(InstallEnQuot, InstalledCatalogueGivesTypographicQuotes) {
  std::vector<std::string> utf8 = harness::private_locale_env(locale_name);
  if (utf8.empty())
    GTEST_SKIP() << "cannot build the locale " << locale_name;

  // A build tree and a prefix of this test's own, kept in the build tree so
  // that a later run rebuilds only what changed; the prefix is emptied
  // first, so what the test finds there is what this `make install` put.
  const std::string base = KELVARN_BINARY_DIR "/installed";
  const std::string prefix = base + "/prefix";
  harness::remove_tree(prefix);
  harness::Options make;
  make.args = {
      "-C",    KELVARN_SOURCE_DIR, "install", "PREFIX=" + prefix, "BUILD=" + base + "/build",
      "JOBS=2"};
  const char *path = getenv("PATH");
  make.env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  make.timeout_seconds = 280;
  harness::Result built = harness::run("/usr/bin/make", make);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const std::string installed = prefix + "/bin/install";
  for (const char *file :
       {"/bin/install", "/bin/test", "/share/man/man1/install.1", "/share/man/man1/test.1",
        "/share/locale/en@quot/LC_MESSAGES/kelvarn.mo"})
    ASSERT_TRUE(harness::file_info(prefix + file).exists) << file << " is not installed";

  std::vector<std::string> en_quot = utf8;
  en_quot.push_back("LANGUAGE=en@quot");
  // The help text as the C locale gives it: an English message locale gets
  // no translation-bugs line either.
  std::string help = harness::read_file(KELVARN_SOURCE_DIR "/tests/fixtures/install-help.txt");
  const std::string help_quoted =
      replace_all(replace_all(help, "'~'", "\u2018~\u2019"), "'(kelvarn) install invocation'",
                  "\u2018(kelvarn) install invocation\u2019");
  ASSERT_NE(help, help_quoted);

  struct Case {
    const char *name;
    std::vector<std::string> env;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"usage error",
       en_quot,
       {},
       1,
       "",
       "install: missing file operand\nTry \u2018install --help\u2019 for more information.\n"},
      // The quoting module's marks are catalogue entries too; a file name
      // keeps the shell's quotes whatever the language.
      {"quoted argument",
       en_quot,
       {"-m", "x", "a", "b"},
       1,
       "",
       "install: invalid mode \u2018x\u2019\n"},
      {"file name",
       en_quot,
       {"-t", "missing", "a"},
       1,
       "",
       "install: failed to access 'missing': No such file or directory\n"},
      {"help", en_quot, {"--help"}, 0, help_quoted, ""},
      // Without LANGUAGE the same program prints the texts as written.
      {"usage error, no catalogue",
       utf8,
       {},
       1,
       "",
       "install: missing file operand\nTry 'install --help' for more information.\n"},
      {"help, no catalogue", utf8, {"--help"}, 0, help, ""},
  };
  harness::TempDir tmp;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::Options o;
    o.argv0 = "install";
    o.args = c.args;
    o.env = c.env;
    o.cwd = tmp.path();
    harness::Result r = harness::run(installed, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

} // namespace
