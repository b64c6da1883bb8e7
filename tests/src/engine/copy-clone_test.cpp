// Whole-file clones, through install on real file systems (btrfs and XFS
// clone, ext4 and tmpfs do not): where a clone is made, that it shares
// every extent with its source, that --reflink=always fails before an old
// destination is touched where no clone is to be had, and that a refused
// clone falls back to the ordinary copy without a word, asking the file
// systems again only when the refusal was about the file.  Mounting needs
// root; without it only the temporary directory is used.
#include "engine-support.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using engine::expect_same_file;
using engine::have;
using engine::make_file;
using engine::mount_fs;
using engine::pattern;
using harness::file_info;
using harness::read_file;
using harness::run;

const std::string install = KELVARN_INSTALL_BIN;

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

class CopyClone : public harness::FsTest {};

class CopyCloneOn : public harness::FsTest, public ::testing::WithParamInterface<const char *> {};

// install clones by default where the file systems can, and copies
// without a word elsewhere; --reflink=never always copies, and
// --reflink=always fails where there is no clone to be had.  A clone
// shares every extent with its source, holes and block count included.
TEST_P(CopyCloneOn, InstallClonesWhereTheFileSystemCan) {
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

INSTANTIATE_TEST_SUITE_P(FileSystems, CopyCloneOn,
                         ::testing::Values("ext4", "tmpfs", "xfs", "btrfs"));

// On btrfs a file with copy-on-write turned off (chattr +C) cannot be
// cloned into one that has it, although the file systems clone: after a
// clonable file, in the same run, --reflink=always must still find that
// out before the old destination is backed up or removed.  It stays as it
// was, and nothing is left beside it.
TEST_F(CopyClone, NocowSourceKeepsTheDestination) {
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

TEST_F(CopyClone, RefusedCloneFallsBackSilently) {
  expect_silent_fallback(tmp->path());
}

} // namespace
