#include "get-permissions.hpp"

int get_permissions(const char *, int, mode_t mode, struct permission_context *ctx) {
  ctx->mode = mode;
  return 0;
}

void free_permission_context(struct permission_context *) {}
