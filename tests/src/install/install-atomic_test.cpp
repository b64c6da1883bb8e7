// install --atomic as a black box: it does what install does without the
// option (the same messages, lines and results), a failure leaves the
// destination as it was and no temporary file behind, backups are made
// without the destination ever going missing, and a reader that opens the
// destination while it is replaced over and over sees only whole files.
#include "support/fs.hpp"
#include "support/mount.hpp"
#include "support/run.hpp"
#include "support/snapshot.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

using harness::file_info;
using harness::read_file;
using harness::write_file;

// Whether NAME is one of --atomic's temporary names: .NAME.install-XXXXXX.
bool is_temporary(const std::string &name) {
  const std::string tail = ".install-";
  return name.size() > 1 + tail.size() + 6 && name[0] == '.' &&
         name.compare(name.size() - 6 - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> temporaries(const std::string &dir) {
  std::vector<std::string> found;
  for (const std::string &name : harness::list_dir(dir))
    if (is_temporary(name))
      found.push_back(name);
  return found;
}

class Atomic : public harness::FsTest {
protected:
  harness::Result install(const std::string &cwd, std::vector<std::string> args,
                          harness::Options o = {}) {
    o.argv0 = "install";
    o.args = std::move(args);
    o.cwd = cwd;
    return harness::run(KELVARN_INSTALL_BIN, o);
  }
};

// Each case is run twice, in two fresh directories set up alike, once
// without --atomic and once with it: status, output and the resulting tree
// must be the same.
struct SameAsDefault {
  const char *name;
  std::function<void(const std::string &)> setup;
  std::vector<std::string> args;
};

void old_destination(const std::string &d) {
  write_file(d + "/src", "new\n");
  write_file(d + "/dst", "old\n", 0644);
}

TEST_F(Atomic, DoesWhatInstallDoesWithoutIt) {
  const std::vector<SameAsDefault> cases = {
      {"new destination",
       [](const std::string &d) { write_file(d + "/src", "new\n"); },
       {"-v", "-m", "640", "src", "dst"}},
      {"existing destination", old_destination, {"-v", "src", "dst"}},
      {"symbolic link at the destination is replaced",
       [](const std::string &d) {
         old_destination(d);
         harness::make_symlink("dst", d + "/link");
       },
       {"-v", "src", "link"}},
      {"dangling symbolic link",
       [](const std::string &d) {
         write_file(d + "/src", "new\n");
         harness::make_symlink("nowhere", d + "/link");
       },
       {"src", "link"}},
      {"same file", old_destination, {"src", "./src"}},
      {"directory at the destination",
       [](const std::string &d) {
         old_destination(d);
         harness::make_dir(d + "/dir");
       },
       {"-T", "src", "dir"}},
      {"directory source",
       [](const std::string &d) { harness::make_dir(d + "/dir"); },
       {"dir", "dst"}},
      {"missing source", old_destination, {"nosuch", "dst"}},
      {"simple backup", old_destination, {"-v", "-b", "src", "dst"}},
      {"numbered backups",
       [](const std::string &d) {
         old_destination(d);
         write_file(d + "/dst.~1~", "older\n");
       },
       {"-v", "--backup=numbered", "src", "dst"}},
      {"backup would destroy the source",
       [](const std::string &d) {
         write_file(d + "/dst", "old\n");
         write_file(d + "/dst~", "backup\n");
       },
       {"-b", "dst~", "dst"}},
      {"just-created destination",
       [](const std::string &d) {
         harness::make_dir(d + "/a");
         harness::make_dir(d + "/out");
         write_file(d + "/x", "1\n");
         write_file(d + "/a/x", "2\n");
       },
       {"-t", "out", "x", "a/x"}},
      {"identical destination under -C",
       [](const std::string &d) {
         write_file(d + "/src", "same\n");
         write_file(d + "/dst", "same\n", 0600);
       },
       {"-C", "-v", "-m", "600", "src", "dst"}},
      {"leading directories",
       [](const std::string &d) { write_file(d + "/src", "new\n"); },
       {"-D", "-v", "src", "a/b/c"}},
      {"directory form", [](const std::string &) {}, {"-d", "-v", "x/y"}},
      {"second hard link keeps the old contents",
       [](const std::string &d) {
         old_destination(d);
         ASSERT_EQ(link((d + "/dst").c_str(), (d + "/other").c_str()), 0);
       },
       {"src", "dst"}},
  };
  for (const SameAsDefault &c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain = path(std::string(c.name) + " plain");
    std::string atomic = path(std::string(c.name) + " atomic");
    harness::make_dir(plain);
    harness::make_dir(atomic);
    c.setup(plain);
    c.setup(atomic);
    std::vector<std::string> atomic_args = c.args;
    atomic_args.insert(atomic_args.begin(), "--atomic");
    harness::Result expected = install(plain, c.args);
    harness::Result got = install(atomic, atomic_args);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
    EXPECT_EQ(harness::diff(harness::snapshot(plain), harness::snapshot(atomic), {.mtime = false}),
              "");
  }
}

TEST_F(Atomic, ReplacesTheDestinationByRenameAndLeavesNothingElse) {
  write_file(path("src"), "new\n");
  write_file(path("dst"), "old\n", 0644);
  harness::FileInfo before = file_info(path("dst"));
  harness::Result r = install(tmp->path(), {"--atomic", "-m", "751", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  harness::FileInfo after = file_info(path("dst"));
  EXPECT_NE(after.ino, before.ino);
  EXPECT_EQ(after.mode, 0751u);
  EXPECT_EQ(read_file(path("dst")), "new\n");
  EXPECT_EQ(harness::list_dir(tmp->path()), (std::vector<std::string>{"dst", "src"}));

  // -C with an identical destination creates nothing and keeps the inode.
  r = install(tmp->path(), {"--atomic", "-C", "-m", "751", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file_info(path("dst")).ino, after.ino);
}

TEST_F(Atomic, LongNamesAndLeftoversOfAKilledRun) {
  std::string longest(255, 'n');
  write_file(path("src"), "new\n");
  write_file(path(longest), "old\n");
  // What killed runs left: one with the name cut to fit, one in full.
  std::string cut_leftover = "." + longest.substr(0, 255 - 16) + ".install-AbC123";
  write_file(path(cut_leftover), "partial");
  write_file(path(".dst.install-XyZ789"), "partial");
  write_file(path("dst"), "old\n");
  for (const std::string &dst : {longest, std::string("dst")}) {
    SCOPED_TRACE(dst.size());
    harness::Result r = install(tmp->path(), {"--atomic", "src", dst});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path(dst)), "new\n");
  }
  EXPECT_EQ(temporaries(tmp->path()),
            (std::vector<std::string>{".dst.install-XyZ789", cut_leftover}));
}

// SIGHUP, SIGINT or SIGTERM while the copy waits (for a writer of a fifo
// source, here): the temporary file, and in a shared directory the
// private directory, is removed and install ends by that signal; the
// destination stays as it was.  timeout(1) sends the signal.
TEST_F(Atomic, SignalDuringTheCopyLeavesNoTemporaryFile) {
  harness::make_fifo(path("fifo"));
  for (const char *sig : {"HUP", "INT", "TERM"})
    for (mode_t dir_mode : {0755, 0777}) {
      SCOPED_TRACE(std::string(sig) + (dir_mode == 0777 ? ", shared directory" : ""));
      harness::remove_tree(path("d"));
      harness::make_dir(path("d"), dir_mode);
      write_file(path("d/dst"), "old\n");
      harness::Options o;
      o.argv0 = "timeout";
      o.args = {"--preserve-status", "-s",       sig,    "0.3",
                KELVARN_INSTALL_BIN, "--atomic", "fifo", "d/dst"};
      o.cwd = tmp->path();
      o.before_exec = [] {
        for (int s : {SIGHUP, SIGINT, SIGTERM})
          signal(s, SIG_DFL);
      };
      harness::Result r = harness::run("/usr/bin/timeout", o);
      int signo = std::string(sig) == "HUP" ? SIGHUP : std::string(sig) == "INT" ? SIGINT : SIGTERM;
      EXPECT_EQ(r.status, 128 + signo) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(harness::list_dir(path("d")), std::vector<std::string>{"dst"});
      EXPECT_EQ(read_file(path("d/dst")), "old\n");
    }
}

// A failure at any step before the rename: the destination keeps its inode,
// contents, mode and times, no temporary file is left (only the
// directory's own times show that one was there), and the message names
// the destination (or the source, when it is the source that failed).
struct Failure {
  const char *name;
  std::vector<std::string> args;
  std::function<void(harness::Options &)> setup;
  std::string err;
};

TEST_F(Atomic, FailureLeavesTheDestinationAsItWas) {
  SKIP_UNLESS_ROOT();
  tmp->give_to(harness::nobody_uid, harness::nobody_gid);
  const std::vector<Failure> cases = {
      {"unreadable source",
       {"src", "dst"},
       [this](harness::Options &o) {
         ASSERT_EQ(chmod(path("src").c_str(), 0), 0);
         o.as_nobody = true;
       },
       "install: cannot open 'src' for reading: Permission denied\n"},
      {"failing strip program",
       {"-s", "--strip-program=false", "src", "dst"},
       [](harness::Options &) {},
       "install: strip process terminated abnormally\n"},
      {"owner refused",
       {"-o", "root", "src", "dst"},
       [](harness::Options &o) { o.as_nobody = true; },
       "install: cannot change ownership of 'dst': Operation not permitted\n"},
      {"times refused",
       {"-p", "src", "dst"},
       [](harness::Options &o) {
         // futimens is utimensat with no name.
         o.before_exec = [] {
           if (!harness::fail_syscall(SYS_utimensat, 1, harness::ArgTest::equal, 0, EPERM))
             harness::child_fail("seccomp");
         };
       },
       "install: preserving times for 'dst': Operation not permitted\n"},
      {"read error",
       {"src", "dst"},
       [](harness::Options &o) {
         o.env = {"LC_ALL=C", "LD_PRELOAD=" + std::string(KELVARN_FAIL_READ), "FAIL_READ_NAME=/src",
                  "FAIL_READ_AT=1", "ASAN_OPTIONS=verify_asan_link_order=0"};
       },
       "install: error reading 'src': Input/output error\n"},
  };
  for (const Failure &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("src"), "new\n");
    write_file(path("dst"), "old\n", 0644);
    ASSERT_EQ(chown(path("src").c_str(), harness::nobody_uid, harness::nobody_gid), 0);
    ASSERT_EQ(chown(path("dst").c_str(), harness::nobody_uid, harness::nobody_gid), 0);
    harness::Options o;
    c.setup(o);
    harness::Snapshot before = harness::snapshot(tmp->path());
    ino_t ino = file_info(path("dst")).ino;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--atomic");
    harness::Result r = install(tmp->path(), args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_info(path("dst")).ino, ino);
    before.erase(".");
    harness::Snapshot after = harness::snapshot(tmp->path());
    after.erase(".");
    EXPECT_EQ(harness::diff(before, after), "");
    EXPECT_EQ(temporaries(tmp->path()), std::vector<std::string>{});
  }
}

TEST_F(Atomic, FullFileSystemLeavesTheOldFile) {
  harness::ScratchFs fs(tmp->path(), "tmpfs", "1m");
  if (fs.path().empty())
    GTEST_SKIP() << fs.why();
  write_file(fs.path() + "/dst", std::string(400 * 1024, 'o'));
  write_file(path("src"), std::string(800 * 1024, 'n'));
  harness::Snapshot before = harness::snapshot(fs.path());
  harness::Result r = install(tmp->path(), {"--atomic", "src", "tmpfs/dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: error writing 'tmpfs/dst': No space left on device\n");
  before.erase(".");
  harness::Snapshot after = harness::snapshot(fs.path());
  after.erase(".");
  EXPECT_EQ(harness::diff(before, after), "");
}

// Backups: the exchange, the exchange refused by the file system (the
// backup is then made first), and a backup rename that fails (the exchange
// is undone).
TEST_F(Atomic, Backups) {
  auto refuse_renameat2 = [](unsigned flags, int err) {
    return [flags, err] {
      if (!harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::equal, flags, err))
        harness::child_fail("seccomp");
    };
  };
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::function<void()> before_exec;
    bool ok;
    std::string backup;
  };
  const std::vector<Case> cases = {
      {"simple", {"-b"}, nullptr, true, "dst~"},
      {"numbered", {"--backup=numbered"}, nullptr, true, "dst.~1~"},
      {"no exchange",
       {"--backup=numbered"},
       refuse_renameat2(RENAME_EXCHANGE, EINVAL),
       true,
       "dst.~1~"},
      {"backup refused",
       {"--backup=numbered"},
       refuse_renameat2(RENAME_NOREPLACE, EACCES),
       false,
       ""},
  };
  // In a directory others can write to, the file is staged in a private
  // directory made there, and the renames reach out of it.
  for (const Case &c : cases)
    for (mode_t dir_mode : {0755, 0777}) {
      SCOPED_TRACE(c.name + std::string(dir_mode == 0777 ? ", shared directory" : ""));
      harness::remove_tree(path("d"));
      harness::make_dir(path("d"), dir_mode);
      write_file(path("d/src"), "new\n");
      write_file(path("d/dst"), "old\n", 0644);
      ino_t old_ino = file_info(path("d/dst")).ino;
      harness::Options o;
      o.before_exec = c.before_exec;
      std::vector<std::string> args = {"--atomic", "-v"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"src", "dst"});
      harness::Result r = install(path("d"), args, o);
      if (c.ok) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "'src' -> 'dst' (backup: '" + c.backup + "')\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(path("d/dst")), "new\n");
        EXPECT_EQ(read_file(path("d/" + c.backup)), "old\n");
        EXPECT_EQ(file_info(path("d/" + c.backup)).ino, old_ino);
        EXPECT_EQ(harness::list_dir(path("d")).size(), 3u);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "install: cannot backup 'dst': Permission denied\n");
        EXPECT_EQ(file_info(path("d/dst")).ino, old_ino);
        EXPECT_EQ(harness::list_dir(path("d")), (std::vector<std::string>{"dst", "src"}));
      }
    }
}

