/*
 * Reads the directory's status, changes the owner where it differs, then the mode, and finally
 * closes the descriptor. The owner goes first because changing it may clear set-ID bits, which the
 * later chmod puts back.
 */
#include "dirchownmod.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "scoped.hpp"

static int change_owner(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group) {
  if (0 <= fd)
    return fchown(fd, owner, group);
  if (mkdir_mode != static_cast<mode_t>(-1))
    return lchown(dir, owner, group);
  return chown(dir, owner, group);
}

static int change_attributes(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group,
                             mode_t mode, mode_t mode_bits) {
  struct stat st;
  if ((0 <= fd ? fstat(fd, &st) : stat(dir, &st)) != 0)
    return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }

  mode_t dir_mode = st.st_mode;
  // A change of owner may clear the set-user-ID and set-group-ID bits of an
  // executable directory; whether it did is not known without another stat.
  mode_t indeterminate = 0;
  if ((owner != static_cast<uid_t>(-1) && owner != st.st_uid) ||
      (group != static_cast<gid_t>(-1) && group != st.st_gid)) {
    if (change_owner(fd, dir, mkdir_mode, owner, group) != 0)
      return -1;
    if (dir_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
      indeterminate = dir_mode & (S_ISUID | S_ISGID);
  }

  // The XOR finds bits that differ, and indeterminate forces a chmod for set-ID bits that matched
  // before the owner changed. With 02755 on disk, mode 02755 and mode_bits 07777, the masked XOR
  // is 0, yet a group change makes indeterminate 02000, so the chmod runs.
  if (mode_bits & ((dir_mode ^ mode) | indeterminate)) {
    mode_t chmod_mode = mode | (dir_mode & 07777 & ~mode_bits);
    return 0 <= fd ? fchmod(fd, chmod_mode) : chmod(dir, chmod_mode);
  }
  return 0;
}

int dirchownmod(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode,
                mode_t mode_bits) {
  int result = change_attributes(fd, dir, mkdir_mode, owner, group, mode, mode_bits);
  if (0 <= fd) {
    if (result == 0)
      result = close(fd);
    else {
      // Keeps close from replacing the errno of the change that failed.
      errno_saver keep;
      close(fd);
    }
  }
  return result;
}
