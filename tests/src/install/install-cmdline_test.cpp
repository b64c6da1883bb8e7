// install's command line seen from outside: the checks after parsing and
// the usage errors with their exact texts and statuses, the help and
// version texts, -m, -o and -g, and what start-up loads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

constexpr const char *install = KELVARN_INSTALL_BIN;
const std::string try_line = "Try 'install --help' for more information.\n";
const std::string valid_backup_words = "Valid arguments are:\n"
                                       "  - 'none', 'off'\n"
                                       "  - 'simple', 'never'\n"
                                       "  - 'existing', 'nil'\n"
                                       "  - 'numbered', 't'\n";
const std::string valid_reflink_words = "Valid arguments are:\n"
                                        "  - 'auto'\n"
                                        "  - 'always'\n"
                                        "  - 'never'\n";

// Runs install with argv[0] "install" in CWD.
harness::Result run_install(const std::string &cwd, const std::vector<std::string> &args,
                            bool as_nobody = false,
                            const std::vector<std::string> &env = {"LC_ALL=C"}) {
  harness::Options o;
  o.argv0 = "install";
  o.args = args;
  o.cwd = cwd;
  o.env = env;
  o.as_nobody = as_nobody;
  return harness::run(install, o);
}

std::string trace_of(const std::vector<std::string> &args) {
  std::string trace;
  for (const std::string &a : args)
    trace += "[" + a + "] ";
  return trace;
}

// Whether a run got past every check and did its work.
bool succeeded(const harness::Result &r) {
  return r.status == 0 && r.err.empty();
}

class InstallCmdline : public harness::FsTest {
protected:
  // The test's directory holds the regular file "f" and the directory
  // "dir".
  void SetUp() override {
    FsTest::SetUp();
    harness::write_file(path("f"), "data\n");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  }

