// Staging: a copy made under a hidden name beside its destination (or in
// another directory on its file system), finished there, and then put in
// the destination's place in one step, so that whoever opens the
// destination meanwhile finds the old file or the new one, whole.  The
// file is the staged file, its name the staged name.  A front end checks
// the destination with check_staged_destination, makes the file with
// copy_to_staged, finishes it through its descriptor, and puts it in
// place with replace_with_staged, reporting the outcome with
// staged_placed; the functions below the first three say so in full.
//
// create_staged(DEST, &STAGED) creates an empty regular file with mode
// 0600 (less the umask) in DEST's directory under a fresh name
//   DIR/.BASE.install-XXXXXX
// where BASE is DEST's last component, cut when the whole name would
// exceed the directory's name limit, and XXXXXX six random letters and
// digits.  It returns the file's descriptor (read-write, close-on-exec)
// and sets *STAGED to the name in new storage (the caller frees it), or
// returns -1 with errno: ENOTDIR for a DEST that ends in a slash, EISDIR
// for one that has no last component, otherwise the create's own.
//   usr/bin/prog => usr/bin/.prog.install-a8Zq0c   (a 250-byte name is cut)
// create_staged_at(DIR_FD, DEST, &STAGED) is the same with DEST relative
// to the directory open as DIR_FD (any descriptor, O_PATH included;
// AT_FDCWD: the working directory), and *STAGED relative to it too.
//   prog => .prog.install-a8Zq0c
//
// replace_with_staged(STAGED_DIR_FD, STAGED, DEST_DIR_FD, DEST,
// BACKUP_TYPE, &BACKUP) renames STAGED, a name relative to the directory
// open as STAGED_DIR_FD (on the same file system), over DEST, whose
// directory is open as DEST_DIR_FD: every step reaches DEST through that
// descriptor, by its last component.  With a BACKUP_TYPE other than
// no_backups and a file at DEST, the two are exchanged in one step and
// what DEST held is then renamed from STAGED to DEST's backup name (as
// backup_file_rename names it, in DEST's directory), which *BACKUP
// receives in new storage, with DEST's directory part in front (the
// caller frees it; null when nothing was kept); should that rename fail,
// the exchange is undone.  Where the file system cannot exchange, DEST is
// renamed to its backup first and STAGED then renamed over it, so that
// DEST is briefly missing.  The result, and the errno that comes with it:
//   staged::replaced        DEST is the new file; errno is unspecified.
//   staged::backup_failed   nothing has changed, STAGED is still the new
//                           file; errno is the backup's: of the rename to
//                           the backup name, or of finding that name (the
//                           directory scan, EEXIST when every fresh name
//                           was taken).
//   staged::rename_failed   the same; errno is the rename's (or the
//                           exchange's, when it failed for another reason
//                           than that the file system cannot exchange).
//   staged::restore_failed  errno is the undo's, which failed: after an
//                           exchange DEST is the new file and the old one
//                           is at STAGED (*BACKUP null); otherwise the old
//                           one is at *BACKUP and the new one still at
//                           STAGED.
#pragma once

#include "backupfile.hpp"
#include "copy.hpp"

enum class staged { replaced, backup_failed, rename_failed, restore_failed };

[[nodiscard]] int create_staged(char const *dest, char **staged_name);
[[nodiscard]] int create_staged_at(int dir_fd, char const *dest, char **staged_name);
[[nodiscard]] staged replace_with_staged(int staged_dir_fd, char const *staged_name,
                                         int dest_dir_fd, char const *dest,
                                         enum backup_type backup_type, char **backup);

// How copy_to_staged makes the staged file, when the caller needs a say in
// it (to record its name, say, where a signal handler can find it): as
// create_staged_at(DIR_FD, DST_RELNAME, STAGED_NAME) does, with ARG the
// caller's own.
using staged_creator = int (*)(void *arg, int dir_fd, const char *dst_relname, char **staged_name);

