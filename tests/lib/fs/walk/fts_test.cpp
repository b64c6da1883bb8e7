/*
 * Checks the fts directory walk, largely by comparing it with find: build() lays out a tree,
 * walk() opens, reads and closes the walk and records its visits, and listing() turns the record
 * into the text that find_listing() gets from find. Where the exact sequence of visits matters,
 * kinds() gives it with the numeric fts_info. Tests that change user or mounts do so in a child
 * process, which reports a failure as a string. Many tests count open descriptors before and
 * after. The last ones drive the cycle bookkeeping directly, with entries made by hand.
 */
#include "fts.hpp"
#include "xfts.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

using harness::FsTest;
using harness::open_fd_count;

// Letters as find's %y prints them.
char type_letter(const FTSENT *e) {
  switch (e->fts_info) {
  case FTS_D:
  case FTS_DP:
  case FTS_DC:
  case FTS_DNR:
    return 'd';
  case FTS_F:
    return 'f';
  case FTS_SL:
  case FTS_SLNONE:
    return 'l';
  default:
    break;
  }
  // The kinds above settle the letter alone; others, such as FTS_NSOK and FTS_DEFAULT, need the
  // type bits of st_mode. The FTS_NOSTAT comparisons with find therefore also require the walk to
  // fill in those bits for entries whose status it did not query.
  mode_t m = e->fts_statp->st_mode;
  return S_ISDIR(m)    ? 'd'
         : S_ISREG(m)  ? 'f'
         : S_ISLNK(m)  ? 'l'
         : S_ISFIFO(m) ? 'p'
         : S_ISSOCK(m) ? 's'
         : S_ISCHR(m)  ? 'c'
         : S_ISBLK(m)  ? 'b'
                       : '?';
}

// A copy of what one visit showed. The strings are copied because fts reuses its path buffer and
// frees entries as the walk moves on, so an FTSENT pointer must not be kept for later.
struct Seen {
  std::string path;
  int info;
  long level;
  int err;
  char type;
};

// The -1 values mean "not reached". When fts_open fails, end_errno holds its error, seen is empty
// and close_result stays -1; after a full walk end_errno is 0 unless the reading itself failed.
struct Walk {
  std::vector<Seen> seen;
  int end_errno = -1;
  int close_result = -1;
};

using Visitor = std::function<void(FTS *, FTSENT *)>;

// Runs a whole walk over the roots and records it. The visitor, if there is one, is called after
// each fts_read and may give instructions with fts_set or change the tree on disk.
Walk walk(const std::vector<std::string> &roots, int options,
          int (*compar)(const FTSENT **, const FTSENT **) = nullptr,
          const Visitor &visit = nullptr) {
  Walk w;
  std::vector<char *> argv;
  for (const std::string &r : roots)
    argv.push_back(const_cast<char *>(r.c_str()));
  argv.push_back(nullptr);
  FTS *fts = fts_open(argv.data(), options, compar);
  if (fts == nullptr) {
    w.end_errno = errno;
    return w;
  }
  while (FTSENT *e = fts_read(fts)) {
    // Recorded before the visitor runs, so the record shows the entry as fts_read returned it,
    // whatever the visitor then does to it.
    w.seen.push_back(
        {e->fts_path, e->fts_info, static_cast<long>(e->fts_level), e->fts_errno, type_letter(e)});
    if (visit)
      visit(fts, e);
  }
  // fts_read returns null both at the end and on an error, and only errno tells them apart. It has
  // to be saved before fts_close, which may change it.
  w.end_errno = errno;
  w.close_result = fts_close(fts);
  return w;
}

// The listing find prints with -printf '%y %d %p\n': the pre-order visits,
// or with POST the post-order ones (as find -depth orders them).  Entries
// find leaves out (cycles, names without status) are left out here too.
std::string listing(const Walk &w, bool post) {
  std::string out;
  for (const Seen &s : w.seen) {
    if (s.info == FTS_DC || s.info == FTS_NS)
      continue;
    // An unreadable directory comes as FTS_D and later as FTS_DNR in place of FTS_DP. Counting
    // FTS_DNR as post-order gives it one line in either listing: from FTS_D before, from FTS_DNR
    // after. Files and links are neither and appear in both.
    bool is_post = s.info == FTS_DP || s.info == FTS_DNR || s.info == FTS_ERR;
    bool is_pre = s.info == FTS_D;
    if ((post && is_pre) || (!post && is_post))
      continue;
    out += std::string(1, s.type) + " " + std::to_string(s.level) + " " + s.path + "\n";
  }
  return out;
}

std::string find_listing(const std::vector<std::string> &args, bool as_nobody = false) {
  harness::Options o;
  o.args = args;
  // The backslash and the n go to find as two characters, and find itself makes a newline of them.
  // Only its output is used: on trees with cycles or locked directories it also complains, which
  // is no failure here.
  o.args.insert(o.args.end(), {"-printf", "%y %d %p\\n"});
  o.as_nobody = as_nobody;
  harness::Result r = harness::run("/usr/bin/find", o);
  return r.out;
}

// One line per visit: fts_info, level, path. The expected strings in the tests spell the kinds as
// numbers: 1 is FTS_D, 4 FTS_DNR, 5 FTS_DOT, 6 FTS_DP, 7 FTS_ERR, 8 FTS_F and 12 FTS_SL. So "6 0
// /t" is the post-order visit of a root /t.
std::string kinds(const Walk &w) {
  std::string out;
  for (const Seen &s : w.seen)
    out += std::to_string(s.info) + " " + std::to_string(s.level) + " " + s.path + "\n";
  return out;
}

// Makes the order of siblings independent of the file system, which the tests that compare whole
// kinds() strings need. As with qsort, the arguments point to the array's elements, which are
// themselves pointers.
int by_name(const FTSENT **a, const FTSENT **b) {
  return strcmp((*a)->fts_name, (*b)->fts_name);
}

// Builds a tree from lines "d NAME", "f NAME", "l NAME TARGET", "p NAME",
// "s NAME" (a socket) below ROOT.
void build(const std::string &root, const std::vector<std::string> &spec) {
  // The root must not exist yet. A failed ASSERT here returns from build() only, and the calling
  // test runs on with the failure recorded.
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  // The lines are carried out in order, so a directory has to be listed before the things inside
  // it.
  for (const std::string &line : spec) {
    char kind = line[0];
    std::string rest = line.substr(2);
    // The name ends at the first space, or is all of the rest when there is none. From "l c/up
    // ../a" come the name "c/up" and, one character after it, the target "../a". Names with spaces
    // are therefore not possible.
    std::string name = rest.substr(0, rest.find(' '));
    std::string path = root + "/" + name;
    switch (kind) {
    case 'd':
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
      break;
    case 'f':
      harness::write_file(path, "data");
      break;
    case 'l':
      ASSERT_EQ(symlink(rest.substr(name.size() + 1).c_str(), path.c_str()), 0) << path;
      break;
    case 'p':
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
      break;
    case 's': {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      // sun_path is a small fixed array, 108 bytes on Linux, and strcpy below does not check. The
      // strict comparison leaves room for the null byte.
      ASSERT_LT(path.size(), sizeof a.sun_path);
      strcpy(a.sun_path, path.c_str());
      // Binding is what creates the socket's name in the file system; the name stays after the
      // descriptor is closed.
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << path;
      close(s);
      break;
    }
    }
  }
}

