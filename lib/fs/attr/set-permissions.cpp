/*
 * Chooses between fchmod and chmod by the descriptor; name is not used when desc is given.
 */
#include "set-permissions.hpp"

#include <sys/stat.h>

int chmod_or_fchmod(const char *name, int desc, mode_t mode) {
  return desc != -1 ? fchmod(desc, mode) : chmod(name, mode);
}

int set_permissions(struct permission_context *ctx, const char *name, int desc) {
  return chmod_or_fchmod(name, desc, ctx->mode) == 0 ? 0 : -1;
}
