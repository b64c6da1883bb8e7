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
#include "openat-safer.hpp"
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

bool copy(const char *src_name, int dst_dirfd, const char *dst_relname, const char *dst_name,
          bool nonexistent_dst, const struct cp_options *options, bool *copy_into_self,
          bool *rename_succeeded, struct copy_dest *dest) {
  REQUIRE(valid_options(options), "valid_options (options)");
  top_level_src_name = src_name;
  top_level_dst_name = dst_name;
  bool first_dir_created_per_command_line_arg = false;
  return copy_internal(src_name, dst_dirfd, dst_relname, dst_name, nonexistent_dst, nullptr,
                       nullptr, options, true, &first_dir_created_per_command_line_arg,
                       copy_into_self, rename_succeeded, dest);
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

namespace {

// The statuses of the two names themselves (not of what they point to),
// and whether they are one file.
struct link_statuses {
  const struct stat *src;
  const struct stat *dst;
  bool same;
};

// The rules of same_file_ok once the names' own statuses (LINKS) are
// known, for the cases the symbolic-link rules at its start left open;
// DST_NAME is relative to DST_DIRFD.  Same results; prints nothing.
bool same_file_ok_by_links(const char *src_name, const struct stat *src_sb, int dst_dirfd,
                           const char *dst_name, const link_statuses &links,
                           const struct cp_options *x, bool *return_now) {
  const struct stat *src_sb_link = links.src;
  const struct stat *dst_sb_link = links.dst;
  bool same_link = links.same;
  struct stat tmp_dst_sb;
  struct stat tmp_src_sb;

  if (x->backup_type != no_backups) {
    if (!same_link) {
      // The backup would be made of the file the source link points to.
      if (!x->move_mode && x->dereference != DEREF_NEVER && S_ISLNK(src_sb_link->st_mode) &&
          !S_ISLNK(dst_sb_link->st_mode))
        return false;
      return true;
    }
    return !same_nameat(AT_FDCWD, src_name, dst_dirfd, dst_name);
  }

  if (x->move_mode || x->unlink_dest_before_opening) {
    // The destination link is replaced, not written through.
    if (S_ISLNK(dst_sb_link->st_mode))
      return true;
    // Another name of the same file is removed and made anew.
    if (same_link && 1 < dst_sb_link->st_nlink &&
        !same_nameat(AT_FDCWD, src_name, dst_dirfd, dst_name))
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
      bool result = !same_nameat(AT_FDCWD, abs_src, dst_dirfd, dst_name);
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
    else if (fstatat(dst_dirfd, dst_name, &tmp_dst_sb, 0) != 0)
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

} // namespace

bool same_file_ok(const char *src_name, const struct stat *src_sb, const char *dst_name,
                  const struct stat *dst_sb, const struct cp_options *x, bool *return_now,
                  int dst_dirfd, const char *dst_relname) {
  if (!dst_relname)
    dst_relname = dst_name;
  struct stat tmp_dst_sb;
  struct stat tmp_src_sb;
  bool same = same_inode(*src_sb, *dst_sb);

  *return_now = false;

  // The link already exists.
  if (same && x->hard_link) {
    *return_now = true;
    return true;
  }

  if (x->dereference == DEREF_NEVER) {
    // Two symbolic links: copying one onto the other is harmless unless
    // they are the same directory entry.
    if (S_ISLNK(src_sb->st_mode) && S_ISLNK(dst_sb->st_mode)) {
      bool sn = same_nameat(AT_FDCWD, src_name, dst_dirfd, dst_relname);
      if (!sn) {
        if (x->backup_type != no_backups)
          return true;
        if (same) {
          *return_now = true;
          return !x->move_mode;
        }
      }
      return !sn;
    }
    return same_file_ok_by_links(src_name, src_sb, dst_dirfd, dst_relname, {src_sb, dst_sb, same},
                                 x, return_now);
  }

  if (!same)
    return true;
  if (fstatat(dst_dirfd, dst_relname, &tmp_dst_sb, AT_SYMLINK_NOFOLLOW) != 0 ||
      lstat(src_name, &tmp_src_sb) != 0)
    return true;
  // The destination link goes away before anything is written through it.
  if (S_ISLNK(tmp_src_sb.st_mode) && S_ISLNK(tmp_dst_sb.st_mode) && x->unlink_dest_before_opening)
    return true;
  return same_file_ok_by_links(src_name, src_sb, dst_dirfd, dst_relname,
                               {&tmp_src_sb, &tmp_dst_sb, same_inode(tmp_src_sb, tmp_dst_sb)}, x,
                               return_now);
}

bool check_replace_rules(const char *src_name, mode_t src_mode, const char *dst_name,
                         const struct stat *dst_sb, const struct cp_options *x,
                         bool command_line_arg) {
  if (!S_ISDIR(dst_sb->st_mode)) {
    if (S_ISDIR(src_mode)) {
      if (!x->move_mode || x->backup_type == no_backups) {
        error(0, 0, _("cannot overwrite non-directory %s with directory %s"),
              quoteaf_n(0, dst_name), quoteaf_n(1, src_name));
        return false;
      }
    }
    // Another operand of this run created the destination: replacing it
    // would lose that file.
    if (command_line_arg && x->backup_type != numbered_backups &&
        seen_file(x->dest_info, dst_name, dst_sb)) {
      error(0, 0, _("will not overwrite just-created %s with %s"), quoteaf_n(0, dst_name),
            quoteaf_n(1, src_name));
      return false;
    }
  }

  if (!S_ISDIR(src_mode) && S_ISDIR(dst_sb->st_mode) &&
      !(x->move_mode && x->backup_type != no_backups)) {
    error(0, 0, _("cannot overwrite directory %s with non-directory"), quoteaf(dst_name));
    return false;
  }

  if (x->move_mode && S_ISDIR(src_mode) && !S_ISDIR(dst_sb->st_mode) &&
      x->backup_type == no_backups) {
    error(0, 0, _("cannot move directory onto non-directory: %s -> %s"),
          quotearg_n_style_colon(0, shell_escape_quoting_style, src_name),
          quotearg_n_style_colon(1, shell_escape_quoting_style, dst_name));
    return false;
  }
  return true;
}

bool source_is_dst_backup(const char *srcbase, const struct stat *src_st, const char *dst_name,
                          int dst_dirfd, const char *dst_relname) {
  if (dst_relname)
    dst_name = dst_relname;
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
  int dst_back_status = fstatat(dst_dirfd, dst_back, &dst_back_sb, 0);
  free(dst_back);
  return dst_back_status == 0 && same_inode(*src_st, dst_back_sb);
}

bool backup_dst(const char *src_name, const struct stat *src_sb, const char *dst_name,
                const struct cp_options *x, char **dst_backup, int dst_dirfd,
                const char *dst_relname) {
  *dst_backup = nullptr;
  // A numbered backup never has the source's name, so it cannot destroy it.
  if (x->backup_type != numbered_backups &&
      source_is_dst_backup(last_component(src_name), src_sb, dst_name, dst_dirfd, dst_relname)) {
    const char *fmt = x->move_mode ? _("backing up %s might destroy source;  %s not moved")
                                   : _("backing up %s might destroy source;  %s not copied");
    error(0, 0, fmt, quoteaf_n(0, dst_name), quoteaf_n(1, src_name));
    return false;
  }
  *dst_backup =
      backup_file_renameat(dst_dirfd, dst_relname ? dst_relname : dst_name, x->backup_type);
  // A destination removed in the meantime needs no backup.
  if (!*dst_backup && errno != ENOENT) {
    error(0, errno, _("cannot backup %s"), quoteaf(dst_name));
    return false;
  }
  return true;
}

void restore_dst_backup(const char *dst_backup, const char *dst_name, bool replace,
                        const struct cp_options *x, int dst_dirfd, const char *backup_relname,
                        const char *dst_relname) {
  // A file at DST_NAME that this run did not create belongs to another
  // process, which may have reported it installed: the backup then stays
  // under its own name, and nothing is lost.
  const char *from = backup_relname ? backup_relname : dst_backup;
  const char *to = dst_relname ? dst_relname : dst_name;
  int status = renameat2(dst_dirfd, from, dst_dirfd, to, replace ? 0 : RENAME_NOREPLACE);
  if (status != 0) {
    error(0, errno, _("cannot un-backup %s"), quoteaf(dst_name));
    error(0, 0, _("the replaced %s is now %s"), quoteaf_n(0, dst_name), quoteaf_n(1, dst_backup));
  } else if (x->verbose)
    printf(_("%s -> %s (unbackup)\n"), quoteaf_n(0, dst_backup), quoteaf_n(1, dst_name));
}

char *shown_beside(const char *dst_name, const char *dst_rel, const char *rel) {
  size_t name_dir = static_cast<size_t>(last_component(dst_name) - dst_name);
  size_t rel_dir = static_cast<size_t>(last_component(dst_rel) - dst_rel);
  const char *rel_base = rel + (strncmp(rel, dst_rel, rel_dir) == 0 ? rel_dir : 0);
  size_t base_len = strlen(rel_base);
  char *shown = xcharalloc(name_dir + base_len + 1);
  memcpy(shown, dst_name, name_dir);
  memcpy(shown + name_dir, rel_base, base_len + 1);
  return shown;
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
  if (status == FORCE_LINK_FAILED) {
    error(0, errno, _("cannot create hard link %s to %s"), quoteaf_n(0, dst_name),
          quoteaf_n(1, src_name));
    return false;
  }
  if (status == FORCE_LINK_REPLACED && verbose)
    printf(_("removed %s\n"), quoteaf(dst_name));
  return true;
}

// ---------------------------------------------------------------------------
// The per-file worker, in phases.
// ---------------------------------------------------------------------------

namespace {

// How a phase of copy_internal ends: the next phase runs (go_on); the call
// ends now with true (done) or false (failed, after a diagnostic); or the
// call fails through the undo path (undo), which takes back what this call
// did before the destination was made.  Every failure is reported where it
// happens, so no phase leaves errno for the driver to read.
enum class phase { go_on, done, failed, undo };

// The working state of one copy_internal call, handed from phase to phase.
struct copy_state {
  // The call's arguments (see copy_internal in copy.hpp).
  const char *src_name;
  int dst_fd;
  const char *dst_rel;
  const char *dst_name;
  const struct stat *parent;
  struct dir_list *ancestors;
  const struct cp_options *x;
  bool command_line_arg;
  bool *first_dir_created_per_command_line_arg;
  bool *copy_into_self;
  bool *rename_succeeded;
  struct copy_dest *dest;
  // The destination is known not to exist: the argument at first, set when
  // the destination was found missing, moved aside or removed.
  bool new_dst;
  // Starts as x->rename_errno; in move mode the first rename's outcome;
  // EEXIST once the destination is known to exist.
  int rename_errno;

  // The source's status, all zero when it was not taken (have_src_sb
  // false: nothing may then use it), and its mode.
  struct stat src_sb = {};
  bool have_src_sb = false;
  mode_t src_mode = 0;
  // The existing destination's status; have_dst_lstat says it was taken
  // without following a final symbolic link.
  struct stat dst_sb = {};
  bool have_dst_lstat = false;
  // Whether this file's symbolic link is followed.
  bool dereference = false;
  // The backup's name as messages show it (beside DST_NAME), for the
  // verbose lines and the undo path, and relative to dst_fd; both freed by
  // the driver.
  char *dst_backup = nullptr;
  char *dst_backup_rel = nullptr;
  // Whether the file now at DST_NAME is one this call created: only that
  // one may be replaced by the un-backup.
  bool dst_created = false;
  // The source, when it is opened before the destination is backed up or
  // removed; closed by the driver unless copy_reg takes it over.
  struct copy_source source = {-1, {}};
  // An earlier copy of the same source in this run, which the destination
  // becomes a hard link to.
  char *earlier_file = nullptr;
  // The creation mode, the bits left out of it until owner and mode are
  // final, and the mode to restore at the end (restore_dst_mode).
  mode_t dst_mode_bits = 0;
  mode_t omitted_permissions = 0;
  mode_t dst_mode = 0;
  bool restore_dst_mode = false;
  // The result of a directory's entries; true for everything else.
  bool delayed_ok = true;
  bool copied_as_regular = false;
  bool dest_is_symlink = false;
};

// Takes, beside the source opened ahead, the descriptor that the new
// destination will need, so that a process short of descriptors fails
// before it backs up or removes the file it was to replace.  False after
// "cannot create regular file %s".
bool reserve_descriptor(copy_state &s) {
  s.source.reserved = fcntl(s.source.fd, F_DUPFD_CLOEXEC, 0);
  if (s.source.reserved < 0) {
    error(0, errno, _("cannot create regular file %s"), quoteaf(s.dst_name));
    return false;
  }
  return true;
}

// Examining the source.  Needs the call's arguments.  In move mode first
// tries the rename that replaces nothing (unless the caller already tried
// one); then takes the source's status where anything below uses it,
// refuses a directory without recursion and skips a top-level source named
// twice.  Sets rename_errno, new_dst (and *rename_succeeded) in move mode,
// have_src_sb, src_sb, src_mode and dereference.  failed after "cannot stat
// %s" or "omitting directory %s"; done after "warning: source file %s
// specified more than once" (nothing copied).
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

// Examining the destination, for a call whose destination may exist (new_dst
// false).  Takes its status, without following a final symbolic link
// wherever what replaces the destination (rather than writes through it)
// looks at the name itself; not at all for a move that is not to replace
// anything.  An existing destination sets dst_sb, have_dst_lstat and
// rename_errno (EEXIST); a missing one sets new_dst.  failed after "cannot
// stat %s".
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

// Checking an existing destination (rename_errno EEXIST, dst_sb its
// status): that it is not the source itself, update mode, the prompts and
// the replace rules.  done when nothing is to be done or the user declined
// (*rename_succeeded set where a move is skipped), failed after "%s and %s
// are the same file" or a message of skip_if_up_to_date or
// check_replace_rules; go_on when the destination is to be replaced.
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
      printf(_("removed %s\n"), quoteaf(s.dst_name));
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
    error(0, s.rename_errno, _("cannot move %s to %s"), quoteaf_n(0, s.src_name),
          quoteaf_n(1, s.dst_name));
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

// Creating by type, once the destination name is free or may be written:
// computes the creation mode (dst_mode_bits, omitted_permissions), sets
// the process's creation context, then makes a directory, a link, a copy
// of the data, a fifo, a special file or a copy of a symbolic link.
// failed after the creation context could not be set (nothing undone);
// undo after the failure of any creation step (reported, by the step or
// here); go_on once the destination exists.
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

bool copy_internal(const char *src_name, int dst_dirfd, const char *dst_relname,
                   const char *dst_name, bool new_dst, const struct stat *parent,
                   struct dir_list *ancestors, const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded, struct copy_dest *dest) {
  if (dest)
    dest->fd = -1;
  copy_state s{.src_name = src_name,
               .dst_fd = dst_dirfd,
               .dst_rel = dst_relname,
               .dst_name = dst_name,
               .parent = parent,
               .ancestors = ancestors,
               .x = x,
               .command_line_arg = command_line_arg,
               .first_dir_created_per_command_line_arg = first_dir_created_per_command_line_arg,
               .copy_into_self = copy_into_self,
               .rename_succeeded = rename_succeeded,
               .dest = dest,
               .new_dst = new_dst,
               .rename_errno = x->rename_errno};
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

// Pairs of file systems (source's, destination's) that refused a clone of
// their own accord (ERR): they are not asked again in the run.  A clone
// that worked says nothing about the next file (one with copy-on-write
// turned off is refused), so no success is kept.  A run copies between
// few file systems; the oldest entry makes room for a new one.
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

bool clone_ahead(struct copy_source *source, dev_t dst_dev, const char *src_name, int dst_dirfd,
                 const char *dst_relname, const char *dst_name) {
  source->clone_fd = -1;
  source->clone_name = nullptr;
  int err;
  if (const clone_pair *p = known_pair(source->st.st_dev, dst_dev)) {
    err = p->err;
  } else {
    char *temp;
    unique_fd made(create_staged_at(dst_dirfd, dst_relname, &temp));
    if (!made)
      return true;
    if (clone_file(made.get(), source->fd) == 0) {
      source->clone_fd = made.release();
      source->clone_name = temp;
      return true;
    }
    err = errno;
    (void)unlinkat(dst_dirfd, temp, 0);
    free(temp);
    if (refusal_of_file_systems(err))
      remember_pair(source->st.st_dev, dst_dev, err);
  }
  clone_failed(err, src_name, dst_name);
  return false;
}

void discard_clone(struct copy_source *source, int dst_dirfd) {
  if (source->clone_fd < 0)
    return;
  (void)unlinkat(dst_dirfd, source->clone_name, 0);
  free(source->clone_name);
  source->clone_name = nullptr;
  (void)close(source->clone_fd);
  source->clone_fd = -1;
}

namespace {

// A close that failed: on Linux one that a signal interrupted (EINTR)
// has closed the descriptor all the same, and lost nothing.
bool close_failed(int fd) {
  return close(fd) < 0 && errno != EINTR;
}

// The closing steps of copy_reg: a failed close of a written file is an
// error of its own.
bool close_source(unique_fd source, const char *src_name, bool ok) {
  if (close_failed(source.release())) {
    error(0, errno, _("failed to close %s"), quoteaf(src_name));
    ok = false;
  }
  return ok;
}

bool close_both(unique_fd dest, unique_fd source, const char *src_name, const char *dst_name,
                bool ok) {
  if (close_failed(dest.release())) {
    error(0, errno, _("failed to close %s"), quoteaf(dst_name));
    ok = false;
  }
  return close_source(std::move(source), src_name, ok);
}

// Removes NAME (relative to DIR_FD) while it still is the file ST
// describes; prints nothing.
bool unlink_if_same(int dir_fd, const char *name, const struct stat &st) {
  struct stat now;
  return fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, st) &&
         unlinkat(dir_fd, name, 0) == 0;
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

namespace {

// The working state of one copy_reg call, handed from phase to phase.
// Each phase that fails has reported why, closes what is open (with
// close_source or close_both, which report a failed close) and returns
// false; errno then means nothing to the caller.
struct reg_copy {
  // The call's arguments (see copy_reg in copy.hpp).
  const char *src_name;
  int dst_fd;
  const char *dst_rel;
  const char *dst_name;
  const struct cp_options *x;
  mode_t dst_mode;
  mode_t omitted_permissions;
  bool *new_dst;
  const struct stat *src_sb;
  bool *dst_created;
  struct copy_dest *dest_out;

  // The source's mode, less the set-id and sticky bits when the owner
  // could not be given.
  mode_t src_mode;
  // Cleared once a clone has given the destination its data.
  bool data_copy_required;
  // The source, open, and its status at open.
  unique_fd source;
  // A descriptor kept for the destination until it is created.
  unique_fd reserved;
  struct stat src_open_sb;
  // The new file that clone_ahead made, under its temporary name, or -1.
  int clone_fd = -1;
  char *clone_name = nullptr;
  // The destination, open, and its status once opened (sb).
  unique_fd dest{};
  struct stat sb = {};
  int dest_errno = 0;
  // The destination is a file this call created, and sb still shows its
  // mode: nothing here has changed it since.
  bool mode_as_created = false;
  // The file at DST_NAME is one this call created by that name.
  bool made_here = false;
  // The copy's buffer, freed when the call returns.
  std::unique_ptr<char, decltype(&free)> buf_alloc{nullptr, free};
  // False once a finishing step failed that does not end the call at once.
  bool return_val = true;
};

// Opening an existing destination (*new_dst false) for writing, truncated
// when the data is to be copied, and relabelling it.  When it cannot be
// opened and unlink_dest_after_failed_open asks for it, removes the name
// instead ("removed %s" when verbose), sets *new_dst and the creation
// context for the new file.  Leaves dest and dest_errno for
// create_destination.  False after the failed relabelling that must not
// fail, "cannot remove %s", or a context failure, with what was open
// closed.
bool open_existing_destination(reg_copy &r) {
  const struct cp_options *x = r.x;
  int flags = O_WRONLY | O_CLOEXEC | (r.data_copy_required ? O_TRUNC : 0);
  r.dest.reset(openat_safer(r.dst_fd, r.dst_rel, flags));
  r.dest_errno = errno;

  if ((x->set_security_context || x->preserve_security_context) && r.dest) {
    if (!set_file_security_ctx(r.dst_name, x->preserve_security_context, false, x) &&
        x->require_preserve_context)
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  }

  if (!r.dest && x->unlink_dest_after_failed_open) {
    if (unlinkat(r.dst_fd, r.dst_rel, 0) != 0) {
      error(0, errno, _("cannot remove %s"), quoteaf(r.dst_name));
      return close_source(std::move(r.source), r.src_name, false);
    }
    if (x->verbose)
      printf(_("removed %s\n"), quoteaf(r.dst_name));
    *r.new_dst = true;
    if (x->set_security_context &&
        !set_process_security_ctx(r.src_name, r.dst_name, r.dst_mode, true, x))
      return close_source(std::move(r.source), r.src_name, false);
  }
  return true;
}

// Putting the new file that clone_ahead made (clone_fd, which already
// holds the data) at DST_NAME, where the old file was backed up or
// removed: a rename that replaces nothing, as the exclusive create would
// not.  Then its mode, as the create would have given it, and its context.
// Sets dest, made_here (and *dst_created), and clears data_copy_required.
// False after "cannot create regular file %s", with the file removed, or a
// context failure that must not be, with what was open closed; nothing
// else fails.
bool place_clone(reg_copy &r) {
  const struct cp_options *x = r.x;
  unique_fd made(std::exchange(r.clone_fd, -1));
  std::unique_ptr<char, decltype(&free)> temp(std::exchange(r.clone_name, nullptr), free);
  if (!*r.new_dst || renameat2(r.dst_fd, temp.get(), r.dst_fd, r.dst_rel, RENAME_NOREPLACE) != 0) {
    int err = *r.new_dst ? errno : EEXIST;
    (void)unlinkat(r.dst_fd, temp.get(), 0);
    error(0, err, _("cannot create regular file %s"), quoteaf(r.dst_name));
    return close_source(std::move(r.source), r.src_name, false);
  }
  r.dest = std::move(made);
  r.made_here = true;
  if (r.dst_created)
    *r.dst_created = true;
  r.data_copy_required = false;
  mode_t mode = r.dst_mode & ~r.omitted_permissions & ~cached_umask();
  if (mode != (S_IRUSR | S_IWUSR))
    (void)fchmod(r.dest.get(), mode);
  r.mode_as_created = true;
  if ((x->set_security_context || x->preserve_security_context) &&
      !set_file_security_ctx(r.dst_name, x->preserve_security_context, false, x) &&
      x->require_preserve_context)
    return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  return true;
}

// Creating the destination where *new_dst says there is none (or taking
// the caller's file from dest_out->into), not through a dangling symbolic
// link unless open_dangling_dest_symlink says so; a destination that
// vanished after it was examined is created afresh.  Then its status into
// sb.  Sets dest, mode_as_created, made_here (and *dst_created); clears
// omitted_permissions for a file that existed.  False after "not writing
// through dangling symlink %s", "cannot create regular file %s" or "cannot
// fstat %s", with what was open closed.
bool create_destination(reg_copy &r) {
  const struct cp_options *x = r.x;
  if (0 <= r.clone_fd && !place_clone(r))
    return false;
  while (true) {
    // The clone put in place is the new file.
    if (r.made_here)
      break;
    if (*r.new_dst) {
      int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      int into = r.dest_out ? std::exchange(r.dest_out->into, -1) : -1;
      // The descriptor kept for this file goes back just before it is made.
      r.reserved.reset();
      r.dest.reset(0 <= into ? into
                             : openat_safer(r.dst_fd, r.dst_rel, flags,
                                            r.dst_mode & ~r.omitted_permissions));
      r.dest_errno = errno;
      r.mode_as_created = static_cast<bool>(r.dest);
      r.made_here = r.dest && into < 0;
      if (r.made_here && r.dst_created)
        *r.dst_created = true;

      // A symbolic link in the destination's place that points nowhere:
      // writing through it would create a file elsewhere.
      struct stat dangling_link_sb;
      if (!r.dest && r.dest_errno == EEXIST && !x->move_mode &&
          fstatat(r.dst_fd, r.dst_rel, &dangling_link_sb, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(dangling_link_sb.st_mode)) {
        if (x->open_dangling_dest_symlink) {
          r.dest.reset(openat_safer(r.dst_fd, r.dst_rel, O_WRONLY | O_CREAT | O_CLOEXEC,
                                    r.dst_mode & ~r.omitted_permissions));
          r.dest_errno = errno;
        } else {
          error(0, 0, _("not writing through dangling symlink %s"), quoteaf(r.dst_name));
          return close_source(std::move(r.source), r.src_name, false);
        }
      }

      // "dir/" names a directory that cannot be a regular file.
      size_t len = strlen(r.dst_name);
      if (!r.dest && r.dest_errno == EISDIR && len && r.dst_name[len - 1] == '/')
        r.dest_errno = ENOTDIR;
    } else {
      r.omitted_permissions = 0;
    }

    if (r.dest)
      break;
    // The destination vanished after it was examined: create it afresh.
    if (r.dest_errno == ENOENT && !*r.new_dst && !x->move_mode) {
      *r.new_dst = true;
      continue;
    }
    error(0, r.dest_errno, _("cannot create regular file %s"), quoteaf(r.dst_name));
    return close_source(std::move(r.source), r.src_name, false);
  }

  if (fstat(r.dest.get(), &r.sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(r.dst_name));
    return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  }
  return true;
}

// Cloning the data, where it is to be copied and reflink_mode allows: a
// clone clears data_copy_required.  False after a clone that reflink_mode
// requires failed (reported by clone_step), with the empty file made for
// it removed while the name still shows it (*dst_created cleared), and
// both closed.
bool clone_data(reg_copy &r) {
  if (!r.data_copy_required)
    return true;
  switch (clone_step(r.dest.get(), &r.sb, r.source.get(), &r.src_open_sb, r.x->reflink_mode,
                     r.src_name, r.dst_name)) {
  case clone_outcome::cloned:
    r.data_copy_required = false;
    break;
  case clone_outcome::failed:
    // The empty file made for the clone is no copy of anything: it goes,
    // while the name still shows it, and the caller's backup (if any)
    // comes back to a free name.
    if (r.made_here && unlink_if_same(r.dst_fd, r.dst_rel, r.sb) && r.dst_created)
      *r.dst_created = false;
    return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  case clone_outcome::refused:
    break;
  }
  return true;
}

// The size of the copy's buffer: the destination's preferred I/O size;
// without holes to look for (MAKE_HOLES false), a larger one that suits
// both files, cut down to what a small regular source needs.
size_t copy_buffer_size(const reg_copy &r, size_t buf_alignment, bool make_holes) {
  size_t buf_size = io_blksize(r.sb);
  // Without holes to look for, a larger buffer that suits both files costs
  // fewer system calls.
  if (!make_holes) {
    size_t blcm_max = static_cast<size_t>(off_max) - buf_alignment;
    size_t blcm = buffer_lcm(io_blksize(r.src_open_sb), buf_size, blcm_max);
    if (S_ISREG(r.src_open_sb.st_mode) && r.src_open_sb.st_size < static_cast<off_t>(buf_size))
      buf_size = r.src_open_sb.st_size + 1;
    buf_size += blcm - 1;
    buf_size -= buf_size % blcm;
    if (buf_size == 0 || blcm_max < buf_size)
      buf_size = blcm;
  }
  return buf_size;
}

// Copying the data, where data_copy_required still says so: a sparse
// source by its extent map, else by where lseek finds data, else (and for
// every other source) by reading it all, leaving holes as sparse_mode
// says.  Allocates buf_alloc.  False after a failure of the copy (reported
// by it) or "failed to extend %s", with both closed.
bool copy_data(reg_copy &r) {
  if (!r.data_copy_required)
    return true;
  const struct cp_options *x = r.x;
  const struct stat &src_open_sb = r.src_open_sb;
  size_t buf_alignment = getpagesize();
  size_t hole_size = st_blksize_usable(r.sb);

  bool sparse_src = is_probably_sparse(&src_open_sb);
  bool make_holes = false;
  if (S_ISREG(r.sb.st_mode)) {
    if (x->sparse_mode == SPARSE_ALWAYS)
      make_holes = true;
    if (x->sparse_mode == SPARSE_AUTO && sparse_src)
      make_holes = true;
  }
  size_t buf_size = copy_buffer_size(r, buf_alignment, make_holes);

  // A source that fits in the buffer is read at once: there is no
  // sequence of reads to advise on.
  if (!(S_ISREG(src_open_sb.st_mode) && src_open_sb.st_size < static_cast<off_t>(buf_size)))
    fdadvise(r.source.get(), 0, 0, FADVISE_SEQUENTIAL);

  r.buf_alloc.reset(static_cast<char *>(xmalloc(buf_size + buf_alignment)));
  char *buf = static_cast<char *>(ptr_align(r.buf_alloc.get(), buf_alignment));

  // A sparse source is copied by its extent map, else by where lseek finds
  // data, else by reading it all and looking for zeros.
  bool normal_copy_required = true;
  if (sparse_src) {
    enum Sparse_type mode = make_holes ? x->sparse_mode : SPARSE_NEVER;
    bool copied =
        extent_copy(r.source.get(), r.dest.get(), buf, buf_size, hole_size, src_open_sb.st_size,
                    mode, r.src_name, r.dst_name, &normal_copy_required);
    if (!copied && normal_copy_required)
      copied = lseek_copy(r.source.get(), r.dest.get(), buf, buf_size, hole_size, &src_open_sb,
                          mode, r.src_name, r.dst_name, &normal_copy_required);
    if (copied)
      normal_copy_required = false;
    else if (!normal_copy_required)
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  }

  if (normal_copy_required) {
    off_t n_read;
    bool wrote_hole_at_eof;
    if (!sparse_copy(r.source.get(), r.dest.get(), buf, buf_size, make_holes ? hole_size : 0,
                     x->sparse_mode == SPARSE_ALWAYS, r.src_name, r.dst_name, UINTMAX_MAX, &n_read,
                     &wrote_hole_at_eof))
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    if (wrote_hole_at_eof && ftruncate(r.dest.get(), n_read) < 0) {
      error(0, errno, _("failed to extend %s"), quoteaf(r.dst_name));
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    }
  }
  return true;
}

// Finishing the open destination: times, owner, extended attributes and
// permissions as X says, all through its descriptor.  A failure that
// ends the call at once ("preserving times for %s" when required, or
// set_owner's) closes both and returns false; the others ("preserving
// permissions for %s", the permission layer's and copy_attr's, each only
// where required) clear return_val and return true.
bool finish_regular(reg_copy &r) {
  const struct cp_options *x = r.x;
  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {get_stat_atime(r.src_sb), get_stat_mtime(r.src_sb)};
    if (fdutimens(r.dest.get(), r.dst_name, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quoteaf(r.dst_name));
      if (x->require_preserve)
        return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    }
  }

  if (x->preserve_ownership && !same_owner_and_group(*r.src_sb, r.sb)) {
    switch (set_owner(x, r.dst_name, r.dest.get(), r.src_sb, *r.new_dst, &r.sb)) {
    case SET_OWNER_FAILED:
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    case SET_OWNER_TOLERATED:
      r.src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
      break;
    }
  }

  if (x->preserve_xattr) {
    bool access_changed = false;
    if (!(r.sb.st_mode & S_IWUSR) && geteuid() != 0)
      access_changed = fchmod_or_lchmod(r.dest.get(), r.dst_name, S_IRUSR | S_IWUSR) == 0;
    if (!copy_attr(r.src_name, r.source.get(), r.dst_name, r.dest.get(), x) &&
        x->require_preserve_xattr)
      r.return_val = false;
    if (access_changed) {
      (void)fchmod_or_lchmod(r.dest.get(), r.dst_name, r.dst_mode & ~r.omitted_permissions);
      r.mode_as_created = false;
    }
  }

  set_author(r.dst_name, r.dest.get(), r.src_sb);

  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(r.src_name, r.source.get(), r.dst_name, r.dest.get(), r.src_mode) != 0 &&
        x->require_preserve)
      r.return_val = false;
  } else if (x->set_mode) {
    // A file created here already has the mode asked for, unless the
    // create left bits out (special bits, omitted permissions) or the
    // umask or the directory's default ACL took some: only then is there
    // anything to set.
    bool has_mode = r.mode_as_created && (r.sb.st_mode & CHMOD_MODE_BITS) == x->mode;
    if (!has_mode && set_acl(r.dst_name, r.dest.get(), x->mode) != 0)
      r.return_val = false;
  } else if (x->explicit_no_preserve_mode && *r.new_dst) {
    if (set_acl(r.dst_name, r.dest.get(), MODE_RW_UGO & ~cached_umask()) != 0)
      r.return_val = false;
  } else if (r.omitted_permissions) {
    r.omitted_permissions &= ~cached_umask();
    if (r.omitted_permissions && fchmod_or_lchmod(r.dest.get(), r.dst_name, r.dst_mode) != 0) {
      error(0, errno, _("preserving permissions for %s"), quoteaf(r.dst_name));
      if (x->require_preserve)
        r.return_val = false;
    }
  }
  return true;
}

// The end of a copy_reg call that got this far: the destination's
// descriptor goes to the caller that asked for it (on success, once the
// source is closed), or is closed with the source.  The call's result.
bool hand_over_or_close(reg_copy &r) {
  if (r.dest_out && r.return_val) {
    // The caller goes on with the file through its descriptor, and closes
    // it.
    if (!close_source(std::move(r.source), r.src_name, true)) {
      (void)close(r.dest.release());
      return false;
    }
    r.dest_out->fd = r.dest.release();
    r.dest_out->st = r.sb;
    return true;
  }
  return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, r.return_val);
}

} // namespace

bool copy_reg(const char *src_name, int dst_dirfd, const char *dst_relname, const char *dst_name,
              const struct cp_options *x, mode_t dst_mode, mode_t omitted_permissions,
              bool *new_dst, const struct stat *src_sb, bool *dst_created,
              struct copy_dest *dest_out, struct copy_source *opened) {
  if (dst_created)
    *dst_created = false;
  if (dest_out)
    dest_out->fd = -1;

  struct copy_source here;
  if (!opened) {
    if (!open_source(src_name, x, src_sb, &here))
      return false;
    opened = &here;
  }
  reg_copy r{.src_name = src_name,
             .dst_fd = dst_dirfd,
             .dst_rel = dst_relname,
             .dst_name = dst_name,
             .x = x,
             .dst_mode = dst_mode,
             .omitted_permissions = omitted_permissions,
             .new_dst = new_dst,
             .src_sb = src_sb,
             .dst_created = dst_created,
             .dest_out = dest_out,
             .src_mode = src_sb->st_mode,
             .data_copy_required = x->data_copy_required,
             .source = unique_fd(std::exchange(opened->fd, -1)),
             .reserved = unique_fd(std::exchange(opened->reserved, -1)),
             .src_open_sb = opened->st,
             .clone_fd = std::exchange(opened->clone_fd, -1),
             .clone_name = std::exchange(opened->clone_name, nullptr)};

  if (!*new_dst && !open_existing_destination(r))
    return false;
  if (!create_destination(r) || !clone_data(r) || !copy_data(r) || !finish_regular(r))
    return false;
  return hand_over_or_close(r);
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

// ---------------------------------------------------------------------------
// Recursive directory copy.
// ---------------------------------------------------------------------------

bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors) {
  for (; ancestors; ancestors = ancestors->parent)
    if (ancestors->ino == sb->st_ino && ancestors->dev == sb->st_dev)
      return true;
  return false;
}

bool copy_dir(const char *src_name_in, int dst_dirfd, const char *dst_rel_in,
              const char *dst_name_in, bool new_dst, const struct stat *src_sb,
              struct dir_list *ancestors, const struct cp_options *x,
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
    char *dst_rel = file_name_concat(dst_rel_in, namep, nullptr);
    bool first_dir_created = *first_dir_created_per_command_line_arg;
    bool local_copy_into_self;

    ok &= copy_internal(src_name, dst_dirfd, dst_rel, dst_name, new_dst, src_sb, ancestors,
                        &non_command_line_options, false, &first_dir_created, &local_copy_into_self,
                        nullptr);
    *copy_into_self |= local_copy_into_self;
    free(dst_rel);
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
