/*
 * Exercises backup naming from the choice of suffix and backup type through to the rename itself.
 * The suffix and type tests compare results row by row against tables, with environment variables
 * put in place before each lookup. The rename tests build files in temporary directories, call the
 * backup functions, then check the returned name, the file contents and errno. The simple suffix
 * is process-wide state, so the fixture resets it before each of its tests. Steps that would
 * disturb the test process, such as changing directory, dropping privileges or exiting, run in
 * child processes.
 */
#include "backupfile.hpp"

#include "support/child.hpp"
#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using harness::FsTest;
using harness::list_dir;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
  // A null value unsets the variable for the scope. The old value is copied into a string first,
  // because setenv or unsetenv may invalidate the pointer that getenv returned.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name))
      old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  // The pointer is kept, not the text, so the name must outlive the object; the callers here pass
  // string literals.
  const char *name_;
  std::string old_;
  // Tells a variable that was unset from one that was set but empty, so that the destructor
  // restores the right one of the two.
  bool had_ = false;
};

// Takes ownership of a malloc'd name: it copies the text and frees the original. Null becomes
// "(null)", so a failed call shows up as a mismatch instead of a crash.
std::string take(char *name) {
  std::string s = name ? name : "(null)";
  free(name);
  return s;
}

TEST(SimpleBackupSuffix, SlashRulesAndEnvironment) {
  struct Row {
    const char *arg, *env, *want;
  };
  // A slash rules a suffix out when something other than slashes follows it or nothing precedes
  // it: "a/b" and "/" fall back to "~", while "x/" is kept. The environment counts only when the
  // argument is null, so "" with ".bak" gives "~" and not ".bak".
  constexpr Row rows[] = {
      {nullptr, nullptr, "~"}, {".orig", nullptr, ".orig"}, {"/x", nullptr, "~"},
      {"a/b", nullptr, "~"},   {"x/", nullptr, "x/"},       {"x//", nullptr, "x//"},
      {"/", nullptr, "~"},     {"", ".bak", "~"},           {nullptr, ".bak", ".bak"},
      {nullptr, "a/b", "~"},   {nullptr, "", "~"},          {"-", ".bak", "-"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.arg ? r.arg : "(null)") + " with $SIMPLE_BACKUP_SUFFIX " +
                 (r.env ? r.env : "unset"));
    ScopedEnv env("SIMPLE_BACKUP_SUFFIX", r.env);
    set_simple_backup_suffix(r.arg);
    EXPECT_STREQ(simple_backup_suffix, r.want);
  }
}

TEST(GetVersion, WordsAndAbbreviations) {
  struct Row {
    const char *word;
    backup_type want;
  };
  // A prefix is enough when its matches agree on one type: "ne" reaches never, "ni" nil and "nu"
  // numbered. A null or empty word selects numbered_existing_backups.
  constexpr Row rows[] = {
      {nullptr, numbered_existing_backups},
      {"", numbered_existing_backups},
      {"none", no_backups},
      {"off", no_backups},
      {"o", no_backups},
      {"no", no_backups},
      {"simple", simple_backups},
      {"never", simple_backups},
      {"s", simple_backups},
      {"ne", simple_backups},
      {"existing", numbered_existing_backups},
      {"nil", numbered_existing_backups},
      {"e", numbered_existing_backups},
      {"ni", numbered_existing_backups},
      {"numbered", numbered_backups},
      {"nu", numbered_backups},
      {"t", numbered_backups},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.word ? r.word : "(null)");
    EXPECT_EQ(get_version("--backup", r.word), r.want);
  }
}

TEST(GetVersion, XgetVersionConsultsVersionControl) {
  struct Row {
    const char *word, *env;
    backup_type want;
  };
  // A non-empty word wins over the variable, as "off" with "t" shows. A null or empty word defers
  // to it, and an unset or empty variable leaves numbered_existing_backups.
  constexpr Row rows[] = {
      {nullptr, nullptr, numbered_existing_backups},
      {"", nullptr, numbered_existing_backups},
      {nullptr, "", numbered_existing_backups},
      {nullptr, "simple", simple_backups},
      {"", "t", numbered_backups},
      {"off", "t", no_backups},
      {nullptr, "nu", numbered_backups},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.word ? r.word : "(null)") + " with $VERSION_CONTROL " +
                 (r.env ? r.env : "unset"));
    ScopedEnv env("VERSION_CONTROL", r.env);
    EXPECT_EQ(xget_version("--backup", r.word), r.want);
  }
}

