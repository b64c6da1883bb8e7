// The copy engine.  See copy.hpp for the contract.
#include "copy.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <iterator>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "areadlink-with-size.hpp"
#include "backupfile.hpp"
#include "buffer-lcm.hpp"
#include "copy-acl.hpp"
#include "cp-hash.hpp"
#include "dirname.hpp"
#include "extent-scan.hpp"
#include "fadvise.hpp"
#include "file-set.hpp"
#include "filemode.hpp"
#include "filenamecat.hpp"
#include "force-link.hpp"
#include "full-write.hpp"
#include "getfilecon.hpp"
#include "gettext.hpp"
#include "hash-triple.hpp"
#include "ioblksize.hpp"
#include "last-component.hpp"
#include "open-safer.hpp"
#include "progname.hpp"
#include "qset-acl.hpp"
#include "quotearg.hpp"
#include "renameat2.hpp"
#include "same.hpp"
#include "savedir.hpp"
#include "scoped.hpp"
#include "selinux-dl.hpp"
#include "selinux.hpp"
#include "set-acl.hpp"
#include "staged-file.hpp"
#include "stat-time.hpp"
#include "system.hpp"
#include "utimecmp.hpp"
#include "utimens.hpp"
#include "write-any-file.hpp"
#include "xmalloc.hpp"
#include "yesno.hpp"

// ---------------------------------------------------------------------------
// Options record, entry point and shared policy helpers.
// ---------------------------------------------------------------------------

// The names of the current copy call, for the diagnostics about copying a
// directory into itself.
static char const *top_level_src_name;
static char const *top_level_dst_name;

void cp_options_default(struct cp_options *x) {
  *x = cp_options{};
  bool privileged = geteuid() == 0;
  x->chown_privileges = x->owner_privileges = privileged;
  x->rename_errno = -1;
}

// The record may hold any 32-bit number in its backup_type field, so the
// test reads the number itself rather than the enumeration.
static bool valid_backup_type(const enum backup_type *t) {
  unsigned int value;
  static_assert(sizeof value == sizeof *t);
  memcpy(&value, t, sizeof value);
  return value <= numbered_backups;
}
static bool valid_sparse_mode(enum Sparse_type m) {
  return m == SPARSE_NEVER || m == SPARSE_AUTO || m == SPARSE_ALWAYS;
}
static bool valid_reflink_mode(enum Reflink_type m) {
  return m == REFLINK_NEVER || m == REFLINK_AUTO || m == REFLINK_ALWAYS;
}

// An inconsistent record is a programming error in the caller, so these
// checks stay in release builds: the process ends as a failed assertion
// naming the condition, in the form the C library's assert uses.
namespace {

[[noreturn]] void impossible_state(const char *condition, const char *file, unsigned int line,
                                   const char *function) {
  fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n",
          program_name ? program_name : program_invocation_name, file, line, function, condition);
  abort();
}

} // namespace

#define REQUIRE(condition, text)                                                                   \
  do {                                                                                             \
    if (!(condition))                                                                              \
      impossible_state(text, __FILE__, __LINE__, __func__);                                        \
  } while (0)

bool valid_options(const struct cp_options *co) {
  REQUIRE(co != nullptr, "co != NULL");
  REQUIRE(valid_backup_type(&co->backup_type), "VALID_BACKUP_TYPE (co->backup_type)");
  REQUIRE(valid_sparse_mode(co->sparse_mode), "VALID_SPARSE_MODE (co->sparse_mode)");
  REQUIRE(valid_reflink_mode(co->reflink_mode), "VALID_REFLINK_MODE (co->reflink_mode)");
  REQUIRE(!(co->hard_link && co->symbolic_link), "!(co->hard_link && co->symbolic_link)");
  REQUIRE(!(co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO),
          "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)");
  return true;
}

bool copy(const char *src_name, const char *dst_name, bool nonexistent_dst,
          const struct cp_options *options, bool *copy_into_self, bool *rename_succeeded,
          struct copy_dest *dest) {
  REQUIRE(valid_options(options), "valid_options (options)");
  top_level_src_name = src_name;
  top_level_dst_name = dst_name;
  bool first_dir_created_per_command_line_arg = false;
  return copy_internal(src_name, dst_name, nonexistent_dst, nullptr, nullptr, options, true,
                       &first_dir_created_per_command_line_arg, copy_into_self, rename_succeeded,
                       dest);
}

// The seen-file sets never go away, and a missing one would silently turn
// off the checks they serve, so failing to make one is fatal.
static Hash_table *new_seen_file_set(Hash_hasher hasher) {
  Hash_table *ht = hash_initialize(61, nullptr, hasher, triple_compare, triple_free);
  if (!ht)
    xalloc_die();
  return ht;
}

void dest_info_init(struct cp_options *x) {
  x->dest_info = new_seen_file_set(triple_hash);
}

void src_info_init(struct cp_options *x) {
  x->src_info = new_seen_file_set(triple_hash_no_name);
}

bool chown_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->chown_privileges;
}

bool owner_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->owner_privileges;
}

mode_t cached_umask(void) {
  static mode_t mask = static_cast<mode_t>(-1);
  if (mask == static_cast<mode_t>(-1)) {
    mask = umask(0);
    umask(mask);
  }
  return mask;
}

// ---------------------------------------------------------------------------
// Destination checks: same file, overwrite, backup.
// ---------------------------------------------------------------------------

bool should_dereference(const struct cp_options *x, bool command_line_arg) {
  return x->dereference == DEREF_ALWAYS ||
         (x->dereference == DEREF_COMMAND_LINE_ARGUMENTS && command_line_arg);
}

bool writable_destination(const char *file, mode_t mode) {
  return S_ISLNK(mode) || can_write_any_file() || euidaccess(file, W_OK) == 0;
}

bool overwrite_ok(const struct cp_options *x, const char *dst_name, const struct stat *dst_sb) {
  if (!writable_destination(dst_name, dst_sb->st_mode)) {
    char perms[12];
    strmode(dst_sb->st_mode, perms);
    perms[10] = '\0';
    fprintf(stderr,
            x->move_mode || x->unlink_dest_before_opening || x->unlink_dest_after_failed_open
                ? _("%s: replace %s, overriding mode %04lo (%s)? ")
                : _("%s: unwritable %s (mode %04lo, %s); try anyway? "),
            program_name, quoteaf(dst_name),
            static_cast<unsigned long>(dst_sb->st_mode & CHMOD_MODE_BITS), &perms[1]);
  } else {
    fprintf(stderr, _("%s: overwrite %s? "), program_name, quoteaf(dst_name));
  }
  return yesno();
}

bool abandon_move(const struct cp_options *x, const char *dst_name, const struct stat *dst_sb) {
  REQUIRE(x->move_mode, "x->move_mode");
  return x->interactive == I_ALWAYS_NO ||
         ((x->interactive == I_ASK_USER || (x->interactive == I_UNSPECIFIED && x->stdin_tty &&
                                            !writable_destination(dst_name, dst_sb->st_mode))) &&
          !overwrite_ok(x, dst_name, dst_sb));
}

void emit_verbose(const char *src, const char *dst, const char *backup_dst_name) {
  printf("%s -> %s", quoteaf_n(0, src), quoteaf_n(1, dst));
  if (backup_dst_name)
    printf(_(" (backup: %s)"), quoteaf(backup_dst_name));
  putchar('\n');
}

