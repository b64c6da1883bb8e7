#include "freadahead.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "fseeko.hpp"
#include "support/fs.hpp"

namespace {

class StreamBuffer : public harness::FsTest {
protected:
  FILE *open_with(const char *content, const char *mode = "r") {
    harness::write_file(path("f"), content);
    FILE *fp = fopen(path("f").c_str(), mode);
    EXPECT_NE(fp, nullptr);
    return fp;
  }
};

TEST_F(StreamBuffer, ReadAheadCountsBufferedAndPushedBackBytes) {
  FILE *fp = open_with("abcdef");
  EXPECT_EQ(freadahead(fp), 0u); // nothing read yet
  EXPECT_EQ(fgetc(fp), 'a');
  EXPECT_EQ(freadahead(fp), 5u);
  EXPECT_EQ(ungetc('a', fp), 'a'); // the same byte only steps back
  EXPECT_EQ(freadahead(fp), 6u);
  EXPECT_EQ(ungetc('z', fp), 'z'); // a different one needs the push-back area
  EXPECT_EQ(freadahead(fp), 7u);
  fclose(fp);
}

TEST_F(StreamBuffer, ReadAheadIsZeroWhileOutputIsPending) {
  FILE *fp = open_with("abcdef", "r+");
  EXPECT_EQ(fgetc(fp), 'a');
  ASSERT_EQ(fseeko(fp, 0, SEEK_CUR), 0);
  fputc('B', fp);
  EXPECT_EQ(freadahead(fp), 0u);
  fclose(fp);
}

TEST_F(StreamBuffer, ClearingPushBackKeepsTheLogicalPosition) {
  FILE *fp = open_with("abcdef");
  EXPECT_EQ(fgetc(fp), 'a');
  EXPECT_EQ(fgetc(fp), 'b');
  EXPECT_EQ(ungetc('z', fp), 'z');
  clear_ungetc_buffer_preserving_position(fp);
  EXPECT_EQ(ftello(fp), 1);
  EXPECT_EQ(fgetc(fp), 'b');
  fclose(fp);
}

TEST_F(StreamBuffer, UnbufferedSeekClearsEndOfFile) {
  FILE *fp = open_with("ab");
  char buf[8];
  EXPECT_EQ(fread(buf, 1, sizeof buf, fp), 2u);
  EXPECT_TRUE(feof(fp));
  ASSERT_EQ(rpl_fseeko(fp, 1, SEEK_SET), 0);
  EXPECT_FALSE(feof(fp));
  EXPECT_EQ(ftello(fp), 1);
  EXPECT_EQ(fgetc(fp), 'b');
  fclose(fp);
}

} // namespace
