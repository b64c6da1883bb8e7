// rpl_fclose(fp) closes fp as fclose does, after flushing it with
// rpl_fflush unless it is reading from an unseekable file, so that a
// partly read seekable input is left positioned after what was consumed.
// It returns 0 on success and EOF with errno set when the flush or the
// close failed (the flush's errno wins).
#pragma once

#include <cstdio>

[[nodiscard]] int rpl_fclose(FILE *fp);
