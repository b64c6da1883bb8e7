#include "backupfile.hpp"

char *backup_file_rename(char const *file, enum backup_type backup_type) {
  return backupfile_internal(file, backup_type, true);
}