// The reader fixture, running while install replaces DST over and over
// with the contents of A and B in turn.
class Reader {
public:
  Reader(const std::string &dst, const std::string &a, const std::string &b,
         const std::string &stop, const std::string &out)
      : stop_(stop), out_(out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {KELVARN_READ_LOOP, dst, a, b, stop};
    std::vector<char *> argv;
    for (std::string &arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KELVARN_READ_LOOP, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Stops the reader; its report line, or "" when it failed to run.
  std::string finish() {
    write_file(stop_, "");
    int status;
    if (pid_ < 0 || waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status))
      return "";
    pid_ = -1;
    return read_file(out_);
  }
  ~Reader() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  pid_t pid_ = -1;
  std::string stop_, out_;
};

#ifdef KELVARN_SANITIZED
constexpr int replacements = 60;
#else
constexpr int replacements = 200;
#endif

class AtomicReader : public Atomic, public ::testing::WithParamInterface<const char *> {
protected:
  // Replaces DIR/dst RUNS times, alternately with two 1 MiB files, with
  // ARGS before the operands, while the reader runs; returns its report.
  std::string replace_while_reading(const std::string &dir, std::vector<std::string> args,
                                    int runs) {
    write_file(path("a"), std::string(1 << 20, 'a'));
    write_file(path("b"), std::string(1 << 20, 'b'));
    harness::remove_tree(path("stop"));
    write_file(dir + "/dst", read_file(path("a")));
    Reader reader(dir + "/dst", path("a"), path("b"), path("stop"), path("report"));
    args.insert(args.end(), {"", dir + "/dst"});
    for (int i = 1; i <= runs; i++) {
      args[args.size() - 2] = path(i % 2 ? "b" : "a");
      harness::Result r = install(tmp->path(), args);
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status != 0)
        break;
    }
    return reader.finish();
  }
};

