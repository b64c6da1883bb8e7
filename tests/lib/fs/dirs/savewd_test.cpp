/*
 * Checks that a process can change its working directory and come back through savewd, which keeps
 * a descriptor for the starting directory or, where that cannot be opened, leaves the work to a
 * forked child. Each scenario runs inside in_child, since changed directories, dropped rights and
 * system call filters would otherwise stay with the test process; its lambda returns an empty
 * string for success or a text saying what failed. The first tests drive init, chdir, restore and
 * finish by hand and look at the state between the calls. The later ones pass operands to
 * savewd_process_files, with callbacks that record where and in which process they ran.
 */
#include "savewd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dirs-support.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/syscall-filter.hpp"

namespace {

using harness::FsTest;
using harness::in_child;
using harness::read_file;

// Tests that call unreadable() need root, because it gives the directory to another user.
class Savewd : public FsTest {
protected:
  // A directory the unprivileged user owns but cannot read: "." cannot be
  // opened there, so saving falls back to a child process.
  std::string unreadable() {
    std::string dir = path("unreadable");
    EXPECT_EQ(mkdir(dir.c_str(), 0311), 0);
    EXPECT_TRUE(dirs::give_to_nobody(dir));
    // mkdir's mode is cut by the umask: 077 would turn 0311 into 0300. The chmod gives the exact
    // mode, which lets the owner enter and create entries but not read.
    EXPECT_EQ(chmod(dir.c_str(), 0311), 0);
    return dir;
  }
};

// Follows one savewd from the initial state through a change, a restore and the finish, where a
// descriptor can be kept.
TEST_F(Savewd, SavesByDescriptorAndComesBack) {
  std::string top = tmp->path();
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  EXPECT_EQ(in_child([&]() -> std::string {
              REQUIRE(chdir(top.c_str()) == 0, "chdir");
              savewd wd;
              savewd_init(&wd);
              REQUIRE(wd.state == savewd::INITIAL_STATE && savewd_errno(&wd) == 0, "init");
              // Nothing has been saved, so there is nothing to return to. The 5 does not come back
              // as the result: the status matters only to a forked child, which exits with it.
              REQUIRE(savewd_restore(&wd, 5) == 0, "restore before any change");

              REQUIRE(savewd_chdir(&wd, "sub", 0, nullptr) == 0, "chdir sub");
              REQUIRE(wd.state == savewd::FD_POST_CHDIR_STATE, "state after chdir");
              REQUIRE(dirs::cwd() == top + "/sub", "working directory after chdir");
              REQUIRE(!savewd_delegating(&wd), "delegating");
              // A second change keeps the first saved directory.
              REQUIRE(savewd_chdir(&wd, "/", 0, nullptr) == 0, "chdir /");
              // This leads to top and not to sub, since the directory saved by the first change is
              // the one kept.
              REQUIRE(savewd_restore(&wd, 5) == 0, "restore");
              REQUIRE(wd.state == savewd::FD_STATE, "state after restore");
              REQUIRE(dirs::cwd() == top, "working directory after restore");
              // The descriptor survives a restore, so restoring can be repeated and further
              // changes need no new save.
              REQUIRE(savewd_restore(&wd, 5) == 0, "second restore");

              // The number is copied before the finish so that it can be probed afterwards; EBADF
              // then shows that the descriptor was closed.
              int fd = wd.val.fd;
              savewd_finish(&wd);
              REQUIRE(wd.state == savewd::FINAL_STATE, "state after finish");
              REQUIRE(fcntl(fd, F_GETFD) == -1 && errno == EBADF, "finish closes the descriptor");
              return "";
            }),
            "");
}

TEST_F(Savewd, ChdirOptions) {
  std::string top = tmp->path();
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", path("link").c_str()), 0);
  harness::write_file(path("file"), "");
  EXPECT_EQ(in_child([&]() -> std::string {
              REQUIRE(chdir(top.c_str()) == 0, "chdir");
              savewd wd;
              savewd_init(&wd);

              // Only opened, not entered, and nothing needs saving yet.
              int open_result[2] = {-7, -7};
              // The -7 values are neither a descriptor nor a result the call gives, so an entry
              // left unset would show up. On success the first entry is the open descriptor and
              // the second is 0.
              REQUIRE(savewd_chdir(&wd, "sub", SAVEWD_CHDIR_SKIP_READABLE, open_result) == 0,
                      "skip readable");
              REQUIRE(0 <= open_result[0] && open_result[1] == 0, "open result");
              REQUIRE(close(open_result[0]) == 0, "the caller owns the descriptor");
              REQUIRE(wd.state == savewd::INITIAL_STATE && dirs::cwd() == top, "not entered");

              // errno is cleared before each expected failure so that a value left by an earlier
              // call cannot satisfy the check.
              errno = 0;
              // Linux reports ENOTDIR for a link opened as a directory
              // without following it.
              REQUIRE(savewd_chdir(&wd, "link", SAVEWD_CHDIR_NOFOLLOW, open_result) == -1 &&
                          (errno == ELOOP || errno == ENOTDIR) && open_result[0] == -1 &&
                          open_result[1] == errno,
                      "no-follow refuses a symbolic link");
              errno = 0;
              REQUIRE(savewd_chdir(&wd, "file", 0, open_result) == -1 && errno == ENOTDIR,
                      "a regular file");
              errno = 0;
              REQUIRE(savewd_chdir(&wd, "missing", 0, nullptr) == -1 && errno == ENOENT,
                      "a missing directory");
              REQUIRE(dirs::cwd() == top, "still at the top");

              // Without no-follow a link is entered.
              REQUIRE(savewd_chdir(&wd, "link", 0, nullptr) == 0, "follow the link");
              REQUIRE(dirs::cwd() == top + "/sub", "entered the link");
              // The next change names "sub" relative to top, so the process has to be back there
              // first.
              REQUIRE(savewd_restore(&wd, 0) == 0 && dirs::cwd() == top, "back");
              REQUIRE(savewd_chdir(&wd, "sub", SAVEWD_CHDIR_NOFOLLOW, nullptr) == 0 &&
                          dirs::cwd() == top + "/sub",
                      "no-follow enters a real directory");
              savewd_finish(&wd);
              return "";
            }),
            "");
}

// Needs an ordinary user: root would pass the permission check that makes the restore fail.
TEST_F(Savewd, FailedRestoreIsRemembered) {
  SKIP_UNLESS_ROOT();
  std::string top = path("top");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  // The unprivileged user has to own top to be able to take its permissions away below.
  ASSERT_TRUE(dirs::give_to_nobody(top));
  EXPECT_EQ(in_child([&]() -> std::string {
              RETURN_IF(dirs::nobody_in(top));
              savewd wd;
              savewd_init(&wd);
              REQUIRE(savewd_chdir(&wd, "/", 0, nullptr) == 0, "chdir /");
              // An open descriptor is not enough to go back: fchdir still needs search permission
              // on the directory, and mode 0 removes it.
              REQUIRE(chmod(top.c_str(), 0) == 0, "chmod");
              errno = 0;
              REQUIRE(savewd_restore(&wd, 0) == -1 && errno == EACCES, "restore fails");
              REQUIRE(wd.state == savewd::ERROR_STATE && savewd_errno(&wd) == EACCES,
                      "error state");
              errno = 0;
              // errno was cleared just before, so EACCES is reported anew on the second call.
              REQUIRE(savewd_restore(&wd, 0) == -1 && errno == EACCES, "the error stays");
              // Changing directory still works; nothing more is saved.
              REQUIRE(savewd_chdir(&wd, "/tmp", 0, nullptr) == 0, "chdir in the error state");
              savewd_finish(&wd);
              return "";
            }),
            "");
}

TEST_F(Savewd, FailedSaveIsAnError) {
  std::string top = tmp->path();
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  EXPECT_EQ(in_child([&]() -> std::string {
              REQUIRE(chdir(top.c_str()) == 0, "chdir");
              // Only an openat whose flags, argument 2, equal exactly this set fails. Opens with
              // other flags go through, so the process can otherwise carry on.
              REQUIRE(harness::fail_syscall(SYS_openat, 2, harness::ArgTest::equal,
                                            O_RDONLY | O_DIRECTORY | O_CLOEXEC, EMFILE),
                      "filter");
              savewd wd;
              savewd_init(&wd);
              // False does not mean that the save worked. It is also what a forked child gets,
              // while true goes to a parent that has handed the work over. The state and
              // savewd_errno tell the cases apart.
              REQUIRE(!savewd_save(&wd), "save");
              REQUIRE(wd.state == savewd::ERROR_STATE && savewd_errno(&wd) == EMFILE,
                      "error state");
              // A failed save does not stop the change itself; the loss is reported only when
              // someone wants to go back.
              REQUIRE(savewd_chdir(&wd, "sub", 0, nullptr) == 0, "chdir goes ahead");
              errno = 0;
              REQUIRE(savewd_restore(&wd, 0) == -1 && errno == EMFILE, "restore reports it");
              savewd_finish(&wd);
              return "";
            }),
            "");
}

// Where "." cannot be opened the child does the work and ends in
// savewd_restore; the parent never moves and takes the child's status.
TEST_F(Savewd, ForksWhereTheDirectoryIsUnreadable) {
  SKIP_UNLESS_ROOT();
  std::string dir = unreadable();
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(in_child([&]() -> std::string {
              RETURN_IF(dirs::nobody_in(dir));
              savewd wd;
              savewd_init(&wd);
              // This call returns twice, with 0 in the child and -2 in the parent.
              int r = savewd_chdir(&wd, "sub", 0, nullptr);
              if (r == 0) {
                // The child: it moved, and ends with the status it is given.
                if (wd.state != savewd::FORKING_STATE || wd.val.child != 0 ||
                    dirs::cwd() != dir + "/sub")
                  _exit(99);
                // In the child this call ends the process with status 7. The 98 is reached only if
                // it returns, and the 99 above only if the child was set up wrongly; either would
                // fail the parent's comparison with 7.
                savewd_restore(&wd, 7);
                _exit(98);
              }
              REQUIRE(r == -2, "the parent gets -2");
              REQUIRE(savewd_delegating(&wd), "the parent delegates");
              REQUIRE(dirs::cwd() == dir, "the parent did not move");
              // The 0 passed here is not used as the result: the parent waits for the child and
              // returns its 7.
              REQUIRE(savewd_restore(&wd, 0) == 7, "the child's status");
              REQUIRE(!savewd_delegating(&wd) && wd.val.child == -1, "no longer delegating");
              // The child was already waited for, and its id is now -1, so a second restore
              // returns 0 at once.
              REQUIRE(savewd_restore(&wd, 0) == 0, "nothing to wait for");
              savewd_finish(&wd);
              return "";
            }),
            "");
}

// A directory its user may enter but not read cannot be opened for reading:
// it is entered through a descriptor that needs no read permission, and a
// symbolic link is followed only where the open would have followed it.
TEST_F(Savewd, EntersAnUnreadableDirectory) {
  SKIP_UNLESS_ROOT();
  std::string top = path("top");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  // Mode 0100 lets the owner enter the directory but neither read nor change it. Its parent keeps
  // 0755, so the starting directory can be saved by descriptor and no fork is involved.
  ASSERT_EQ(mkdir((top + "/closed").c_str(), 0100), 0);
  ASSERT_TRUE(dirs::give_to_nobody(top + "/closed"));
  ASSERT_EQ(symlink("closed", (top + "/link").c_str()), 0);
  struct Row {
    const char *name;
    int options;
    bool open_result;
    int want; // 0: entered into closed; else the errno of a refusal
  };
  // The same directory is tried with and without an open_result, then through a link. The link is
  // entered with options 0 and refused with no-follow.
  const Row rows[] = {
      {"closed", SAVEWD_CHDIR_NOFOLLOW, false, 0},
      {"closed", SAVEWD_CHDIR_NOFOLLOW, true, 0},
      {"link", 0, true, 0},
      {"link", SAVEWD_CHDIR_NOFOLLOW, true, ELOOP},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.name) + " options " + std::to_string(r.options) +
                 (r.open_result ? " with" : " without") + " open result");
    EXPECT_EQ(in_child([&]() -> std::string {
                RETURN_IF(dirs::nobody_in(top));
                savewd wd;
                savewd_init(&wd);
                int open_result[2] = {-7, -7};
                errno = 0;
                int result =
                    savewd_chdir(&wd, r.name, r.options, r.open_result ? open_result : nullptr);
                if (r.want) {
                  // Linux says ENOTDIR for a link opened as a directory
                  // without following it.
                  REQUIRE(result == -1 && (errno == r.want || errno == ENOTDIR), "refused");
                  REQUIRE(dirs::cwd() == top, "not entered");
                  return "";
                }
                REQUIRE(result == 0, "entered");
                REQUIRE(dirs::cwd() == top + "/closed", "entered the directory");
                // The array describes the attempt to open for reading, which failed with EACCES,
                // even though the directory was entered and the call returned 0.
                REQUIRE(!r.open_result || (open_result[0] == -1 && open_result[1] == EACCES),
                        "the open's result");
                REQUIRE(savewd_restore(&wd, 0) == 0 && dirs::cwd() == top, "back");
                savewd_finish(&wd);
                return "";
              }),
              "");
  }
}

