// The runner's own guarantees, shown with the shell: what a program sees
// as argv[0], environment, working directory and standard streams.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/capture.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/locale.hpp"
#include "support/run.hpp"
#include "support/snapshot.hpp"
#include "support/syscall-filter.hpp"

using namespace harness;

namespace {

Result sh(const std::string &script, Options opts = {}) {
  opts.args.insert(opts.args.begin(), {"-c", script});
  return run("/bin/sh", opts);
}

} // namespace

class HarnessTest : public FsTest {};

TEST_F(HarnessTest, ControlsArgv0EnvironmentAndDirectory) {
  Options opts;
  opts.argv0 = "custom-name";
  opts.env = {"LC_ALL=C", "ONLY=this"};
  opts.cwd = tmp->path();
  opts.args = {"-c", "echo \"$0\"; env | grep -v '^PWD=' | sort; pwd"};
  Result r = run("/bin/sh", opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "custom-name\nLC_ALL=C\nONLY=this\n" + tmp->path() + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(HarnessTest, StandardInputKinds) {
  Options opts;
  opts.in = Input::string;
  opts.in_data = std::string(200000, 'x'); // larger than a pipe buffer
  EXPECT_EQ(sh("wc -c", opts).out, "200000\n");

  write_file(path("in"), "from file\n");
  opts.in = Input::file;
  opts.in_data = path("in");
  EXPECT_EQ(sh("cat", opts).out, "from file\n");

  opts.in = Input::closed;
  Result r = sh("cat 2>/dev/null || echo closed", opts);
  EXPECT_EQ(r.out, "closed\n");

  opts.in = Input::null_device;
  EXPECT_EQ(sh("wc -c", opts).out, "0\n");
}

TEST_F(HarnessTest, StandardOutputKinds) {
  Options opts;
  opts.out = Output::dev_full;
  Result r = sh("echo x || echo failed >&2", opts);
  EXPECT_EQ(r.err.find("failed") != std::string::npos, true) << r.err;

  opts.out = Output::file;
  opts.out_path = path("out");
  EXPECT_EQ(sh("echo to-file", opts).status, 0);
  EXPECT_EQ(read_file(path("out")), "to-file\n");

  opts.out = Output::closed;
  EXPECT_EQ(sh("test -e /dev/fd/1 || echo none >&2", opts).err, "none\n");
}

TEST_F(HarnessTest, ReportsStatusSignalAndTimeout) {
  EXPECT_EQ(sh("exit 3").status, 3);
  Result killed = sh("kill -TERM $$");
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.signal, SIGTERM);
  Options opts;
  opts.timeout_seconds = 1;
  Result hung = sh("sleep 30", opts);
  EXPECT_EQ(hung.signal, SIGKILL);
}

TEST_F(HarnessTest, RunsAsNobody) {
  SKIP_UNLESS_ROOT();
  Options opts;
  opts.as_nobody = true;
  EXPECT_EQ(sh("id -u; id -g; id -G", opts).out, "65534\n65534\n65534\n");
}

// The program is opened before the switch of user, so the user needs no
// right to search the directories above it, nor to execute a program only
// its owner may; a script reaches its interpreter, a binary inherits no
// extra descriptor, and a file its owner may not execute is still refused.
TEST_F(HarnessTest, RunsAsNobodyFromADirectoryItCannotSearch) {
  SKIP_UNLESS_ROOT();
  make_dir(path("private"), 0700);
  write_file(path("private/ls"), read_file("/bin/ls"), 0755);
  write_file(path("private/script"), "#!/bin/sh\necho \"$# $1\"; id -u\n", 0700);
  write_file(path("private/unexecutable"), "#!/bin/sh\necho ran\n", 0644);
  Options opts;
  opts.as_nobody = true;
  opts.args = {"-l", "/proc/self/fd/"};
  Result ls = run(path("private/ls"), opts);
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.err, "");
  EXPECT_EQ(ls.out.find(path("private")), std::string::npos) << ls.out;

  opts.args = {"arg"};
  Result script = run(path("private/script"), opts);
  EXPECT_EQ(script.status, 0);
  EXPECT_EQ(script.out, "1 arg\n65534\n");
  EXPECT_EQ(script.err, "");

  Result denied = run(path("private/unexecutable"), opts);
  EXPECT_EQ(denied.status, 127);
  EXPECT_EQ(denied.out, "");
  EXPECT_EQ(denied.err, "harness: " + path("private/unexecutable") + ": Permission denied\n");
}

