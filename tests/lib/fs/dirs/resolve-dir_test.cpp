#include "resolve-dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dirs-support.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

namespace {

// An owner of -1 leaves what the test's own user made as it is, so the
// tests that give nothing away run without root.
constexpr uid_t own = static_cast<uid_t>(-1);

class ResolveDir : public harness::FsTest {
protected:
  void mkdir_p(const std::string &name, mode_t mode = 0755, uid_t owner = own) {
    std::string p = path(name);
    ASSERT_EQ(mkdir(p.c_str(), mode), 0) << p;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
    ASSERT_EQ(lchown(p.c_str(), owner, owner), 0);
  }
  void link(const std::string &target, const std::string &name, uid_t owner = own) {
    std::string p = path(name);
    ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
    ASSERT_EQ(lchown(p.c_str(), owner, owner), 0);
  }
  // The inode resolve_dir reached for NAME, or 0 with *ERR and *FAILED.
  ino_t resolve(const std::string &name, int *err, size_t *failed, make_dir_fn make = nullptr,
                void *arg = nullptr) {
    *err = 0;
    *failed = 0;
    int fd = resolve_dir(name.c_str(), name.size(), make, arg, failed);
    if (fd < 0) {
      *err = errno;
      return 0;
    }
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    if (fd != AT_FDCWD)
      close(fd);
    return st.st_ino;
  }
  ino_t inode(const std::string &name) {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// A table of names over one tree: plain directories, dots and slashes,
// what is not a directory, and links in directories that others can or
// cannot change, owned by the effective user, by the directory's owner,
// or by someone else.
TEST_F(ResolveDir, WalksComponentsAndFollowsOnlyTrustedLinks) {
  if (!harness::is_root())
    GTEST_SKIP() << "needs root to give links away";
  mkdir_p("a");
  mkdir_p("a/b");
  mkdir_p("shared", 0777);
  mkdir_p("sticky", 01777);
  mkdir_p("theirs", 0755, dirs::nobody);
  mkdir_p("closed", 0755);
  harness::write_file(path("file"), "");
  link("a/b", "rel");                     // in the test's own 0755 directory
  link(path("a"), "a/abs", dirs::nobody); // another user's, in an unshared one
  link(path("a/b"), "shared/other", dirs::nobody);
  link(path("a/b"), "shared/mine"); // the effective user's own
  link(path("a/b"), "sticky/other", dirs::nobody);
  link(path("a/b"), "theirs/owners", dirs::nobody); // the directory owner's
  link("../a", "shared/up");
  link("loop", "a/loop");
  link("nowhere", "a/dangling");

  struct Row {
    std::string name;
    std::string want; // the directory reached, or "" for a failure
    int err;
    size_t failed; // bytes of NAME up to the failed component
  } const rows[] = {
      {path("a/b"), "a/b", 0, 0},
      {path("a//b/"), "a/b", 0, 0},
      {path("a/./b/.."), "a", 0, 0},
      {path("rel"), "a/b", 0, 0},
      {path("a/abs/b"), "a/b", 0, 0},
      {path("shared/mine"), "a/b", 0, 0},
      {path("theirs/owners"), "a/b", 0, 0},
      {path("shared/up/b"), "a/b", 0, 0},
      {path("shared/other"), "", EACCES, path("shared/other").size()},
      {path("shared/other/x"), "", EACCES, path("shared/other").size()},
      {path("sticky/other"), "", EACCES, path("sticky/other").size()},
      {path("file/x"), "", ENOTDIR, path("file").size()},
      {path("missing/x"), "", ENOENT, path("missing").size()},
      {path("a/loop"), "", ELOOP, path("a/loop").size()},
      {path("a/dangling/x"), "", ENOENT, path("a/dangling").size()},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    int err;
    size_t failed;
    ino_t got = resolve(row.name, &err, &failed);
    EXPECT_EQ(err, row.err) << strerror(err);
    if (row.want.empty()) {
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(failed, row.failed);
    } else {
      EXPECT_EQ(got, inode(row.want));
    }
  }
}

TEST_F(ResolveDir, RelativeNamesStartAtTheWorkingDirectory) {
  mkdir_p("a");
  mkdir_p("a/b");
  std::string saved = dirs::cwd();
  ASSERT_EQ(chdir(tmp->path().c_str()), 0);
  int err;
  size_t failed;
  EXPECT_EQ(resolve("a/b", &err, &failed), inode("a/b"));
  size_t none;
  EXPECT_EQ(resolve_dir("a", 0, nullptr, nullptr, &none), AT_FDCWD);
  EXPECT_EQ(resolve_dir("./", 2, nullptr, nullptr, &none), AT_FDCWD);
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

// What the maker saw, and its mkdir.
struct Made {
  std::vector<std::string> shown;
};
int make_0755(int dir_fd, char const *component, char const *shown, void *arg) {
  static_cast<Made *>(arg)->shown.push_back(shown);
  return mkdirat(dir_fd, component, 0755);
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Missing components are made, in place or, in a directory others can
// change, by way of a private directory that is gone afterwards; names far
// longer than PATH_MAX work, since no call sees more than one component.
TEST_F(ResolveDir, MakesMissingComponents) {
  mkdir_p("shared", 0777);
  std::string deep = path("shared/n1/n2");
  for (int i = 0; i < 30; i++)
    deep += "/" + std::string(200, 'a' + i % 26);
  Made made;
  int err;
  size_t failed;
  ino_t got = resolve(deep, &err, &failed, make_0755, &made);
  ASSERT_EQ(err, 0) << strerror(err) << " at " << failed;
  EXPECT_NE(got, 0u);
  ASSERT_EQ(made.shown.size(), 32u);
  EXPECT_EQ(made.shown[0], path("shared/n1"));
  EXPECT_EQ(made.shown[1], path("shared/n1/n2"));
  EXPECT_EQ(entries(path("shared")), std::vector<std::string>{"n1"});
  struct stat st;
  ASSERT_EQ(stat(path("shared/n1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, geteuid());

  // A set-group-ID parent gives its group and the bit, as it would to a
  // directory made in it directly.
  if (harness::is_root()) {
    mkdir_p("setgid", 02777, dirs::nobody);
    EXPECT_NE(resolve(path("setgid/new"), &err, &failed, make_0755, &made), 0u);
    ASSERT_EQ(stat(path("setgid/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02755u);
    EXPECT_EQ(st.st_gid, dirs::nobody);
    EXPECT_EQ(entries(path("setgid")), std::vector<std::string>{"new"});
  }

  // Existing components are entered, not made again.
  made.shown.clear();
  EXPECT_EQ(resolve(path("shared/n1/n2"), &err, &failed, make_0755, &made), inode("shared/n1/n2"));
  EXPECT_TRUE(made.shown.empty());
}

// A lookup refused inside a directory that cannot be searched is that
// directory's failure, as entering it would be.
TEST_F(ResolveDir, UnsearchableDirectoryFailsItself) {
  if (!harness::is_root())
    GTEST_SKIP() << "needs root to become another user";
  mkdir_p("a", 0700);
  mkdir_p("a/b", 0700);
  mkdir_p("a/b/c", 0755);
  std::string p = path("a/b/c");
  size_t a_len = path("a").size();
  std::string result = harness::in_child([&]() -> std::string {
    RETURN_IF(dirs::become_nobody());
    size_t failed = 0;
    int fd = resolve_dir(p.c_str(), p.size(), nullptr, nullptr, &failed);
    REQUIRE(fd < 0 && errno == EACCES, "refused");
    REQUIRE(failed == a_len, "named a");
    return "";
  });
  EXPECT_EQ(result, "");
}

} // namespace
