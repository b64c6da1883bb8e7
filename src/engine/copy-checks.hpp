// The checks on an existing destination and its backup: the same file,
// the replace rules, the questions, the move's skip, the backup and its
// undo, and the messages that several steps print.  DST_DIRFD and DST_RELNAME, when given, are
// where DST_NAME is reached (its directory's descriptor and the name in it); without them DST_NAME
// is taken relative to the working directory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include "copy.hpp"

// False when copying would destroy the source because both names are the
// same file; *RETURN_NOW says that nothing needs doing at all.
[[nodiscard]] bool same_file_ok(const char *src_name, const struct stat *src_sb,
                                const char *dst_name, const struct stat *dst_sb,
                                const struct cp_options *x, bool *return_now,
                                int dst_dirfd = AT_FDCWD, const char *dst_relname = nullptr);
// The replace rules for the existing DST_NAME (status DST_SB) when SRC_NAME
// (of mode SRC_MODE) is to take its place: a directory and a non-directory
// do not replace each other (except in a move that backs the destination
// up), and a COMMAND_LINE_ARG does not replace a file that another operand
// of this run created.  False after the message that names the rule.
[[nodiscard]] bool check_replace_rules(const char *src_name, mode_t src_mode, const char *dst_name,
                                       const struct stat *dst_sb, const struct cp_options *x,
                                       bool command_line_arg);
// Whether making a simple backup of DST_NAME would overwrite the source,
// whose last component is SRCBASE and whose status is SRC_ST: SRCBASE is
// DST_NAME's last component plus simple_backup_suffix, and DST_NAME plus the
// suffix is that very file.
[[nodiscard]] bool source_is_dst_backup(const char *srcbase, const struct stat *src_st,
                                        const char *dst_name, int dst_dirfd = AT_FDCWD,
                                        const char *dst_relname = nullptr);
// Prints "SRC -> DST", the backup part when BACKUP_DST_NAME is not null,
// and a newline on standard output.
void emit_verbose(const char *src, const char *dst, const char *backup_dst_name);
// Asks on standard error whether to replace DST_NAME; the answer of yesno.
[[nodiscard]] bool overwrite_ok(const struct cp_options *x, const char *dst_name,
                                const struct stat *dst_sb);
// A symbolic link (MODE), a process that writes anything, or a FILE open
// to writing by the effective ids.
[[nodiscard]] bool writable_destination(const char *file, mode_t mode);
// Move mode: the move of DST_NAME is to be skipped silently.
[[nodiscard]] bool abandon_move(const struct cp_options *x, const char *dst_name,
                                const struct stat *dst_sb);
// Whether X follows this file's symbolic link.
[[nodiscard]] bool should_dereference(const struct cp_options *x, bool command_line_arg);
// The messages that more than one step prints, each worded here once.
// "removed %s" on standard output, for a name removed to make room.
void announce_removed(const char *dst_name);
// "cannot create regular file %s", with ERR.
void report_create_failure(int err, const char *dst_name);
// "cannot move %s to %s", with ERR.
void report_move_failure(int err, const char *from, const char *to);
// "cannot backup %s", with ERR.
void report_backup_failure(int err, const char *dst_name);
// "cannot un-backup %s" with ERR, then "the replaced %s is now %s",
// naming KEPT, where the file that DST_NAME held now is.
void report_unbackup_failure(int err, const char *dst_name, const char *kept);

// Whether the backup that X asks for of DST_NAME would take the name of
// SRC_NAME (status SRC_SB), destroying it: true after "backing up %s might
// destroy source;  %s not copied" ("not moved" in move mode).  Never for
// numbered backups.
[[nodiscard]] bool backup_destroys_source(const char *src_name, const struct stat *src_sb,
                                          const char *dst_name, const struct cp_options *x,
                                          int dst_dirfd = AT_FDCWD,
                                          const char *dst_relname = nullptr);
// Renames the existing DST_NAME to its backup name as X->backup_type says,
// before SRC_NAME (status SRC_SB) is copied there.  True when the copy may
// go on: *DST_BACKUP is then the backup's name (the caller frees it),
// relative to DST_DIRFD when that is given, or null when DST_NAME had
// gone.  False after "backing up ... might destroy source" or "cannot
// backup %s".
[[nodiscard]] bool backup_dst(const char *src_name, const struct stat *src_sb, const char *dst_name,
                              const struct cp_options *x, char **dst_backup,
                              int dst_dirfd = AT_FDCWD, const char *dst_relname = nullptr);
// Renames the backup DST_BACKUP back to DST_NAME.  With REPLACE (what is at
// DST_NAME is the failed copy's own file) over whatever is there; otherwise
// only when DST_NAME is free, so that a file another process has put there
// in the meantime survives and the backup keeps its name.  Reports "cannot
// un-backup %s" when the rename fails.  BACKUP_RELNAME, when given, is
// where DST_BACKUP is reached from DST_DIRFD.
void restore_dst_backup(const char *dst_backup, const char *dst_name, bool replace,
                        const struct cp_options *x, int dst_dirfd = AT_FDCWD,
                        const char *backup_relname = nullptr, const char *dst_relname = nullptr);
