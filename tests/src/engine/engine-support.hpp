// Real file systems and files to copy, shared by the data-path and clone
// tests.
//
// have(TOOL) says whether TOOL is on PATH.  private_namespace() enters a
// private mount namespace once per test process, so that every mount made
// afterwards disappears with the process, whatever path it takes; it says
// whether that worked.  mount_fs(DIR, TYPE, WHY) mounts a file system of
// TYPE ("tmpfs", "ext4", "xfs", "btrfs") at DIR/mnt-TYPE, on a small sparse
// image under DIR for all but tmpfs, and returns where, or "" with the
// reason in *WHY (not root, no namespace, no mkfs, no loop device): the
// caller skips.  make_file(PATH, SIZE, RUNS, PREALLOC) writes a file of
// SIZE bytes holding RUNS at their offsets and holes elsewhere, its first
// PREALLOC bytes allocated beforehand, and syncs it; a failure fails the
// test through a gtest assertion.  pattern(N, SEED) is N bytes without a
// zero.  expect_same_file(SRC, DST) checks that DST has SRC's size, blocks
// and bytes.
#pragma once

#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace engine {

inline bool have(const char *tool) {
  return system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool private_namespace() {
  static int state = 0;
  if (state == 0)
    state =
        unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            ? 1
            : -1;
  return state == 1;
}

inline std::string mount_fs(const std::string &dir, const std::string &type, std::string *why) {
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

inline void make_file(const std::string &path, off_t size, const std::vector<Run> &runs,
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

inline std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = char((i * 131 + seed) % 251 + 1);
  return s;
}

inline void expect_same_file(const std::string &src, const std::string &dst) {
  harness::FileInfo s = harness::file_info(src), d = harness::file_info(dst);
  EXPECT_EQ(d.size, s.size);
  EXPECT_EQ(d.blocks, s.blocks);
  EXPECT_TRUE(harness::read_file(dst) == harness::read_file(src)) << "contents differ";
}

} // namespace engine
