// The copy engine's backups of an existing destination, in process: the
// check that a simple backup would not destroy the source, the backup
// rename and its failures, and the un-backup of the undo path.
#include "copy-checks.hpp"
#include "copy.hpp"

#include "support/capture.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::file_info;
using harness::FsTest;
using harness::read_file;
using harness::write_file;

// Puts the name between single quotes as it stands, with nothing escaped, so it fits only names
// that the verbose output would print unchanged inside quotes.
std::string quoted(const std::string &name) {
  std::string q = "'";
  q += name;
  q += '\'';
  return q;
}

// Gives each test its own options, set to simple backups with the suffix "~". A test can switch x
// to numbered backups or verbose output without affecting the next one.
class CopyBackup : public FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    // The tests compare message text, including the system's error strings, so the locale has to
    // be fixed.
    setenv("LC_ALL", "C", 1);
    setlocale(LC_ALL, "C");
    // The suffix is set by a call rather than held in x, and one test changes it to ".orig", so it
    // is set again before every test.
    set_simple_backup_suffix("~");
    cp_options_default(&x);
    x.backup_type = simple_backups;
  }
  // A failed stat is recorded without ending the test, and the caller then gets an all-zero
  // struct.
  struct stat status(const std::string &name) {
    struct stat st {};
    EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
    return st;
  }
  cp_options x;
};

TEST_F(CopyBackup, SourceIsDstBackup) {
  write_file(path("f"), "dest");
  write_file(path("other"), "other");
  // f~ is a hard link to f, so both names lead to one inode, while g~ below is a file of its own.
  // The pair shows that what counts is whether the source is the file at the backup name, not
  // whether it is linked to the destination.
  ASSERT_EQ(link(path("f").c_str(), path("f~").c_str()), 0);
  write_file(path("g"), "dest");
  write_file(path("g~"), "separate file");
  struct Row {
    const char *srcbase, *src, *dst;
    bool want;
  };
  // srcbase is the name given for the source and src the file whose status is passed, so name and
  // identity can disagree. For {"f~", "other", "f"}, "f" plus "~" matches the name, but other has
  // a different inode from f~, so the answer is false.
  const Row rows[] = {
      {"f~", "f~", "f", true},
      {"f~", "f~", "./f", true},
      {"f", "f", "f", false},    // the name is not the backup's
      {"f~~", "f~", "f", false}, // a longer name
      {"other", "other", "f", false},
      {"g~", "g~", "g", true},     // not a link of the destination, still the source
      {"f~", "other", "f", false}, // the right name, another source
      {"f~", "f~", "missing", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.srcbase) + " onto " + r.dst);
    struct stat src = status(path(r.src));
    EXPECT_EQ(source_is_dst_backup(r.srcbase, &src, (tmp->path() + "/" + r.dst).c_str()), r.want);
  }
  // The new suffix takes effect at once: f~ is still the same inode as f.orig, but its name is no
  // longer "f" plus the suffix.
  set_simple_backup_suffix(".orig");
  ASSERT_EQ(link(path("f").c_str(), path("f.orig").c_str()), 0);
  struct stat src = status(path("f.orig"));
  EXPECT_TRUE(source_is_dst_backup("f.orig", &src, path("f").c_str()));
  EXPECT_FALSE(source_is_dst_backup("f~", &src, path("f").c_str()));
}

