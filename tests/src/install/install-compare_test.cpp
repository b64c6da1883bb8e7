// install -C as a black box: a destination that already matches is left
// alone (same inode, same modification time) while its attributes are set
// again; anything that differs, or cannot be compared, is copied.
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using harness::file_info;
using harness::FileInfo;
using harness::FsTest;
using harness::read_file;
using harness::run;
using harness::write_file;

const std::string install = KELVARN_INSTALL_BIN;

class InstallCompare : public FsTest {
protected:
  harness::Result install_c(std::vector<std::string> args,
                            std::function<void()> before_exec = nullptr) {
    harness::Options o;
    o.args = {"-C"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.before_exec = std::move(before_exec);
    return run(install, o);
  }
  // Whether DST is still the file it was (not copied again).
  static bool untouched(const FileInfo &before, const std::string &dst) {
    FileInfo now = file_info(dst);
    return now.ino == before.ino && now.mtime.tv_sec == before.mtime.tv_sec &&
           now.mtime.tv_nsec == before.mtime.tv_nsec;
  }
};

TEST_F(InstallCompare, WhatCountsAsAMatch) {
  SKIP_UNLESS_ROOT(); // owners and groups are set up by chown
  struct Row {
    const char *name;
    std::string src_data, dst_data;
    mode_t src_mode, dst_mode;
    uid_t dst_uid;
    gid_t dst_gid;
    std::vector<std::string> options;
    bool copied;
  };
  const Row rows[] = {
      {"identical", "data", "data", 0644, 0755, 0, 0, {}, false},
      {"identical with -m", "data", "data", 0600, 0640, 0, 0, {"-m", "640"}, false},
      {"empty", "", "", 0644, 0755, 0, 0, {}, false},
      {"identical, -o and -g",
       "x",
       "x",
       0644,
       0755,
       65534,
       65534,
       {"-o", "65534", "-g", "65534"},
       false},
      {"only the mode differs", "data", "data", 0644, 0644, 0, 0, {}, true},
      {"only the group differs", "data", "data", 0644, 0755, 0, 0, {"-g", "65534"}, true},
      {"owned by another user", "data", "data", 0644, 0755, 65534, 0, {}, true},
      {"group of another group", "data", "data", 0644, 0755, 0, 65534, {}, true},
      {"same size, other data", "data", "date", 0644, 0755, 0, 0, {}, true},
      {"other size", "data", "dat", 0644, 0755, 0, 0, {}, true},
      {"set-user-ID source", "data", "data", 04755, 0755, 0, 0, {}, true},
      {"sticky destination", "data", "data", 0644, 01755, 0, 0, {}, true},
      {"set-group-ID destination", "data", "data", 0644, 02755, 0, 0, {}, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    harness::TempDir d;
    write_file(d / "src", r.src_data, r.src_mode);
    write_file(d / "dst", r.dst_data, r.dst_mode);
    ASSERT_EQ(chown((d / "dst").c_str(), r.dst_uid, r.dst_gid), 0);
    ASSERT_EQ(chmod((d / "dst").c_str(), r.dst_mode), 0); // chown cleared set-id bits
    harness::set_times(d / "dst", {1000, 1}, {2000, 2});
    FileInfo before = file_info(d / "dst");
    std::vector<std::string> args = r.options;
    args.push_back(d / "src");
    args.push_back(d / "dst");
    harness::Result res = install_c(args);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(!untouched(before, d / "dst"), r.copied);
    EXPECT_EQ(read_file(d / "dst"), r.src_data);
    // The attributes are given again either way.
    FileInfo after = file_info(d / "dst");
    mode_t want_mode = 0755;
    if (!r.options.empty() && r.options[0] == "-m")
      want_mode = 0640;
    EXPECT_EQ(after.mode, want_mode);
  }
}

TEST_F(InstallCompare, SymbolicLinkDestinationIsReplaced) {
  write_file(path("src"), "data");
  write_file(path("target"), "data", 0755);
  ASSERT_EQ(symlink("target", path("dst").c_str()), 0);
  harness::Result res = install_c({path("src"), path("dst")});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(file_info(path("dst")).type, mode_t(S_IFREG));
  EXPECT_EQ(read_file(path("target")), "data");
}

// The destination is replaced by a link to a file with the same data
// between its examination and its open (a preloaded shim swaps it just
// before the open): the link's target is neither compared nor changed, and
// a copy replaces the link.
TEST_F(InstallCompare, DestinationSwappedForALinkIsCopied) {
  write_file(path("src"), "data");
  write_file(path("dst"), "data", 0644);
  write_file(path("victim"), "data", 0600);
  harness::Options o;
  o.args = {"-C", "-m", "644", path("src"), path("dst")};
  o.env.push_back("LD_PRELOAD=" + std::string(KELVARN_INTERPOSE));
  o.env.push_back("INTERPOSE_BEFORE_OPEN=/dst=ln -s '" + path("victim") + "' '" + path("tmp") +
                  "' && mv -f '" + path("tmp") + "' '" + path("dst") + "' && : > '" +
                  path("swapped") + "'");
  o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  harness::Result res = run(install, o);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  FileInfo victim = file_info(path("victim"));
  EXPECT_EQ(victim.mode, 0600u);
  EXPECT_EQ(victim.uid, geteuid());
  EXPECT_EQ(read_file(path("victim")), "data");
  FileInfo dst = file_info(path("dst"));
  EXPECT_EQ(dst.type, mode_t(S_IFREG));
  EXPECT_EQ(dst.mode, 0644u);
  EXPECT_TRUE(file_info(path("swapped")).exists);
}

// The source is replaced by a fifo between its examination and its open
// (a preloaded shim swaps it just before the open), with a writer that
// comes once, a moment later.  The comparison does not wait for that
// writer: it opens without blocking and sees that the file is no longer
// the one examined; the copy then reads what the writer sends.
TEST_F(InstallCompare, SourceSwappedForAFifoDoesNotHang) {
  write_file(path("src"), "new");
  write_file(path("dst"), "old", 0755);
  harness::Options o;
  o.args = {"-C", path("src"), path("dst")};
  o.env.push_back("LD_PRELOAD=" + std::string(KELVARN_INTERPOSE));
  o.env.push_back("INTERPOSE_BEFORE_OPEN=/src=rm '" + path("src") + "' && mkfifo '" + path("src") +
                  "' && { (sleep 0.5; printf new > '" + path("src") + "') & }");
  o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  o.timeout_seconds = 10;
  harness::Result res = run(install, o);
  EXPECT_EQ(res.signal, 0) << "killed: it hung";
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(read_file(path("dst")), "new");
  EXPECT_EQ(file_info(path("src")).type, mode_t(S_IFIFO));
}

// The owner compared is the real user, not the effective one.
TEST_F(InstallCompare, ComparesWithTheRealUser) {
  SKIP_UNLESS_ROOT();
  auto real_nobody = [] {
    if (setresuid(harness::nobody_uid, 0, 0) != 0)
      harness::child_fail("setresuid");
  };
  for (uid_t owner : {harness::nobody_uid, uid_t(0)}) {
    SCOPED_TRACE(owner);
    harness::TempDir d;
    write_file(d / "src", "data");
    write_file(d / "dst", "data", 0755);
    ASSERT_EQ(chown((d / "dst").c_str(), owner, 0), 0);
    FileInfo before = file_info(d / "dst");
    harness::Result res = install_c({d / "src", d / "dst"}, real_nobody);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(untouched(before, d / "dst"), owner == harness::nobody_uid);
  }
}

TEST_F(InstallCompare, SpecialModeWarnsAndCopies) {
  write_file(path("src"), "data");
  write_file(path("dst"), "data", 04755);
  FileInfo before = file_info(path("dst"));
  harness::Result res = install_c({"-m", "4755", path("src"), path("dst")});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, install + ": the --compare (-C) option is ignored when you specify a mode "
                               "with non-permission bits\n");
  EXPECT_FALSE(untouched(before, path("dst")));
  EXPECT_EQ(file_info(path("dst")).mode, mode_t(04755));
}

// A source that cannot be read does not compare as equal: the copy is
// tried and reports the error, instead of a stale destination passing as
// installed.
TEST_F(InstallCompare, ReadErrorIsNotAMatch) {
  write_file(path("src"), "new data");
  write_file(path("dst"), "new data", 0755);
  FileInfo before = file_info(path("dst"));
  auto eio_on_block_reads = [] {
    // Every read of a whole 128 KiB block fails, as from a bad disk; the
    // loader's and the C library's smaller reads go through.
    if (!harness::fail_syscall(SYS_read, 2, harness::ArgTest::equal, 128 * 1024, EIO))
      harness::child_fail("seccomp");
  };
  harness::Result res = install_c({path("src"), path("dst")}, eio_on_block_reads);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, install + ": error reading '" + path("src") + "': Input/output error\n");
  EXPECT_FALSE(untouched(before, path("dst")));
}

TEST_F(InstallCompare, MissingDestinationIsCopied) {
  write_file(path("src"), "data");
  harness::Result res = install_c({path("src"), path("dst")});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(read_file(path("dst")), "data");
  EXPECT_EQ(file_info(path("dst")).mode, mode_t(0755));
}

} // namespace
