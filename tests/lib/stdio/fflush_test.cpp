#include "fflush.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "fclose.hpp"
#include "support/fs.hpp"

namespace {

class FlushInput : public harness::FsTest {};

// Flushing (or closing) a partly read seekable input leaves the shared
// descriptor just after the bytes the program consumed.
TEST_F(FlushInput, DescriptorIsLeftAfterTheConsumedBytes) {
  harness::write_file(path("f"), "abcdef\nrest\n");
  struct Case {
    const char *name;
    int reads;
    int pushed_back; // a byte other than the one read, -1 for none
    off_t offset;
    bool close;
  };
  static constexpr Case cases[] = {
      {"two read", 2, -1, 2, false},
      {"two read, one pushed back", 2, 'z', 1, false},
      {"closed after three", 3, -1, 3, true},
      {"closed after a push-back", 3, 'z', 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FILE *fp = fopen(path("f").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int fd = dup(fileno(fp)); // shares the offset, as a following process would
    for (int i = 0; i < c.reads; ++i)
      fgetc(fp);
    if (c.pushed_back >= 0)
      ungetc(c.pushed_back, fp);
    if (c.close) {
      EXPECT_EQ(rpl_fclose(fp), 0);
    } else {
      EXPECT_EQ(rpl_fflush(fp), 0);
      fclose(fp);
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.offset);
    close(fd);
  }
}

} // namespace
