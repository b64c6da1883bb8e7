// Creating the destination by file type.
#include "copy-create.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "areadlink-with-size.hpp"
#include "copy-attr.hpp"
#include "copy-checks.hpp"
#include "copy-common.hpp"
#include "cp-hash.hpp"
#include "dirname.hpp"
#include "force-link.hpp"
#include "gettext.hpp"
#include "quotearg.hpp"
#include "system.hpp"

bool create_hard_link(const char *src_name, const char *dst_name, bool replace, bool verbose,
                      bool dereference) {
  int status = force_linkat(AT_FDCWD, src_name, AT_FDCWD, dst_name,
                            dereference ? AT_SYMLINK_FOLLOW : 0, replace);
  if (status == FORCE_LINK_FAILED) {
    error(0, errno, _("cannot create hard link %s to %s"), quoteaf_n(0, dst_name),
          quoteaf_n(1, src_name));
    return false;
  }
  if (status == FORCE_LINK_REPLACED && verbose)
    announce_removed(dst_name);
  return true;
}

namespace {

// Creating a directory: makes it (or keeps the existing one, relabelled)
// and copies its entries into it, setting delayed_ok to their result.  A
// new directory gets owner access until its entries are in (dst_mode and
// restore_dst_mode say what it ends with), sets dst_created and dst_sb,
// and maps its own inode to its name for the first directory of an
// operand.  undo after "cannot copy cyclic symbolic link %s", "cannot
// create directory %s", "cannot stat %s", "setting permissions for %s", or
// a relabelling that must not fail; go_on otherwise, also when entries
// failed.
phase create_directory(copy_state &s) {
  const struct cp_options *x = s.x;
  // A link followed back to a directory being copied would never end.
  if (is_ancestor(&s.src_sb, s.ancestors)) {
    error(0, 0, _("cannot copy cyclic symbolic link %s"), quoteaf(s.src_name));
    return phase::undo;
  }
  struct dir_list dir = {s.ancestors, s.src_sb.st_ino, s.src_sb.st_dev};

  if (s.new_dst || !S_ISDIR(s.dst_sb.st_mode)) {
    if (mkdirat(s.dst_fd, s.dst_rel, s.dst_mode_bits & ~s.omitted_permissions) != 0) {
      error(0, errno, _("cannot create directory %s"), quoteaf(s.dst_name));
      return phase::undo;
    }
    s.dst_created = true;
    if (fstatat(s.dst_fd, s.dst_rel, &s.dst_sb, AT_SYMLINK_NOFOLLOW) != 0) {
      error(0, errno, _("cannot stat %s"), quoteaf(s.dst_name));
      return phase::undo;
    }
    // The entries go in first; the directory gets a mode that keeps its
    // owner out only once they are there.
    if ((s.dst_sb.st_mode & S_IRWXU) != S_IRWXU) {
      s.dst_mode = s.dst_sb.st_mode;
      s.restore_dst_mode = true;
      if (chmod(s.dst_name, s.dst_mode | S_IRWXU) != 0) {
        error(0, errno, _("setting permissions for %s"), quoteaf(s.dst_name));
        return phase::undo;
      }
    }
    // The copy's own inode maps to its name, so that meeting it again
    // inside the source tree is recognised as copying into itself.
    if (!*s.first_dir_created_per_command_line_arg) {
      (void)remember_copied(s.dst_name, s.dst_sb.st_ino, s.dst_sb.st_dev);
      *s.first_dir_created_per_command_line_arg = true;
    }
    if (x->verbose) {
      if (x->move_mode)
        printf(_("created directory %s\n"), quoteaf(s.dst_name));
      else
        emit_verbose(s.src_name, s.dst_name, nullptr);
    }
  } else {
    s.omitted_permissions = 0;
    if ((x->set_security_context || x->preserve_security_context) &&
        !set_file_security_ctx(s.dst_name, x->preserve_security_context, false, x) &&
        x->require_preserve_context)
      return phase::undo;
  }

  // A directory on another file system is made but left empty.
  if (!(x->one_file_system && s.parent && s.parent->st_dev != s.src_sb.st_dev))
    s.delayed_ok = copy_dir(s.src_name, s.dst_fd, s.dst_rel, s.dst_name, s.new_dst, &s.src_sb, &dir,
                            x, s.first_dir_created_per_command_line_arg, s.copy_into_self);
  return phase::go_on;
}

// Making the destination a symbolic link to the source name itself (the
// symbolic_link option); a relative name only in the current directory.
// Sets dest_is_symlink.  undo after "%s: can make relative symbolic links
// only in current directory" or "cannot create symbolic link %s to %s".
phase link_to_source(copy_state &s) {
  const struct cp_options *x = s.x;
  s.dest_is_symlink = true;
  if (*s.src_name != '/') {
    // A relative target means something else from another directory.
    char *dst_parent = dir_name(s.dst_name);
    bool in_current_dir = strcmp(dst_parent, ".") == 0;
    if (!in_current_dir) {
      struct stat dot_sb, dst_parent_sb;
      in_current_dir = stat(".", &dot_sb) != 0 || stat(dst_parent, &dst_parent_sb) != 0 ||
                       same_inode(dot_sb, dst_parent_sb);
    }
    free(dst_parent);
    if (!in_current_dir) {
      error(0, 0, _("%s: can make relative symbolic links only in current directory"),
            quotearg_n_style_colon(0, shell_escape_quoting_style, s.dst_name));
      return phase::undo;
    }
  }
  if (force_symlinkat(s.src_name, s.dst_fd, s.dst_rel, x->unlink_dest_after_failed_open) ==
      FORCE_LINK_FAILED) {
    error(0, errno, _("cannot create symbolic link %s to %s"), quoteaf_n(0, s.dst_name),
          quoteaf_n(1, s.src_name));
    return phase::undo;
  }
  return phase::go_on;
}

// Copying a symbolic link as a link: the same target at the destination
// (in update mode an identical link already there will do), then the
// default creation context back and the source's owner.  Sets
// dest_is_symlink and dst_created.  undo after "cannot read symbolic link
// %s", "cannot create symbolic link %s", or "failed to preserve ownership
// for %s" when the ownership is required; go_on otherwise.
phase copy_symlink(copy_state &s) {
  const struct cp_options *x = s.x;
  char *src_link_val = areadlink_with_size(s.src_name, s.src_sb.st_size);
  s.dest_is_symlink = true;
  if (!src_link_val) {
    error(0, errno, _("cannot read symbolic link %s"), quoteaf(s.src_name));
    return phase::undo;
  }
  int symlink_err = force_symlinkat(src_link_val, s.dst_fd, s.dst_rel,
                                    x->unlink_dest_after_failed_open) == FORCE_LINK_FAILED
                        ? errno
                        : 0;
  // In update mode an identical link already in place is no failure.
  if (symlink_err && x->update && !s.new_dst && S_ISLNK(s.dst_sb.st_mode) &&
      s.dst_sb.st_size == static_cast<off_t>(strlen(src_link_val))) {
    char *dest_link_val = areadlink_with_size(s.dst_name, s.dst_sb.st_size);
    if (dest_link_val && strcmp(dest_link_val, src_link_val) == 0)
      symlink_err = 0;
    free(dest_link_val);
  }
  free(src_link_val);
  if (symlink_err) {
    error(0, symlink_err, _("cannot create symbolic link %s"), quoteaf(s.dst_name));
    return phase::undo;
  }
  s.dst_created = true;
  if (x->preserve_security_context)
    restore_default_fscreatecon_or_die();
  if (x->preserve_ownership && lchown(s.dst_name, s.src_sb.st_uid, s.src_sb.st_gid) != 0 &&
      !chown_failure_ok(x)) {
    error(0, errno, _("failed to preserve ownership for %s"), s.dst_name);
    if (x->require_preserve)
      return phase::undo;
  }
  return phase::go_on;
}

} // namespace