bool same_file_ok(const char *src_name, const struct stat *src_sb, const char *dst_name,
                  const struct stat *dst_sb, const struct cp_options *x, bool *return_now) {
  const struct stat *src_sb_link;
  const struct stat *dst_sb_link;
  struct stat tmp_dst_sb;
  struct stat tmp_src_sb;
  bool same_link;
  bool same = same_inode(*src_sb, *dst_sb);

  *return_now = false;

  // The link already exists.
  if (same && x->hard_link) {
    *return_now = true;
    return true;
  }

  if (x->dereference == DEREF_NEVER) {
    same_link = same;
    // Two symbolic links: copying one onto the other is harmless unless
    // they are the same directory entry.
    if (S_ISLNK(src_sb->st_mode) && S_ISLNK(dst_sb->st_mode)) {
      bool sn = same_name(src_name, dst_name);
      if (!sn) {
        if (x->backup_type != no_backups)
          return true;
        if (same_link) {
          *return_now = true;
          return !x->move_mode;
        }
      }
      return !sn;
    }
    src_sb_link = src_sb;
    dst_sb_link = dst_sb;
  } else {
    if (!same)
      return true;
    if (lstat(dst_name, &tmp_dst_sb) != 0 || lstat(src_name, &tmp_src_sb) != 0)
      return true;
    src_sb_link = &tmp_src_sb;
    dst_sb_link = &tmp_dst_sb;
    same_link = same_inode(*src_sb_link, *dst_sb_link);
    // The destination link goes away before anything is written through
    // it.
    if (S_ISLNK(src_sb_link->st_mode) && S_ISLNK(dst_sb_link->st_mode) &&
        x->unlink_dest_before_opening)
      return true;
  }

  if (x->backup_type != no_backups) {
    if (!same_link) {
      // The backup would be made of the file the source link points to.
      if (!x->move_mode && x->dereference != DEREF_NEVER && S_ISLNK(src_sb_link->st_mode) &&
          !S_ISLNK(dst_sb_link->st_mode))
        return false;
      return true;
    }
    return !same_name(src_name, dst_name);
  }

  if (x->move_mode || x->unlink_dest_before_opening) {
    // The destination link is replaced, not written through.
    if (S_ISLNK(dst_sb_link->st_mode))
      return true;
    // Another name of the same file is removed and made anew.
    if (same_link && 1 < dst_sb_link->st_nlink && !same_name(src_name, dst_name))
      return !x->move_mode;
  }

  if (!S_ISLNK(src_sb_link->st_mode) && !S_ISLNK(dst_sb_link->st_mode)) {
    if (!same_inode(*src_sb_link, *dst_sb_link))
      return true;
    if (x->hard_link) {
      *return_now = true;
      return true;
    }
  }

  if (x->move_mode && S_ISLNK(src_sb->st_mode) && 1 < dst_sb_link->st_nlink) {
    char *abs_src = canonicalize_file_name(src_name);
    if (abs_src) {
      bool result = !same_name(abs_src, dst_name);
      free(abs_src);
      return result;
    }
  }

  if (x->symbolic_link && S_ISLNK(dst_sb_link->st_mode))
    return true;

  if (x->dereference == DEREF_NEVER) {
    if (!S_ISLNK(src_sb_link->st_mode))
      tmp_src_sb = *src_sb_link;
    else if (stat(src_name, &tmp_src_sb) != 0)
      return true;
    if (!S_ISLNK(dst_sb_link->st_mode))
      tmp_dst_sb = *dst_sb_link;
    else if (stat(dst_name, &tmp_dst_sb) != 0)
      return true;
    if (!same_inode(tmp_src_sb, tmp_dst_sb))
      return true;
    if (x->hard_link) {
      *return_now = !S_ISLNK(dst_sb_link->st_mode);
      return true;
    }
  }
  return false;
}

bool source_is_dst_backup(const char *srcbase, const struct stat *src_st, const char *dst_name) {
  if (!simple_backup_suffix)
    set_simple_backup_suffix(nullptr);
  size_t srcbaselen = strlen(srcbase);
  const char *dstbase = last_component(dst_name);
  size_t dstbaselen = strlen(dstbase);
  size_t suffixlen = strlen(simple_backup_suffix);
  if (!(srcbaselen == dstbaselen + suffixlen && memcmp(srcbase, dstbase, dstbaselen) == 0 &&
        strcmp(srcbase + dstbaselen, simple_backup_suffix) == 0))
    return false;
  size_t dstlen = strlen(dst_name);
  char *dst_back = xcharalloc(dstlen + suffixlen + 1);
  memcpy(dst_back, dst_name, dstlen);
  memcpy(dst_back + dstlen, simple_backup_suffix, suffixlen + 1);
  struct stat dst_back_sb;
  int dst_back_status = stat(dst_back, &dst_back_sb);
  free(dst_back);
  return dst_back_status == 0 && same_inode(*src_st, dst_back_sb);
}

bool backup_dst(const char *src_name, const struct stat *src_sb, const char *dst_name,
                const struct cp_options *x, char **dst_backup) {
  *dst_backup = nullptr;
  // A numbered backup never has the source's name, so it cannot destroy it.
  if (x->backup_type != numbered_backups &&
      source_is_dst_backup(last_component(src_name), src_sb, dst_name)) {
    const char *fmt = x->move_mode ? _("backing up %s might destroy source;  %s not moved")
                                   : _("backing up %s might destroy source;  %s not copied");
    error(0, 0, fmt, quoteaf_n(0, dst_name), quoteaf_n(1, src_name));
    return false;
  }
  *dst_backup = backup_file_rename(dst_name, x->backup_type);
  // A destination removed in the meantime needs no backup.
  if (!*dst_backup && errno != ENOENT) {
    error(0, errno, _("cannot backup %s"), quoteaf(dst_name));
    return false;
  }
  return true;
}

void restore_dst_backup(const char *dst_backup, const char *dst_name, bool replace,
                        const struct cp_options *x) {
  // A file at DST_NAME that this run did not create belongs to another
  // process, which may have reported it installed: the backup then stays
  // under its own name, and nothing is lost.
  int status = replace ? rename(dst_backup, dst_name)
                       : renameat2(AT_FDCWD, dst_backup, AT_FDCWD, dst_name, RENAME_NOREPLACE);
  if (status != 0)
    error(0, errno, _("cannot un-backup %s"), quoteaf(dst_name));
  else if (x->verbose)
    printf(_("%s -> %s (unbackup)\n"), quoteaf_n(0, dst_backup), quoteaf_n(1, dst_name));
}

// ---------------------------------------------------------------------------
// Creating the destination by file type.
// ---------------------------------------------------------------------------

namespace {

int utimens_symlink(const char *file, const struct timespec timespec[2]) {
  int err = lutimens(file, timespec);
  if (err && errno == ENOSYS)
    err = 0;
  return err;
}

} // namespace

bool create_hard_link(const char *src_name, const char *dst_name, bool replace, bool verbose,
                      bool dereference) {
  int status = force_linkat(AT_FDCWD, src_name, AT_FDCWD, dst_name,
                            dereference ? AT_SYMLINK_FOLLOW : 0, replace);
  if (status < 0) {
    error(0, errno, _("cannot create hard link %s to %s"), quoteaf_n(0, dst_name),
          quoteaf_n(1, src_name));
    return false;
  }
  if (0 < status && verbose)
    printf(_("removed %s\n"), quoteaf(dst_name));
  return true;
}

