#include "support/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace harness {

// The effective user id counts, since that is what the kernel's permission checks start from.
bool is_root() {
  return geteuid() == 0;
}

namespace {

// Ends the current test: gtest reports the exception as a failure of the
// test it escapes from, whether in SetUp or in the body, and goes on with
// the next test.  The gtest assertions cannot do that from a constructor.
[[noreturn]] void fatal(const std::string &what, int err) {
  std::string message = what + ": " + strerror(err);
  ADD_FAILURE() << message;
  throw std::runtime_error(message);
}

} // namespace

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvarn-test.XXXXXX";
  // mkdtemp replaces the X characters in tmpl itself, so afterwards tmpl is the real path. It
  // creates the directory with mode 0700, hence the chmod.
  if (!mkdtemp(tmpl.data()))
    fatal("mkdtemp " + tmpl, errno);
  if (chmod(tmpl.c_str(), 0755) != 0) {
    // rmdir may overwrite errno, so the cause is kept first. The directory is removed by hand
    // because a constructor that throws gets no destructor call.
    int err = errno;
    rmdir(tmpl.c_str());
    fatal("chmod " + tmpl, err);
  }
  path_ = tmpl;
}

void TempDir::give_to(uid_t uid, gid_t gid) const {
  if (chown(path_.c_str(), uid, gid) != 0)
    fatal("chown " + path_, errno);
}

TempDir::~TempDir() {
  if (!path_.empty())
    remove_tree(path_);
}

namespace {

// Opens directory `name` in `dir` for the removal, without following a
// symbolic link; -1 when it is not a directory that can be opened.  A
// directory of this user's that a test took permissions away from gets
// them back: read to list it, write and search to remove its entries, and
// search to climb out of it through "..".
int open_for_removal(int dir, const char *name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dir, name, flags);
  if (fd < 0 && errno == EACCES && fchmodat(dir, name, 0700, 0) == 0)
    fd = openat(dir, name, flags);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
    fchmod(fd, (st.st_mode & 07777) | 0700);
  return fd;
}

} // namespace

// Depth first, one open directory at a time (the walk climbs back up
// through ".."), so that no depth of tree runs out of descriptors and no
// length of path matters.  Each level keeps the names it read and has yet
// to remove, and those it could not remove, so that it reads itself again
// only once it seems empty and never descends twice into the same entry.
void remove_tree(const std::string &path) {
  if (unlink(path.c_str()) == 0 || (errno != EISDIR && errno != EPERM && errno != EACCES))
    return; // gone, or never there
  size_t slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  int up = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0)
    return;
  struct Level {
    std::string name;
    std::vector<std::string> pending, stuck;
  };
  std::vector<Level> levels;
  int fd = open_for_removal(up, base.c_str());
  if (fd >= 0)
    levels.push_back({base, {}, {}});
  while (!levels.empty()) {
    Level &here = levels.back();
    if (here.pending.empty()) {
      DIR *d = fdopendir(dup(fd));
      if (d != nullptr) {
        rewinddir(d); // the copy shares its offset with the reads before
        while (dirent *e = readdir(d))
          if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
              std::find(here.stuck.begin(), here.stuck.end(), e->d_name) == here.stuck.end())
            here.pending.emplace_back(e->d_name);
        closedir(d);
      }
    }
    if (!here.pending.empty()) {
      std::string name = std::move(here.pending.back());
      here.pending.pop_back();
      if (unlinkat(fd, name.c_str(), 0) == 0)
        continue;
      int child = open_for_removal(fd, name.c_str());
      if (child < 0) {
        here.stuck.push_back(name);
        continue;
      }
      close(fd);
      fd = child;
      levels.push_back({name, {}, {}});
      continue;
    }
    // This directory is as empty as it gets: climb up and remove it.
    std::string name = here.name;
    levels.pop_back();
    int parent_fd = levels.empty() ? dup(up) : openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent_fd;
    if (fd < 0)
      break;
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && !levels.empty())
      levels.back().stuck.push_back(name);
  }
  if (fd >= 0)
    close(fd);
  close(up);
}

// The name is appended as it stands, so "a/b" reaches into a subdirectory.
std::string TempDir::operator/(std::string_view name) const {
  std::string p = path_;
  p += '/';
  p += name;
  return p;
}

void FsTest::SetUp() {
  saved_umask_ = umask(022);
  tmp = std::make_unique<TempDir>();
}

// The directory goes first, then the umask that SetUp found is put back for whatever runs next in
// this process.
void FsTest::TearDown() {
  tmp.reset();
  umask(saved_umask_);
}

void write_file(const std::string &path, std::string_view content, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  size_t done = 0;
  // A write may be short: of 10 bytes, 4 may go out first, and the next round sends the other 6
  // from offset 4. A result of 0 fails the assertion instead of looping for ever.
  while (done < content.size()) {
    ssize_t w = write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR)
      continue;
    ASSERT_GT(w, 0) << path << ": " << strerror(errno);
    done += size_t(w);
  }
  // Set after the writing, because writing to a file can clear its set-user-ID and set-group-ID
  // bits. It also gives an existing file the requested mode, which O_CREAT would leave alone.
  EXPECT_EQ(fchmod(fd, mode), 0) << path << ": " << strerror(errno);
  EXPECT_EQ(close(fd), 0) << path << ": " << strerror(errno);
}

void set_times(const std::string &path, timespec atime, timespec mtime, bool follow) {
  timespec ts[2] = {atime, mtime};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0)
      << path << ": " << strerror(errno);
}

