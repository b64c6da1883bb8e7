// install -s: the real strip program of binutils on a program built with
// symbols, and a fake strip program (a shell script) for the argument it
// gets, the directory it runs in, its umask, and the exit-status, signal
// and cannot-run paths.
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using harness::file_info;
using harness::read_file;
using harness::write_file;

const std::string install = KELVARN_INSTALL_BIN;

class InstallStrip : public harness::FsTest {
protected:
  harness::Result inst(std::vector<std::string> args, std::vector<std::string> env = {}) {
    harness::Options o;
    o.argv0 = "install";
    o.args = std::move(args);
    o.cwd = tmp->path();
    // An entry of ENV replaces the default entry of the same name.
    for (std::string &e : env) {
      std::string key = e.substr(0, e.find('=') + 1);
      std::erase_if(o.env, [&](const std::string &d) { return d.rfind(key, 0) == 0; });
      o.env.push_back(std::move(e));
    }
    if (umask_ != mode_t(-1))
      o.before_exec = harness::with_umask(umask_);
    return harness::run(install, o);
  }
  // A strip program that records its arguments and umask in LOG, then
  // runs BODY.
  std::string fake_strip(const std::string &name, const std::string &body) {
    std::string script = path(name);
    write_file(script,
               "#!/bin/sh\n"
               "printf '%s\\n' \"$0\" \"$@\" >" +
                   path("log") + "\n" + "umask >>" + path("log") + "\n" + body + "\n",
               0755);
    return script;
  }
  // A fresh DIR of mode DIR_MODE holding an old "b", and the options of
  // an install -s of "a" over it with SCRIPT: from the test's directory as
  // "dir/b", or with FROM_DIR from inside DIR as "b".
  harness::Options strip_into_dir(const std::string &script, mode_t dir_mode, bool atomic,
                                  bool from_dir) {
    harness::remove_tree(path("dir"));
    harness::make_dir(path("dir"), dir_mode);
    write_file(path("dir/b"), "old");
    harness::Options o;
    o.argv0 = "install";
    o.args = {"-s", "--strip-program=" + script, from_dir ? path("a") : "a",
              from_dir ? "b" : "dir/b"};
    if (atomic)
      o.args.insert(o.args.begin(), "--atomic");
    o.cwd = from_dir ? path("dir") : tmp->path();
    return o;
  }
  mode_t umask_ = mode_t(-1);
};

