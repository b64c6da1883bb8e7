// The regular-file copy in process: data with and without holes, the
// destination-opening rules, metadata, and the failures it must report.
#include "copy-data.hpp"
#include "copy-reg.hpp"
#include "copy.hpp"
#include "cp-option-init.hpp"

#include "support/capture.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using harness::file_info;
using harness::open_fd_count;
using harness::read_file;
using harness::write_file;
using harness::write_sparse_file;

// The record install uses (mode 0600 while the copy is made), without a
// clone: the data path itself.
cp_options install_options() {
  cp_options x;
  cp_option_init(&x);
  x.reflink_mode = REFLINK_NEVER;
  return x;
}

struct Copied {
  bool ok;
  std::string err;
  bool new_dst;
};

Copied run_copy_reg(const std::string &src, const std::string &dst, const cp_options &x,
                    bool new_dst = true, mode_t dst_mode = 0600, mode_t omitted = 0) {
  struct stat sb;
  EXPECT_EQ(stat(src.c_str(), &sb), 0) << src;
  Copied c{false, "", new_dst};
  c.err = harness::capture_output(stderr, [&] {
    c.ok = copy_reg(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), &x, dst_mode, omitted,
                    &c.new_dst, &sb);
  });
  return c;
}

std::string prog() {
  return program_invocation_name;
}

class CopyReg : public harness::FsTest {};

TEST_F(CopyReg, DenseFileAndItsMode) {
  std::string data(300000, 'x');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char(i * 7 + i / 4096);
  write_file(path("src"), data, 0755);
  cp_options x = install_options();
  int fds = open_fd_count();
  Copied c = run_copy_reg(path("src"), path("dst"), x);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(read_file(path("dst")), data);
  EXPECT_EQ(file_info(path("dst")).mode, 0600u);
  EXPECT_EQ(open_fd_count(), fds);
}

// The mode asked for is set only where the new file lacks it: whatever
// the umask, the directory's default ACL or the create's own limits took
// from it must come back, and a file created with exactly that mode keeps
// it.
TEST_F(CopyReg, NewFileEndsWithTheModeAskedFor) {
  write_file(path("src"), "data", 0755);
  // A default ACL of "user::r--, group::---, other::---": what a file is
  // created with loses its owner's write bit.
  ASSERT_EQ(mkdir(path("acl").c_str(), 0755), 0);
  // The kernel's (little-endian) form of an ACL: a version, then entries
  // of tag (owner 0x01, group 0x04, other 0x20), permissions and id.
  struct acl_entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const struct {
    uint32_t version;
    acl_entry entries[3];
  } owner_read_only = {2, {{0x01, 4, ~0u}, {0x04, 0, ~0u}, {0x20, 0, ~0u}}};
  static_assert(sizeof owner_read_only == 28);
  int acl_err = setxattr(path("acl").c_str(), "system.posix_acl_default", &owner_read_only,
                         sizeof owner_read_only, 0) == 0
                    ? 0
                    : errno;
  ASSERT_TRUE(acl_err == 0 || acl_err == EOPNOTSUPP) << strerror(acl_err);
  struct Case {
    const char *name;
    const char *dst;
    mode_t umask;
    mode_t mode;     // the options' mode
    mode_t dst_mode; // the create's mode, before the omitted bits
    mode_t omitted;
  };
  const Case cases[] = {
      {"created as asked", "dst", 022, 0600, 0600, 0},
      {"umask took the owner's write bit", "dst", 0277, 0600, 0600, 0},
      {"umask took group read", "dst", 0077, 0640, 0640, 0},
      {"special bits are never created", "dst", 0, 04755, 0755, 0},
      {"omitted while created", "dst", 0, 0660, 0660, 0060},
      {"default ACL took the owner's write bit", "acl/dst", 0, 0600, 0600, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The last row: the others have run.
    if (std::string(c.dst) == "acl/dst" && acl_err)
      GTEST_SKIP() << "the temporary directory's file system has no ACLs";
    unlink(path(c.dst).c_str());
    cp_options x = install_options();
    x.mode = c.mode;
    umask(c.umask);
    Copied r = run_copy_reg(path("src"), path(c.dst), x, true, c.dst_mode, c.omitted);
    umask(022);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_info(path(c.dst)).mode, c.mode);
  }
}

TEST_F(CopyReg, EmptySource) {
  write_file(path("src"), "");
  Copied c = run_copy_reg(path("src"), path("dst"), install_options());
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(file_info(path("dst")).size, 0);
}