void write_sparse_file(const std::string &path, off_t size, const std::vector<Extent> &data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  // Extending the empty file gives it its full length without data. With size 1048576 and one
  // extent of "abc" at 65536, only bytes 65536 to 65538 are written. An extent that reaches past
  // size makes the file longer.
  ASSERT_EQ(ftruncate(fd, size), 0) << path << ": " << strerror(errno);
  for (const Extent &e : data) {
    size_t done = 0;
    while (done < e.data.size()) {
      ssize_t w = pwrite(fd, e.data.data() + done, e.data.size() - done, e.offset + off_t(done));
      if (w < 0 && errno == EINTR)
        continue;
      ASSERT_GT(w, 0) << path << ": " << strerror(errno);
      done += size_t(w);
    }
  }
  EXPECT_EQ(fchmod(fd, 0644), 0) << path << ": " << strerror(errno);
  EXPECT_EQ(close(fd), 0) << path << ": " << strerror(errno);
}

void make_fifo(const std::string &path, mode_t mode) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path << ": " << strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << strerror(errno);
}

void make_device(const std::string &path, mode_t type, unsigned major, unsigned minor,
                 mode_t mode) {
  // The macro returns from make_device alone, as do the assertions below; the calling test
  // continues with the skip recorded.
  SKIP_UNLESS_ROOT();
  ASSERT_TRUE(type == S_IFCHR || type == S_IFBLK) << "not a device type: " << type;
  if (mknod(path.c_str(), type | 0600, makedev(major, minor)) != 0) {
    if (errno == EPERM) // a container without CAP_MKNOD
      GTEST_SKIP() << "mknod " << path << ": " << strerror(errno);
    FAIL() << "mknod " << path << ": " << strerror(errno);
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << strerror(errno);
}

// The target is stored as text and need not exist, so dangling links can be made too.
void make_symlink(const std::string &target, const std::string &path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << strerror(errno);
}

void make_dir(const std::string &path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << strerror(errno);
}

void set_xattr(const std::string &path, const std::string &name, std::string_view value) {
  // Flags of 0 create the attribute or replace an existing one.
  if (lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    if (errno == ENOTSUP)
      GTEST_SKIP() << "no extended attributes on " << path;
    FAIL() << "setxattr " << path << " " << name << ": " << strerror(errno);
  }
}

// Asks for the size first, then reads. If a value of 5 bytes grows to 9 between the two calls, the
// second fails with ERANGE and the loop starts again with the new size. A missing attribute and a
// file system without support both give nullopt silently; other errors also fail the test.
std::optional<std::string> get_xattr(const std::string &path, const std::string &name) {
  for (;;) {
    ssize_t n = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (n < 0)
      break;
    std::string value(size_t(n), '\0');
    n = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (n >= 0) {
      // The value may have shrunk since its size was asked for.
      value.resize(size_t(n));
      return value;
    }
    if (errno != ERANGE) // ERANGE: it grew in between
      break;
  }
  if (errno != ENODATA && errno != ENOTSUP)
    ADD_FAILURE() << "getxattr " << path << " " << name << ": " << strerror(errno);
  return std::nullopt;
}

std::vector<std::string> list_xattrs(const std::string &path) {
  std::vector<std::string> names;
  std::string buf;
  for (;;) {
    ssize_t n = llistxattr(path.c_str(), nullptr, 0);
    if (n < 0) {
      if (errno != ENOTSUP)
        ADD_FAILURE() << "listxattr " << path << ": " << strerror(errno);
      return names;
    }
    buf.assign(size_t(n), '\0');
    n = llistxattr(path.c_str(), buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(size_t(n));
      break;
    }
    if (errno != ERANGE) {
      ADD_FAILURE() << "listxattr " << path << ": " << strerror(errno);
      return names;
    }
  }
  // The kernel returns the names one after another, each ended by a NUL. For "user.a" and "user.b"
  // the buffer has 14 bytes: the first name ends at 6, the second starts at 7 and ends at 13, and
  // at becomes 14, which stops the loop.
  for (size_t at = 0; at < buf.size();) {
    size_t end = buf.find('\0', at);
    if (end == std::string::npos)
      end = buf.size();
    names.push_back(buf.substr(at, end - at));
    at = end + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}

FileInfo file_info(const std::string &path, bool follow) {
  FileInfo info;
  struct stat st;
  // Any failure, not just a missing file, returns the defaults with exists false, and no test
  // failure is recorded.
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
    return info;
  info.exists = true;
  // The two masks split st_mode: 0100644 becomes type 0100000 and mode 0644.
  info.type = st.st_mode & S_IFMT;
  info.mode = st.st_mode & 07777;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.size = st.st_size;
  info.blocks = st.st_blocks;
  info.ino = st.st_ino;
  info.dev = st.st_dev;
  info.nlink = st.st_nlink;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    info.rdev = st.st_rdev;
  info.atime = st.st_atim;
  info.mtime = st.st_mtim;
  info.ctime = st.st_ctim;
  return info;
}

std::string read_file(const std::string &path) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << path << ": " << strerror(errno);
    return data;
  }
  char buf[65536];
  // Reads until end of file instead of relying on st_size, which is 0 for many files under /proc.
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    data.append(buf, size_t(r));
  }
  close(fd);
  return data;
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  closedir(d);
  // readdir promises no order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_link(const std::string &path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminating NUL, so the length must come from n.
  return n < 0 ? "" : std::string(buf, size_t(n));
}

int open_fd_count() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr)
    return -1;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      ++n;
  closedir(d);
  // With 0, 1 and 2 open, opendir adds a fourth entry, so n is 4 and the result 3.
  return n - 1; // the stream's own descriptor
}

} // namespace harness
