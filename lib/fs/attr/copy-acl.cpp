#include "copy-acl.hpp"

#include <cerrno>
#include <error.h>

#include "gettext.hpp"
#include "qcopy-acl.hpp"
#include "quotearg.hpp"

int copy_acl(const char *src_name, int source_desc, const char *dst_name, int dest_desc,
             mode_t mode) {
  int ret = qcopy_acl(src_name, source_desc, dst_name, dest_desc, mode);
  if (ret != 0) {
    error(0, errno, _("preserving permissions for %s"), quote(dst_name));
    return -1;
  }
  return 0;
}