bool copy_internal(const char *src_name, const char *dst_name, bool new_dst,
                   const struct stat *parent, struct dir_list *ancestors,
                   const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded, struct copy_dest *dest) {
  if (dest)
    dest->fd = -1;
  struct stat src_sb;
  struct stat dst_sb = {};
  mode_t src_mode = 0;
  mode_t dst_mode = 0;
  mode_t dst_mode_bits;
  mode_t omitted_permissions;
  bool restore_dst_mode = false;
  char *earlier_file = nullptr;
  // The backup's name, for the verbose lines and the undo path.
  char *dst_backup = nullptr;
  scope_guard free_dst_backup([&] { free(dst_backup); });
  // Whether the file now at DST_NAME is one this call created: only that
  // one may be replaced by the un-backup.
  bool dst_created = false;
  bool delayed_ok;
  bool copied_as_regular = false;
  bool dest_is_symlink = false;
  bool have_dst_lstat = false;
  // The source, when it is opened before the destination is backed up or
  // removed.
  struct copy_source source = {-1, {}};
  scope_guard close_source_fd([&] {
    if (source.fd >= 0)
      close(source.fd);
  });

  *copy_into_self = false;
  int rename_errno = x->rename_errno;

  if (x->move_mode) {
    if (rename_errno < 0)
      rename_errno =
          renameat2(AT_FDCWD, src_name, AT_FDCWD, dst_name, RENAME_NOREPLACE) ? errno : 0;
    new_dst = rename_errno == 0;
    if (rename_succeeded)
      *rename_succeeded = new_dst;
  }

  memset(&src_sb, 0, sizeof src_sb);
  // A file that has already moved for the last time, or will not move at
  // all, needs no status; nothing below may then use the one it lacks.
  bool have_src_sb =
      rename_errno == 0 ? !x->last_file : rename_errno != EEXIST || x->interactive != I_ALWAYS_NO;
  if (have_src_sb) {
    const char *name = rename_errno == 0 ? dst_name : src_name;
    int fstatat_flags = x->dereference == DEREF_NEVER ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(AT_FDCWD, name, &src_sb, fstatat_flags) != 0) {
      error(0, errno, _("cannot stat %s"), quoteaf(name));
      return false;
    }
    src_mode = src_sb.st_mode;
    if (S_ISDIR(src_mode) && !x->recursive) {
      error(0, 0,
            x->install_mode ? _("omitting directory %s")
                            : _("-r not specified; omitting directory %s"),
            quoteaf(src_name));
      return false;
    }
  }

  if (command_line_arg && x->src_info && have_src_sb) {
    if (!S_ISDIR(src_mode) && x->backup_type == no_backups &&
        seen_file(x->src_info, src_name, &src_sb)) {
      error(0, 0, _("warning: source file %s specified more than once"), quoteaf(src_name));
      return true;
    }
    record_file(x->src_info, src_name, &src_sb);
  }

  bool dereference = should_dereference(x, command_line_arg);

  if (!new_dst) {
    if (!(rename_errno == EEXIST && x->interactive == I_ALWAYS_NO)) {
      // Whatever will replace the destination, rather than write through
      // it, examines the name itself.
      bool copied_as_data =
          S_ISREG(src_mode) || (x->copy_as_regular && !S_ISDIR(src_mode) && !S_ISLNK(src_mode));
      bool use_lstat = !copied_as_data || x->move_mode || x->symbolic_link || x->hard_link ||
                       x->backup_type != no_backups || x->unlink_dest_before_opening;
      if (fstatat(AT_FDCWD, dst_name, &dst_sb, use_lstat ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
        have_dst_lstat = use_lstat;
        rename_errno = EEXIST;
      } else if (errno == ELOOP && x->unlink_dest_after_failed_open) {
        // The later open fails too, and removes the name.
      } else if (errno != ENOENT) {
        error(0, errno, _("cannot stat %s"), quoteaf(dst_name));
        return false;
      } else {
        new_dst = true;
      }
    }

    if (rename_errno == EEXIST) {
      bool return_now = false;

      if (x->interactive != I_ALWAYS_NO &&
          !same_file_ok(src_name, &src_sb, dst_name, &dst_sb, x, &return_now)) {
        // The first name starts the message.
        error(0, 0, _("%s and %s are the same file"),
              quotearg_n_style_colon(0, shell_escape_quoting_style, src_name),
              quoteaf_n(1, dst_name));
        return false;
      }

      // Update mode leaves a destination that is as new as the source, or
      // newer, alone; when the source was already copied under another
      // name in this run, that copy replaces it as a hard link.
      if (x->update && have_src_sb && !S_ISDIR(src_mode)) {
        // A move within one file system keeps the source's own times, so
        // only a copy needs the source's time cut to what the
        // destination's file system keeps.
        int options = x->preserve_timestamps && !(x->move_mode && dst_sb.st_dev == src_sb.st_dev)
                          ? UTIMECMP_TRUNCATE_SOURCE
                          : 0;
        if (0 <= utimecmp(dst_name, &dst_sb, &src_sb, options)) {
          if (rename_succeeded)
            *rename_succeeded = true;
          earlier_file = remember_copied(dst_name, src_sb.st_ino, src_sb.st_dev);
          if (earlier_file &&
              !create_hard_link(earlier_file, dst_name, true, x->verbose, dereference)) {
            // Nothing was backed up yet and the map keeps the earlier
            // copy: only the creation context is left to undo.
            if (x->preserve_security_context)
              restore_default_fscreatecon_or_die();
            return false;
          }
          return true;
        }
      }

      if (x->move_mode) {
        if (abandon_move(x, dst_name, &dst_sb)) {
          if (rename_succeeded)
            *rename_succeeded = true;
          return true;
        }
      } else if (!S_ISDIR(src_mode) &&
                 (x->interactive == I_ALWAYS_NO ||
                  (x->interactive == I_ASK_USER && !overwrite_ok(x, dst_name, &dst_sb)))) {
        return true;
      }

      if (return_now)
        return true;

      if (!S_ISDIR(dst_sb.st_mode)) {
        if (S_ISDIR(src_mode)) {
          if (!x->move_mode || x->backup_type == no_backups) {
            error(0, 0, _("cannot overwrite non-directory %s with directory %s"),
                  quoteaf_n(0, dst_name), quoteaf_n(1, src_name));
            return false;
          }
        }
        // Another operand of this run created the destination: replacing
        // it would lose that file.
        if (command_line_arg && x->backup_type != numbered_backups &&
            seen_file(x->dest_info, dst_name, &dst_sb)) {
          error(0, 0, _("will not overwrite just-created %s with %s"), quoteaf_n(0, dst_name),
                quoteaf_n(1, src_name));
          return false;
        }
      }

      if (!S_ISDIR(src_mode) && S_ISDIR(dst_sb.st_mode) &&
          !(x->move_mode && x->backup_type != no_backups)) {
        error(0, 0, _("cannot overwrite directory %s with non-directory"), quoteaf(dst_name));
        return false;
      }

      if (x->move_mode && S_ISDIR(src_mode) && !S_ISDIR(dst_sb.st_mode) &&
          x->backup_type == no_backups) {
        error(0, 0, _("cannot move directory onto non-directory: %s -> %s"),
              quotearg_n_style_colon(0, shell_escape_quoting_style, src_name),
              quotearg_n_style_colon(1, shell_escape_quoting_style, dst_name));
        return false;
      }

      bool make_backup = x->backup_type != no_backups && !dot_or_dotdot(last_component(src_name)) &&
                         (x->move_mode || !S_ISDIR(dst_sb.st_mode));
      bool remove_dst =
          !make_backup && !S_ISDIR(dst_sb.st_mode) && !x->move_mode &&
          (x->unlink_dest_before_opening || (x->preserve_links && 1 < dst_sb.st_nlink) ||
           (x->dereference == DEREF_NEVER && !S_ISREG(src_sb.st_mode)));
      // A source that cannot be read must not cost the file it was to
      // replace: it is opened first (an open that blocks, as a fifo's
      // does, then blocks with the destination still in place).
      bool copies_data = !S_ISDIR(src_mode) && !x->move_mode && !x->symbolic_link &&
                         !x->hard_link &&
                         (S_ISREG(src_mode) || (x->copy_as_regular && !S_ISLNK(src_mode)));
      if ((make_backup || remove_dst) && copies_data) {
        if (!open_source(src_name, x, &src_sb, &source))
          return false;
        // Nor may a required clone that will be refused: it is tried
        // first, on the file system that holds the name (a link's, not
        // its target's).
        struct stat entry_sb;
        if (x->reflink_mode == REFLINK_ALWAYS && x->data_copy_required &&
            (have_dst_lstat || lstat(dst_name, &entry_sb) == 0) &&
            !clone_possible(&source, (have_dst_lstat ? dst_sb : entry_sb).st_dev, src_name,
                            dst_name))
          return false;
      }

      if (make_backup) {
        if (!backup_dst(src_name, &src_sb, dst_name, x, &dst_backup))
          return false;
        new_dst = true;
      } else if (remove_dst) {
        if (unlink(dst_name) != 0 && errno != ENOENT) {
          error(0, errno, _("cannot remove %s"), quoteaf(dst_name));
          return false;
        }
        new_dst = true;
        if (x->verbose)
          printf(_("removed %s\n"), quoteaf(dst_name));
      }
    }
  }

  // A symbolic link made earlier in this run must not be written through.
  if (command_line_arg && x->dest_info && !x->move_mode && x->backup_type == no_backups) {
    struct stat tmp_buf;
    struct stat *dst_lstat_sb = nullptr;
    if (have_dst_lstat)
      dst_lstat_sb = &dst_sb;
    else if (lstat(dst_name, &tmp_buf) == 0)
      dst_lstat_sb = &tmp_buf;
    if (dst_lstat_sb && S_ISLNK(dst_lstat_sb->st_mode) &&
        seen_file(x->dest_info, dst_name, dst_lstat_sb)) {
      error(0, 0, _("will not copy %s through just-created symlink %s"), quoteaf_n(0, src_name),
            quoteaf_n(1, dst_name));
      return false;
    }
  }

  if (x->verbose && !x->move_mode && !S_ISDIR(src_mode))
    emit_verbose(src_name, dst_name, dst_backup);

  // The undo path: no later hard link may point at a failed destination.
  auto un_backup = [&]() -> bool {
    if (dest && dest->fd >= 0) {
      // A failed copy hands nothing back; its file stays as it is.
      close(dest->fd);
      dest->fd = -1;
    }
    if (x->preserve_security_context)
      restore_default_fscreatecon_or_die();
    if (!earlier_file)
      forget_created(src_sb.st_ino, src_sb.st_dev);
    if (dst_backup)
      restore_dst_backup(dst_backup, dst_name, dst_created, x);
    return false;
  };

  if (rename_errno == 0) {
    earlier_file = nullptr;
  } else if (x->recursive && S_ISDIR(src_mode)) {
    earlier_file = command_line_arg ? remember_copied(dst_name, src_sb.st_ino, src_sb.st_dev)
                                    : src_to_dest_lookup(src_sb.st_ino, src_sb.st_dev);
  } else if (x->move_mode && src_sb.st_nlink == 1) {
    earlier_file = src_to_dest_lookup(src_sb.st_ino, src_sb.st_dev);
  } else if (x->preserve_links && !x->hard_link && (1 < src_sb.st_nlink || dereference)) {
    earlier_file = remember_copied(dst_name, src_sb.st_ino, src_sb.st_dev);
  }

  if (earlier_file) {
    if (!S_ISDIR(src_mode))
      return create_hard_link(earlier_file, dst_name, true, x->verbose, dereference) ? true
                                                                                     : un_backup();
    if (same_name(src_name, earlier_file)) {
      error(0, 0, _("cannot copy a directory, %s, into itself, %s"),
            quoteaf_n(0, top_level_src_name), quoteaf_n(1, top_level_dst_name));
      *copy_into_self = true;
      return un_backup();
    }
    if (same_name(dst_name, earlier_file)) {
      error(0, 0, _("warning: source directory %s specified more than once"),
            quoteaf(top_level_src_name));
      if (x->move_mode && rename_succeeded)
        *rename_succeeded = true;
      return true;
    }
    if (!dereference) {
      error(0, 0, _("will not create hard link %s to directory %s"), quoteaf_n(0, dst_name),
            quoteaf_n(1, earlier_file));
      return un_backup();
    }
  }

  if (x->move_mode) {
    if (rename_errno == EEXIST)
      rename_errno = rename(src_name, dst_name) == 0 ? 0 : errno;

    if (rename_errno == 0) {
      if (x->verbose) {
        fputs(_("renamed "), stdout);
        emit_verbose(src_name, dst_name, dst_backup);
      }
      if (x->set_security_context)
        (void)set_file_security_ctx(dst_name, false, true, x);
      if (rename_succeeded)
        *rename_succeeded = true;
      if (command_line_arg && !x->last_file)
        record_file(x->dest_info, dst_name, &src_sb);
      return true;
    }

    if (rename_errno == EINVAL) {
      error(0, 0, _("cannot move %s to a subdirectory of itself, %s"),
            quoteaf_n(0, top_level_src_name), quoteaf_n(1, top_level_dst_name));
      *copy_into_self = true;
      return true;
    }

    if (rename_errno != EXDEV) {
      error(0, rename_errno, _("cannot move %s to %s"), quoteaf_n(0, src_name),
            quoteaf_n(1, dst_name));
      forget_created(src_sb.st_ino, src_sb.st_dev);
      return false;
    }

    // Across file systems a move is a copy; the caller removes the source.
    if ((S_ISDIR(src_mode) ? rmdir(dst_name) : unlink(dst_name)) != 0 && errno != ENOENT) {
      error(0, errno, _("inter-device move failed: %s to %s; unable to remove target"),
            quoteaf_n(0, src_name), quoteaf_n(1, dst_name));
      forget_created(src_sb.st_ino, src_sb.st_dev);
      return false;
    }
    if (x->verbose && !S_ISDIR(src_mode)) {
      fputs(_("copied "), stdout);
      emit_verbose(src_name, dst_name, dst_backup);
    }
    new_dst = true;
  }

  // Group and other access stay off until the owner and mode are final.
  dst_mode_bits = (x->set_mode ? x->mode : src_mode) & CHMOD_MODE_BITS;
  omitted_permissions = dst_mode_bits & (x->preserve_ownership ? S_IRWXG | S_IRWXO
                                         : S_ISDIR(src_mode)   ? S_IWGRP | S_IWOTH
                                                               : 0);
  delayed_ok = true;

  if (!set_process_security_ctx(src_name, dst_name, src_mode, new_dst, x)) {
    return false;
  }

  if (S_ISDIR(src_mode)) {
    // A link followed back to a directory being copied would never end.
    if (is_ancestor(&src_sb, ancestors)) {
      error(0, 0, _("cannot copy cyclic symbolic link %s"), quoteaf(src_name));
      return un_backup();
    }
    struct dir_list dir = {ancestors, src_sb.st_ino, src_sb.st_dev};

    if (new_dst || !S_ISDIR(dst_sb.st_mode)) {
      if (mkdir(dst_name, dst_mode_bits & ~omitted_permissions) != 0) {
        error(0, errno, _("cannot create directory %s"), quoteaf(dst_name));
        return un_backup();
      }
      dst_created = true;
      if (lstat(dst_name, &dst_sb) != 0) {
        error(0, errno, _("cannot stat %s"), quoteaf(dst_name));
        return un_backup();
      }
      // The entries go in first; the directory gets a mode that keeps
      // its owner out only once they are there.
      if ((dst_sb.st_mode & S_IRWXU) != S_IRWXU) {
        dst_mode = dst_sb.st_mode;
        restore_dst_mode = true;
        if (chmod(dst_name, dst_mode | S_IRWXU) != 0) {
          error(0, errno, _("setting permissions for %s"), quoteaf(dst_name));
          return un_backup();
        }
      }
      // The copy's own inode maps to its name, so that meeting it again
      // inside the source tree is recognised as copying into itself.
      if (!*first_dir_created_per_command_line_arg) {
        (void)remember_copied(dst_name, dst_sb.st_ino, dst_sb.st_dev);
        *first_dir_created_per_command_line_arg = true;
      }
      if (x->verbose) {
        if (x->move_mode)
          printf(_("created directory %s\n"), quoteaf(dst_name));
        else
          emit_verbose(src_name, dst_name, nullptr);
      }
    } else {
      omitted_permissions = 0;
      if ((x->set_security_context || x->preserve_security_context) &&
          !set_file_security_ctx(dst_name, x->preserve_security_context, false, x) &&
          x->require_preserve_context)
        return un_backup();
    }

    // A directory on another file system is made but left empty.
    if (!(x->one_file_system && parent && parent->st_dev != src_sb.st_dev))
      delayed_ok = copy_dir(src_name, dst_name, new_dst, &src_sb, &dir, x,
                            first_dir_created_per_command_line_arg, copy_into_self);
  } else if (x->symbolic_link) {
    dest_is_symlink = true;
    if (*src_name != '/') {
      // A relative target means something else from another directory.
      char *dst_parent = dir_name(dst_name);
      bool in_current_dir = strcmp(dst_parent, ".") == 0;
      if (!in_current_dir) {
        struct stat dot_sb, dst_parent_sb;
        in_current_dir = stat(".", &dot_sb) != 0 || stat(dst_parent, &dst_parent_sb) != 0 ||
                         same_inode(dot_sb, dst_parent_sb);
      }
      free(dst_parent);
      if (!in_current_dir) {
        error(0, 0, _("%s: can make relative symbolic links only in current directory"),
              quotearg_n_style_colon(0, shell_escape_quoting_style, dst_name));
        return un_backup();
      }
    }
    if (force_symlinkat(src_name, AT_FDCWD, dst_name, x->unlink_dest_after_failed_open) < 0) {
      error(0, errno, _("cannot create symbolic link %s to %s"), quoteaf_n(0, dst_name),
            quoteaf_n(1, src_name));
      return un_backup();
    }
  } else if (x->hard_link) {
    if (!create_hard_link(src_name, dst_name, x->unlink_dest_after_failed_open, false, dereference))
      return un_backup();
  } else if (S_ISREG(src_mode) || (x->copy_as_regular && !S_ISLNK(src_mode))) {
    copied_as_regular = true;
    if (!copy_reg(src_name, dst_name, x, dst_mode_bits & S_IRWXUGO, omitted_permissions, &new_dst,
                  &src_sb, &dst_created, dest, source.fd >= 0 ? &source : nullptr))
      return un_backup();
  } else if (S_ISFIFO(src_mode)) {
    if (mknod(dst_name, src_mode & ~omitted_permissions, 0) != 0 &&
        mkfifo(dst_name, src_mode & ~S_IFIFO & ~omitted_permissions) != 0) {
      error(0, errno, _("cannot create fifo %s"), quoteaf(dst_name));
      return un_backup();
    }
  } else if (S_ISBLK(src_mode) || S_ISCHR(src_mode) || S_ISSOCK(src_mode)) {
    if (mknod(dst_name, src_mode & ~omitted_permissions, src_sb.st_rdev) != 0) {
      error(0, errno, _("cannot create special file %s"), quoteaf(dst_name));
      return un_backup();
    }
  } else if (S_ISLNK(src_mode)) {
    char *src_link_val = areadlink_with_size(src_name, src_sb.st_size);
    dest_is_symlink = true;
    if (!src_link_val) {
      error(0, errno, _("cannot read symbolic link %s"), quoteaf(src_name));
      return un_backup();
    }
    int symlink_err =
        force_symlinkat(src_link_val, AT_FDCWD, dst_name, x->unlink_dest_after_failed_open) < 0
            ? errno
            : 0;
    // In update mode an identical link already in place is no failure.
    if (symlink_err && x->update && !new_dst && S_ISLNK(dst_sb.st_mode) &&
        dst_sb.st_size == static_cast<off_t>(strlen(src_link_val))) {
      char *dest_link_val = areadlink_with_size(dst_name, dst_sb.st_size);
      if (dest_link_val && strcmp(dest_link_val, src_link_val) == 0)
        symlink_err = 0;
      free(dest_link_val);
    }
    free(src_link_val);
    if (symlink_err) {
      error(0, symlink_err, _("cannot create symbolic link %s"), quoteaf(dst_name));
      return un_backup();
    }
    dst_created = true;
    if (x->preserve_security_context)
      restore_default_fscreatecon_or_die();
    if (x->preserve_ownership && lchown(dst_name, src_sb.st_uid, src_sb.st_gid) != 0 &&
        !chown_failure_ok(x)) {
      error(0, errno, _("failed to preserve ownership for %s"), dst_name);
      if (x->require_preserve)
        return un_backup();
    }
  } else {
    error(0, 0, _("%s has unknown file type"), quoteaf(src_name));
    return un_backup();
  }

  if (!new_dst && !x->copy_as_regular && !S_ISDIR(src_mode) &&
      (x->set_security_context || x->preserve_security_context)) {
    if (!set_file_security_ctx(dst_name, x->preserve_security_context, false, x) &&
        x->require_preserve_context)
      return un_backup();
  }
  // The destination exists: from here on a failure leaves any backup in
  // place.
  free(dst_backup);
  dst_backup = nullptr;

  if (command_line_arg && x->dest_info) {
    // The descriptor's status names the file this call made, whatever the
    // name shows by now, and costs no system call.
    struct stat sb;
    if (dest && dest->fd >= 0)
      record_file(x->dest_info, dst_name, &dest->st);
    else if (lstat(dst_name, &sb) == 0)
      record_file(x->dest_info, dst_name, &sb);
  }

  if (copied_as_regular || (x->hard_link && !S_ISDIR(src_mode)))
    return delayed_ok;

  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {get_stat_atime(&src_sb), get_stat_mtime(&src_sb)};
    if ((dest_is_symlink ? utimens_symlink(dst_name, timespec) : utimens(dst_name, timespec)) !=
        0) {
      error(0, errno, _("preserving times for %s"), quoteaf(dst_name));
      if (x->require_preserve)
        return false;
    }
  }

  if (!dest_is_symlink && x->preserve_ownership &&
      (new_dst || !same_owner_and_group(src_sb, dst_sb))) {
    switch (set_owner(x, dst_name, -1, &src_sb, new_dst, &dst_sb)) {
    case -1:
      return false;
    case 0:
      src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
      break;
    }
  }

  if (x->preserve_xattr && !copy_attr(src_name, -1, dst_name, -1, x) && x->require_preserve_xattr)
    return false;

  if (dest_is_symlink)
    return delayed_ok;

  set_author(dst_name, -1, &src_sb);

  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(src_name, -1, dst_name, -1, src_mode) != 0 && x->require_preserve)
      return false;
  } else if (x->set_mode) {
    if (set_acl(dst_name, -1, x->mode) != 0)
      return false;
  } else if (x->explicit_no_preserve_mode && new_dst) {
    mode_t default_permissions = S_ISDIR(src_mode) || S_ISSOCK(src_mode) ? S_IRWXUGO : MODE_RW_UGO;
    if (set_acl(dst_name, -1, default_permissions & ~cached_umask()) != 0)
      return false;
  } else {
    if (omitted_permissions) {
      omitted_permissions &= ~cached_umask();
      if (omitted_permissions && !restore_dst_mode) {
        // The destination's own mode, less what was withheld, is what the
        // restoration starts from.
        if (new_dst && lstat(dst_name, &dst_sb) != 0) {
          error(0, errno, _("cannot stat %s"), quoteaf(dst_name));
          return false;
        }
        dst_mode = dst_sb.st_mode;
        if (omitted_permissions & ~dst_mode)
          restore_dst_mode = true;
      }
    }
    if (restore_dst_mode && chmod(dst_name, dst_mode | omitted_permissions) != 0) {
      error(0, errno, _("preserving permissions for %s"), quoteaf(dst_name));
      if (x->require_preserve)
        return false;
    }
  }

  return delayed_ok;
}

