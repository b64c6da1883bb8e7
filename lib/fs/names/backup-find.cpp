/*
 * Computes a backup name without renaming anything; a null result ends the process.
 */
#include <fcntl.h>

#include "backupfile.hpp"
#include "xalloc-die.hpp"

char *find_backup_file_name(char const *file, enum backup_type backup_type) {
  char *name = backupfile_internal(AT_FDCWD, file, backup_type, false);
  if (!name)
    xalloc_die();
  return name;
}
