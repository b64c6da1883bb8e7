// The data path on real file systems: ext4 (the temporary directory's, or
// an image), tmpfs (no extent map), XFS and btrfs images on loop devices,
// each mounted by the test in a private mount namespace.  Every file kind
// must arrive byte for byte, with its size, and with no more blocks than
// the source where holes are kept.  Mounting needs root; without it only
// the temporary directory is used.
#include "engine-support.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using engine::expect_same_file;
using engine::make_file;
using engine::mount_fs;
using engine::pattern;
using engine::private_namespace;
using engine::Run;
using harness::file_info;
using harness::read_file;
using harness::run;

const std::string driver = KELVARN_COPY_REG;
const std::string install = KELVARN_INSTALL_BIN;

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

// A directory on tmpfs (no extent map, and no root needed), or "".
std::string tmpfs_dir() {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
    return "";
  std::string dir = "/dev/shm/kelvarn-data-XXXXXX";
  return mkdtemp(dir.data()) ? dir : "";
}

// On tmpfs the holes are found with lseek: only the data is read and
// written, at its own offsets, so the copy has the source's blocks; data
// that happens to be zeros stays data.  Where SEEK_DATA is refused, or
// SEEK_HOLE finds no hole in a file with fewer blocks than its size needs,
// the zero-detecting copy takes over from the start and gives the same
// bytes.
TEST_F(CopyData, HolesOnTmpfs) {
  std::string dir = tmpfs_dir();
  if (dir.empty())
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  const off_t kib = 1024, mib = 1024 * kib;
  std::string zeros(64 * kib, '\0');
  enum class Fault { none, seek_data_refused, no_hole_found };
  struct Case {
    const char *name;
    off_t size;
    std::vector<::Run> runs;
    Fault fault;
  };
  const std::vector<::Run> two_runs = {{mib, pattern(8 * kib, 7)}, {3 * mib, pattern(4 * kib, 8)}};
  const Case cases[] = {
      {"holes at start, middle and end",
       4 * mib,
       {{mib, pattern(8 * kib, 1)}, {2 * mib + 4 * kib, pattern(4 * kib, 2)}},
       Fault::none},
      {"data at both ends",
       2 * mib,
       {{0, pattern(12 * kib, 3)}, {2 * mib - 4 * kib, pattern(4 * kib, 4)}},
       Fault::none},
      {"all hole", 8 * mib, {}, Fault::none},
      {"no hole", 256 * kib, {{0, pattern(256 * kib, 5)}}, Fault::none},
      {"data regions of zeros",
       3 * mib,
       {{0, zeros}, {mib, pattern(4 * kib, 6) + zeros}, {2 * mib, zeros.substr(0, 4 * kib)}},
       Fault::none},
      {"SEEK_DATA refused", 4 * mib, two_runs, Fault::seek_data_refused},
      {"no hole found",
       4 * mib,
       {{0, pattern(8 * kib, 9)}, {3 * mib, pattern(4 * kib, 10)}},
       Fault::no_hole_found},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = dir + "/src", dst = dir + "/dst";
    unlink(dst.c_str());
    make_file(src, c.size, c.runs);
    harness::Options o;
    o.argv0 = "install";
    o.args = {src, dst};
    if (c.fault == Fault::seek_data_refused)
      o.before_exec = [] {
        if (!harness::fail_syscall(SYS_lseek, 2, harness::ArgTest::equal, SEEK_DATA, EINVAL))
          harness::child_fail("seccomp filter");
      };
    if (c.fault == Fault::no_hole_found)
      o.env = {"LC_ALL=C", "LD_PRELOAD=" + std::string(KELVARN_FAIL_READ), "FAIL_READ_NAME=/src",
               "FAIL_READ_NO_HOLE=1", "ASAN_OPTIONS=verify_asan_link_order=0"};
    harness::Result r = run(install, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.fault == Fault::none) {
      expect_same_file(src, dst);
    } else {
      EXPECT_EQ(file_info(dst).size, c.size);
      EXPECT_TRUE(read_file(dst) == read_file(src)) << "contents differ";
      EXPECT_LE(file_info(dst).blocks, file_info(src).blocks);
    }
  }
  harness::remove_tree(dir);
}

// A source cut short by another process while it is read: the copy is a
// correct prefix, ending after the last byte read, with nothing at a
// shifted offset and no zeros past what the source now holds, by each way
// of copying.  Cut before the first read, the first region is read short;
// cut past it, the first region is read whole and the copy ends there,
// whether the extent map or SEEK_DATA then finds the rest gone.  No clone,
// since a clone reads nothing.
TEST_F(CopyData, SourceShrinksDuringTheCopy) {
  const off_t kib = 1024, mib = 1024 * kib;
  std::string shm = tmpfs_dir();
  struct Case {
    const char *name;
    std::string dir;
    off_t size;
    std::vector<::Run> runs;
    off_t cut;  // the source's size from its first read on
    off_t want; // the copy's size
  };
  const std::vector<::Run> three_runs = {
      {0, pattern(64 * kib, 1)}, {mib, pattern(64 * kib, 2)}, {2 * mib, pattern(64 * kib, 3)}};
  const Case cases[] = {
      {"extent map", tmp->path(), 3 * mib, three_runs, 32 * kib, 32 * kib},
      {"lseek on tmpfs", shm, 3 * mib, three_runs, 32 * kib, 32 * kib},
      {"read loop", tmp->path(), mib, {{0, pattern(mib, 7)}}, 32 * kib, 32 * kib},
      {"extent map, cut past the first region", tmp->path(), 3 * mib, three_runs, 96 * kib,
       64 * kib},
      {"lseek on tmpfs, cut past the first region", shm, 3 * mib, three_runs, 96 * kib, 64 * kib},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir.empty())
      continue;
    std::string src = c.dir + "/src", dst = c.dir + "/dst";
    unlink(dst.c_str());
    make_file(src, c.size, c.runs);
    std::string whole = read_file(src);
    harness::Options o;
    o.argv0 = "install";
    o.args = {"--reflink=never", src, dst};
    o.env = {"LC_ALL=C",
             "LD_PRELOAD=" + std::string(KELVARN_FAIL_READ),
             "FAIL_READ_NAME=/src",
             "FAIL_READ_AT=1",
             "FAIL_READ_TRUNCATE=" + std::to_string(c.cut),
             "ASAN_OPTIONS=verify_asan_link_order=0"};
    harness::Result r = run(install, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_info(src).size, c.cut);
    EXPECT_TRUE(read_file(dst) == whole.substr(0, c.want))
        << "copy of " << file_info(dst).size << " bytes is not the first " << c.want
        << " of the source";
  }
  if (!shm.empty())
    harness::remove_tree(shm);
}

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
