/*
 * Moves an unbuffered stream with lseek and leaves the rest to the library's fseeko.
 */
#include "fseeko.hpp"

#include <unistd.h>

#include "stdio-impl.hpp"

int rpl_fseeko(FILE *fp, off_t offset, int whence) {
  // A non-null _IO_save_base means push-back storage exists, so such a stream takes the fseeko
  // path.
  bool nothing_buffered = fp->_IO_read_end == fp->_IO_read_ptr &&
                          fp->_IO_write_ptr == fp->_IO_write_base && fp->_IO_save_base == nullptr;
  if (!nothing_buffered)
    return fseeko(fp, offset, whence);

  off_t pos = lseek(fileno(fp), offset, whence);
  if (pos == -1)
    return -1;
  // The library did not see the lseek, so its flag and cached offset are updated by hand.
  fp->_flags &= ~_IO_EOF_SEEN;
  fp->_offset = pos;
  return 0;
}

void clear_ungetc_buffer_preserving_position(FILE *fp) {
  if (stdio_in_backup(fp)) {
    // Seeking to where the program stands drops the push-back area.
    int ignored = rpl_fseeko(fp, 0, SEEK_CUR);
    (void)ignored;
  }
}