// A child's death by signal must not look like an ordinary exit status. The parent has to die of
// the same signal, which in_child then reports in its text.
TEST_F(Savewd, ChildKilledBySignalTakesTheParentDown) {
  SKIP_UNLESS_ROOT();
  std::string dir = unreadable();
  EXPECT_EQ(in_child([&]() -> std::string {
              RETURN_IF(dirs::nobody_in(dir));
              savewd wd;
              savewd_init(&wd);
              // False is the child's side of the fork. The signal gets its default action first,
              // because an inherited "ignore" would let raise return and the child would exit with
              // 97.
              if (!savewd_save(&wd)) {
                signal(SIGUSR1, SIG_DFL);
                raise(SIGUSR1);
                _exit(97);
              }
              savewd_restore(&wd, 0);
              return "the parent survived";
            }),
            "child killed by signal " + std::to_string(SIGUSR1));
}

TEST_F(Savewd, FailedForkIsAnError) {
  SKIP_UNLESS_ROOT();
  std::string dir = unreadable();
  EXPECT_EQ(in_child([&]() -> std::string {
              RETURN_IF(dirs::nobody_in(dir));
              // Both calls are covered because the C library may fork through either. ENOSYS makes
              // it fall back from clone3 to clone, whose EAGAIN then becomes the error of the
              // fork.
              REQUIRE(harness::fail_syscall(SYS_clone, 0, harness::ArgTest::above, 0, EAGAIN) &&
                          harness::fail_syscall(SYS_clone3, 0, harness::ArgTest::above, 0, ENOSYS),
                      "filter");
              savewd wd;
              savewd_init(&wd);
              REQUIRE(!savewd_save(&wd), "save");
              REQUIRE(savewd_errno(&wd) == EAGAIN, "the fork's error");
              savewd_finish(&wd);
              return "";
            }),
            "");
}