// For a depth of 2 this gives "d c", "d c/c" and "f c/c/leaf": parents first, as build() needs,
// and one file at the bottom.
std::vector<std::string> chain(int depth) {
  std::vector<std::string> spec;
  std::string p;
  for (int i = 0; i < depth; i++) {
    p += (i ? "/c" : "c");
    spec.push_back("d " + p);
  }
  spec.push_back("f " + p + "/leaf");
  return spec;
}

// 420 entries in all: 300 files and 20 directories directly below the root, and 5 files in each of
// those directories.
std::vector<std::string> wide() {
  std::vector<std::string> spec;
  for (int i = 0; i < 300; i++)
    spec.push_back("f file" + std::to_string(i));
  for (int i = 0; i < 20; i++) {
    spec.push_back("d sub" + std::to_string(i));
    for (int j = 0; j < 5; j++)
      spec.push_back("f sub" + std::to_string(i) + "/f" + std::to_string(j));
  }
  return spec;
}

// Under a logical walk, c/up leads to a directory that is no ancestor and is entered, a/b/cyc
// leads back to its ancestor a, dang has no target and loop points to itself. The fifo and the
// socket cover names that are neither files, directories nor links.
const std::vector<std::string> links_tree = {
    "d a",         "d a/b",        "f a/f",    "f a/b/g", "d c",    "l c/up ../a", "l dang nowhere",
    "l loop loop", "l a/b/cyc ..", "l lf a/f", "p fifo",  "s sock",
};

struct TreeCase {
  const char *name;
  std::vector<std::string> spec;
};

// Copies links_tree while static objects are being set up. That runs in order of definition within
// one source file, so links_tree has to stay above this array.
const TreeCase trees[] = {
    {"empty", {}},
    {"chain", chain(40)},
    {"wide", wide()},
    {"links", links_tree},
};

// The ways a physical walk can reach its directories: by changing the process's working directory
// (neither flag), by whole paths (FTS_NOCHDIR), or relative to a descriptor (FTS_VIRTUAL_CWD). The
// further flags change when status is fetched and how cycles are found; the visits must stay the
// same.
const int physical_modes[] = {
    FTS_PHYSICAL,
    FTS_PHYSICAL | FTS_NOCHDIR,
    FTS_PHYSICAL | FTS_VIRTUAL_CWD,
    FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_NOSTAT,
    FTS_PHYSICAL | FTS_NOSTAT,
    FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_ACTIVE_DIR_CHECK | FTS_KEEP_ATIME,
    FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_LAZY_STAT,
};

class Fts : public FsTest {};

TEST_F(Fts, AgreesWithFindOnEveryTree) {
  for (const TreeCase &t : trees) {
    std::string root = path(t.name);
    build(root, t.spec);
    // The tree does not change during the loops, so one run of find per listing serves all modes.
    // The strings are compared whole, which means that siblings must also come in the order in
    // which find gives them.
    std::string pre = find_listing({"-P", root});
    std::string post = find_listing({"-P", root, "-depth"});
    std::string pre_l = find_listing({"-L", root});
    std::string post_l = find_listing({"-L", root, "-depth"});
    ASSERT_FALSE(pre.empty());
    for (int mode : physical_modes) {
      SCOPED_TRACE(std::string(t.name) + " physical options " + std::to_string(mode));
      int fds = open_fd_count();
      Walk w = walk({root}, mode);
      EXPECT_EQ(w.end_errno, 0);
      EXPECT_EQ(w.close_result, 0);
      EXPECT_EQ(listing(w, false), pre);
      EXPECT_EQ(listing(w, true), post);
      EXPECT_EQ(open_fd_count(), fds);
    }
    // A logical walk follows links, as find -L does. On the links tree this includes a cycle and a
    // self-pointing link, which listing() leaves out as find does.
    for (int mode : {FTS_LOGICAL, FTS_LOGICAL | FTS_NOSTAT}) {
      SCOPED_TRACE(std::string(t.name) + " logical options " + std::to_string(mode));
      int fds = open_fd_count();
      Walk w = walk({root}, mode);
      EXPECT_EQ(w.end_errno, 0);
      EXPECT_EQ(listing(w, false), pre_l);
      EXPECT_EQ(listing(w, true), post_l);
      EXPECT_EQ(open_fd_count(), fds);
    }
  }
}

TEST_F(Fts, LinkKindsUnderEachMode) {
  std::string root = path("t");
  build(root, links_tree);
  struct Row {
    const char *name;
    int physical, logical;
  };
  // A followed link without a target is still reported as a link, FTS_SLNONE, while loop, whose
  // status fails with ELOOP, becomes FTS_NS. cyc becomes FTS_DC because its target, a, is being
  // walked at that moment. The fifo is FTS_DEFAULT under both.
  const Row rows[] = {
      {"/a/b/cyc", FTS_SL, FTS_DC}, {"/dang", FTS_SL, FTS_SLNONE},
      {"/loop", FTS_SL, FTS_NS},    {"/lf", FTS_SL, FTS_F},
      {"/c/up", FTS_SL, FTS_D},     {"/fifo", FTS_DEFAULT, FTS_DEFAULT},
  };
  Walk p = walk({root}, FTS_PHYSICAL | FTS_VIRTUAL_CWD);
  Walk l = walk({root}, FTS_LOGICAL);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    auto find_in = [&](const Walk &w) {
      for (const Seen &s : w.seen)
        if (s.path == root + r.name)
          return s.info;
      // No visit has this kind, so a path that the walk left out fails the comparison instead of
      // passing by chance.
      return -1;
    };
    EXPECT_EQ(find_in(p), r.physical);
    EXPECT_EQ(find_in(l), r.logical);
  }
  for (const Seen &s : l.seen) {
    if (s.path == root + "/loop") {
      EXPECT_EQ(s.err, ELOOP);
    }
  }
}

TEST_F(Fts, SymlinkRootFollowedOnlyWithComfollow) {
  std::string root = path("t");
  build(root, {"d d", "f d/x"});
  std::string link = path("ln");
  ASSERT_EQ(symlink("t/d", link.c_str()), 0);
  Walk plain = walk({link}, FTS_PHYSICAL);
  // The link itself is the only visit: without FTS_COMFOLLOW the directory behind it is not
  // entered, although it was named as a root.
  ASSERT_EQ(plain.seen.size(), 1u);
  EXPECT_EQ(plain.seen[0].info, FTS_SL);
  for (int mode : {FTS_PHYSICAL | FTS_COMFOLLOW, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_VIRTUAL_CWD,
                   FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR}) {
    SCOPED_TRACE(mode);
    Walk w = walk({link}, mode);
    // find -H follows links given on the command line and no others, which is the behaviour asked
    // of FTS_COMFOLLOW.
    EXPECT_EQ(listing(w, false), find_listing({"-H", link}));
    EXPECT_EQ(listing(w, true), find_listing({"-H", link, "-depth"}));
  }
}

TEST_F(Fts, EmptyDirectoryAndTheEnd) {
  std::string root = path("e");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  Walk w = walk({root}, FTS_PHYSICAL);
  EXPECT_EQ(kinds(w), "1 0 " + root + "\n6 0 " + root + "\n");
  EXPECT_EQ(w.end_errno, 0);
  // A missing root is a status failure, and the walk goes on.
  Walk m = walk({path("missing"), root}, FTS_PHYSICAL);
  // One visit for the missing root, then FTS_D and FTS_DP for the empty directory.
  ASSERT_EQ(m.seen.size(), 3u);
  EXPECT_EQ(m.seen[0].info, FTS_NS);
  EXPECT_EQ(m.seen[0].err, ENOENT);
}

