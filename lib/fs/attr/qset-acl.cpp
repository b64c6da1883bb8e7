/*
 * Wraps the mode in a permission_context so that set_permissions does the chmod or fchmod.
 */
#include "qset-acl.hpp"

#include "scoped.hpp"
#include "set-permissions.hpp"

int qset_acl(const char *name, int desc, mode_t mode) {
  struct permission_context ctx;
  ctx.mode = mode;
  int ret = set_permissions(&ctx, name, desc);
  errno_saver keep;
  free_permission_context(&ctx);
  return ret;
}