// What act saw for one operand.
struct Seen {
  // The directory and state are those found on entry, before the operand is entered.
  std::string name, cwd;
  int state;
  pid_t pid;
};

// act for savewd_process_files: records the operand, enters it when it is
// a directory and returns the status its name asks for ("fail3" gives 3).
struct Recorder {
  std::vector<Seen> seen;
};

// Recording comes before the change, so the entry shows what savewd_process_files prepared for
// this operand. A name that starts with "fail" must have a digit next: in "fail3", name[4] is '3',
// and '3' - '0' gives 3.
int record_and_enter(char *name, savewd *wd, void *options) {
  auto *r = static_cast<Recorder *>(options);
  r->seen.push_back({name, dirs::cwd(), wd->state, getpid()});
  if (savewd_chdir(wd, name, 0, nullptr) != 0)
    return 1;
  return std::string(name).starts_with("fail") ? name[4] - '0' : 0;
}

// Each operand leaves the process in its own directory, so the directory the next one starts in
// shows whether a restore came between.
TEST_F(Savewd, ProcessFilesRestoresOnlyBeforeRelativeNames) {
  std::string top = tmp->path();
  for (const char *d : {"a", "c", "fail3", "b"})
    ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
  std::string abs_b = path("b");
  EXPECT_EQ(in_child([&]() -> std::string {
              REQUIRE(chdir(top.c_str()) == 0, "chdir");
              Recorder r;
              std::string a = "a", b = abs_b, f = "fail3", c = "c";
              char *files[] = {a.data(), b.data(), f.data(), c.data()};
              int status = savewd_process_files(4, files, record_and_enter, &r);
              // The four operands return 0, 0, 3 and 0; a later success does not hide the 3.
              REQUIRE(status == 3, "the largest status");
              REQUIRE(r.seen.size() == 4, "every operand");
              REQUIRE(r.seen[0].cwd == top, "a in the initial directory");
              REQUIRE(r.seen[1].cwd == top + "/a", "no restore before an absolute name");
              REQUIRE(r.seen[2].cwd == top, "restored before a relative name");
              REQUIRE(r.seen[3].cwd == top, "restored before the last relative name");
              // No relative name follows c, so the saved directory is given up before c runs.
              REQUIRE(r.seen[3].state == savewd::FINAL_STATE, "the last one after finishing");
              return "";
            }),
            "");
}

