#include "mbrtowc.hpp"

#include <clocale>
#include <cstring>
#include <span>

#include <gtest/gtest.h>

#include "hard-locale.hpp"

namespace {

TEST(HardLocale, OnlyCAndPosixAreSoft) {
  EXPECT_FALSE(hard_locale(LC_CTYPE));
  ASSERT_TRUE(setlocale(LC_ALL, "POSIX"));
  EXPECT_FALSE(hard_locale(LC_CTYPE));
  ASSERT_TRUE(setlocale(LC_CTYPE, "C.UTF-8"));
  EXPECT_TRUE(hard_locale(LC_CTYPE));
  EXPECT_FALSE(hard_locale(LC_COLLATE));
}

struct DecodeCase {
  const char *bytes;
  size_t n;
  size_t result;
  wchar_t wc; // checked when a character was decoded
};

void check_decodes(std::span<const DecodeCase> cases) {
  for (const DecodeCase &dc : cases) {
    SCOPED_TRACE(dc.bytes);
    mbstate_t st;
    memset(&st, 0, sizeof st);
    wchar_t wc = 0;
    EXPECT_EQ(rpl_mbrtowc(&wc, dc.bytes, dc.n, &st), dc.result);
    if (dc.result != 0 && dc.result < size_t(-2)) {
      EXPECT_EQ(wc, dc.wc);
    }
  }
}

TEST(RplMbrtowc, EveryByteIsACharacterInTheCLocale) {
  const DecodeCase cases[] = {
      {"a", 1, 1, L'a'},
      {"\xc3\xa9", 2, 1, 0xc3},
      {"\xff", 1, 1, 0xff},
      {"\x80", 1, 1, 0x80},
  };
  check_decodes(cases);
  mbstate_t st;
  memset(&st, 0, sizeof st);
  EXPECT_EQ(rpl_mbrtowc(nullptr, "\xff", 1, &st), 1u);
}

TEST(RplMbrtowc, LibraryResultsStandInUtf8) {
  ASSERT_TRUE(setlocale(LC_ALL, "C.UTF-8"));
  const DecodeCase cases[] = {
      {"\xc3\xa9", 2, 2, 0xe9},
      {"\xe2\x80\x99x", 4, 3, 0x2019},
      {"\xc3", 1, size_t(-2), 0},
      {"\xff", 1, size_t(-1), 0},
      {"", 1, 0, 0},
  };
  check_decodes(cases);
}

} // namespace
