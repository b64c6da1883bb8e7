#include "staged-file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "last-component.hpp"
#include "randint.hpp"
#include "renameat2.hpp"
#include "scoped.hpp"
#include "tempname.hpp"
#include "xmalloc.hpp"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

// What follows the base in a temporary name; the six X become random.
constexpr char temp_tail[] = ".install-XXXXXX";
constexpr size_t temp_tail_len = sizeof temp_tail - 1;

// The longest name the directory DIR_END - DIR names (DIR is the start of
// a buffer whose directory part ends at DIR_END) may hold, or -1.
long directory_name_max(char *dir, char *dir_end) {
  char saved[2] = {dir_end[0], dir_end[1]};
  dir_end[0] = '.';
  dir_end[1] = '\0';
  long name_max = pathconf(dir, _PC_NAME_MAX);
  dir_end[0] = saved[0];
  dir_end[1] = saved[1];
  return name_max;
}

// Claims the temporary name NAME, whose last six characters are "X":
// first with a name drawn from one random source kept for the process
// (the tempname unit seeds a source of its own for every call, which
// costs more than copying a small file), then, should that name be taken,
// through the tempname unit's search.
int create_temporary(char *name) {
  static struct randint_source *source = randint_all_new(nullptr, SIZE_MAX);
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char *xs = name + strlen(name) - 6;
  if (source) {
    for (int i = 0; i < 6; i++)
      xs[i] = letters[randint_genmax(source, sizeof letters - 2)];
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (0 <= fd || errno != EEXIST)
      return fd;
    memset(xs, 'X', 6);
  }
  return gen_tempname_len(name, 0, O_CLOEXEC, GT_FILE, 6);
}

int exchange(char const *a, char const *b) {
  return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

} // namespace

int create_staged(char const *dest, char **temp) {
  char const *base = last_component(dest);
  size_t dirlen = static_cast<size_t>(base - dest);
  size_t baselen = base_len(base);
  if (baselen == 0 || base[baselen]) {
    errno = baselen ? ENOTDIR : EISDIR;
    return -1;
  }
  char *name = xcharalloc(dirlen + 1 + baselen + temp_tail_len + 1);
  for (size_t keep = baselen;;) {
    memcpy(name, dest, dirlen);
    name[dirlen] = '.';
    memcpy(name + dirlen + 1, base, keep);
    memcpy(name + dirlen + 1 + keep, temp_tail, temp_tail_len + 1);
    int fd = create_temporary(name);
    if (0 <= fd) {
      *temp = name;
      return fd;
    }
    // Names seldom come near the limit: it is asked for only when a name
    // turns out to be too long, and the base is then cut to fit.
    long name_max;
    if (errno == ENAMETOOLONG && keep == baselen &&
        0 < (name_max = directory_name_max(name, name + dirlen)) &&
        1 + temp_tail_len < static_cast<size_t>(name_max) &&
        static_cast<size_t>(name_max) - 1 - temp_tail_len < keep) {
      keep = static_cast<size_t>(name_max) - 1 - temp_tail_len;
      continue;
    }
    errno_saver keep_errno;
    free(name);
    return -1;
  }
}

staged replace_with_staged(char const *temp, char const *dest, enum backup_type backup_type,
                           char **backup) {
  *backup = nullptr;
  if (backup_type == no_backups)
    return renameat(AT_FDCWD, temp, AT_FDCWD, dest) == 0 ? staged::replaced : staged::rename_failed;

  if (exchange(temp, dest) == 0) {
    // DEST is the new file; TEMP holds the one it displaced.
    *backup = backupfile_internal(dest, backup_type, true, temp);
    if (*backup)
      return staged::replaced;
    // The backup's error, unless the exchange cannot be undone: then the
    // undo's own.
    int backup_errno = errno;
    if (exchange(temp, dest) != 0)
      return staged::restore_failed;
    errno = backup_errno;
    return staged::backup_failed;
  }
  // Nothing at DEST any more: nothing to keep.
  if (errno == ENOENT)
    return renameat(AT_FDCWD, temp, AT_FDCWD, dest) == 0 ? staged::replaced : staged::rename_failed;
  if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
    return staged::rename_failed;

  // The file system cannot exchange: the backup goes first.
  *backup = backup_file_rename(dest, backup_type);
  if (!*backup && errno != ENOENT)
    return staged::backup_failed;
  if (renameat(AT_FDCWD, temp, AT_FDCWD, dest) == 0)
    return staged::replaced;
  int rename_errno = errno;
  if (*backup) {
    // A file another process put at DEST meanwhile keeps its place.
    if (renameat2(AT_FDCWD, *backup, AT_FDCWD, dest, RENAME_NOREPLACE) != 0)
      return staged::restore_failed;
    free(*backup);
    *backup = nullptr;
  }
  errno = rename_errno;
  return staged::rename_failed;
}
