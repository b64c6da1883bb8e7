// Private directories: made fresh, checked, 0700, and removed with what
// was left in them.
#include "private-dir.hpp"

#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class PrivateDir : public harness::FsTest {
protected:
  int parent() {
    if (parent_fd_ < 0)
      parent_fd_ = open(tmp->path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return parent_fd_;
  }
  void TearDown() override {
    if (parent_fd_ >= 0)
      close(parent_fd_);
    harness::FsTest::TearDown();
  }

private:
  int parent_fd_ = -1;
};

TEST_F(PrivateDir, MadeEmptyOwnedAndPrivateThenRemovedWithItsEntries) {
  umask(0277); // the directory's mode comes from the descriptor, not the umask
  char *name = nullptr;
  int fd = private_dir_make(parent(), &name);
  umask(022);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::strncmp(name, ".install-", 9), 0) << name;
  EXPECT_EQ(std::strlen(name), std::strlen(".install-XXXXXX"));
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(harness::list_dir(tmp->path()), std::vector<std::string>{name});

  // What an outside program may leave there: files, a link, an empty directory.
  for (char const *file : {"prog", "prog.debug", "stAbC123"})
    close(openat(fd, file, O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(symlinkat("/etc/passwd", fd, "link"), 0);
  ASSERT_EQ(mkdirat(fd, "empty", 0700), 0);
  EXPECT_EQ(private_dir_remove(parent(), name, fd), 0) << std::strerror(errno);
  EXPECT_TRUE(harness::list_dir(tmp->path()).empty());
  std::free(name);
}

TEST_F(PrivateDir, RemoveReportsWhatItCouldNotRemove) {
  char *name = nullptr;
  int fd = private_dir_make(parent(), &name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(mkdirat(fd, "full", 0700), 0);
  close(openat(fd, "full/file", O_CREAT | O_WRONLY, 0600));
  errno = 0;
  EXPECT_EQ(private_dir_remove(parent(), name, fd), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  // Everything else is still cleared away; the directory stays.
  EXPECT_EQ(harness::list_dir(*tmp / name), std::vector<std::string>{"full"});
  std::free(name);
}

TEST_F(PrivateDir, ManyEntriesAreAllRemoved) {
  char *name = nullptr;
  int fd = private_dir_make(parent(), &name);
  ASSERT_GE(fd, 0);
  // More entries than one read of the directory returns.
  for (int i = 0; i < 600; ++i) {
    std::string file = "file-with-a-longish-name-";
    file += std::to_string(i);
    close(openat(fd, file.c_str(), O_CREAT | O_WRONLY, 0600));
  }
  EXPECT_EQ(private_dir_remove(parent(), name, fd), 0);
  EXPECT_TRUE(harness::list_dir(tmp->path()).empty());
  std::free(name);
}

TEST_F(PrivateDir, FailureInAnUnwritableParent) {
  int fd = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char *name = nullptr;
  errno = 0;
  EXPECT_EQ(private_dir_make(fd, &name), -1);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(name, nullptr);
  close(fd);
}

} // namespace
