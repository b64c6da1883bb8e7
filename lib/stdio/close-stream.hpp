// close_stream(stream) closes stream and tells whether everything written
// to it reached its file.  It returns 0 on success and EOF on failure, with
// errno describing the failure, or 0 when the stream's error flag was set by
// an earlier write (whose errno is long gone).  A stream whose descriptor
// was already closed when the program started counts as closed successfully
// as long as nothing was written to it.
#pragma once

#include <cstdio>

[[nodiscard]] int close_stream(FILE *stream);
