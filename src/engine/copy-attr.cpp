// Ownership, permission and security-context transfer.
#include "copy-attr.hpp"

#include <cerrno>
#include <error.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "copy-common.hpp"
#include "getfilecon.hpp"
#include "gettext.hpp"
#include "qset-acl.hpp"
#include "quotearg.hpp"
#include "scoped.hpp"
#include "selinux-dl.hpp"
#include "selinux.hpp"
#include "system.hpp"

bool ignorable_ctx_err(int err) {
  return err == ENOTSUP || err == ENODATA;
}

namespace {

// The two levels at which security-context failures are reported: every
// failure when only metadata is copied or the context is required,
// otherwise all but "unsupported" unless diagnostics are reduced.
struct ctx_diagnostics {
  bool all_errors;
  bool some_errors;
  bool report(int err) const { return all_errors || (some_errors && !ignorable_ctx_err(err)); }
};

ctx_diagnostics ctx_levels(const struct cp_options *x) {
  bool all_errors = !x->data_copy_required || x->require_preserve_context;
  return {all_errors, !all_errors && !x->reduce_diagnostics};
}

} // namespace

bool copy_attr(const char *, int, const char *, int, const struct cp_options *) {
  return true;
}

void set_author(const char *, int, const struct stat *) {}

int set_owner(const struct cp_options *x, const char *dst_name, int dest_desc,
              const struct stat *src_sb, bool new_dst, const struct stat *dst_sb) {
  uid_t uid = src_sb->st_uid;
  gid_t gid = src_sb->st_gid;

  // Before a file that already existed is given away, take from it every
  // bit the final mode will not have, and all group and other access, so
  // that the new owner never sees the old permissions.
  if (!new_dst && (x->preserve_mode || x->move_mode || x->set_mode)) {
    mode_t old_mode = dst_sb->st_mode;
    mode_t new_mode = x->preserve_mode || x->move_mode ? src_sb->st_mode : x->mode;
    mode_t restrictive_temp_mode = old_mode & new_mode & S_IRWXU;
    if ((CHMOD_MODE_BITS & (old_mode & ~new_mode)) != 0 ||
        (old_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
      if (qset_acl(dst_name, dest_desc, restrictive_temp_mode) != 0) {
        if (!owner_failure_ok(x))
          error(0, errno, _("clearing permissions for %s"), quoteaf(dst_name));
        return x->require_preserve ? SET_OWNER_FAILED : SET_OWNER_TOLERATED;
      }
    }
  }

  if (dest_desc != -1 ? fchown(dest_desc, uid, gid) == 0 : lchown(dst_name, uid, gid) == 0)
    return SET_OWNER_DONE;

  // Without the right to give the file away, the group alone may still be
  // settable; what matters for the report is why the full change failed.
  if (errno == EPERM || errno == EINVAL) {
    errno_saver keep;
    int group_only = dest_desc != -1 ? fchown(dest_desc, -1, gid) : lchown(dst_name, -1, gid);
    // Whether the group alone could be set changes nothing in the report.
    static_cast<void>(group_only);
  }

  if (chown_failure_ok(x))
    return SET_OWNER_TOLERATED;
  error(0, errno, _("failed to preserve ownership for %s"), quoteaf(dst_name));
  return x->require_preserve ? SET_OWNER_FAILED : SET_OWNER_TOLERATED;
}

// Returns to the default creation context after a context step failed, so
// that the context set for an earlier file does not label the next one.
// Without a context to reset there is nothing to report.
static void reset_fscreatecon(void) {
  errno_saver keep;
  (void)sel_setfscreatecon(nullptr);
}

bool set_process_security_ctx(const char *src_name, const char *dst_name, mode_t mode, bool new_dst,
                              const struct cp_options *x) {
  ctx_diagnostics levels = ctx_levels(x);
  if (x->preserve_security_context) {
    char *con;
    if (rpl_lgetfilecon(src_name, &con) < 0) {
      if (levels.report(errno))
        error(0, errno, _("failed to get security context of %s"), quoteaf(src_name));
      if (x->require_preserve_context)
        return false;
      // The previous file's context must not label this one.
      reset_fscreatecon();
      return true;
    }
    if (sel_setfscreatecon(con) < 0) {
      if (levels.report(errno))
        error(0, errno, _("failed to set default file creation context to %s"), quote(con));
      if (x->require_preserve_context) {
        sel_freecon(con);
        return false;
      }
    }
    sel_freecon(con);
  } else if (x->set_security_context && new_dst) {
    if (defaultcon(dst_name, mode) < 0) {
      if (!ignorable_ctx_err(errno))
        error(0, errno, _("failed to set default file creation context for %s"), quoteaf(dst_name));
      reset_fscreatecon();
    }
  }
  return true;
}

bool set_file_security_ctx(const char *dst_name, bool process_local, bool recurse,
                           const struct cp_options *x) {
  if (restorecon(dst_name, recurse, process_local))
    return true;
  if (ctx_levels(x).report(errno))
    error(0, errno, _("failed to set the security context of %s"), quoteaf(dst_name));
  return false;
}

void restore_default_fscreatecon_or_die(void) {
  if (sel_setfscreatecon(nullptr) != 0)
    error(EXIT_FAILURE, errno, "%s", _("failed to restore the default file creation context"));
}
