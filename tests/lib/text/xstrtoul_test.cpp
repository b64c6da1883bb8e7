/*
 * Runs xstrtoul over a table of inputs and checks the status, the stored value and the place where
 * parsing stopped. Each row gives its own set of allowed suffix letters; a null set turns suffix
 * parsing off, and a '0' in the set lets a second letter such as B, or iB, follow. Two further
 * tests call it without an end pointer, in other bases, and with bases it must abort on.
 */
#include "xstrtoul.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <string>

namespace {

struct Case {
  const char *s;
  const char *suffixes;
  strtol_error err;
  unsigned long val; // checked unless err is LONGINT_INVALID
  const char *rest;  // what *ptr points at afterwards; checked unless err is LONGINT_INVALID
};

constexpr unsigned long KiB = 1024;
constexpr const char *all = "bBcwkKmMgGtTPEZY0";

// The values assume a 64-bit unsigned long, whose largest value is 2^64 - 1. 16E is 16 * 2^60 =
// 2^64 and 17179869184G is 2^34 * 2^30 = 2^64, so both overflow by just one. A bare k counts as
// 1k, but an empty string is invalid even with suffixes allowed.
const Case cases[] = {
    // Without suffixes: strtoul's base-0 rules, no sign, trailing text left alone.
    {" 42", nullptr, LONGINT_OK, 42, ""},
    {"0x1f", nullptr, LONGINT_OK, 31, ""},
    {"010", nullptr, LONGINT_OK, 8, ""},
    {"12abc", nullptr, LONGINT_OK, 12, "abc"},
    {"18446744073709551615", nullptr, LONGINT_OK, ULONG_MAX, ""},
    {"18446744073709551616", nullptr, LONGINT_OVERFLOW, ULONG_MAX, ""},
    {"-1", nullptr, LONGINT_INVALID, 0, nullptr},
    {" \t-0", nullptr, LONGINT_INVALID, 0, nullptr},
    {"", nullptr, LONGINT_INVALID, 0, nullptr},
    {"abc", nullptr, LONGINT_INVALID, 0, nullptr},

    // Powers of 1024, or of 1000 with B or D after the letter.
    {"4k", "kKmM0", LONGINT_OK, 4 * KiB, ""},
    {"4kB", "kKmM0", LONGINT_OK, 4000, ""},
    {"4kD", "kKmM0", LONGINT_OK, 4000, ""},
    {"4KiB", "kKmM0", LONGINT_OK, 4 * KiB, ""},
    {"4MB", "kKmM0", LONGINT_OK, 4000000, ""},
    {"4M", "kKmM0", LONGINT_OK, 4 * KiB *KiB, ""},
    {"k", "kKmM0", LONGINT_OK, KiB, ""},
    {"4x", "kKmM0", LONGINT_INVALID_SUFFIX_CHAR, 4, "x"},
    {"4Ki", "kKmM0", LONGINT_INVALID_SUFFIX_CHAR, 4 * KiB, "i"},
    {"4kBx", "kKmM0", LONGINT_INVALID_SUFFIX_CHAR, 4000, "x"},
    {"", "kKmM0", LONGINT_INVALID, 0, nullptr},
    // Without '0' a second letter is not part of the suffix.
    {"4kB", "kK", LONGINT_INVALID_SUFFIX_CHAR, 4 * KiB, "B"},
    // A letter the caller allows but that has no meaning.
    {"4q", "kq", LONGINT_INVALID_SUFFIX_CHAR, 4, "q"},

    {"1b", all, LONGINT_OK, 512, ""},
    {"1B", all, LONGINT_OK, KiB, ""},
    {"1Bx", all, LONGINT_INVALID_SUFFIX_CHAR, KiB, "x"},
    {"3c", all, LONGINT_OK, 3, ""},
    {"3w", all, LONGINT_OK, 6, ""},
    {"1g", all, LONGINT_OK, 1UL << 30, ""},
    {"1T", all, LONGINT_OK, 1UL << 40, ""},
    {"1P", all, LONGINT_OK, 1UL << 50, ""},
    {"1E", all, LONGINT_OK, 1UL << 60, ""},
    {"1EB", all, LONGINT_OK, 1000000000000000000UL, ""},
    {"2GD", all, LONGINT_OK, 2000000000, ""},

    // Overflow in the suffix, also combined with a bad suffix.
    {"16E", all, LONGINT_OVERFLOW, ULONG_MAX, ""},
    {"1Z", all, LONGINT_OVERFLOW, ULONG_MAX, ""},
    {"1YB", all, LONGINT_OVERFLOW, ULONG_MAX, ""},
    {"17179869184G", all, LONGINT_OVERFLOW, ULONG_MAX, ""},
    {"1Zx", all, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW, ULONG_MAX, "x"},
    {"18446744073709551616k", all, LONGINT_OVERFLOW, ULONG_MAX, ""},
    {"18446744073709551616x", all, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW, ULONG_MAX, "x"},
};

TEST(Xstrtoul, Table) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.s + "\" suffixes " + (c.suffixes ? c.suffixes : "none"));
    // 777 is a value no row expects, so finding it afterwards shows that val was left untouched.
    unsigned long val = 777;
    char *end = nullptr;
    EXPECT_EQ(xstrtoul(c.s, &end, 0, &val, c.suffixes), c.err);
    // On overflow a value is still stored, as ULONG_MAX, so only LONGINT_INVALID rows skip the
    // last two checks.
    if (c.err == LONGINT_INVALID) {
      EXPECT_EQ(val, 777u) << "no value is stored for an invalid number";
      continue;
    }
    EXPECT_EQ(val, c.val);
    EXPECT_STREQ(end, c.rest);
  }
}

TEST(Xstrtoul, NoEndPointerAndOtherBases) {
  unsigned long val = 0;
  EXPECT_EQ(xstrtoul("077", nullptr, 0, &val, nullptr), LONGINT_OK);
  EXPECT_EQ(val, 077u);
  // The set "k0" allows k with a second letter, so kB means 1000 and the result is 4 * 1000; with
  // "k" alone parsing would stop at B and give 4096.
  EXPECT_EQ(xstrtoul("4kB", nullptr, 10, &val, "k0"), LONGINT_OK);
  EXPECT_EQ(val, 4000u);
  EXPECT_EQ(xstrtoul("ff", nullptr, 16, &val, nullptr), LONGINT_OK);
  EXPECT_EQ(val, 255u);
}

TEST(XstrtoulDeathTest, BaseOutOfRange) {
  unsigned long val;
  // strtoul accepts base 0 and 2 to 36, so 37 is the first value past the top.
  EXPECT_EXIT((void)xstrtoul("1", nullptr, 37, &val, nullptr), ::testing::KilledBySignal(SIGABRT),
              "");
  EXPECT_EXIT((void)xstrtoul("1", nullptr, -1, &val, nullptr), ::testing::KilledBySignal(SIGABRT),
              "");
}

} // namespace
