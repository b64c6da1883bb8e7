// Reading a symbolic link's target whole.
//
// areadlink_with_size(FILE, SIZE) returns the target of the symbolic link
// FILE, NUL-terminated, in new memory that the caller frees; SIZE is the
// expected length (the link's st_size), a hint only.  It returns null with
// errno on failure (ENOMEM when memory runs out or the target cannot fit).
#pragma once

#include <cstddef>

[[nodiscard]] char *areadlink_with_size(const char *file, size_t size);
