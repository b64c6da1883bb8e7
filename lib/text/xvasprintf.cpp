#include "xvasprintf.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xmalloc.hpp"

char *xstrcat(size_t argcount, va_list args) {
  // The strings are walked twice: once to size the result, once to copy.
  va_list sizing;
  va_copy(sizing, args);
  size_t total = 0;
  for (size_t i = 0; i < argcount; ++i) {
    size_t len = strlen(va_arg(sizing, const char *));
    if (__builtin_add_overflow(total, len, &total))
      total = SIZE_MAX;
  }
  va_end(sizing);

  // The result must stay printable by the printf family, whose counts are ints.
  if (total > size_t(INT_MAX)) {
    errno = EOVERFLOW;
    return nullptr;
  }

  char *result = xcharalloc(total + 1);
  char *p = result;
  for (size_t i = 0; i < argcount; ++i) {
    const char *s = va_arg(args, const char *);
    size_t len = strlen(s);
    memcpy(p, s, len);
    p += len;
  }
  *p = '\0';
  return result;
}

// The number of directives when format is nothing but "%s" repeated, else -1.
static ptrdiff_t only_string_directives(const char *format) {
  ptrdiff_t count = 0;
  for (; *format; format += 2, ++count)
    if (format[0] != '%' || format[1] != 's')
      return -1;
  return count;
}

char *xvasprintf(const char *format, va_list args) {
  ptrdiff_t count = only_string_directives(format);
  if (count >= 0)
    return xstrcat(size_t(count), args);

  char *result;
  if (vasprintf(&result, format, args) < 0) {
    if (errno == ENOMEM)
      xalloc_die();
    return nullptr;
  }
  return result;
}
