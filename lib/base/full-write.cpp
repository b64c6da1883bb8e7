#include "full-write.hpp"

#include <cerrno>

#include "safe-write.hpp"

size_t full_write(int fd, const void *buf, size_t count) {
  size_t total = 0;
  const char *ptr = static_cast<const char *>(buf);
  while (count > 0) {
    size_t n = safe_write(fd, ptr, count);
    if (n == SAFE_WRITE_ERROR)
      break;
    if (n == 0) {
      // A write that takes nothing and reports no error means the device
      // is full.
      errno = ENOSPC;
      break;
    }
    total += n;
    ptr += n;
    count -= n;
  }
  return total;
}
