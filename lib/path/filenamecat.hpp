// Joining a directory name and a file name, or dying.
//
// file_name_concat is mfile_name_concat (see mfilenamecat.hpp) except
// that running out of memory ends the process with "memory exhausted", so
// the result is never null.
#pragma once

#include "mfilenamecat.hpp"

[[nodiscard]] char *file_name_concat(const char *dir, const char *base, char **base_in_result);