// This is a regular expression matched against the child's stderr, hence the escaped parentheses.
// The final $ requires the usage line to be the last output; text before the matched part, such as
// a program name, is not checked.
constexpr const char *valid_list = "Valid arguments are:\n"
                                   "  - 'none', 'off'\n"
                                   "  - 'simple', 'never'\n"
                                   "  - 'existing', 'nil'\n"
                                   "  - 'numbered', 't'\n"
                                   "usage\\(1\\)\n$";

// The messages in the C locale, whatever the test's environment says.
void c_locale() {
  // The call below switches the running process; the variable also covers a later setlocale with
  // an empty name, since LC_ALL overrides LANG and the other LC_ variables. It is called only
  // inside EXPECT_EXIT statements, so the parent's locale stays as it was.
  setenv("LC_ALL", "C", 1);
  setlocale(LC_ALL, "C");
}

TEST(GetVersionDeathTest, InvalidAndAmbiguousWords) {
  EXPECT_EXIT(
      {
        c_locale();
        (void)get_version("backup type", "bogus");
      },
      testing::ExitedWithCode(1),
      std::string(": invalid argument 'bogus' for 'backup type'\n") + valid_list);
  // "n" begins none, never, nil and numbered, which stand for different types, so no single answer
  // exists.
  EXPECT_EXIT(
      {
        c_locale();
        (void)get_version("backup type", "n");
      },
      testing::ExitedWithCode(1),
      std::string(": ambiguous argument 'n' for 'backup type'\n") + valid_list);
  // The empty word sends the lookup to the variable, and the message then names $VERSION_CONTROL
  // instead of the caller's "backup type".
  EXPECT_EXIT(
      {
        c_locale();
        setenv("VERSION_CONTROL", "garbage", 1);
        (void)xget_version("backup type", "");
      },
      testing::ExitedWithCode(1),
      std::string(": invalid argument 'garbage' for '\\$VERSION_CONTROL'\n") + valid_list);
}

class Backup : public FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    // Some tests set ".orig" or a null suffix; without this reset, the names expected elsewhere
    // would depend on test order.
    set_simple_backup_suffix("~");
  }
  std::string dir() const { return tmp->path(); }
};

TEST_F(Backup, NumberedScan) {
  struct Row {
    std::vector<const char *> present;
    backup_type type;
    const char *want;
  };
  // The highest number present decides, compared by value: 19 beats 2 and gives 20. Names with a
  // leading zero, a sign or extra characters do not count, so "f.~01~" still leads to "f.~1~". The
  // 30-digit rows exceed any 64-bit integer, so the increment must carry through the digits:
  // thirty nines become a one and thirty zeros.
  const Row rows[] = {
      {{}, numbered_backups, "f.~1~"},
      {{}, numbered_existing_backups, "f~"},
      {{}, simple_backups, "f~"},
      {{"f.~1~", "f.~2~", "f.~10~"}, numbered_backups, "f.~11~"},
      {{"f.~1~", "f.~2~", "f.~10~"}, numbered_existing_backups, "f.~11~"},
      {{"f.~1~", "f.~2~", "f.~10~"}, simple_backups, "f~"},
      {{"f.~9~"}, numbered_backups, "f.~10~"},
      {{"f.~99~", "f.~100~"}, numbered_backups, "f.~101~"},
      {{"f.~99~", "f.~98~"}, numbered_backups, "f.~100~"},
      {{"f.~01~"}, numbered_backups, "f.~1~"},
      {{"f.~01~"}, numbered_existing_backups, "f~"},
      {{"f.~0~"}, numbered_existing_backups, "f~"},
      {{"f.~3~", "f.~1x~", "f.~~", "f.~4~~", "f.~5~x", "f.~6", "f~7~", "ff.~8~", "g.~9~", "f.~-2~"},
       numbered_backups,
       "f.~4~"},
      {{"f.~19~", "f.~2~"}, numbered_backups, "f.~20~"},
      {{"f.~999999~"}, numbered_backups, "f.~1000000~"},
      {{"f.~99999~"}, numbered_backups, "f.~100000~"},
      {{"f.~123456789012345678901234567890~"},
       numbered_backups,
       "f.~123456789012345678901234567891~"},
      {{"f.~999999999999999999999999999999~", "f.~5~"},
       numbered_backups,
       "f.~1000000000000000000000000000000~"},
  };
  for (const Row &r : rows) {
    std::string trace = "type " + std::to_string(r.type) + ", present:";
    for (const char *p : r.present)
      trace += std::string(" ") + p;
    SCOPED_TRACE(trace);
    // Each row gets its own directory, as a backup left by an earlier row would raise the next
    // number.
    harness::TempDir d;
    harness::write_file(d / "f", "data");
    for (const char *p : r.present)
      harness::write_file(d / p, p);
    // The lookup must come before the rename and leave nothing behind: had it created "f.~11~",
    // the rename would move on to "f.~12~".
    EXPECT_EQ(take(find_backup_file_name((d / "f").c_str(), r.type)), d / r.want);
    // Renaming gives the same name and moves the file there.
    EXPECT_EQ(take(backup_file_rename((d / "f").c_str(), r.type)), d / r.want);
    EXPECT_FALSE(harness::file_info(d / "f").exists);
    EXPECT_EQ(harness::read_file(d / r.want), "data");
  }
}