// ---------------------------------------------------------------------------
// Regular-file copy.
// ---------------------------------------------------------------------------

namespace {

constexpr off_t off_max = INT64_MAX;

// The zero buffer of write_zeros: allocated on first use; when that fails
// a small static one serves for the rest of the process.
const char *zeros;
size_t zeros_size;

} // namespace

bool is_ENOTSUP(int err) {
  return err == EOPNOTSUPP;
}

int punch_hole(int fd, off_t offset, off_t length) {
  int ret = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
  if (ret < 0 && (is_ENOTSUP(errno) || errno == ENOSYS))
    ret = 0;
  return ret;
}

bool create_hole(int fd, const char *name, bool punch_holes, off_t size) {
  off_t file_end = lseek(fd, size, SEEK_CUR);
  if (file_end < 0) {
    error(0, errno, _("cannot lseek %s"), quoteaf(name));
    return false;
  }
  // Moving the offset leaves a hole only where nothing was allocated;
  // punching also frees blocks the destination already had.
  if (punch_holes && punch_hole(fd, file_end - size, size) < 0) {
    error(0, errno, _("error deallocating %s"), quoteaf(name));
    return false;
  }
  return true;
}

bool write_zeros(int fd, off_t n_bytes) {
  static const char fallback[1024] = {};
  if (!zeros) {
    void *buf = calloc(IO_BUFSIZE, 1);
    if (buf) {
      zeros = static_cast<const char *>(buf);
      zeros_size = IO_BUFSIZE;
    } else {
      zeros = fallback;
      zeros_size = sizeof fallback;
    }
  }
  while (n_bytes) {
    size_t n = static_cast<uintmax_t>(n_bytes) < zeros_size ? n_bytes : zeros_size;
    if (full_write(fd, zeros, n) != n)
      return false;
    n_bytes -= n;
  }
  return true;
}

