// File-system helpers for tests.
//
// TempDir makes a fresh directory (mode 0755, so that a program run as an
// unprivileged user can reach what a test puts there) and removes it with
// everything below it when destroyed.  FsTest is a fixture that pins the
// umask to 022 and gives every test its own TempDir.  The writers abort the
// test through a gtest failure when a system call fails; file_info reports a
// missing file as exists == false.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace harness {

bool is_root();

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(std::string_view name) const;

private:
  std::string path_;
};

class FsTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(std::string_view name) const { return *tmp / name; }
  std::unique_ptr<TempDir> tmp;

private:
  mode_t saved_umask_ = 022;
};

// Removes `path` and everything below it, without following symbolic links.
void remove_tree(const std::string &path);

// Creates or truncates `path` with `content` and then gives it exactly `mode`.
void write_file(const std::string &path, std::string_view content, mode_t mode = 0644);
void set_times(const std::string &path, timespec atime, timespec mtime, bool follow = true);

struct FileInfo {
  bool exists = false;
  mode_t type = 0; // st_mode & S_IFMT
  mode_t mode = 0; // st_mode & 07777
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  blkcnt_t blocks = 0;
  ino_t ino = 0;
  dev_t dev = 0;
  nlink_t nlink = 0;
  timespec atime{}, mtime{}, ctime{};
};

// lstat() by default; stat() when follow is true.
FileInfo file_info(const std::string &path, bool follow = false);
std::string read_file(const std::string &path);

// Skips the current test unless it runs as root.
#define SKIP_UNLESS_ROOT()                                                                         \
  do {                                                                                             \
    if (!::harness::is_root())                                                                     \
      GTEST_SKIP() << "needs root";                                                                \
  } while (0)

} // namespace harness