TEST_F(HarnessTest, DefaultEnvironmentHasOnlyTheLocaleAndASystemPath) {
  Result r = sh("env | grep -v '^PWD=' | sort; command -v strip");
  EXPECT_EQ(r.out, "LC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n/usr/bin/strip\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(HarnessTest, RunsWithAnyCredentialsAndItsOwnArgv0) {
  SKIP_UNLESS_ROOT();
  Options opts;
  opts.as = Identity{1234, 4321, {5, 6}};
  opts.argv0 = "named";
  Result r = sh("echo $0; id -u; id -g; id -G | tr ' ' '\\n' | sort -n | tr '\\n' ' '; echo", opts);
  EXPECT_EQ(r.out, "named\n1234\n4321\n5 6 4321 \n");
  EXPECT_EQ(r.err, "");
  // A directory handed to the user is writable by it.
  tmp->give_to(1234, 4321);
  opts.cwd = tmp->path();
  EXPECT_EQ(sh("echo x > mine && stat -c %u:%g mine", opts).out, "1234:4321\n");
}

TEST_F(HarnessTest, HookRunsInTheChildBeforeExec) {
  Options opts;
  opts.cwd = tmp->path();
  opts.before_exec = hooks({with_umask(077), limit(RLIMIT_NOFILE, 10)});
  Result r = sh("umask; ulimit -n", opts);
  EXPECT_EQ(r.out, "0077\n10\n");

  // A file-size limit makes a long write fail instead of killing the program.
  opts.before_exec = limit(RLIMIT_FSIZE, 4096);
  r = sh("head -c 10000 /dev/zero > big; echo $?; stat -c %s big", opts);
  EXPECT_EQ(r.out, "1\n4096\n");

  // A system-call filter installed by the hook applies to the program.
  opts.before_exec = [] {
    if (!fail_syscall(SYS_mkdir, 1, ArgTest::equal, 0712, EROFS) ||
        !fail_syscall(SYS_mkdirat, 2, ArgTest::equal, 0712, EROFS))
      child_fail("seccomp");
  };
  r = sh("mkdir -m 0712 d 2>/dev/null || echo refused; mkdir -m 0755 e && echo made", opts);
  EXPECT_EQ(r.out, "refused\nmade\n");

  // The hook's own failure is reported, not mistaken for the program's.
  opts.before_exec = [] {
    errno = EPERM;
    child_fail("hook");
  };
  r = sh("echo ran", opts);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "harness: hook: Operation not permitted\n");
}

TEST_F(HarnessTest, MakesSpecialFilesAndExtendedAttributes) {
  write_sparse_file(path("sparse"), 1 << 20, {{0, "head"}, {(1 << 20) - 4, "tail"}});
  FileInfo sparse = file_info(path("sparse"));
  EXPECT_EQ(sparse.size, 1 << 20);
  EXPECT_LT(sparse.blocks * 512, 1 << 19); // tmpfs and ext4 both leave the hole
  std::string content = read_file(path("sparse"));
  EXPECT_EQ(content.substr(0, 4), "head");
  EXPECT_EQ(content.substr(content.size() - 4), "tail");
  EXPECT_EQ(content[4096], '\0');

  make_fifo(path("fifo"), 0640);
  EXPECT_EQ(file_info(path("fifo")).type, S_IFIFO);
  EXPECT_EQ(file_info(path("fifo")).mode, 0640u);

  write_file(path("f"), "x");
  set_xattr(path("f"), "user.b", "2");
  set_xattr(path("f"), "user.a", std::string("1\0one", 5));
  if (IsSkipped())
    return;
  EXPECT_EQ(list_xattrs(path("f")), (std::vector<std::string>{"user.a", "user.b"}));
  EXPECT_EQ(get_xattr(path("f"), "user.a"), std::string("1\0one", 5));
  EXPECT_EQ(get_xattr(path("f"), "user.none"), std::nullopt);

  make_device(path("null"), S_IFCHR, 1, 3, 0600);
  if (IsSkipped())
    return;
  EXPECT_EQ(file_info(path("null")).type, S_IFCHR);
}

TEST_F(HarnessTest, SnapshotDiffShowsEveryKindOfChange) {
  make_dir(path("d"), 0750);
  write_file(path("d/f"), "one", 0644);
  write_file(path("gone"), "x");
  make_symlink("d/f", path("link"));
  Snapshot before = snapshot(tmp->path());
  EXPECT_EQ(before.size(), 5u); // ".", d, d/f, gone, link
  EXPECT_EQ(before.at("link").target, "d/f");
  EXPECT_EQ(diff(before, snapshot(tmp->path())), "");

  write_file(path("d/f"), "two", 0600);
  set_times(path("d/f"), {1, 0}, {2, 5});
  ASSERT_EQ(unlink(path("gone").c_str()), 0);
  ASSERT_EQ(unlink(path("link").c_str()), 0);
  make_symlink("elsewhere", path("link"));
  write_file(path("new"), "");
  // Adding and removing entries moves the directories' times too: leave
  // times out here and look at the one that was set.
  Snapshot after = snapshot(tmp->path());
  EXPECT_EQ(diff(before, after, {.mtime = false}), "d/f: mode 0644 -> 0600\n"
                                                   "d/f: content changed\n"
                                                   "gone: missing\n"
                                                   "link: size 3 -> 9\n"
                                                   "link: target d/f -> elsewhere\n"
                                                   "new: new\n");
  EXPECT_NE(diff(before, after).find(" -> 2.000000005\n"), std::string::npos);
}

