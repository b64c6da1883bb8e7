/*
 * Asks the kernel first, and only when the call or its flags are refused as unsupported repeats
 * the rename as lstatat checks followed by renameat.
 */
#include "renameat2.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "statat.hpp"

namespace {

bool ends_in_slash(const char *name) {
  size_t len = strlen(name);
  return len && name[len - 1] == '/';
}

} // namespace

extern "C" int renameat2(int fd1, char const *src, int fd2, char const *dst,
                         unsigned int flags) noexcept {
  int r = static_cast<int>(syscall(SYS_renameat2, fd1, src, fd2, dst, flags));
  // EINVAL can also mean a rename that is invalid in itself; it then goes on to the checks and
  // renameat below.
  if (r == 0 || (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
    return r;

  // The kernel has no renameat2: emulate it.
  bool dst_missing = false;
  struct stat dst_st;
  if (flags) {
    if (flags & ~RENAME_NOREPLACE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    // EOVERFLOW means the file exists but its status does not fit the structure, so it counts as
    // present.
    if (lstatat(fd2, dst, &dst_st) == 0 || errno == EOVERFLOW) {
      errno = EEXIST;
      return -1;
    }
    if (errno != ENOENT)
      return -1;
    dst_missing = true;
  }

  if (!*src || !*dst || (!ends_in_slash(src) && !ends_in_slash(dst)))
    return renameat(fd1, src, fd2, dst);

  // rename() would ignore a trailing slash on a non-directory; refuse it.
  struct stat src_st;
  if (lstatat(fd1, src, &src_st) != 0)
    return -1;
  if (dst_missing) {
    if (!S_ISDIR(src_st.st_mode)) {
      errno = ENOENT;
      return -1;
    }
  } else if (lstatat(fd2, dst, &dst_st) != 0) {
    // A directory may take a new name written with a slash: renaming d to new/ goes on to
    // renameat.
    if (errno != ENOENT || !S_ISDIR(src_st.st_mode))
      return -1;
  } else if (!S_ISDIR(dst_st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  } else if (!S_ISDIR(src_st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return renameat(fd1, src, fd2, dst);
}
