// Staging, in process: the destination checks made before a staged copy,
// the copy into a file under a hidden name, giving an open file a name in
// another directory, the replacement of the destination with or without a
// backup (and its undo), and the messages and verbose lines that report
// how it ended.
#include "copy-stage.hpp"

#include "cp-option-init.hpp"
#include "file-set.hpp"
#include "support/capture.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/snapshot.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using harness::file_info;
using harness::list_dir;
using harness::read_file;
using harness::write_file;

std::string prog() {
  return program_invocation_name;
}

std::string in_quotes(const std::string &name) {
  return "'" + name + "'";
}

// TEXT with each KEY replaced by its text.
std::string fill(std::string text,
                 std::initializer_list<std::pair<std::string_view, std::string>> names) {
  for (const auto &[key, name] : names)
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), name);
  return text;
}

const char *result_name(staged r) {
  constexpr const char *names[] = {"replaced", "backup_failed", "rename_failed", "restore_failed"};
  return names[static_cast<int>(r)];
}

struct stat status(const std::string &name) {
  struct stat st {};
  EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
  return st;
}

// Whether NAME is PREFIX and then the six random letters and digits of a
// staged name.
::testing::AssertionResult is_staged_name(const std::string &name, const std::string &prefix) {
  bool ok = name.size() == prefix.size() + 6 && name.starts_with(prefix);
  for (size_t i = prefix.size(); ok && i < name.size(); i++)
    ok = isalnum(static_cast<unsigned char>(name[i]));
  if (ok)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " is not " << prefix << "XXXXXX";
}

class CopyStage : public harness::FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    set_simple_backup_suffix("~");
    cp_option_init(&x);
    dir_fd = open_dir(tmp->path());
  }
  void TearDown() override {
    if (0 <= dir_fd)
      close(dir_fd);
    FsTest::TearDown();
  }
  static int open_dir(const std::string &name) {
    int fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_LE(0, fd) << name << ": " << strerror(errno);
    return fd;
  }
  cp_options x;
  int dir_fd = -1;
};

// The staged file: new, empty, mode 0600, open read-write and
// close-on-exec, under a hidden name beside DEST whose base is cut where
// the whole name would pass the directory's limit; a DEST without a last
// component to put beside it is refused.
TEST_F(CopyStage, CreateStaged) {
  harness::make_dir(path("sub"));
  const std::string long_base(250, 'b');
  long name_max = pathconf(tmp->path().c_str(), _PC_NAME_MAX);
  ASSERT_LT(16, name_max);
  size_t kept = std::min<size_t>(long_base.size(), name_max - sizeof ".install-XXXXXX");
  struct Row {
    const char *what;
    bool at_cwd; // create_staged, with DEST from the working directory
    std::string dest, want_prefix;
    int want_errno;
  };
  const Row rows[] = {
      {"beside the destination", false, "sub/prog", "sub/.prog.install-", 0},
      {"from the working directory", true, path("sub/tool"), path("sub/.tool.install-"), 0},
      {"a long name cut", false, "sub/" + long_base,
       "sub/." + long_base.substr(0, kept) + ".install-", 0},
      {"a trailing slash", false, "sub/prog/", "", ENOTDIR},
      {"no last component", false, "", "", EISDIR},
  };
  std::vector<std::string> made;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    char *name = nullptr;
    int fd = r.at_cwd ? create_staged(r.dest.c_str(), &name)
                      : create_staged_at(dir_fd, r.dest.c_str(), &name);
    int err = errno;
    if (r.want_errno) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(err, r.want_errno) << strerror(err);
      continue;
    }
    ASSERT_LE(0, fd) << strerror(err);
    ASSERT_NE(name, nullptr);
    std::string got = name;
    free(name);
    EXPECT_TRUE(is_staged_name(got, r.want_prefix));
    harness::FileInfo info = file_info(r.at_cwd ? got : path(got));
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_ino, info.ino);
    EXPECT_EQ(info.mode, 0600u);
    EXPECT_EQ(info.size, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(close(fd), 0);
    made.push_back(got.substr(got.rfind('/') + 1));
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(list_dir(path("sub")), made);
}