// Absolute names do not depend on the working directory, so nothing is saved or restored, and b
// starts inside a.
TEST_F(Savewd, ProcessFilesAllAbsoluteNeverSaves) {
  std::string top = tmp->path();
  std::string a = path("a"), b = path("b");
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
  EXPECT_EQ(in_child([&]() -> std::string {
              Recorder r;
              char *files[] = {a.data(), b.data()};
              REQUIRE(savewd_process_files(2, files, record_and_enter, &r) == 0, "status");
              REQUIRE(r.seen.size() == 2, "both");
              for (const Seen &s : r.seen)
                REQUIRE(s.state == savewd::FINAL_STATE, "never saved: " + s.name);
              REQUIRE(r.seen[1].cwd == a, "b runs where a left");
              return "";
            }),
            "");
}

TEST_F(Savewd, ProcessFilesAfterFailedRestore) {
  SKIP_UNLESS_ROOT();
  std::string top = path("top");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_TRUE(dirs::give_to_nobody(top));
  ASSERT_EQ(mkdir((top + "/a").c_str(), 0755), 0);
  std::string abs = path("abs");
  ASSERT_EQ(mkdir(abs.c_str(), 0755), 0);
  EXPECT_EQ(in_child([&]() -> std::string {
              RETURN_IF(dirs::nobody_in(top));
              // The first operand takes away the way back.
              struct Act {
                // Logs the savewd error found on entry. Operand a enters its directory and then
                // closes top behind it through "..", so the restore before x fails. From then on a
                // relative name counts as a failure, while an absolute one can still succeed.
                static int act(char *name, savewd *wd, void *options) {
                  auto *errs = static_cast<std::vector<std::string> *>(options);
                  errs->push_back(std::string(name) + ":" + std::to_string(savewd_errno(wd)));
                  if (std::string(name) == "a") {
                    // The 9 stands apart from the expected 1, so a failure of this preparation is
                    // not taken for the failure under test.
                    if (savewd_chdir(wd, "a", 0, nullptr) != 0 || chmod("..", 0) != 0)
                      return 9;
                  }
                  return savewd_errno(wd) && name[0] != '/' ? 1 : 0;
                }
              };
              std::vector<std::string> errs;
              std::string a = "a", x = "x", y = "y";
              char *files[] = {a.data(), x.data(), abs.data(), y.data()};
              int status = savewd_process_files(4, files, Act::act, &errs);
              REQUIRE(status == 1, "status " + std::to_string(status));
              std::string e = std::to_string(EACCES);
              // The error stays with the savewd, so the absolute operand sees it as well; only x
              // and y turn it into status 1.
              REQUIRE(errs == (std::vector<std::string>{"a:0", "x:" + e, abs + ":" + e, "y:" + e}),
                      "later operands see the error");
              return "";
            }),
            "");
  // The mode change made in the child outlives it, so top gets its permissions back here.
  chmod(top.c_str(), 0755);
}