int clone_file(int dest_fd, int src_fd) {
  return ioctl(dest_fd, FICLONE, src_fd);
}

bool is_probably_sparse(const struct stat *sb) {
  return S_ISREG(sb->st_mode) && sb->st_blocks < sb->st_size / ST_NBLOCKSIZE;
}

bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                 bool punch_holes, const char *src_name, const char *dst_name, uintmax_t max_n_read,
                 off_t *total_n_read, bool *last_write_made_hole) {
  *last_write_made_hole = false;
  *total_n_read = 0;
  bool make_hole = false;
  off_t psize = 0;

  while (max_n_read) {
    ssize_t n_read = read(src_fd, buf, max_n_read < buf_size ? max_n_read : buf_size);
    if (n_read < 0) {
      if (errno == EINTR)
        continue;
      error(0, errno, _("error reading %s"), quoteaf(src_name));
      return false;
    }
    if (n_read == 0)
      break;
    max_n_read -= n_read;
    *total_n_read += n_read;

    // Walk the buffer in hole-sized chunks, gathering runs of data and of
    // zeros and writing (or skipping) each run when the kind changes.
    size_t csize = hole_size ? hole_size : buf_size;
    char *cbuf = buf;
    char *pbuf = buf;
    size_t left = n_read;
    while (left) {
      bool prev_hole = make_hole;
      csize = csize < left ? csize : left;
      if (hole_size && csize)
        make_hole = is_nul(cbuf, csize);
      bool transition = (make_hole != prev_hole) && psize;
      bool last_chunk = (left == csize && !make_hole) || !csize;

      if (transition || last_chunk) {
        if (!transition)
          psize += csize;
        if (!prev_hole) {
          if (full_write(dest_fd, pbuf, psize) != static_cast<size_t>(psize)) {
            error(0, errno, _("error writing %s"), quoteaf(dst_name));
            return false;
          }
        } else if (!create_hole(dest_fd, dst_name, punch_holes, psize)) {
          return false;
        }
        pbuf = cbuf;
        psize = csize;
        if (last_chunk) {
          if (!csize)
            left = 0; // the whole read has been written
          if (transition)
            csize = 0; // the current chunk becomes a run of its own next time
          else
            psize = 0;
        }
      } else {
        if (off_max - static_cast<off_t>(csize) < psize) {
          error(0, 0, _("overflow reading %s"), quoteaf(src_name));
          return false;
        }
        psize += csize;
      }
      left -= csize;
      cbuf += csize;
    }
    *last_write_made_hole = make_hole;
  }

  if (make_hole && !create_hole(dest_fd, dst_name, punch_holes, psize))
    return false;
  return true;
}