TEST_F(Backup, SimpleReplacesAndNumberedNeverDoes) {
  std::string f = path("f");
  set_simple_backup_suffix(".orig");
  harness::write_file(f, "new");
  harness::write_file(path("f.orig"), "old backup");
  EXPECT_EQ(take(backup_file_rename(f.c_str(), simple_backups)), path("f.orig"));
  EXPECT_EQ(harness::read_file(path("f.orig")), "new");

  // Without numbered backups, "existing" falls back to the simple suffix
  // and may replace the simple backup too.
  harness::write_file(f, "newer");
  EXPECT_EQ(take(backup_file_rename(f.c_str(), numbered_existing_backups)), path("f.orig"));
  EXPECT_EQ(harness::read_file(path("f.orig")), "newer");

  // The simple backup from the previous step is not a numbered one, so numbering starts at 1 and
  // f.orig keeps its contents.
  harness::write_file(f, "numbered");
  EXPECT_EQ(take(backup_file_rename(f.c_str(), numbered_backups)), path("f.~1~"));
  EXPECT_EQ(harness::read_file(path("f.orig")), "newer");
  EXPECT_EQ(harness::read_file(path("f.~1~")), "numbered");
}

TEST_F(Backup, RelativeNamesAndTheDefaultSuffix) {
  harness::write_file(path("f"), "a");
  harness::write_file(path("f.~7~"), "b");
  // The working directory and the suffix pointer belong to the whole process, so they are changed
  // in a child. An empty string reports success; any other text names the step that failed.
  EXPECT_EQ(harness::in_child([&]() -> std::string {
              if (chdir(dir().c_str()) != 0)
                return "chdir";
              unsetenv("SIMPLE_BACKUP_SUFFIX");
              // A null suffix makes the next call choose one itself. The variable is unset first,
              // so that the choice is the default "~" and not a value from the caller's
              // environment.
              simple_backup_suffix = nullptr;
              std::string name = take(find_backup_file_name("f", simple_backups));
              if (name != "f~")
                return "simple: " + name;
              name = take(backup_file_rename("f", numbered_backups));
              if (name != "f.~8~")
                return "numbered: " + name;
              return access("f.~8~", F_OK) == 0 ? "" : "not renamed";
            }),
            "");
}

