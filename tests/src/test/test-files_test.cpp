// The test program's file operators against a small fixture directory:
// every kind of file, special mode bits, hard and symbolic links, and
// timestamps that differ only in their nanoseconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "support/fs.hpp"
#include "support/run.hpp"

using namespace harness;

namespace {

// One run of the program: its arguments and the exit status, 0 for true and 1 for false.
struct Case {
  std::vector<std::string> args;
  int status;
};

class TestFiles : public FsTest {
protected:
  // Builds the whole set of files anew for each test. Nothing here creates "missing", and the
  // tests rely on that name staying absent. A fatal failure in this body keeps the test itself
  // from running.
  void SetUp() override {
    FsTest::SetUp();
    write_file(path("file"), "data");
    write_file(path("empty"), "");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", path("link").c_str()), 0);
    ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    make_socket(path("socket"));
    write_file(path("setuid"), "", 04755);
    write_file(path("setgid"), "", 02755);
    ASSERT_EQ(mkdir(path("sticky").c_str(), 0755), 0);
    // The umask applies to mkdir but not to chmod, so this gives exactly 01777; the access test
    // needs the write bit for others.
    ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
    write_file(path("hard1"), "x");
    ASSERT_EQ(link(path("hard1").c_str(), path("hard2").c_str()), 0);
    write_file(path("private"), "x", 0600);
    write_file(path("public"), "x", 0644);
    write_file(path("program"), "x", 0755);
    write_file(path("none"), "x", 0000);

    // Times that differ only in their nanoseconds.
    write_file(path("old"), "");
    write_file(path("new"), "");
    write_file(path("same1"), "");
    write_file(path("same2"), "");
    // The access time comes first and the modification time second. Only the latter differs
    // between old and new, 100 against 200 nanoseconds.
    set_times(path("old"), {1700000000, 100}, {1700000000, 100});
    set_times(path("new"), {1700000000, 100}, {1700000000, 200});
    set_times(path("same1"), {1700000000, 500}, {1700000000, 500});
    set_times(path("same2"), {1700000000, 500}, {1700000000, 500});
    // -N: modified after it was last read, by one nanosecond, or not.
    write_file(path("modified"), "");
    write_file(path("read"), "");
    set_times(path("modified"), {1700000000, 999999998}, {1700000000, 999999999});
    // Read one nanosecond after the change, across a second boundary: comparing nanoseconds alone
    // would see 999999999 against 0 and wrongly call it modified.
    set_times(path("read"), {1700000001, 0}, {1700000000, 999999999});

    // Making a device node or giving a file away takes root, so cases that name these files must
    // run only as root too.
    if (is_root()) {
      ASSERT_EQ(mknod(path("blockdev").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
      write_file(path("nobody-owned"), "x", 0600);
      ASSERT_EQ(chown(path("nobody-owned").c_str(), 65534, 65534), 0);
    }
  }

  static void make_socket(const std::string &name) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length must be strictly less than the buffer: copy adds no terminator, and the zeroed
    // byte after the name serves as one.
    ASSERT_LT(name.size(), sizeof addr.sun_path);
    name.copy(addr.sun_path, name.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The name made by bind stays in the directory after the descriptor is closed, which is all
    // that -S needs.
    close(fd);
  }

  // Runs each case as its own process inside the fixture directory, so that bare names resolve
  // there. Both output streams must stay empty, also for a false result. The brackets in the trace
  // make an empty argument visible as [].
  void expect_cases(const std::vector<Case> &cases, bool as_nobody = false) {
    for (const Case &c : cases) {
      std::string trace = as_nobody ? "(uid 65534) test" : "test";
      for (const std::string &a : c.args)
        trace += " [" + a + "]";
      SCOPED_TRACE(trace);
      Options opts;
      opts.args = c.args;
      opts.cwd = tmp->path();
      opts.as_nobody = as_nobody;
      Result r = run(KELVARN_TEST_BIN, opts);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
};

// The tests follow links, so "dangling" does not exist for -e, while -h and -L look at the link
// itself and accept it. A path through a regular file, such as file/x, is plainly false and not an
// error.
TEST_F(TestFiles, FileTypes) {
  expect_cases({
      {{"-e", "file"}, 0},     {{"-a", "file"}, 0},      {{"-e", "missing"}, 1},
      {{"-e", ""}, 1},         {{"-e", "dangling"}, 1},  {{"-e", "link"}, 0},
      {{"-f", "file"}, 0},     {{"-f", "link"}, 0},      {{"-f", "dir"}, 1},
      {{"-f", "fifo"}, 1},     {{"-f", "missing"}, 1},   {{"-d", "dir"}, 0},
      {{"-d", "dirlink"}, 0},  {{"-d", "file"}, 1},      {{"-d", "missing"}, 1},
      {{"-h", "link"}, 0},     {{"-L", "link"}, 0},      {{"-h", "dangling"}, 0},
      {{"-L", "dangling"}, 0}, {{"-h", "file"}, 1},      {{"-h", "missing"}, 1},
      {{"-p", "fifo"}, 0},     {{"-p", "file"}, 1},      {{"-S", "socket"}, 0},
      {{"-S", "file"}, 1},     {{"-c", "/dev/null"}, 0}, {{"-c", "file"}, 1},
      {{"-b", "file"}, 1},     {{"-b", "/dev/null"}, 1}, {{"-s", "file"}, 0},
      {{"-s", "empty"}, 1},    {{"-s", "missing"}, 1},   {{"-s", "link"}, 0},
      {{"-u", "setuid"}, 0},   {{"-u", "file"}, 1},      {{"-g", "setgid"}, 0},
      {{"-g", "setuid"}, 1},   {{"-k", "sticky"}, 0},    {{"-k", "dir"}, 1},
      {{"-u", "missing"}, 1},  {{"-e", "file/x"}, 1},    {{"-f", "fifo/"}, 1},
  });
  if (is_root())
    expect_cases({{{"-b", "blockdev"}, 0}, {{"-c", "blockdev"}, 1}});
}

// A missing file counts as older than an existing one, but two missing files are neither newer nor
// older than each other. For -ef both must exist, so even "dangling" is not the same file as
// itself.
TEST_F(TestFiles, TimestampsAndIdentity) {
  expect_cases({
      {{"new", "-nt", "old"}, 0},
      {{"old", "-nt", "new"}, 1},
      {{"old", "-ot", "new"}, 0},
      {{"new", "-ot", "old"}, 1},
      {{"same1", "-nt", "same2"}, 1},
      {{"same1", "-ot", "same2"}, 1},
      {{"file", "-nt", "missing"}, 0},
      {{"missing", "-nt", "file"}, 1},
      {{"file", "-ot", "missing"}, 1},
      {{"missing", "-ot", "file"}, 0},
      {{"missing", "-nt", "missing"}, 1},
      {{"missing", "-ot", "missing"}, 1},
      {{"hard1", "-ef", "hard2"}, 0},
      {{"link", "-ef", "file"}, 0},
      {{"file", "-ef", "file"}, 0},
      {{"file", "-ef", "empty"}, 1},
      {{"file", "-ef", "missing"}, 1},
      {{"missing", "-ef", "file"}, 1},
      {{"dangling", "-ef", "dangling"}, 1},
      {{"-N", "modified"}, 0},
      {{"-N", "read"}, 1},
      {{"-N", "same1"}, 1},
      {{"-N", "missing"}, 1},
      // Every file test of an expression is made, and they combine.
      {{"-f", "file", "-a", "-d", "dir", "-a", "!", "-e", "missing"}, 0},
      {{"-f", "missing", "-o", "(", "-h", "dangling", "-a", "new", "-nt", "old", ")"}, 0},
  });
}

TEST_F(TestFiles, TerminalDescriptors) {
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The master
  // stays open until the end, because the other side cannot be opened for the runs below once it
  // is closed.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  std::string terminal = ptsname(master);
  // Blanks around the number, a sign and leading zeros are all accepted as descriptor 0.
  for (const char *fd : {"0", " 0 ", "+0", "-0", "000"}) {
    SCOPED_TRACE(fd);
    Options opts;
    opts.args = {"-t", fd};
    opts.in = Input::file;
    opts.in_data = terminal;
    EXPECT_EQ(run(KELVARN_TEST_BIN, opts).status, 0);
    // The null device is a character device too, but no terminal, so the same spelling must now
    // give false.
    opts.in = Input::null_device;
    EXPECT_EQ(run(KELVARN_TEST_BIN, opts).status, 1);
  }
  Options opts;
  opts.args = {"-t", "1"}; // a pipe
  EXPECT_EQ(run(KELVARN_TEST_BIN, opts).status, 1);
  opts.args = {"-t", "9"}; // not open
  EXPECT_EQ(run(KELVARN_TEST_BIN, opts).status, 1);
  close(master);
}

// Access is tested with the effective ids; root passes every read and
// write test, so those cases run as an unprivileged user.
TEST_F(TestFiles, AccessAndOwnership) {
  SKIP_UNLESS_ROOT();
  // As root, -x on a regular file still needs at least one execute bit: "none" with mode 0000
  // fails, "program" with 0755 passes.
  expect_cases({
      {{"-r", "none"}, 0},
      {{"-w", "none"}, 0},
      {{"-x", "none"}, 1},
      {{"-x", "program"}, 0},
      {{"-x", "dir"}, 0},
      {{"-r", "missing"}, 1},
      {{"-O", "file"}, 0},
      {{"-G", "file"}, 0},
      {{"-O", "nobody-owned"}, 1},
      {{"-G", "nobody-owned"}, 1},
      {{"-O", "missing"}, 1},
      {{"-G", "missing"}, 1},
  });
  // For uid 65534 the bits for others decide on root's files: "public" with 0644 can be read but
  // not written, and "private" with 0600 neither. On "nobody-owned" the owner bits of 0600 apply,
  // so both pass. The sticky bit limits removal and renaming, not -w.
  expect_cases(
      {
          {{"-r", "public"}, 0},
          {{"-r", "private"}, 1},
          {{"-r", "none"}, 1},
          {{"-w", "public"}, 1},
          {{"-w", "private"}, 1},
          {{"-w", "nobody-owned"}, 0},
          {{"-r", "nobody-owned"}, 0},
          {{"-x", "program"}, 0},
          {{"-x", "public"}, 1},
          {{"-x", "dir"}, 0},
          {{"-w", "dir"}, 1},
          {{"-w", "sticky"}, 0},
          {{"-r", "missing"}, 1},
          {{"-O", "file"}, 1},
          {{"-G", "file"}, 1},
          {{"-O", "nobody-owned"}, 0},
          {{"-G", "nobody-owned"}, 0},
          {{"-e", "private"}, 0}, // stat needs no permission on the file itself
      },
      /*as_nobody=*/true);
}

} // namespace
