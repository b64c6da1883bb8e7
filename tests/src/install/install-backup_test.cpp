// install's backups and compare mode as a black box: the method and suffix
// from the command line and the environment, what a bad one gives, backups
// that race or are refused, and when -C leaves a destination alone.
#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using harness::file_info;
using harness::FsTest;
using harness::read_file;
using harness::run;
using harness::write_file;

const std::string install = KELVARN_INSTALL_BIN;

std::string usage_tail(const std::string &argv0) {
  return "Valid arguments are:\n"
         "  - 'none', 'off'\n"
         "  - 'simple', 'never'\n"
         "  - 'existing', 'nil'\n"
         "  - 'numbered', 't'\n"
         "Try '" +
         argv0 + " --help' for more information.\n";
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string quoted(const std::string &name) {
  std::string q = "'";
  q += name;
  q += '\'';
  return q;
}

// Runs install with ARGS in the C locale with the interpose shim preloaded,
// set up by SHIM ("INTERPOSE_...=..." words), killed after 10 seconds.
harness::Result run_shimmed(std::vector<std::string> args, std::vector<std::string> shim) {
  harness::Options o;
  o.args = std::move(args);
  o.env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "LD_PRELOAD=" + std::string(KELVARN_INTERPOSE),
           "ASAN_OPTIONS=verify_asan_link_order=0"};
  o.env.insert(o.env.end(), shim.begin(), shim.end());
  o.timeout_seconds = 10;
  return run(install, o);
}

class InstallBackup : public FsTest {
protected:
  harness::Result install_with(std::vector<std::string> args, std::vector<std::string> env = {}) {
    harness::Options o;
    o.args = std::move(args);
    for (std::string &e : env)
      o.env.push_back(std::move(e));
    o.timeout_seconds = 20;
    return run(install, o);
  }
};

// A bad method word is refused before anything is installed.
TEST_F(InstallBackup, BadMethodWords) {
  struct Row {
    std::vector<std::string> args;
    const char *version_control; // null: unset
    const char *complaint;
  };
  const Row rows[] = {
      {{"--backup=bogus"}, nullptr, "invalid argument 'bogus' for 'backup type'"},
      {{"--backup=n"}, nullptr, "ambiguous argument 'n' for 'backup type'"},
      {{"--backup=nonex"}, "t", "invalid argument 'nonex' for 'backup type'"},
      {{"-b"}, "garbage", "invalid argument 'garbage' for '$VERSION_CONTROL'"},
      {{"--backup="}, "garbage", "invalid argument 'garbage' for '$VERSION_CONTROL'"},
      {{"--backup"}, "n", "ambiguous argument 'n' for '$VERSION_CONTROL'"},
      {{"--backup=t", "--backup=x"}, nullptr, "invalid argument 'x' for 'backup type'"},
  };
  write_file(path("src"), "data");
  for (const Row &r : rows) {
    std::string trace;
    for (const std::string &a : r.args)
      trace += a + " ";
    SCOPED_TRACE(trace + "VERSION_CONTROL=" + (r.version_control ? r.version_control : "(unset)"));
    std::vector<std::string> args = r.args;
    args.push_back(path("src"));
    args.push_back(path("dst"));
    std::vector<std::string> env;
    if (r.version_control)
      env.push_back(std::string("VERSION_CONTROL=") + r.version_control);
    harness::Result res = install_with(args, env);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, install + ": " + r.complaint + "\n" + usage_tail(install));
    EXPECT_FALSE(file_info(path("dst")).exists);
  }
}