namespace {

// One hole-keeping copy of a whole file, region by region in order of
// offset: each data region of the source is read and written at the same
// offset of the destination, and the gap before it becomes a hole (written
// zeros with SPARSE_NEVER).  The positions are those actually reached, so
// that a region cut short (the source shrank) ends the copy instead of
// shifting what follows.
struct region_copy {
  int src_fd;
  int dest_fd;
  char *buf;
  size_t buf_size;
  size_t hole_size;
  off_t src_total_size;
  enum Sparse_type sparse_mode;
  const char *src_name;
  const char *dst_name;
  // The source's offset, or -1 when something other than a read moved it.
  off_t src_pos = 0;
  // The destination's offset: the end of what was written or skipped.
  off_t dest_pos = 0;
  // The destination ends in a hole that only its final size can make.
  bool wrote_hole_at_eof = true;
  // A region gave fewer bytes than it held: the copy ends at dest_pos.
  bool cut_short = false;
};

// Copies LEN bytes at START of the source as described above.  False after
// a reported failure.
bool copy_region(region_copy &c, off_t start, off_t len) {
  off_t data_end = c.dest_pos;
  off_t gap = start - c.dest_pos;
  c.wrote_hole_at_eof = false;
  if (c.src_pos != start) {
    if (lseek(c.src_fd, start, SEEK_SET) < 0) {
      error(0, errno, _("cannot lseek %s"), quoteaf(c.src_name));
      return false;
    }
    c.src_pos = start;
  }
  if (gap) {
    if (c.sparse_mode != SPARSE_NEVER) {
      if (!create_hole(c.dest_fd, c.dst_name, c.sparse_mode == SPARSE_ALWAYS, gap))
        return false;
      c.wrote_hole_at_eof = true;
    } else if (!write_zeros(c.dest_fd, gap)) {
      error(0, errno, _("%s: write failed"),
            quotearg_n_style_colon(0, shell_escape_quoting_style, c.dst_name));
      return false;
    }
    c.dest_pos = start;
  }

  // Zero runs inside data regions become holes only with SPARSE_ALWAYS.
  off_t n_read;
  bool read_hole;
  if (!sparse_copy(c.src_fd, c.dest_fd, c.buf, c.buf_size,
                   c.sparse_mode == SPARSE_ALWAYS ? c.hole_size : 0, true, c.src_name, c.dst_name,
                   len, &n_read, &read_hole))
    return false;
  c.src_pos = start + n_read;
  if (n_read) {
    c.dest_pos = start + n_read;
    c.wrote_hole_at_eof = read_hole;
  }
  if (n_read < len) {
    // The source ended early: the copy ends after the last byte read.
    c.cut_short = true;
    if (!n_read)
      c.dest_pos = data_end;
  }
  return true;
}

// Gives the destination its final size: the source's size at open, or
// where a region cut short ended the data.
bool finish_regions(const region_copy &c) {
  if (c.cut_short) {
    if (ftruncate(c.dest_fd, c.dest_pos) != 0) {
      error(0, errno, _("failed to extend %s"), quoteaf(c.dst_name));
      return false;
    }
    return true;
  }
  if (c.dest_pos < c.src_total_size || c.wrote_hole_at_eof) {
    if (c.sparse_mode == SPARSE_NEVER ? !write_zeros(c.dest_fd, c.src_total_size - c.dest_pos)
                                      : ftruncate(c.dest_fd, c.src_total_size) != 0) {
      error(0, errno, _("failed to extend %s"), quoteaf(c.dst_name));
      return false;
    }
  }
  if (c.sparse_mode == SPARSE_ALWAYS && c.dest_pos < c.src_total_size &&
      punch_hole(c.dest_fd, c.dest_pos, c.src_total_size - c.dest_pos) < 0) {
    error(0, errno, _("error deallocating %s"), quoteaf(c.dst_name));
    return false;
  }
  return true;
}

} // namespace

bool extent_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                 off_t src_total_size, enum Sparse_type sparse_mode, const char *src_name,
                 const char *dst_name, bool *require_normal_copy) {
  struct extent_scan scan;
  region_copy c{src_fd,         dest_fd,     buf,      buf_size, hole_size,
                src_total_size, sparse_mode, src_name, dst_name};

  extent_scan_init(src_fd, &scan);
  *require_normal_copy = false;
  scope_guard free_batch([&scan] { extent_scan_free(&scan); });

  do {
    if (!extent_scan_read(&scan)) {
      if (scan.hit_final_extent)
        break;
      if (scan.initial_scan_failed) {
        *require_normal_copy = true;
        return false;
      }
      error(0, errno, _("%s: failed to get extents info"),
            quotearg_n_style_colon(0, shell_escape_quoting_style, src_name));
      return false;
    }

    for (size_t i = 0; i < scan.ei_count; i++) {
      off_t ext_start = scan.ext_info[i].ext_logical;
      off_t ext_len = scan.ext_info[i].ext_length;
      // The source may have grown since it was opened; copy only what it
      // held then.
      if (src_total_size < ext_start + ext_len) {
        ext_start = ext_start < src_total_size ? ext_start : src_total_size;
        ext_len = src_total_size - ext_start;
      }
      if (!copy_region(c, ext_start, ext_len))
        return false;
      if (c.cut_short || c.dest_pos == src_total_size) {
        scan.hit_final_extent = true;
        break;
      }
    }
    extent_scan_free(&scan);
  } while (!scan.hit_final_extent);

  return finish_regions(c);
}

namespace {

// lseek to the next data (SEEK_DATA) or hole (SEEK_HOLE) at or after
// OFFSET: the offset found, END when there is none before it (ENXIO), or
// -1 with errno.
off_t seek_region(int fd, off_t offset, int whence, off_t end) {
  off_t found = lseek(fd, offset, whence);
  if (found < 0 && errno == ENXIO)
    return end;
  return found < end ? found : end;
}

// Called when SEEK_DATA finds no data before the size at open: the data
// ends there only in a file that still has that size.  One that has shrunk
// since ends the copy after the last byte read (cut_short), as a region
// that gives fewer bytes than it held does.  False after "cannot fstat %s".
bool note_shrink(region_copy &c) {
  struct stat st;
  if (fstat(c.src_fd, &st) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(c.src_name));
    return false;
  }
  if (st.st_size < c.src_total_size)
    c.cut_short = true;
  return true;
}

} // namespace

bool lseek_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                const struct stat *src_sb, enum Sparse_type sparse_mode, const char *src_name,
                const char *dst_name, bool *require_normal_copy) {
  off_t total = src_sb->st_size;
  region_copy c{src_fd, dest_fd, buf, buf_size, hole_size, total, sparse_mode, src_name, dst_name};
  *require_normal_copy = false;
  auto seek_failed = [src_name] {
    error(0, errno, _("cannot lseek %s"), quoteaf(src_name));
    return false;
  };

  // Decided before anything is written: a file system that cannot find
  // data refuses SEEK_DATA, and one without real support calls the whole
  // file data although it has fewer blocks than its size needs.
  off_t data = seek_region(src_fd, 0, SEEK_DATA, total);
  if (data < 0) {
    if (errno != EINVAL)
      return seek_failed();
    *require_normal_copy = true;
    return false;
  }
  off_t hole = data == total ? total : seek_region(src_fd, data, SEEK_HOLE, total);
  if (hole < 0)
    return seek_failed();
  if (data == 0 && hole == total && is_probably_sparse(src_sb)) {
    // The ordinary copy reads from the offset SEEK_HOLE moved.
    if (lseek(src_fd, 0, SEEK_SET) < 0)
      return seek_failed();
    *require_normal_copy = true;
    return false;
  }

  while (data < total) {
    c.src_pos = -1; // the seeks moved it
    if (!copy_region(c, data, hole - data))
      return false;
    if (c.cut_short || hole == total)
      break;
    data = seek_region(src_fd, hole, SEEK_DATA, total);
    if (data < 0)
      return seek_failed();
    if (data < total && (hole = seek_region(src_fd, data, SEEK_HOLE, total)) < 0)
      return seek_failed();
  }
  // DATA reaches the size at open only when SEEK_DATA found no data left
  // before it; the breaks above leave it short.
  if (data == total && !note_shrink(c))
    return false;
  return finish_regions(c);
}

namespace {

// Pairs of file systems (source's, destination's) whose answer to a clone
// is known for the run: ERR is a refusal of their own (REFLINK_AUTO does
// not ask them again), or 0 where a trial clone worked (REFLINK_ALWAYS
// need not try again).  A run copies between few file systems; the oldest
// entry makes room for a new one.
struct clone_pair {
  dev_t src_dev;
  dev_t dst_dev;
  int err;
};
clone_pair clone_pairs[8];
size_t clone_pair_count;

clone_pair *known_pair(dev_t src_dev, dev_t dst_dev) {
  size_t n = clone_pair_count < std::size(clone_pairs) ? clone_pair_count : std::size(clone_pairs);
  for (size_t i = 0; i < n; i++)
    if (clone_pairs[i].src_dev == src_dev && clone_pairs[i].dst_dev == dst_dev)
      return &clone_pairs[i];
  return nullptr;
}

bool refused_before(dev_t src_dev, dev_t dst_dev) {
  clone_pair *p = known_pair(src_dev, dst_dev);
  return p && p->err;
}

void remember_pair(dev_t src_dev, dev_t dst_dev, int err) {
  clone_pair *p = known_pair(src_dev, dst_dev);
  if (!p)
    p = &clone_pairs[clone_pair_count++ % std::size(clone_pairs)];
  *p = {src_dev, dst_dev, err};
}

// The file systems cannot clone at all, or not between each other; other
// refusals (EINVAL for a range or a file kind, ETXTBSY, ENOSPC, EIO,
// EPERM) belong to the one file.
bool refusal_of_file_systems(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV;
}

// The failure of a clone that --reflink=always requires.
void clone_failed(int err, const char *src_name, const char *dst_name) {
  error(0, err, _("failed to clone %s from %s"), quoteaf_n(0, dst_name), quoteaf_n(1, src_name));
}

} // namespace