// Every outcome of the replacement, with and without the file system's
// exchange (a filter refuses it as a file system that cannot exchange
// does): what DEST, the staged name and the backup name hold afterwards,
// what *BACKUP names, and the errno that comes with each failure.  DEST is
// given with a directory part, which *BACKUP keeps in front.
TEST_F(CopyStage, ReplaceWithStaged) {
  struct Row {
    const char *what;
    bool exchange;         // false: RENAME_EXCHANGE fails with EINVAL
    bool refuse_noreplace; // a rename that must not replace fails with EPERM
    enum backup_type type;
    const char *dest;   // what DEST holds first; null: nothing there
    bool has_staged;    // the staged file is there
    bool backup_is_dir; // DEST's backup name is taken by a directory
    staged want;
    int want_errno;                                       // 0: unspecified
    bool kept;                                            // *BACKUP names the backup
    const char *after_dest, *after_staged, *after_backup; // contents; null: missing
  };
  const Row rows[] = {
      {"rename, no backup", true, false, no_backups, "old", true, false, staged::replaced, 0, false,
       "new", nullptr, nullptr},
      {"exchange, simple backup", true, false, simple_backups, "old", true, false, staged::replaced,
       0, true, "new", nullptr, "old"},
      {"exchange, numbered backup", true, false, numbered_backups, "old", true, false,
       staged::replaced, 0, true, "new", nullptr, "old"},
      {"backup asked, nothing to keep", true, false, simple_backups, nullptr, true, false,
       staged::replaced, 0, false, "new", nullptr, nullptr},
      {"staged name gone", true, false, no_backups, "old", false, false, staged::rename_failed,
       ENOENT, false, "old", nullptr, nullptr},
      {"staged name gone, backup asked", true, false, simple_backups, "old", false, false,
       staged::rename_failed, ENOENT, false, "old", nullptr, nullptr},
      {"exchange, backup name taken", true, false, simple_backups, "old", true, true,
       staged::backup_failed, EISDIR, false, "old", "new", nullptr},
      {"no exchange, simple backup", false, false, simple_backups, "old", true, false,
       staged::replaced, 0, true, "new", nullptr, "old"},
      {"no exchange, backup name taken", false, false, simple_backups, "old", true, true,
       staged::backup_failed, EISDIR, false, "old", "new", nullptr},
      {"no exchange, staged name gone: the backup comes back", false, false, simple_backups, "old",
       false, false, staged::rename_failed, ENOENT, false, "old", nullptr, nullptr},
      {"no exchange, the backup cannot come back", false, true, simple_backups, "old", false, false,
       staged::restore_failed, EPERM, true, nullptr, nullptr, "old"},
  };
  int n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string sub = "w";
    sub += std::to_string(n++);
    std::string dir = path(sub);
    harness::make_dir(dir);
    const std::string staged_name = ".dst.install-Ab12Cd";
    const std::string backup_name = r.type == numbered_backups ? "dst.~1~" : "dst~";
    if (r.dest)
      write_file(dir + "/dst", r.dest);
    if (r.has_staged)
      write_file(dir + "/" + staged_name, "new");
    if (r.backup_is_dir) {
      harness::make_dir(dir + "/" + backup_name);
      write_file(dir + "/" + backup_name + "/keep", "");
    }
    int fd = open_dir(dir);
    std::string dest = sub + "/dst";
    std::string failure = harness::in_child([&]() -> std::string {
      if (!r.exchange && !harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::equal,
                                                RENAME_EXCHANGE, EINVAL))
        return std::string("filter: ") + strerror(errno);
      if (r.refuse_noreplace && !harness::fail_syscall(SYS_renameat2, 4, harness::ArgTest::equal,
                                                       RENAME_NOREPLACE, EPERM))
        return std::string("filter: ") + strerror(errno);
      char *backup = reinterpret_cast<char *>(1);
      staged got = replace_with_staged(fd, staged_name.c_str(), fd, dest.c_str(), r.type, &backup);
      int err = errno;
      std::string want_backup = r.kept ? sub + "/" + backup_name : "(null)";
      std::string got_backup = backup ? backup : "(null)";
      free(backup);
      if (got != r.want)
        return std::string("result ") + result_name(got) + ": " + strerror(err);
      if (r.want_errno && err != r.want_errno)
        return std::string("errno: ") + strerror(err);
      if (got_backup != want_backup)
        return "backup: " + got_backup;
      return "";
    });
    close(fd);
    EXPECT_EQ(failure, "");
    auto expect_content = [&](const std::string &name, const char *want) {
      SCOPED_TRACE(name);
      if (!want)
        EXPECT_FALSE(file_info(dir + "/" + name).exists);
      else
        EXPECT_EQ(read_file(dir + "/" + name), want);
    };
    expect_content("dst", r.after_dest);
    expect_content(staged_name, r.after_staged);
    if (r.backup_is_dir)
      EXPECT_EQ(list_dir(dir + "/" + backup_name), std::vector<std::string>{"keep"});
    else
      expect_content(backup_name, r.after_backup);
  }
}