// The method and suffix chosen from options and environment, each shown by
// the backup name it gives.
TEST_F(InstallBackup, MethodAndSuffix) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool numbered_present; // dst.~1~ exists beforehand
    const char *want;      // the new backup's name
  };
  const Row rows[] = {
      {{"-b"}, {}, false, "dst~"},
      {{"-b"}, {}, true, "dst.~2~"},
      {{"--backup"}, {"VERSION_CONTROL="}, true, "dst.~2~"},
      {{"--backup=numbered"}, {}, false, "dst.~1~"},
      {{"--backup=t"}, {"VERSION_CONTROL=never"}, false, "dst.~1~"},
      {{"-b"}, {"VERSION_CONTROL=simple"}, true, "dst~"},
      {{"--backup="}, {"VERSION_CONTROL=nu"}, false, "dst.~1~"},
      {{"--backup=existing"}, {}, true, "dst.~2~"},
      {{"-S", ".orig"}, {}, false, "dst.orig"},
      {{"-b", "-S", ".orig"}, {"SIMPLE_BACKUP_SUFFIX=.bak"}, false, "dst.orig"},
      {{"-b"}, {"SIMPLE_BACKUP_SUFFIX=.bak"}, false, "dst.bak"},
      {{"-b", "-S", "/x"}, {}, false, "dst~"},
      {{"-b", "-S", "a/b"}, {}, false, "dst~"},
      {{"-b", "-S", ""}, {"SIMPLE_BACKUP_SUFFIX=.bak"}, false, "dst~"},
      {{"-b"}, {"SIMPLE_BACKUP_SUFFIX=../x"}, false, "dst~"},
      {{"-b"}, {"SIMPLE_BACKUP_SUFFIX="}, false, "dst~"},
  };
  for (const Row &r : rows) {
    std::string trace;
    for (const std::string &a : r.args)
      trace += a + " ";
    for (const std::string &e : r.env)
      trace += e + " ";
    SCOPED_TRACE(trace + (r.numbered_present ? "with dst.~1~" : ""));
    harness::TempDir d;
    write_file(d / "src", "new");
    write_file(d / "dst", "old");
    std::set<std::string> want_names = {"dst", "src", r.want};
    if (r.numbered_present) {
      write_file(d / "dst.~1~", "older");
      want_names.insert("dst.~1~");
    }
    std::vector<std::string> args = r.args;
    args.push_back(d / "src");
    args.push_back(d / "dst");
    harness::Result res = install_with(args, r.env);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(d / "dst"), "new");
    EXPECT_EQ(read_file(d / r.want), "old");
    std::vector<std::string> names = entries(d.path());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want_names);
  }
}

TEST_F(InstallBackup, VerboseNamesTheBackup) {
  write_file(path("src"), "new");
  write_file(path("dst"), "old");
  harness::Result res = install_with({"-v", "--backup=t", path("src"), path("dst")});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(res.out, quoted(path("src")) + " -> " + quoted(path("dst")) +
                         " (backup: " + quoted(path("dst.~1~")) + ")\n");
}

// Copying dst~ onto dst with simple backups would rename dst over its own
// source; numbered backups have no such name.
TEST_F(InstallBackup, BackupThatWouldDestroyTheSource) {
  write_file(path("dst"), "old");
  ASSERT_EQ(link(path("dst").c_str(), path("dst~").c_str()), 0);
  harness::Result res = install_with({"-b", path("dst~"), path("dst")});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, install + ": backing up " + quoted(path("dst")) + " might destroy source;  " +
                         quoted(path("dst~")) + " not copied\n");
  EXPECT_EQ(file_info(path("dst")).nlink, 2u);

  res = install_with({"--backup=numbered", path("dst~"), path("dst")});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(read_file(path("dst")), "old");
  EXPECT_EQ(read_file(path("dst.~1~")), "old");
}

TEST_F(InstallBackup, RefusedRenameLeavesTheDestination) {
  SKIP_UNLESS_ROOT();
  write_file(path("src"), "new");
  std::string dir = path("dir"); // root's, mode 0755
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/dst", "old", 0666);
  for (const char *method : {"--backup=numbered", "--backup=simple"}) {
    SCOPED_TRACE(method);
    harness::Options o;
    o.args = {method, path("src"), dir + "/dst"};
    o.as_nobody = true;
    harness::Result res = run(install, o);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err,
              install + ": cannot backup " + quoted(dir + "/dst") + ": Permission denied\n");
    EXPECT_EQ(read_file(dir + "/dst"), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"dst"});
  }
}

// A directory that cannot be listed gives no next number: the taken
// NAME.~1~ fails the backup at once with the listing's error, instead of
// being tried again forever.
TEST_F(InstallBackup, UnlistableDirectoryFailsAtOnce) {
  SKIP_UNLESS_ROOT();
  write_file(path("src"), "new");
  std::string d = path("d");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  write_file(d + "/a", "old");
  write_file(d + "/a.~1~", "older");
  for (const char *name : {"d", "d/a", "d/a.~1~"})
    ASSERT_EQ(chown(path(name).c_str(), harness::nobody_uid, harness::nobody_gid), 0);
  ASSERT_EQ(chmod(d.c_str(), 0300), 0);
  harness::Options o;
  o.args = {"--backup=numbered", path("src"), d + "/a"};
  o.as_nobody = true;
  o.timeout_seconds = 10;
  harness::Result res = run(install, o);
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  EXPECT_EQ(res.signal, 0) << "killed: it hung";
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, install + ": cannot backup " + quoted(d + "/a") + ": Permission denied\n");
  EXPECT_EQ(read_file(d + "/a"), "old");
  EXPECT_EQ(read_file(d + "/a.~1~"), "older");
  EXPECT_EQ(entries(d), (std::vector<std::string>{"a", "a.~1~"}));
}