TEST_F(Backup, RenameFailures) {
  // errno is cleared before each call, so an ENOENT left by one failure cannot satisfy the check
  // on the next.
  errno = 0;
  EXPECT_EQ(backup_file_rename(path("missing").c_str(), numbered_backups), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(backup_file_rename(path("missing").c_str(), simple_backups), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(backup_file_rename(path("nodir/f").c_str(), numbered_existing_backups), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Backup, RefusedRenameLeavesTheFile) {
  // Root is needed to switch to another user in the child, and root itself would not be stopped by
  // the directory's mode.
  SKIP_UNLESS_ROOT();
  // A directory the unprivileged user may read but not write.
  std::string d = path("ro");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  harness::write_file(d + "/f", "keep");
  harness::write_file(d + "/f.~1~", "old");
  EXPECT_EQ(harness::in_child([&]() -> std::string {
              // The group goes first: once the user ID is dropped, the process no longer has the
              // privilege to change its group.
              if (setgid(65534) != 0 || setuid(65534) != 0)
                return "setuid";
              for (backup_type t : {simple_backups, numbered_backups, numbered_existing_backups}) {
                errno = 0;
                char *name = backup_file_rename((d + "/f").c_str(), t);
                if (name || errno != EACCES)
                  return "type " + std::to_string(t) + ": " + take(name) + ", " + strerror(errno);
              }
              return "";
            }),
            "");
  // The failed attempts must leave no trace: the file keeps its contents and no extra name appears
  // beside the existing backup.
  EXPECT_EQ(harness::read_file(d + "/f"), "keep");
  EXPECT_EQ(list_dir(d), (std::vector<std::string>{"f", "f.~1~"}));
}

// Names at the 255-byte limit of the machine's file system.  A simple name
// that had to be shortened and is taken already (TAKEN) may be another
// file's: the backup is numbered instead, the base cut to leave room.
TEST_F(Backup, NameLengthLimit) {
  if (pathconf(dir().c_str(), _PC_NAME_MAX) != 255)
    GTEST_SKIP() << "needs a file system with a 255-byte name limit";
  set_simple_backup_suffix(".orig");
  struct Row {
    size_t len;
    backup_type type;
    size_t want_len; // 0: the rename fails with ENAMETOOLONG
    const char *want_end;
    std::vector<const char *> taken = {}; // endings of names that exist already
  };
  // With the 5-byte ".orig", 250 bytes make exactly 255 and fit, while 251 would make 256, so the
  // name takes "~" and becomes 252. For numbers, 251 bytes plus ".~1~" fit and 252 do not.
  // simple_backups never shortens and fails instead. Where the "~" name is taken, numbered_backups
  // counts it as the first backup and goes on to .~2~, but numbered_existing_backups starts at
  // .~1~.
  const Row rows[] = {
      {254, numbered_existing_backups, 255, "~"},
      {255, numbered_existing_backups, 255, "~"},
      {250, numbered_existing_backups, 255, "o.orig"},
      {251, numbered_existing_backups, 252, "~"},
      {254, numbered_backups, 255, "~"},
      {249, numbered_backups, 253, ".~1~"},
      {251, numbered_backups, 255, ".~1~"},
      {252, numbered_backups, 253, "~"},
      {254, simple_backups, 0, ""},
      {255, numbered_existing_backups, 255, ".~1~", {"~"}},
      {255, numbered_existing_backups, 255, ".~3~", {"~", ".~1~", ".~2~"}},
      {251, numbered_existing_backups, 255, ".~1~", {"~"}},
      // The base cut to fill the limit with .~9~ holds backup 9 of this
      // file: the next is 10, with a base cut one byte more.
      {255, numbered_existing_backups, 255, ".~10~", {"~", ".~9~"}},
      {255, numbered_backups, 255, ".~2~", {"~"}},
      {252, numbered_backups, 255, ".~2~", {"~"}},
      {255, numbered_backups, 255, ".~4~", {".~3~"}},
      // .~100~ no longer fits a 250-byte name: it was cut, and still counts.
      {250, numbered_backups, 255, ".~101~", {".~99~", ".~100~"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.len) + " bytes, type " + std::to_string(r.type) + ", " +
                 std::to_string(r.taken.size()) + " taken");
    harness::TempDir d;
    // A single repeated letter lets the "o.orig" row show that the suffix follows the name
    // directly.
    std::string name(r.len, 'o');
    harness::write_file(d / name, "x");
    // A taken name is the file's name cut to leave room for the ending.
    auto cut = [&](std::string_view end) {
      // For 255 bytes and ".~10~" this keeps 250; for 250 bytes and ".~99~" the limit is also 250,
      // so the name stays whole. The minimum keeps shorter names uncut.
      return name.substr(0, std::min(r.len, 255 - end.size()));
    };
    // Each taken file holds its own ending as contents, so the check after the rename can tell if
    // one was overwritten.
    for (const char *end : r.taken)
      harness::write_file(d / (cut(end) + end), end);
    errno = 0;
    char *backup = backup_file_rename((d / name).c_str(), r.type);
    if (r.want_len == 0) {
      EXPECT_EQ(backup, nullptr);
      EXPECT_EQ(errno, ENAMETOOLONG);
      EXPECT_TRUE(harness::file_info(d / name).exists);
      continue;
    }
    std::string b = take(backup);
    // Drops the directory and the slash after it, because the limit applies to the last component
    // alone.
    std::string base = b.substr(d.path().size() + 1);
    EXPECT_EQ(base.size(), r.want_len);
    EXPECT_TRUE(base.ends_with(r.want_end)) << base;
    // Everything before the expected ending must be the start of the original name: 255 bytes
    // ending in ".~10~" leave 250 to compare.
    size_t kept = r.want_len - strlen(r.want_end);
    EXPECT_EQ(base.substr(0, kept), name.substr(0, kept));
    EXPECT_EQ(harness::read_file(b), "x");
    for (const char *end : r.taken)
      EXPECT_EQ(harness::read_file(d / (cut(end) + end)), end);
    EXPECT_FALSE(harness::file_info(d / name).exists);
  }
}

// The names shortened to fit are counted by later scans: a file whose
// NAME.~N~ does not fit gets NAME~ (the name cut to leave room for the
// '~'), then its name cut to fill the limit with .~2~, .~3~, ..., each
// call in a process of its own, as separate runs are.
TEST_F(Backup, ShortenedNamesNumberOn) {
  // 252 is the shortest length at which the 4-byte ".~1~" passes the limit of 255.
  for (size_t len : {252, 254, 255}) {
    SCOPED_TRACE(len);
    harness::TempDir d;
    if (pathconf(d.path().c_str(), _PC_NAME_MAX) != 255)
      GTEST_SKIP() << "needs a file system with a 255-byte name limit";
    std::string name(len, 'n');
    std::vector<std::string> want = {name.substr(0, std::min(len, size_t(254))) + "~",
                                     name.substr(0, 251) + ".~2~", name.substr(0, 251) + ".~3~"};
    for (size_t i = 0; i < want.size(); i++) {
      // The previous round moved the file away, so it is written anew, with the round number as
      // contents to show later which round made which backup.
      harness::write_file(d / name, std::to_string(i));
      EXPECT_EQ(harness::in_child([&]() -> std::string {
                  alarm(10); // a retry loop ends the child instead of the suite
                  char *b = backup_file_rename((d / name).c_str(), numbered_backups);
                  if (!b)
                    return strerror(errno);
                  std::string got = take(b);
                  return got == d / want[i] ? "" : "made " + got;
                }),
                "");
    }
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_EQ(harness::read_file(d / want[i]), std::to_string(i));
    // An equal count means that neither the source nor any helper file is left over.
    EXPECT_EQ(list_dir(d.path()).size(), want.size());
  }
}

// Processes backing up one name at once: each numbered backup is made by
// exactly one rename and never replaced by another.
TEST_F(Backup, ConcurrentNumberedBackupsNeverReplaceEachOther) {
  constexpr int processes = 16, rounds = 25;
  std::string f = path("f");
  int report[2];
  // The pipe has to exist before the processes start, so that they inherit both ends.
  ASSERT_EQ(pipe(report), 0);
  ASSERT_NO_FATAL_FAILURE(harness::run_together(processes, [&](int p) {
    close(report[0]);
    int made = 0;
    std::string mine = path("src" + std::to_string(p));
    for (int r = 0; r < rounds; r++) {
      // Each process writes a private file and renames it over f, so f appears only with complete
      // contents. The process and round numbers make each content unique, such as "3-17", which
      // lets a lost or doubled backup be noticed.
      int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::string content = std::to_string(p) + "-" + std::to_string(r);
      if (fd < 0 || write(fd, content.data(), content.size()) < 0 || close(fd) != 0 ||
          rename(mine.c_str(), f.c_str()) != 0)
        return 2;
      // A process that loses the race for a number after every one of
      // its fresh scans gives up (EEXIST) and makes no backup.
      if (char *b = backup_file_rename(f.c_str(), numbered_backups)) {
        free(b);
        made++;
      } else if (errno != ENOENT && errno != EEXIST) {
        return 3;
      }
    }
    // One int is far below PIPE_BUF, so counts from different processes cannot interleave. The
    // distinct return values tell which step failed.
    return write(report[1], &made, sizeof made) == sizeof made ? 0 : 4;
  }));
  // The parent's own write end must be closed, or the read loop would never see end of file.
  close(report[1]);
  int total = 0, made;
  while (read(report[0], &made, sizeof made) == sizeof made)
    total += made;
  close(report[0]);

  std::set<std::string> contents;
  int backups = 0;
  // The prefix leaves out f itself and the src files, which may still be there.
  for (const std::string &e : list_dir(dir()))
    if (e.starts_with("f.~")) {
      backups++;
      contents.insert(harness::read_file(path(e)));
    }
  // Without at least one backup the checks that follow would pass with nothing tested. The total
  // may be below 16 * 25 = 400, as a process can replace f before anyone has backed it up.
  EXPECT_LT(0, total);
  EXPECT_EQ(backups, total);
  // Fewer distinct contents than backups would mean that one file had been backed up under two
  // numbers.
  EXPECT_EQ(contents.size(), size_t(total));
  // The numbers run from 1 without a gap.
  for (int n = 1; n <= total; n++)
    EXPECT_TRUE(harness::file_info(path("f.~" + std::to_string(n) + "~")).exists) << n;
}

} // namespace
