// Formatting into freshly allocated strings.
//
// xvasprintf(format, args) returns a new NUL-terminated string holding the
// formatted text, or null with errno set when the text cannot be formatted
// (EOVERFLOW when it would be longer than the largest int).  Memory
// exhaustion ends the process through xalloc_die instead of returning null.
// A format made only of "%s" directives is served by xstrcat.
//
// xstrcat(argcount, args) returns the concatenation of the argcount strings
// in args, or null with errno EOVERFLOW when their total length exceeds
// 2147483647.  The caller frees both results.
#pragma once

#include <cstdarg>
#include <cstddef>

[[nodiscard]] char *xvasprintf(const char *format, va_list args)
    __attribute__((format(printf, 1, 0)));
[[nodiscard]] char *xstrcat(size_t argcount, va_list args);
