// The data path on real file systems: ext4 (the temporary directory's, or
// an image), tmpfs (no extent map), XFS and btrfs images on loop devices,
// each mounted by the test in a private mount namespace.  Every file kind
// must arrive byte for byte, with its size, and with no more blocks than
// the source where holes are kept.  Mounting needs root; without it only
// the temporary directory is used.
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using harness::file_info;
using harness::read_file;
using harness::run;

const std::string driver = KELVARN_COPY_REG;
const std::string install = KELVARN_INSTALL_BIN;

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

// Runs install as "install" in the C locale.
harness::Result run_install(std::vector<std::string> args,
                            std::function<void()> before_exec = nullptr) {
  harness::Options o;
  o.argv0 = "install";
  o.args = std::move(args);
  o.before_exec = std::move(before_exec);
  return run(install, o);
}

struct Sharing {
  int extents = 0;
  int shared = 0;
};

// How many extents the kernel maps for PATH, and how many of them share
// their blocks with another file; none where there is no extent map.
Sharing sharing(const std::string &path) {
  Sharing s;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return s;
  constexpr unsigned n = 256;
  alignas(struct fiemap) char buf[sizeof(struct fiemap) + n * sizeof(struct fiemap_extent)] = {};
  struct fiemap *fm = reinterpret_cast<struct fiemap *>(buf);
  fm->fm_length = FIEMAP_MAX_OFFSET;
  fm->fm_flags = FIEMAP_FLAG_SYNC;
  fm->fm_extent_count = n;
  if (ioctl(fd, FS_IOC_FIEMAP, fm) == 0) {
    for (unsigned i = 0; i < fm->fm_mapped_extents; i++) {
      s.extents++;
      if (fm->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
        s.shared++;
    }
  }
  close(fd);
  return s;
}

// The same bytes and the same blocks as the source.
void expect_same_file(const std::string &src, const std::string &dst) {
  harness::FileInfo s = file_info(src), d = file_info(dst);
  EXPECT_EQ(d.size, s.size);
  EXPECT_EQ(d.blocks, s.blocks);
  EXPECT_TRUE(read_file(dst) == read_file(src)) << "contents differ";
}

// A refused clone leaves the data to the ordinary copy, without a word and
// with the same result.  A refusal of the file systems is asked once per
// run; one about the file (EINVAL) for every file.  The refusal comes from
// a system-call filter, so the file system of DIR need not clone.
void expect_silent_fallback(const std::string &dir) {
  const off_t kib = 1024;
  make_file(dir + "/a", 192 * kib, {{0, pattern(192 * kib, 10)}});
  make_file(dir + "/b", 1024 * kib, {{512 * kib, pattern(64 * kib, 11)}});
  make_file(dir + "/c", 4 * kib, {{0, pattern(4 * kib, 12)}});
  // The asks are counted where strace can trace (ptrace may be refused).
  bool traced = have("strace") && system("strace -o /dev/null true >/dev/null 2>&1") == 0;
  struct Case {
    int err;
    int asks;
  };
  for (Case c : {Case{EOPNOTSUPP, 1}, Case{EXDEV, 1}, Case{EINVAL, 3}}) {
    SCOPED_TRACE(strerror(c.err));
    std::string out = dir + "/out-" + std::to_string(c.err), log = out + ".trace";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = {"-t", out, dir + "/a", dir + "/b", dir + "/c"};
    if (traced)
      args.insert(args.begin(), {"-f", "-qq", "-o", log, "-e", "trace=ioctl", install});
    harness::Options o;
    o.args = args;
    // The leak check of a sanitized build cannot stop a traced process.
    if (traced)
      o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    int err = c.err;
    o.before_exec = [err] {
      if (!harness::fail_syscall(SYS_ioctl, 1, harness::ArgTest::equal, FICLONE, err))
        harness::child_fail("seccomp filter");
    };
    harness::Result r = run(traced ? "/usr/bin/strace" : install, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char *f : {"a", "b", "c"}) {
      SCOPED_TRACE(f);
      EXPECT_TRUE(read_file(out + "/" + f) == read_file(dir + "/" + f)) << "contents differ";
      EXPECT_LE(file_info(out + "/" + f).blocks, file_info(dir + "/" + f).blocks);
      EXPECT_EQ(sharing(out + "/" + f).shared, 0);
    }
    if (traced) {
      std::ifstream in(log);
      int asks = 0;
      for (std::string line; std::getline(in, line);)
        asks += line.find("FICLONE") != std::string::npos;
      EXPECT_EQ(asks, c.asks);
    }
  }
}

// install clones by default where the file systems can, and copies
// without a word elsewhere; --reflink=never always copies, and
// --reflink=always fails where there is no clone to be had.  A clone
// shares every extent with its source, holes and block count included.
TEST_P(CopyDataOn, InstallClonesWhereTheFileSystemCan) {
  std::string why;
  std::string mnt = mount_fs(tmp->path(), GetParam(), &why);
  if (mnt.empty())
    GTEST_SKIP() << why;
  std::string type = GetParam();
  bool clones = type == "btrfs" || type == "xfs";
  const off_t kib = 1024, mib = 1024 * kib;
  make_file(mnt + "/dense", 256 * kib, {{0, pattern(256 * kib, 7)}});
  make_file(mnt + "/sparse", 4 * mib,
            {{mib, pattern(64 * kib, 8)}, {3 * mib, pattern(128 * kib, 9)}});
  for (std::string f : {"dense", "sparse"}) {
    SCOPED_TRACE(type + " " + f);
    std::string src = mnt + "/" + f, dst = src + ".auto";
    harness::Result r = run_install({src, dst});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_same_file(src, dst);
    Sharing d = sharing(dst);
    if (clones) {
      EXPECT_GT(d.extents, 0);
      EXPECT_EQ(d.shared, d.extents);
    } else {
      EXPECT_EQ(d.shared, 0);
    }

    // Compare mode still leaves a matching destination alone.
    ino_t ino = file_info(dst).ino;
    r = run_install({"-C", src, dst});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_info(dst).ino, ino);

    std::string copy = src + ".never";
    r = run_install({"--reflink=never", src, copy});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(copy) == read_file(src));
    EXPECT_EQ(sharing(copy).shared, 0);

    std::string clone = src + ".always";
    r = run_install({"--reflink=always", src, clone});
    if (clones) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      expect_same_file(src, clone);
      EXPECT_EQ(sharing(clone).shared, sharing(clone).extents);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("install: failed to clone '" + clone + "' from '" + src + "': ", 0), 0u)
          << r.err;
      EXPECT_FALSE(file_info(clone).exists) << "the empty file made for the clone is left";
    }

    // A refused clone is known before an existing destination is backed
    // up or removed: it stays as it was.  It is asked of a file no one
    // sees, also where no unnamed file can be made (O_TMPFILE refused).
    struct Replace {
      const char *name;
      std::vector<std::string> args;
      std::function<void()> hook;
    };
    const Replace replaces[] = {
        {"replacing", {}, nullptr},
        {"with a backup", {"-b"}, nullptr},
        {"without O_TMPFILE",
         {},
         [] {
           if (!harness::fail_syscall(SYS_openat, 2, harness::ArgTest::equal,
                                      O_WRONLY | O_CLOEXEC | O_TMPFILE, EOPNOTSUPP))
             harness::child_fail("seccomp filter");
         }},
    };
    for (const Replace &c : replaces) {
      SCOPED_TRACE(c.name);
      std::string old = src + ".old";
      unlink((old + "~").c_str());
      harness::write_file(old, "precious", 0640);
      harness::FileInfo before = file_info(old);
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--reflink=always", src, old});
      r = run_install(args, c.hook);
      harness::FileInfo after = file_info(old);
      if (clones) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expect_same_file(src, old);
        EXPECT_EQ(sharing(old).shared, sharing(old).extents);
        EXPECT_NE(after.ino, before.ino);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "install: failed to clone '" + old + "' from '" + src +
                             "': Operation not supported\n");
        EXPECT_EQ(read_file(old), "precious");
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.ino, before.ino);
        EXPECT_FALSE(file_info(old + "~").exists);
      }
      for (const std::string &e : harness::list_dir(mnt))
        EXPECT_EQ(e.find(".install-"), std::string::npos) << "left behind: " << e;
    }
  }
  // Where cloning works, a refusal must still leave a good copy.
  if (clones)
    expect_silent_fallback(mnt);
  EXPECT_EQ(umount2(mnt.c_str(), MNT_DETACH), 0);
}

