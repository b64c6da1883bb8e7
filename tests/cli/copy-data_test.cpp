// The data path on real file systems: ext4 (the temporary directory's, or
// an image), tmpfs (no extent map), XFS and btrfs images on loop devices,
// each mounted by the test in a private mount namespace.  Every file kind
// must arrive byte for byte, with its size, and with no more blocks than
// the source where holes are kept.  Mounting needs root; without it only
// the temporary directory is used.
#include "support/fs.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using harness::file_info;
using harness::read_file;
using harness::run;

const std::string driver = KELVARN_COPY_REG;

bool have(const char *tool) {
  return system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Enters a private mount namespace once per test process, so that every
// mount made below disappears with the process, whatever path it takes.
bool private_namespace() {
  static int state = 0;
  if (state == 0)
    state =
        unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            ? 1
            : -1;
  return state == 1;
}

// A mounted file system of TYPE on a small sparse image under DIR, or ""
// with a reason in *WHY.  tmpfs needs no image.
std::string mount_fs(const std::string &dir, const std::string &type, std::string *why) {
  if (!harness::is_root()) {
    *why = "needs root";
    return "";
  }
  if (!private_namespace()) {
    *why = "no mount namespace";
    return "";
  }
  std::string mnt = dir + "/mnt-" + type;
  if (mkdir(mnt.c_str(), 0755) != 0) {
    *why = "mkdir";
    return "";
  }
  std::string cmd;
  if (type == "tmpfs") {
    cmd = "mount -t tmpfs -o size=64m tmpfs " + mnt;
  } else {
    // mkfs.xfs wants 300 MiB and mkfs.btrfs 114 MiB; the image is sparse,
    // so only what mkfs writes takes space.
    std::string mkfs = "mkfs." + type;
    if (!have(mkfs.c_str())) {
      *why = mkfs + " is missing";
      return "";
    }
    std::string img = dir + "/" + type + ".img";
    const char *size = type == "ext4" ? "32M" : "320M";
    // XFS preallocates speculatively past the write position; a fixed
    // small allocation size keeps the block counts comparable.
    std::string opts = type == "xfs" ? "loop,allocsize=4k" : "loop";
    std::string quiet = type == "ext4" ? "-q -F" : type == "xfs" ? "-q -f" : "-q -f";
    cmd = "truncate -s " + std::string(size) + " " + img + " && " + mkfs + " " + quiet + " " + img +
          " >/dev/null 2>&1 && mount -o " + opts + " " + img + " " + mnt;
  }
  if (system((cmd + " 2>/dev/null").c_str()) != 0) {
    *why = "cannot mount " + type + " (loop devices?)";
    return "";
  }
  return mnt;
}

struct Run {
  off_t offset;
  std::string bytes;
};

void make_file(const std::string &path, off_t size, const std::vector<Run> &runs,
               off_t prealloc = 0) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  if (prealloc) {
    ASSERT_EQ(fallocate(fd, 0, 0, prealloc), 0) << strerror(errno);
  }
  for (const Run &r : runs)
    ASSERT_EQ(pwrite(fd, r.bytes.data(), r.bytes.size(), r.offset), ssize_t(r.bytes.size()));
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = char((i * 131 + seed) % 251 + 1);
  return s;
}

// Every kind of file the data path treats differently, under DIR.
std::vector<std::string> make_files(const std::string &dir) {
  const off_t kib = 1024, mib = 1024 * kib;
  make_file(dir + "/dense", 200 * kib, {{0, pattern(200 * kib, 1)}});
  make_file(dir + "/holes", 3 * mib,
            {{mib, pattern(64 * kib, 2)}, {2 * mib - 4 * kib, pattern(4 * kib, 3)}});
  make_file(dir + "/one-hole", 8 * mib, {});
  make_file(dir + "/empty", 0, {});
  std::vector<Run> many;
  for (int i = 0; i < 100; i++)
    many.push_back({i * 8 * kib, pattern(4 * kib, i)});
  make_file(dir + "/many-extents", 1 * mib, many);
  make_file(dir + "/preallocated", 2 * mib, {{0, pattern(4 * kib, 4)}}, mib);
  return {"dense", "holes", "one-hole", "empty", "many-extents", "preallocated"};
}