// Holes at the start, in the middle and at the end, under each policy:
// the data is the same, and only a hole policy keeps the blocks down.
TEST_F(CopyReg, SparseSourceUnderEachPolicy) {
  const off_t mib = 1 << 20;
  write_sparse_file(path("src"), 4 * mib,
                    {{mib, std::string(8192, 'a')}, {2 * mib + 4096, std::string(4096, 'b')}});
  std::string want = read_file(path("src"));
  blkcnt_t src_blocks = file_info(path("src")).blocks;
  for (Sparse_type mode : {SPARSE_AUTO, SPARSE_ALWAYS, SPARSE_NEVER}) {
    SCOPED_TRACE(int(mode));
    cp_options x = install_options();
    x.sparse_mode = mode;
    unlink(path("dst").c_str());
    Copied c = run_copy_reg(path("src"), path("dst"), x);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(read_file(path("dst")), want);
    if (mode == SPARSE_NEVER)
      EXPECT_GE(file_info(path("dst")).blocks, 4 * mib / 512);
    else
      EXPECT_LE(file_info(path("dst")).blocks, src_blocks);
  }
}

// With SPARSE_ALWAYS even a dense source gets holes where it has zero
// blocks, and a trailing run of zeros becomes size, not data.
TEST_F(CopyReg, AlwaysTurnsZeroBlocksIntoHoles) {
  std::string data = std::string(65536, 'd') + std::string(1 << 20, '\0');
  write_file(path("src"), data);
  cp_options x = install_options();
  x.sparse_mode = SPARSE_ALWAYS;
  Copied c = run_copy_reg(path("src"), path("dst"), x);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(read_file(path("dst")), data);
  EXPECT_LT(file_info(path("dst")).blocks, file_info(path("src")).blocks);
}

// A sparse source on a file system without extent maps is copied by the
// hole-detecting loop: blocks of 0xFF, and a block whose only nonzero byte
// is its last, are data and must arrive as such.
TEST_F(CopyReg, HoleDetectionKeepsNonzeroBlocksOnTmpfs) {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  std::string dir = "/dev/shm/kelvarn-copy-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string src = dir + "/src", dst = dir + "/dst";
  std::string last_byte(4096, '\0');
  last_byte.back() = 1;
  write_sparse_file(
      src, 1 << 20,
      {{0, std::string(4096, '\xff')}, {65536, last_byte}, {131072, std::string(512, '\xff')}});
  struct stat st;
  ASSERT_EQ(stat(src.c_str(), &st), 0);
  ASSERT_TRUE(is_probably_sparse(&st));
  for (Sparse_type mode : {SPARSE_AUTO, SPARSE_ALWAYS}) {
    SCOPED_TRACE(int(mode));
    cp_options x = install_options();
    x.sparse_mode = mode;
    unlink(dst.c_str());
    Copied c = run_copy_reg(src, dst, x);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(read_file(dst), read_file(src));
    EXPECT_LE(file_info(dst).blocks, st.st_blocks);
  }
  harness::remove_tree(dir);
}

TEST_F(CopyReg, ExistingDestinationIsTruncatedAndKeepsItsInode) {
  write_file(path("src"), "new");
  write_file(path("dst"), "old content that is longer", 0640);
  ino_t ino = file_info(path("dst")).ino;
  cp_options x = install_options();
  Copied c = run_copy_reg(path("src"), path("dst"), x, false);
  EXPECT_TRUE(c.ok);
  EXPECT_FALSE(c.new_dst);
  EXPECT_EQ(read_file(path("dst")), "new");
  EXPECT_EQ(file_info(path("dst")).ino, ino);
  EXPECT_EQ(file_info(path("dst")).mode, 0600u);
}

// The destination was examined and then vanished: it is created afresh.
TEST_F(CopyReg, VanishedDestinationIsCreated) {
  write_file(path("src"), "data");
  Copied c = run_copy_reg(path("src"), path("dst"), install_options(), false);
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(c.new_dst);
  EXPECT_EQ(read_file(path("dst")), "data");
}