TEST(HarnessLocale, BuildsPrivateLocale) {
  std::vector<std::string> env = private_locale_env("de_DE.UTF-8");
  if (env.empty())
    GTEST_SKIP() << "locale sources not available";
  Options opts;
  opts.env = env;
  opts.args = {"-c", "locale charmap"};
  EXPECT_EQ(run("/bin/sh", opts).out, "UTF-8\n");
}

TEST(HarnessCapture, OneWayForEitherStreamOrBoth) {
  EXPECT_EQ(capture_stderr([] { fputs("to stderr", stderr); }), "to stderr");
  EXPECT_EQ(capture_output(stdout, [] { fputs("to stdout", stdout); }), "to stdout");
  EXPECT_EQ(capture_both([] {
              fputs("out ", stdout);
              fflush(stdout);
              fputs("err", stderr);
            }),
            "out err");
}

void fails_in_the_fresh_process() {
  ADD_FAILURE() << "seen in the fresh process";
}

TEST(HarnessIsolated, ReportsWhatFailedInTheFreshProcess) {
  if (getenv("KELVARN_ISOLATED_TEST")) { // the fresh process: fail there
    isolated(fails_in_the_fresh_process);
    return;
  }
  EXPECT_NONFATAL_FAILURE(isolated(fails_in_the_fresh_process), "seen in the fresh process");
}

// Every child runs its own index once, and each that exits with another
// status than 0 fails the test once.
TEST(HarnessRunTogether, RunsEachIndexOnceAndReportsEachFailingChild) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run_together(5, [&](int i) {
      char c = char('0' + i);
      if (write(report[1], &c, 1) != 1)
        return 1;
      return i == 1 || i == 3 ? 7 : 0;
    });
  }
  close(report[1]);
  std::string ran;
  char buf[16];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
    ran.append(buf, size_t(n));
  close(report[0]);
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, "01234");
  ASSERT_EQ(results.size(), 2);
  for (int i = 0; i < results.size(); i++)
    EXPECT_TRUE(results.GetTestPartResult(i).nonfatally_failed());
}

void temp_dir_below_a_missing_parent() {
  setenv("TMPDIR", "/nonexistent-parent", 1);
  TempDir dir; // fails the test and ends it here
  ADD_FAILURE() << "went on after the failed TempDir";
}

TEST(HarnessTempDir, FailureEndsTheTest) {
  if (getenv("KELVARN_ISOLATED_TEST")) {
    isolated(temp_dir_below_a_missing_parent);
    return;
  }
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    isolated(temp_dir_below_a_missing_parent);
  }
  ASSERT_EQ(results.size(), 1);
  std::string report = results.GetTestPartResult(0).message();
  EXPECT_NE(report.find("mkdtemp /nonexistent-parent"), std::string::npos) << report;
  EXPECT_EQ(report.find("went on"), std::string::npos) << report;
}

// A test may leave directories that their owner can neither read, search
// nor write; the removal gives them back what it needs, however deep they
// are.  It runs as nobody, since root never lacks a permission.
TEST(HarnessTempDir, RemovedWhateverPermissionsItsTreeHas) {
  std::string failure = in_child([]() -> std::string {
    if (is_root() &&
        (setgroups(0, nullptr) != 0 || setresgid(nobody_gid, nobody_gid, nobody_gid) != 0 ||
         setresuid(nobody_uid, nobody_uid, nobody_uid) != 0))
      return std::string("becoming nobody: ") + strerror(errno);
    std::string top;
    {
      TempDir dir;
      top = dir.path();
      // Directories, some with a file, that then get their modes (deepest
      // first, the top itself last).
      struct Dir {
        const char *name;
        mode_t mode;
        bool file;
      };
      const Dir dirs[] = {{".", 0, true},
                          {"sealed", 0, true},
                          {"sealed/sub", 0, true},
                          {"listless", 0311, true},
                          {"readonly", 0555, true},
                          {"searchless", 0444, true},
                          {"unsearchable", 0644, false}};
      for (const Dir &d : dirs) {
        std::string p = top + "/" + d.name;
        if ((mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) ||
            (d.file && close(open((p + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) != 0))
          return p + ": " + strerror(errno);
      }
      // Deeper than PATH_MAX allows a name to reach, the last one sealed.
      int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (int i = 0; i < 2000 && fd >= 0; i++) {
        int next = mkdirat(fd, "dd", 0755) == 0
                       ? openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
        close(fd);
        fd = next;
      }
      if (fd < 0 || fchmod(fd, 0) != 0)
        return std::string("deep tree: ") + strerror(errno);
      close(fd);
      for (auto it = std::rbegin(dirs); it != std::rend(dirs); ++it)
        if (chmod((top + "/" + it->name).c_str(), it->mode) != 0)
          return std::string(it->name) + ": " + strerror(errno);
    }
    struct stat st;
    if (lstat(top.c_str(), &st) == 0)
      return top + " is still there";
    return "";
  });
  EXPECT_EQ(failure, "");
}
