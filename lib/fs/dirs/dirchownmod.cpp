#include "dirchownmod.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "scoped.hpp"

// The C library has no wrapper for fchmodat2 yet; the kernel has had it
// since 6.6, with the same number on the architectures of the generic table.
#if !defined(SYS_fchmodat2) &&                                                                     \
    (defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__riscv))
#define SYS_fchmodat2 452
#endif

// Changes the mode of the directory that the O_PATH descriptor FD refers
// to: fchmod refuses such a descriptor.
static int chmod_path_fd(int fd, mode_t mode) {
  // Why fchmodat2 cannot do it, should /proc be missing too.
  int missing = EOPNOTSUPP;
#ifdef SYS_fchmodat2
  static bool no_fchmodat2;
  if (no_fchmodat2) {
    missing = ENOSYS;
  } else {
    if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0)
      return 0;
    // An older kernel, or a system-call filter that does not know it.
    if (errno != ENOSYS && errno != EPERM)
      return -1;
    no_fchmodat2 = errno == ENOSYS;
    if (no_fchmodat2)
      missing = ENOSYS;
  }
#endif
  // The descriptor's entry in /proc names the directory itself, never a
  // link that took its name.
  char name[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  if (chmod(name, mode) == 0)
    return 0;
  // No entry for a descriptor that is open: no /proc.  What is missing is
  // a way to change the mode, not the directory.
  if (errno == ENOENT && faccessat(AT_FDCWD, "/proc/self/fd", F_OK, 0) != 0)
    errno = missing;
  return -1;
}

static int change_mode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0)
    return 0;
  return errno == EBADF ? chmod_path_fd(fd, mode) : -1;
}

static int change_owner(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group) {
  // Unlike fchown, this works on an O_PATH descriptor too.
  if (0 <= fd)
    return fchownat(fd, "", owner, group, AT_EMPTY_PATH);
  if (mkdir_mode != DIRCHOWNMOD_NOT_MADE)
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

  if (mode_bits & ((dir_mode ^ mode) | indeterminate)) {
    mode_t chmod_mode = mode | (dir_mode & 07777 & ~mode_bits);
    return 0 <= fd ? change_mode(fd, chmod_mode) : chmod(dir, chmod_mode);
  }
  return 0;
}

int fdchownmod(int fd, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode, mode_t mode_bits) {
  return change_attributes(fd, ".", mkdir_mode, owner, group, mode, mode_bits);
}

int dirchownmod(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode,
                mode_t mode_bits) {
  int result = change_attributes(fd, dir, mkdir_mode, owner, group, mode, mode_bits);
  if (0 <= fd) {
    if (result == 0)
      result = close(fd);
    else {
      errno_saver keep;
      close(fd);
    }
  }
  return result;
}
