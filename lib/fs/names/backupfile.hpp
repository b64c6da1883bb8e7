// Backup methods and the names of backup files.
//
// backup_type selects how an existing file is kept before it is replaced.
// The enumerator values are part of the copy options record's contract.
//
// Choosing the method (lib/fs/names/backupfile): get_version(CONTEXT, VERSION)
// maps a control word, or an unambiguous abbreviation of one, to its method;
// a null or empty VERSION means numbered_existing_backups.  xget_version
// reads VERSION_CONTROL first (with the context "$VERSION_CONTROL") when
// VERSION is null or empty.  An invalid or ambiguous word is reported with
// the list of valid words and ends the program through argmatch_die.
//
// The suffix (lib/fs/names/backupfile): set_simple_backup_suffix(S) sets
// simple_backup_suffix from S, or from SIMPLE_BACKUP_SUFFIX when S is null;
// a null, empty or slash-containing suffix (other than trailing slashes)
// becomes "~" without a message.
//
// The name (lib/fs/names/backup-find): find_backup_file_name(FILE, TYPE)
// returns FILE's backup name in new storage, ending the program when
// memory runs out.
// backup_file_rename(FILE, TYPE) (lib/fs/names/backup-rename) renames FILE to its
// backup name and returns that name in new storage, or null with errno set
// (ENOENT: FILE is gone).  A simple backup replaces an older one of the same
// name; a numbered backup never replaces anything, even a backup made by a
// competing process at the same moment.  The caller frees the names.  TYPE
// is never no_backups there.  backup_file_renameat(DIR_FD, FILE, TYPE) is
// the same with FILE relative to the directory open as DIR_FD (AT_FDCWD:
// the working directory); the name it returns is relative to DIR_FD too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>

enum backup_type : uint32_t {
  // Never make backups.
  no_backups = 0,
  // Make simple backups: the name plus the simple backup suffix.
  simple_backups = 1,
  // Numbered backups if numbered ones already exist, simple ones otherwise.
  numbered_existing_backups = 2,
  // Always make numbered backups: NAME.~N~.
  numbered_backups = 3
};

// The suffix of simple backups; null until set (it is set on first use).
extern char const *simple_backup_suffix;
void set_simple_backup_suffix(char const *s);

// The control words, null-terminated, and the method of each.
extern char const *const backup_args[];
extern enum backup_type const backup_types[];

[[nodiscard]] enum backup_type get_version(char const *context, char const *version);
[[nodiscard]] enum backup_type xget_version(char const *context, char const *version);

[[nodiscard]] char *find_backup_file_name(char const *file, enum backup_type backup_type);
[[nodiscard]] char *backup_file_rename(char const *file, enum backup_type backup_type);
[[nodiscard]] char *backup_file_renameat(int dir_fd, char const *file,
                                         enum backup_type backup_type);

// The common worker: forms the backup name of FILE (relative to DIR_FD)
// and, when RENAME, renames FILE to it, or FROM when given: a file that
// stands for FILE elsewhere (what an exchange took out of FILE's place),
// relative to FROM_DIR_FD, a directory on FILE's file system.  Returns the
// name in new storage, relative to DIR_FD, or null with errno set (ENOMEM
// included).
[[nodiscard]] char *backupfile_internal(int dir_fd, char const *file, enum backup_type backup_type,
                                        bool rename, char const *from = nullptr,
                                        int from_dir_fd = AT_FDCWD);
