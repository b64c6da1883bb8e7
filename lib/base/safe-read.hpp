// Reading with interrupted calls retried.
//
// safe_read reads up to COUNT bytes from FD into BUF like read(), but
// retries a call interrupted by a signal (EINTR) and a count so large that
// the kernel rejects it (EINVAL), which is retried at SYS_BUFSIZE_MAX bytes.
// It returns the number of bytes read, 0 at end of file, or SAFE_READ_ERROR
// ((size_t) -1) with errno set.
#pragma once

#include <cerrno>
#include <cstddef>

inline constexpr size_t SAFE_READ_ERROR = size_t(-1);

// The largest count handed to read() or write() after a rejected larger
// one: the largest int with its low 20 bits cleared.
inline constexpr size_t SYS_BUFSIZE_MAX = 0x7ff00000;

[[nodiscard]] size_t safe_read(int fd, void *buf, size_t count);

namespace safe_rw_detail {

// The retry loop shared by safe_read and safe_write: TRANSFER is read or
// write, and its errors other than the two retried ones end the loop.
template <typename Buffer, typename Transfer>
size_t retry_transfer(Transfer transfer, int fd, Buffer buf, size_t count) {
  for (;;) {
    auto result = transfer(fd, buf, count);
    if (result >= 0)
      return result;
    if (errno == EINTR)
      continue;
    if (errno == EINVAL && count > SYS_BUFSIZE_MAX)
      count = SYS_BUFSIZE_MAX;
    else
      return size_t(-1);
  }
}

} // namespace safe_rw_detail
