#include "safe-write.hpp"

#include <unistd.h>

size_t safe_write(int fd, const void *buf, size_t count) {
  return safe_rw_detail::retry_transfer(write, fd, buf, count);
}