clone_outcome clone_step(int dest_fd, const struct stat *dst_sb, int src_fd,
                         const struct stat *src_sb, enum Reflink_type reflink_mode,
                         const char *src_name, const char *dst_name) {
  if (reflink_mode == REFLINK_NEVER ||
      (reflink_mode == REFLINK_AUTO && refused_before(src_sb->st_dev, dst_sb->st_dev)))
    return clone_outcome::refused;
  if (clone_file(dest_fd, src_fd) == 0)
    return clone_outcome::cloned;
  int err = errno;
  if (refusal_of_file_systems(err))
    remember_pair(src_sb->st_dev, dst_sb->st_dev, err);
  if (reflink_mode == REFLINK_ALWAYS) {
    clone_failed(err, src_name, dst_name);
    return clone_outcome::failed;
  }
  return clone_outcome::refused;
}

namespace {

// Clones SRC_FD into a new file of the directory of DST_NAME that no one
// sees: an unnamed one (O_TMPFILE), or where the file system cannot make
// one, one under a temporary name removed at once.  0 when the clone
// worked, the refusal's errno, or -1 when no such file could be made.
int trial_clone(int src_fd, const char *dst_name) {
  char *dir = dir_name(dst_name);
  unique_fd probe(open_safer(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
  int open_err = errno;
  free(dir);
  if (!probe && (open_err == EOPNOTSUPP || open_err == EISDIR || open_err == EINVAL)) {
    char *temp;
    probe.reset(create_staged(dst_name, &temp));
    if (probe) {
      (void)unlink(temp);
      free(temp);
    }
  }
  if (!probe)
    return -1;
  return clone_file(probe.get(), src_fd) == 0 ? 0 : errno;
}

} // namespace

bool clone_possible(const struct copy_source *source, dev_t dst_dev, const char *src_name,
                    const char *dst_name) {
  int err;
  if (const clone_pair *p = known_pair(source->st.st_dev, dst_dev)) {
    err = p->err;
  } else {
    err = trial_clone(source->fd, dst_name);
    if (err < 0)
      return true;
    if (err == 0 || refusal_of_file_systems(err))
      remember_pair(source->st.st_dev, dst_dev, err);
  }
  if (err == 0)
    return true;
  clone_failed(err, src_name, dst_name);
  return false;
}

namespace {

// The closing steps of copy_reg: a failed close of a written file is an
// error of its own.
bool close_source(unique_fd source, const char *src_name, bool ok) {
  if (close(source.release()) < 0) {
    error(0, errno, _("failed to close %s"), quoteaf(src_name));
    ok = false;
  }
  return ok;
}

bool close_both(unique_fd dest, unique_fd source, const char *src_name, const char *dst_name,
                bool ok) {
  if (close(dest.release()) < 0) {
    error(0, errno, _("failed to close %s"), quoteaf(dst_name));
    ok = false;
  }
  return close_source(std::move(source), src_name, ok);
}

// Removes NAME while it still is the file ST describes; prints nothing.
bool unlink_if_same(const char *name, const struct stat &st) {
  struct stat now;
  return lstat(name, &now) == 0 && same_inode(now, st) && unlink(name) == 0;
}

} // namespace

bool open_source(const char *src_name, const struct cp_options *x, const struct stat *src_sb,
                 struct copy_source *opened) {
  opened->fd = -1;
  int open_flags = O_RDONLY | (x->dereference == DEREF_NEVER ? O_NOFOLLOW : 0);
  unique_fd source(open_safer(src_name, open_flags));
  if (!source) {
    error(0, errno, _("cannot open %s for reading"), quoteaf(src_name));
    return false;
  }
  if (fstat(source.get(), &opened->st) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(src_name));
    return close_source(std::move(source), src_name, false);
  }
  // The caller's decisions rest on SRC_SB; a different file now in its
  // place must not be copied under them.
  if (!same_inode(*src_sb, opened->st)) {
    error(0, 0, _("skipping file %s, as it was replaced while being copied"), quoteaf(src_name));
    return close_source(std::move(source), src_name, false);
  }
  opened->fd = source.release();
  return true;
}

bool copy_reg(const char *src_name, const char *dst_name, const struct cp_options *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst, const struct stat *src_sb,
              bool *dst_created, struct copy_dest *dest_out, struct copy_source *opened) {
  if (dst_created)
    *dst_created = false;
  if (dest_out)
    dest_out->fd = -1;
  mode_t src_mode = src_sb->st_mode;
  bool data_copy_required = x->data_copy_required;
  bool return_val = true;
  int dest_errno = 0;
  // The destination is a file this call created, and its status (sb,
  // below) still shows its mode: nothing here has changed it since.
  bool mode_as_created = false;
  // The file at DST_NAME is one this call created by that name.
  bool made_here = false;

  struct copy_source here;
  if (!opened) {
    if (!open_source(src_name, x, src_sb, &here))
      return false;
    opened = &here;
  }
  unique_fd source(std::exchange(opened->fd, -1));
  struct stat src_open_sb = opened->st;

  unique_fd dest;
  if (!*new_dst) {
    int flags = O_WRONLY | O_CLOEXEC | (data_copy_required ? O_TRUNC : 0);
    dest.reset(open_safer(dst_name, flags));
    dest_errno = errno;

    if ((x->set_security_context || x->preserve_security_context) && dest) {
      if (!set_file_security_ctx(dst_name, x->preserve_security_context, false, x) &&
          x->require_preserve_context)
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    }

    if (!dest && x->unlink_dest_after_failed_open) {
      if (unlink(dst_name) != 0) {
        error(0, errno, _("cannot remove %s"), quoteaf(dst_name));
        return close_source(std::move(source), src_name, false);
      }
      if (x->verbose)
        printf(_("removed %s\n"), quoteaf(dst_name));
      *new_dst = true;
      if (x->set_security_context &&
          !set_process_security_ctx(src_name, dst_name, dst_mode, true, x))
        return close_source(std::move(source), src_name, false);
    }
  }

  while (true) {
    if (*new_dst) {
      int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
      int into = dest_out ? std::exchange(dest_out->into, -1) : -1;
      dest.reset(0 <= into ? into : open_safer(dst_name, flags, dst_mode & ~omitted_permissions));
      dest_errno = errno;
      mode_as_created = static_cast<bool>(dest);
      made_here = dest && into < 0;
      if (made_here && dst_created)
        *dst_created = true;

      // A symbolic link in the destination's place that points nowhere:
      // writing through it would create a file elsewhere.
      struct stat dangling_link_sb;
      if (!dest && dest_errno == EEXIST && !x->move_mode &&
          lstat(dst_name, &dangling_link_sb) == 0 && S_ISLNK(dangling_link_sb.st_mode)) {
        if (x->open_dangling_dest_symlink) {
          dest.reset(open_safer(dst_name, O_WRONLY | O_CREAT | O_CLOEXEC,
                                dst_mode & ~omitted_permissions));
          dest_errno = errno;
        } else {
          error(0, 0, _("not writing through dangling symlink %s"), quoteaf(dst_name));
          return close_source(std::move(source), src_name, false);
        }
      }

      // "dir/" names a directory that cannot be a regular file.
      size_t len = strlen(dst_name);
      if (!dest && dest_errno == EISDIR && len && dst_name[len - 1] == '/')
        dest_errno = ENOTDIR;
    } else {
      omitted_permissions = 0;
    }

    if (dest)
      break;
    // The destination vanished after it was examined: create it afresh.
    if (dest_errno == ENOENT && !*new_dst && !x->move_mode) {
      *new_dst = true;
      continue;
    }
    error(0, dest_errno, _("cannot create regular file %s"), quoteaf(dst_name));
    return close_source(std::move(source), src_name, false);
  }

  struct stat sb;
  if (fstat(dest.get(), &sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(dst_name));
    return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
  }

  if (data_copy_required) {
    switch (clone_step(dest.get(), &sb, source.get(), &src_open_sb, x->reflink_mode, src_name,
                       dst_name)) {
    case clone_outcome::cloned:
      data_copy_required = false;
      break;
    case clone_outcome::failed:
      // The empty file made for the clone is no copy of anything: it goes,
      // while the name still shows it, and the caller's backup (if any)
      // comes back to a free name.
      if (made_here && unlink_if_same(dst_name, sb) && dst_created)
        *dst_created = false;
      return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    case clone_outcome::refused:
      break;
    }
  }

  std::unique_ptr<char, decltype(&free)> buf_alloc(nullptr, free);
  if (data_copy_required) {
    size_t buf_alignment = getpagesize();
    size_t buf_size = io_blksize(sb);
    size_t hole_size = st_blksize_usable(sb);

    bool sparse_src = is_probably_sparse(&src_open_sb);
    bool make_holes = false;
    if (S_ISREG(sb.st_mode)) {
      if (x->sparse_mode == SPARSE_ALWAYS)
        make_holes = true;
      if (x->sparse_mode == SPARSE_AUTO && sparse_src)
        make_holes = true;
    }

    // Without holes to look for, a larger buffer that suits both files
    // costs fewer system calls.
    if (!make_holes) {
      size_t blcm_max = static_cast<size_t>(off_max) - buf_alignment;
      size_t blcm = buffer_lcm(io_blksize(src_open_sb), buf_size, blcm_max);
      if (S_ISREG(src_open_sb.st_mode) && src_open_sb.st_size < static_cast<off_t>(buf_size))
        buf_size = src_open_sb.st_size + 1;
      buf_size += blcm - 1;
      buf_size -= buf_size % blcm;
      if (buf_size == 0 || blcm_max < buf_size)
        buf_size = blcm;
    }

    // A source that fits in the buffer is read at once: there is no
    // sequence of reads to advise on.
    if (!(S_ISREG(src_open_sb.st_mode) && src_open_sb.st_size < static_cast<off_t>(buf_size)))
      fdadvise(source.get(), 0, 0, FADVISE_SEQUENTIAL);

    buf_alloc.reset(static_cast<char *>(xmalloc(buf_size + buf_alignment)));
    char *buf = static_cast<char *>(ptr_align(buf_alloc.get(), buf_alignment));

    // A sparse source is copied by its extent map, else by where lseek
    // finds data, else by reading it all and looking for zeros.
    bool normal_copy_required = true;
    if (sparse_src) {
      enum Sparse_type mode = make_holes ? x->sparse_mode : SPARSE_NEVER;
      bool copied =
          extent_copy(source.get(), dest.get(), buf, buf_size, hole_size, src_open_sb.st_size, mode,
                      src_name, dst_name, &normal_copy_required);
      if (!copied && normal_copy_required)
        copied = lseek_copy(source.get(), dest.get(), buf, buf_size, hole_size, &src_open_sb, mode,
                            src_name, dst_name, &normal_copy_required);
      if (copied)
        normal_copy_required = false;
      else if (!normal_copy_required)
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    }

    if (normal_copy_required) {
      off_t n_read;
      bool wrote_hole_at_eof;
      if (!sparse_copy(source.get(), dest.get(), buf, buf_size, make_holes ? hole_size : 0,
                       x->sparse_mode == SPARSE_ALWAYS, src_name, dst_name, UINTMAX_MAX, &n_read,
                       &wrote_hole_at_eof))
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
      if (wrote_hole_at_eof && ftruncate(dest.get(), n_read) < 0) {
        error(0, errno, _("failed to extend %s"), quoteaf(dst_name));
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
      }
    }
  }

  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {get_stat_atime(src_sb), get_stat_mtime(src_sb)};
    if (fdutimens(dest.get(), dst_name, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quoteaf(dst_name));
      if (x->require_preserve)
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    }
  }