  harness::Result run(const std::vector<std::string> &args, bool as_nobody = false) {
    return run_install(tmp->path(), args, as_nobody);
  }

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };

  void expect(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(trace_of(c.args));
      harness::Result r = run(c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
};

// Every check and usage error, and the pairs whose order decides which
// message wins.
TEST_F(InstallCmdline, ChecksAndUsageErrors) {
  const std::string enoent = ": No such file or directory\n";
  expect({
      // Usage errors from option parsing: the C library's messages.
      {{"--bogus", "f", "x"}, 1, "install: unrecognized option '--bogus'\n" + try_line},
      {{"-x"}, 1, "install: invalid option -- 'x'\n" + try_line},
      {{"f", "x", "-g"}, 1, "install: option requires an argument -- 'g'\n" + try_line},
      {{"--mode"}, 1, "install: option '--mode' requires an argument\n" + try_line},
      {{"--ver"},
       1,
       "install: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n" + try_line},
      {{"--compare=yes"}, 1, "install: option '--compare' doesn't allow an argument\n" + try_line},
      // The first bad option is the one reported, also after operands.
      {{"a", "-q", "--bogus"}, 1, "install: invalid option -- 'q'\n" + try_line},
      {{"-t", "d1", "-t", "d2", "--bogus"}, 1, "install: multiple target directories specified\n"},
      // The word of --reflink is checked as the option is parsed.
      {{"--reflink=bogus", "-t", "d1", "-t", "d2"},
       1,
       "install: invalid argument 'bogus' for '--reflink'\n" + valid_reflink_words + try_line},
      {{"--reflink=a", "a"},
       1,
       "install: ambiguous argument 'a' for '--reflink'\n" + valid_reflink_words + try_line},
      // 1 and 2 come before anything else, 1 before 2.
      {{"-d", "-s", "-t", "x"},
       1,
       "install: the strip option may not be used when installing a directory\n"},
      {{"-d", "-t", "x", "-C", "-p"},
       1,
       "install: target directory not allowed when installing a directory\n"},
      // 3: the -t directory, before the operand count.
      {{"-t", "missing"}, 1, "install: failed to access 'missing'" + enoent},
      {{"-t", "f", "a"}, 1, "install: target 'f' is not a directory\n"},
      {{"-D", "-t", "f", "a"}, 1, "install: target 'f' is not a directory\n"},
      {{"-T", "-t", "missing", "a"}, 1, "install: failed to access 'missing'" + enoent},
      // 4: the backup method, after 3 and before the operand count.
      {{"-t", "f", "--backup=bogus"}, 1, "install: target 'f' is not a directory\n"},
      {{"--backup=bogus", "-C", "-p"},
       1,
       "install: invalid argument 'bogus' for 'backup type'\n" + valid_backup_words + try_line},
      {{"--backup=n", "a", "b"},
       1,
       "install: ambiguous argument 'n' for 'backup type'\n" + valid_backup_words + try_line},
      // 8: operand counts.
      {{}, 1, "install: missing file operand\n" + try_line},
      {{"-d"}, 1, "install: missing file operand\n" + try_line},
      {{"-t", "dir"}, 1, "install: missing file operand\n" + try_line},
      {{"a"}, 1, "install: missing destination file operand after 'a'\n" + try_line},
      {{"-T", "a b"}, 1, "install: missing destination file operand after 'a b'\n" + try_line},
      // 9: target resolution.
      {{"-T", "-t", "dir", "a"},
       1,
       "install: cannot combine --target-directory (-t) and --no-target-directory (-T)\n"},
      {{"-T", "a", "b", "c"}, 1, "install: extra operand 'c'\n" + try_line},
      {{"a", "b", "f"}, 1, "install: target 'f' is not a directory\n"},
      {{"a", "b", "c"}, 1, "install: target 'c' is not a directory\n"},
      {{"a", "b/"}, 1, "install: target 'b/' is not a directory" + enoent},
      {{"a", "f/"}, 1, "install: failed to access 'f/': Not a directory\n"},
      // 10 comes before the -C and -s checks.
      {{"-m", "u+q", "-C", "-s", "a", "b"}, 1, "install: invalid mode 'u+q'\n"},
      // 12 before 13: -C with -p wins over -C with -s.
      {{"-C", "-p", "-s", "a", "b"},
       1,
       "install: options --compare (-C) and --preserve-timestamps are mutually exclusive\n" +
           try_line},
      {{"-C", "-s", "a", "b"},
       1,
       "install: options --compare (-C) and --strip are mutually exclusive\n" + try_line},
      // 11 is only a warning: the next check still runs.
      {{"--strip-program=x", "-C", "-p", "a", "b"},
       1,
       "install: WARNING: ignoring --strip-program option as -s option was not specified\n"
       "install: options --compare (-C) and --preserve-timestamps are mutually exclusive\n" +
           try_line},
      // 14 is a warning too; 15 comes after it.
      {{"-C", "-m", "4755", "-o", "", "a", "b"},
       1,
       "install: the --compare (-C) option is ignored when you specify a mode with "
       "non-permission bits\n"
       "install: invalid user ''\n"},
      {{"-o", "root", "-g", "no such group", "a", "b"},
       1,
       "install: invalid group 'no such group'\n"},
      // Without SELinux: --context=CTX and --preserve-context warn, -Z is
      // silent, and none of them reaches check 6.
      {{"--context=x:y", "--preserve-context", "-o", "-1", "a", "b"},
       1,
       "install: warning: ignoring --context; it requires an SELinux-enabled kernel\n"
       "install: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n"
       "install: invalid user '-1'\n"},
      {{"-Z", "--preserve-context", "--context", "-g", "", "a", "b"},
       1,
       "install: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n"
       "install: invalid group ''\n"},
  });
}

// Options may follow operands, "--" ends them, long names abbreviate, and
// -c is accepted and ignored.
TEST_F(InstallCmdline, OptionSyntax) {
  const std::vector<std::string> reaching[] = {
      {"f", "dir", "-v"},           {"f", "-m", "600", "dir"},
      {"--", "f", "dir"},           {"--verb", "--mo=644", "f", "dir"},
      {"-c", "-cv", "f", "dir"},    {"--reflink", "f", "dir"},
      {"--reflink=au", "f", "dir"}, {"--refl=never", "f", "dir"},
  };
  for (const auto &args : reaching) {
    SCOPED_TRACE(trace_of(args));
    harness::Result r = run(args);
    EXPECT_TRUE(succeeded(r)) << r.err;
  }
  // After "--" a leading dash is an operand, so three operands need a
  // directory last.
  expect({{{"--", "-v", "f", "x"}, 1, "install: target 'x' is not a directory\n"}});
}

TEST_F(InstallCmdline, HelpMatchesTheFixture) {
  harness::Result r = run({"--help", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, harness::read_file(KELVARN_SOURCE_DIR "/tests/fixtures/install-help.txt"));
}

TEST_F(InstallCmdline, Version) {
  harness::Result r = run({"--version", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("install (Vesk kelvarn) ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nWritten by The Vesk kelvarn developers.\n")) << r.out;
}

// -m applies the mode string to 0 with no umask, once for a file and once
// for a directory; only the directory gets execute from X.
TEST_F(InstallCmdline, ModeStrings) {
  struct ModeCase {
    const char *spec;
    mode_t file_mode, dir_mode;
  };
  const ModeCase valid[] = {
      {"644", 0644, 0644},  {"4755", 04755, 04755},  {"0", 0, 0}, {"u=rwx,g=rx", 0750, 0750},
      {"a=rX", 0444, 0555}, {"u+x,o=X", 0101, 0101}, {"=", 0, 0}, {"g=u", 0, 0},
      {"+t", 01000, 01000},
  };
  for (const ModeCase &c : valid) {
    SCOPED_TRACE(c.spec);
    std::string file = std::string("file-") + c.spec, dir = std::string("dir-") + c.spec;
    harness::Result r = run({"-m", c.spec, "f", file});
    EXPECT_TRUE(succeeded(r)) << r.err;
    EXPECT_EQ(harness::file_info(path(file)).mode, c.file_mode);
    r = run({"-d", "-m", c.spec, dir});
    EXPECT_TRUE(succeeded(r)) << r.err;
    EXPECT_EQ(harness::file_info(path(dir)).mode, c.dir_mode);
  }

  std::vector<Case> invalid;
  for (const char *spec : {"8", "755x", "10000", "", "u", "u=755", "g=uo", "x+r", "-m"})
    invalid.push_back(
        {{"-m", spec, "f", "dir"}, 1, std::string("install: invalid mode '") + spec + "'\n"});
  expect(invalid);
}

// Owner and group arguments: names first, then numbers read in base 0 with
// trailing text ignored.  The checks are the same for any user.
class InstallIds : public InstallCmdline {
public:
  void check(bool as_nobody) {
    struct IdCase {
      std::vector<std::string> args;
      const char *err; // null: the ids are accepted
      uid_t uid;
      gid_t gid;
    };
    const IdCase cases[] = {
        {{"-o", "root"}, nullptr, 0, 0},
        {{"-o", "daemon", "-g", "bin"}, nullptr, 1, 2},
        {{"-g", "nogroup"}, nullptr, 0, 65534},
        {{"-o", "65534", "-g", "65534"}, nullptr, 65534, 65534},
        {{"-o", "0x10"}, nullptr, 16, 0},
        {{"-o", "12abc", "-g", "010"}, nullptr, 12, 8},
        {{"-o", " 7"}, nullptr, 7, 0},
        {{"-o", "4294967295"}, nullptr, 0, 0}, // all ones: left unchanged
        {{"-o", "4294967296"}, "install: invalid user '4294967296'\n", 0, 0},
        {{"-o", "-1"}, "install: invalid user '-1'\n", 0, 0},
        {{"-o", ""}, "install: invalid user ''\n", 0, 0},
        {{"-o", "no-such-user-x"}, "install: invalid user 'no-such-user-x'\n", 0, 0},
        {{"-o", "0", "-g", "0x100000000"}, "install: invalid group '0x100000000'\n", 0, 0},
        {{"-o", "-0", "-g", "-1"}, "install: invalid user '-0'\n", 0, 0},
        {{"-g", "abc"}, "install: invalid group 'abc'\n", 0, 0},
    };
    for (const IdCase &c : cases) {
      SCOPED_TRACE(trace_of(c.args));
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"f", tmp->path() + "/dir/f"});
      harness::Result r = run(args, as_nobody);
      if (c.err) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
      } else if (as_nobody) {
        // Past get_ids the run may fail for lack of privilege, but never
        // because of the ids.
        EXPECT_EQ(r.err.find("invalid"), std::string::npos) << r.err;
      } else {
        EXPECT_TRUE(succeeded(r)) << r.err;
        harness::FileInfo info = harness::file_info(path("dir/f"));
        EXPECT_EQ(info.uid, c.uid);
        EXPECT_EQ(info.gid, c.gid);
      }
      EXPECT_EQ(r.out, "");
      unlink(path("dir/f").c_str());
    }
  }
};

