/*
 * Runs one table of renames twice, first with the real system call and then with a filter that
 * makes it fail, and compares return value, errno and the files left behind. Every run gets its
 * own temporary directory, does the rename in a child process and hands back a string that is
 * empty on success. The parent then looks at the directory itself.
 */
#include "renameat2.hpp"

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using harness::FsTest;

class Renameat2 : public FsTest {};

// The same cases with the system call and with it failing with ENOSYS,
// as on a kernel that lacks it: the emulation must agree.
TEST_F(Renameat2, EmulationAgreesWithTheSystemCall) {
  struct Row {
    const char *src, *dst;
    unsigned flags;
    int want_errno; // 0: renamed
    // Zero in both columns or in neither, so the checks on the files after the child has ended can
    // go by want_errno alone in both runs.
    int want_emulated;
  };
  constexpr Row rows[] = {
      {"file", "new", 0, 0, 0},
      {"file", "other", 0, 0, 0},
      {"file", "new", RENAME_NOREPLACE, 0, 0},
      {"file", "other", RENAME_NOREPLACE, EEXIST, EEXIST},
      {"file", "link", RENAME_NOREPLACE, EEXIST, EEXIST},
      {"file", "dangling", RENAME_NOREPLACE, EEXIST, EEXIST},
      {"missing", "new", RENAME_NOREPLACE, ENOENT, ENOENT},
      // The emulation's own choices of error for a slash after a file.
      {"file", "new/", RENAME_NOREPLACE, ENOTDIR, ENOENT},
      {"file", "new/", 0, ENOTDIR, ENOENT},
      {"file", "dir/", 0, ENOTDIR, EISDIR},
      {"file/", "new", 0, ENOTDIR, ENOTDIR},
      {"dir", "new/", RENAME_NOREPLACE, 0, 0},
      {"dir/", "new", 0, 0, 0},
      {"dir", "emptydir/", 0, 0, 0},
      {"dir", "other/", 0, ENOTDIR, ENOTDIR},
      {"file", "new", 8, EOPNOTSUPP, EOPNOTSUPP},
  };
  for (const Row &r : rows)
    for (bool emulated : {false, true}) {
      SCOPED_TRACE(std::string(r.src) + " -> " + r.dst + " flags " + std::to_string(r.flags) +
                   (emulated ? " emulated" : ""));
      harness::TempDir d;
      harness::write_file(d / "file", "f");
      harness::write_file(d / "other", "o");
      ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
      ASSERT_EQ(mkdir((d / "emptydir").c_str(), 0755), 0);
      ASSERT_EQ(symlink("other", (d / "link").c_str()), 0);
      ASSERT_EQ(symlink("nowhere", (d / "dangling").c_str()), 0);
      int dirfd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_LE(0, dirfd);
      std::string result = harness::in_child([&]() -> std::string {
        // The filter compares argument 4, counted from zero, which is flags, so it needs one rule
        // for each value the table uses: 0, 1 (RENAME_NOREPLACE) and 8. It cannot be taken off a
        // process again, hence the child.
        if (emulated)
          for (uint32_t flags : {0u, 1u, 8u})
            if (!harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::equal, flags, ENOSYS))
              return "seccomp";
        errno = 0;
        int rc = renameat2(dirfd, r.src, dirfd, r.dst, r.flags);
        int e = errno;
        int want = emulated ? r.want_emulated : r.want_errno;
        if (want == 0 ? rc != 0 : rc != -1 || e != want)
          return "rc " + std::to_string(rc) + ", " + strerror(e);
        return "";
      });
      EXPECT_EQ(result, "");
      close(dirfd);
      // With its slash kept, "file/" would look missing, because looking up a regular file that
      // way fails with ENOTDIR.
      std::string src = d / r.src;
      while (src.ends_with('/'))
        src.pop_back();
      if (strcmp(r.src, "missing") != 0) {
        EXPECT_EQ(harness::file_info(src).exists, r.want_errno != 0);
      }
      if (strcmp(r.dst, "other") == 0 || strcmp(r.dst, "link") == 0) {
        EXPECT_EQ(harness::read_file(d / "other"), r.want_errno ? "o" : "f");
      }
    }
}

} // namespace
