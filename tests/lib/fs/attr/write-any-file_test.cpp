// The privilege check of the destination checks.
#include "write-any-file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(CanWriteAnyFile, IsRootAndCached) {
  EXPECT_EQ(can_write_any_file(), geteuid() == 0);
  EXPECT_EQ(can_write_any_file(), geteuid() == 0);
}

} // namespace
