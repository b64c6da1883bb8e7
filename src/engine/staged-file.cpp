#include "staged-file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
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
// a buffer whose directory part ends at DIR_END, relative to DIR_FD) may
// hold, or -1.
long directory_name_max(int dir_fd, char *dir, char *dir_end) {
  char saved[2] = {dir_end[0], dir_end[1]};
  dir_end[0] = '.';
  dir_end[1] = '\0';
  unique_fd fd(openat(dir_fd, dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
  long name_max = fd ? fpathconf(fd.get(), _PC_NAME_MAX) : -1;
  dir_end[0] = saved[0];
  dir_end[1] = saved[1];
  return name_max;
}

// Creates the file NAME relative to the directory *DIR_FD, exclusively.
int create_file_at(char *name, void *dir_fd) {
  return openat(*static_cast<int *>(dir_fd), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                S_IRUSR | S_IWUSR);
}

// Claims the temporary name NAME (relative to DIR_FD), whose last six
// characters are "X": first with a name drawn from one random source kept
// for the process (the tempname unit seeds a source of its own for every
// call, which costs more than copying a small file), then, should that
// name be taken, through the tempname unit's search.
int create_temporary(int dir_fd, char *name) {
  static struct randint_source *source = randint_all_new(nullptr, SIZE_MAX);
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char *xs = name + strlen(name) - 6;
  if (source) {
    for (int i = 0; i < 6; i++)
      xs[i] = letters[randint_genmax(source, sizeof letters - 2)];
    int fd = create_file_at(name, &dir_fd);
    if (0 <= fd || errno != EEXIST)
      return fd;
    memset(xs, 'X', 6);
  }
  return try_tempname_len(name, 0, &dir_fd, create_file_at, 6);
}

int exchange(int a_dir_fd, char const *a, int b_dir_fd, char const *b) {
  return renameat2(a_dir_fd, a, b_dir_fd, b, RENAME_EXCHANGE);
}

// NAME, a name relative to the directory that DEST is in, as relative to
// where DEST is: DEST's directory part, then NAME, in new storage.
//   w/f, f.~1~ => w/f.~1~
char *beside(char const *dest, char *name) {
  size_t dirlen = static_cast<size_t>(last_component(dest) - dest);
  if (!name || !dirlen)
    return name;
  size_t len = strlen(name);
  char *joined = xcharalloc(dirlen + len + 1);
  memcpy(joined, dest, dirlen);
  memcpy(joined + dirlen, name, len + 1);
  free(name);
  return joined;
}

} // namespace

int create_staged(char const *dest, char **temp) {
  return create_staged_at(AT_FDCWD, dest, temp);
}

int create_staged_at(int dir_fd, char const *dest, char **temp) {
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
    int fd = create_temporary(dir_fd, name);
    if (0 <= fd) {
      *temp = name;
      return fd;
    }
    // Names seldom come near the limit: it is asked for only when a name
    // turns out to be too long, and the base is then cut to fit.
    long name_max;
    if (errno == ENAMETOOLONG && keep == baselen &&
        0 < (name_max = directory_name_max(dir_fd, name, name + dirlen)) &&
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

staged replace_with_staged(int temp_dir_fd, char const *temp, int dest_dir_fd, char const *dest,
                           enum backup_type backup_type, char **backup) {
  *backup = nullptr;
  char const *base = last_component(dest);
  auto rename_over = [&] {
    return renameat(temp_dir_fd, temp, dest_dir_fd, base) == 0 ? staged::replaced
                                                               : staged::rename_failed;
  };
  if (backup_type == no_backups)
    return rename_over();

  if (exchange(temp_dir_fd, temp, dest_dir_fd, base) == 0) {
    // DEST is the new file; TEMP holds the one it displaced.
    *backup =
        beside(dest, backupfile_internal(dest_dir_fd, base, backup_type, true, temp, temp_dir_fd));
    if (*backup)
      return staged::replaced;
    // The backup's error, unless the exchange cannot be undone: then the
    // undo's own.
    int backup_errno = errno;
    if (exchange(temp_dir_fd, temp, dest_dir_fd, base) != 0)
      return staged::restore_failed;
    errno = backup_errno;
    return staged::backup_failed;
  }
  // Nothing at DEST any more: nothing to keep.
  if (errno == ENOENT)
    return rename_over();
  if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
    return staged::rename_failed;

  // The file system cannot exchange: the backup goes first.
  char *kept = backup_file_renameat(dest_dir_fd, base, backup_type);
  if (!kept && errno != ENOENT)
    return staged::backup_failed;
  std::unique_ptr<char, decltype(&free)> kept_owner(kept, free);
  if (rename_over() == staged::replaced) {
    *backup = beside(dest, kept_owner.release());
    return staged::replaced;
  }
  int rename_errno = errno;
  // A file another process put at DEST meanwhile keeps its place.
  if (kept && renameat2(dest_dir_fd, kept, dest_dir_fd, base, RENAME_NOREPLACE) != 0) {
    errno_saver keep;
    *backup = beside(dest, kept_owner.release());
    return staged::restore_failed;
  }
  errno = rename_errno;
  return staged::rename_failed;
}
