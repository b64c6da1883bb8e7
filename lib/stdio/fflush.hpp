// rpl_fflush(stream) behaves as fflush, but on a stream that is reading it
// first drops the bytes pushed back with ungetc, so that a seekable input's
// descriptor is left just after the bytes the program consumed.  It returns
// 0 on success and EOF with errno set on failure.
#pragma once

#include <cstdio>

[[nodiscard]] int rpl_fflush(FILE *stream);
