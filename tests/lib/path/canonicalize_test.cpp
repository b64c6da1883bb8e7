// Canonical absolute names in the three modes, with and without resolving
// links, and the two places where the buffers grow past their first size.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "canonicalize.hpp"
#include "support/fs.hpp"

namespace {

class Canonicalize : public harness::FsTest {
protected:
  // The test's directory T, canonical, is the working directory and holds:
  //   dir/ dir/file dir/sub/ file
  //   rel -> dir   abs -> T/dir   sublink -> dir/sub   dangling -> nowhere/x
  //   loop1 -> loop2 -> loop1   grow -> grow/x
  void SetUp() override {
    FsTest::SetUp();
    char *real = realpath(tmp->path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    root = real;
    free(real);
    ASSERT_EQ(getcwd(saved_cwd, sizeof saved_cwd), saved_cwd);
    ASSERT_EQ(chdir(root.c_str()), 0);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    ASSERT_EQ(mkdir("dir/sub", 0755), 0);
    harness::write_file("dir/file", "x");
    harness::write_file("file", "x");
    ASSERT_EQ(symlink("dir", "rel"), 0);
    ASSERT_EQ(symlink((root + "/dir").c_str(), "abs"), 0);
    ASSERT_EQ(symlink("dir/sub", "sublink"), 0);
    ASSERT_EQ(symlink("nowhere/x", "dangling"), 0);
    ASSERT_EQ(symlink("loop2", "loop1"), 0);
    ASSERT_EQ(symlink("loop1", "loop2"), 0);
    ASSERT_EQ(symlink("grow/x", "grow"), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd), 0);
    FsTest::TearDown();
  }

