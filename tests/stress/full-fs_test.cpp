// A size-limited tmpfs that fills up in the middle of install -t: the
// files that fit are whole and installed, the one that did not fit and
// every later one get "error writing %s" with ENOSPC and are left as
// partial copies of mode 0600, the status is 1, and no source is touched.
// Needs root and a mount namespace; the tmpfs lives in a private namespace
// of a process of its own, so it goes away with that process on every
// path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

constexpr int files = 20;
constexpr size_t file_size = 96 * 1024;
constexpr const char *fs_size = "1m"; // room for about ten of the files

std::string file_name(int j) {
  char buf[16];
  snprintf(buf, sizeof buf, "f%02d", j);
  return buf;
}

// Data without runs of zeros, so that no part of it is a hole.
std::string content(int j) {
  std::string data(file_size, '\0');
  unsigned x = 2463534242u + j;
  for (char &c : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>('a' + x % 26);
  }
  return data;
}

// Unmounts what it mounted when the test ends, before the directory below
// it is removed.
struct Mounted {
  std::string dir;
  ~Mounted() {
    if (!dir.empty())
      umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST(FullFileSystem, InstallTargetFillsUp) {
  SKIP_UNLESS_ROOT();
  harness::isolated([] {
    if (unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no mount namespace: " << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    harness::TempDir tmp;
    harness::make_dir(tmp / "src");
    harness::make_dir(tmp / "mnt");
    Mounted m;
    std::string options = std::string("size=") + fs_size + ",mode=0755";
    ASSERT_EQ(mount("tmpfs", (tmp / "mnt").c_str(), "tmpfs", 0, options.c_str()), 0)
        << strerror(errno);
    m.dir = tmp / "mnt";

    std::vector<std::string> args = {"-t", "mnt"};
    std::vector<harness::FileInfo> before;
    for (int j = 0; j < files; j++) {
      harness::write_file(tmp / ("src/" + file_name(j)), content(j));
      args.push_back("src/" + file_name(j));
      before.push_back(harness::file_info(tmp / ("src/" + file_name(j))));
    }
    harness::Options o;
    o.argv0 = "install";
    o.args = args;
    o.cwd = tmp.path();
    harness::Result r = harness::run(KELVARN_INSTALL_BIN, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");

    // The first file that did not fit, and every later one, is reported.
    int first_failed = files;
    std::string expected_err;
    for (int j = 0; j < files; j++) {
      std::string dst = tmp / ("mnt/" + file_name(j));
      std::string data = harness::read_file(dst);
      if (first_failed == files && data == content(j)) {
        EXPECT_EQ(harness::file_info(dst).mode, 0755u) << dst;
        continue;
      }
      if (first_failed == files)
        first_failed = j;
      expected_err +=
          "install: error writing 'mnt/" + file_name(j) + "': No space left on device\n";
      EXPECT_LT(data.size(), file_size) << dst;
      EXPECT_EQ(data, content(j).substr(0, data.size())) << dst;
      EXPECT_EQ(harness::file_info(dst).mode, 0600u) << dst;
    }
    EXPECT_GT(first_failed, 0) << "not even one file fit";
    EXPECT_LT(first_failed, files) << "every file fit";
    EXPECT_EQ(r.err, expected_err);

    // No source was changed, not even in its times.
    for (int j = 0; j < files; j++) {
      std::string src = tmp / ("src/" + file_name(j));
      harness::FileInfo after = harness::file_info(src);
      EXPECT_EQ(harness::read_file(src), content(j)) << src;
      EXPECT_EQ(after.mtime.tv_sec, before[j].mtime.tv_sec) << src;
      EXPECT_EQ(after.mtime.tv_nsec, before[j].mtime.tv_nsec) << src;
      EXPECT_EQ(after.ctime.tv_nsec, before[j].ctime.tv_nsec) << src;
    }
  });
}

} // namespace
