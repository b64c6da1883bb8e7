#include "areadlink-with-size.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "scoped.hpp"

char *areadlink_with_size(const char *file, size_t size) {
  // A link's st_size may be wrong (or 0 on some file systems): start from
  // it when it is small and grow as needed.
  constexpr size_t symlink_max = 1024;
  constexpr size_t ssize_max = INT64_MAX;
  size_t buf_size = size < symlink_max + 1 ? size + 1 : symlink_max + 1;

  while (true) {
    char *buffer = static_cast<char *>(malloc(buf_size));
    if (!buffer)
      return nullptr;
    ssize_t r = readlink(file, buffer, buf_size);
    if (r < 0 && errno != ERANGE) {
      errno_saver keep;
      free(buffer);
      return nullptr;
    }
    size_t link_length = r;
    if (r >= 0 && link_length < buf_size) {
      buffer[link_length] = '\0';
      return buffer;
    }
    free(buffer);
    if (buf_size <= ssize_max / 2) {
      buf_size *= 2;
    } else if (buf_size < ssize_max) {
      buf_size = ssize_max;
    } else {
      errno = ENOMEM;
      return nullptr;
    }
  }
}
