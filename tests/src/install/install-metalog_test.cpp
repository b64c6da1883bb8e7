// install -U, -M and --sync as a black box: the metalog's lines for what
// each form installs and makes, a package built from it by bsdtar without
// privilege that unpacks with the recorded owners and modes, parallel runs
// appending to one metalog, and the order in which --sync makes files and
// names durable, as strace shows it.
#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using harness::file_info;
using harness::read_file;
using harness::write_file;

const std::string install = KELVARN_INSTALL_BIN;
const std::string header = "#mtree 2.0\n";

bool have(const char *program) {
  std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
  return system(probe.c_str()) == 0;
}

class Metalog : public harness::FsTest {
protected:
  harness::Result run(std::vector<std::string> args, bool as_nobody = false) {
    harness::Options o;
    o.argv0 = "install";
    o.args = std::move(args);
    o.cwd = tmp->path();
    o.as_nobody = as_nobody;
    return harness::run(install, o);
  }
  // The lines of the metalog "log", without the header, which must be
  // there once.
  std::string lines() {
    std::string text = read_file(path("log"));
    EXPECT_TRUE(text.starts_with(header)) << text;
    return text.starts_with(header) ? text.substr(header.size()) : text;
  }
};

// What each form records, with the metalog's root given in a few
// spellings, relative names resolved, and the owners of -U.
TEST_F(Metalog, LinesOfEachForm) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char *name;
    // The directories there before the run.
    std::vector<std::string> dirs;
    std::vector<std::string> args;
    std::string lines;
  };
  const std::string root = "uname=root gname=root";
  const std::vector<Case> cases = {
      {"-D with special bits",
       {},
       {"-U", "--metalog-root=st", "-o", "root", "-g", "root", "-m", "4755", "-D", "prog",
        "st/usr/bin/prog"},
       ". type=dir " + root + " mode=0755\n./usr type=dir " + root +
           " mode=0755\n./usr/bin type=dir " + root + " mode=0755\n./usr/bin/prog type=file " +
           root + " mode=04755 size=5\n"},
      {"the root spelt with slashes and dots, a name with ..",
       {"st", "st/x"},
       {"--metalog-root=./st//", "-m", "644", "prog", "st/x/../prog"},
       "./prog type=file " + root + " mode=0644 size=5\n"},
      {"-t into the root itself, escaped names",
       {"st"},
       {"--metalog-root", "st", "-m", "600", "-t", "st", "prog", "read me"},
       "./prog type=file " + root + " mode=0600 size=5\n./read\\040me type=file " + root +
           " mode=0600 size=0\n"},
      {"-d: the ancestors made, the final directory",
       {"st"},
       {"--metalog-root=st", "-d", "-m", "2750", "st/a/b"},
       "./a type=dir " + root + " mode=0755\n./a/b type=dir " + root + " mode=02750\n"},
      {"-d on existing directories, a mode string",
       {"st", "st/usr"},
       {"--metalog-root=st", "-d", "-m", "go-rx", "st", "st/usr"},
       ". type=dir " + root + " mode=0700\n./usr type=dir " + root + " mode=0700\n"},
      {"no root: the whole path",
       {"st"},
       {"-m", "640", "prog", "st/plain"},
       "./" + tmp->path().substr(1) + "/st/plain type=file " + root + " mode=0640 size=5\n"},
      {"an empty root, as an empty DESTDIR gives, is the whole path",
       {"st"},
       {"--metalog-root=", "-m", "640", "prog", "st/empty"},
       "./" + tmp->path().substr(1) + "/st/empty type=file " + root + " mode=0640 size=5\n"},
      {"numbers without a name, leading directories keep root",
       {"st"},
       {"-U", "--metalog-root=st", "-o", "3999999999", "-g", "3999999998", "-D", "prog", "st/n/p"},
       "./n type=dir " + root + " mode=0755\n./n/p type=file uid=3999999999 gid=3999999998 "
                                "mode=0755 size=5\n"},
  };
  write_file(path("prog"), "prog\n");
  write_file(path("read me"), "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::remove_tree(path("st"));
    unlink(path("log").c_str());
    for (const std::string &dir : c.dirs)
      harness::make_dir(path(dir));
    std::vector<std::string> args = {"-M", "log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    harness::Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(), c.lines);
  }
}

