#include "safe-read.hpp"

#include <unistd.h>

size_t safe_read(int fd, void *buf, size_t count) {
  return safe_rw_detail::retry_transfer(read, fd, buf, count);
}
