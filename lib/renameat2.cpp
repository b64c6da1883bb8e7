#include "renameat2.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "statat.hpp"

extern "C" int renameat2(int fd1, const char *src, int fd2, const char *dst,
                         unsigned int flags) noexcept {
  int ret = static_cast<int>(syscall(SYS_renameat2, fd1, src, fd2, dst, flags));
  if (ret == 0 || (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
    return ret;

  // The kernel (or the file system) has no renameat2: check by hand.
  bool dst_not_found = false;
  struct stat dst_st;
  if (flags) {
    if (flags & ~RENAME_NOREPLACE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    if (lstatat(fd2, dst, &dst_st) == 0 || errno == EOVERFLOW) {
      errno = EEXIST;
      return -1;
    }
    if (errno != ENOENT)
      return -1;
    dst_not_found = true;
  }

  size_t src_len = strlen(src), dst_len = strlen(dst);
  if (!src_len || !dst_len || (src[src_len - 1] != '/' && dst[dst_len - 1] != '/'))
    return renameat(fd1, src, fd2, dst);

  // A trailing slash asks for a directory on both sides.
  struct stat src_st;
  if (lstatat(fd1, src, &src_st) != 0)
    return -1;
  if (dst_not_found) {
    if (!S_ISDIR(src_st.st_mode)) {
      errno = ENOENT;
      return -1;
    }
  } else if (lstatat(fd2, dst, &dst_st) != 0) {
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