// A directory that matches names without regard to case holds A.~1~,
// which takes a.~1~ although a listing scanned byte by byte never shows
// it: the scan gives a.~1~ again, and the backup fails instead of trying
// it for ever.  A preloaded shim makes the rename find the name taken.
TEST_F(InstallBackup, NameTakenUnderAnotherSpellingFailsAtOnce) {
  write_file(path("src"), "new");
  std::string d = path("d");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  write_file(d + "/a", "old");
  harness::Result res =
      run_shimmed({"--backup=numbered", path("src"), d + "/a"}, {"INTERPOSE_TAKEN=a.~1~"});
  EXPECT_EQ(res.signal, 0) << "killed: it hung";
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, install + ": cannot backup " + quoted(d + "/a") + ": File exists\n");
  EXPECT_EQ(read_file(d + "/a"), "old");
  EXPECT_EQ(entries(d), std::vector<std::string>{"a"});
}

// Another user keeps creating a.~K~ just before every rename to it (a
// preloaded shim does): the run scans again a few times, then gives up
// with "File exists", with the destination untouched, and --atomic leaves
// no temporary file.
TEST_F(InstallBackup, NamesTakenOverAndOverFailInTheEnd) {
  for (bool atomic : {false, true}) {
    SCOPED_TRACE(atomic ? "--atomic" : "plain");
    std::string d = path(atomic ? "atomic" : "plain");
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    write_file(path("src"), "new");
    write_file(d + "/a", "old");
    std::vector<std::string> args = {"--backup=numbered", path("src"), d + "/a"};
    if (atomic)
      args.insert(args.begin(), "--atomic");
    harness::Result res = run_shimmed(args, {"INTERPOSE_CREATE_TAKEN=a"});
    EXPECT_EQ(res.signal, 0) << "killed: it hung";
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, install + ": cannot backup " + quoted(d + "/a") + ": File exists\n");
    EXPECT_EQ(read_file(d + "/a"), "old");
    std::vector<std::string> names = entries(d);
    EXPECT_LE(names.size(), 20u) << "the fresh scans are bounded";
    for (const std::string &name : names)
      EXPECT_TRUE(name == "a" || (name.starts_with("a.~") && read_file(d + "/" + name).empty()))
          << name;
    for (const std::string &name : harness::list_dir(d))
      EXPECT_FALSE(name.starts_with(".a.install-")) << name;
  }
}

// --atomic: the backup's rename fails, and so does the exchange that would
// undo the first (a preloaded shim fails the 2nd and 3rd renameat2).  The
// message gives the undo's own error, and names the hidden file that holds
// the old file now; that file stays, and in a directory others can write
// to, so does the private directory that holds it.
TEST_F(InstallBackup, UndoneExchangeFailureNamesTheOldFile) {
  for (mode_t dir_mode : {0755, 0777}) {
    SCOPED_TRACE(dir_mode == 0777 ? "shared directory" : "own directory");
    std::string d = path(dir_mode == 0777 ? "shared" : "d");
    harness::make_dir(d, dir_mode);
    write_file(path("src"), "new");
    write_file(d + "/a", "old");
    harness::Result res = run_shimmed(
        {"--atomic", "--backup=numbered", path("src"), d + "/a"},
        {"INTERPOSE_RENAME_FAIL=2=" + std::to_string(EIO) + ",3=" + std::to_string(EPERM)});
    EXPECT_EQ(res.status, 1);
    std::string hidden_dir = d;
    if (dir_mode == 0777) {
      std::vector<std::string> names = harness::list_dir(d);
      ASSERT_EQ(names.size(), 2u);
      ASSERT_TRUE(names[0].starts_with(".install-")) << names[0];
      hidden_dir = d + "/" + names[0];
    }
    std::vector<std::string> hidden;
    for (const std::string &name : harness::list_dir(hidden_dir))
      if (name.starts_with(".a.install-"))
        hidden.push_back(name);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(res.err, install + ": cannot un-backup " + quoted(d + "/a") +
                           ": Operation not permitted\n" + install + ": the replaced " +
                           quoted(d + "/a") + " is now " + quoted(hidden_dir + "/" + hidden[0]) +
                           "\n");
    EXPECT_EQ(read_file(hidden_dir + "/" + hidden[0]), "old");
    EXPECT_EQ(read_file(d + "/a"), "new");
  }
}