// The checks before a staged copy print the message of the check that
// fails, exactly, and neither back up nor remove anything.
TEST_F(CopyStage, CheckStagedDestination) {
  write_file(path("src"), "new");
  write_file(path("dst"), "old");
  harness::make_dir(path("dir"));
  write_file(path("f"), "old");
  write_file(path("f~"), "the source");
  struct Row {
    const char *what;
    const char *src, *dst;
    enum backup_type type;
    bool just_created; // DST is among the files this run made
    const char *err;   // {S}, {D}: the quoted names, {s} the source as the
                       // shell would need it; "": passes
    bool existed;
  };
  const Row rows[] = {
      {"missing source", "gone", "dst", no_backups, false,
       "cannot stat {S}: No such file or directory", false},
      {"directory source", "dir", "dst", no_backups, false, "omitting directory {S}", false},
      {"same file", "src", "src", no_backups, false, "{s} and {D} are the same file", false},
      {"directory destination", "src", "dir", no_backups, false,
       "cannot overwrite directory {D} with non-directory", false},
      {"just created", "src", "dst", no_backups, true,
       "will not overwrite just-created {D} with {S}", false},
      {"simple backup over the source", "f~", "f", simple_backups, false,
       "backing up {D} might destroy source;  {S} not copied", false},
      {"numbered backup beside the source", "f~", "f", numbered_backups, false, "", true},
      {"existing destination", "src", "dst", simple_backups, false, "", true},
      {"new destination", "src", "new", no_backups, false, "", false},
  };
  harness::Snapshot before = harness::snapshot(tmp->path());
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string src = path(r.src), dst = path(r.dst);
    cp_options y = x;
    y.backup_type = r.type;
    if (r.just_created) {
      dest_info_init(&y);
      struct stat st = status(dst);
      record_file(y.dest_info, dst.c_str(), &st);
    }
    struct stat src_sb {};
    bool existed = !r.existed;
    bool ok = false;
    std::string err = harness::capture_stderr([&] {
      ok = check_staged_destination(src.c_str(), dir_fd, r.dst, dst.c_str(), &y, &src_sb, &existed);
    });
    bool passes = !*r.err;
    EXPECT_EQ(ok, passes);
    std::string want =
        fill(r.err, {{"{S}", in_quotes(src)}, {"{D}", in_quotes(dst)}, {"{s}", src}});
    EXPECT_EQ(err, passes ? "" : prog() + ": " + want + "\n");
    if (passes) {
      EXPECT_EQ(existed, r.existed);
      EXPECT_EQ(src_sb.st_ino, file_info(src).ino);
      EXPECT_EQ(src_sb.st_dev, file_info(src).dev);
    }
    if (y.dest_info)
      hash_free(y.dest_info);
  }
  EXPECT_TREE_UNCHANGED(before, tmp->path());
}

// A destination whose directory could not be reached: the source's own
// failure comes first and alone; otherwise the reason the directory
// gave, as a create failure where a directory on the way is missing.
TEST_F(CopyStage, CopyUnreachable) {
  write_file(path("src"), "new");
  harness::make_dir(path("dir"));
  struct Row {
    const char *src;
    int err;
    const char *want;
  };
  const Row rows[] = {
      {"src", ENOENT, "cannot create regular file {D}: No such file or directory"},
      {"src", EACCES, "cannot stat {D}: Permission denied"},
      {"gone", EACCES, "cannot stat {S}: No such file or directory"},
      {"dir", ENOENT, "omitting directory {S}"},
  };
  std::string dst = path("missing/dst");
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.src) + ", " + strerror(r.err));
    std::string src = path(r.src);
    bool ok = true;
    std::string err = harness::capture_stderr(
        [&] { ok = copy_unreachable(src.c_str(), dst.c_str(), r.err, &x); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, prog() + ": " +
                       fill(r.want, {{"{S}", in_quotes(src)}, {"{D}", in_quotes(dst)}}) + "\n");
  }
}

