// Opening a directory stream away from the standard streams.
//
// opendir_safer(NAME) is opendir(), except that the stream's descriptor is
// never 0, 1 or 2: such a descriptor is moved, close-on-exec, to the lowest
// free one that is at least 3 and the stream reopened on it.  On failure it
// returns null with the errno of the step that failed and leaves nothing
// open.
#pragma once

#include <dirent.h>

[[nodiscard]] DIR *opendir_safer(const char *name);
