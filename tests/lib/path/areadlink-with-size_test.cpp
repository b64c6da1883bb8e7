// The link reader.
#include "areadlink-with-size.hpp"

#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using harness::write_file;

TEST(AreadlinkWithSize, GrowsFromAWrongSize) {
  harness::TempDir tmp;
  std::string target(3000, 't');
  ASSERT_EQ(symlink(target.c_str(), (tmp / "l").c_str()), 0);
  // The size is only a hint: 0 and 10 fall short of the 3000-byte target, 3000 equals its length
  // without a terminator, and 100000 is far more than needed.
  for (size_t size : {size_t(0), size_t(10), size_t(3000), size_t(100000)}) {
    SCOPED_TRACE(size);
    char *got = areadlink_with_size((tmp / "l").c_str(), size);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), target);
    // The caller owns the result, so each round frees its own.
    free(got);
  }
  errno = 0;
  EXPECT_EQ(areadlink_with_size((tmp / "missing").c_str(), 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  write_file(tmp / "file", "x");
  // The name exists but is no symbolic link, hence EINVAL rather than ENOENT.
  EXPECT_EQ(areadlink_with_size((tmp / "file").c_str(), 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

} // namespace
