// File-system helpers for tests.
//
// TempDir makes a fresh directory (mode 0755, so that a program run as an
// unprivileged user can reach what a test puts there) and removes it with
// everything below it when destroyed.  When it cannot be made, the test
// fails and stops there (TempDir throws, which gtest reports as a failure of
// the test), so no test goes on to write below an empty path, that is below
// "/".  The removal copes with whatever permissions a test left below it.
// give_to() hands the directory to another user, for a program run
// with that user's credentials.  FsTest is a fixture that pins the umask to
// 022 and gives every test its own TempDir.
//
// The writers and makers fail the test through a gtest assertion when a
// system call fails (make_device and the extended-attribute writers skip
// the test instead when the file system or the credentials cannot host
// them: a caller with more to do afterwards checks IsSkipped()); file_info reports a missing file
// as exists == false.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <vector>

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
  // chown()s the directory to uid:gid; a failure fails the test.
  void give_to(uid_t uid, gid_t gid) const;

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

// Removes `path` and everything below it, without following symbolic links
// and at any depth.  A directory of this user's that a test left without
// read, write or search permission gets it back for the removal.
void remove_tree(const std::string &path);

// Creates or truncates `path` with `content` and then gives it exactly `mode`.
void write_file(const std::string &path, std::string_view content, mode_t mode = 0644);
void set_times(const std::string &path, timespec atime, timespec mtime, bool follow = true);

// Creates `path` (mode 0644) with `size` bytes of which only the `data`
// ranges are written; the rest are holes.  Each range is an offset and the
// bytes to put there.
struct Extent {
  off_t offset;
  std::string data;
};
void write_sparse_file(const std::string &path, off_t size, const std::vector<Extent> &data = {});
// mkfifo / mknod with exactly `mode` (the umask does not apply).
void make_fifo(const std::string &path, mode_t mode = 0644);
// Makes a character or block device node (type S_IFCHR or S_IFBLK); skips
// the test unless it runs as root.
void make_device(const std::string &path, mode_t type, unsigned major, unsigned minor,
                 mode_t mode = 0644);
void make_symlink(const std::string &target, const std::string &path);
void make_dir(const std::string &path, mode_t mode = 0755);

// Extended attributes, on the file itself (never through a symbolic link).
// set_xattr skips the test when the file system does not support them
// (ENOTSUP).  get_xattr returns nullopt when the attribute is missing;
// list_xattrs returns the names, sorted.
void set_xattr(const std::string &path, const std::string &name, std::string_view value);
std::optional<std::string> get_xattr(const std::string &path, const std::string &name);
std::vector<std::string> list_xattrs(const std::string &path);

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
  dev_t rdev = 0; // of a character or block device
  timespec atime{}, mtime{}, ctime{};
};

// lstat() by default; stat() when follow is true.
FileInfo file_info(const std::string &path, bool follow = false);
std::string read_file(const std::string &path);
// The names in `dir` without "." and "..", sorted; none when it cannot be
// opened.
std::vector<std::string> list_dir(const std::string &dir);
// The target of the symbolic link `path`; "" when it cannot be read.
std::string read_link(const std::string &path);
// How many descriptors this process has open; -1 when /proc/self/fd cannot
// be read.
int open_fd_count();

// Skips the current test unless it runs as root.
#define SKIP_UNLESS_ROOT()                                                                         \
  do {                                                                                             \
    if (!::harness::is_root())                                                                     \
      GTEST_SKIP() << "needs root";                                                                \
  } while (0)

} // namespace harness
