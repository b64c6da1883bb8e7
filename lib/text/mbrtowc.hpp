// rpl_mbrtowc is the C library's mbrtowc with one fix: in the C and POSIX
// locales every byte decodes as one character (the byte's unsigned value,
// result 1), even a byte with the high bit set that the library would call
// invalid or incomplete.  In other locales the library's result stands:
// (size_t) -1 for an invalid sequence (errno EILSEQ), (size_t) -2 for an
// incomplete one, 0 for NUL, else the number of bytes used.  pwc may be null.
#pragma once

#include <cstddef>
#include <cwchar>

size_t rpl_mbrtowc(wchar_t *pwc, const char *s, size_t n, mbstate_t *ps);
