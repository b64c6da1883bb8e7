// Opening a stream away from the standard streams.
//
// fopen_safer(FILE, MODE) is fopen(), except that the stream's descriptor
// is never 0, 1 or 2: such a descriptor is moved to the lowest free one that
// is at least 3 (keeping close-on-exec, as MODE's "e" asks) and the stream
// reopened on it.  On failure it returns null with the errno of the step
// that failed and leaves nothing open.
#pragma once

#include <cstdio>

[[nodiscard]] FILE *fopen_safer(const char *file, const char *mode);
