// The checks on an existing destination and its backup, beside those the
// programs call (copy.hpp): the questions, the move's skip, the backup and
// its undo.  DST_DIRFD and DST_RELNAME, when given, are where DST_NAME is
// reached (its directory's descriptor and the name in it); without them
// DST_NAME is taken relative to the working directory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include "copy.hpp"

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
