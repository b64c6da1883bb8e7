// renameat2 with and without the kernel's system call, the link reader
// and the small name and privilege helpers of the destination checks.
#include "areadlink-with-size.hpp"
#include "renameat2.hpp"
#include "system.hpp"
#include "write-any-file.hpp"

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using harness::read_file;
using harness::write_file;

// Fixture for the renameat2 cases. A body passed to check_both runs twice in the same directory,
// first in this process and then in a child, so it has to begin with reset() or the second pass
// would start from what the first one left. A body returns an empty string when all went well,
// otherwise what went wrong.
class Renameat2 : public harness::FsTest {
protected:
  // Each case, with the real system call and with it failing ENOSYS as on
  // an old kernel: the same outcome.
  void check_both(const std::function<std::string()> &body) {
    EXPECT_EQ(body(), "") << "with renameat2";
    std::string r = harness::in_child([&]() -> std::string {
      // Argument 4, counted from zero, is the flags word. The two filters, above 0 and equal to 0,
      // together cover each value it can take; with one alone, calls with or without flags would
      // still reach the kernel.
      if (!harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::above, 0, ENOSYS) ||
          !harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::equal, 0, ENOSYS))
        return std::string("filter: ") + strerror(errno);
      return body();
    });
    EXPECT_EQ(r, "") << "emulated";
  }
  // Failures are ignored because the names may not exist yet. Only b and d are removed, so a body
  // that makes other names has to clear them itself.
  void reset() {
    unlink(path("a").c_str());
    unlink(path("b").c_str());
    rmdir(path("d").c_str());
    write_file(path("a"), "A");
  }
};

// Reads errno straight after the tested call, which the callers make in the argument list. Path
// strings built there live until this function has returned, so freeing them cannot disturb errno
// first.
std::string expect_fail(int ret, int err, const char *what) {
  if (ret != -1)
    return std::string(what) + ": succeeded";
  if (errno != err)
    return std::string(what) + ": " + strerror(errno);
  return "";
}

TEST_F(Renameat2, NoReplace) {
  check_both([&]() -> std::string {
    reset();
    write_file(path("b"), "B");
    std::string r = expect_fail(
        renameat2(AT_FDCWD, path("a").c_str(), AT_FDCWD, path("b").c_str(), RENAME_NOREPLACE),
        EEXIST, "existing destination");
    if (!r.empty())
      return r;
    if (read_file(path("b")) != "B")
      return "destination replaced";
    // With b gone the same flag must let the rename through, and b then holds the "A" that reset()
    // wrote.
    unlink(path("b").c_str());
    if (renameat2(AT_FDCWD, path("a").c_str(), AT_FDCWD, path("b").c_str(), RENAME_NOREPLACE))
      return std::string("plain rename: ") + strerror(errno);
    return read_file(path("b")) == "A" ? "" : "contents";
  });
}

// A trailing slash asks for directories on both sides; a file cannot be
// renamed to "missing/" (the kernel says ENOTDIR, the emulation ENOENT).
TEST_F(Renameat2, TrailingSlashes) {
  check_both([&]() -> std::string {
    reset();
    if (renameat2(AT_FDCWD, path("a").c_str(), AT_FDCWD, (path("b") + "/").c_str(),
                  RENAME_NOREPLACE) != -1 ||
        (errno != ENOENT && errno != ENOTDIR))
      return "file to missing dir/";
    if (mkdir(path("d").c_str(), 0755))
      return "mkdir";
    if (renameat2(AT_FDCWD, (path("d") + "/").c_str(), AT_FDCWD, (path("e") + "/").c_str(), 0))
      return std::string("dir/ to new/: ") + strerror(errno);
    // reset() knows d but not e, so the directory moves back before the second pass.
    return rename(path("e").c_str(), path("d").c_str()) == 0 ? "" : "rename back";
  });
  // The check above accepts either errno; this one pins the emulation to ENOENT. RENAME_NOREPLACE
  // is 1, so filtering that value is enough here.
  std::string r = harness::in_child([&]() -> std::string {
    if (!harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::equal, 1, ENOSYS))
      return "filter";
    return expect_fail(renameat2(AT_FDCWD, path("a").c_str(), AT_FDCWD, (path("b") + "/").c_str(),
                                 RENAME_NOREPLACE),
                       ENOENT, "emulated file to missing dir/");
  });
  EXPECT_EQ(r, "");
}

TEST_F(Renameat2, UnknownFlagWithoutTheSystemCall) {
  reset();
  std::string r = harness::in_child([&]() -> std::string {
    // The flag passed below is 4, so the filter for values above 0 catches it.
    if (!harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::above, 0, ENOSYS))
      return "filter";
    return expect_fail(renameat2(AT_FDCWD, path("a").c_str(), AT_FDCWD, path("b").c_str(), 4),
                       EOPNOTSUPP, "RENAME_WHITEOUT");
  });
  EXPECT_EQ(r, "");
}

TEST(AreadlinkWithSize, GrowsFromAWrongSize) {
  harness::TempDir tmp;
  std::string target(3000, 't');
  ASSERT_EQ(symlink(target.c_str(), (tmp / "l").c_str()), 0);
  // The size is only a hint: nothing, too small, exactly the length with no room to spare, and far
  // too large must all give the whole target. The caller frees the result.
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
  EXPECT_EQ(areadlink_with_size((tmp / "file").c_str(), 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(DotOrDotdot, Table) {
  struct Row {
    const char *name;
    bool want;
  };
  // One or more dots are not enough: "..." and the empty name are refused, while a slash after "."
  // or ".." is accepted.
  constexpr Row rows[] = {{".", true},   {"..", true},   {"./", true}, {"../", true},
                          {".a", false}, {"...", false}, {"a", false}, {"", false}};
  for (const Row &r : rows)
    EXPECT_EQ(dot_or_dotdot(r.name), r.want) << r.name;
}

TEST(CanWriteAnyFile, IsRootAndCached) {
  EXPECT_EQ(can_write_any_file(), geteuid() == 0);
  EXPECT_EQ(can_write_any_file(), geteuid() == 0);
}

} // namespace
