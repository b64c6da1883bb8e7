#include <cstdlib>
#include <fcntl.h>

#include "argmatch.hpp"
#include "backupfile.hpp"
#include "xalloc-die.hpp"

char const *const backup_args[] = {"none", "off",      "simple", "never", "existing",
                                   "nil",  "numbered", "t",      nullptr};

enum backup_type const backup_types[] = {
    no_backups,
    no_backups,
    simple_backups,
    simple_backups,
    numbered_existing_backups,
    numbered_existing_backups,
    numbered_backups,
    numbered_backups,
};

enum backup_type get_version(char const *context, char const *version) {
  if (!version || !*version)
    return numbered_existing_backups;
  ptrdiff_t i = __xargmatch_internal(context, version, backup_args, backup_types,
                                     sizeof backup_types[0], argmatch_die);
  // Only an exit routine that returns gets here with a bad word.
  return i < 0 ? no_backups : backup_types[i];
}

enum backup_type xget_version(char const *context, char const *version) {
  if (!version || !*version) {
    version = getenv("VERSION_CONTROL");
    context = "$VERSION_CONTROL";
  }
  return get_version(context, version);
}

char *find_backup_file_name(char const *file, enum backup_type backup_type) {
  char *name = backupfile_internal(AT_FDCWD, file, backup_type, false);
  if (!name)
    xalloc_die();
  return name;
}
