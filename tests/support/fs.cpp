#include "support/fs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace harness {

bool is_root() { return geteuid() == 0; }

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvarn-test.XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return;
  }
  chmod(tmpl.c_str(), 0755);
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (!path_.empty())
    remove_tree(path_);
}

void remove_tree(const std::string &path) {
  nftw(
      path.c_str(),
      [](const char *p, const struct stat *, int flag, FTW *) {
        if (flag == FTW_DP)
          rmdir(p);
        else
          unlink(p);
        return 0;
      },
      64, FTW_DEPTH | FTW_PHYS);
}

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

void FsTest::TearDown() {
  tmp.reset();
  umask(saved_umask_);
}

void write_file(const std::string &path, std::string_view content, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t w = write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR)
      continue;
    ASSERT_GT(w, 0) << path << ": " << strerror(errno);
    done += size_t(w);
  }
  EXPECT_EQ(fchmod(fd, mode), 0) << path << ": " << strerror(errno);
  EXPECT_EQ(close(fd), 0) << path << ": " << strerror(errno);
}

void set_times(const std::string &path, timespec atime, timespec mtime, bool follow) {
  timespec ts[2] = {atime, mtime};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0)
      << path << ": " << strerror(errno);
}

FileInfo file_info(const std::string &path, bool follow) {
  FileInfo info;
  struct stat st;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
    return info;
  info.exists = true;
  info.type = st.st_mode & S_IFMT;
  info.mode = st.st_mode & 07777;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.size = st.st_size;
  info.blocks = st.st_blocks;
  info.ino = st.st_ino;
  info.dev = st.st_dev;
  info.nlink = st.st_nlink;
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

} // namespace harness
