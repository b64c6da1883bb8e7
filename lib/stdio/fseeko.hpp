// Repositioning a stream.
//
// rpl_fseeko(fp, offset, whence) behaves as fseeko, returning 0 on success
// and -1 with errno set on failure, but a stream with nothing buffered is
// moved with one lseek of its descriptor, which also works on a stream that
// has already hit end of file (the end-of-file flag is cleared).
//
// clear_ungetc_buffer_preserving_position(fp) discards bytes pushed back
// with ungetc without moving the stream's logical position.
#pragma once

#include <cstdio>
#include <sys/types.h>

[[nodiscard]] int rpl_fseeko(FILE *fp, off_t offset, int whence);
void clear_ungetc_buffer_preserving_position(FILE *fp);