// On btrfs a file with copy-on-write turned off (chattr +C) cannot be
// cloned into one that has it, although the file systems clone: after a
// clonable file, in the same run, --reflink=always must still find that
// out before the old destination is backed up or removed.  It stays as it
// was, and nothing is left beside it.
TEST_F(CopyData, NocowSourceKeepsTheDestination) {
  if (!have("chattr"))
    GTEST_SKIP() << "chattr is missing";
  // The mount lives in the test process's own namespace, and goes with it
  // should an assertion end the test early.
  std::string why;
  std::string mnt = mount_fs(tmp->path(), "btrfs", &why);
  if (mnt.empty())
    GTEST_SKIP() << why;
  std::string cow = mnt + "/cow", nocow = mnt + "/nocow", dir = mnt + "/dir";
  make_file(cow, 64 * 1024, {{0, pattern(64 * 1024, 3)}});
  harness::write_file(nocow, "");
  ASSERT_EQ(system(("chattr +C '" + nocow + "'").c_str()), 0);
  harness::write_file(nocow, pattern(64 * 1024, 4));
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (std::vector<std::string> backup : {std::vector<std::string>{}, {"-b"}}) {
    SCOPED_TRACE(backup.empty() ? "replacing" : "with a backup");
    harness::write_file(dir + "/cow", "old cow", 0644);
    harness::write_file(dir + "/nocow", "precious", 0640);
    harness::FileInfo before = file_info(dir + "/nocow");
    std::vector<std::string> args = backup;
    args.insert(args.end(), {"--reflink=always", cow, nocow, dir});
    harness::Result r = run_install(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: failed to clone '" + dir + "/nocow' from '" + nocow +
                         "': Invalid argument\n");
    expect_same_file(cow, dir + "/cow");
    EXPECT_EQ(sharing(dir + "/cow").shared, sharing(dir + "/cow").extents);
    harness::FileInfo after = file_info(dir + "/nocow");
    EXPECT_EQ(read_file(dir + "/nocow"), "precious");
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.mode, before.mode);
    std::vector<std::string> want = {"cow", "nocow"};
    if (!backup.empty())
      want = {"cow", "cow~", "nocow"};
    std::vector<std::string> left = harness::list_dir(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, want);
    for (const std::string &e : left)
      if (e != "nocow")
        (void)unlink((dir + "/" + e).c_str());
  }
  EXPECT_EQ(umount2(mnt.c_str(), MNT_DETACH), 0);
}

TEST_F(CopyData, RefusedCloneFallsBackSilently) {
  expect_silent_fallback(tmp->path());
}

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
