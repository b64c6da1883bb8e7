#include "full-read.hpp"

#include <cerrno>

#include "safe-read.hpp"

size_t full_read(int fd, void *buf, size_t count) {
  size_t total = 0;
  char *ptr = static_cast<char *>(buf);
  while (count > 0) {
    size_t n = safe_read(fd, ptr, count);
    if (n == SAFE_READ_ERROR)
      break;
    if (n == 0) {
      // End of file: errno 0 tells the caller that nothing went wrong.
      errno = 0;
      break;
    }
    total += n;
    ptr += n;
    count -= n;
  }
  return total;
}
