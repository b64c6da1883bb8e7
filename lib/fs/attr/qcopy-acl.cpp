/*
 * Gathers the source's mode into a permission_context, applies that to the destination, then frees
 * the context whether or not applying it succeeded.
 */
#include "qcopy-acl.hpp"

#include "scoped.hpp"
#include "set-permissions.hpp"

int qcopy_acl(const char *src_name, int source_desc, const char *dst_name, int dest_desc,
              mode_t mode) {
  struct permission_context ctx;
  // Gathering mode bits cannot fail.
  (void)get_permissions(src_name, source_desc, mode, &ctx);
  int ret = set_permissions(&ctx, dst_name, dest_desc);
  errno_saver keep;
  free_permission_context(&ctx);
  return ret;
}
