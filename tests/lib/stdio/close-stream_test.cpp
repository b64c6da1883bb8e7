#include "close-stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "support/fs.hpp"

namespace {

class CloseStream : public harness::FsTest {};

TEST_F(CloseStream, ReportsLostOutput) {
  FILE *ok = fopen(path("f").c_str(), "w");
  ASSERT_NE(ok, nullptr);
  fputs("data", ok);
  EXPECT_EQ(close_stream(ok), 0);
  EXPECT_EQ(harness::read_file(path("f")), "data");

  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fputs("data", full);
  errno = 0;
  EXPECT_EQ(close_stream(full), EOF);
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(CloseStream, EarlierErrorFailsWithoutAnErrno) {
  FILE *fp = fopen(path("f").c_str(), "w");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fgetc(fp), EOF); // reading a write-only stream sets its error flag
  ASSERT_TRUE(ferror(fp));
  errno = EBADF;
  EXPECT_EQ(close_stream(fp), EOF);
  EXPECT_EQ(errno, 0);
}

} // namespace
