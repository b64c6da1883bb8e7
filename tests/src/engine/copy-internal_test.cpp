// The engine's per-file worker in process: the destination checks and the
// creation of special files, with records install does not use.
#include "copy-common.hpp"
#include "copy.hpp"
#include "cp-hash.hpp"
#include "file-set.hpp"
#include "hash.hpp"

#include "support/capture.hpp"
#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using harness::file_info;
using harness::read_file;
using harness::write_file;

std::string prog() {
  return program_invocation_name;
}

cp_options plain_options() {
  cp_options x;
  cp_options_default(&x);
  x.dereference = DEREF_ALWAYS;
  x.interactive = I_UNSPECIFIED;
  x.sparse_mode = SPARSE_AUTO;
  x.reflink_mode = REFLINK_NEVER;
  x.data_copy_required = true;
  x.unlink_dest_before_opening = true;
  return x;
}

class CopyInternal : public harness::FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    hash_init();
  }
  struct Outcome {
    bool ok;
    std::string out, err;
  };
  Outcome run_copy(const std::string &src, const std::string &dst, const cp_options &x) {
    Outcome o{false, "", ""};
    bool into_self = true;
    o.out = harness::capture_output(stdout, [&] {
      o.err = harness::capture_output(stderr, [&] {
        o.ok =
            copy(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), false, &x, &into_self, nullptr);
      });
    });
    EXPECT_FALSE(into_self);
    return o;
  }
};

// Without copy_as_regular a fifo is made anew with the source's mode, not
// read as data.
TEST_F(CopyInternal, FifoIsRecreated) {
  harness::make_fifo(path("fifo"), 0640);
  cp_options x = plain_options();
  Outcome o = run_copy(path("fifo"), path("copy"), x);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.err, "");
  harness::FileInfo c = file_info(path("copy"));
  EXPECT_EQ(c.type, mode_t(S_IFIFO));
  EXPECT_EQ(c.mode, 0640u);
}

TEST_F(CopyInternal, DeviceNodeIsRecreated) {
  SKIP_UNLESS_ROOT();
  cp_options x = plain_options();
  Outcome o = run_copy("/dev/null", path("null"), x);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.err, "");
  struct stat st, want;
  ASSERT_EQ(lstat(path("null").c_str(), &st), 0);
  ASSERT_EQ(stat("/dev/null", &want), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, want.st_rdev);
}

// A dangling symbolic link in the destination's place is removed and a
// regular file made; its target is never created.
TEST_F(CopyInternal, DanglingSymlinkDestinationIsReplaced) {
  write_file(path("src"), "data");
  harness::make_symlink("nowhere", path("dst"));
  cp_options x = plain_options();
  x.verbose = true;
  Outcome o = run_copy(path("src"), path("dst"), x);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "removed '" + path("dst") + "'\n'" + path("src") + "' -> '" + path("dst") + "'\n");
  EXPECT_EQ(file_info(path("dst")).type, mode_t(S_IFREG));
  EXPECT_FALSE(file_info(path("nowhere")).exists);
}

// A symbolic link this run created is not written through.
TEST_F(CopyInternal, WillNotCopyThroughJustCreatedSymlink) {
  write_file(path("src"), "data");
  write_file(path("target"), "keep");
  harness::make_symlink("target", path("link"));
  // The engine's tables live as long as the process: keep them reachable.
  static cp_options x;
  x = plain_options();
  x.unlink_dest_before_opening = false;
  dest_info_init(&x);
  struct stat st;
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  record_file(x.dest_info, path("link").c_str(), &st);
  Outcome o = run_copy(path("src"), path("link"), x);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.err, prog() + ": will not copy '" + path("src") + "' through just-created symlink '" +
                       path("link") + "'\n");
  EXPECT_EQ(read_file(path("target")), "keep");
  hash_free(x.dest_info);
}