TEST_F(Fts, RootSlashes) {
  std::string root = path("d");
  build(root, {"f x"});
  struct Row {
    std::string arg;
    int options;
    std::string want_root, want_child;
  };
  // Of several trailing slashes one is left, and a child's path is joined to it without doubling:
  // "d///" becomes "d/" and its child "d/x". FTS_KEEP_SLASHES leaves the argument alone, so the
  // child is "d///x".
  const Row rows[] = {
      {root + "///", FTS_PHYSICAL, root + "/", root + "/x"},
      {root + "///", FTS_PHYSICAL | FTS_KEEP_SLASHES, root + "///", root + "///x"},
      {root, FTS_PHYSICAL | FTS_NOCHDIR, root, root + "/x"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.arg + " " + std::to_string(r.options));
    Walk w = walk({r.arg}, r.options);
    ASSERT_EQ(w.seen.size(), 3u);
    EXPECT_EQ(w.seen[0].path, r.want_root);
    EXPECT_EQ(w.seen[1].path, r.want_child);
    EXPECT_EQ(w.seen[1].info, FTS_F);
  }
  char slashes[] = "//";
  char *argv[] = {slashes, nullptr};
  FTS *fts = fts_open(argv, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  ASSERT_NE(fts, nullptr);
  FTSENT *e = fts_read(fts);
  ASSERT_NE(e, nullptr);
  // A root made only of slashes is not shortened to one.
  EXPECT_STREQ(e->fts_path, "//");
  EXPECT_EQ(e->fts_info, FTS_D);
  // This root is the whole file system, so it is skipped at once. A skipped directory still gets
  // its post-order visit, which is the next thing read.
  fts_set(fts, e, FTS_SKIP);
  e = fts_read(fts);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->fts_info, FTS_DP);
  EXPECT_EQ(fts_close(fts), 0);
}