// A destination outside the root fails before anything is made; a failed
// operand records nothing while the others are recorded; -C records a file
// it leaves alone; a metalog that cannot be written fails the run.
TEST_F(Metalog, FailuresAndCompareMode) {
  write_file(path("a"), "a\n");
  write_file(path("b"), "b\n");
  harness::make_dir(path("stage"));
  harness::make_dir(path("stage2"));

  harness::Result r = run({"-M", "log", "--metalog-root=stage", "-D", "a", "stage2/x/a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: 'stage2/x/a' is outside the metalog root 'stage'\n");
  EXPECT_FALSE(file_info(path("stage2/x")).exists);
  r = run({"-M", "log", "--metalog-root=stage", "-D", "-t", "stage2/y", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: 'stage2/y/a' is outside the metalog root 'stage'\n"
                   "install: 'stage2/y/b' is outside the metalog root 'stage'\n");
  EXPECT_FALSE(file_info(path("stage2/y")).exists);
  r = run({"-M", "log", "--metalog-root=stage", "-d", "stage/../d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: 'stage/../d' is outside the metalog root 'stage'\n");
  EXPECT_FALSE(file_info(path("d")).exists);

  r = run({"-M", "log", "--metalog-root=stage", "-m", "644", "-t", "stage", "a", "missing", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: cannot stat 'missing': No such file or directory\n");
  std::string text = lines();
  EXPECT_TRUE(std::regex_match(text, std::regex("\\./a type=file uname=\\S+ gname=\\S+ "
                                                "mode=0644 size=2\n\\./b type=file uname=\\S+ "
                                                "gname=\\S+ mode=0644 size=2\n")))
      << text;

  struct stat before;
  ASSERT_EQ(stat(path("stage/a").c_str(), &before), 0);
  r = run({"-M", "log", "--metalog-root=stage", "-C", "-m", "644", "a", "stage/a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_info(path("stage/a")).ino, before.st_ino);
  std::string after = lines();
  ASSERT_TRUE(after.starts_with(text));
  EXPECT_EQ(after.substr(text.size()), text.substr(0, text.find('\n') + 1));

  harness::make_symlink("log", path("link"));
  r = run({"-M", "link", "a", "stage/c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: cannot write metalog 'link': Too many levels of symbolic links\n");
  EXPECT_FALSE(file_info(path("stage/c")).exists);
  r = run({"-M", "/dev/full", "a", "stage/c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: cannot write metalog '/dev/full': No space left on device\n");
}

// -U needs no privilege for -o and -g, gives nothing away, still checks
// the names, and compare mode does not look at owners.  The owners
// recorded without -o and -g are root's under -U, the user's without it.
TEST_F(Metalog, UnprivilegedRunsNeedNoPrivilege) {
  SKIP_UNLESS_ROOT();
  tmp->give_to(harness::nobody_uid, harness::nobody_gid);
  write_file(path("a"), "a\n");
  ASSERT_EQ(chown(path("a").c_str(), harness::nobody_uid, harness::nobody_gid), 0);

  harness::Result r = run({"-U", "-o", "root", "-g", "root", "-m", "4755", "a", "b"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  harness::FileInfo b = file_info(path("b"));
  EXPECT_EQ(b.uid, harness::nobody_uid);
  EXPECT_EQ(b.gid, harness::nobody_gid);
  EXPECT_EQ(b.mode, 04755u);
  r = run({"-U", "-o", "no such user", "a", "c"}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: invalid user 'no such user'\n");
  r = run({"-U", "-g", "no such group", "a", "c"}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: invalid group 'no such group'\n");
  EXPECT_FALSE(file_info(path("c")).exists);

  // An identical b of nobody's is left alone although -o names root.
  ASSERT_EQ(chmod(path("b").c_str(), 0644), 0);
  // A second link keeps the inode from being reused by a copy.
  ASSERT_EQ(link(path("b").c_str(), path("b.keep").c_str()), 0);
  r = run({"-U", "-C", "-o", "root", "-m", "644", "a", "b"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_info(path("b")).ino, b.ino);

  r = run({"-U", "-d", "-o", "root", "-g", "root", "-m", "2750", "d0/d"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  harness::FileInfo d = file_info(path("d0/d"));
  EXPECT_EQ(d.uid, harness::nobody_uid);
  EXPECT_EQ(d.mode, 02750u);

  r = run({"-M", "log", "-U", "-d", "d1"}, true);
  EXPECT_EQ(r.status, 0);
  r = run({"-M", "log", "-d", "d2"}, true);
  EXPECT_EQ(r.status, 0);
  std::string where = "./" + tmp->path().substr(1);
  EXPECT_EQ(lines(), where + "/d1 type=dir uname=root gname=root mode=0755\n" + where +
                         "/d2 type=dir uname=nobody gname=nogroup mode=0755\n");
}

// A package build as an ordinary user: make install DESTDIR=STAGE through
// install -U -M, bsdtar -cf from the metalog inside the staged tree; the
// archive lists root:root and the recorded modes, and unpacked by root it
// gives exactly those owners and modes.
TEST_F(Metalog, BsdtarBuildsThePackageFromTheMetalog) {
  SKIP_UNLESS_ROOT();
  if (!have("bsdtar") || !have("make"))
    GTEST_SKIP() << "needs bsdtar (libarchive-tools) and make";
  tmp->give_to(harness::nobody_uid, harness::nobody_gid);
  // The program itself where uid 65534 can reach it.
  {
    harness::Options o;
    o.args = {"-m", "755", install, path("install")};
    ASSERT_EQ(harness::run(install, o).status, 0);
  }
  harness::make_dir(path("src"));
  write_file(path("src/prog"), std::string(3000, 'p'), 0755);
  write_file(path("src/README"), "read me\n", 0644);
  write_file(path("src/tool.conf"), "x=1\n", 0644);
  write_file(path("src/Makefile"),
             "I = $(INSTALL) -U -M $(DESTDIR).metalog --metalog-root=$(DESTDIR) -o root -g root\n"
             "install:\n"
             "\t$(I) -m 4755 -D prog $(DESTDIR)/usr/bin/prog\n"
             "\t$(I) -m 644 -D -t $(DESTDIR)/usr/share/doc/tool README\n"
             "\t$(I) -d -m 750 $(DESTDIR)/etc/tool\n"
             "\t$(I) -m 640 tool.conf $(DESTDIR)/etc/tool/tool.conf\n");
  for (const char *f : {"src", "src/prog", "src/README", "src/tool.conf", "src/Makefile"})
    ASSERT_EQ(chown(path(f).c_str(), harness::nobody_uid, harness::nobody_gid), 0);

  auto as_nobody = [&](const std::string &program, std::vector<std::string> args,
                       const std::string &cwd) {
    harness::Options o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.as_nobody = true;
    return harness::run(program, o);
  };
  std::string stage = path("stage");
  harness::Result r =
      as_nobody("/usr/bin/make", {"-s", "install", "DESTDIR=" + stage, "INSTALL=" + path("install")},
                path("src"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string metalog = read_file(stage + ".metalog");
  EXPECT_EQ(metalog, "#mtree 2.0\n"
                     ". type=dir uname=root gname=root mode=0755\n"
                     "./usr type=dir uname=root gname=root mode=0755\n"
                     "./usr/bin type=dir uname=root gname=root mode=0755\n"
                     "./usr/bin/prog type=file uname=root gname=root mode=04755 size=3000\n"
                     "./usr/share type=dir uname=root gname=root mode=0755\n"
                     "./usr/share/doc type=dir uname=root gname=root mode=0755\n"
                     "./usr/share/doc/tool type=dir uname=root gname=root mode=0755\n"
                     "./usr/share/doc/tool/README type=file uname=root gname=root mode=0644 "
                     "size=8\n"
                     "./etc type=dir uname=root gname=root mode=0755\n"
                     "./etc/tool type=dir uname=root gname=root mode=0750\n"
                     "./etc/tool/tool.conf type=file uname=root gname=root mode=0640 size=4\n");
  EXPECT_EQ(file_info(stage + "/usr/bin/prog").uid, harness::nobody_uid);

  r = as_nobody("/usr/bin/bsdtar", {"-cf", path("pkg.tar"), "@" + stage + ".metalog"}, stage);
  ASSERT_EQ(r.status, 0) << r.err;
  r = as_nobody("/usr/bin/bsdtar", {"-tvf", path("pkg.tar")}, tmp->path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct Entry {
    const char *name, *perms;
    mode_t mode;
  };
  const Entry entries[] = {
      {".", "drwxr-xr-x", 0755},
      {"./usr/bin/prog", "-rwsr-xr-x", 04755},
      {"./usr/share/doc/tool", "drwxr-xr-x", 0755},
      {"./usr/share/doc/tool/README", "-rw-r--r--", 0644},
      {"./etc/tool", "drwxr-x---", 0750},
      {"./etc/tool/tool.conf", "-rw-r-----", 0640},
  };
  std::istringstream listing(r.out);
  std::set<std::string> listed;
  int lines_seen = 0;
  for (std::string line; std::getline(listing, line); lines_seen++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("(\\S+) +\\d+ (\\S+) +(\\S+) .* (\\S+)")))
        << line;
    EXPECT_EQ(m[2], "root") << line;
    EXPECT_EQ(m[3], "root") << line;
    // Directories are listed with a trailing slash.
    std::string name = m[4].str();
    if (name.size() > 1 && name.ends_with("/"))
      name.pop_back();
    listed.insert((name == "./" ? "." : name) + " " + m[1].str());
  }
  EXPECT_EQ(lines_seen, 11) << r.out;
  for (const Entry &e : entries)
    EXPECT_TRUE(listed.count(std::string(e.name) + " " + e.perms)) << e.name << "\n" << r.out;

  harness::make_dir(path("out"));
  harness::Options o;
  o.args = {"-xpf", path("pkg.tar"), "-C", path("out")};
  r = harness::run("/usr/bin/bsdtar", o);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Entry &e : entries) {
    SCOPED_TRACE(e.name);
    harness::FileInfo f = file_info(path("out") + "/" + e.name);
    EXPECT_EQ(f.uid, 0u);
    EXPECT_EQ(f.gid, 0u);
    EXPECT_EQ(f.mode, e.mode);
  }
  EXPECT_EQ(read_file(path("out/usr/bin/prog")), std::string(3000, 'p'));
}

// Sixteen runs at once append 200 lines each to one metalog: every line
// whole, none lost, one header.
TEST_F(Metalog, ParallelRunsAppendWholeLines) {
  constexpr int runs = 16, per_run = 200;
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < runs; i++) {
    std::string dir = path("r" + std::to_string(i));
    harness::make_dir(dir);
    std::vector<std::string> &args = commands.emplace_back(
        std::vector<std::string>{"install", "-M", path("log"), "-d", "-m", "700"});
    // Names of many lengths, so that lines differ in length.
    for (int k = 0; k < per_run; k++)
      args.push_back(dir + "/" + std::string(static_cast<size_t>(k % 50 + 1), 'd') +
                     std::to_string(k));
  }
  ASSERT_NO_FATAL_FAILURE(harness::run_together(runs, [&](int i) {
    std::vector<char *> argv;
    for (std::string &a : commands[i])
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(install.c_str(), argv.data());
    return 127;
  }));
  std::istringstream in(lines());
  std::set<std::string> seen;
  std::regex whole("\\./\\S+/r(\\d+)/(d+)(\\d+) type=dir uname=\\S+ gname=\\S+ mode=0700");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    EXPECT_EQ(m[2].length(), std::stoi(m[3]) % 50 + 1) << line;
    EXPECT_TRUE(seen.insert(m[1].str() + "/" + m[3].str()).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(runs * per_run));
}

// --sync, as strace sees it: the file is synced through its descriptor
// before it is closed (plain) or renamed into place (--atomic), and its
// directory after the name changed; with -d, the parent of each directory
// made, after it was made.
TEST_F(Metalog, SyncOrder) {
  if (!have("strace") || system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs strace, and ptrace allowed";
  write_file(path("src"), "new\n");
  harness::make_dir(path("dir"));
  write_file(path("dir/dst"), "old\n");
  harness::make_dir(path("w"), 0777);
  const std::string d = tmp->path();
  struct Case {
    const char *name;
    std::vector<std::string> args;
    // The calls that matter, in order, as regular expressions.
    std::vector<std::string> order;
    size_t syncs = 2;
  };
  const std::string fd = "\\d+<";
  const std::string tmpname = d + "/dir/\\.dst\\.install-\\w{6}";
  const std::vector<Case> cases = {
      {"plain",
       {"src", "dir/dst"},
       {"fsync\\(" + fd + d + "/dir/dst>\\) = 0", "close\\(" + fd + d + "/dir/dst>\\) = 0",
        "fsync\\(" + fd + d + "/dir>\\) = 0"}},
      {"plain with a backup",
       {"-b", "src", "dir/dst"},
       {"renameat2?\\(.*\"(dir/)?dst\", .*\"dst~\".*= 0", "fsync\\(" + fd + d + "/dir/dst>\\) = 0",
        "close\\(" + fd + d + "/dir/dst>\\) = 0", "fsync\\(" + fd + d + "/dir>\\) = 0"}},
      {"atomic",
       {"--atomic", "src", "dir/dst"},
       {"fsync\\(" + fd + tmpname + ">\\) = 0", "renameat2?\\(.*\\.dst\\.install-.*\"(dir/)?dst\".*= 0",
        "fsync\\(" + fd + d + "/dir>\\) = 0"}},
      {"atomic with a backup",
       {"--atomic", "-b", "src", "dir/dst"},
       {"fsync\\(" + fd + tmpname + ">\\) = 0",
        "renameat2\\(.*\\.dst\\.install-.*\"(dir/)?dst\", RENAME_EXCHANGE\\) = 0",
        "renameat2?\\(.*\\.dst\\.install-.*\"dst~\".*= 0", "fsync\\(" + fd + d + "/dir>\\) = 0"}},
      {"directories",
       {"-d", "a/b"},
       {"mkdir(at)?\\(.*\"a\", 0755\\) = 0", "mkdir(at)?\\(.*\"b\", 0755\\) = 0",
        "fsync\\(" + fd + d + ">\\) = 0", "fsync\\(" + fd + d + "/a>\\) = 0"}},
      // In a directory others can write, a new directory is made privately
      // and moved into place: its parent is synced after the move.
      {"-D in a shared directory",
       {"-D", "src", "w/n/dst"},
       {"renameat2\\(.*\"n\", " + fd + d + "/w>, \"n\", RENAME_NOREPLACE\\) = 0",
        "fsync\\(" + fd + d + "/w>\\) = 0", "fsync\\(" + fd + d + "/w/n/dst>\\) = 0",
        "fsync\\(" + fd + d + "/w/n>\\) = 0"},
       3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = path("trace");
    harness::Options o;
    o.args = {"-y", "-qq", "-o", log, "-e",
              "trace=fsync,fdatasync,rename,renameat,renameat2,close,mkdir,mkdirat", install,
              "--sync"};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    o.cwd = d;
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    harness::Result r = harness::run("/usr/bin/strace", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::ifstream in(log);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
      // strace pads the results into a column.
      line = std::regex_replace(line, std::regex("\\)  +="), ") =");
      if (line.find("close(") == std::string::npos || line.find("/dir/dst>") != std::string::npos)
        calls.push_back(line);
    }
    size_t next = 0;
    for (const std::string &want : c.order) {
      while (next < calls.size() && !std::regex_search(calls[next], std::regex(want)))
        next++;
      EXPECT_LT(next, calls.size()) << "no " << want << " in order in\n" << read_file(log);
      next++;
    }
    size_t syncs = 0;
    for (const std::string &call : calls)
      syncs += call.starts_with("fsync(") || call.starts_with("fdatasync(");
    EXPECT_EQ(syncs, c.syncs) << read_file(log);
    harness::remove_tree(path("a"));
  }
}

} // namespace