TEST_F(CopyBackup, RefusesToDestroyTheSourceUnlessNumbered) {
  write_file(path("f"), "dest");
  ASSERT_EQ(link(path("f").c_str(), path("f~").c_str()), 0);
  struct stat src = status(path("f~"));
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    x.move_mode = move;
    // A non-null marker that is never dereferenced or freed. It shows that a refusal stores null
    // itself; starting from null would prove nothing.
    char *backup = reinterpret_cast<char *>(1);
    bool ok = true;
    std::string err = harness::capture_output(
        stderr, [&] { ok = backup_dst(path("f~").c_str(), &src, path("f").c_str(), &x, &backup); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(backup, nullptr);
    std::string want = ": backing up '" + path("f") + "' might destroy source;  '" + path("f~") +
                       (move ? "' not moved\n" : "' not copied\n");
    EXPECT_TRUE(err.ends_with(want)) << err;
  }
  EXPECT_EQ(read_file(path("f")), "dest");

  x.move_mode = false;
  // A numbered backup of f goes to f.~1~ and leaves the name f~ alone, so the source survives and
  // the same call now succeeds.
  x.backup_type = numbered_backups;
  char *backup = nullptr;
  std::string err = harness::capture_output(stderr, [&] {
    EXPECT_TRUE(backup_dst(path("f~").c_str(), &src, path("f").c_str(), &x, &backup));
  });
  EXPECT_EQ(err, "");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(std::string(backup), path("f.~1~"));
  free(backup);
  // The backup is a rename, not a copy, so the destination's name is free afterwards.
  EXPECT_FALSE(file_info(path("f")).exists);
}

TEST_F(CopyBackup, BacksUpOrFindsNothingToBackUp) {
  write_file(path("src"), "new");
  write_file(path("dst"), "old");
  struct stat src = status(path("src"));
  char *backup = nullptr;
  ASSERT_TRUE(backup_dst(path("src").c_str(), &src, path("dst").c_str(), &x, &backup));
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(std::string(backup), path("dst~"));
  // The pointer keeps its old value after this, so the null seen after the second call must have
  // been stored by that call.
  free(backup);
  EXPECT_EQ(read_file(path("dst~")), "old");

  // The destination went away before its backup: nothing to keep.
  std::string err = harness::capture_output(stderr, [&] {
    EXPECT_TRUE(backup_dst(path("src").c_str(), &src, path("dst").c_str(), &x, &backup));
  });
  EXPECT_EQ(backup, nullptr);
  EXPECT_EQ(err, "");
}

TEST_F(CopyBackup, RefusedBackupLeavesTheDestination) {
  SKIP_UNLESS_ROOT();
  std::string d = path("ro");
  // Root owns this directory and mode 0755 gives uid 65534 no write permission in it, which
  // renaming dst there would need.
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  write_file(d + "/dst", "old");
  write_file(path("src"), "new");
  struct stat src = status(path("src"));
  std::string result = harness::in_child([&]() -> std::string {
    // The group goes first, because after setuid the process would no longer have the privilege to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      return "setuid";
    char *backup = nullptr;
    bool ok = true;
    std::string err = harness::capture_output(stderr, [&] {
      ok = backup_dst(path("src").c_str(), &src, (d + "/dst").c_str(), &x, &backup);
    });
    // The child reports through its returned string, empty for success, which the parent checks.
    if (ok || backup)
      return "backup made";
    std::string want = ": cannot backup '" + d + "/dst': Permission denied\n";
    return err.ends_with(want) ? "" : err;
  });
  EXPECT_EQ(result, "");
  EXPECT_EQ(read_file(d + "/dst"), "old");
  EXPECT_FALSE(file_info(d + "/dst~").exists);
}

TEST_F(CopyBackup, RestoreDstBackup) {
  write_file(path("dst~"), "old");
  write_file(path("dst"), "partial");
  x.verbose = true;
  std::string out = harness::capture_output(
      stdout, [&] { restore_dst_backup(path("dst~").c_str(), path("dst").c_str(), true, &x); });
  EXPECT_EQ(out, quoted(path("dst~")) + " -> " + quoted(path("dst")) + " (unbackup)\n");
  EXPECT_EQ(read_file(path("dst")), "old");
  EXPECT_FALSE(file_info(path("dst~")).exists);

  // The backup is gone: say so, and leave what is there.
  std::string err = harness::capture_output(
      stderr, [&] { restore_dst_backup(path("dst~").c_str(), path("dst").c_str(), true, &x); });
  // Searched for anywhere in the output, since a second message follows it; that one is matched at
  // the end.
  EXPECT_NE(err.find(": cannot un-backup '" + path("dst") + "': No such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(err.ends_with(": the replaced '" + path("dst") + "' is now '" + path("dst~") + "'\n"))
      << err;
  EXPECT_EQ(read_file(path("dst")), "old");
}

// Without REPLACE the file at the name is someone else's: it stays, and so
// does the backup under its own name.  A free name still gets it back.
TEST_F(CopyBackup, RestoreDstBackupNeverReplacesAnotherFile) {
  write_file(path("dst.~1~"), "old");
  write_file(path("dst"), "installed by another run");
  x.verbose = true;
  std::string out, err;
  // Both streams are captured from one call, to show that a failed restore prints its errors
  // without the verbose "(unbackup)" line.
  out = harness::capture_output(stdout, [&] {
    err = harness::capture_output(stderr, [&] {
      restore_dst_backup(path("dst.~1~").c_str(), path("dst").c_str(), false, &x);
    });
  });
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find(": cannot un-backup '" + path("dst") + "': File exists\n"), std::string::npos)
      << err;
  EXPECT_TRUE(
      err.ends_with(": the replaced '" + path("dst") + "' is now '" + path("dst.~1~") + "'\n"))
      << err;
  EXPECT_EQ(read_file(path("dst")), "installed by another run");
  EXPECT_EQ(read_file(path("dst.~1~")), "old");

  // With the name free, the same call, still without permission to replace, succeeds.
  ASSERT_EQ(unlink(path("dst").c_str()), 0);
  out = harness::capture_output(
      stdout, [&] { restore_dst_backup(path("dst.~1~").c_str(), path("dst").c_str(), false, &x); });
  EXPECT_EQ(out, quoted(path("dst.~1~")) + " -> " + quoted(path("dst")) + " (unbackup)\n");
  EXPECT_EQ(read_file(path("dst")), "old");
  EXPECT_FALSE(file_info(path("dst.~1~")).exists);
}

} // namespace
