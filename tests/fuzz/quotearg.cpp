// Every quoting style with any flags and quote_these_too set: the buffer
// functions agree with each other at every buffer size (the length is
// always the full one, a short buffer holds a prefix, a NUL follows when
// there is room), the slot functions give the same text, and errno is left
// alone.  (The slot functions drop the NUL bytes that get no escape, so
// they are compared with the buffer functions under QA_ELIDE_NULL_BYTES.)
//
// Input: byte 0 the style (top bit: UTF-8 locale), byte 1 the flags, byte 2
// a count n of extra characters to quote, n bytes of them, then the
// argument (NUL bytes included).
#include <cerrno>
#include <clocale>
#include <cstring>

#include "fuzz.hpp"
#include "quotearg.hpp"

namespace {

bool utf8 = false;

void use_locale(bool want_utf8) {
  if (want_utf8 != utf8) {
    setlocale(LC_ALL, want_utf8 ? "C.UTF-8" : "C");
    utf8 = want_utf8;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return -1;
  use_locale(data[0] & 0x80);
  auto style = quoting_style((data[0] & 0x7f) % (custom_quoting_style + 1));
  quoting_options o = {};
  if (style == custom_quoting_style)
    set_custom_quoting(&o, "<<", "\xc2\xbb");
  else
    set_quoting_style(&o, style);
  set_quoting_flags(&o,
                    data[1] & (QA_ELIDE_NULL_BYTES | QA_ELIDE_OUTER_QUOTES | QA_SPLIT_TRIGRAPHS));
  size_t extra = data[2] % 9, at = 3;
  for (; extra > 0 && at < size; extra--, at++)
    (void)set_char_quoting(&o, char(data[at]), 1);
  const char *arg = reinterpret_cast<const char *>(data + at);
  size_t argsize = size - at;

  errno = 4242;
  size_t len = quotearg_buffer(nullptr, 0, arg, argsize, &o);
  std::string full(len + 1, '\x7f');
  check(quotearg_buffer(full.data(), full.size(), arg, argsize, &o) == len);
  check(full[len] == '\0');
  for (size_t room : {size_t(1), len / 2, len}) {
    if (room > len)
      continue;
    std::string part(room + 1, '\x7f');
    check(quotearg_buffer(part.data(), room, arg, argsize, &o) == len);
    check(memcmp(part.data(), full.data(), room) == 0);
    check(part[room] == '\x7f'); // nothing written past the buffer
  }
  // The slot functions drop the NUL bytes that get no escape.
  quoting_options dropping = o;
  (void)set_quoting_flags(&dropping, o.flags | QA_ELIDE_NULL_BYTES);
  size_t slot_len = quotearg_buffer(nullptr, 0, arg, argsize, &dropping);
  std::string expected(slot_len + 1, '\x7f');
  (void)quotearg_buffer(expected.data(), expected.size(), arg, argsize, &dropping);
  char *slot = quotearg_n_options(3, arg, argsize, &o);
  check(memcmp(slot, expected.data(), slot_len + 1) == 0);
  check(errno == 4242);
  return 0;
}
