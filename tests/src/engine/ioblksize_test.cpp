/*
 * Checks how st_blksize becomes a usable block size and then an I/O size, for ordinary, zero,
 * negative and huge values.
 */
#include "ioblksize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

TEST(IoBlksize, UsableBlockSizeOrTheFloor) {
  struct Row {
    blksize_t blksize;
    size_t usable, io;
  };
  constexpr Row rows[] = {
      {4096, 4096, IO_BUFSIZE},
      {0, 512, IO_BUFSIZE},
      {-1, 512, IO_BUFSIZE},
      {1 << 20, 1 << 20, 1 << 20},
      {blksize_t(1) << 61, size_t(1) << 61, size_t(1) << 61},
      {blksize_t(1) << 62, 512, IO_BUFSIZE},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.blksize));
    struct stat st {};
    st.st_blksize = r.blksize;
    EXPECT_EQ(st_blksize_usable(st), r.usable);
    // Usable sizes of 512 and 4096 are raised to IO_BUFSIZE; 1 << 20 stays.
    EXPECT_EQ(io_blksize(st), r.io);
  }
}

} // namespace