TEST_P(AtomicReader, NeverSeesAMissingOrPartialFile) {
  harness::ScratchFs fs(tmp->path(), GetParam(), "32M");
  if (fs.path().empty())
    GTEST_SKIP() << fs.why();
  std::string report = replace_while_reading(fs.path(), {"--atomic"}, replacements);
  EXPECT_NE(report.find(" missing 0 torn 0\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("reads 0 "), std::string::npos) << report;

  // Without the option the reader meets the moments between the removal
  // and a complete copy: not asserted, since whether it lands in one is
  // chance, but shown for contrast.
  std::string without = replace_while_reading(fs.path(), {}, replacements / 4);
  printf("without --atomic on %s: %s", GetParam(), without.c_str());
}

TEST_P(AtomicReader, BackupsNeverLeaveTheDestinationMissing) {
  harness::ScratchFs fs(tmp->path(), GetParam(), "32M");
  if (fs.path().empty())
    GTEST_SKIP() << fs.why();
  for (const char *method : {"simple", "numbered"}) {
    SCOPED_TRACE(method);
    std::string dir = fs.path() + "/" + method;
    harness::make_dir(dir);
    constexpr int runs = 20;
    std::string report =
        replace_while_reading(dir, {"--atomic", std::string("--backup=") + method}, runs);
    EXPECT_NE(report.find(" missing 0 torn 0\n"), std::string::npos) << report;
    // The destination holds the last run's contents, each backup the one
    // before it.
    std::string a = read_file(path("a")), b = read_file(path("b"));
    EXPECT_TRUE(read_file(dir + "/dst") == (runs % 2 ? b : a));
    if (std::string(method) == "simple") {
      EXPECT_TRUE(read_file(dir + "/dst~") == (runs % 2 ? a : b));
    } else {
      for (int i = 1; i <= runs; i++)
        EXPECT_TRUE(read_file(dir + "/dst.~" + std::to_string(i) + "~") == (i % 2 ? a : b)) << i;
    }
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AtomicReader, ::testing::Values("tmpfs", "ext4"));

} // namespace