TEST_F(CopyInternal, DirectoryRefusals) {
  harness::make_dir(path("dir"));
  write_file(path("file"), "f");
  cp_options x = plain_options();
  x.recursive = true;
  Outcome o = run_copy(path("dir"), path("file"), x);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.err, prog() + ": cannot overwrite non-directory '" + path("file") +
                       "' with directory '" + path("dir") + "'\n");
  x.recursive = false;
  x.install_mode = false;
  o = run_copy(path("dir"), path("new"), x);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.err, prog() + ": -r not specified; omitting directory '" + path("dir") + "'\n");
}

// Never replacing skips an existing destination and counts as success.
TEST_F(CopyInternal, AlwaysNoLeavesTheDestination) {
  write_file(path("src"), "new");
  write_file(path("dst"), "old");
  cp_options x = plain_options();
  x.interactive = I_ALWAYS_NO;
  Outcome o = run_copy(path("src"), path("dst"), x);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file(path("dst")), "old");
}

// A repeated source is copied once, with a warning.
TEST_F(CopyInternal, SourceSpecifiedMoreThanOnce) {
  write_file(path("src"), "data");
  harness::make_dir(path("d"));
  static cp_options x;
  x = plain_options();
  src_info_init(&x);
  Outcome o = run_copy(path("src"), path("d/a"), x);
  EXPECT_TRUE(o.ok);
  o = run_copy(path("src"), path("d/b"), x);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.err,
            prog() + ": warning: source file '" + path("src") + "' specified more than once\n");
  EXPECT_FALSE(file_info(path("d/b")).exists);
  hash_free(x.src_info);
}

// Group and other access stay off while a file is created for a new owner,
// and come back afterwards.
TEST_F(CopyInternal, PreservedOwnershipWithholdsGroupAndOther) {
  SKIP_UNLESS_ROOT();
  harness::make_fifo(path("fifo"), 0666);
  cp_options x = plain_options();
  x.preserve_ownership = true;
  Outcome o = run_copy(path("fifo"), path("copy"), x);
  EXPECT_TRUE(o.ok) << o.err;
  EXPECT_EQ(file_info(path("copy")).mode, 0666u & ~022u);
}

} // namespace

// The seam for callers that go on with the new file: a regular copy hands
// back its open, close-on-exec descriptor with the status it was opened
// with; anything else, or a failure, hands back nothing.
TEST_F(CopyInternal, HandsBackTheNewFilesDescriptor) {
  write_file(path("src"), "data");
  write_file(path("dst"), "old");
  harness::make_fifo(path("fifo"), 0640);
  cp_options x = plain_options();
  bool into_self;
  copy_dest dest{123, {}};
  ASSERT_TRUE(copy(path("src").c_str(), AT_FDCWD, path("dst").c_str(), path("dst").c_str(), false,
                   &x, &into_self, nullptr, &dest));
  ASSERT_GE(dest.fd, 0);
  struct stat now;
  ASSERT_EQ(fstat(dest.fd, &now), 0);
  harness::FileInfo d = file_info(path("dst"));
  EXPECT_EQ(now.st_ino, d.ino);
  EXPECT_EQ(dest.st.st_ino, d.ino);
  EXPECT_EQ(dest.st.st_dev, d.dev);
  EXPECT_TRUE(S_ISREG(dest.st.st_mode));
  EXPECT_EQ(now.st_size, 4);
  EXPECT_EQ(fcntl(dest.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(dest.fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_EQ(close(dest.fd), 0);

  // A fifo made anew is not a regular copy.
  dest.fd = 123;
  ASSERT_TRUE(copy(path("fifo").c_str(), AT_FDCWD, path("fifo2").c_str(), path("fifo2").c_str(),
                   false, &x, &into_self, nullptr, &dest));
  EXPECT_EQ(dest.fd, -1);

  // A failure closes what it opened.
  int before = harness::open_fd_count();
  dest.fd = 123;
  harness::capture_output(stderr, [&] {
    EXPECT_FALSE(copy(path("src").c_str(), AT_FDCWD, path("no/such").c_str(),
                      path("no/such").c_str(), false, &x, &into_self, nullptr, &dest));
  });
  EXPECT_EQ(dest.fd, -1);
  EXPECT_EQ(harness::open_fd_count(), before);
}
