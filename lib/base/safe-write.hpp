// Writing with interrupted calls retried.
//
// safe_write writes up to COUNT bytes from BUF to FD like write(), but
// retries a call interrupted by a signal (EINTR) and a count so large that
// the kernel rejects it (EINVAL), which is retried at SYS_BUFSIZE_MAX bytes.
// It returns the number of bytes written, which may be fewer than COUNT, or
// SAFE_WRITE_ERROR ((size_t) -1) with errno set.
#pragma once

#include <cstddef>

#include "safe-read.hpp"

inline constexpr size_t SAFE_WRITE_ERROR = size_t(-1);

[[nodiscard]] size_t safe_write(int fd, const void *buf, size_t count);
