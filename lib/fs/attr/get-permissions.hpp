// The permissions of a file, gathered for applying them to another.
//
// This system carries no access control lists, so a permission_context
// holds only mode bits.  get_permissions(NAME, DESC, MODE, CTX) stores MODE
// in CTX and returns 0; it never fails.  free_permission_context releases
// what a context holds, which is nothing.
#pragma once

#include <sys/types.h>

struct permission_context {
  mode_t mode;
};

int get_permissions(const char *name, int desc, mode_t mode, struct permission_context *ctx);
void free_permission_context(struct permission_context *ctx);