// An existing destination that cannot be opened for writing is removed
// and created anew when the options allow it.
TEST_F(CopyReg, UnwritableDestinationIsRemovedWhenAllowed) {
  SKIP_UNLESS_ROOT();
  write_file(path("src"), "data", 0644);
  write_file(path("dst"), "old", 0444);
  ASSERT_EQ(chmod(tmp->path().c_str(), 0777), 0);
  ASSERT_EQ(chown(path("dst").c_str(), 65534, 65534), 0);
  std::string src = path("src"), dst = path("dst");
  std::string failure = harness::in_child([&]() -> std::string {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      return "cannot drop privileges";
    cp_options x = install_options();
    x.unlink_dest_after_failed_open = true;
    x.verbose = true;
    struct stat sb;
    stat(src.c_str(), &sb);
    bool new_dst = false;
    bool ok = false;
    std::string err;
    std::string out = harness::capture_output(stdout, [&] {
      err = harness::capture_output(stderr, [&] {
        ok = copy_reg(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), &x, 0600, 0, &new_dst, &sb);
      });
    });
    if (!ok || !err.empty())
      return "copy failed: " + err;
    if (out != "removed '" + dst + "'\n")
      return "stdout: " + out;
    if (!new_dst)
      return "new_dst not set";
    return "";
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(read_file(path("dst")), "data");
  EXPECT_EQ(file_info(path("dst")).mode, 0600u);
}

TEST_F(CopyReg, DirectoryInTheWayCannotBeRemoved) {
  write_file(path("src"), "data");
  ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
  cp_options x = install_options();
  x.unlink_dest_after_failed_open = true;
  Copied c = run_copy_reg(path("src"), path("dst"), x, false);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.err, prog() + ": cannot remove '" + path("dst") + "': Is a directory\n");
}

TEST_F(CopyReg, ReportsEachFailure) {
  write_file(path("src"), "data");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  cp_options x = install_options();

  Copied c = run_copy_reg(path("dir") + "/", path("dst"), x);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.err, prog() + ": error reading '" + path("dir") + "/': Is a directory\n");

  c = run_copy_reg(path("src"), path("dangling"), x);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.err, prog() + ": not writing through dangling symlink '" + path("dangling") + "'\n");
  EXPECT_FALSE(file_info(path("nowhere")).exists);

  c = run_copy_reg(path("src"), path("dir") + "/", x);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.err,
            prog() + ": cannot create regular file '" + path("dir") + "/': Not a directory\n");

  c = run_copy_reg(path("src"), path("no/such"), x);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.err, prog() + ": cannot create regular file '" + path("no/such") +
                       "': No such file or directory\n");

  // ext4 and tmpfs cannot clone: required cloning fails, automatic
  // cloning falls back to copying without a word.
  x.reflink_mode = REFLINK_ALWAYS;
  c = run_copy_reg(path("src"), path("clone"), x);
  if (c.ok)
    GTEST_SKIP() << "the temporary directory's file system clones";
  EXPECT_EQ(
      c.err.rfind(prog() + ": failed to clone '" + path("clone") + "' from '" + path("src") + "': ",
                  0),
      0u)
      << c.err;
  x.reflink_mode = REFLINK_AUTO;
  unlink(path("clone").c_str());
  c = run_copy_reg(path("src"), path("clone"), x);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(read_file(path("clone")), "data");
}

TEST_F(CopyReg, DanglingSymlinkIsWrittenThroughWhenAllowed) {
  write_file(path("src"), "data");
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  cp_options x = install_options();
  x.open_dangling_dest_symlink = true;
  Copied c = run_copy_reg(path("src"), path("link"), x);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(read_file(path("target")), "data");
}

TEST_F(CopyReg, SourceReplacedAfterItWasExamined) {
  write_file(path("src"), "data");
  write_file(path("other"), "other");
  struct stat other;
  ASSERT_EQ(stat(path("other").c_str(), &other), 0);
  cp_options x = install_options();
  bool new_dst = true;
  bool ok = true;
  std::string err = harness::capture_output(stderr, [&] {
    ok = copy_reg(path("src").c_str(), AT_FDCWD, path("dst").c_str(), path("dst").c_str(), &x, 0600,
                  0, &new_dst, &other);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, prog() + ": skipping file '" + path("src") +
                     "', as it was replaced while being copied\n");
  EXPECT_FALSE(file_info(path("dst")).exists);
}

TEST_F(CopyReg, MissingSource) {
  struct stat sb {};
  cp_options x = install_options();
  bool new_dst = true;
  bool ok = true;
  std::string err = harness::capture_output(stderr, [&] {
    ok = copy_reg(path("gone").c_str(), AT_FDCWD, path("dst").c_str(), path("dst").c_str(), &x,
                  0600, 0, &new_dst, &sb);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, prog() + ": cannot open '" + path("gone") +
                     "' for reading: No such file or directory\n");
}

TEST_F(CopyReg, FullDeviceIsAWriteError) {
  write_file(path("src"), std::string(200000, 'z'));
  cp_options x = install_options();
  x.set_mode = false;
  int fds = open_fd_count();
  Copied c = run_copy_reg(path("src"), "/dev/full", x, false);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.err, prog() + ": error writing '/dev/full': No space left on device\n");
  EXPECT_EQ(open_fd_count(), fds);
}

// A failing read ends the copy with the read error; the filter fails
// every read of the copy's buffer size (128 KiB here), which only the
// copy asks for.
TEST_F(CopyReg, ReadErrorIsReported) {
  write_file(path("src"), std::string(300000, 'r'));
  std::string src = path("src"), dst = path("dst");
  std::string failure = harness::in_child([&]() -> std::string {
    cp_options x = install_options();
    struct stat sb;
    if (stat(src.c_str(), &sb) != 0)
      return "stat";
    if (!harness::fail_syscall(SYS_read, 2, harness::ArgTest::equal, 131072, EIO))
      return std::string("filter: ") + strerror(errno);
    bool new_dst = true;
    bool ok = true;
    std::string err = harness::capture_output(stderr, [&] {
      ok = copy_reg(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), &x, 0600, 0, &new_dst, &sb);
    });
    if (ok)
      return "copy reported success";
    std::string want = prog() + ": error reading '" + src + "': Input/output error\n";
    return err == want ? "" : "stderr: " + err;
  });
  EXPECT_EQ(failure, "");
}