  std::string root;
  char saved_cwd[PATH_MAX];
};

// Expected results starting with "@" are relative to the test's directory.
struct Case {
  std::string name;
  int mode;
  std::string result; // empty: fails with err
  int err;
};

void expect_case(const std::string &root, const Case &c) {
  SCOPED_TRACE(c.name + " mode " + std::to_string(c.mode));
  errno = 0;
  char *r = canonicalize_filename_mode(c.name.c_str(), static_cast<canonicalize_mode_t>(c.mode));
  if (c.result.empty()) {
    EXPECT_EQ(r, nullptr) << r;
    EXPECT_EQ(errno, c.err) << strerror(errno);
  } else {
    std::string expected = c.result[0] == '@' ? root + c.result.substr(1) : c.result;
    ASSERT_NE(r, nullptr) << strerror(errno);
    EXPECT_EQ(std::string(r), expected);
  }
  free(r);
}

TEST_F(Canonicalize, Table) {
  const int E = CAN_EXISTING, A = CAN_ALL_BUT_LAST, M = CAN_MISSING, N = CAN_NOLINKS;
  const std::string long_component(300, 'c');
  std::string forty_links, forty_x;
  for (int i = 0; i < 40; i++) {
    forty_links += "rel/../";
    forty_x += "/x";
  }
  const Case cases[] = {
      // Textual normalization.
      {"/", E, "/", 0},
      {"/..", E, "/", 0},
      {"/../..", E, "/", 0},
      {"//" + root + "//dir//", E, "@/dir", 0},
      {".", E, "@", 0},
      {"./dir/./sub/../file", E, "@/dir/file", 0},
      {"a/../b", M, "@/b", 0},
      // Existence by mode.
      {"missing", E, "", ENOENT},
      {"missing", A, "@/missing", 0},
      {"dir/new/", A, "@/dir/new", 0},
      {"missing/new", A, "", ENOENT},
      {"missing/new", M, "@/missing/new", 0},
      {"dir/file/x", E, "", ENOTDIR},
      {"dir/file/", E, "", ENOTDIR},
      {"dir/file/", A, "", ENOTDIR},
      {"dir/file/x", M, "@/dir/file/x", 0},
      {long_component, E, "", ENAMETOOLONG},
      {long_component, A, "", ENAMETOOLONG},
      {"dir/" + long_component + "/x", M, "@/dir/" + long_component + "/x", 0},
      // Links: relative targets from the link's directory, absolute ones
      // from the root, ".." after a link from where the link leads.
      {"rel/file", E, "@/dir/file", 0},
      {"abs/file", E, "@/dir/file", 0},
      {"dir/../abs/../rel/sub", E, "@/dir/sub", 0},
      {"sublink/..", E, "@/dir", 0},
      {"dangling", M, "@/nowhere/x", 0},
      {"dangling", E, "", ENOENT},
      {"dangling", A, "", ENOENT},
      {"loop1", E, "", ELOOP},
      {"loop1/x", A, "", ELOOP},
      {"loop1", M, "@/loop1", 0},
      {"loop2/x", M, "@/loop2/x", 0},
      // A link through itself never comes back to the same rest of the
      // name; like the kernel, a call follows at most 40 links.
      {"grow", E, "", ELOOP},
      {"grow/y", A, "", ELOOP},
      {"grow", M, "@/grow" + forty_x, 0},
      {forty_links + "file", E, "@/file", 0},
      {forty_links + "rel/file", E, "", ELOOP},
      {forty_links + "rel/file", A, "", ELOOP},
      // Without resolving links: existence still follows them.
      {"sublink/..", N | E, "@", 0},
      {"rel/file", N | E, "@/rel/file", 0},
      {"dangling", N | E, "", ENOENT},
      {"nothere/../x//", N | M, "@/x", 0},
      // Bad calls.
      {"", E, "", ENOENT},
      {"x", 3, "", EINVAL},
  };
  for (const Case &c : cases)
    expect_case(root, c);
  errno = 0;
  EXPECT_EQ(canonicalize_filename_mode(nullptr, CAN_MISSING), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

const std::string deep_part(200, 'd');

// Makes the working directory deeper than AT_LEAST bytes by going down a
// chain of long-named directories, one chdir at a time, counting the steps
// in *DEPTH.  Returns its length, or 0 when the C library cannot report so
// long a name.
size_t go_deep(size_t at_least, size_t *depth) {
  while (*depth * (deep_part.size() + 1) < at_least + 200) {
    if (mkdir(deep_part.c_str(), 0755) != 0 || chdir(deep_part.c_str()) != 0)
      return 0;
    ++*depth;
  }
  char *cwd = getcwd(nullptr, 0);
  size_t len = cwd ? strlen(cwd) : 0;
  free(cwd);
  return len >= at_least ? len : 0;
}

// Climbs back out of the chain, removing it: its full names are too long for
// a removal by name.
void climb_out(size_t depth) {
  for (; depth > 0; depth--)
    if (chdir("..") != 0 || rmdir(deep_part.c_str()) != 0)
      ADD_FAILURE() << "cannot remove the deep chain: " << strerror(errno);
}

// With a working directory of 4096 bytes or more and a last component of
// 4095 bytes, the first append must leave room for the terminator.
TEST_F(Canonicalize, DeepWorkingDirectoryAndLongComponent) {
  size_t depth = 0;
  size_t len = go_deep(PATH_MAX, &depth);
  if (len == 0) {
    climb_out(depth);
    GTEST_SKIP() << "getcwd cannot report a working directory this deep";
  }
  char *cwd = getcwd(nullptr, 0);
  std::string base = cwd;
  free(cwd);
  for (size_t n : {size_t(1), size_t(4094), size_t(4095), size_t(4096), size_t(9000)}) {
    SCOPED_TRACE(n);
    std::string component(n, 'x');
    char *r = canonicalize_filename_mode(component.c_str(), CAN_MISSING);
    ASSERT_NE(r, nullptr) << strerror(errno);
    EXPECT_EQ(std::string(r), base + "/" + component);
    free(r);
  }
  char *r = canonicalize_filename_mode(".", CAN_EXISTING);
  ASSERT_NE(r, nullptr) << strerror(errno);
  EXPECT_EQ(std::string(r), base);
  free(r);
  climb_out(depth);
}

// A link whose expansion goes on through a second link with a long target:
// the expansion buffer grows while the rest of the name still lies in it.
TEST_F(Canonicalize, ExpansionGrowsWhileTheRestIsInIt) {
  std::string long_target;
  while (long_target.size() < 3990)
    long_target += "./";
  long_target += "dir";
  ASSERT_EQ(symlink(long_target.c_str(), "far"), 0);
  ASSERT_EQ(symlink("far", "near"), 0);
  std::string rest;
  while (rest.size() < 400)
    rest += "/segment";
  for (int mode : {CAN_MISSING, CAN_ALL_BUT_LAST}) {
    // near -> far (the rest moves into the buffer) -> 3993 bytes of "./"
    // and "dir", with the 400-byte rest behind it.
    expect_case(root, {"near" + rest, mode, mode == CAN_MISSING ? "@/dir" + rest : "", ENOENT});
    expect_case(root, {"near/sub", mode, "@/dir/sub", 0});
  }
}

} // namespace
