// Character classes and case mapping of the C locale, whatever the current
// locale is: only the ASCII letters, digits, blanks and so on belong to the
// classes, and only "A" to "Z" and "a" to "z" change case.  Every function
// takes any int (bytes are passed as unsigned char values) and never looks
// at the locale, so it is safe for protocol and charset names.
#pragma once

constexpr bool c_isascii(int c) {
  return 0 <= c && c <= 0x7f;
}
constexpr bool c_isdigit(int c) {
  return '0' <= c && c <= '9';
}
constexpr bool c_islower(int c) {
  return 'a' <= c && c <= 'z';
}
constexpr bool c_isupper(int c) {
  return 'A' <= c && c <= 'Z';
}
constexpr bool c_isalpha(int c) {
  return c_islower(c) || c_isupper(c);
}
constexpr bool c_isalnum(int c) {
  return c_isalpha(c) || c_isdigit(c);
}
constexpr bool c_isspace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool c_isprint(int c) {
  return 0x20 <= c && c <= 0x7e;
}

// A => a, z => z, é's bytes => themselves.
constexpr int c_tolower(int c) {
  return c_isupper(c) ? c - 'A' + 'a' : c;
}
constexpr int c_toupper(int c) {
  return c_islower(c) ? c - 'a' + 'A' : c;
}