void check_copies(const std::string &dir) {
  std::vector<std::string> files = make_files(dir);
  for (const char *policy : {"auto", "always", "never"}) {
    for (const std::string &f : files) {
      SCOPED_TRACE(dir + " " + f + " " + policy);
      std::string src = dir + "/" + f, dst = dir + "/" + f + ".copy";
      unlink(dst.c_str());
      harness::Result r = run(driver, {"-s", policy, src, dst});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      harness::FileInfo s = file_info(src), d = file_info(dst);
      EXPECT_EQ(d.size, s.size);
      EXPECT_TRUE(read_file(dst) == read_file(src)) << "contents differ";
      if (std::string(policy) != "never") {
        EXPECT_LE(d.blocks, s.blocks);
      }
      unlink(dst.c_str());
    }
  }
}

class CopyData : public harness::FsTest {};

TEST_F(CopyData, TemporaryDirectory) {
  check_copies(tmp->path());
}

class CopyDataOn : public harness::FsTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(CopyDataOn, EveryFileKind) {
  std::string why;
  std::string mnt = mount_fs(tmp->path(), GetParam(), &why);
  if (mnt.empty())
    GTEST_SKIP() << why;
  check_copies(mnt);
  // btrfs and XFS (made with reflink support by default) clone; elsewhere
  // a required clone fails.
  std::string src = mnt + "/dense", dst = mnt + "/clone";
  harness::Result r = run(driver, {"-r", "always", src, dst});
  std::string type = GetParam();
  if (type == "btrfs" || type == "xfs") {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dst) == read_file(src));
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(driver + ": failed to clone '" + dst + "' from '" + src + "': ", 0), 0u)
        << r.err;
  }
  EXPECT_EQ(umount2(mnt.c_str(), MNT_DETACH), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CopyDataOn,
                         ::testing::Values("ext4", "tmpfs", "xfs", "btrfs"));

class CopyFaults : public harness::FsTest {};

TEST_F(CopyFaults, FullFileSystem) {
  std::string why;
  std::string mnt;
  if (!harness::is_root() || !private_namespace())
    GTEST_SKIP() << "needs root and a mount namespace";
  mnt = path("small");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
  harness::write_file(path("big"), pattern(1 << 20, 5));
  harness::Result r = run(driver, {path("big"), mnt + "/big"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, driver + ": error writing '" + mnt + "/big': No space left on device\n");
  EXPECT_EQ(umount2(mnt.c_str(), MNT_DETACH), 0);
}

// The second read of the source fails: the data already written does not
// make the copy a success.
TEST_F(CopyFaults, ReadErrorMidFile) {
  harness::write_file(path("src"), pattern(1 << 20, 6));
  harness::Options o;
  o.args = {path("src"), path("dst")};
  o.env = {"LC_ALL=C", "LD_PRELOAD=" + std::string(KELVARN_FAIL_READ), "FAIL_READ_NAME=/src",
           "FAIL_READ_AT=2", "ASAN_OPTIONS=verify_asan_link_order=0"};
  harness::Result r = run(driver, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, driver + ": error reading '" + path("src") + "': Input/output error\n");
  EXPECT_GT(file_info(path("dst")).size, 0) << "the first read was not written";
}

TEST_F(CopyFaults, UnreadableSourceAsNobody) {
  SKIP_UNLESS_ROOT();
  harness::write_file(path("src"), "secret", 0);
  ASSERT_EQ(chmod(tmp->path().c_str(), 0777), 0);
  harness::Options o;
  o.args = {path("src"), path("dst")};
  o.as_nobody = true;
  harness::Result r = run(driver, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, driver + ": cannot open '" + path("src") + "' for reading: Permission denied\n");
  EXPECT_FALSE(file_info(path("dst")).exists);
}

TEST_F(CopyFaults, DirectoryAsData) {
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  harness::Result r = run(driver, {path("dir"), path("dst")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, driver + ": error reading '" + path("dir") + "': Is a directory\n");
}

} // namespace
