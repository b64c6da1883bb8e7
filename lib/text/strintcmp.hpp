// Comparison of decimal integers of any length.
//
// strintcmp(a, b) compares the integers written at a and b, each an
// optional "-" followed by decimal digits; the number ends at the first
// character that is not a digit, so trailing blanks are ignored.  It
// returns a negative value, zero or a positive value as a is less than,
// equal to or greater than b.  Leading zeros do not count and -0 equals 0:
//   "10" vs "9" ⇒ positive, "007" vs "7" ⇒ 0, "-0" vs "000" ⇒ 0,
//   "-12" vs "-3" ⇒ negative.
// The strings are never converted, so no length overflows.
#pragma once

[[nodiscard]] int strintcmp(const char *a, const char *b);
