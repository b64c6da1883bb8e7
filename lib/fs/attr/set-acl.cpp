/*
 * Reports qset_acl's failure through error(), whose zero status makes it return instead of ending
 * the process.
 */
#include "set-acl.hpp"

#include <cerrno>
#include <error.h>

#include "gettext.hpp"
#include "qset-acl.hpp"
#include "quotearg.hpp"

int set_acl(const char *name, int desc, mode_t mode) {
  int ret = qset_acl(name, desc, mode);
  if (ret != 0)
    error(0, errno, _("setting permissions for %s"), quote(name));
  return ret;
}
