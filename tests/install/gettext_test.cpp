// install's lazy locale set-up, as the unit tests of install's side see it.
//
// The first _() or quoting would set every category from the environment.
// These tests expect the C locale whatever the environment says (as a
// program that never called setlocale has), so the set-up is done here, once
// per test process, before any test runs, and the C locale pinned; a test
// may then set a locale of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

#include "gettext.hpp"
#include "quotearg.hpp"

namespace {

const bool c_locale_pinned = [] {
  locale_init();
  setlocale(LC_ALL, "C");
  return true;
}();

TEST(LazyLocale, SetUpOnceAndKeepsErrno) {
  EXPECT_TRUE(c_locale_pinned);
  EXPECT_TRUE(locale_initialized);
  errno = EXDEV;
  locale_init();
  EXPECT_EQ(errno, EXDEV);
  EXPECT_STREQ(_("some text"), "some text");
  EXPECT_STREQ(quote("x"), "'x'");
  EXPECT_EQ(errno, EXDEV);
  // A second set-up would have reset the locale from the environment.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

} // namespace