TEST_F(CopyReg, PreservesTimestampsThroughTheDescriptor) {
  write_file(path("src"), "data");
  harness::set_times(path("src"), {1000000000, 123456789}, {1200000000, 987654321});
  cp_options x = install_options();
  x.preserve_timestamps = true;
  Copied c = run_copy_reg(path("src"), path("dst"), x);
  EXPECT_TRUE(c.ok);
  harness::FileInfo d = file_info(path("dst"));
  EXPECT_EQ(d.atime.tv_sec, 1000000000);
  EXPECT_EQ(d.atime.tv_nsec, 123456789);
  EXPECT_EQ(d.mtime.tv_sec, 1200000000);
  EXPECT_EQ(d.mtime.tv_nsec, 987654321);
}

// Permissions left out while the file is created come back at the end,
// unless the umask takes them anyway.
TEST_F(CopyReg, OmittedPermissionsAreRestored) {
  write_file(path("src"), "data", 0755);
  cp_options x = install_options();
  x.set_mode = false;
  Copied c = run_copy_reg(path("src"), path("dst"), x, true, 0755, 0077);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(file_info(path("dst")).mode, 0755u);
}

TEST_F(CopyReg, PreservedOwnershipAsRoot) {
  SKIP_UNLESS_ROOT();
  write_file(path("src"), "data", 04755);
  ASSERT_EQ(chown(path("src").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path("src").c_str(), 04755), 0);
  cp_options x = install_options();
  x.set_mode = false;
  x.preserve_ownership = true;
  x.preserve_mode = true;
  Copied c = run_copy_reg(path("src"), path("dst"), x, true, 04755, 0);
  EXPECT_TRUE(c.ok) << c.err;
  harness::FileInfo d = file_info(path("dst"));
  EXPECT_EQ(d.uid, 65534u);
  EXPECT_EQ(d.gid, 65534u);
  EXPECT_EQ(d.mode, 04755u);
}

// Without the right to give files away the refusal is tolerated in
// silence, and the set-id bits do not reach the copy.
TEST_F(CopyReg, RefusedOwnershipDropsSetIdBits) {
  SKIP_UNLESS_ROOT();
  write_file(path("src"), "data", 06755);
  ASSERT_EQ(chmod(path("src").c_str(), 06755), 0);
  ASSERT_EQ(chmod(tmp->path().c_str(), 0777), 0);
  std::string src = path("src"), dst = path("dst");
  std::string failure = harness::in_child([&]() -> std::string {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      return "cannot drop privileges";
    cp_options x = install_options();
    x.set_mode = false;
    x.preserve_ownership = true;
    x.preserve_mode = true;
    struct stat sb;
    stat(src.c_str(), &sb);
    bool new_dst = true;
    bool ok = false;
    std::string err = harness::capture_output(stderr, [&] {
      ok = copy_reg(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), &x, 06755, 0, &new_dst, &sb);
    });
    if (!ok || !err.empty())
      return "copy failed: " + err;
    struct stat d;
    stat(dst.c_str(), &d);
    if ((d.st_mode & 07777) != 0755)
      return "mode " + std::to_string(d.st_mode & 07777);
    return "";
  });
  EXPECT_EQ(failure, "");
}

} // namespace
