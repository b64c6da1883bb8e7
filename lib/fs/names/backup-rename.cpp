/*
 * Renames a file to its backup name, relative to the working directory or dir_fd; failure returns
 * null.
 */
#include "backupfile.hpp"

#include <fcntl.h>

char *backup_file_rename(char const *file, enum backup_type backup_type) {
  return backupfile_internal(AT_FDCWD, file, backup_type, true);
}

char *backup_file_renameat(int dir_fd, char const *file, enum backup_type backup_type) {
  return backupfile_internal(dir_fd, file, backup_type, true);
}
