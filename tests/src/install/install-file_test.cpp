// install SOURCE DEST, install SOURCE... DIRECTORY and install -t: the copy,
// its attributes, and every refusal, run as a black box.
#include "support/fs.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using harness::file_info;
using harness::read_file;
using harness::write_file;

const std::string install = KELVARN_INSTALL_BIN;

class InstallFile : public harness::FsTest {
protected:
  // Runs install in the test's directory with argv[0] "install".
  harness::Result inst(std::vector<std::string> args) {
    harness::Options o;
    o.argv0 = "install";
    o.args = std::move(args);
    o.cwd = tmp->path();
    return harness::run(install, o);
  }
};

TEST_F(InstallFile, CopiesWithTheDefaultMode) {
  write_file(path("a"), "payload", 0600);
  harness::Result r = inst({"a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(path("b")), "payload");
  harness::FileInfo b = file_info(path("b"));
  EXPECT_EQ(b.type, mode_t(S_IFREG));
  EXPECT_EQ(b.mode, 0755u);
  EXPECT_EQ(b.uid, geteuid());
}

TEST_F(InstallFile, ModeOwnerGroupAndVerbose) {
  SKIP_UNLESS_ROOT();
  write_file(path("a"), "payload");
  write_file(path("b"), "old", 0666);
  harness::Result r = inst({"-v", "-m", "4710", "-o", "nobody", "-g", "nogroup", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The old destination is removed before the copy is announced.
  EXPECT_EQ(r.out, "removed 'b'\n'a' -> 'b'\n");
  harness::FileInfo b = file_info(path("b"));
  EXPECT_EQ(b.mode, 04710u);
  EXPECT_EQ(b.uid, harness::nobody_uid);
  EXPECT_EQ(b.gid, harness::nobody_gid);
  EXPECT_EQ(read_file(path("b")), "payload");
}

TEST_F(InstallFile, PreservesTimestamps) {
  write_file(path("a"), "payload");
  harness::set_times(path("a"), {1000000000, 5}, {1100000000, 999999999});
  harness::Result r = inst({"-p", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  harness::FileInfo b = file_info(path("b"));
  EXPECT_EQ(b.atime.tv_sec, 1000000000);
  EXPECT_EQ(b.atime.tv_nsec, 5);
  EXPECT_EQ(b.mtime.tv_sec, 1100000000);
  EXPECT_EQ(b.mtime.tv_nsec, 999999999);
}

// The same file under another name is refused and left alone.
TEST_F(InstallFile, SameFileGivenTwice) {
  write_file(path("a"), "precious");
  harness::make_symlink(".", path("sub"));
  for (const char *dst : {"a", "./a", "sub/a"}) {
    SCOPED_TRACE(dst);
    harness::Result r = inst({"a", dst});
    EXPECT_EQ(r.status, 1);
    // The name that starts the message is quoted only when it must be.
    EXPECT_EQ(r.err, "install: a and '" + std::string(dst) + "' are the same file\n");
    EXPECT_EQ(read_file(path("a")), "precious");
    EXPECT_EQ(file_info(path("a")).mode, 0644u);
  }
  write_file(path("a b"), "x");
  harness::Result r = inst({"a b", "./a b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: 'a b' and './a b' are the same file\n");
}

// A second name of the source, or a symbolic link to it, is replaced by a
// copy of its own; the source keeps its data and its mode.
TEST_F(InstallFile, OtherNamesOfTheSourceAreReplaced) {
  write_file(path("a"), "precious");
  ASSERT_EQ(link(path("a").c_str(), path("hard").c_str()), 0);
  harness::make_symlink("a", path("soft"));
  for (const char *dst : {"hard", "soft"}) {
    SCOPED_TRACE(dst);
    harness::Result r = inst({"-m", "600", "a", dst});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    harness::FileInfo d = file_info(path(dst));
    EXPECT_EQ(d.type, mode_t(S_IFREG));
    EXPECT_NE(d.ino, file_info(path("a")).ino);
    EXPECT_EQ(read_file(path(dst)), "precious");
  }
  harness::FileInfo a = file_info(path("a"));
  EXPECT_EQ(a.nlink, 1u);
  EXPECT_EQ(a.mode, 0644u);
  EXPECT_EQ(read_file(path("a")), "precious");
}

TEST_F(InstallFile, Refusals) {
  write_file(path("a"), "data");
  harness::make_dir(path("dir"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"dir", "x"}, "install: omitting directory 'dir'\n"},
      {{"-T", "a", "dir"}, "install: cannot overwrite directory 'dir' with non-directory\n"},
      {{"gone", "x"}, "install: cannot stat 'gone': No such file or directory\n"},
      {{"a", "no/such"},
       "install: cannot create regular file 'no/such': No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    harness::Result r = inst(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(file_info(path("x")).exists);
  EXPECT_EQ(file_info(path("dir")).type, mode_t(S_IFDIR));
  EXPECT_EQ(read_file(path("a")), "data");
}

// One bad operand fails the run; the others are still installed.
TEST_F(InstallFile, MiddleOperandFails) {
  write_file(path("a"), "A");
  write_file(path("c"), "C");
  harness::make_dir(path("dir"));
  harness::Result r = inst({"-v", "-t", "dir", "a", "gone", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "'a' -> 'dir/a'\n'c' -> 'dir/c'\n");
  EXPECT_EQ(r.err, "install: cannot stat 'gone': No such file or directory\n");
  EXPECT_EQ(read_file(path("dir/a")), "A");
  EXPECT_EQ(read_file(path("dir/c")), "C");

  // The last operand as the directory, the same way.
  r = inst({"a", "c", "dir"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Two sources with one last component: the second would overwrite what
// this run just installed.
TEST_F(InstallFile, WillNotOverwriteJustCreated) {
  write_file(path("a"), "first");
  harness::make_dir(path("sub"));
  write_file(path("sub/a"), "second");
  harness::make_dir(path("dir"));
  harness::Result r = inst({"-t", "dir", "a", "sub/a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: will not overwrite just-created 'dir/a' with 'sub/a'\n");
  EXPECT_EQ(read_file(path("dir/a")), "first");
}

TEST_F(InstallFile, UnwritableDirectoryAsNobody) {
  SKIP_UNLESS_ROOT();
  write_file(path("a"), "data");
  harness::make_dir(path("ro"), 0755);
  harness::Options o;
  o.args = {path("a"), path("ro/a")};
  o.as_nobody = true;
  harness::Result r = harness::run(install, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            install + ": cannot create regular file '" + path("ro/a") + "': Permission denied\n");
  EXPECT_FALSE(file_info(path("ro/a")).exists);
}

// Giving a file away needs privileges: the copy stays private (0600).
TEST_F(InstallFile, OwnerRefusedAsNobody) {
  SKIP_UNLESS_ROOT();
  write_file(path("a"), "data");
  ASSERT_EQ(chmod(tmp->path().c_str(), 0777), 0);
  harness::Options o;
  o.args = {"-o", "root", path("a"), path("b")};
  o.as_nobody = true;
  harness::Result r = harness::run(install, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, install + ": cannot change ownership of '" + path("b") +
                       "': Operation not permitted\n");
  harness::FileInfo b = file_info(path("b"));
  EXPECT_EQ(b.mode, 0600u);
  EXPECT_EQ(b.uid, harness::nobody_uid);
}

TEST_F(InstallFile, FullFileSystem) {
  if (!harness::is_root())
    GTEST_SKIP() << "needs root";
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace";
  harness::make_dir(path("small"));
  ASSERT_EQ(mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=128k"), 0);
  std::string big(1 << 20, 'b');
  write_file(path("big"), big);
  write_file(path("tiny"), "t");
  // What was written of the big file stays (the engine leaves a partial
  // copy to its caller, and install keeps it), so the small one goes first.
  harness::Result r = inst({"-t", "small", "tiny", "big"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: error writing 'small/big': No space left on device\n");
  EXPECT_EQ(read_file(path("big")), big);
  EXPECT_EQ(read_file(path("small/tiny")), "t");
  EXPECT_EQ(umount2(path("small").c_str(), MNT_DETACH), 0);
}

// Special files are read as data.
TEST_F(InstallFile, FifoAndDeviceAreCopiedAsData) {
  harness::Result r = inst({"/dev/null", "null-copy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  harness::FileInfo d = file_info(path("null-copy"));
  EXPECT_EQ(d.type, mode_t(S_IFREG));
  EXPECT_EQ(d.size, 0);
}

// A source that cannot be opened fails before the destination is touched:
// it keeps its data, mode and inode.
TEST_F(InstallFile, UnopenableSourceKeepsTheDestination) {
  SKIP_UNLESS_ROOT();
  tmp->give_to(harness::nobody_uid, harness::nobody_gid);
  write_file(path("secret"), "secret", 0600);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sock_path = path("sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  struct Case {
    const char *source;
    bool as_nobody;
    std::string err;
  };
  const Case cases[] = {
      {"secret", true, "install: cannot open 'secret' for reading: Permission denied\n"},
      {"sock", false, "install: cannot open 'sock' for reading: No such device or address\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    for (const char *backup : {"", "-b"}) {
      SCOPED_TRACE(backup);
      write_file(path("dst"), "keep", 0640);
      ASSERT_EQ(chown(path("dst").c_str(), harness::nobody_uid, harness::nobody_gid), 0);
      harness::FileInfo before = file_info(path("dst"));
      harness::Options o;
      o.argv0 = "install";
      o.args = {"-v", c.source, "dst"};
      if (*backup)
        o.args.insert(o.args.begin(), backup);
      o.cwd = tmp->path();
      o.as_nobody = c.as_nobody;
      harness::Result r = harness::run(install, o);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      harness::FileInfo after = file_info(path("dst"));
      EXPECT_EQ(after.ino, before.ino);
      EXPECT_EQ(after.mode, 0640u);
      EXPECT_EQ(read_file(path("dst")), "keep");
      EXPECT_FALSE(file_info(path("dst~")).exists);
    }
  }
  close(sock);
}

// With no descriptor to spare (0, 1, 2 and one more), the file fails
// before the destination it was to replace is touched: whatever step runs
// short, the old file keeps its place and its data.
TEST_F(InstallFile, DescriptorShortageKeepsTheDestination) {
  write_file(path("src"), "new");
  ASSERT_EQ(mkdir(path("w").c_str(), 0755), 0);
  for (const char *dst : {"dst", "w/dst"}) {
    for (std::vector<std::string> options : std::vector<std::vector<std::string>>{
             {}, {"-C", "-m", "600"}, {"-s"}, {"--atomic"}, {"-b"}}) {
      SCOPED_TRACE(std::string(dst) + " " + (options.empty() ? "" : options[0]));
      write_file(path(dst), "old");
      harness::FileInfo before = file_info(path(dst));
      harness::Options o;
      o.argv0 = "install";
      o.args = options;
      o.args.insert(o.args.end(), {"src", dst});
      o.cwd = tmp->path();
      // Descriptors the test runner left open would count against the
      // limit: they close at the exec.
      o.before_exec = harness::hooks({[] { (void)close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); },
                                      harness::limit(RLIMIT_NOFILE, 4)});
      harness::Result r = harness::run(install, o);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.ends_with(": Too many open files\n")) << r.err;
      EXPECT_EQ(r.err.find('\n') + 1, r.err.size()) << r.err;
      EXPECT_EQ(read_file(path(dst)), "old");
      EXPECT_EQ(file_info(path(dst)).ino, before.ino);
      EXPECT_FALSE(file_info(path(std::string(dst) + "~")).exists);
    }
  }
}

// A fifo that never gets a writer keeps install waiting in its open, before
// anything is removed: killed there, it leaves the destination as it was.
TEST_F(InstallFile, FifoWithoutWriterKeepsTheDestination) {
  harness::make_fifo(path("fifo"));
  write_file(path("dst"), "keep");
  harness::FileInfo before = file_info(path("dst"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(tmp->path().c_str()) == 0)
      execl(install.c_str(), "install", "fifo", "dst", static_cast<char *>(nullptr));
    _exit(127);
  }
  usleep(200 * 1000);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status)) << "install ended on its own: " << status;
  harness::FileInfo after = file_info(path("dst"));
  EXPECT_EQ(after.ino, before.ino);
  EXPECT_EQ(read_file(path("dst")), "keep");
}

// A close that reports EINTR has closed the file on Linux, with its data
// written (a preloaded shim closes every regular file, then says EINTR):
// the file is installed, and the run succeeds.
TEST_F(InstallFile, InterruptedCloseIsNoFailure) {
  write_file(path("src"), "data");
  write_file(path("dst"), "old");
  for (const char *atomic : {"", "--atomic"}) {
    SCOPED_TRACE(atomic);
    harness::Options o;
    o.args = {"-m", "644", path("src"), path("dst")};
    if (*atomic)
      o.args.insert(o.args.begin(), atomic);
    o.env.push_back("LD_PRELOAD=" + std::string(KELVARN_INTERPOSE));
    o.env.push_back("INTERPOSE_CLOSE_EINTR=1");
    o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    harness::Result res = run(install, o);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(path("dst")), "data");
    EXPECT_EQ(file_info(path("dst")).mode, 0644u);
  }
}

// -p: a time that cannot be set fails the file, with the step's message,
// whether the copy sets it or, after stripping, install itself.
TEST_F(InstallFile, TimesThatCannotBeSetFailTheFile) {
  write_file(path("a"), "data");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-p", "a", "b"}, "install: preserving times for 'b': Input/output error\n"},
      {{"-p", "-s", "--strip-program=true", "a", "c"},
       "install: preserving times for 'c': Input/output error\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    harness::Options o;
    o.argv0 = "install";
    o.args = c.args;
    o.cwd = tmp->path();
    o.env.push_back("LD_PRELOAD=" + std::string(KELVARN_INTERPOSE));
    o.env.push_back("INTERPOSE_FAIL=futimens=5,utimensat=5");
    o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    harness::Result r = harness::run(install, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The file stays private: its mode is never given.
    EXPECT_EQ(file_info(path(c.args.back())).mode, 0600u);
  }
}

} // namespace
