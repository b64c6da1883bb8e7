// The per-file worker behind copy, in phases.
#include "copy-internal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <error.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "backupfile.hpp"
#include "copy-acl.hpp"
#include "copy-attr.hpp"
#include "copy-checks.hpp"
#include "copy-clone.hpp"
#include "copy-common.hpp"
#include "copy-create.hpp"
#include "cp-hash.hpp"
#include "file-set.hpp"
#include "gettext.hpp"
#include "last-component.hpp"
#include "quotearg.hpp"
#include "renameat2.hpp"
#include "same.hpp"
#include "scoped.hpp"
#include "set-acl.hpp"
#include "stat-time.hpp"
#include "system.hpp"
#include "utimecmp.hpp"
#include "utimens.hpp"

namespace {

int utimens_symlink(const char *file, const struct timespec timespec[2]) {
  int err = lutimens(file, timespec);
  if (err && errno == ENOSYS)
    err = 0;
  return err;
}

// Takes, beside the source opened ahead, the descriptor that the new
// destination will need, so that a process short of descriptors fails
// before it backs up or removes the file it was to replace.  False after
// "cannot create regular file %s".
bool reserve_descriptor(copy_state &s) {
  s.source.reserved = fcntl(s.source.fd, F_DUPFD_CLOEXEC, 0);
  if (s.source.reserved < 0) {
    report_create_failure(errno, s.dst_name);
    return false;
  }
  return true;
}

} // namespace

phase examine_source(copy_state &s) {
  const struct cp_options *x = s.x;
  if (x->move_mode) {
    if (s.rename_errno < 0)
      s.rename_errno =
          renameat2(AT_FDCWD, s.src_name, s.dst_fd, s.dst_rel, RENAME_NOREPLACE) ? errno : 0;
    s.new_dst = s.rename_errno == 0;
    if (s.rename_succeeded)
      *s.rename_succeeded = s.new_dst;
  }

  // A file that has already moved for the last time, or will not move at
  // all, needs no status; nothing below may then use the one it lacks.
  s.have_src_sb = s.rename_errno == 0 ? !x->last_file
                                      : s.rename_errno != EEXIST || x->interactive != I_ALWAYS_NO;
  if (s.have_src_sb) {
    bool moved = s.rename_errno == 0;
    const char *name = moved ? s.dst_name : s.src_name;
    int fstatat_flags = x->dereference == DEREF_NEVER ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(moved ? s.dst_fd : AT_FDCWD, moved ? s.dst_rel : s.src_name, &s.src_sb,
                fstatat_flags) != 0) {
      error(0, errno, _("cannot stat %s"), quoteaf(name));
      return phase::failed;
    }
    s.src_mode = s.src_sb.st_mode;
    if (S_ISDIR(s.src_mode) && !x->recursive) {
      error(0, 0,
            x->install_mode ? _("omitting directory %s")
                            : _("-r not specified; omitting directory %s"),
            quoteaf(s.src_name));
      return phase::failed;
    }
  }

  if (s.command_line_arg && x->src_info && s.have_src_sb) {
    if (!S_ISDIR(s.src_mode) && x->backup_type == no_backups &&
        seen_file(x->src_info, s.src_name, &s.src_sb)) {
      error(0, 0, _("warning: source file %s specified more than once"), quoteaf(s.src_name));
      return phase::done;
    }
    record_file(x->src_info, s.src_name, &s.src_sb);
  }

  s.dereference = should_dereference(x, s.command_line_arg);
  return phase::go_on;
}