// When the new file cannot be created (nothing is then at the name), or was
// created and then failed (the partial copy is this run's own), the backup
// is renamed back.
TEST_F(InstallBackup, FailedCopyRestoresTheBackup) {
  struct Row {
    const char *name;
    std::function<void()> hook;
    std::string err;
  };
  const Row rows[] = {
      {"exclusive create refused",
       [] {
         if (!harness::fail_syscall(SYS_openat, 2, harness::ArgTest::equal,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, EACCES))
           harness::child_fail("seccomp");
       },
       ": cannot create regular file " + quoted(path("dst")) + ": Permission denied\n"},
      {"write past the file size limit", harness::limit(RLIMIT_FSIZE, 4096),
       ": error writing " + quoted(path("dst")) + ": File too large\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    write_file(path("src"), std::string(64 * 1024, 'n'));
    write_file(path("dst"), "old");
    harness::Options o;
    o.args = {"-v", "--backup=numbered", path("src"), path("dst")};
    o.before_exec = row.hook;
    harness::Result res = run(install, o);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, install + row.err);
    EXPECT_EQ(res.out, quoted(path("src")) + " -> " + quoted(path("dst")) + " (backup: " +
                           quoted(path("dst.~1~")) + ")\n" + quoted(path("dst.~1~")) + " -> " +
                           quoted(path("dst")) + " (unbackup)\n");
    EXPECT_EQ(read_file(path("dst")), "old");
    EXPECT_EQ(entries(tmp->path()), (std::vector<std::string>{"dst", "src"}));
  }
}

// Another run creates the destination between this run's backup and its
// exclusive create.  That file is not this run's: the un-backup leaves it
// alone, and the old file stays under its backup name.  The competitor's
// file appears just before the run opens the destination (a preloaded
// shim makes it then).
TEST_F(InstallBackup, UnbackupLeavesACompetitorsFile) {
  const std::string src = path("src"), dst = path("dst"), backup = path("dst.~1~");
  write_file(src, "ours");
  write_file(dst, "old");
  harness::Options o;
  o.args = {"-v", "--backup=numbered", src, dst};
  o.env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "LD_PRELOAD=" + std::string(KELVARN_INTERPOSE),
           "INTERPOSE_BEFORE_OPEN=/dst=set -C; printf theirs > '" + dst + "'",
           "ASAN_OPTIONS=verify_asan_link_order=0"};
  harness::Result res = run(install, o);

  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, install + ": cannot create regular file " + quoted(dst) + ": File exists\n" +
                         install + ": cannot un-backup " + quoted(dst) + ": File exists\n" +
                         install + ": the replaced " + quoted(dst) + " is now " + quoted(backup) +
                         "\n");
  EXPECT_EQ(res.out, quoted(src) + " -> " + quoted(dst) + " (backup: " + quoted(backup) + ")\n");
  EXPECT_EQ(read_file(dst), "theirs");
  EXPECT_EQ(read_file(backup), "old");
  EXPECT_EQ(entries(tmp->path()), (std::vector<std::string>{"dst", "dst.~1~", "src"}));
}

// A name too long for a numbered ending gets NAME~ (cut to fit) on the
// first run; later runs count it and number on, with the name cut to
// leave room for .~N~.
TEST_F(InstallBackup, ShortenedNumberedNamesNumberOn) {
  std::string dir = path("dir");
  std::string from = path("from");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
  if (pathconf(dir.c_str(), _PC_NAME_MAX) != 255)
    GTEST_SKIP() << "needs a file system with a 255-byte name limit";
  std::string name(255, 'n');
  write_file(dir + "/" + name, "0");
  for (int i = 1; i <= 3; i++) {
    SCOPED_TRACE(i);
    write_file(from + "/" + name, std::to_string(i));
    harness::Options o;
    o.args = {"--backup=numbered", from + "/" + name, dir + "/"};
    o.timeout_seconds = 10;
    harness::Result res = run(install, o);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
  }
  EXPECT_EQ(read_file(dir + "/" + name), "3");
  EXPECT_EQ(read_file(dir + "/" + name.substr(0, 254) + "~"), "0");
  EXPECT_EQ(read_file(dir + "/" + name.substr(0, 251) + ".~2~"), "1");
  EXPECT_EQ(read_file(dir + "/" + name.substr(0, 251) + ".~3~"), "2");
  EXPECT_EQ(entries(dir).size(), 4u);
}