TEST_F(Fts, BadOptionsAndInstructions) {
  char dot[] = ".";
  char *argv[] = {dot, nullptr};
  // The first two choose neither a logical nor a physical walk, and the third joins two flags that
  // exclude each other. The last two carry a bit that callers may not pass.
  for (int options : {0, FTS_NOCHDIR, FTS_PHYSICAL | FTS_NOCHDIR | FTS_VIRTUAL_CWD,
                      FTS_PHYSICAL | 0x2000, FTS_LOGICAL | FTS_STOP}) {
    SCOPED_TRACE(options);
    errno = 0;
    EXPECT_EQ(fts_open(argv, options, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
  // Both walk kinds together are accepted; the 0x0080 bit means nothing.
  FTS *fts = fts_open(argv, FTS_LOGICAL | FTS_PHYSICAL | 0x0080, nullptr);
  ASSERT_NE(fts, nullptr);
  FTSENT *e = fts_read(fts);
  ASSERT_NE(e, nullptr);
  errno = 0;
  // A wrong instruction is reported with 1, not -1, so callers must test for nonzero.
  EXPECT_EQ(fts_set(fts, e, 5), 1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fts_set(fts, e, FTS_SKIP), 0);
  errno = 0;
  // fts_children accepts 0 and FTS_NAMEONLY. Null alone is no error sign there, since it also
  // stands for "no entries"; errno makes the difference.
  EXPECT_EQ(fts_children(fts, 7), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fts_close(fts), 0);
}

TEST_F(Fts, SkipAgainAndSeedot) {
  std::string root = path("t");
  build(root, {"d a", "f a/x", "d b", "f b/y"});
  Walk skip = walk({root}, FTS_PHYSICAL | FTS_VIRTUAL_CWD, by_name, [](FTS *fts, FTSENT *e) {
    if (strcmp(e->fts_name, "a") == 0 && e->fts_info == FTS_D)
      fts_set(fts, e, FTS_SKIP);
  });
  // The skipped a has its two visits one right after the other and a/x is missing, while its
  // sibling b is walked in full.
  EXPECT_EQ(kinds(skip), "1 0 " + root + "\n1 1 " + root + "/a\n6 1 " + root + "/a\n1 1 " + root +
                             "/b\n8 2 " + root + "/b/y\n6 1 " + root + "/b\n6 0 " + root + "\n");

  int again = 0;
  Walk w = walk({root + "/a"}, FTS_PHYSICAL, nullptr, [&](FTS *fts, FTSENT *e) {
    // Only the first visit asks for a repeat; asking each time would return the same file for
    // ever. The four visits are the directory, x twice, and the directory again.
    if (e->fts_info == FTS_F && again++ == 0)
      fts_set(fts, e, FTS_AGAIN);
  });
  ASSERT_EQ(w.seen.size(), 4u);
  EXPECT_EQ(w.seen[1].path, w.seen[2].path);
  EXPECT_EQ(w.seen[2].info, FTS_F);

  // "." and ".." come as FTS_DOT at level 1 and are not entered. by_name puts them before x.
  Walk dots = walk({root + "/a"}, FTS_PHYSICAL | FTS_SEEDOT, by_name);
  EXPECT_EQ(kinds(dots), "1 0 " + root + "/a\n5 1 " + root + "/a/.\n5 1 " + root + "/a/..\n8 1 " +
                             root + "/a/x\n6 0 " + root + "/a\n");
}

// A link to a directory followed on request enters it, and the climb
// returns to the link's own directory: the next name there is found, and
// the climbs above still pass their identity checks.
TEST_F(Fts, FollowOnRequestUnderPhysical) {
  std::string root = path("t");
  // target lies outside the walked root t/one, so its entries can only be reached through a_link.
  // z_file sorts after a_link and is what the walk must still find once it has climbed out of the
  // link.
  build(root, {"d one", "d one/two", "l one/two/a_link ../../target", "f one/two/z_file",
               "d target", "f target/inside", "d target/deeper", "f target/deeper/x"});
  for (int mode : {FTS_PHYSICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL | FTS_NOCHDIR,
                   FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_ACTIVE_DIR_CHECK}) {
    SCOPED_TRACE(mode);
    int fds = open_fd_count();
    Walk w = walk({root + "/one"}, mode, by_name, [](FTS *fts, FTSENT *e) {
      if (e->fts_info == FTS_SL)
        fts_set(fts, e, FTS_FOLLOW);
    });
    std::string r = root + "/one";
    // The link is returned twice: first as 12, a link, and after the instruction as 1, a
    // directory, with the same path and level. What lies behind it keeps the link's path, such as
    // a_link/deeper/x at level 4.
    EXPECT_EQ(kinds(w), "1 0 " + r + "\n1 1 " + r + "/two\n12 2 " + r + "/two/a_link\n1 2 " + r +
                            "/two/a_link\n1 3 " + r + "/two/a_link/deeper\n8 4 " + r +
                            "/two/a_link/deeper/x\n6 3 " + r + "/two/a_link/deeper\n8 3 " + r +
                            "/two/a_link/inside\n6 2 " + r + "/two/a_link\n8 2 " + r +
                            "/two/z_file\n6 1 " + r + "/two\n6 0 " + r + "\n");
    EXPECT_EQ(w.end_errno, 0);
    EXPECT_EQ(open_fd_count(), fds);
  }
}

// The same for a followed link to an empty directory, read and climbed
// out of at once, and for one whose entries fts_children lists first.
TEST_F(Fts, FollowedEmptyDirectoryAndChildren) {
  std::string root = path("t");
  build(root, {"d one", "d one/two", "l one/two/a_empty ../../empty", "l one/two/b_full ../../full",
               "f one/two/z_file", "d empty", "d full", "f full/x"});
  for (int mode : {FTS_PHYSICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL | FTS_NOCHDIR}) {
    SCOPED_TRACE(mode);
    int fds = open_fd_count();
    int listed = 0;
    Walk w = walk({root + "/one"}, mode, by_name, [&](FTS *fts, FTSENT *e) {
      if (e->fts_info == FTS_SL)
        fts_set(fts, e, FTS_FOLLOW);
      // Listing at the pre-order visit makes fts read the directory before the walk enters it; the
      // next fts_read has to go on from that list. The check for FTS_D keeps the post-order visit
      // from counting again, so listed ends at 1.
      if (e->fts_info == FTS_D && strcmp(e->fts_name, "b_full") == 0)
        for (FTSENT *c = fts_children(fts, 0); c != nullptr; c = c->fts_link)
          ++listed;
    });
    std::string r = root + "/one/two";
    EXPECT_EQ(kinds(w), "1 0 " + root + "/one\n1 1 " + r + "\n12 2 " + r + "/a_empty\n1 2 " + r +
                            "/a_empty\n6 2 " + r + "/a_empty\n12 2 " + r + "/b_full\n1 2 " + r +
                            "/b_full\n8 3 " + r + "/b_full/x\n6 2 " + r + "/b_full\n8 2 " + r +
                            "/z_file\n6 1 " + r + "\n6 0 " + root + "/one\n");
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(w.end_errno, 0);
    EXPECT_EQ(open_fd_count(), fds);
  }
}

// A followed link that ends as a cycle or an unreadable directory, or a
// walk closed half-way, leaves no descriptor behind.
TEST_F(Fts, FollowedLinksLeakNothing) {
  std::string root = path("t");
  build(root, {"d a", "l a/up ..", "l a/gone ../victim", "d victim", "d a/b", "d a/b/c",
               "d a/b/c/d", "d a/b/c/d/e", "f a/b/c/d/e/f"});
  for (int mode : {FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_ACTIVE_DIR_CHECK, FTS_PHYSICAL,
                   FTS_PHYSICAL | FTS_VIRTUAL_CWD}) {
    SCOPED_TRACE(mode);
    // The walk removes victim, so from the second mode on it has to be made again.
    if (access(path("t/victim").c_str(), F_OK) != 0) {
      ASSERT_EQ(mkdir(path("t/victim").c_str(), 0755), 0);
    }
    int fds = open_fd_count();
    bool saw_dc = false, saw_dnr = false;
    Walk w = walk({root}, mode, by_name, [&](FTS *fts, FTSENT *e) {
      if (e->fts_info == FTS_SL)
        fts_set(fts, e, FTS_FOLLOW);
      // The entry bears the link's name, but what is removed is the directory behind it. This
      // happens after its status was taken and before it is opened, so the opening fails and
      // FTS_DNR follows.
      if (e->fts_info == FTS_D && strcmp(e->fts_name, "gone") == 0)
        rmdir((root + "/victim").c_str());
      saw_dc |= e->fts_info == FTS_DC;
      saw_dnr |= e->fts_info == FTS_DNR;
    });
    EXPECT_EQ(w.end_errno, 0);
    EXPECT_TRUE(saw_dc);
    EXPECT_TRUE(saw_dnr);
    EXPECT_EQ(open_fd_count(), fds);
  }
  // Closed at the deepest point, with the ring full and a followed link
  // open above.
  for (int mode : {FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(mkdir(path("t/victim").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a/b", path("t/b_link").c_str()), 0);
    char cwd_before[4096];
    // A plain physical walk changes the directory of the whole process, so fts_close must bring it
    // back even when the walk stops in the middle.
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    int fds = open_fd_count();
    char *argv[] = {root.data(), nullptr};
    FTS *fts = fts_open(argv, mode, by_name);
    ASSERT_NE(fts, nullptr);
    while (FTSENT *e = fts_read(fts)) {
      if (e->fts_info == FTS_SL && strcmp(e->fts_name, "b_link") == 0)
        fts_set(fts, e, FTS_FOLLOW);
      // In name order the first regular file is a/b/c/d/e/f at level 6, so the walk is closed with
      // directories on six levels still unfinished.
      if (e->fts_info == FTS_F)
        break;
    }
    EXPECT_EQ(fts_close(fts), 0);
    EXPECT_EQ(open_fd_count(), fds);
    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_after, cwd_before);
    // The next mode creates both names again and asserts that this works, so they have to go
    // first.
    unlink(path("t/b_link").c_str());
    rmdir(path("t/victim").c_str());
  }
}

TEST_F(Fts, ChildrenListsAndNamesOnly) {
  std::string root = path("t");
  build(root, {"d d", "f d/x", "f d/y", "f file"});
  char *argv[] = {root.data(), nullptr};
  FTS *fts = fts_open(argv, FTS_PHYSICAL | FTS_VIRTUAL_CWD, by_name);
  ASSERT_NE(fts, nullptr);
  // Before the first read: the roots.
  FTSENT *roots = fts_children(fts, 0);
  ASSERT_NE(roots, nullptr);
  // Until it is read, a root is named by the whole argument. Once read it has the last component
  // only, as the "6t" at the end of the order in LazyStatWithComparison shows.
  EXPECT_STREQ(roots->fts_name, root.c_str());
  EXPECT_EQ(roots->fts_link, nullptr);
  FTSENT *e = fts_read(fts);
  ASSERT_NE(e, nullptr);
  // Names only are dropped by the next read, which builds the list again.
  FTSENT *names = fts_children(fts, FTS_NAMEONLY);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names->fts_name, "d");
  // Builds a new list, so the pointer in names must not be used from here on.
  FTSENT *c = fts_children(fts, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->fts_name, "d");
  EXPECT_EQ(c->fts_info, FTS_D); // with a comparison, the status is there
  ASSERT_NE(c->fts_link, nullptr);
  EXPECT_STREQ(c->fts_link->fts_name, "file");
  EXPECT_EQ(c->fts_link->fts_info, FTS_F);
  std::vector<std::string> rest;
  // The root's pre-order visit was read above, so rest starts with d. The lists made by
  // fts_children must neither lose nor repeat an entry.
  while ((e = fts_read(fts)) != nullptr) {
    rest.push_back(std::to_string(e->fts_info) + " " + e->fts_path);
    if (e->fts_info == FTS_F) {
      // A file has no children, and that is no error: null comes back with errno set to 0. The
      // EBADF put in beforehand shows that fts_children itself clears it.
      errno = EBADF;
      EXPECT_EQ(fts_children(fts, 0), nullptr);
      EXPECT_EQ(errno, 0);
    }
  }
  EXPECT_EQ(errno, 0);
  std::vector<std::string> want = {"1 " + root + "/d", "8 " + root + "/d/x",  "8 " + root + "/d/y",
                                   "6 " + root + "/d", "8 " + root + "/file", "6 " + root};
  EXPECT_EQ(rest, want);
  EXPECT_EQ(fts_close(fts), 0);

  // A relative root: the working directory is the same afterwards.
  char cwd_before[4096];
  ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
  ASSERT_EQ(chdir(tmp->path().c_str()), 0);
  for (int mode : {FTS_PHYSICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD}) {
    char rel[] = "t";
    char *rargv[] = {rel, nullptr};
    fts = fts_open(rargv, mode, nullptr);
    ASSERT_NE(fts, nullptr);
    ASSERT_NE(fts_read(fts), nullptr);
    FTSENT *list = fts_children(fts, 0);
    int n = 0;
    for (FTSENT *p = list; p != nullptr; p = p->fts_link)
      ++n;
    EXPECT_EQ(n, 2);
    int total = 0;
    while (fts_read(fts) != nullptr)
      ++total;
    // d, its x and y, d again, file, and the root again; the root's first visit was read before
    // the loop.
    EXPECT_EQ(total, 6);
    EXPECT_EQ(fts_close(fts), 0);
  }
  ASSERT_EQ(chdir(cwd_before), 0);
}

// Instructions given to listed entries before they are returned: a
// skipped one never comes, a followed link is entered.
TEST_F(Fts, InstructionsForListedEntries) {
  std::string root = path("t");
  build(root, {"d d", "f d/x", "f skipped", "l link d", "f z"});
  for (int mode : {FTS_PHYSICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL | FTS_NOCHDIR}) {
    SCOPED_TRACE(mode);
    int fds = open_fd_count();
    Walk w = walk({root}, mode, by_name, [](FTS *fts, FTSENT *e) {
      // Acts once, at the root's pre-order visit, where the children are listed but none has been
      // returned.
      if (e->fts_level != 0 || e->fts_info != FTS_D)
        return;
      for (FTSENT *c = fts_children(fts, 0); c != nullptr; c = c->fts_link) {
        if (strcmp(c->fts_name, "skipped") == 0)
          fts_set(fts, c, FTS_SKIP);
        if (strcmp(c->fts_name, "link") == 0)
          fts_set(fts, c, FTS_FOLLOW);
      }
    });
    // Unlike a link followed after it was returned, this one never shows as 12: the instruction is
    // carried out before its first visit, which is already that of a directory.
    EXPECT_EQ(kinds(w), "1 0 " + root + "\n1 1 " + root + "/d\n8 2 " + root + "/d/x\n6 1 " + root +
                            "/d\n1 1 " + root + "/link\n8 2 " + root + "/link/x\n6 1 " + root +
                            "/link\n8 1 " + root + "/z\n6 0 " + root + "\n");
    EXPECT_EQ(w.end_errno, 0);
    EXPECT_EQ(open_fd_count(), fds);
  }
}

TEST_F(Fts, LazyStatWithComparison) {
  std::string root = path("t");
  build(root, {"f b", "f a", "d c"});
  char *argv[] = {root.data(), nullptr};
  FTS *fts = fts_open(argv, FTS_PHYSICAL | FTS_LAZY_STAT | FTS_VIRTUAL_CWD, by_name);
  ASSERT_NE(fts, nullptr);
  ASSERT_NE(fts_read(fts), nullptr);
  FTSENT *c = fts_children(fts, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->fts_name, "a");
  // by_name needs only names, so with FTS_LAZY_STAT the list is sorted without asking for status.
  // In ChildrenListsAndNamesOnly, without that flag, the listed entries already have their kinds.
  EXPECT_EQ(c->fts_info, FTS_NSOK);
  std::string order;
  while (FTSENT *e = fts_read(fts))
    order += std::to_string(e->fts_info) + e->fts_name + " ";
  // fts_read fetches the missing status before it returns an entry, so a and b now come as 8
  // (FTS_F) and not as FTS_NSOK.
  EXPECT_EQ(order, "8a 8b 1c 6c 6t ");
  EXPECT_EQ(fts_close(fts), 0);
}

TEST_F(Fts, NostatLeavesKnownTypesUnqueried) {
  std::string root = path("t");
  build(root, {"f a", "d d", "l s a"});
  Walk w = walk({root}, FTS_PHYSICAL | FTS_NOSTAT | FTS_VIRTUAL_CWD);
  for (const Seen &s : w.seen) {
    SCOPED_TRACE(s.path);
    // To return FTS_NSOK, the walk must know without a status that the name is no directory. That
    // knowledge comes from the type readdir reports, so the test relies on a file system that
    // gives one.
    if (s.level == 1 && s.type != 'd') {
      EXPECT_EQ(s.info, FTS_NSOK);
    }
  }
}

TEST_F(Fts, UnreadableDirectoriesAsNobody) {
  if (!harness::is_root())
    GTEST_SKIP() << "needs root to switch users";
  std::string root = path("t");
  build(root, {"d open", "f open/x", "d locked", "f locked/secret", "d nolist", "d nolist/sub",
               "f after"});
  // Mode 0 shuts everyone but root out. 0311 lets others search the directory but not list it. For
  // another user neither can be opened for reading, which makes the two FTS_DNR counted below.
  ASSERT_EQ(chmod(path("t/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod(path("t/nolist").c_str(), 0311), 0);
  std::string pre = find_listing({"-P", root}, true);
  std::string post = find_listing({"-P", root, "-depth"}, true);
  // Makes sure that the other user got as far as the tree; with the directories above it closed to
  // him, find would have listed nothing of it.
  ASSERT_NE(pre.find("locked"), std::string::npos);
  // Directories of another owner refuse O_NOATIME; they are read anyway.
  for (int mode : {FTS_PHYSICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL | FTS_NOCHDIR,
                   FTS_LOGICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_KEEP_ATIME}) {
    SCOPED_TRACE(mode);
    std::string failure = harness::in_child([&]() -> std::string {
      // The user id has to go last: once it is no longer root, the process may not change its
      // groups. The change cannot be undone, which is why each mode runs in a child.
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        return "cannot become uid 65534";
      int fds = open_fd_count();
      Walk w = walk({root}, mode);
      if (listing(w, false) != pre)
        return "pre-order:\n" + listing(w, false) + "find:\n" + pre;
      if (listing(w, true) != post)
        return "post-order:\n" + listing(w, true) + "find:\n" + post;
      int dnr = 0;
      for (const Seen &s : w.seen)
        if (s.info == FTS_DNR && s.err == EACCES)
          ++dnr;
      if (dnr != 2)
        return "expected two FTS_DNR with EACCES:\n" + kinds(w);
      if (w.end_errno != 0 || open_fd_count() != fds)
        return "bad end";
      return "";
    });
    EXPECT_EQ(failure, "");
  }
}

// A directory removed, or swapped for a link to elsewhere, between its
// pre-order visit and its reading.
TEST_F(Fts, TreeChangedDuringTheWalk) {
  // secret lies outside the walked tree, so its name in the output would mean that the walk had
  // followed the swapped-in link.
  std::string outside = path("outside");
  build(outside, {"f secret"});
  for (int mode : {FTS_PHYSICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL | FTS_NOCHDIR,
                   FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_ACTIVE_DIR_CHECK}) {
    SCOPED_TRACE(mode);
    std::string root = path("t");
    build(root, {"d gone", "f gone/x", "d swapped", "f swapped/y", "d z", "f z/last"});
    int fds = open_fd_count();
    Walk w = walk({root}, mode, by_name, [&](FTS *, FTSENT *e) {
      // At the pre-order visit fts has the directory's status but has not opened it. The changes
      // below fall exactly into that gap.
      if (e->fts_info != FTS_D)
        return;
      if (strcmp(e->fts_name, "gone") == 0) {
        harness::remove_tree(root + "/gone");
      } else if (strcmp(e->fts_name, "swapped") == 0) {
        ASSERT_EQ(rename((root + "/swapped").c_str(), (root + "/was").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (root + "/swapped").c_str()), 0);
      }
    });
    std::string all = kinds(w);
    EXPECT_EQ(all.find("secret"), std::string::npos) << all;
    // Kind 4 for both: the removed directory and the one replaced by a link cannot be opened, and
    // the walk reports that and goes on, as z/last shows.
    EXPECT_NE(all.find("4 1 " + root + "/gone\n"), std::string::npos) << all;
    EXPECT_NE(all.find("4 1 " + root + "/swapped\n"), std::string::npos) << all;
    EXPECT_NE(all.find("8 2 " + root + "/z/last\n"), std::string::npos) << all;
    EXPECT_EQ(w.end_errno, 0);
    EXPECT_EQ(open_fd_count(), fds);
    harness::remove_tree(root);
  }
}

// Swapped after its entries were listed by fts_children: entering by name
// refuses the link, and the entries come with the directory's own name.
TEST_F(Fts, SwappedAfterListing) {
  std::string outside = path("outside");
  build(outside, {"f secret"});
  std::string root = path("t");
  build(root, {"d sw", "f sw/y"});
  char *argv[] = {root.data(), nullptr};
  FTS *fts = fts_open(argv, FTS_PHYSICAL | FTS_VIRTUAL_CWD, nullptr);
  ASSERT_NE(fts, nullptr);
  std::string seen;
  while (FTSENT *e = fts_read(fts)) {
    seen += std::to_string(e->fts_info) + " " + e->fts_path + "\n";
    if (e->fts_info == FTS_D && strcmp(e->fts_name, "sw") == 0) {
      // Fills the list while sw is still the real directory. The following fts_read has no need to
      // read it again, only to enter it, and that is the step the swap disturbs.
      ASSERT_NE(fts_children(fts, 0), nullptr);
      ASSERT_EQ(rename((root + "/sw").c_str(), (root + "/was").c_str()), 0);
      ASSERT_EQ(symlink(outside.c_str(), (root + "/sw").c_str()), 0);
    }
  }
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(fts_close(fts), 0);
  EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
  // Kind 7, FTS_ERR, stands in place of the post-order visit. In TreeChangedDuringTheWalk it is 4,
  // because there the directory could not be read at all; here it was read and only the entering
  // failed.
  EXPECT_NE(seen.find("7 " + root + "/sw\n"), std::string::npos) << seen;
}

// Makes a chain of DEPTH directories named "c" below ROOT without ever
// using a long name.
void make_chain(const std::string &root, int depth) {
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; i++) {
    ASSERT_EQ(mkdirat(fd, "c", 0755), 0);
    // Each step names just "c" relative to its parent, so the length of the whole path does not
    // matter. The parent is closed right away, and no more than two of these descriptors are open
    // at a time.
    int next = openat(fd, "c", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
}

// Removes a tree of any depth, deepest first, through the walk itself.
void remove_deep(const std::string &root) {
  char *argv[] = {const_cast<char *>(root.c_str()), nullptr};
  FTS *fts = fts_open(argv, FTS_PHYSICAL | FTS_VIRTUAL_CWD, nullptr);
  ASSERT_NE(fts, nullptr);
  while (FTSENT *e = fts_read(fts)) {
    // At the post-order visit a directory's contents have been removed already, so it is empty.
    // Only directories are handled: a file in the tree would make the removal of its parent fail.
    if (e->fts_info == FTS_DP) {
      // Under FTS_VIRTUAL_CWD fts_accpath is relative to fts_cwd_fd. The pair stays usable where
      // the full fts_path would be too long for a system call.
      EXPECT_EQ(unlinkat(fts->fts_cwd_fd, e->fts_accpath, AT_REMOVEDIR), 0) << strerror(errno);
    }
  }
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(fts_close(fts), 0);
}

TEST_F(Fts, TenThousandDeepWithBoundedDescriptors) {
  constexpr int depth = 10000;
  std::string root = path("deep");
  make_chain(root, depth);
  // FTS_NOCHDIR is not among the modes, as it reaches directories by their whole path. Here "/c"
  // ten thousand times is 20000 bytes, more than PATH_MAX allows.
  for (int mode : {FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL,
                   FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_ACTIVE_DIR_CHECK}) {
    SCOPED_TRACE(mode);
    int base = open_fd_count();
    int most = 0;
    long deepest = 0;
    size_t longest = 0, n = 0;
    char *argv[] = {root.data(), nullptr};
    FTS *fts = fts_open(argv, mode, nullptr);
    ASSERT_NE(fts, nullptr);
    while (FTSENT *e = fts_read(fts)) {
      ++n;
      EXPECT_TRUE(e->fts_info == FTS_D || e->fts_info == FTS_DP) << e->fts_info;
      deepest = std::max(deepest, static_cast<long>(e->fts_level));
      longest = std::max(longest, strlen(e->fts_path));
      // Sampling keeps the test quick; the count only changes by depth.
      if (n % 50 == 0 || e->fts_level > depth - 10)
        most = std::max(most, open_fd_count() - base);
    }
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(fts_close(fts), 0);
    // The root and 10000 directories below it, each visited before and after its contents: 20002
    // visits.
    EXPECT_EQ(n, 2u * (depth + 1));
    EXPECT_EQ(deepest, depth);
    EXPECT_GT(longest, static_cast<size_t>(PATH_MAX));
    // The ring's four, the working descriptor, a directory stream and the
    // starting directory.
    EXPECT_LE(most, I_RING_SIZE + 3);
    EXPECT_EQ(open_fd_count(), base);
  }
  remove_deep(root);
  EXPECT_NE(access(root.c_str(), F_OK), 0);
}

// Entries in inode order within a batch on file systems where it helps,
// and in directory order on tmpfs.
void make_many(const std::string &dir, int n) {
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  char name[32];
  for (int i = 0; i < n; i++) {
    snprintf(name, sizeof name, "%d", i);
    int f = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(f, 0);
    close(f);
  }
  close(fd);
}

// Gives the directory's own order, the reference for walks that should not sort. The two dot names
// are left out because the walk does not return them either.
std::vector<ino_t> readdir_inodes(const std::string &dir) {
  std::vector<ino_t> v;
  DIR *d = opendir(dir.c_str());
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      v.push_back(e->d_ino);
  closedir(d);
  return v;
}

// Collects the direct children in the order of the walk. A subdirectory would be counted twice, at
// FTS_D and at FTS_DP, so the directory should contain files only.
std::vector<ino_t> walked_inodes(const std::string &dir, int options) {
  std::vector<ino_t> v;
  char *argv[] = {const_cast<char *>(dir.c_str()), nullptr};
  FTS *fts = fts_open(argv, options, nullptr);
  while (FTSENT *e = fts_read(fts))
    if (e->fts_level == 1)
      v.push_back(e->fts_statp->st_ino);
  fts_close(fts);
  return v;
}

bool is_tmpfs(const char *dir) {
  struct statfs fs;
  return statfs(dir, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x01021994;
}

// A scratch directory on tmpfs, where making many files is quick; empty
// when there is none.
struct ShmDir {
  std::string path;
  ShmDir() {
    // mkdtemp writes the chosen name into this array, so it must be writable and is copied to path
    // only on success.
    char tmpl[] = "/dev/shm/fts-test-XXXXXX";
    if (is_tmpfs("/dev/shm") && mkdtemp(tmpl) != nullptr)
      path = tmpl;
  }
  ~ShmDir() {
    // An empty path means that nothing was created, and it must not reach remove_tree. The object
    // owns its directory; a copy would remove the same tree a second time.
    if (!path.empty())
      harness::remove_tree(path);
  }
};

// Without a comparison function a huge directory is read in two batches,
// each sorted by inode only where that helps (not on tmpfs).
TEST_F(Fts, HugeDirectoryInTwoBatches) {
  ShmDir shm;
  std::string dir = (shm.path.empty() ? tmp->path() : shm.path) + "/huge";
  // One entry more than the first batch holds: 100000 are read together and the last one comes in
  // a batch of its own.
  make_many(dir, 100001);
  int fds = open_fd_count();
  std::vector<ino_t> got = walked_inodes(dir, FTS_PHYSICAL | FTS_VIRTUAL_CWD);
  EXPECT_EQ(open_fd_count(), fds);
  ASSERT_EQ(got.size(), 100001u);
  std::vector<ino_t> want = readdir_inodes(dir);
  if (!shm.path.empty()) {
    EXPECT_EQ(got, want);
  } else {
    // The order differs from readdir's here, so sorted copies show that no entry is missing or
    // doubled. The order itself is checked on the first 100000 alone, because the second batch is
    // not merged into the first.
    std::vector<ino_t> a = got, b = want;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.begin() + 100000));
    // The second batch is the one entry readdir gives last.
    EXPECT_EQ(got.back(), want.back());
  }
  // Closed in the middle of the first batch, the stream is released too.
  char *argv[] = {dir.data(), nullptr};
  FTS *fts = fts_open(argv, FTS_PHYSICAL, nullptr);
  // Reads the root and four of its files, which leaves the directory stream open with most of the
  // entries unread.
  for (int i = 0; i < 5; i++)
    ASSERT_NE(fts_read(fts), nullptr);
  EXPECT_EQ(fts_close(fts), 0);
  EXPECT_EQ(open_fd_count(), fds);
}

TEST_F(Fts, InodeOrderWhereItHelps) {
  std::string dir = path("many");
  make_many(dir, 10001);
  for (int mode : {FTS_PHYSICAL | FTS_VIRTUAL_CWD, FTS_PHYSICAL}) {
    std::vector<ino_t> got = walked_inodes(dir, mode);
    ASSERT_EQ(got.size(), 10001u);
    // 10001 entries fit into one batch, so all of them must be in order. In the first mode this
    // expects the harness's directory not to be on tmpfs, where the walk would keep readdir's
    // order.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << mode;
  }
  ShmDir shm;
  if (shm.path.empty())
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  dir = shm.path + "/many";
  make_many(dir, 10001);
  EXPECT_EQ(walked_inodes(dir, FTS_PHYSICAL | FTS_VIRTUAL_CWD), readdir_inodes(dir));
  // Without the virtual working directory the type is unknown: sorted.
  std::vector<ino_t> unknown = walked_inodes(dir, FTS_PHYSICAL);
  EXPECT_TRUE(std::is_sorted(unknown.begin(), unknown.end()));
}

// Bind mounts in a private mount namespace: a directory that contains
// itself, and a mount point that FTS_XDEV does not enter.
TEST_F(Fts, BindMountedCycleAndXdev) {
  if (!harness::is_root())
    GTEST_SKIP() << "needs root for mounts";
  std::string root = path("t");
  build(root, {"d inner", "f file", "d mnt"});
  std::string failure = harness::in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("unshare: ") + strerror(errno);
    // Mounts may be shared with the namespace this one was copied from. Making them private first
    // keeps the mounts below from showing up outside the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "cannot make mounts private";
    // inner now has the device and inode of the root itself, which is what makes it a cycle. The
    // bind is not recursive and comes before the tmpfs mount.
    if (mount(root.c_str(), (root + "/inner").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("bind: ") + strerror(errno);
    if (mount("tmpfs", (root + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("tmpfs: ") + strerror(errno);
    harness::write_file(root + "/mnt/on-tmpfs", "x");

    // find has to run from inside this child, since the mounts exist only in its namespace.
    auto find = [&](const std::string &extra) {
      std::string cmd =
          "/usr/bin/find -P '" + root + "' " + extra + " -printf '%y %d %p\\n' 2>/dev/null";
      std::string out;
      FILE *p = popen(cmd.c_str(), "r");
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
      pclose(p);
      return out;
    };
    for (int mode : {FTS_PHYSICAL, FTS_PHYSICAL | FTS_VIRTUAL_CWD,
                     FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_ACTIVE_DIR_CHECK, FTS_LOGICAL}) {
      std::string tag = "options " + std::to_string(mode) + ": ";
      const FTSENT *cycle_of = nullptr;
      long cycle_level = -1;
      bool warn = false;
      Walk w = walk({root}, mode, nullptr, [&](FTS *fts, FTSENT *e) {
        if (e->fts_info == FTS_DC) {
          cycle_of = e->fts_cycle;
          // The level is copied during the visit because the entry is freed by the time walk()
          // returns. cycle_of may afterwards only be compared with null, not followed.
          cycle_level = e->fts_cycle->fts_level;
          warn = cycle_warning_required(fts, e);
        }
      });
      int dc = 0;
      for (const Seen &s : w.seen) {
        if (s.path.find(root + "/inner/") == 0)
          return tag + "walked into the cycle:\n" + kinds(w);
        // A cycle reported anywhere else adds 100, so the sum is 1 only for exactly one report, at
        // inner.
        if (s.info == FTS_DC)
          dc += s.path == root + "/inner" ? 1 : 100;
        if (s.info == FTS_DP && s.path == root + "/inner")
          return tag + "post-order visit of the cycle";
      }
      if (dc != 1 || cycle_of == nullptr)
        return tag + "expected one FTS_DC:\n" + kinds(w);
      // With these flags the directories being walked are kept in a set, which can name the
      // ancestor: the root, at level 0. The other modes notice the repetition without knowing the
      // ancestor, so the level is not checked there.
      bool exact = mode & (FTS_ACTIVE_DIR_CHECK | FTS_LOGICAL);
      if (exact && cycle_level != 0)
        return tag + "the cycle should name the root";
      // A cycle in a logical walk may come from an ordinary link and needs no warning; in the
      // physical modes it must be reported.
      if (warn != !(mode & FTS_LOGICAL))
        return tag + "cycle_warning_required";
      if (listing(w, false) != find(""))
        return tag + "differs from find:\n" + listing(w, false) + "find:\n" + find("");
    }
    Walk x = walk({root}, FTS_PHYSICAL | FTS_VIRTUAL_CWD | FTS_XDEV);
    if (listing(x, false) != find("-xdev"))
      return "xdev differs from find:\n" + listing(x, false) + "find:\n" + find("-xdev");
    // The mount point itself is visited, with nothing between its two visits: the file on the
    // tmpfs stays unseen.
    if (kinds(x).find("1 1 " + root + "/mnt\n6 1 " + root + "/mnt\n") == std::string::npos)
      return "mount point not D then DP:\n" + kinds(x);
    umount2((root + "/mnt").c_str(), MNT_DETACH);
    umount2((root + "/inner").c_str(), MNT_DETACH);
    return "";
  });
  EXPECT_EQ(failure, "");
}

// The walk on XFS (no status for leaves once the subdirectories are seen)
// and btrfs (directories with one link), mounted from loop images in a
// private mount namespace, agrees with find.
TEST_F(Fts, OnXfsAndBtrfs) {
  if (!harness::is_root())
    GTEST_SKIP() << "needs root for loop mounts";
  struct Fs {
    const char *type, *mkfs, *size;
    unsigned long magic;
  };
  const Fs kinds_of_fs[] = {{"xfs", "mkfs.xfs -q -f", "300M", 0x58465342},
                            {"btrfs", "mkfs.btrfs -q -f", "128M", 0x9123683e}};
  for (const Fs &f : kinds_of_fs) {
    SCOPED_TRACE(f.type);
    std::string img = path(std::string(f.type) + ".img");
    std::string mnt = path(f.type);
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    std::string make = "truncate -s " + std::string(f.size) + " '" + img + "' && " + f.mkfs + " '" +
                       img + "' >/dev/null 2>&1";
    // Skipping leaves the whole test, so when the first image cannot be made the second type is
    // not tried either.
    if (system(make.c_str()) != 0)
      GTEST_SKIP() << "cannot make a " << f.type << " image";
    std::string failure = harness::in_child([&]() -> std::string {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "no private mount namespace";
      std::string cmd = "mount -o loop '" + img + "' '" + mnt + "' 2>&1";
      if (system(cmd.c_str()) != 0)
        return "SKIP";
      struct statfs fs;
      // The walk chooses its shortcuts by the file system's type, so the test makes sure that the
      // expected one is really mounted there.
      if (statfs(mnt.c_str(), &fs) != 0 || static_cast<unsigned long>(fs.f_type) != f.magic)
        return "not mounted as " + std::string(f.type);
      std::string root = mnt + "/t";
      build(root, {"d a", "d a/b", "f a/b/x", "f a/y", "f z", "d c", "l c/s ../z", "p c/p"});
      std::string pre, post;
      for (const char *extra : {"", "-depth"}) {
        std::string q = "/usr/bin/find -P '" + root + "' " + extra + " -printf '%y %d %p\\n'";
        FILE *p = popen(q.c_str(), "r");
        char buf[4096];
        size_t n;
        // The empty string comes first and fills pre; "-depth" fills post.
        std::string &out = *extra ? post : pre;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
          out.append(buf, n);
        pclose(p);
      }
      for (int mode : physical_modes) {
        Walk w = walk({root}, mode);
        if (listing(w, false) != pre || listing(w, true) != post || w.end_errno != 0)
          return "options " + std::to_string(mode) + ":\n" + kinds(w) + "find:\n" + pre;
      }
      umount2(mnt.c_str(), MNT_DETACH);
      return "";
    });
    // in_child puts "failed: " in front of the text that the lambda returned, so "SKIP" arrives in
    // this form.
    if (failure == "failed: SKIP")
      GTEST_SKIP() << "cannot mount a loop image";
    EXPECT_EQ(failure, "");
  }
}

TEST_F(Fts, XftsOpenAddsTheVirtualDirectory) {
  std::string root = path("t");
  build(root, {"f x"});
  char *argv[] = {root.data(), nullptr};
  FTS *fts = xfts_open(argv, FTS_PHYSICAL, nullptr);
  EXPECT_TRUE(fts->fts_options & FTS_VIRTUAL_CWD);
  int n = 0;
  while (fts_read(fts) != nullptr)
    ++n;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(fts_close(fts), 0);
  // The added flag excludes FTS_NOCHDIR, as BadOptionsAndInstructions shows. Where fts_open
  // returns null for the pair, xfts_open ends the process.
  EXPECT_DEATH((void)xfts_open(argv, FTS_PHYSICAL | FTS_NOCHDIR, nullptr), "");
  FTSENT ent{};
  FTS fake{};
  struct Row {
    int options;
    long level;
    bool want;
  };
  // A followed link can lead back up in a sound tree, so such a cycle deserves no warning. With
  // FTS_COMFOLLOW only a root, level 0, can have been followed; in a logical walk it can be any
  // entry.
  const Row rows[] = {
      {FTS_PHYSICAL, 0, true},
      {FTS_PHYSICAL | FTS_COMFOLLOW, 0, false},
      {FTS_PHYSICAL | FTS_COMFOLLOW, 1, true},
      {FTS_LOGICAL, 1, false},
  };
  for (const Row &r : rows) {
    fake.fts_options = r.options;
    ent.fts_level = r.level;
    EXPECT_EQ(cycle_warning_required(&fake, &ent), r.want) << r.options << " " << r.level;
  }
}

// The cycle bookkeeping on its own, with entries made by hand.
struct HandEntry {
  // FTSENT ends in the entry's name, whose length varies, so 8 bytes are added behind the
  // structure. Zeroed bytes are enough because fts_statp is storage inside the entry and not a
  // pointer that would have to be set.
  alignas(FTSENT) unsigned char bytes[sizeof(FTSENT) + 8];
  FTSENT *get() { return reinterpret_cast<FTSENT *>(bytes); }
};

TEST(FtsCycle, ActiveDirectorySetNamesTheAncestor) {
  FTS fts{};
  fts.fts_options = FTS_PHYSICAL | FTS_ACTIVE_DIR_CHECK;
  // The options must be set before this call, since they decide whether a set of active
  // directories or the detector with a single remembered directory is used.
  ASSERT_TRUE(setup_dir(&fts));
  HandEntry h[5]{};
  FTSENT *e[5];
  const ino_t inos[] = {10, 11, 12, 12, 11};
  for (int i = 0; i < 5; i++) {
    e[i] = h[i].get();
    e[i]->fts_statp->st_dev = 1;
    e[i]->fts_statp->st_ino = inos[i];
    e[i]->fts_info = FTS_D;
    e[i]->fts_level = i;
    e[i]->fts_parent = i ? e[i - 1] : nullptr;
  }
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(enter_dir(&fts, e[i]));
    EXPECT_EQ(e[i]->fts_info, FTS_D);
  }
  // True does not mean "no cycle"; that is told by fts_info and fts_cycle. Entry 3 has the inode
  // of entry 2, which is still active, so it is marked and not added to the set.
  ASSERT_TRUE(enter_dir(&fts, e[3]));
  EXPECT_EQ(e[3]->fts_info, FTS_DC);
  EXPECT_EQ(e[3]->fts_cycle, e[2]);
  // Siblings: C left, then the same directory again is no cycle.
  leave_dir(&fts, e[2]);
  // enter_dir marked the entry as a cycle before, so its kind is put back for the second attempt.
  e[3]->fts_info = FTS_D;
  ASSERT_TRUE(enter_dir(&fts, e[3]));
  EXPECT_EQ(e[3]->fts_info, FTS_D);
  leave_dir(&fts, e[3]);
  free_dir(&fts);
}

TEST(FtsCycle, DetectorReportsAtTheFifthEntry) {
  FTS fts{};
  fts.fts_options = FTS_PHYSICAL;
  ASSERT_TRUE(setup_dir(&fts));
  HandEntry h[5]{};
  // Directories 1, 2 and 4 in order of entry are remembered. The third has inode 12 but is not, so
  // the fourth, with the same inode, passes; it is remembered itself and the fifth is caught.
  const ino_t inos[] = {10, 11, 12, 12, 12};
  for (int i = 0; i < 5; i++) {
    FTSENT *e = h[i].get();
    e->fts_statp->st_dev = 1;
    e->fts_statp->st_ino = inos[i];
    e->fts_info = FTS_D;
    ASSERT_TRUE(enter_dir(&fts, e));
    SCOPED_TRACE(i);
    EXPECT_EQ(e->fts_info, i == 4 ? FTS_DC : FTS_D);
    if (i == 4) {
      // This detector knows that a directory has come again but not which ancestor it was, so the
      // entry names itself.
      EXPECT_EQ(e->fts_cycle, e);
    }
  }
  free_dir(&fts);
}

TEST(FtsCycleDeath, LeavingAnUnknownDirectoryAborts) {
  FTS fts{};
  fts.fts_options = FTS_LOGICAL;
  ASSERT_TRUE(setup_dir(&fts));
  HandEntry h{};
  h.get()->fts_statp->st_ino = 5;
  // A logical walk keeps the set of active directories, and inode 5 was never entered into it. The
  // abort happens in the child process that EXPECT_DEATH starts, so fts is still whole for
  // free_dir.
  EXPECT_DEATH(leave_dir(&fts, h.get()), "");
  free_dir(&fts);
}

} // namespace