bool have(const char *tool) {
  return system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(InstallStrip, RealStripRemovesTheSymbolTable) {
  if (!have("cc") || !have("strip") || !have("nm"))
    GTEST_SKIP() << "needs cc, strip and nm";
  write_file(path("prog.c"), "int helper_symbol(void) { return 42; }\n"
                             "int main(void) { return helper_symbol() - 42; }\n");
  ASSERT_EQ(system(("cc -g -O0 -o " + path("prog") + " " + path("prog.c")).c_str()), 0);
  ASSERT_EQ(system(("nm " + path("prog") + " | grep -q helper_symbol").c_str()), 0);
  harness::Result r = inst({"-s", "-m", "755", "prog", "prog.out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_info(path("prog.out")).mode, 0755u);
  EXPECT_NE(system(("nm " + path("prog.out") + " 2>/dev/null | grep -q helper_symbol").c_str()), 0)
      << "the symbol table survived";
  EXPECT_LT(file_info(path("prog.out")).size, file_info(path("prog")).size);
  // The stripped program still runs.
  EXPECT_EQ(system(path("prog.out").c_str()), 0);
}

// The strip program gets the destination as its only argument ("./" in
// front of a name that would read as an option) and the user's umask, not
// install's own 0.
TEST_F(InstallStrip, ArgumentAndUmaskOfTheStripProgram) {
  std::string script = fake_strip("fake-strip", "exit 0");
  write_file(path("a"), "data");
  umask_ = 027;
  harness::Result r = inst({"-s", "--strip-program=" + script, "a", "--", "-dash"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("log")), script + "\n./-dash\n0027\n");
  EXPECT_EQ(file_info(path("-dash")).mode, 0755u);

  r = inst({"-s", "--strip-program=" + script, "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(path("log")), script + "\nb\n0027\n");
}

// Found along PATH by its bare name.
TEST_F(InstallStrip, StripProgramFromPath) {
  harness::make_dir(path("bin"));
  fake_strip("bin/mystrip", "exit 0");
  write_file(path("a"), "data");
  harness::Result r =
      inst({"-s", "--strip-program=mystrip", "a", "b"}, {"PATH=" + path("bin") + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A script's $0 is the path the kernel found it under.
  EXPECT_EQ(read_file(path("log")), path("bin/mystrip") + "\nb\n0022\n");
}

// A failing strip program fails the file and removes the destination; the
// next operand is still installed.
TEST_F(InstallStrip, FailuresRemoveTheDestination) {
  struct Case {
    const char *name, *body;
  };
  const Case cases[] = {{"exit-1", "exit 1"}, {"killed", "kill -9 $$"}};
  write_file(path("a"), "data");
  write_file(path("c"), "more");
  harness::make_dir(path("dir"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = fake_strip(c.name, c.body);
    harness::Result r = inst({"-v", "-s", "--strip-program=" + script, "a", "dir/b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "'a' -> 'dir/b'\n");
    EXPECT_EQ(r.err, "install: strip process terminated abnormally\n");
    EXPECT_FALSE(file_info(path("dir/b")).exists);
  }
  std::string script = fake_strip("fails-on-a", "case \"$1\" in a) exit 1;; esac");
  harness::Result r = inst({"-s", "--strip-program=" + script, "-t", "dir", "a", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_info(path("dir/a")).exists);
  EXPECT_EQ(read_file(path("dir/c")), "more");
}

// A strip program that cannot be run: the child says so, the parent
// reports the abnormal end, and the verbose line (buffered before the
// fork) appears once.
TEST_F(InstallStrip, CannotRunTheStripProgram) {
  write_file(path("a"), "data");
  harness::Options o;
  o.argv0 = "install";
  o.args = {"-v", "-s", "--strip-program=/nonexistent", "a", "b"};
  o.cwd = tmp->path();
  o.out = harness::Output::file;
  o.out_path = path("stdout");
  harness::Result r = harness::run(install, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: cannot run '/nonexistent': No such file or directory\n"
                   "install: strip process terminated abnormally\n");
  EXPECT_EQ(read_file(path("stdout")), "'a' -> 'b'\n");
  EXPECT_FALSE(file_info(path("b")).exists);
}

// -p with -s: the times are set after stripping, and are the source's.
TEST_F(InstallStrip, TimestampsAfterStripping) {
  std::string script = fake_strip("touching-strip", "touch \"$1\"");
  write_file(path("a"), "data");
  harness::set_times(path("a"), {1000000000, 0}, {1000000001, 0});
  harness::Result r = inst({"-p", "-s", "--strip-program=" + script, "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_info(path("b")).mtime.tv_sec, 1000000001);
  EXPECT_EQ(file_info(path("b")).atime.tv_sec, 1000000000);
}

} // namespace

namespace {

// A strip program that puts a symbolic link to another file in place of
// the installed one: nothing install does afterwards may reach that file,
// whatever it was asked to give the installed one.
TEST_F(InstallStrip, LinkPutInPlaceIsNotFollowed) {
  SKIP_UNLESS_ROOT();
  std::string swap = fake_strip("swap", "ln -sf \"$VICTIM\" \"$1.tmp\" && mv -f \"$1.tmp\" \"$1\"");
  write_file(path("victim"), "victim\n", 0644);
  write_file(path("src"), "program");
  harness::set_times(path("src"), {1000000000, 0}, {1000000000, 0});
  const std::vector<std::vector<std::string>> cases = {
      {"-m", "4755"}, {"-o", "nobody", "-g", "nogroup"}, {"-p"}, {}};
  for (const std::vector<std::string> &options : cases) {
    SCOPED_TRACE(options.empty() ? "default mode" : options[0]);
    harness::FileInfo before = file_info(path("victim"));
    std::vector<std::string> args = {"-s", "--strip-program=" + swap};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"src", "out"});
    harness::Result r = inst(args, {"VICTIM=" + path("victim")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: not changing 'out': it was replaced while being stripped\n");
    harness::FileInfo after = file_info(path("victim"));
    EXPECT_EQ(after.mode, 0644u);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(read_file(path("victim")), "victim\n");
    EXPECT_EQ(file_info(path("out")).type, mode_t(S_IFLNK));
    ASSERT_EQ(unlink(path("out").c_str()), 0);
  }
}

// A strip program may write a new file and rename it into place: that file
// is the installed one.  An older file renamed there is not.
TEST_F(InstallStrip, ReplacementFileOnlyWhenNew) {
  write_file(path("src"), "program");
  std::string fresh = fake_strip("fresh", "cp \"$1\" \"$1.new\" && mv -f \"$1.new\" \"$1\"");
  harness::Result r = inst({"-s", "--strip-program=" + fresh, "-m", "640", "src", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_info(path("out")).mode, 0640u);
  EXPECT_EQ(read_file(path("out")), "program");

  // An older file (this one's birth time, where the file system keeps one,
  // is before the strip started; without one, set-user-ID is refused).
  write_file(path("older"), "older", 0600);
  // Far more than a tick of the clock that file systems stamp with.
  usleep(50 * 1000);
  std::string old = fake_strip("old", "mv -f \"$OLDER\" \"$1\"");
  r = inst({"-s", "--strip-program=" + old, "-m", "4755", "src", "out2"},
           {"OLDER=" + path("older")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: not changing 'out2': it was replaced while being stripped\n");
  EXPECT_EQ(file_info(path("out2")).mode, 0600u);
}

} // namespace

namespace {

// Whether NAME matches the shell PATTERN.
bool matches(const std::string &pattern, const std::string &name) {
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

// The strip program enters the directory that holds the file and gets its
// bare name: the destination's own directory, unless others can change
// that one; then a private directory made in it, where the file is alone
// and from which nothing the strip program leaves there survives.  Under
// --atomic the name is the staged file's.
TEST_F(InstallStrip, WhereTheStripProgramRuns) {
  std::string script = path("where-strip");
  write_file(script,
             "#!/bin/sh\n"
             "{ pwd -P; printf '%s\\n' \"$1\"; ls -A; } >" +
                 path("log") +
                 "\n"
                 "test -f \"$1\" && echo debug >\"$1.debug\"\n",
             0755);
  write_file(path("a"), "data");
  // Where no hard link can be made, the file is copied there instead.
  auto no_links = [] {
    for (uint32_t flags : {AT_EMPTY_PATH, AT_SYMLINK_FOLLOW})
      if (!harness::fail_syscall(SYS_linkat, 4, harness::ArgTest::equal, flags, EPERM))
        harness::child_fail("seccomp");
  };
  struct Case {
    const char *name;
    mode_t dir_mode;
    bool atomic;
    const char *cwd, *arg; // patterns, the directory's below DIR
    std::function<void()> before_exec;
    bool from_dir = false; // install runs in DIR, the destination just "b"
  };
  const Case cases[] = {
      {"own directory", 0755, false, "", "b", nullptr},
      {"own directory, --atomic", 0755, true, "", ".b.install-??????", nullptr},
      {"writable by others", 0777, false, "/.install-??????", "b", nullptr},
      {"writable by others, no hard links", 0777, false, "/.install-??????", "b", no_links},
      {"writable by its group, --atomic", 0775, true, "/.install-??????", ".b.install-??????",
       nullptr},
      {"sticky", 01777, false, "/.install-??????", "b", nullptr},
      {"the working directory", 0755, false, "", "b", nullptr, true},
      {"the working directory, writable by others", 0777, false, "/.install-??????", "b", nullptr,
       true},
      {"the working directory, writable by others, --atomic", 0777, true, "/.install-??????",
       ".b.install-??????", nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::Options o = strip_into_dir(script, c.dir_mode, c.atomic, c.from_dir);
    o.before_exec = c.before_exec;
    harness::Result r = harness::run(install, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("dir/b")), "data");
    EXPECT_EQ(file_info(path("dir/b")).mode, 0755u);

    std::string log = read_file(path("log"));
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(log.substr(at, nl - at));
    ASSERT_GE(lines.size(), 2u) << log;
    EXPECT_TRUE(matches(path("dir") + c.cwd, lines[0])) << lines[0];
    EXPECT_TRUE(matches(c.arg, lines[1])) << lines[1];
    std::vector<std::string> left = harness::list_dir(path("dir"));
    if (c.cwd[0]) {
      // Alone in a directory of its own, and nothing of it is left.
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
                std::vector<std::string>{lines[1]});
      EXPECT_EQ(left, std::vector<std::string>{"b"});
    } else {
      // What the strip program writes beside its file stays there.
      EXPECT_TRUE(std::find(left.begin(), left.end(), lines[1] + ".debug") != left.end());
    }
  }
}

// A strip program named relative to install's working directory, or found
// through a relative PATH entry, is still found there although the child
// enters another directory.
TEST_F(InstallStrip, RelativeStripProgram) {
  harness::make_dir(path("tools"));
  fake_strip("tools/relstrip", "exit 0");
  write_file(path("a"), "data");
  harness::make_dir(path("dir"));
  const std::vector<std::vector<std::string>> cases = {
      {"--strip-program=./tools/relstrip"},
      {"--strip-program=relstrip", "PATH=tools:/usr/bin:/bin"},
      {"--strip-program=relstrip", "PATH=/usr/bin::/bin"},
  };
  for (const std::vector<std::string> &c : cases) {
    SCOPED_TRACE(c.back());
    std::vector<std::string> env(c.begin() + 1, c.end());
    std::string program_dir = c.size() > 1 && c[1] == "PATH=/usr/bin::/bin" ? "" : "tools/";
    if (program_dir.empty())
      fake_strip("relstrip", "exit 0");
    harness::remove_tree(path("log"));
    harness::Result r = inst({"-s", c[0], "a", "dir/b"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_file(path("log")).find("\nb\n"), std::string::npos);
  }
}

// When the private directory cannot be made, the operand fails naming it;
// without --atomic the copy is removed as after a failed strip, with it
// the destination stays as it was.
TEST_F(InstallStrip, PrivateDirectoryCannotBeMade) {
  write_file(path("a"), "data");
  harness::make_dir(path("dir"), 0777);
  for (bool atomic : {false, true}) {
    SCOPED_TRACE(atomic ? "--atomic" : "without --atomic");
    write_file(path("dir/b"), "old");
    harness::Options o;
    o.argv0 = "install";
    o.args = {"-s", "--strip-program=true", "a", "dir/b"};
    if (atomic)
      o.args.insert(o.args.begin(), "--atomic");
    o.cwd = tmp->path();
    o.before_exec = [] {
      if (!harness::fail_syscall(SYS_mkdirat, 2, harness::ArgTest::equal, 0700, EMLINK))
        harness::child_fail("seccomp");
    };
    harness::Result r = harness::run(install, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: cannot create directory 'dir/.install-XXXXXX': Too many links\n");
    EXPECT_EQ(file_info(path("dir/b")).exists, atomic);
    if (atomic) {
      EXPECT_EQ(read_file(path("dir/b")), "old");
    }
    EXPECT_EQ(harness::list_dir(path("dir")).size(), atomic ? 1u : 0u);
  }
}

// SIGHUP, SIGINT or SIGTERM while the strip program runs: install waits
// for it, removes the staged file or the private directory (with what the
// strip program wrote there after the signal), and ends by that signal.
TEST_F(InstallStrip, SignalsLeaveNoHiddenNames) {
  std::string script = fake_strip("signalling-strip", "kill -$SIG $PPID\n"
                                                      "sleep 0.1\n"
                                                      "echo late >\"$1.late\"\n"
                                                      ": >" +
                                                          path("ended"));
  write_file(path("a"), "data");
  struct Case {
    const char *name;
    mode_t dir_mode;
    bool atomic;
    bool from_dir = false; // install runs in DIR, the destination just "b"
  };
  const Case cases[] = {
      {"--atomic", 0755, true},
      {"--atomic, shared directory", 0777, true},
      {"shared directory", 0777, false},
      {"--atomic, the working directory", 0755, true, true},
      {"shared working directory", 0777, false, true},
  };
  for (int sig : {SIGHUP, SIGINT, SIGTERM})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + strsignal(sig));
      harness::Options o = strip_into_dir(script, c.dir_mode, c.atomic, c.from_dir);
      o.env.push_back("SIG=" + std::to_string(sig));
      // Whatever the test itself was started with, the program starts
      // with the signals at their defaults.
      o.before_exec = [] {
        for (int s : {SIGHUP, SIGINT, SIGTERM})
          signal(s, SIG_DFL);
      };
      harness::Result r = harness::run(install, o);
      EXPECT_EQ(r.signal, sig);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(file_info(path("ended")).exists) << "install did not wait for the strip program";
      harness::remove_tree(path("ended"));
      for (const std::string &name : harness::list_dir(path("dir"))) {
        EXPECT_FALSE(matches(".install-??????", name)) << name;
        EXPECT_FALSE(matches(".b.install-??????", name)) << name;
      }
      if (c.atomic)
        EXPECT_EQ(read_file(path("dir/b")), "old");
      else
        EXPECT_EQ(file_info(path("dir/b")).mode, 0600u);
    }
}

} // namespace
