// Writing a whole buffer across short writes.
//
// full_write writes BUF to FD with safe_write until all COUNT bytes are out
// or a write fails.  It returns the number of bytes written; when that is
// less than COUNT, errno tells why, ENOSPC when a write accepted nothing.
#pragma once

#include <cstddef>

[[nodiscard]] size_t full_write(int fd, const void *buf, size_t count);
