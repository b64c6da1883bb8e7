#include "savedir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <vector>

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/syscall-filter.hpp"

namespace {

using harness::file_info;
using harness::FsTest;
using harness::write_file;

// The NUL-separated list as a vector; also checks that the list ends with
// the extra NUL, i.e. that it is well formed up to there.
std::vector<std::string> names_of(char *list) {
  std::vector<std::string> names;
  for (const char *p = list; *p; p += strlen(p) + 1)
    names.emplace_back(p);
  free(list);
  return names;
}

// PREFIX followed by the decimal I (built without operator+, which g++ 12
// warns about falsely here).
std::string numbered(std::string prefix, int i) {
  prefix.append(std::to_string(i));
  return prefix;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class Savedir : public FsTest {};

TEST_F(Savedir, EmptyDirectoryIsOneNul) {
  for (savedir_option o : {SAVEDIR_SORT_NONE, SAVEDIR_SORT_NAME, SAVEDIR_SORT_INODE}) {
    SCOPED_TRACE(o);
    char *list = savedir(tmp->path().c_str(), o);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], '\0');
    free(list);
  }
}

TEST_F(Savedir, SkipsOnlyDotAndDotDot) {
  for (const char *n : {".a", "..b", "...", "z", ".x"})
    write_file(path(n), "");
  harness::make_dir(path("...d"));
  const std::vector<std::string> want = {"...", "...d", "..b", ".a", ".x", "z"};
  for (savedir_option o : {SAVEDIR_SORT_NONE, SAVEDIR_SORT_NAME, SAVEDIR_SORT_INODE}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(sorted(names_of(savedir(tmp->path().c_str(), o))), want);
  }
}

TEST_F(Savedir, SortsByNameBytewise) {
  for (const char *n : {"b", "B", "a", "\xc3\xa9", "aa", "_"})
    write_file(path(n), "");
  EXPECT_EQ(names_of(savedir(tmp->path().c_str(), SAVEDIR_SORT_NAME)),
            (std::vector<std::string>{"B", "_", "a", "aa", "b", "\xc3\xa9"}));
}

TEST_F(Savedir, SortsByInode) {
  // Enough entries that the directory's own order and the inode order are
  // unlikely to agree by accident; the check does not rely on it, though.
  for (int i = 0; i < 40; i++)
    write_file(path(numbered("f", (i * 17) % 40)), "");
  std::vector<std::string> names = names_of(savedir(tmp->path().c_str(), SAVEDIR_SORT_FASTREAD));
  ASSERT_EQ(names.size(), 40u);
  for (size_t i = 1; i < names.size(); i++)
    EXPECT_LT(file_info(path(names[i - 1])).ino, file_info(path(names[i])).ino) << names[i];
}

TEST_F(Savedir, UnsortedListGrowsPastItsFirstBlock) {
  // Long names make the list outgrow several doublings, and one name's end
  // lands exactly on the edge of an allocation for some count.
  std::vector<std::string> want;
  for (int i = 0; i < 300; i++) {
    std::string n = numbered(std::string(1 + i % 200, 'n'), i);
    write_file(path(n), "");
    want.push_back(n);
  }
  EXPECT_EQ(sorted(names_of(savedir(tmp->path().c_str(), SAVEDIR_SORT_NONE))), sorted(want));
}

TEST_F(Savedir, FailuresKeepTheirErrno) {
  write_file(path("file"), "");
  struct Row {
    const char *name;
    int err;
  };
  for (Row r : {Row{"missing", ENOENT}, Row{"file", ENOTDIR}}) {
    SCOPED_TRACE(r.name);
    errno = 0;
    EXPECT_EQ(savedir(path(r.name).c_str(), SAVEDIR_SORT_INODE), nullptr);
    EXPECT_EQ(errno, r.err);
  }
  errno = 0;
  EXPECT_EQ(streamsavedir(nullptr, SAVEDIR_SORT_NAME), nullptr);
  EXPECT_EQ(errno, 0);
}

TEST_F(Savedir, ReadErrorReleasesEverything) {
  // More long names than one read of the directory returns, so that the
  // failing read comes after some names were already kept; the leak checker
  // of the sanitizer build shows that they are released.
  for (int i = 0; i < 200; i++)
    write_file(path(numbered(std::string(200, 'n'), i)), "");
  std::string dir = tmp->path();
  for (savedir_option o : {SAVEDIR_SORT_NONE, SAVEDIR_SORT_INODE}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(harness::in_child([&]() -> std::string {
                DIR *d = opendir(dir.c_str());
                if (!d || !readdir(d))
                  return "cannot read the directory";
                // getdents64 now fails with EIO for every descriptor.
                if (!harness::fail_syscall(SYS_getdents64, 0, harness::ArgTest::above, 0, EIO))
                  return "no filter";
                errno = 0;
                char *list = streamsavedir(d, o);
                int err = errno;
                closedir(d);
                if (list)
                  return "list returned";
                return err == EIO ? "" : "errno " + std::to_string(err);
              }),
              "");
  }
  EXPECT_EQ(harness::in_child([&]() -> std::string {
              if (!harness::fail_syscall(SYS_getdents64, 0, harness::ArgTest::above, 0, EIO))
                return "no filter";
              errno = 0;
              if (savedir(dir.c_str(), SAVEDIR_SORT_INODE))
                return "list returned";
              return errno == EIO ? "" : "errno " + std::to_string(errno);
            }),
            "");
}

} // namespace
