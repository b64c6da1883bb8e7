// install's lazy locale set-up, as the units of install's side see it: the
// first text composed sets it up, errno survives it, and it runs once, so a
// locale set afterwards stays.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

#include "gettext.hpp"
#include "quotearg.hpp"

namespace {

TEST(LazyLocale, FirstTextSetsUpOnceAndKeepsErrno) {
  errno = EXDEV;
  EXPECT_STREQ(_("some text"), "some text");
  EXPECT_TRUE(locale_initialized);
  EXPECT_EQ(errno, EXDEV);

  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  errno = EXDEV;
  locale_init();
  EXPECT_STREQ(quote("x"), "\u2018x\u2019");
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C.UTF-8");
  EXPECT_EQ(errno, EXDEV);
  setlocale(LC_ALL, "C");
}

} // namespace