// Two 255-byte names that differ only in their last byte share the simple
// backup name shortened to fit (the first 254 bytes and '~'): the second
// backup is numbered instead, cut to fit, and neither old file is lost.
TEST_F(InstallBackup, ShortenedSimpleNameOfAnotherFile) {
  std::string dir = path("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  if (pathconf(dir.c_str(), _PC_NAME_MAX) != 255)
    GTEST_SKIP() << "needs a file system with a 255-byte name limit";
  std::string stem(254, 'L');
  write_file(path("s"), "new");
  write_file(dir + "/" + stem + "X", "old X");
  write_file(dir + "/" + stem + "Y", "old Y");
  for (const char *last : {"X", "Y"}) {
    SCOPED_TRACE(last);
    harness::Result res = run(install, {"-b", path("s"), dir + "/" + stem + last});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
  }
  EXPECT_EQ(read_file(dir + "/" + stem + "~"), "old X");
  EXPECT_EQ(read_file(dir + "/" + stem.substr(0, 251) + ".~1~"), "old Y");
  EXPECT_EQ(read_file(dir + "/" + stem + "X"), "new");
  EXPECT_EQ(read_file(dir + "/" + stem + "Y"), "new");
  EXPECT_EQ(entries(dir).size(), 4u);
}

// Sixteen installs onto one destination at once, each from its own source:
// each either succeeds or fails with a diagnostic, no backup is ever
// overwritten, every file left is whole, and no file is lost: the original
// and what each successful run installed are all still there, under the
// destination's name or a backup's.
TEST_F(InstallBackup, ParallelNumberedBackups) {
  constexpr int runs = 16;
  auto content = [](int i) { return std::string(64 * 1024, char('a' + i)); };
  const std::string original(64 * 1024, 'Z');
  std::string dst = path("dst");
  write_file(dst, original);
  for (int i = 0; i < runs; i++)
    write_file(path("src" + std::to_string(i)), content(i));

  ASSERT_NO_FATAL_FAILURE(harness::run_together(runs, [&](int i) {
    harness::Options o;
    o.args = {"--backup=numbered", path("src" + std::to_string(i)), dst};
    o.timeout_seconds = 20;
    harness::Result res = run(install, o);
    write_file(path("result" + std::to_string(i)), std::to_string(res.status) + "\n" + res.err);
    return 0;
  }));

  std::set<std::string> known = {original};
  std::vector<std::string> kept = {original};
  for (int i = 0; i < runs; i++) {
    SCOPED_TRACE(i);
    known.insert(content(i));
    std::string result = read_file(path("result" + std::to_string(i)));
    if (result == "0\n") {
      kept.push_back(content(i));
      continue;
    }
    // A run that lost a race is refused with one of the copy's messages.
    // When another run created the destination after this one's backup,
    // the backup stays where it is, and the un-backup says so and where.
    const std::string unbackup = install + ": cannot un-backup " + quoted(path("dst")) +
                                 ": File exists\n" + install + ": the replaced " +
                                 quoted(path("dst")) + " is now '" + path("dst.~");
    if (size_t at = result.find(unbackup); at != std::string::npos && result.ends_with("~'\n"))
      result.resize(at);
    EXPECT_TRUE(result.starts_with("1\n" + install + ": cannot ")) << result;
    EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 2) << result;
  }
  EXPECT_LT(1u, kept.size()) << "no run succeeded";
  // Files are only ever moved to their backup names, never copied there or
  // written over: each is whole, and no data is there twice.
  std::multiset<std::string> left;
  for (const std::string &e : entries(tmp->path()))
    if (e == "dst" || e.starts_with("dst.~"))
      left.insert(read_file(path(e)));
  for (const std::string &c : left) {
    EXPECT_EQ(known.count(c), 1u) << "a partial or foreign file of " << c.size() << " bytes";
    EXPECT_EQ(left.count(c), 1u) << "twice: " << c[0];
  }
  for (const std::string &c : kept)
    EXPECT_EQ(left.count(c), 1u) << "lost: " << c[0];
}

} // namespace
