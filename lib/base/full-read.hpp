// Reading a whole buffer across short reads.
//
// full_read reads from FD with safe_read until COUNT bytes are in BUF, end
// of file is reached, or a read fails.  It returns the number of bytes read;
// when that is less than COUNT, errno is 0 at end of file and tells the
// error otherwise.
#pragma once

#include <cstddef>

[[nodiscard]] size_t full_read(int fd, void *buf, size_t count);
