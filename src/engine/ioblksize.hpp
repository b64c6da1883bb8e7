// The size of the buffers the data copier reads and writes with.
//
// io_blksize(SB) is the larger of IO_BUFSIZE and the file's usable block
// size: its st_blksize when 0 < st_blksize <= 2^61, otherwise 512.  Larger
// buffers than the file system asks for pay off because every read and
// write costs a system call.
#pragma once

#include <cstddef>
#include <sys/stat.h>

inline constexpr size_t IO_BUFSIZE = 128 * 1024;

// ST's st_blksize when it is usable, else 512.
//   st_blksize 4096 => 4096, 0 => 512, -1 => 512, 2^62 => 512
inline size_t st_blksize_usable(const struct stat &st) {
  if (0 < st.st_blksize && static_cast<unsigned long long>(st.st_blksize) <= (1ULL << 61))
    return static_cast<size_t>(st.st_blksize);
  return 512;
}

inline size_t io_blksize(struct stat sb) {
  size_t blksize = st_blksize_usable(sb);
  return blksize < IO_BUFSIZE ? IO_BUFSIZE : blksize;
}