// The staged file is a new file beside the destination, under a hidden
// name of its own, made as install makes its copies; the destination
// stays as it was, and neither the backup asked for nor the verbose line
// comes yet.
TEST_F(CopyStage, CopyToStagedMakesTheFileBesideTheDestination) {
  std::string data(100000, 'x');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char(i * 13 + i / 1000);
  write_file(path("src"), data, 0755);
  write_file(path("prog"), "old");
  x.backup_type = simple_backups;
  x.verbose = true;
  struct stat src_sb = status(path("src"));
  char *staged_name = reinterpret_cast<char *>(1);
  copy_dest made;
  bool ok = false;
  std::string err;
  std::string out = harness::capture_output(stdout, [&] {
    err = harness::capture_stderr([&] {
      ok = copy_to_staged(path("src").c_str(), &src_sb, dir_fd, "prog", path("prog").c_str(), &x,
                          nullptr, nullptr, &staged_name, &made);
    });
  });
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  ASSERT_NE(staged_name, nullptr);
  std::string name = staged_name;
  free(staged_name);
  EXPECT_TRUE(is_staged_name(name, ".prog.install-"));
  EXPECT_EQ(list_dir(tmp->path()), (std::vector<std::string>{name, "prog", "src"}));
  EXPECT_EQ(read_file(path("prog")), "old");
  EXPECT_EQ(read_file(path(name)), data);
  EXPECT_EQ(file_info(path(name)).mode, 0600u);
  ASSERT_LE(0, made.fd);
  struct stat st;
  ASSERT_EQ(fstat(made.fd, &st), 0);
  EXPECT_EQ(st.st_ino, file_info(path(name)).ino);
  EXPECT_EQ(st.st_ino, made.st.st_ino);
  EXPECT_EQ(close(made.fd), 0);
}

TEST_F(CopyStage, CopyToStagedReportsTheCreatorsFailure) {
  write_file(path("src"), "new");
  struct stat src_sb = status(path("src"));
  struct Seen {
    int dir_fd = -2;
    std::string rel;
  } seen;
  staged_creator refuse = [](void *arg, int dir_fd, const char *rel, char **) {
    *static_cast<Seen *>(arg) = {dir_fd, rel};
    errno = EACCES;
    return -1;
  };
  char *staged_name = reinterpret_cast<char *>(1);
  copy_dest made;
  bool ok = true;
  std::string err = harness::capture_stderr([&] {
    ok = copy_to_staged(path("src").c_str(), &src_sb, dir_fd, "prog", path("prog").c_str(), &x,
                        refuse, &seen, &staged_name, &made);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, prog() + ": cannot create regular file " + in_quotes(path("prog")) +
                     ": Permission denied\n");
  EXPECT_EQ(staged_name, nullptr);
  EXPECT_EQ(made.fd, -1);
  EXPECT_EQ(seen.dir_fd, dir_fd);
  EXPECT_EQ(seen.rel, "prog");
  EXPECT_EQ(list_dir(tmp->path()), std::vector<std::string>{"src"});
}

// An open file gets a name in another directory: the file itself where it
// still has a name to link, a copy of its data where it has none; a name
// that is taken is reported, and the descriptor stays.
TEST_F(CopyStage, StageOpenFile) {
  harness::make_dir(path("a"));
  harness::make_dir(path("b"));
  int b_fd = open_dir(path("b"));
  struct Row {
    const char *what;
    bool unlinked; // the file's name is removed after it was opened
    bool taken;    // the name in the other directory is taken
  };
  const Row rows[] = {
      {"named file: linked", false, false},
      {"unlinked file: copied", true, false},
      {"name taken", false, true},
      {"unlinked file, name taken", true, true},
  };
  int n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string name = "f";
    name += std::to_string(n++);
    std::string data = std::string(70000, 'd') + r.what;
    write_file(path("a/" + name), data);
    if (r.taken)
      write_file(path("b/" + name), "someone else's");
    // A copy's descriptor is open for writing only.
    int fd = open(path("a/" + name).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    if (r.unlinked) {
      ASSERT_EQ(unlink(path("a/" + name).c_str()), 0);
    }
    int new_fd = fd;
    struct stat new_st = st;
    bool ok = !r.taken;
    std::string shown = path("b/" + name);
    std::string err = harness::capture_stderr(
        [&] { ok = stage_open_file(&new_fd, &new_st, b_fd, name.c_str(), shown.c_str()); });
    harness::FileInfo staged = file_info(path("b/" + name));
    if (r.taken) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err,
                prog() + ": cannot create regular file " + in_quotes(shown) + ": File exists\n");
      EXPECT_EQ(new_fd, fd);
      EXPECT_EQ(new_st.st_ino, st.st_ino);
      EXPECT_EQ(read_file(shown), "someone else's");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(err, "");
      EXPECT_EQ(read_file(shown), data);
      struct stat now;
      ASSERT_EQ(fstat(new_fd, &now), 0);
      EXPECT_EQ(now.st_ino, staged.ino);
      EXPECT_EQ(new_st.st_ino, staged.ino);
      if (r.unlinked) {
        EXPECT_NE(new_fd, fd);
        EXPECT_NE(staged.ino, st.st_ino);
        EXPECT_EQ(staged.mode, 0600u);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the old descriptor is still open";
      } else {
        EXPECT_EQ(new_fd, fd);
        EXPECT_EQ(staged.ino, st.st_ino);
      }
    }
    EXPECT_EQ(close(new_fd), 0);
  }
  close(b_fd);
}