  if (x->preserve_ownership && !same_owner_and_group(*src_sb, sb)) {
    switch (set_owner(x, dst_name, dest.get(), src_sb, *new_dst, &sb)) {
    case -1:
      return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    case 0:
      src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
      break;
    }
  }

  if (x->preserve_xattr) {
    bool access_changed = false;
    if (!(sb.st_mode & S_IWUSR) && geteuid() != 0)
      access_changed = fchmod_or_lchmod(dest.get(), dst_name, S_IRUSR | S_IWUSR) == 0;
    if (!copy_attr(src_name, source.get(), dst_name, dest.get(), x) && x->require_preserve_xattr)
      return_val = false;
    if (access_changed) {
      (void)fchmod_or_lchmod(dest.get(), dst_name, dst_mode & ~omitted_permissions);
      mode_as_created = false;
    }
  }

  set_author(dst_name, dest.get(), src_sb);

  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(src_name, source.get(), dst_name, dest.get(), src_mode) != 0 &&
        x->require_preserve)
      return_val = false;
  } else if (x->set_mode) {
    // A file created here already has the mode asked for, unless the
    // create left bits out (special bits, omitted permissions) or the
    // umask or the directory's default ACL took some: only then is there
    // anything to set.
    bool has_mode = mode_as_created && (sb.st_mode & CHMOD_MODE_BITS) == x->mode;
    if (!has_mode && set_acl(dst_name, dest.get(), x->mode) != 0)
      return_val = false;
  } else if (x->explicit_no_preserve_mode && *new_dst) {
    if (set_acl(dst_name, dest.get(), MODE_RW_UGO & ~cached_umask()) != 0)
      return_val = false;
  } else if (omitted_permissions) {
    omitted_permissions &= ~cached_umask();
    if (omitted_permissions && fchmod_or_lchmod(dest.get(), dst_name, dst_mode) != 0) {
      error(0, errno, _("preserving permissions for %s"), quoteaf(dst_name));
      if (x->require_preserve)
        return_val = false;
    }
  }

  if (dest_out && return_val) {
    // The caller goes on with the file through its descriptor, and closes
    // it.
    if (!close_source(std::move(source), src_name, true)) {
      (void)close(dest.release());
      return false;
    }
    dest_out->fd = dest.release();
    dest_out->st = sb;
    return true;
  }
  return close_both(std::move(dest), std::move(source), src_name, dst_name, return_val);
}

// ---------------------------------------------------------------------------
// Ownership, permission and security-context transfer.
// ---------------------------------------------------------------------------

bool errno_unsupported(int err) {
  return err == ENOTSUP || err == ENODATA;
}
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
  bool report(int err) const { return all_errors || (some_errors && !errno_unsupported(err)); }
};

ctx_diagnostics ctx_levels(const struct cp_options *x) {
  bool all_errors = !x->data_copy_required || x->require_preserve_context;
  return {all_errors, !all_errors && !x->reduce_diagnostics};
}

} // namespace

int fchmod_or_lchmod(int desc, const char *name, mode_t mode) {
  if (0 <= desc)
    return fchmod(desc, mode);
  return chmod(name, mode);
}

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
        return -x->require_preserve;
      }
    }
  }

  if (dest_desc != -1 ? fchown(dest_desc, uid, gid) == 0 : lchown(dst_name, uid, gid) == 0)
    return 1;

  // Without the right to give the file away, the group alone may still be
  // settable; what matters for the report is why the full change failed.
  if (errno == EPERM || errno == EINVAL) {
    errno_saver keep;
    if (dest_desc != -1)
      (void)fchown(dest_desc, -1, gid);
    else
      (void)lchown(dst_name, -1, gid);
  }

  if (chown_failure_ok(x))
    return 0;
  error(0, errno, _("failed to preserve ownership for %s"), quoteaf(dst_name));
  return -x->require_preserve;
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

// ---------------------------------------------------------------------------
// Recursive directory copy.
// ---------------------------------------------------------------------------

bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors) {
  for (; ancestors; ancestors = ancestors->parent)
    if (ancestors->ino == sb->st_ino && ancestors->dev == sb->st_dev)
      return true;
  return false;
}

bool copy_dir(const char *src_name_in, const char *dst_name_in, bool new_dst,
              const struct stat *src_sb, struct dir_list *ancestors, const struct cp_options *x,
              bool *first_dir_created_per_command_line_arg, bool *copy_into_self) {
  // Links inside the tree are copied as links even when the top-level link
  // was followed.
  struct cp_options non_command_line_options = *x;
  if (x->dereference == DEREF_COMMAND_LINE_ARGUMENTS)
    non_command_line_options.dereference = DEREF_NEVER;

  // The whole directory is read first, so that it is not held open while
  // its entries (and their subdirectories) are copied.
  char *name_space = savedir(src_name_in, SAVEDIR_SORT_INODE);
  if (!name_space) {
    // A directory that cannot be read is reported, and its copy stays empty.
    error(0, errno, _("cannot access %s"), quoteaf(src_name_in));
    return false;
  }

  bool ok = true;
  bool new_first_dir_created = false;
  for (char *namep = name_space; *namep; namep += strlen(namep) + 1) {
    char *src_name = file_name_concat(src_name_in, namep, nullptr);
    char *dst_name = file_name_concat(dst_name_in, namep, nullptr);
    bool first_dir_created = *first_dir_created_per_command_line_arg;
    bool local_copy_into_self;

    ok &= copy_internal(src_name, dst_name, new_dst, src_sb, ancestors, &non_command_line_options,
                        false, &first_dir_created, &local_copy_into_self, nullptr);
    *copy_into_self |= local_copy_into_self;
    free(dst_name);
    free(src_name);

    // The copy would go on copying itself: stop here.
    if (local_copy_into_self)
      break;
    new_first_dir_created |= first_dir_created;
  }

  free(name_space);
  *first_dir_created_per_command_line_arg = new_first_dir_created;
  return ok;
}
