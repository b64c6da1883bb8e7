// xstrtoul with any base it accepts and a few suffix sets.  Without
// suffixes it must agree with strtoul (refusing a negative number, and
// reporting overflow as LONGINT_OVERFLOW with ULONG_MAX); with any set, the
// result is one of the enum's values and the end pointer stays inside the
// string.
//
// Input: byte 0 the base (0, or 2 to 36), byte 1 the suffix set, then the
// number.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "fuzz.hpp"
#include "xstrtoul.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return -1;
  int base = data[0] % 36;
  if (base == 1)
    base = 0;
  static const char *const suffix_sets[] = {nullptr, "", "kKmM0", "kK", "bBcwkKmMgGtTPEZY0", "kq"};
  const char *suffixes = suffix_sets[data[1] % (sizeof suffix_sets / sizeof *suffix_sets)];
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  if (text.find('\0') != std::string::npos)
    return -1;
  const char *s = text.c_str();

  char *end = nullptr;
  unsigned long val = 0;
  strtol_error err = xstrtoul(s, &end, base, &val, suffixes);
  check(err == LONGINT_OK || err == LONGINT_OVERFLOW || err == LONGINT_INVALID_SUFFIX_CHAR ||
        err == LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW || err == LONGINT_INVALID);
  if (err != LONGINT_INVALID)
    check(end >= s && end <= s + text.size());

  if (suffixes == nullptr) {
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p)))
      p++;
    errno = 0;
    char *e;
    unsigned long ref = strtoul(s, &e, base);
    if (*p == '-' || e == s) {
      check(err == LONGINT_INVALID);
    } else if (errno == ERANGE) {
      check(err == LONGINT_OVERFLOW && val == ULONG_MAX && end == e);
    } else {
      check(err == LONGINT_OK && val == ref && end == e);
    }
  }
  return 0;
}
