/*
 * Works the count out from the stream's own buffer pointers, without reading or seeking.
 */
#include "freadahead.hpp"

#include "stdio-impl.hpp"

size_t freadahead(FILE *fp) {
  if (fp->_IO_write_ptr > fp->_IO_write_base)
    return 0;
  size_t pending = size_t(fp->_IO_read_end - fp->_IO_read_ptr);
  if (stdio_in_backup(fp))
    pending += size_t(fp->_IO_save_end - fp->_IO_save_base);
  return pending;
}
