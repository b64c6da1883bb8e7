/*
 * Checks hard and symbolic link creation that can replace an existing name, and the template for
 * the temporary name it uses. The new link is made under a temporary name beside the destination
 * and renamed over it. The calls return 0 when the name was free, 1 when a replacement was needed
 * and -1 with errno on failure. Directory listings and link counts show that no temporary name
 * stays behind.
 */
#include "force-link.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fs.hpp"

namespace {

using harness::file_info;
using harness::list_dir;
using harness::read_link;

TEST(SamedirTemplate, DirectoryPartAndPattern) {
  struct Row {
    std::string dst, want;
  };
  // Trailing slashes count as part of the last component, so "a//c//" keeps "a//" while "dir/" has
  // no directory part at all.
  const Row rows[] = {
      {"a/b/c", "a/b/QzXXXXXX"}, {"c", "QzXXXXXX"}, {"/c", "/QzXXXXXX"},
      {"a//c//", "a//QzXXXXXX"}, {"", "QzXXXXXX"},  {"dir/", "QzXXXXXX"},
  };
  for (const Row &r : rows) {
    char buf[256];
    char *t = samedir_template(r.dst.c_str(), buf);
    EXPECT_EQ(t, buf) << r.dst;
    EXPECT_EQ(std::string(t), r.want) << r.dst;
  }
  // A directory part of 247 bytes still fits the buffer; 248 does not.
  for (size_t dirlen : {247u, 248u}) {
    std::string dst = std::string(dirlen - 1, 'd') + "/name";
    char buf[256];
    char *t = samedir_template(dst.c_str(), buf);
    EXPECT_EQ(std::string(t), dst.substr(0, dirlen) + "QzXXXXXX");
    // 247 bytes, 8 for QzXXXXXX and the final NUL fill the 256 exactly. 248 needs 257, so the
    // result is allocated and the caller must free it.
    EXPECT_EQ(t == buf, dirlen == 247u);
    if (t != buf)
      free(t);
  }
}

class ForceLink : public harness::FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    harness::write_file(path("src"), "source");
    harness::write_file(path("dst"), "old");
  }
  int link(const std::string &dst, bool force) {
    return force_linkat(AT_FDCWD, path("src").c_str(), AT_FDCWD, dst.c_str(), 0, force);
  }
  int sym(const std::string &dst, bool force) {
    // The target is stored as text and resolved from the link's own directory, so a bare "src"
    // reaches the file beside it.
    return force_symlinkat("src", AT_FDCWD, dst.c_str(), force);
  }
};

TEST_F(ForceLink, WithoutForceLikeThePlainCalls) {
  errno = 0;
  EXPECT_EQ(link(path("dst"), false), -1);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(sym(path("dst"), false), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(harness::read_file(path("dst")), "old");
  EXPECT_EQ(link(path("new"), true), 0);
  EXPECT_EQ(file_info(path("new")).ino, file_info(path("src")).ino);
  EXPECT_EQ(sym(path("newsym"), true), 0);
  EXPECT_EQ(read_link(path("newsym")), "src");
  // Errors other than an existing name are not retried.
  errno = 0;
  EXPECT_EQ(force_linkat(AT_FDCWD, path("missing").c_str(), AT_FDCWD, path("x").c_str(), 0, true),
            -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ForceLink, ReplacesAndLeavesNoTemporary) {
  EXPECT_EQ(link(path("dst"), true), 1);
  EXPECT_EQ(file_info(path("dst")).ino, file_info(path("src")).ino);
  // Already a link to the source: the rename does nothing, and the
  // temporary name still goes.
  EXPECT_EQ(link(path("dst"), true), 1);
  // Two links are src and dst; a leftover temporary would make it three.
  EXPECT_EQ(file_info(path("src")).nlink, 2u);
  EXPECT_EQ(list_dir(tmp->path()), (std::vector<std::string>{"dst", "src"}));

  harness::write_file(path("dst"), "old again");
  EXPECT_EQ(sym(path("dst"), true), 1);
  EXPECT_EQ(read_link(path("dst")), "src");
  EXPECT_EQ(sym(path("dst"), true), 1);
  EXPECT_EQ(list_dir(tmp->path()), (std::vector<std::string>{"dst", "src"}));
}

// A directory in the way: the rename fails, and the temporary goes.
TEST_F(ForceLink, DirectoryInTheWay) {
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  harness::write_file(path("d/inside"), "x");
  errno = 0;
  EXPECT_EQ(link(path("d"), true), -1);
  // The first attempt meets an existing name, but the caller must see the rename's errno, not
  // EEXIST or one left by the cleanup.
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  EXPECT_EQ(sym(path("d"), true), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(list_dir(tmp->path()), (std::vector<std::string>{"d", "dst", "src"}));
  EXPECT_EQ(file_info(path("src")).nlink, 1u);
}

// Names relative to directory descriptors, and a directory part too long
// for the template buffer.
TEST_F(ForceLink, RelativeAndLongDirectories) {
  // With 250 bytes in this component alone, absolute destinations exceed the 247-byte limit and
  // take the allocated template; "dst" relative to dstdir still fits the buffer.
  std::string longdir = path(std::string(250, 'L'));
  ASSERT_EQ(mkdir(longdir.c_str(), 0755), 0);
  harness::write_file(longdir + "/dst", "old");
  int srcdir = open(tmp->path().c_str(), O_RDONLY | O_DIRECTORY);
  int dstdir = open(longdir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(srcdir, 0);
  ASSERT_GE(dstdir, 0);
  EXPECT_EQ(force_linkat(srcdir, "src", dstdir, "dst", 0, true), 1);
  EXPECT_EQ(file_info(longdir + "/dst").ino, file_info(path("src")).ino);
  EXPECT_EQ(force_linkat(srcdir, "src", AT_FDCWD, (longdir + "/dst").c_str(), 0, true), 1);
  // The link lives one level below src, hence the "../" in its target.
  EXPECT_EQ(force_symlinkat("../src", dstdir, "dst", true), 1);
  EXPECT_EQ(read_link(longdir + "/dst"), "../src");
  EXPECT_EQ(force_symlinkat("../src", AT_FDCWD, (longdir + "/dst").c_str(), true), 1);
  EXPECT_EQ(list_dir(longdir), (std::vector<std::string>{"dst"}));
  EXPECT_EQ(list_dir(tmp->path()), (std::vector<std::string>{std::string(250, 'L'), "dst", "src"}));
  close(srcdir);
  close(dstdir);
}

} // namespace