phase stat_destination(copy_state &s) {
  const struct cp_options *x = s.x;
  if (s.rename_errno == EEXIST && x->interactive == I_ALWAYS_NO)
    return phase::go_on;
  bool copied_as_data =
      S_ISREG(s.src_mode) || (x->copy_as_regular && !S_ISDIR(s.src_mode) && !S_ISLNK(s.src_mode));
  bool use_lstat = !copied_as_data || x->move_mode || x->symbolic_link || x->hard_link ||
                   x->backup_type != no_backups || x->unlink_dest_before_opening;
  if (fstatat(s.dst_fd, s.dst_rel, &s.dst_sb, use_lstat ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
    s.have_dst_lstat = use_lstat;
    s.rename_errno = EEXIST;
  } else if (errno == ELOOP && x->unlink_dest_after_failed_open) {
    // The later open fails too, and removes the name.
  } else if (errno != ENOENT) {
    error(0, errno, _("cannot stat %s"), quoteaf(s.dst_name));
    return phase::failed;
  } else {
    s.new_dst = true;
  }
  return phase::go_on;
}

namespace {

// Update mode, for an existing destination: one that is as new as the
// source, or newer, is left alone; when the source was already copied
// under another name in this run, that copy replaces it as a hard link.
// done when the destination stays (*rename_succeeded set), failed after
// "cannot create hard link %s to %s" (with the creation context reset),
// go_on when the copy is to be made.
phase skip_if_up_to_date(copy_state &s) {
  const struct cp_options *x = s.x;
  if (!(x->update && s.have_src_sb && !S_ISDIR(s.src_mode)))
    return phase::go_on;
  // A move within one file system keeps the source's own times, so only a
  // copy needs the source's time cut to what the destination's file system
  // keeps.
  int options = x->preserve_timestamps && !(x->move_mode && s.dst_sb.st_dev == s.src_sb.st_dev)
                    ? UTIMECMP_TRUNCATE_SOURCE
                    : 0;
  if (utimecmp(s.dst_name, &s.dst_sb, &s.src_sb, options) < 0)
    return phase::go_on;
  if (s.rename_succeeded)
    *s.rename_succeeded = true;
  s.earlier_file = remember_copied(s.dst_name, s.src_sb.st_ino, s.src_sb.st_dev);
  if (s.earlier_file &&
      !create_hard_link(s.earlier_file, s.dst_name, true, x->verbose, s.dereference)) {
    // Nothing was backed up yet and the map keeps the earlier copy: only
    // the creation context is left to undo.
    if (x->preserve_security_context)
      restore_default_fscreatecon_or_die();
    return phase::failed;
  }
  return phase::done;
}

} // namespace

phase check_destination(copy_state &s) {
  const struct cp_options *x = s.x;
  bool return_now = false;

  if (x->interactive != I_ALWAYS_NO && !same_file_ok(s.src_name, &s.src_sb, s.dst_name, &s.dst_sb,
                                                     x, &return_now, s.dst_fd, s.dst_rel)) {
    // The first name starts the message.
    error(0, 0, _("%s and %s are the same file"),
          quotearg_n_style_colon(0, shell_escape_quoting_style, s.src_name),
          quoteaf_n(1, s.dst_name));
    return phase::failed;
  }

  if (phase p = skip_if_up_to_date(s); p != phase::go_on)
    return p;

  if (x->move_mode) {
    if (abandon_move(x, s.dst_name, &s.dst_sb)) {
      if (s.rename_succeeded)
        *s.rename_succeeded = true;
      return phase::done;
    }
  } else if (!S_ISDIR(s.src_mode) &&
             (x->interactive == I_ALWAYS_NO ||
              (x->interactive == I_ASK_USER && !overwrite_ok(x, s.dst_name, &s.dst_sb)))) {
    return phase::done;
  }

  if (return_now)
    return phase::done;

  return check_replace_rules(s.src_name, s.src_mode, s.dst_name, &s.dst_sb, x, s.command_line_arg)
             ? phase::go_on
             : phase::failed;
}

namespace {

// Making the backup or removing the destination, for an existing
// destination that check_destination accepted.  A source whose data is
// copied is opened first (into source), and a required clone made into
// the new file (clone_ahead), so that neither costs the file it was to
// replace.  Sets dst_backup and
// new_dst; prints "removed %s" when verbose.  failed after a message of
// open_source, clone_ahead or backup_dst, or after "cannot remove %s".
phase backup_or_remove(copy_state &s) {
  const struct cp_options *x = s.x;
  bool make_backup = x->backup_type != no_backups && !dot_or_dotdot(last_component(s.src_name)) &&
                     (x->move_mode || !S_ISDIR(s.dst_sb.st_mode));
  bool remove_dst =
      !make_backup && !S_ISDIR(s.dst_sb.st_mode) && !x->move_mode &&
      (x->unlink_dest_before_opening || (x->preserve_links && 1 < s.dst_sb.st_nlink) ||
       (x->dereference == DEREF_NEVER && !S_ISREG(s.src_sb.st_mode)));
  // A source that cannot be read must not cost the file it was to replace:
  // it is opened first (an open that blocks, as a fifo's does, then blocks
  // with the destination still in place).
  bool copies_data = !S_ISDIR(s.src_mode) && !x->move_mode && !x->symbolic_link && !x->hard_link &&
                     (S_ISREG(s.src_mode) || (x->copy_as_regular && !S_ISLNK(s.src_mode)));
  if ((make_backup || remove_dst) && copies_data) {
    if (!open_source(s.src_name, x, &s.src_sb, &s.source))
      return phase::failed;
    // Nor may a required clone that will be refused: it is made first,
    // into the new file beside the destination, on the file system that
    // holds the name (a link's, not its target's).
    struct stat entry_sb;
    if (x->reflink_mode == REFLINK_ALWAYS && x->data_copy_required &&
        (s.have_dst_lstat || fstatat(s.dst_fd, s.dst_rel, &entry_sb, AT_SYMLINK_NOFOLLOW) == 0) &&
        !clone_ahead(&s.source, (s.have_dst_lstat ? s.dst_sb : entry_sb).st_dev, s.src_name,
                     s.dst_fd, s.dst_rel, s.dst_name))
      return phase::failed;
    // Nor may a shortage of descriptors: unless the clone made it, the one
    // the new file needs is taken now, and given back just before the new
    // file is created.
    if (s.source.clone_fd < 0 && !reserve_descriptor(s))
      return phase::failed;
  }

  if (make_backup) {
    if (!backup_dst(s.src_name, &s.src_sb, s.dst_name, x, &s.dst_backup_rel, s.dst_fd, s.dst_rel))
      return phase::failed;
    if (s.dst_backup_rel)
      s.dst_backup = shown_beside(s.dst_name, s.dst_rel, s.dst_backup_rel);
    s.new_dst = true;
  } else if (remove_dst) {
    if (unlinkat(s.dst_fd, s.dst_rel, 0) != 0 && errno != ENOENT) {
      error(0, errno, _("cannot remove %s"), quoteaf(s.dst_name));
      return phase::failed;
    }
    s.new_dst = true;
    if (x->verbose)
      announce_removed(s.dst_name);
  }
  return phase::go_on;
}

// The last check before anything is created: a symbolic link that this
// run made at the destination is not written through.  Then the verbose
// line of a copy.  failed after "will not copy %s through just-created
// symlink %s".
phase check_new_symlink_and_announce(const copy_state &s) {
  const struct cp_options *x = s.x;
  if (s.command_line_arg && x->dest_info && !x->move_mode && x->backup_type == no_backups) {
    struct stat tmp_buf;
    const struct stat *dst_lstat_sb = nullptr;
    if (s.have_dst_lstat)
      dst_lstat_sb = &s.dst_sb;
    else if (fstatat(s.dst_fd, s.dst_rel, &tmp_buf, AT_SYMLINK_NOFOLLOW) == 0)
      dst_lstat_sb = &tmp_buf;
    if (dst_lstat_sb && S_ISLNK(dst_lstat_sb->st_mode) &&
        seen_file(x->dest_info, s.dst_name, dst_lstat_sb)) {
      error(0, 0, _("will not copy %s through just-created symlink %s"), quoteaf_n(0, s.src_name),
            quoteaf_n(1, s.dst_name));
      return phase::failed;
    }
  }

  if (x->verbose && !x->move_mode && !S_ISDIR(s.src_mode))
    emit_verbose(s.src_name, s.dst_name, s.dst_backup);
  return phase::go_on;
}

// Hard links among the sources: looks the source up among the files this
// run copied (recording it where a later link may need it) and sets
// earlier_file.  A non-directory with an earlier copy becomes a hard link
// to it (done; undo after "cannot create hard link %s to %s").  A
// directory met again is refused as a copy into itself (undo, with
// *copy_into_self set) or as a hard link to a directory (undo), or skipped
// as named twice (done).  go_on otherwise.
phase link_to_earlier_copy(copy_state &s) {
  const struct cp_options *x = s.x;
  const struct stat &src_sb = s.src_sb;
  if (s.rename_errno == 0) {
    s.earlier_file = nullptr;
  } else if (x->recursive && S_ISDIR(s.src_mode)) {
    s.earlier_file = s.command_line_arg ? remember_copied(s.dst_name, src_sb.st_ino, src_sb.st_dev)
                                        : src_to_dest_lookup(src_sb.st_ino, src_sb.st_dev);
  } else if (x->move_mode && src_sb.st_nlink == 1) {
    s.earlier_file = src_to_dest_lookup(src_sb.st_ino, src_sb.st_dev);
  } else if (x->preserve_links && !x->hard_link && (1 < src_sb.st_nlink || s.dereference)) {
    s.earlier_file = remember_copied(s.dst_name, src_sb.st_ino, src_sb.st_dev);
  }

  if (!s.earlier_file)
    return phase::go_on;
  if (!S_ISDIR(s.src_mode))
    return create_hard_link(s.earlier_file, s.dst_name, true, x->verbose, s.dereference)
               ? phase::done
               : phase::undo;
  if (same_name(s.src_name, s.earlier_file)) {
    error(0, 0, _("cannot copy a directory, %s, into itself, %s"), quoteaf_n(0, top_level_src_name),
          quoteaf_n(1, top_level_dst_name));
    *s.copy_into_self = true;
    return phase::undo;
  }
  if (same_name(s.dst_name, s.earlier_file)) {
    error(0, 0, _("warning: source directory %s specified more than once"),
          quoteaf(top_level_src_name));
    if (x->move_mode && s.rename_succeeded)
      *s.rename_succeeded = true;
    return phase::done;
  }
  if (!s.dereference) {
    error(0, 0, _("will not create hard link %s to directory %s"), quoteaf_n(0, s.dst_name),
          quoteaf_n(1, s.earlier_file));
    return phase::undo;
  }
  return phase::go_on;
}

// Move mode: the rename, over the existing destination now that the checks
// allow it.  done when the file moved ("renamed" line when verbose, the
// destination relabelled and recorded, *rename_succeeded set) and also
// after "cannot move %s to a subdirectory of itself, %s" (*copy_into_self
// set).  failed after "cannot move %s to %s" or "inter-device move failed",
// with the source forgotten among the copied files.  go_on across file
// systems, where the move becomes a copy (the destination removed, "copied"
// line when verbose, new_dst set); the caller removes the source.
phase move_by_rename(copy_state &s) {
  const struct cp_options *x = s.x;
  if (s.rename_errno == EEXIST)
    s.rename_errno = renameat(AT_FDCWD, s.src_name, s.dst_fd, s.dst_rel) == 0 ? 0 : errno;

  if (s.rename_errno == 0) {
    if (x->verbose) {
      fputs(_("renamed "), stdout);
      emit_verbose(s.src_name, s.dst_name, s.dst_backup);
    }
    if (x->set_security_context)
      (void)set_file_security_ctx(s.dst_name, false, true, x);
    if (s.rename_succeeded)
      *s.rename_succeeded = true;
    if (s.command_line_arg && !x->last_file)
      record_file(x->dest_info, s.dst_name, &s.src_sb);
    return phase::done;
  }

  if (s.rename_errno == EINVAL) {
    error(0, 0, _("cannot move %s to a subdirectory of itself, %s"),
          quoteaf_n(0, top_level_src_name), quoteaf_n(1, top_level_dst_name));
    *s.copy_into_self = true;
    return phase::done;
  }

  if (s.rename_errno != EXDEV) {
    report_move_failure(s.rename_errno, s.src_name, s.dst_name);
    forget_created(s.src_sb.st_ino, s.src_sb.st_dev);
    return phase::failed;
  }

  // Across file systems a move is a copy; the caller removes the source.
  if (unlinkat(s.dst_fd, s.dst_rel, S_ISDIR(s.src_mode) ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT) {
    error(0, errno, _("inter-device move failed: %s to %s; unable to remove target"),
          quoteaf_n(0, s.src_name), quoteaf_n(1, s.dst_name));
    forget_created(s.src_sb.st_ino, s.src_sb.st_dev);
    return phase::failed;
  }
  if (x->verbose && !S_ISDIR(s.src_mode)) {
    fputs(_("copied "), stdout);
    emit_verbose(s.src_name, s.dst_name, s.dst_backup);
  }
  s.new_dst = true;
  return phase::go_on;
}

// The permissions of a destination that create_by_type made other than by
// copy_reg and that is not a symbolic link: the source's (with its ACL),
// the mode asked for, the defaults, or else the creation mode with the
// omitted permissions given back (less the umask).  May update dst_sb and
// dst_mode.  False when the call must fail: after "cannot stat %s", a
// failure of the permission layer (which reports), or "preserving
// permissions for %s" when required.
bool finish_permissions(copy_state &s) {
  const struct cp_options *x = s.x;
  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(s.src_name, -1, s.dst_name, -1, s.src_mode) != 0 && x->require_preserve)
      return false;
  } else if (x->set_mode) {
    if (set_acl(s.dst_name, -1, x->mode) != 0)
      return false;
  } else if (x->explicit_no_preserve_mode && s.new_dst) {
    mode_t default_permissions =
        S_ISDIR(s.src_mode) || S_ISSOCK(s.src_mode) ? S_IRWXUGO : MODE_RW_UGO;
    if (set_acl(s.dst_name, -1, default_permissions & ~cached_umask()) != 0)
      return false;
  } else {
    if (s.omitted_permissions) {
      s.omitted_permissions &= ~cached_umask();
      if (s.omitted_permissions && !s.restore_dst_mode) {
        // The destination's own mode, less what was withheld, is what the
        // restoration starts from.
        if (s.new_dst && lstat(s.dst_name, &s.dst_sb) != 0) {
          error(0, errno, _("cannot stat %s"), quoteaf(s.dst_name));
          return false;
        }
        s.dst_mode = s.dst_sb.st_mode;
        if (s.omitted_permissions & ~s.dst_mode)
          s.restore_dst_mode = true;
      }
    }
    if (s.restore_dst_mode && chmod(s.dst_name, s.dst_mode | s.omitted_permissions) != 0) {
      error(0, errno, _("preserving permissions for %s"), quoteaf(s.dst_name));
      if (x->require_preserve)
        return false;
    }
  }
  return true;
}

// Finishing attributes, once the destination exists: the context of a
// destination that existed before, the record of the file among those
// this run made, and, for what copy_reg and a hard link have not already
// finished, times, owner, extended attributes and permissions.  Frees
// dst_backup: from here on a failure leaves the backup in place.  undo
// only when the relabelling of an existing destination fails and must
// not; otherwise done with delayed_ok true, failed when delayed_ok is
// false or a step failed as required ("preserving times for %s", a
// message of set_owner or finish_permissions).
phase finish_attributes(copy_state &s) {
  const struct cp_options *x = s.x;
  if (!s.new_dst && !x->copy_as_regular && !S_ISDIR(s.src_mode) &&
      (x->set_security_context || x->preserve_security_context)) {
    if (!set_file_security_ctx(s.dst_name, x->preserve_security_context, false, x) &&
        x->require_preserve_context)
      return phase::undo;
  }
  free(s.dst_backup);
  s.dst_backup = nullptr;
  free(s.dst_backup_rel);
  s.dst_backup_rel = nullptr;

  if (s.command_line_arg && x->dest_info) {
    // The descriptor's status names the file this call made, whatever the
    // name shows by now, and costs no system call.
    struct stat sb;
    if (s.dest && s.dest->fd >= 0)
      record_file(x->dest_info, s.dst_name, &s.dest->st);
    else if (fstatat(s.dst_fd, s.dst_rel, &sb, AT_SYMLINK_NOFOLLOW) == 0)
      record_file(x->dest_info, s.dst_name, &sb);
  }

  phase result = s.delayed_ok ? phase::done : phase::failed;
  if (s.copied_as_regular || (x->hard_link && !S_ISDIR(s.src_mode)))
    return result;

  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {get_stat_atime(&s.src_sb), get_stat_mtime(&s.src_sb)};
    if ((s.dest_is_symlink ? utimens_symlink(s.dst_name, timespec)
                           : utimens(s.dst_name, timespec)) != 0) {
      error(0, errno, _("preserving times for %s"), quoteaf(s.dst_name));
      if (x->require_preserve)
        return phase::failed;
    }
  }

  if (!s.dest_is_symlink && x->preserve_ownership &&
      (s.new_dst || !same_owner_and_group(s.src_sb, s.dst_sb))) {
    switch (set_owner(x, s.dst_name, -1, &s.src_sb, s.new_dst, &s.dst_sb)) {
    case SET_OWNER_FAILED:
      return phase::failed;
    case SET_OWNER_TOLERATED:
      s.src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
      break;
    }
  }

  if (x->preserve_xattr && !copy_attr(s.src_name, -1, s.dst_name, -1, x) &&
      x->require_preserve_xattr)
    return phase::failed;

  if (s.dest_is_symlink)
    return result;

  set_author(s.dst_name, -1, &s.src_sb);
  return finish_permissions(s) ? result : phase::failed;
}

