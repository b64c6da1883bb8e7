// install sets its locale up only when it composes its first text.  Under a
// private German locale its diagnostics must be byte for byte what a
// start-up setlocale gives: the C library's option messages and error texts
// in German, the locale's quotation marks, and file names with non-ASCII
// letters left readable.  The expected texts are composed here, in a
// process that set the locale before anything else.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/locale.hpp"
#include "support/run.hpp"

namespace {

constexpr const char *locale_name = "de_DE.UTF-8";

// The C library's own text for MSGID, formatted with ARGS.
template <typename... Args> std::string libc_text(const char *msgid, Args... args) {
  char buf[512];
  snprintf(buf, sizeof buf, dgettext("libc", msgid), args...);
  return buf;
}

TEST(InstallLocale, LazySetUpGivesTheStartUpTexts) {
  std::vector<std::string> env = harness::private_locale_env(locale_name);
  if (env.empty())
    GTEST_SKIP() << "cannot build the locale " << locale_name;
  std::string dir = harness::private_locale(locale_name);
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(setlocale(LC_ALL, locale_name), nullptr);
  const std::string enoent = strerror(ENOENT);
  const std::string unrecognized =
      libc_text("%s: unrecognized option '%s%s'\n", "install", "--", "bogus");
  const std::string missing_g =
      libc_text("%s: option requires an argument -- '%c'\n", "install", 'g');
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  if (enoent == strerror(ENOENT))
    GTEST_SKIP() << "the C library has no German messages here";

  const std::string try_line = "Try 'install --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--bogus"}, unrecognized + try_line},
      {{"a", "-g"}, missing_g + try_line},
      {{"-t", "fehlt", "a"}, "install: failed to access 'fehlt': " + enoent + "\n"},
      {{"-t", "Bücher", "a"}, "install: failed to access 'Bücher': " + enoent + "\n"},
      {{"-m", "x", "a", "b"}, "install: invalid mode \u2018x\u2019\n"},
      {{"-o", "Jörg", "a", "b"}, "install: invalid user \u2018Jörg\u2019\n"},
  };
  harness::TempDir tmp;
  for (const Case &c : cases) {
    std::string trace;
    for (const std::string &a : c.args)
      trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    harness::Options o;
    o.argv0 = "install";
    o.args = c.args;
    o.env = env;
    o.cwd = tmp.path();
    harness::Result r = harness::run(KELVARN_INSTALL_BIN, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

} // namespace