// Copies SRC_NAME (status SRC_SB, from check_staged_destination) into a new
// staged file for the destination DST_RELNAME, made in the directory DIR_FD
// (the destination's own, or another on its file system) by CREATE (null:
// create_staged_at), in the security context DST_NAME would get.  The copy
// is made as copy makes one, with no backup, no verbose line and no record
// among the files this run made: staged_placed does those once the file is
// in place.  True with *STAGED_NAME the file's name in DIR_FD (new
// storage; the caller frees it and removes the file when it is not put in
// place) and MADE holding its descriptor and status (see copy_dest).  False
// after "cannot create regular file %s" (DST_NAME; *STAGED_NAME null), or
// after copy's message, with *STAGED_NAME set when the file was made: the
// caller removes it.  Messages name DST_NAME.
[[nodiscard]] bool copy_to_staged(const char *src_name, const struct stat *src_sb, int dir_fd,
                                  const char *dst_relname, const char *dst_name,
                                  const struct cp_options *x, staged_creator create,
                                  void *create_arg, char **staged_name, struct copy_dest *made);

// Gives the regular file open as *FD (status *ST) the name NAME in the
// directory DIR_FD, on the same file system: a link made through its
// descriptor (or its name in /proc).  Where no link can be made (the file
// has no name left to link, or the file system makes none), a copy of its
// data made there, mode 0600, replaces *FD (which is closed) and *ST.
// False after "cannot create regular file %s", naming SHOWN, with *FD as
// it was.
[[nodiscard]] bool stage_open_file(int *fd, struct stat *st, int dir_fd, const char *name,
                                   const char *shown);

// The checks that copy makes of SRC_NAME and of an existing destination
// before it replaces it (DST_NAME, the entry DST_RELNAME of DST_DIRFD), for
// a copy that goes to a staged file instead (copy_to_staged) and replaces
// the destination later (replace_with_staged): the source's status and
// the refusal of a directory, the destination's status, the same-file and
// just-created checks, the replace rules, and whether the backup X asks
// for would destroy the source.  Nothing is backed up or removed.  True
// with *SRC_SB the source's status and *DST_EXISTED whether a destination
// was there; false after the message of the check that failed ("cannot
// stat %s", "omitting directory %s", "%s and %s are the same file", the
// replace rules', or "backing up %s might destroy source;  %s not
// copied").  With install's settings (no prompts, no update mode, no
// links) no check skips the copy; a record that would skip it makes the
// result false, without a message.
[[nodiscard]] bool check_staged_destination(const char *src_name, int dst_dirfd,
                                            const char *dst_relname, const char *dst_name,
                                            const struct cp_options *x, struct stat *src_sb,
                                            bool *dst_existed);
// Reports why SRC_NAME cannot be copied to DST_NAME, whose directory could
// not be reached (ERR: why), as copy would have: the source's own failure
// first ("cannot stat %s", "omitting directory %s"), then "cannot create
// regular file %s" where a directory on the way is missing (ENOENT) and
// "cannot stat %s" otherwise.  Returns false.
[[nodiscard]] bool copy_unreachable(const char *src_name, const char *dst_name, int err,
                                    const struct cp_options *x);

// Reports how replace_with_staged ended, with its errno, for the staged
// file STAGED_SHOWN (its name in messages) and the destination DST_NAME:
// nothing and true for staged::replaced; otherwise false after "cannot
// backup %s" (backup_failed), "cannot move %s to %s" (rename_failed) or
// report_unbackup_failure's two lines (restore_failed), which name BACKUP
// as where the replaced file is when it is not null, else STAGED_SHOWN.
[[nodiscard]] bool report_staged(staged result, const char *staged_shown, const char *dst_name,
                                 const char *backup);
// report_staged, then, for a staged file put in place, what copy does for
// a file it made: records ST, the new file's status, among the files this
// run made (X->dest_info), and under X->verbose prints "removed %s" when
// DST_EXISTED and no backup was asked for, and the "SRC -> DST" line with
// BACKUP, the backup's name in messages (or null).
[[nodiscard]] bool staged_placed(staged result, const char *src_name, const char *staged_shown,
                                 const char *dst_name, const char *backup, bool dst_existed,
                                 const struct stat *st, const struct cp_options *x);