// The undo path, for a creation step that failed: closes a regular file
// that would have been handed back, resets the creation context, forgets
// the source among the copied files (so that no later hard link points at
// the failed destination) unless it is an earlier copy's, and renames a
// backup back (over the destination only when this call created it;
// "cannot un-backup %s" when that fails).  Returns false.
bool undo(copy_state &s) {
  const struct cp_options *x = s.x;
  if (s.dest && s.dest->fd >= 0) {
    // A failed copy hands nothing back; its file stays as it is.
    close(s.dest->fd);
    s.dest->fd = -1;
  }
  if (x->preserve_security_context)
    restore_default_fscreatecon_or_die();
  if (!s.earlier_file)
    forget_created(s.src_sb.st_ino, s.src_sb.st_dev);
  if (s.dst_backup)
    restore_dst_backup(s.dst_backup, s.dst_name, s.dst_created, x, s.dst_fd, s.dst_backup_rel,
                       s.dst_rel);
  return false;
}

} // namespace

copy_state top_level_state(const char *src_name, int dst_dirfd, const char *dst_relname,
                           const char *dst_name, const struct cp_options *x, bool *copy_into_self) {
  return copy_state{.src_name = src_name,
                    .dst_fd = dst_dirfd,
                    .dst_rel = dst_relname,
                    .dst_name = dst_name,
                    .parent = nullptr,
                    .ancestors = nullptr,
                    .x = x,
                    .command_line_arg = true,
                    .first_dir_created_per_command_line_arg = nullptr,
                    .copy_into_self = copy_into_self,
                    .rename_succeeded = nullptr,
                    .dest = nullptr,
                    .new_dst = false,
                    .rename_errno = x->rename_errno};
}

