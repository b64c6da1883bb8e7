// Text to unsigned long, with overflow detection and multiplier suffixes.
//
// xstrtoul(s, ptr, base, val, valid_suffixes) converts s with strtoul in
// the given base (0 to 36; anything else is a programming error and
// aborts) and stores the value in *val whenever the result is not
// LONGINT_INVALID.  A minus sign before the digits, or no digits at all, is
// LONGINT_INVALID.  When ptr is non-null it receives the end of the digits
// (or of the suffix, when one was taken).
//
// valid_suffixes null: text after the digits is not examined.  Otherwise
// the first character after the digits must be one of valid_suffixes, and
// scales the value:
//   b 512   B 1024   c 1   w 2
//   K k ⇒ base^1   M m ⇒ ^2   G g ⇒ ^3   T t ⇒ ^4   P ⇒ ^5   E ⇒ ^6   Z ⇒ ^7   Y ⇒ ^8
// where base is 1024.  A '0' in valid_suffixes allows a second letter
// after one of K k M m G g T t P E Z Y: "B" or "D" switches the base to
// 1000 (4kB ⇒ 4000), "iB" keeps 1024 (4KiB ⇒ 4096).  With digits missing,
// a leading suffix letter stands for one unit (k ⇒ 1024).
//
// The results combine: an overflow anywhere leaves ULONG_MAX in *val and
// adds LONGINT_OVERFLOW, text that is not a (complete) suffix adds
// LONGINT_INVALID_SUFFIX_CHAR.
#pragma once

enum strtol_error {
  LONGINT_OK = 0,
  LONGINT_OVERFLOW = 1,
  LONGINT_INVALID_SUFFIX_CHAR = 2,
  LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW = LONGINT_INVALID_SUFFIX_CHAR | LONGINT_OVERFLOW,
  LONGINT_INVALID = 4,
};

[[nodiscard]] strtol_error xstrtoul(const char *s, char **ptr, int strtol_base, unsigned long *val,
                                    const char *valid_suffixes);
