// install's security-context options, seen from outside.
//
// This kernel has no SELinux, so with the real library the options only
// warn.  The enabled paths run against the test double of libselinux
// (tests/fixtures/fake-selinux): install runs in a private mount namespace
// where a tmpfs at /sys/fs holds selinux/enforce, so that its on-demand
// probe loads "libselinux.so.1" from LD_LIBRARY_PATH, which names the
// double; the double is also preloaded to label new files as the kernel
// would.  Those tests need root and skip otherwise.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

constexpr const char *install = KELVARN_INSTALL_BIN;
constexpr const char *fake_dir = KELVARN_FAKE_SELINUX_DIR;
constexpr int setup_failed = 97;

std::string context_of(const std::string &path) {
  char buf[512];
  ssize_t n = lgetxattr(path.c_str(), "security.selinux", buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, n > 0 && !buf[n - 1] ? n - 1 : n);
}

void label(const std::string &path, const std::string &con) {
  ASSERT_EQ(lsetxattr(path.c_str(), "security.selinux", con.c_str(), con.size() + 1, 0), 0)
      << path << ": " << strerror(errno);
}

class InstallSelinux : public harness::FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    root = tmp->path();
    harness::write_file(path("a"), "aaa");
    harness::write_file(path("b"), "bbb");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  }

  // Runs install with argv[0] "install" in the test's directory, with the
  // real library and no SELinux file system.
  harness::Result run_plain(const std::vector<std::string> &args) {
    harness::Options o;
    o.argv0 = "install";
    o.args = args;
    o.cwd = root;
    return harness::run(install, o);
  }

  // Runs install with SELinux "enabled" through the double; the result's
  // status is setup_failed when the namespace could not be made.
  harness::Result run_enabled(const std::vector<std::string> &args,
                              const std::vector<std::string> &extra_env = {}) {
    harness::Options o;
    o.args = {"-m", "--propagation", "private", "/bin/bash", "-c",
              // The mount program links the real libselinux: the double is
              // put in place for install only.
              "mount -t tmpfs kelvarn-selinux /sys/fs 2>/dev/null && mkdir /sys/fs/selinux && "
              ": > /sys/fs/selinux/enforce || exit " +
                  std::to_string(setup_failed) + "\n" +
                  "LD_LIBRARY_PATH=$FAKE_DIR LD_PRELOAD=$FAKE_DIR/libselinux.so.1 "
                  "exec -a install \"$0\" \"$@\"",
              install};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", std::string("FAKE_DIR=") + fake_dir,
             "FAKE_SELINUX_CONTEXTS=" + path("file_contexts"), "FAKE_SELINUX_LOG=" + path("log"),
             // The preloaded double comes before a sanitizer's runtime.
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
    o.cwd = root;
    return harness::run("/usr/bin/unshare", o);
  }

  // Root, security attributes on this file system, and a private mount
  // namespace: otherwise the test is skipped.
  bool enabled_paths_available() {
    if (!harness::is_root())
      return false;
    if (lsetxattr(root.c_str(), "security.selinux", "a:b:c", 6, 0) != 0)
      return false;
    return run_enabled({"--version"}).status == 0;
  }

  std::string root;
};

#define SKIP_UNLESS_ENABLED_PATHS()                                                                \
  do {                                                                                             \
    if (!enabled_paths_available())                                                                \
      GTEST_SKIP() << "needs root, security attributes and mount namespaces";                      \
  } while (0)

// With the real library and no SELinux: -Z is silent, the other two warn,
// and nothing is labelled.
TEST_F(InstallSelinux, NotEnabledOnlyWarns) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-Z", "a", "dir/z"}, ""},
      {{"--context", "a", "dir/c0"}, ""},
      {{"--context=u:r:t:s0", "a", "dir/c"},
       "install: warning: ignoring --context; it requires an SELinux-enabled kernel\n"},
      {{"--preserve-context", "a", "dir/p"},
       "install: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n"},
      {{"--preserve-context", "-Z", "a", "dir/pz"},
       "install: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    harness::Result r = run_plain(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    const std::string dest = path(c.args[c.args.size() - 1]);
    EXPECT_EQ(harness::read_file(dest), "aaa");
    EXPECT_EQ(context_of(dest), "(none)");
  }
}

