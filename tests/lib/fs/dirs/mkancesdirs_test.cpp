/*
 * Exercises mkancesdirs, which walks a file name, calls a callback to make each ancestor
 * directory, enters it and returns the offset of the last component. The tests pass
 * make_and_record as the callback and compare its record, the returned offset, the name buffer and
 * the final working directory with what is expected. Bodies run in a child process because the
 * walk moves the working directory, and some also give up root for good. The savewd object ties
 * the steps together: it is initialised before the walk and afterwards used to return to the
 * starting directory.
 */
#include "mkancesdirs.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dirs-support.hpp"
#include "savewd.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

namespace {

using harness::in_child;

// The callback's record of each call: DIR and COMPONENT as it saw them.
struct Calls {
  // One "dir|component" entry for each call: for a/b/c the second is "a/b|b", the name up to that
  // point and then its last part alone.
  std::vector<std::string> seen;
  // Run after making a directory (a competitor's move).
  const char *plant_link = nullptr;
};

// Makes component relative to the working directory, which works because the walk has already
// entered the parent. The result and errno of mkdir go back to the walk, also when the directory
// exists already.
int make_and_record(char const *dir, char const *component, void *arg) {
  auto *calls = static_cast<Calls *>(arg);
  calls->seen.push_back(std::string(dir) + "|" + component);
  int r = mkdir(component, 0755);
  // The link is planted only in a directory this call has just made, before the walk can enter it;
  // errno is put back so that planting leaves no trace there.
  if (r == 0 && calls->plant_link) {
    int saved = errno;
    std::string link = std::string(component) + "/" + calls->plant_link;
    if (symlink("/tmp", link.c_str()) != 0)
      return -1;
    errno = saved;
  }
  return r;
}

using Strings = std::vector<std::string>;

class Mkancesdirs : public harness::FsTest {};

std::string join(const Strings &v) {
  std::string s;
  for (const std::string &x : v)
    s += "[" + x + "]";
  return s;
}

TEST_F(Mkancesdirs, Walk) {
  struct Row {
    const char *start; // where the walk begins, below the test directory
    const char *name;
    Strings calls;
    ptrdiff_t result;
    const char *cwd; // where it ends, below the test directory
  };
  // The result is the offset of the last component: in "a/./b/c" the c is at 6, and in "a//b" the
  // b is at 3. Components "." and ".." are entered but not passed to the callback, though they
  // stay in the prefix it sees. A trailing slash does not turn the last component into an
  // ancestor, so "a/b/" makes only a, and "c/" makes nothing.
  const Row rows[] = {
      {"", "a/b/c", {"a|a", "a/b|b"}, 4, "/a/b"},
      {"", "./a/b", {"./a|a"}, 4, "/a"},
      {"sub", "../x/y", {"../x|x"}, 5, "/x"},
      {"", "a//b", {"a|a"}, 3, "/a"},
      {"", "a/b/", {"a|a"}, 2, "/a"},
      {"", "a/./b/c", {"a|a", "a/./b|b"}, 6, "/a/b"},
      {"", "c", {}, 0, ""},
      {"", "c/", {}, 0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // A new tree for each row, so directories made by one row cannot influence the next.
    auto t = std::make_unique<harness::TempDir>();
    std::string top = t->path();
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
    std::string start = *r.start ? top + "/" + r.start : top;
    EXPECT_EQ(in_child([&]() -> std::string {
                REQUIRE(chdir(start.c_str()) == 0, "chdir");
                savewd wd;
                savewd_init(&wd);
                Calls calls;
                // The walk writes into the name while it works, so it gets a modifiable copy.
                // Comparing the whole std::string below would also reveal a terminator left in the
                // middle.
                std::string name = r.name;
                ptrdiff_t got = mkancesdirs(name.data(), &wd, make_and_record, &calls);
                REQUIRE(got == r.result, "result " + std::to_string(got));
                REQUIRE(name == r.name, "the name is put back: " + name);
                REQUIRE(calls.seen == r.calls, "calls " + join(calls.seen));
                REQUIRE(dirs::cwd() == top + r.cwd, "ends in " + dirs::cwd());
                REQUIRE(savewd_restore(&wd, 0) == 0 && dirs::cwd() == start, "restore");
                savewd_finish(&wd);
                return "";
              }),
              "");
  }
}

TEST_F(Mkancesdirs, AbsoluteName) {
  std::string name = path("p/q");
  EXPECT_EQ(in_child([&]() -> std::string {
              savewd wd;
              savewd_init(&wd);
              savewd_finish(&wd);
              Calls calls;
              std::string copy = name;
              ptrdiff_t got = mkancesdirs(copy.data(), &wd, make_and_record, &calls);
              // The last component is the single letter q, so its offset is the length less one.
              REQUIRE(got == static_cast<ptrdiff_t>(name.size() - 1), "offset of q");
              REQUIRE(!calls.seen.empty() && calls.seen[0][0] == '/' &&
                          calls.seen[0].find('|') == calls.seen[0].find('|', 1),
                      "the leading slash belongs to the first component: " + join(calls.seen));
              // Drops the two characters "/q", leaving the absolute name of p, which is both the
              // last prefix passed to the callback and the directory where the walk must end.
              std::string p = name.substr(0, name.size() - 2);
              REQUIRE(calls.seen.back() == p + "|p", "the last call " + calls.seen.back());
              REQUIRE(dirs::cwd() == p, "ends in p");
              return "";
            }),
            "");
}

TEST_F(Mkancesdirs, Failures) {
  std::string top = tmp->path();
  harness::write_file(path("f"), "");
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", path("s").c_str()), 0);
  // err and cut are compared only when the walk fails; for "s/x" they play no part.
  struct Row {
    const char *name;
    ptrdiff_t result;
    int err;
    const char *cut; // the name as left
    const char *plant_link;
  };
  // The name is cut after the component that could not be entered, so "f/x/y" is left as "f". For
  // "n/l/x" the callback makes n and plants n/l, mkdir of l then finds the name taken, and the
  // walk must refuse the link, leaving "n/l".
  const Row rows[] = {
      {"f/x", -1, ENOTDIR, "f", nullptr},
      {"f/x/y", -1, ENOTDIR, "f", nullptr},
      // An existing link to a directory is followed...
      {"s/x", 2, 0, "s/x", nullptr},
      // ...but not once the walk has made a directory: a link that appears
      // inside it is not entered.
      {"n/l/x", -1, ENOTDIR, "n/l", "l"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(in_child([&]() -> std::string {
                REQUIRE(chdir(top.c_str()) == 0, "chdir");
                savewd wd;
                savewd_init(&wd);
                Calls calls;
                calls.plant_link = r.plant_link;
                std::string name = r.name;
                errno = 0;
                ptrdiff_t got = mkancesdirs(name.data(), &wd, make_and_record, &calls);
                int err = errno;
                REQUIRE(got == r.result, "result " + std::to_string(got));
                if (got < 0) {
                  // Refusing to follow a symbolic link may be reported as ELOOP or as ENOTDIR,
                  // depending on how the directory is opened, so both count.
                  REQUIRE(err == r.err || (r.err == ENOTDIR && err == ELOOP),
                          std::string("errno ") + strerror(err));
                  // strcmp stops at the terminator the walk wrote; the std::string itself still
                  // has its full length.
                  REQUIRE(strcmp(name.c_str(), r.cut) == 0, "cut as " + std::string(name.c_str()));
                }
                return "";
              }),
              "");
  }
}

// The reason a missing directory is missing: mkdir's EACCES, not chdir's
// ENOENT.
TEST_F(Mkancesdirs, ReportsWhyTheDirectoryIsMissing) {
  SKIP_UNLESS_ROOT();
  std::string ro = path("ro");
  // Owned by root with mode 0555, so uid 65534 can enter it but cannot create "new" inside.
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  EXPECT_EQ(in_child([&]() -> std::string {
              RETURN_IF(dirs::nobody_in(tmp->path()));
              savewd wd;
              savewd_init(&wd);
              Calls calls;
              std::string name = "ro/new/x";
              errno = 0;
              REQUIRE(mkancesdirs(name.data(), &wd, make_and_record, &calls) == -1, "fails");
              REQUIRE(errno == EACCES, std::string("errno ") + strerror(errno));
              REQUIRE(strcmp(name.c_str(), "ro/new") == 0, "cut after new");
              return "";
            }),
            "");
}

// From an unreadable directory the walk goes to a child: the parent makes
// the first component, gets -2 with the name intact and waits; the child
// makes the rest.
TEST_F(Mkancesdirs, InAChild) {
  SKIP_UNLESS_ROOT();
  std::string dir = path("unreadable");
  // Mode 0311 lets the owner create and enter but not read, hence the change of owner next.
  ASSERT_EQ(mkdir(dir.c_str(), 0311), 0);
  ASSERT_TRUE(dirs::give_to_nobody(dir));
  EXPECT_EQ(in_child([&]() -> std::string {
              RETURN_IF(dirs::nobody_in(dir));
              savewd wd;
              savewd_init(&wd);
              Calls calls;
              std::string name = "a/b/c";
              ptrdiff_t got = mkancesdirs(name.data(), &wd, make_and_record, &calls);
              // Both processes come back from mkancesdirs and run on from here. The child has the
              // real offset, 4 for the c of a/b/c, and reports through the status given to
              // savewd_restore; _exit(2) is reached only if that call returns, and keeps the child
              // out of the parent's checks.
              if (got != MKANCESDIRS_DELEGATED) {
                // The child.
                savewd_restore(&wd, got == 4 && dirs::cwd() == dir + "/a/b" ? 0 : 1);
                _exit(2);
              }
              REQUIRE(name == "a/b/c", "the name is put back");
              // The child's calls went into its own copy of the record, so "a/b|b" must not appear
              // here.
              REQUIRE(calls.seen == Strings{"a|a"}, "the parent's calls " + join(calls.seen));
              // This has to come before the stat, since until the child has been waited for a/b
              // may not exist yet.
              REQUIRE(savewd_restore(&wd, 0) == 0, "the child succeeded");
              struct stat st;
              // The relative name resolves because the parent never left the unreadable directory.
              REQUIRE(stat("a/b", &st) == 0 && S_ISDIR(st.st_mode), "the child made a/b");
              savewd_finish(&wd);
              return "";
            }),
            "");
}

} // namespace