// From an unreadable directory each relative operand before the last runs
// in a child of its own; the last runs in the parent.  Standard output goes
// to a file (fully buffered) and every line appears exactly once.
TEST_F(Savewd, ProcessFilesInChildren) {
  SKIP_UNLESS_ROOT();
  std::string dir = unreadable();
  for (const char *d : {"a", "fail3", "c"})
    ASSERT_EQ(mkdir((dir + "/" + d).c_str(), 0755), 0);
  std::string abs = path("abs");
  ASSERT_EQ(mkdir(abs.c_str(), 0755), 0);
  std::string out = path("out");
  std::string log = path("log");
  // Mode 0666 is requested because the unprivileged processes append to this file.
  harness::write_file(log, "", 0666);
  EXPECT_EQ(in_child([&]() -> std::string {
              // A file makes standard output fully buffered, and a fork copies whatever the buffer
              // holds. Unless it is flushed before the fork, "before" would come out twice.
              REQUIRE(freopen(out.c_str(), "w", stdout), "freopen");
              RETURN_IF(dirs::nobody_in(dir));
              struct Act {
                // Each operand says which process ran it, through a log
                // every process appends to, and on standard output.
                static int act(char *name, savewd *wd, void *options) {
                  // For a and fail3 this runs in both processes: the parent gets the delegated
                  // result and returns 0, while the child enters the directory and does the rest.
                  int r = savewd_chdir(wd, name, 0, nullptr);
                  printf("%s %d\n", name, r);
                  if (r == SAVEWD_CHDIR_DELEGATED)
                    return 0;
                  // Each process opens the log for itself in append mode, so a line goes to the
                  // current end of the file and does not overwrite another process's line.
                  int fd = open(static_cast<const char *>(options), O_WRONLY | O_APPEND);
                  dprintf(fd, "%s %d\n", name, static_cast<int>(getpid()));
                  close(fd);
                  return std::string(name) == "fail3" ? 3 : r;
                }
              };
              {
                int fd = open(log.c_str(), O_WRONLY | O_APPEND);
                dprintf(fd, "parent %d\n", static_cast<int>(getpid()));
                close(fd);
              }
              printf("before\n");
              std::string a = "a", f = "fail3", c = "c";
              char *files[] = {a.data(), abs.data(), f.data(), c.data()};
              int status =
                  savewd_process_files(4, files, Act::act, const_cast<char *>(log.c_str()));
              printf("after %d\n", status);
              REQUIRE(fflush(stdout) == 0, "flush");
              // The parent's own calls return 0, so the 3 can only have come through the exit
              // status of the child that ran fail3.
              REQUIRE(status == 3, "the children's status");
              return "";
            }),
            "");
  // The order of the lines depends on buffering; each appears once.
  std::vector<std::string> lines;
  std::string text = read_file(out);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  std::sort(lines.begin(), lines.end());
  // The delegated names a and fail3 have one line from each process. The absolute name has one,
  // from the child alone, since the parent skips it, and c has one from the parent.
  std::vector<std::string> want = {"before",   "a -2",    "a 0", abs + " 0",
                                   "fail3 -2", "fail3 0", "c 0", "after 3"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want) << text;
  // a and /abs in one child, fail3 in another, c in the parent.
  text = read_file(log);
  std::vector<std::pair<std::string, int>> rows;
  char name[256];
  int pid, n;
  // %n stores how many bytes were read and is not counted in the result, so a full row gives 2 and
  // p moves to the next one. At the end of the text the count is no longer 2. The width 255 leaves
  // room for the NUL in name.
  for (const char *p = text.c_str(); sscanf(p, "%255s %d\n%n", name, &pid, &n) == 2; p += n)
    rows.emplace_back(name, pid);
  ASSERT_EQ(rows.size(), 5u) << text;
  // Unlike standard output, the log has a fixed order: its lines are written unbuffered, and the
  // parent waits for one child before it goes on to the next relative name.
  EXPECT_EQ(rows[0].first, "parent");
  EXPECT_EQ(rows[1].first, "a");
  EXPECT_EQ(rows[2].first, abs);
  EXPECT_EQ(rows[3].first, "fail3");
  EXPECT_EQ(rows[4].first, "c");
  int parent = rows[0].second;
  EXPECT_NE(rows[1].second, parent);
  EXPECT_EQ(rows[2].second, rows[1].second) << "the child goes on with an absolute name";
  EXPECT_NE(rows[3].second, parent);
  EXPECT_NE(rows[3].second, rows[1].second) << "a child of its own";
  EXPECT_EQ(rows[4].second, parent) << "the last one in the parent";
}

} // namespace