// Checks 6 and 7 with SELinux enabled: both stop the run before any file is
// installed.
TEST_F(InstallSelinux, ContextChecks) {
  SKIP_UNLESS_ENABLED_PATHS();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--preserve-context", "-Z", "a", "dir/x"},
       "install: cannot set target context and preserve it\n"},
      {{"--context=u:r:t:s0", "--preserve-context", "a", "dir/x"},
       "install: cannot set target context and preserve it\n"},
      {{"--context=not a context", "a", "b", "dir"},
       "install: failed to set default file creation context to 'not a context': Invalid "
       "argument\n"},
      // Check 6 comes before the operand count.
      {{"-Z", "--preserve-context"}, "install: cannot set target context and preserve it\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    harness::Result r = run_enabled(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(harness::file_info(path("dir/x")).exists);
    EXPECT_FALSE(harness::file_info(path("dir/a")).exists);
  }
  // The probe asks the library: a library that says "not enabled" makes
  // the options warn again.
  harness::Result r =
      run_enabled({"--context=u:r:t:s0", "a", "dir/x"}, {"FAKE_SELINUX_DISABLED=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "install: warning: ignoring --context; it requires an SELinux-enabled kernel\n");
}

TEST_F(InstallSelinux, LabellingWithTheDouble) {
  SKIP_UNLESS_ENABLED_PATHS();
  label(root, "system_u:object_r:tmp_t:s0");
  label(path("dir"), "system_u:object_r:dir_t:s1");
  label(path("a"), "alice_u:object_r:a_t:s2");
  label(path("b"), "bob_u:object_r:b_t:s3");
  harness::write_file(path("file_contexts"),
                      root + "/dir/none <<none>>\n" + root + "/dir/* system_u:object_r:bin_t:s0\n");

  // -Z: the policy's type with the computed user and range, for the file
  // and for every directory made.
  harness::Result r = run_enabled({"-Z", "-D", "a", "dir/x/y/z"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(context_of(path("dir/x/y/z")), "unconfined_u:object_r:bin_t:s1");
  EXPECT_EQ(context_of(path("dir/x")), "unconfined_u:object_r:bin_t:s1");
  r = run_enabled({"-Z", "-d", "dir/d1/d2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(context_of(path("dir/d1")), "unconfined_u:object_r:bin_t:s1");
  EXPECT_EQ(context_of(path("dir/d1/d2")), "unconfined_u:object_r:bin_t:s1");
  // No policy entry (ENODATA) is no error.
  r = run_enabled({"-Z", "a", "elsewhere"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // --context=CTX: every file created gets CTX.
  r = run_enabled({"--context=c_u:c_r:c_t:s0", "a", "b", "dir/x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(context_of(path("dir/x/a")), "c_u:c_r:c_t:s0");
  EXPECT_EQ(context_of(path("dir/x/b")), "c_u:c_r:c_t:s0");

  // --preserve-context copies each source's context; a source whose context
  // cannot be read (tolerated) does not get the previous file's.
  ASSERT_EQ(mkdir(path("dir/p").c_str(), 0755), 0);
  r = run_enabled({"--preserve-context", "a", "b", "dir/p"},
                  {"FAKE_SELINUX_FAIL=lgetfilecon=95@b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(context_of(path("dir/p/a")), "alice_u:object_r:a_t:s2");
  EXPECT_NE(context_of(path("dir/p/b")), "alice_u:object_r:a_t:s2");

  // No option: after owner and mode, the policy's whole context.  The first
  // absolute name narrows the database to its first level, once.
  unlink(path("log").c_str());
  r = run_enabled({"a", "b", path("dir")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(context_of(path("dir/a")), "system_u:object_r:bin_t:s0");
  EXPECT_EQ(context_of(path("dir/b")), "system_u:object_r:bin_t:s0");
  std::string first_level = "/" + root.substr(1, root.find('/', 1) - 1) + "/";
  EXPECT_EQ(harness::read_file(path("log")), "matchpathcon_init_prefix " + first_level + "\n");
  // -C: a destination that matches is not copied, and still gets the
  // default context (through the descriptor it was compared through).
  ino_t matched = harness::file_info(path("dir/a")).ino;
  label(path("dir/a"), "other_u:object_r:o_t:s0");
  r = run_enabled({"-C", "a", path("dir")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::file_info(path("dir/a")).ino, matched);
  EXPECT_EQ(context_of(path("dir/a")), "system_u:object_r:bin_t:s0");
  // "<<none>>" leaves the file as it was created.
  r = run_enabled({"a", path("dir/none")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(context_of(path("dir/none")), "unconfined_u:object_r:dir_t:s1");
  // A relative first name narrows nothing.
  unlink(path("log").c_str());
  r = run_enabled({"a", "dir/rel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(harness::file_info(path("log")).exists);

  // A failed relabel is a warning only.
  r = run_enabled({"a", path("dir/w")}, {"FAKE_SELINUX_FAIL=fsetfilecon=13"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "install: warning: " + path("dir/w") +
                       ": failed to change context to 'system_u:object_r:bin_t:s0': Permission "
                       "denied\n");
}

// -C with --preserve-context copies again when only the context differs.
TEST_F(InstallSelinux, CompareModeLooksAtTheContext) {
  SKIP_UNLESS_ENABLED_PATHS();
  harness::write_file(path("file_contexts"), "");
  label(path("a"), "alice_u:object_r:a_t:s2");
  harness::Result r = run_enabled({"-C", "--preserve-context", "-m", "644", "a", "dir/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  ino_t first = harness::file_info(path("dir/c")).ino;
  r = run_enabled({"-C", "--preserve-context", "-m", "644", "a", "dir/c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::file_info(path("dir/c")).ino, first); // matched: left alone
  label(path("dir/c"), "other_u:object_r:o_t:s0");
  r = run_enabled({"-C", "--preserve-context", "-m", "644", "a", "dir/c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(context_of(path("dir/c")), "alice_u:object_r:a_t:s2");
}

// -Z onto an existing FIFO ends (the relabel never waits for a writer).
TEST_F(InstallSelinux, FifoDestinationDoesNotBlock) {
  SKIP_UNLESS_ENABLED_PATHS();
  harness::write_file(path("file_contexts"), root + "/dir/* system_u:object_r:bin_t:s0\n");
  ASSERT_EQ(mkfifo(path("dir/fifo").c_str(), 0644), 0);
  harness::Result r = run_enabled({"-Z", "a", "dir/fifo"});
  EXPECT_NE(r.signal, SIGKILL);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::read_file(path("dir/fifo")), "aaa");
}

// --atomic makes the file under a hidden temporary name, but labels it as
// its destination's name says, whichever option chooses the context.
TEST_F(InstallSelinux, AtomicLabelsByTheDestinationsName) {
  SKIP_UNLESS_ENABLED_PATHS();
  label(root, "system_u:object_r:tmp_t:s0");
  label(path("dir"), "system_u:object_r:dir_t:s1");
  label(path("a"), "alice_u:object_r:a_t:s2");
  harness::write_file(path("file_contexts"), root + "/dir/.* system_u:object_r:hidden_t:s0\n" +
                                                 root + "/dir/* system_u:object_r:bin_t:s0\n");
  struct Case {
    std::vector<std::string> args;
    std::string context;
  };
  const Case cases[] = {
      {{"-Z", "a", "dir/z"}, "unconfined_u:object_r:bin_t:s1"},
      {{"a", path("dir/d")}, "system_u:object_r:bin_t:s0"},
      {{"--preserve-context", "a", "dir/p"}, "alice_u:object_r:a_t:s2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string &dest = c.args.back();
    harness::write_file(dest[0] == '/' ? dest : path(dest), "old");
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--atomic");
    harness::Result r = run_enabled(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string installed = dest[0] == '/' ? dest : path(dest);
    EXPECT_EQ(harness::read_file(installed), "aaa");
    EXPECT_EQ(context_of(installed), c.context);
  }
}

} // namespace
