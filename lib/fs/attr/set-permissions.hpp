// Applying gathered permissions to a file.
//
// Both functions work through the descriptor DESC unless it is -1, then
// through NAME (following symbolic links).  They return 0 on success and
// -1 with errno from chmod or fchmod on failure.
#pragma once

#include "get-permissions.hpp"

[[nodiscard]] int set_permissions(struct permission_context *ctx, const char *name, int desc);
[[nodiscard]] int chmod_or_fchmod(const char *name, int desc, mode_t mode);
