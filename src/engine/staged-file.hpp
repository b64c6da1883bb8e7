// A new file made beside its destination under a hidden temporary name,
// then put in the destination's place in one step, so that whoever opens
// the destination meanwhile finds the old file or the new one, whole.
//
// create_staged(DEST, &TEMP) creates an empty regular file with mode
// 0600 (less the umask) in DEST's directory under a fresh name
//   DIR/.BASE.install-XXXXXX
// where BASE is DEST's last component, cut when the whole name would
// exceed the directory's name limit, and XXXXXX six random letters and
// digits.  It returns the file's descriptor (read-write, close-on-exec)
// and sets *TEMP to the name in new storage (the caller frees it), or
// returns -1 with errno: ENOTDIR for a DEST that ends in a slash, EISDIR
// for one that has no last component.
//   usr/bin/prog => usr/bin/.prog.install-a8Zq0c   (a 250-byte name is cut)
// create_staged_at(DIR_FD, DEST, &TEMP) is the same with DEST relative to
// the directory open as DIR_FD (any descriptor, O_PATH included; AT_FDCWD:
// the working directory), and *TEMP relative to it too.
//   prog => .prog.install-a8Zq0c
//
// replace_with_staged(TEMP_DIR_FD, TEMP, DEST_DIR_FD, DEST, BACKUP_TYPE,
// &BACKUP) renames TEMP, a name relative to the directory open as
// TEMP_DIR_FD (on the same file system), over DEST, whose directory is
// open as DEST_DIR_FD: every step reaches DEST through that descriptor, by
// its last component.  With a BACKUP_TYPE other than no_backups and a
// file at DEST, the two are exchanged in one step and what DEST held is
// then renamed from TEMP to DEST's backup name (as backup_file_rename
// names it, in DEST's directory), which *BACKUP receives in new storage,
// with DEST's directory part in front (the caller frees it; null when
// nothing was kept); should that rename fail, the exchange is undone.
// Where the file system cannot exchange, DEST is renamed to its backup
// first and TEMP then renamed over it, so that DEST is briefly missing.
// Returns staged::replaced, or, with errno: staged::backup_failed (nothing
// has changed, TEMP is still the new file), staged::rename_failed (the
// same), staged::restore_failed, with the errno of the undo that failed
// (after an exchange DEST is the new file and the old one is at TEMP;
// otherwise the old one is at *BACKUP and the new one still at TEMP).
#pragma once

#include "backupfile.hpp"

enum class staged { replaced, backup_failed, rename_failed, restore_failed };

[[nodiscard]] int create_staged(char const *dest, char **temp);
[[nodiscard]] int create_staged_at(int dir_fd, char const *dest, char **temp);
[[nodiscard]] staged replace_with_staged(int temp_dir_fd, char const *temp, int dest_dir_fd,
                                         char const *dest, enum backup_type backup_type,
                                         char **backup);