phase create_by_type(copy_state &s) {
  const struct cp_options *x = s.x;
  mode_t src_mode = s.src_mode;
  // Group and other access stay off until the owner and mode are final.
  s.dst_mode_bits = (x->set_mode ? x->mode : src_mode) & CHMOD_MODE_BITS;
  s.omitted_permissions = s.dst_mode_bits & (x->preserve_ownership ? S_IRWXG | S_IRWXO
                                             : S_ISDIR(src_mode)   ? S_IWGRP | S_IWOTH
                                                                   : 0);
  s.delayed_ok = true;

  if (!set_process_security_ctx(s.src_name, s.dst_name, src_mode, s.new_dst, x))
    return phase::failed;

  if (S_ISDIR(src_mode))
    return create_directory(s);
  if (x->symbolic_link)
    return link_to_source(s);
  if (x->hard_link)
    return create_hard_link(s.src_name, s.dst_name, x->unlink_dest_after_failed_open, false,
                            s.dereference)
               ? phase::go_on
               : phase::undo;
  if (S_ISREG(src_mode) || (x->copy_as_regular && !S_ISLNK(src_mode))) {
    s.copied_as_regular = true;
    return copy_reg(s.src_name, s.dst_fd, s.dst_rel, s.dst_name, x, s.dst_mode_bits & S_IRWXUGO,
                    s.omitted_permissions, &s.new_dst, &s.src_sb, &s.dst_created, s.dest,
                    s.source.fd >= 0 ? &s.source : nullptr)
               ? phase::go_on
               : phase::undo;
  }
  if (S_ISFIFO(src_mode)) {
    if (mknodat(s.dst_fd, s.dst_rel, src_mode & ~s.omitted_permissions, 0) != 0 &&
        mkfifoat(s.dst_fd, s.dst_rel, src_mode & ~S_IFIFO & ~s.omitted_permissions) != 0) {
      error(0, errno, _("cannot create fifo %s"), quoteaf(s.dst_name));
      return phase::undo;
    }
    return phase::go_on;
  }
  if (S_ISBLK(src_mode) || S_ISCHR(src_mode) || S_ISSOCK(src_mode)) {
    if (mknodat(s.dst_fd, s.dst_rel, src_mode & ~s.omitted_permissions, s.src_sb.st_rdev) != 0) {
      error(0, errno, _("cannot create special file %s"), quoteaf(s.dst_name));
      return phase::undo;
    }
    return phase::go_on;
  }
  if (S_ISLNK(src_mode))
    return copy_symlink(s);
  error(0, 0, _("%s has unknown file type"), quoteaf(s.src_name));
  return phase::undo;
}
