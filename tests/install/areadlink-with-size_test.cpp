// The link reader and the small name and privilege helpers of the
// destination checks.
#include "areadlink-with-size.hpp"
#include "system.hpp"
#include "write-any-file.hpp"

#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using harness::write_file;

// One 3000-byte target is read with a size of nothing, too little, exactly enough and far too
// much, so the argument can only be a starting guess: the whole target comes back every time, in
// memory the caller frees.
TEST(AreadlinkWithSize, GrowsFromAWrongSize) {
  harness::TempDir tmp;
  std::string target(3000, 't');
  ASSERT_EQ(symlink(target.c_str(), (tmp / "l").c_str()), 0);
  for (size_t size : {size_t(0), size_t(10), size_t(3000), size_t(100000)}) {
    SCOPED_TRACE(size);
    char *got = areadlink_with_size((tmp / "l").c_str(), size);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), target);
    free(got);
  }
  errno = 0;
  EXPECT_EQ(areadlink_with_size((tmp / "missing").c_str(), 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  write_file(tmp / "file", "x");
  // A name that exists but is no link also gives null, and only errno tells it from a missing one.
  EXPECT_EQ(areadlink_with_size((tmp / "file").c_str(), 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(DotOrDotdot, Table) {
  struct Row {
    const char *name;
    bool want;
  };
  constexpr Row rows[] = {{".", true},   {"..", true},   {"./", true}, {"../", true},
                          {".a", false}, {"...", false}, {"a", false}, {"", false}};
  for (const Row &r : rows)
    EXPECT_EQ(dot_or_dotdot(r.name), r.want) << r.name;
}

TEST(CanWriteAnyFile, IsRootAndCached) {
  EXPECT_EQ(can_write_any_file(), geteuid() == 0);
  // The second call must repeat the first answer, this time from the cached result.
  EXPECT_EQ(can_write_any_file(), geteuid() == 0);
}

} // namespace