bool copy_internal(const char *src_name, int dst_dirfd, const char *dst_relname,
                   const char *dst_name, bool new_dst, const struct stat *parent,
                   struct dir_list *ancestors, const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded, struct copy_dest *dest) {
  if (dest)
    dest->fd = -1;
  copy_state s = top_level_state(src_name, dst_dirfd, dst_relname, dst_name, x, copy_into_self);
  s.parent = parent;
  s.ancestors = ancestors;
  s.command_line_arg = command_line_arg;
  s.first_dir_created_per_command_line_arg = first_dir_created_per_command_line_arg;
  s.rename_succeeded = rename_succeeded;
  s.dest = dest;
  s.new_dst = new_dst;
  scope_guard free_dst_backup([&s] {
    free(s.dst_backup);
    free(s.dst_backup_rel);
  });

  scope_guard close_source_fd([&s] {
    if (s.source.fd >= 0)
      close(s.source.fd);
    if (s.source.reserved >= 0)
      close(s.source.reserved);
    discard_clone(&s.source, s.dst_fd);
  });
  *copy_into_self = false;

  phase p = examine_source(s);
  if (p == phase::go_on && !s.new_dst) {
    p = stat_destination(s);
    if (p == phase::go_on && s.rename_errno == EEXIST) {
      p = check_destination(s);
      if (p == phase::go_on)
        p = backup_or_remove(s);
    }
  }
  if (p == phase::go_on)
    p = check_new_symlink_and_announce(s);
  if (p == phase::go_on)
    p = link_to_earlier_copy(s);
  if (p == phase::go_on && x->move_mode)
    p = move_by_rename(s);
  if (p == phase::go_on)
    p = create_by_type(s);
  if (p == phase::go_on)
    p = finish_attributes(s);
  if (p == phase::undo)
    return undo(s);
  return p == phase::done;
}
