// install -d and install -D: the directories made, their modes and owners,
// the verbose lines and the failures, run as a black box.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/snapshot.hpp"

using namespace harness;

namespace {

const std::string install_bin = KELVARN_INSTALL_BIN;

void make_dir_at(const std::string &top, const std::string &name, mode_t mode) {
  std::string p = top + "/" + name;
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
  ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

class InstallDirs : public FsTest {
protected:
  // install with argv[0] "install", run in the test directory.
  Result install(std::vector<std::string> args, Options opts = {}) {
    opts.argv0 = "install";
    opts.args = std::move(args);
    if (opts.cwd.empty())
      opts.cwd = tmp->path();
    return run(install_bin, opts);
  }
  void make_dir(const std::string &name, mode_t mode) { make_dir_at(tmp->path(), name, mode); }
  // Runs BODY in a child in the test directory, so that the test's own
  // working directory stays put; BODY's failure text, or "".
  std::string in_test_directory(const std::function<std::string()> &body) {
    std::string top = tmp->path();
    return in_child([&]() -> std::string { return chdir(top.c_str()) == 0 ? body() : "chdir"; });
  }
};

std::string lines(std::initializer_list<std::string> each) {
  std::string s;
  for (const std::string &l : each)
    s += l + "\n";
  return s;
}

std::string made(const std::string &name) {
  return "install: creating directory '" + name + "'";
}

// The cases of the directory form that each show a rule of their own.
TEST_F(InstallDirs, DirectoryFormTable) {
  struct Row {
    const char *label;
    std::function<void(const std::string &top)> setup;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    // Directories expected afterwards with their modes; 0: must not exist.
    std::vector<std::pair<std::string, mode_t>> modes;
    bool needs_root = false;
    uid_t uid = 0; // of the last directory in modes, when needs_root
  };
  auto none = [](const std::string &) {};
  const Row rows[] = {
      {"three verbose lines, ancestors 0755",
       none,
       {"-d", "-v", "-m", "750", "a/b/c"},
       0,
       lines({made("a"), made("a/b"), made("a/b/c")}),
       "",
       {{"a", 0755}, {"a/b", 0755}, {"a/b/c", 0750}}},
      {"a mode for the final directory only",
       none,
       {"-d", "-m", "700", "a/b"},
       0,
       "",
       "",
       {{"a", 0755}, {"a/b", 0700}}},
      {"existing ancestors are not announced",
       [](const std::string &t) { make_dir_at(t, "a", 0700); },
       {"-d", "-v", "a/b"},
       0,
       lines({made("a/b")}),
       "",
       {{"a", 0700}, {"a/b", 0755}}},
      {"special bits reset to 0755 without -m",
       [](const std::string &t) { make_dir_at(t, "d", 02775); },
       {"-d", "d"},
       0,
       "",
       "",
       {{"d", 0755}}},
      {"an existing directory gets the mode",
       [](const std::string &t) { make_dir_at(t, "d", 0777); },
       {"-d", "-m", "750", "d"},
       0,
       "",
       "",
       {{"d", 0750}}},
      {"u+w on 0500 decides only that bit",
       [](const std::string &t) { make_dir_at(t, "d", 0500); },
       {"-d", "-m", "u+w", "d"},
       0,
       "",
       "",
       {{"d", 0700}}},
      {"a special bit on a new directory",
       none,
       {"-d", "-m", "2750", "s"},
       0,
       "",
       "",
       {{"s", 02750}}},
      {"a regular file in the way",
       [](const std::string &t) { write_file(t + "/f", "x"); },
       {"-d", "-v", "f"},
       1,
       "",
       lines({"install: cannot create directory 'f': File exists"}),
       {}},
      {"a failed operand does not stop the next",
       [](const std::string &t) { write_file(t + "/f", "x"); },
       {"-d", "f", "b"},
       1,
       "",
       lines({"install: cannot create directory 'f': File exists"}),
       {{"b", 0755}}},
      {"a regular file as an ancestor",
       [](const std::string &t) { write_file(t + "/f", "x"); },
       {"-d", "f/x/y"},
       1,
       "",
       lines({"install: cannot create directory 'f': Not a directory"}),
       {{"f/x", 0}}},
      {"an owner", none, {"-d", "-o", "65534", "o"}, 0, "", "", {{"o", 0755}}, true, 65534},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    if (r.needs_root && !is_root())
      continue;
    tmp = std::make_unique<TempDir>();
    r.setup(tmp->path());
    Result res = install(r.args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(res.err, r.err);
    for (const auto &[name, mode] : r.modes) {
      FileInfo info = file_info(path(name));
      if (mode == 0) {
        EXPECT_FALSE(info.exists) << name;
        continue;
      }
      EXPECT_EQ(info.type, S_IFDIR) << name;
      EXPECT_EQ(info.mode, mode) << name << " has mode 0" << std::oct << info.mode;
    }
    if (r.needs_root) {
      EXPECT_EQ(file_info(path(r.modes.back().first)).uid, r.uid);
    }
  }
}

// A final directory that could not be made and is not there to adjust: the
// message gives the mkdir's own error, whatever looking at the name said.
TEST_F(InstallDirs, FinalDirectoryNotMade) {
  SKIP_UNLESS_ROOT();
  make_dir("ro", 0555);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  const std::string long_name(300, 'n');
  struct Row {
    std::string name, err;
  };
  const Row rows[] = {
      {"ro/x", "install: cannot create directory 'ro/x': Permission denied\n"},
      {long_name, "install: cannot create directory '" + long_name + "': File name too long\n"},
      {"dangling", "install: cannot create directory 'dangling': File exists\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name.substr(0, 20));
    Options opts;
    opts.as_nobody = true;
    Result r = install({"-d", row.name}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_FALSE(file_info(path("ro/x")).exists);
  EXPECT_FALSE(file_info(path("nowhere")).exists);
}

// The working directory itself, as "." or ending in "/.", is an existing
// directory and gets the mode.
TEST_F(InstallDirs, WorkingDirectoryByDot) {
  make_dir("d", 0700);
  make_dir("d/e", 0700);
  Options opts;
  opts.cwd = path("d");
  Result r = install({"-d", "-m", "750", ".", "e/."}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_info(path("d")).mode, 0750u);
  EXPECT_EQ(file_info(path("d/e")).mode, 0750u);
}

// A competitor swaps a directory install is making for a symbolic link to
// a victim directory: right after the mkdir, or right after the open for
// reading was refused.  Nothing is changed through the link.  In root's
// runs the parent u is another user's, so the directory is made in a
// private directory and the swap meets only that: the operand fails and
// nothing is left.  The user's own run makes it in place and fails after
// the swap, leaving the link.  A leading directory that appears in one
// this run made is entered by its descriptor, whatever its mode: no name
// is looked up again and the run succeeds.
TEST_F(InstallDirs, DirectorySwappedForALink) {
  SKIP_UNLESS_ROOT();
  struct Row {
    const char *label;
    std::vector<std::string> args;
    bool as_nobody;
    const char *name, *after, *plant;
    std::string err;
    mode_t left; // the type at u/NAME (u/a/b with a plant) afterwards, 0 for none
  };
  const std::string swapped = ": Not a directory\n";
  // clang-format off
  const Row rows[] = {
      {"root's -m 777", {"-d", "-m", "777", "u/new"}, false, "new", "mkdir", nullptr,
       "install: cannot create directory 'u/new'" + swapped, 0},
      {"root's -o", {"-d", "-o", "65534", "u/new"}, false, "new", "mkdir", nullptr,
       "install: cannot create directory 'u/new'" + swapped, 0},
      {"a user's -m 200", {"-d", "-m", "200", "u/new"}, true, "new", "refused-open", nullptr,
       "install: cannot change permissions of 'u/new'" + swapped, S_IFLNK},
      {"entering a leading directory", {"-D", "src", "u/a/b/c/f"}, true, "b", "refused-open", "a",
       "", S_IFDIR},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // The parent u is the competitor's; the victim is the installing
    // user's, so that a change through the link would succeed.
    auto t = std::make_unique<TempDir>();
    std::string top = t->path();
    make_dir_at(top, "u", 0755);
    ASSERT_EQ(chown((top + "/u").c_str(), nobody_uid, nobody_gid), 0);
    ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    write_file(top + "/src", "data");
    std::string victim = top + "/victim";
    make_dir_at(top, "victim", row.as_nobody ? 0755 : 0700);
    if (row.as_nobody) {
      ASSERT_EQ(chown(victim.c_str(), nobody_uid, nobody_gid), 0);
    }
    mode_t victim_mode = file_info(victim).mode;
    // The loader opens a preloaded library as the user the program runs
    // as, who may not reach the build tree: uid 65534 gets a copy here.
    std::string shim = KELVARN_SWAP_DIR;
    if (row.as_nobody) {
      shim = top + "/libswap_dir.so";
      write_file(shim, harness::read_file(KELVARN_SWAP_DIR), 0755);
    }
    Options opts;
    opts.cwd = top;
    opts.as_nobody = row.as_nobody;
    opts.env = default_env();
    opts.env.insert(opts.env.end(),
                    {"LD_PRELOAD=" + shim, "SWAP_TARGET=" + victim,
                     std::string("SWAP_NAME=") + row.name, std::string("SWAP_AFTER=") + row.after,
                     "ASAN_OPTIONS=verify_asan_link_order=0"});
    if (row.plant)
      opts.env.push_back(std::string("SWAP_PLANT=") + row.plant);
    Result r = install(row.args, opts);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    FileInfo after = file_info(victim);
    EXPECT_EQ(after.mode, victim_mode);
    EXPECT_EQ(after.uid, row.as_nobody ? nobody_uid : 0u);
    EXPECT_TRUE(harness::list_dir(victim).empty());
    FileInfo left = file_info(top + "/u/" + (row.plant ? "a/b" : row.name));
    EXPECT_EQ(left.exists ? left.type : 0, row.left);
    if (row.left != S_IFLNK) {
      EXPECT_EQ(harness::list_dir(top + "/u").size(), row.plant ? 1u : 0u);
    }
  }
}

// A leading component: a link to a directory is entered; a dangling link, a
// regular file and a directory without search permission stop the operand
// with nothing created.
TEST_F(InstallDirs, LeadingComponents) {
  SKIP_UNLESS_ROOT(); // as root, "closed" could be entered
  struct Row {
    const char *name;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"link/x/y", 0, ""},
      {"dangling/x", 1, "install: cannot create directory 'dangling': File exists\n"},
      {"file/x", 1, "install: cannot create directory 'file': Not a directory\n"},
      {"closed/x/y", 1, "install: cannot create directory 'closed': Permission denied\n"},
      {"closed/x", 1, "install: cannot create directory 'closed': Permission denied\n"},
  };
  make_dir("real", 0755);
  make_dir("closed", 0700);
  ASSERT_EQ(symlink("real", path("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  write_file(path("file"), "x");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Snapshot before = snapshot(tmp->path());
    Options opts;
    opts.as_nobody = true;
    if (r.status == 0) {
      ASSERT_EQ(chmod(path("real").c_str(), 0777), 0);
    }
    Result res = install({"-d", r.name}, opts);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, r.err);
    if (r.status == 0) {
      EXPECT_EQ(file_info(path("real/x/y")).type, S_IFDIR);
    } else {
      EXPECT_TREE_UNCHANGED(before, tmp->path());
    }
  }
}

// A name of 2,000 components, longer than PATH_MAX in all: every step is
// relative to the previous component.
TEST_F(InstallDirs, DeepPath) {
  const int depth = 2000;
  std::string name;
  for (int i = 0; i < depth; i++)
    name += i ? "/dd" : "dd";
  ASSERT_GT(name.size(), static_cast<size_t>(PATH_MAX));
  Result r = install({"-d", "-m", "700", name});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Walk down and count, then take the tree apart from the bottom.
  EXPECT_EQ(in_test_directory([&]() -> std::string {
              int found = 0;
              struct stat st;
              while (stat("dd", &st) == 0 && S_ISDIR(st.st_mode) && chdir("dd") == 0)
                found++;
              std::string failure;
              if (found != depth)
                failure = "depth " + std::to_string(found);
              else if (stat(".", &st) != 0 || (st.st_mode & 07777) != 0700)
                failure = "the last directory's mode";
              for (int i = 0; i < found; i++)
                if (chdir("..") != 0 || rmdir("dd") != 0)
                  return "cannot remove level " + std::to_string(i);
              return failure;
            }),
            "");
}

// From a working directory the user cannot read, each relative operand but
// the last is made in a child process.  Every verbose line appears exactly
// once, in order, and a child's failure shows in the exit status.
TEST_F(InstallDirs, VerboseFromUnreadableDirectory) {
  SKIP_UNLESS_ROOT();
  std::string dir = path("unreadable");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir.c_str(), nobody_uid, nobody_gid), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0311), 0);
  write_file(dir + "/f", "x");
  Options opts;
  opts.as_nobody = true;
  opts.cwd = dir;
  opts.out = Output::file;
  opts.out_path = path("out");
  Result r = install({"-d", "-v", "a/b", "f/x", "c/d", "e"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: cannot create directory 'f': Not a directory\n");
  EXPECT_EQ(read_file(path("out")),
            lines({made("a"), made("a/b"), made("c"), made("c/d"), made("e")}));
  for (const char *d : {"a/b", "c/d", "e"})
    EXPECT_EQ(file_info(dir + "/" + d).mode, 0755u) << d;
}

// Output that a child process could not write is the child's failure: here
// only the child writes (a and c exist), and the run must not succeed.
TEST_F(InstallDirs, ChildWriteErrorFromUnreadableDirectory) {
  SKIP_UNLESS_ROOT();
  std::string dir = path("unreadable");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/c").c_str(), 0755), 0);
  for (const std::string &d : {dir, dir + "/a", dir + "/c"})
    ASSERT_EQ(chown(d.c_str(), nobody_uid, nobody_gid), 0) << d;
  ASSERT_EQ(chmod(dir.c_str(), 0311), 0);
  Options opts;
  opts.as_nobody = true;
  opts.cwd = dir;
  opts.out = Output::dev_full;
  Result r = install({"-d", "-v", "a/b", "c"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install: write error: No space left on device\n");
  EXPECT_EQ(file_info(dir + "/a/b").type, S_IFDIR);
}

// Starts every command at once in DIR and returns their exit statuses, with
// each one's standard error appended to ERR.
std::vector<int> run_together(const std::vector<std::vector<std::string>> &commands,
                              const std::string &dir, std::string &err) {
  std::vector<pid_t> pids;
  std::vector<std::string> err_files;
  for (size_t i = 0; i < commands.size(); i++) {
    std::vector<char *> argv;
    for (const std::string &a : commands[i])
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string err_file = dir + "/.err" + std::to_string(i);
    err_files.push_back(err_file);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char env0[] = "LC_ALL=C";
    char *envp[] = {env0, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, install_bin.c_str(), &fa, nullptr, argv.data(), envp) == 0)
      pids.push_back(pid);
    posix_spawn_file_actions_destroy(&fa);
  }
  std::vector<int> statuses;
  for (pid_t pid : pids) {
    int st;
    waitpid(pid, &st, 0);
    statuses.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }
  for (const std::string &f : err_files) {
    err += read_file(f);
    unlink(f.c_str());
  }
  return statuses;
}

// Competitors making the same new tree: a directory another run made in
// between is not an error.
TEST_F(InstallDirs, ParallelRunsOnOneTree) {
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    std::string top = path("t") + std::to_string(round);
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    std::vector<std::string> cmd = {install_bin, "-d", "-m", "755", "a/b/c/d"};
    std::string err;
    std::vector<int> statuses = run_together({cmd, cmd}, top, err);
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    EXPECT_EQ(err, "");
    EXPECT_EQ(file_info(top + "/a/b/c/d").mode, 0755u);
  }
}

// -D: the leading directories of a destination.

// Whether this build installs files at all: -D is tested end to end only
// then.
bool installs_files() {
  TempDir t;
  write_file(t / "src", "x");
  return run(install_bin, {t / "src", t / "dst"}).status == 0;
}

#define SKIP_UNLESS_FILES_INSTALL()                                                                \
  do {                                                                                             \
    if (!installs_files())                                                                         \
      GTEST_SKIP() << "install SOURCE DEST is not built yet";                                      \
  } while (0)

// A leading component that is a regular file: the message names the
// destination cut after it, and nothing is copied.
TEST_F(InstallDirs, LeadingDirectoriesBlockedByAFile) {
  write_file(path("src"), "data");
  make_dir("a", 0700);
  write_file(path("a/f"), "x");
  Snapshot before = snapshot(tmp->path());
  // -T: no look at the destination as a possible target directory first.
  Result r = install({"-D", "-T", "-v", "src", "a/f/x/dest"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "install: cannot create directory 'a/f': Not a directory\n");
  EXPECT_TREE_UNCHANGED(before, tmp->path());
}

TEST_F(InstallDirs, LeadingDirectories) {
  SKIP_UNLESS_FILES_INSTALL();
  write_file(path("src"), "data");
  struct Row {
    const char *label;
    std::vector<std::string> args;
    const char *dest;
    std::vector<std::string> made_dirs; // announced, in order
  };
  const std::string abs = tmp->path();
  const Row rows[] = {
      {"relative", {"-D", "-v", "-m", "640", "src", "a/b/dest"}, "a/b/dest", {"a", "a/b"}},
      {"absolute", {"-D", "-m", "640", abs + "/src", abs + "/p/q/dest"}, "p/q/dest", {}},
      {"with -t", {"-D", "-m", "640", "-t", "t/u", "src"}, "t/u/src", {}},
      {"existing ancestors", {"-D", "-v", "-m", "640", "src", "a/b/again"}, "a/b/again", {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    Result res = install(r.args);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    for (const std::string &d : r.made_dirs) {
      EXPECT_NE(res.out.find(made(d) + "\n"), std::string::npos) << res.out;
      EXPECT_EQ(file_info(path(d)).mode, 0755u) << d;
    }
    EXPECT_EQ(read_file(path(r.dest)), "data");
    EXPECT_EQ(file_info(path(r.dest)).mode, 0640u);
  }
}

// With -t only the first source creates the target's components: when
// that fails the first fails, and the second is still tried, without
// creating anything.
TEST_F(InstallDirs, LeadingDirectoriesOnlyForTheFirstSource) {
  SKIP_UNLESS_FILES_INSTALL();
  write_file(path("s1"), "1");
  write_file(path("s2"), "2");
  make_dir("a", 0755);
  write_file(path("a/f"), "x");
  Result r = install({"-D", "-t", "a/f/x", "s1", "s2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string first = "install: cannot create directory 'a/f': Not a directory\n";
  EXPECT_EQ(r.err.substr(0, first.size()), first);
  EXPECT_NE(r.err.find("'a/f/x/s2'", first.size()), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

// From a working directory the user cannot read the walk runs in a child;
// the parent then installs the file by its relative name.
TEST_F(InstallDirs, LeadingDirectoriesFromUnreadableDirectory) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_FILES_INSTALL();
  std::string dir = path("unreadable");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  write_file(dir + "/src", "data");
  ASSERT_EQ(chown(dir.c_str(), nobody_uid, nobody_gid), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0311), 0);
  Options opts;
  opts.as_nobody = true;
  opts.cwd = dir;
  opts.out = Output::file;
  opts.out_path = path("out");
  Result r = install({"-D", "-v", "src", "a/b/dest"}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir + "/a/b/dest"), "data");
  std::string out = read_file(path("out"));
  EXPECT_EQ(out.rfind(lines({made("a"), made("a/b")}), 0), 0u) << out;
}

// Sixteen runs into one new tree, sharing the leading directories.
TEST_F(InstallDirs, ParallelLeadingDirectories) {
  SKIP_UNLESS_FILES_INSTALL();
  write_file(path("src"), "data");
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    std::string tree = "tree" + std::to_string(round);
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < 16; i++)
      commands.push_back({install_bin, "-D", "src", tree + "/x/y/z/f" + std::to_string(i)});
    std::string err;
    std::vector<int> statuses = run_together(commands, tmp->path(), err);
    EXPECT_EQ(statuses, std::vector<int>(16, 0));
    EXPECT_EQ(err, "");
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(read_file(path(tree + "/x/y/z/f" + std::to_string(i))), "data");
  }
}

// Symbolic links planted in a directory that others can change (w): one
// of another user's is refused with "Permission denied" and nothing is
// made or changed through it; the effective user's own, or the
// directory owner's, is followed.  The link points at a root-owned 0700
// directory.
TEST_F(InstallDirs, LinksPlantedInASharedDirectory) {
  SKIP_UNLESS_ROOT();
  enum class W { world_writable, sticky, nobodys };
  struct Row {
    const char *label;
    std::vector<std::string> args;
    W w;
    const char *link; // planted at w/LINK
    uid_t link_owner;
    std::string err; // empty: the link is followed and the run succeeds
  };
  const uid_t nobody = nobody_uid;
  const std::string refused = ": Permission denied\n";
  // clang-format off
  const Row rows[] = {
      {"-D, another user's leading link", {"-D", "src", "w/a/conf"}, W::world_writable, "a", nobody,
       "install: cannot create directory 'w/a'" + refused},
      {"-D, in a sticky directory", {"-D", "src", "w/a/conf"}, W::sticky, "a", nobody,
       "install: cannot create directory 'w/a'" + refused},
      {"-D -t, another user's link", {"-D", "-t", "w/a", "src"}, W::world_writable, "a", nobody,
       "install: cannot create directory 'w/a'" + refused},
      {"-D, the effective user's link", {"-D", "src", "w/a/conf"}, W::world_writable, "a", 0, ""},
      {"-D, the directory owner's link", {"-D", "src", "w/a/conf"}, W::nobodys, "a", nobody, ""},
      {"a file, another user's link", {"src", "w/a/conf"}, W::world_writable, "a", nobody,
       "install: cannot stat 'w/a/conf'" + refused},
      {"-d, another user's final link", {"-d", "-o", "65534", "w/cache"}, W::world_writable,
       "cache", nobody, "install: cannot create directory 'w/cache'" + refused},
      {"-d, another user's leading link", {"-d", "w/a/new"}, W::world_writable, "a", nobody,
       "install: cannot create directory 'w/a'" + refused},
      {"-d, the effective user's final link", {"-d", "-o", "65534", "w/cache"},
       W::world_writable, "cache", 0, ""},
      {"-d, the directory owner's final link", {"-d", "-m", "750", "w/cache"}, W::nobodys,
       "cache", nobody, ""},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    auto t = std::make_unique<TempDir>();
    std::string top = t->path();
    write_file(top + "/src", "data");
    make_dir_at(top, "target", 0700);
    make_dir_at(top, "w", row.w == W::world_writable ? 0777 : row.w == W::sticky ? 01777 : 0755);
    if (row.w == W::nobodys) {
      ASSERT_EQ(chown((top + "/w").c_str(), nobody, nobody_gid), 0);
    }
    std::string link = top + "/w/" + row.link;
    ASSERT_EQ(symlink((top + "/target").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), row.link_owner, row.link_owner), 0);
    Options opts;
    opts.cwd = top;
    Result r = install(row.args, opts);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    std::vector<std::string> in_target = list_dir(top + "/target");
    FileInfo target = file_info(top + "/target");
    if (!row.err.empty()) {
      EXPECT_TRUE(in_target.empty());
      EXPECT_EQ(target.uid, 0u);
      EXPECT_EQ(target.mode, 0700u);
    } else if (row.args[0] == "-d") {
      EXPECT_TRUE(in_target.empty());
      EXPECT_EQ(target.uid, row.args[1] == "-o" ? nobody : 0u);
    } else {
      EXPECT_EQ(in_target, std::vector<std::string>{"conf"});
    }
    EXPECT_EQ(file_info(link).type, S_IFLNK);
  }
}

// In a directory that others can change, new directories get the same
// modes, owners and verbose lines as elsewhere, and nothing else is left
// there (they were made in a private directory and moved into place).
TEST_F(InstallDirs, NewDirectoriesInASharedParent) {
  SKIP_UNLESS_ROOT();
  make_dir("w", 0777);
  write_file(path("src"), "data");
  Result r = install({"-d", "-v", "-o", "65534", "-g", "65534", "-m", "2750", "w/a/b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, lines({made("w/a"), made("w/a/b")}));
  r = install({"-D", "src", "w/x/y/f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_dir(path("w")), (std::vector<std::string>{"a", "x"}));
  for (const char *d : {"w/a", "w/x", "w/x/y"}) {
    FileInfo info = file_info(path(d));
    EXPECT_EQ(info.mode, 0755u) << d;
    EXPECT_EQ(info.uid, 0u) << d;
  }
  FileInfo b = file_info(path("w/a/b"));
  EXPECT_EQ(b.mode, 02750u);
  EXPECT_EQ(b.uid, nobody_uid);
  EXPECT_EQ(b.gid, nobody_gid);
  EXPECT_EQ(read_file(path("w/x/y/f")), "data");
}

// A competitor replaces the leading directory w/a, just made by -D, with a
// link to a victim directory right before the file is created in it: the
// file still goes into the directory the walk made, which the link's
// competitor moved aside, and the victim stays empty.
TEST_F(InstallDirs, LeadingDirectorySwappedAfterTheWalk) {
  SKIP_UNLESS_FILES_INSTALL();
  for (mode_t w_mode : {0777, 0755}) {
    SCOPED_TRACE(w_mode);
    auto t = std::make_unique<TempDir>();
    std::string top = t->path();
    write_file(top + "/src", "data");
    make_dir_at(top, "victim", 0755);
    make_dir_at(top, "w", w_mode);
    Options opts;
    opts.cwd = top;
    opts.env.insert(opts.env.end(),
                    {"LD_PRELOAD=" + std::string(KELVARN_INTERPOSE),
                     "INTERPOSE_BEFORE_OPEN=/conf=mv w/a w/a.aside && ln -s ../victim w/a",
                     "ASAN_OPTIONS=verify_asan_link_order=0"});
    Result r = install({"-D", "src", "w/a/conf"}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(list_dir(top + "/victim").empty());
    EXPECT_EQ(read_file(top + "/w/a.aside/conf"), "data");
    EXPECT_EQ(file_info(top + "/w/a").type, S_IFLNK);
  }
}

// Names far longer than the system looks up at once: -D makes every
// component and installs the file, also into a -t directory it makes.
TEST_F(InstallDirs, LongLeadingDirectories) {
  std::string name;
  while (name.size() < 5000)
    name += (name.empty() ? "" : "/") + std::string(200, 'd');
  write_file(path("src"), "data");
  const std::vector<std::vector<std::string>> runs = {{"-D", "src", name + "/f"},
                                                      {"-D", "-t", name + "/t", "src"}};
  for (const std::vector<std::string> &args : runs) {
    Result r = install(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  // Read both files by walking down.
  EXPECT_EQ(in_test_directory([&]() -> std::string {
              for (size_t i = 0; i < name.size(); i += 201)
                if (chdir(name.substr(i, 200).c_str()) != 0)
                  return "cannot enter level " + std::to_string(i / 201);
              if (read_file("f") != "data" || read_file("t/src") != "data")
                return "the files' contents";
              return "";
            }),
            "");
}

} // namespace