// A failed replacement is reported with its errno, the same by
// report_staged and staged_placed, and staged_placed then neither
// records the file nor prints a verbose line.
TEST_F(CopyStage, ReportStagedFailures) {
  const std::string staged_shown = path(".dst.install-Ab12Cd"), dst = path("dst");
  struct Row {
    staged result;
    int err;
    bool kept; // the replaced file is at DST's backup name
    const char *want;
  };
  const Row rows[] = {
      {staged::backup_failed, EISDIR, false, "cannot backup {D}: Is a directory\n"},
      {staged::rename_failed, ENOENT, false, "cannot move {T} to {D}: No such file or directory\n"},
      {staged::restore_failed, EPERM, true,
       "cannot un-backup {D}: Operation not permitted\n{P}: the replaced {D} is now {B}\n"},
      {staged::restore_failed, EPERM, false,
       "cannot un-backup {D}: Operation not permitted\n{P}: the replaced {D} is now {T}\n"},
  };
  x.verbose = true;
  x.backup_type = simple_backups;
  dest_info_init(&x);
  struct stat st = status(tmp->path());
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(result_name(r.result)) + (r.kept ? ", backup kept" : ""));
    std::string backup = path("dst~");
    const char *backup_arg = r.kept ? backup.c_str() : nullptr;
    std::string want = prog() + ": " +
                       fill(r.want, {{"{D}", in_quotes(dst)},
                                     {"{T}", in_quotes(staged_shown)},
                                     {"{B}", in_quotes(backup)},
                                     {"{P}", prog()}});
    bool ok = true;
    std::string err = harness::capture_stderr([&] {
      errno = r.err;
      ok = report_staged(r.result, staged_shown.c_str(), dst.c_str(), backup_arg);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, want);

    ok = true;
    std::string out = harness::capture_output(stdout, [&] {
      err = harness::capture_stderr([&] {
        errno = r.err;
        ok = staged_placed(r.result, "src", staged_shown.c_str(), dst.c_str(), backup_arg, true,
                           &st, &x);
      });
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, want);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(seen_file(x.dest_info, dst.c_str(), &st));
  }
  std::string err = harness::capture_stderr([&] {
    EXPECT_TRUE(report_staged(staged::replaced, staged_shown.c_str(), dst.c_str(), nullptr));
  });
  EXPECT_EQ(err, "");
  hash_free(x.dest_info);
}

// A staged file put in place is recorded among the files this run made,
// and the verbose lines are copy's: "removed" only for a destination
// replaced without a backup, then the copy's line with the backup's name.
TEST_F(CopyStage, StagedPlacedVerboseLines) {
  struct Row {
    bool verbose;
    bool existed;
    enum backup_type type;
    bool kept; // a backup was made
    const char *want;
  };
  const Row rows[] = {
      {true, true, no_backups, false, "removed {D}\n'src' -> {D}\n"},
      {true, false, no_backups, false, "'src' -> {D}\n"},
      {true, true, simple_backups, true, "'src' -> {D} (backup: {B})\n"},
      {true, true, simple_backups, false, "'src' -> {D}\n"},
      {false, true, no_backups, false, ""},
  };
  std::string dst = path("dst"), backup = path("dst~");
  write_file(dst, "new");
  struct stat st = status(dst);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.want);
    cp_options y = x;
    y.verbose = r.verbose;
    y.backup_type = r.type;
    dest_info_init(&y);
    bool ok = false;
    std::string err;
    std::string out = harness::capture_output(stdout, [&] {
      err = harness::capture_stderr([&] {
        ok = staged_placed(staged::replaced, "src", path(".dst.install-Ab12Cd").c_str(),
                           dst.c_str(), r.kept ? backup.c_str() : nullptr, r.existed, &st, &y);
      });
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, fill(r.want, {{"{D}", in_quotes(dst)}, {"{B}", in_quotes(backup)}}));
    EXPECT_TRUE(seen_file(y.dest_info, dst.c_str(), &st));
    hash_free(y.dest_info);
  }
}

} // namespace
