// freadahead(fp) is the number of bytes that fp has read from its file
// but not yet handed to the program: the rest of its read buffer plus the
// bytes pushed back with ungetc.  It is 0 while output is pending.
#pragma once

#include <cstddef>
#include <cstdio>

[[nodiscard]] size_t freadahead(FILE *fp);
