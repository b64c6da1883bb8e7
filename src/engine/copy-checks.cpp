// The checks on an existing destination and its backup.
#include "copy-checks.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "backupfile.hpp"
#include "copy-common.hpp"
#include "file-set.hpp"
#include "filemode.hpp"
#include "gettext.hpp"
#include "last-component.hpp"
#include "progname.hpp"
#include "quotearg.hpp"
#include "renameat2.hpp"
#include "same.hpp"
#include "system.hpp"
#include "write-any-file.hpp"
#include "xmalloc.hpp"
#include "yesno.hpp"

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

void announce_removed(const char *dst_name) {
  printf(_("removed %s\n"), quoteaf(dst_name));
}

void report_create_failure(int err, const char *dst_name) {
  error(0, err, _("cannot create regular file %s"), quoteaf(dst_name));
}

void report_move_failure(int err, const char *from, const char *to) {
  error(0, err, _("cannot move %s to %s"), quoteaf_n(0, from), quoteaf_n(1, to));
}

void report_backup_failure(int err, const char *dst_name) {
  error(0, err, _("cannot backup %s"), quoteaf(dst_name));
}

void report_unbackup_failure(int err, const char *dst_name, const char *kept) {
  error(0, err, _("cannot un-backup %s"), quoteaf(dst_name));
  error(0, 0, _("the replaced %s is now %s"), quoteaf_n(0, dst_name), quoteaf_n(1, kept));
}

bool backup_destroys_source(const char *src_name, const struct stat *src_sb, const char *dst_name,
                            const struct cp_options *x, int dst_dirfd, const char *dst_relname) {
  // A numbered backup never has the source's name, so it cannot destroy it.
  if (x->backup_type == numbered_backups ||
      !source_is_dst_backup(last_component(src_name), src_sb, dst_name, dst_dirfd, dst_relname))
    return false;
  const char *fmt = x->move_mode ? _("backing up %s might destroy source;  %s not moved")
                                 : _("backing up %s might destroy source;  %s not copied");
  error(0, 0, fmt, quoteaf_n(0, dst_name), quoteaf_n(1, src_name));
  return true;
}

bool backup_dst(const char *src_name, const struct stat *src_sb, const char *dst_name,
                const struct cp_options *x, char **dst_backup, int dst_dirfd,
                const char *dst_relname) {
  *dst_backup = nullptr;
  if (backup_destroys_source(src_name, src_sb, dst_name, x, dst_dirfd, dst_relname))
    return false;
  *dst_backup =
      backup_file_renameat(dst_dirfd, dst_relname ? dst_relname : dst_name, x->backup_type);
  // A destination removed in the meantime needs no backup.
  if (!*dst_backup && errno != ENOENT) {
    report_backup_failure(errno, dst_name);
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
    report_unbackup_failure(errno, dst_name, dst_backup);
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