TEST_F(InstallIds, AsRoot) {
  SKIP_UNLESS_ROOT();
  check(false);
}

TEST_F(InstallIds, AsNobody) {
  SKIP_UNLESS_ROOT(); // setpriv needs root to change users
  check(true);
}

// Start-up loads neither libselinux (no SELinux file system here) nor the
// C++ library (linked in statically).
TEST_F(InstallCmdline, StartUpLoadsNoOptionalLibrary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime brings the C++ library in";
#endif
  const std::vector<std::string> runs[] = {{"--version"}, {"-d", "-s", "x"}};
  for (const auto &args : runs) {
    SCOPED_TRACE(trace_of(args));
    harness::Result r = run_install(tmp->path(), args, false, {"LC_ALL=C", "LD_DEBUG=libs"});
    EXPECT_NE(r.status, -1);
    // The loader's report is there, so its absence below means something.
    EXPECT_NE(r.err.find("libc.so.6"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libselinux"), std::string::npos) << r.err;
    // A sanitizer runtime brings the C++ library with it.
    if (r.err.find("libasan") == std::string::npos) {
      EXPECT_EQ(r.err.find("libstdc++"), std::string::npos) << r.err;
    }
  }
}

// The optional dependency is declared for packaging tools.
TEST(InstallBinary, DeclaresLibselinuxInADlopenNote) {
  harness::Result notes = harness::run("/usr/bin/readelf", {"-n", "--wide", install});
  // readelf ends with status 1 on a note type it does not know.
  EXPECT_NE(notes.out.find("Displaying notes found in: .note.dlopen"), std::string::npos);
  EXPECT_NE(notes.out.find("FDO"), std::string::npos);
  EXPECT_NE(notes.out.find("0x407c0c0a"), std::string::npos);
  harness::Result text = harness::run("/usr/bin/readelf", {"-p", ".note.dlopen", install});

  EXPECT_NE(text.out.find(R"("feature":"selinux")"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(R"("soname":["libselinux.so.1"])"), std::string::npos) << text.out;
}

} // namespace
