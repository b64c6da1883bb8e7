// A look into the C library's stream buffers (glibc's FILE).
//
// The read buffer is [_IO_read_ptr, _IO_read_end); the write buffer holds
// [_IO_write_base, _IO_write_ptr).  While bytes pushed back with ungetc are
// being read, the stream is "in backup": the read pointers then cover the
// push-back area and [_IO_save_base, _IO_save_end) holds what is left of
// the main buffer.
#pragma once

#include <cstdio>

// glibc's flag for a stream reading from its push-back area.
inline constexpr int stdio_in_backup_flag = 0x100;

inline bool stdio_in_backup(const FILE *fp) {
  return (fp->_flags & stdio_in_backup_flag) != 0;
}
