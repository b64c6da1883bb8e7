// The copy options record: its defaults, its validity rules and the policy
// helpers the engine shares; and, through the entry point, the copy engine's
// general branches, run by its test driver on real trees: recursive copies
// (nested directories, fifos, sockets, device nodes, symbolic links of every
// kind, hard links inside and across the tree), moves within and across file
// systems, hard and symbolic links with and without replacement, prompts,
// update mode and the bookkeeping that reproduces hard links and refuses to
// copy a directory into itself.  The driver runs as "cp" in the test's
// directory, so every name in a message is the relative one the case
// passed.  Cases that need root (device nodes, another user's view, mounts in
// a private namespace) skip without it.
#include "copy-common.hpp"
#include "copy.hpp"

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/snapshot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The expected privileges are worked out from the effective user id, so the case holds for root
// and for an ordinary user. The remaining expectations are zero, false or null, apart from
// rename_errno, whose -1 cannot be mistaken for an errno value.
TEST(CpOptions, DefaultIsZeroExceptPrivilegesAndRenameErrno) {
  cp_options x;
  // Filling the record with 0xa5 first makes a field that cp_options_default leaves unwritten show
  // up as a nonzero value, where a fresh stack slot might happen to hold zero.
  memset(&x, 0xa5, sizeof x);
  cp_options_default(&x);
  bool root = geteuid() == 0;
  EXPECT_EQ(x.chown_privileges, root);
  EXPECT_EQ(x.owner_privileges, root);
  EXPECT_EQ(x.rename_errno, -1);
  EXPECT_EQ(x.backup_type, no_backups);
  EXPECT_EQ(x.sparse_mode, SPARSE_UNUSED);
  EXPECT_EQ(x.mode, 0u);
  EXPECT_FALSE(x.set_mode || x.verbose || x.last_file || x.install_mode);
  EXPECT_EQ(x.dest_info, nullptr);
  EXPECT_EQ(x.src_info, nullptr);
}

// ValidOptions below builds its out-of-range values from these numbers: 4 lies just past
// numbered_backups and SPARSE_ALWAYS, both 3, and 3 lies just past REFLINK_ALWAYS, which is 2. A
// new enumerator at the end of one of these lists would turn such a case into a valid record.
TEST(CpOptions, EnumeratorNumbers) {
  EXPECT_EQ(int(numbered_backups), 3);
  EXPECT_EQ(int(DEREF_UNDEFINED), 1);
  EXPECT_EQ(int(DEREF_ALWAYS), 4);
  EXPECT_EQ(int(I_ALWAYS_YES), 1);
  EXPECT_EQ(int(I_UNSPECIFIED), 4);
  EXPECT_EQ(int(SPARSE_ALWAYS), 3);
  EXPECT_EQ(int(REFLINK_ALWAYS), 2);
}

// The defaults leave sparse_mode at SPARSE_UNUSED, which valid_options rejects, so this one
// assignment is what makes the record pass. Cases start from here and change as little as they
// can, so that a failure has a single cause.
cp_options valid_record() {
  cp_options x;
  cp_options_default(&x);
  x.sparse_mode = SPARSE_AUTO;
  return x;
}

TEST(CpOptions, ValidOptions) {
  struct Case {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // edits the record in place before it is checked.
    void (*change)(cp_options &);
    // Holds the asserted expression as the assertion prints it, spaces included, so rewording a
    // condition in the engine means changing it here too.
    const char *failed_condition; // null: the record is valid
  };
  const Case cases[] = {
      {"fresh record", [](cp_options &) {}, nullptr},
      {"sparse never", [](cp_options &x) { x.sparse_mode = SPARSE_NEVER; }, nullptr},
      {"sparse always with reflink auto",
       [](cp_options &x) {
         // SPARSE_ALWAYS is acceptable beside REFLINK_AUTO; only REFLINK_ALWAYS insists on
         // SPARSE_AUTO, as the last row shows.
         x.sparse_mode = SPARSE_ALWAYS;
         x.reflink_mode = REFLINK_AUTO;
       },
       nullptr},
      {"reflink always with sparse auto", [](cp_options &x) { x.reflink_mode = REFLINK_ALWAYS; },
       nullptr},
      {"numbered backups", [](cp_options &x) { x.backup_type = numbered_backups; }, nullptr},
      {"hard link alone", [](cp_options &x) { x.hard_link = true; }, nullptr},
      {"backup type out of range",
       [](cp_options &x) {
         unsigned int four = 4; // not an enumerator, so stored as a number
         // The copy writes as many bytes as an unsigned int has, so it relies on the enumeration
         // being stored in that width.
         memcpy(&x.backup_type, &four, sizeof four);
       },
       "VALID_BACKUP_TYPE (co->backup_type)"},
      {"sparse unused", [](cp_options &x) { x.sparse_mode = SPARSE_UNUSED; },
       "VALID_SPARSE_MODE (co->sparse_mode)"},
      {"sparse out of range", [](cp_options &x) { x.sparse_mode = static_cast<Sparse_type>(4); },
       "VALID_SPARSE_MODE (co->sparse_mode)"},
      {"reflink out of range", [](cp_options &x) { x.reflink_mode = static_cast<Reflink_type>(3); },
       "VALID_REFLINK_MODE (co->reflink_mode)"},
      {"hard and symbolic links", [](cp_options &x) { x.hard_link = x.symbolic_link = true; },
       "!(co->hard_link && co->symbolic_link)"},
      {"reflink always with sparse never",
       [](cp_options &x) {
         // Each of these two values is valid in a row of its own above, so only the condition that
         // looks at both together can fail here.
         x.reflink_mode = REFLINK_ALWAYS;
         x.sparse_mode = SPARSE_NEVER;
       },
       "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cp_options x = valid_record();
    // The change is applied to a record built anew in each round, so no case inherits a setting
    // from the one before it.
    c.change(x);
    if (!c.failed_condition) {
      EXPECT_TRUE(valid_options(&x));
    } else {
      // The message names the condition; the process aborts.
      std::string expected = std::string("Assertion `") + c.failed_condition + "' failed";
      // EXPECT_DEATH reads its text as a regular expression, in which parentheses, stars and the
      // like have a meaning of their own. Each is turned into a dot, which matches any one
      // character: "!(co->hard_link && co->symbolic_link)" becomes "..co->hard_link ..
      // co->symbolic_link.", still specific enough to tell the conditions apart.
      for (char &ch : expected)
        if (strchr("()!&=*+.[]", ch))
          ch = '.';
      // The statement runs in a child process, so the abort ends that child and the loop goes on
      // to the next case.
      EXPECT_DEATH((void)valid_options(&x), expected);
    }
  }
  EXPECT_DEATH((void)valid_options(nullptr), "Assertion `co != NULL' failed");
}

// Defaults alone are not enough to start a copy: a caller has to choose a sparse mode after
// cp_options_default and before valid_options sees the record.
TEST(CpOptions, FreshDefaultIsNotValid) {
  cp_options x;
  cp_options_default(&x);
  EXPECT_DEATH((void)valid_options(&x), "VALID_SPARSE_MODE");
}

// Without the privilege, EPERM and EINVAL are forgiven and EACCES is not; with it, neither of the
// first two is. Each helper must look at its own privilege field, so the other field is given the
// opposite value: for EPERM without chown privileges, a chown_failure_ok that read
// owner_privileges would find true and answer false instead of true.
TEST(CpOptions, FailureOk) {
  struct Case {
    int err;
    bool privileges, ok;
  };
  const Case cases[] = {
      {EPERM, false, true}, {EINVAL, false, true}, {EACCES, false, false},
      {EPERM, true, false}, {EINVAL, true, false}, {0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.err << " " << c.privileges);
    cp_options x = valid_record();
    x.chown_privileges = c.privileges;
    x.owner_privileges = !c.privileges;
    // The helpers take the error from errno, so it is set as the last step before the call, and
    // set again before the second helper because the first check may have changed it.
    errno = c.err;
    EXPECT_EQ(chown_failure_ok(&x), c.ok);
    x.owner_privileges = c.privileges;
    x.chown_privileges = !c.privileges;
    errno = c.err;
    EXPECT_EQ(owner_failure_ok(&x), c.ok);
  }
}

// The umask is read once: later changes are not seen, and reading it
// leaves it as it was.
// The umask is cached once per process, so the case runs in a process of
// its own, where no earlier test can have filled the cache.
TEST(CpOptions, CachedUmask) {
  harness::isolated([] {
    umask(027);
    EXPECT_EQ(cached_umask(), 027u) << "first read";
    // umask cannot report the mask without setting one, so this call does two jobs: its return
    // value shows that the mask was still 027, and its argument leaves the mask at 0, which the
    // next line must not see.
    EXPECT_EQ(umask(0), 027u) << "umask changed by the read";
    EXPECT_EQ(cached_umask(), 027u) << "second read saw the new umask";
  });
}

// Both sets must exist after their init calls, and the destination set must start empty, or a
// first copy could be taken for one to a just-created file. They are allocated for the record and
// released by hand at the end.
TEST(CpOptions, SeenFileSetsAreMade) {
  cp_options x = valid_record();
  dest_info_init(&x);
  src_info_init(&x);
  ASSERT_NE(x.dest_info, nullptr);
  ASSERT_NE(x.src_info, nullptr);
  EXPECT_EQ(hash_get_n_entries(x.dest_info), 0u);
  hash_free(x.dest_info);
  hash_free(x.src_info);
}

} // namespace

namespace {

using harness::file_info;
using harness::list_dir;
using harness::make_dir;
using harness::make_fifo;
using harness::make_symlink;
using harness::read_file;
using harness::read_link;
using harness::write_file;

// The path comes in as a macro from the build. The driver is started with "cp" as its argv[0],
// which is why the expected messages begin with "cp: " and not with the driver's own file name.
const std::string driver = KELVARN_COPY_DRIVER;

// A unix-domain socket bound at PATH (the socket itself is closed again:
// the name stays).
void make_socket(const std::string &path) {
  // Being a void function lets this helper use ASSERT_ macros, but a failed one returns only from
  // the helper. The caller has to look at HasFatalFailure if it must not go on, as run_cases does.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0) << strerror(errno);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The comparison is strict because the copy below takes the terminating null as well: a path
  // exactly as long as sun_path would write one byte past it.
  ASSERT_LT(path.size(), sizeof sa.sun_path);
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int r = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  // The error is saved before close, which may change errno, and the descriptor is closed before
  // the assertion, so a failed bind does not leave it open.
  int err = errno;
  close(fd);
  ASSERT_EQ(r, 0) << path << ": " << strerror(err);
}

// FROM is the existing name and TO the new one. link does not replace anything, so a TO that is
// already there fails the test instead of being overwritten.
void make_link(const std::string &from, const std::string &to) {
  ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << to << ": " << strerror(errno);
}

// Gives everything under ROOT (ROOT included, links themselves) to nobody.
void give_tree_to_nobody(const std::string &root) {
  // With FTW_PHYS the walk reports symbolic links without following them, and lchown changes the
  // link itself, so dangling and looping links are handled like other entries and nothing outside
  // ROOT is touched. A nonzero return stops the walk and becomes the result of nftw, so one check
  // covers both the walk and each change of owner.
  auto give = [](const char *p, const struct stat *, int, FTW *) {
    return lchown(p, harness::nobody_uid, harness::nobody_gid);
  };
  ASSERT_EQ(nftw(root.c_str(), give, 16, FTW_PHYS), 0) << strerror(errno);
}

// Inode numbers are unique only within one file system, hence the comparison of devices too. A
// missing name gives false, so a test that expects false must establish in some other way that
// both names exist.
bool same_file(const std::string &a, const std::string &b) {
  harness::FileInfo x = file_info(a), y = file_info(b);
  return x.exists && y.exists && x.ino == y.ino && x.dev == y.dev;
}

// Replaces every "{shm}" in S by SHM.
std::string expand(std::string s, const std::string &shm) {
  // The marker is five characters long, and the search starts over after each replacement, so SHM
  // must not contain the marker itself. An empty SHM simply drops it: "{shm}/b" would become "/b",
  // at the root. A case that uses the marker must therefore set needs_shm, which keeps it from
  // running without the other directory.
  for (size_t at; (at = s.find("{shm}")) != std::string::npos;)
    s.replace(at, 5, shm);
  return s;
}

// A directory on another file system than the test's own (tmpfs at
// /dev/shm), removed with its contents at the end; "" when there is none.
class OtherDevice {
public:
  // HERE is the directory to differ from. On failure, or when both turn out to be on one file
  // system, path_ stays empty, and callers take that as the sign to leave the case out.
  explicit OtherDevice(const std::string &here) {
    char tmpl[] = "/dev/shm/kelvarn-copy.XXXXXX";
    if (!mkdtemp(tmpl))
      return;
    // mkdtemp creates the directory with mode 0700; this opens it to other users for reading and
    // searching.
    chmod(tmpl, 0755);
    // The test's own directory may itself live on the file system of /dev/shm. A rename between
    // the two would then succeed, and the cross-device cases would test nothing, so the new
    // directory is given up.
    if (file_info(tmpl).dev == file_info(here).dev) {
      rmdir(tmpl);
      return;
    }
    path_ = tmpl;
  }
  // An empty path_ means that no directory is held, and remove_tree must not be called with it.
  ~OtherDevice() {
    if (!path_.empty())
      harness::remove_tree(path_);
  }
  // A copy would hold the same path, and the first of the two to be destroyed would remove the
  // directory under the other.
  OtherDevice(const OtherDevice &) = delete;
  OtherDevice &operator=(const OtherDevice &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// One run of the driver: setup fills the directory, args are passed to the driver, status, out and
// err are compared exactly, and check looks at what is left. The last three members have defaults
// and rows fill members by position, so a row that sets needs_shm has to spell out in and
// as_nobody before it.
struct Case {
  const char *name;
  // Both callbacks get the case's directory and the one on the other file system; the second is
  // empty when there is none.
  std::function<void(const std::string &dir, const std::string &shm)> setup;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  // May be null, for a case whose status and output say all there is to check.
  std::function<void(const std::string &dir, const std::string &shm)> check;
  std::string in = "";
  bool as_nobody = false; // give the directory to nobody and run as nobody
  bool needs_shm = false;
};

// Runs the driver with CWD as its working directory, so relative names in ARGS, and in the
// messages about them, are relative to the test's directory.
harness::Result drive_in(const std::string &cwd, std::vector<std::string> args,
                         const std::string &in = "", bool as_nobody = false) {
  harness::Options opts;
  opts.argv0 = "cp";
  opts.args = std::move(args);
  opts.cwd = cwd;
  // An empty IN leaves the harness's default input in place, so a case cannot use it to ask for an
  // input of zero length. Cases that answer a prompt pass a line such as "n\n".
  if (!in.empty()) {
    opts.in = harness::Input::string;
    opts.in_data = in;
  }
  opts.as_nobody = as_nobody;
  return harness::run(driver, opts);
}

class CopyEngine : public harness::FsTest {
protected:
  // The run takes place in the fixture's single directory, so consecutive calls within a test see
  // the files left by earlier ones; run_cases gives each case a new directory instead.
  harness::Result drive(std::vector<std::string> args, const std::string &in = "",
                        bool as_nobody = false) {
    return drive_in(tmp->path(), std::move(args), in, as_nobody);
  }

  // Each case in a fresh directory of its own.
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Only root can hand files over and switch user. The case is passed over with continue, not
      // a skip, so the rest of the table still runs.
      if (c.as_nobody && !harness::is_root())
        continue;
      harness::TempDir case_dir;
      std::string d = case_dir.path();
      // Declared after case_dir and thus destroyed before it; both go away at the end of each
      // round, so no case sees files from another.
      OtherDevice other(d);
      if (c.needs_shm && other.path().empty())
        continue;
      std::string shm = other.path();
      c.setup(d, shm);
      // An assertion or skip inside a setup returns only from the helper that hit it. Without this
      // check the driver would run on a half-built directory and produce misleading differences.
      // It ends the whole table, not just the case.
      if (HasFatalFailure() || IsSkipped())
        return;
      // This comes after setup so that the files just made change hands too. Root can still do it
      // where setup has removed write permission from a directory, which nobody could not have
      // filled afterwards.
      if (c.as_nobody)
        give_tree_to_nobody(d);
      std::vector<std::string> args;
      // Arguments and expected texts go through the same replacement, so a row can name the random
      // directory on the other file system before it exists.
      for (const std::string &a : c.args)
        args.push_back(expand(a, shm));
      harness::Result r = drive_in(d, args, c.in, c.as_nobody);
      // These checks do not stop the case, so a wrong message is reported together with whatever
      // check then finds in the directory.
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, expand(c.out, shm));
      EXPECT_EQ(r.err, expand(c.err, shm));
      if (c.check)
        c.check(d, shm);
    }
  }
};

// A tree with every kind of entry a non-root user can make: nested
// directories with files, an empty directory, names beginning with dots,
// a fifo, a socket, symbolic links (relative, absolute, dangling, looping)
// and a pair of hard links in different directories.
void make_tree(const std::string &src) {
  // Files and directories are given a variety of modes so that a copy which falls back to a
  // default mode is noticed. The tree must not exist yet, and its path has to be short enough for
  // the socket's address.
  make_dir(src);
  write_file(src + "/a", "alpha\n");
  write_file(src + "/.hidden", "dot\n", 0600);
  write_file(src + "/..dots", "dots\n", 0640);
  make_dir(src + "/sub", 0750);
  write_file(src + "/sub/b", "beta\n", 0755);
  make_dir(src + "/sub/deeper");
  write_file(src + "/sub/deeper/c", std::string(70000, 'c'));
  make_dir(src + "/empty", 0700);
  make_fifo(src + "/fifo", 0640);
  make_socket(src + "/sock");
  make_symlink("a", src + "/rel");
  // This target contains the path of the source tree, so a faithful copy still points into the
  // source and not into the copy. The relative links, such as "../a" in sub, resolve inside
  // whichever tree they are in.
  make_symlink(src + "/sub/b", src + "/abs");
  make_symlink("missing", src + "/dangling");
  // The link names itself, so following it can never reach a file; a copy succeeds only by
  // treating it as a link.
  make_symlink("loop", src + "/loop");
  make_symlink("../a", src + "/sub/up");
  make_link(src + "/a", src + "/sub/a-again");
}

TEST_F(CopyEngine, RecursiveCopyReproducesTheTree) {
  make_tree(path("src"));
  // Taken before the run and used twice: as the pattern the copy must match, and as proof that the
  // source was not altered.
  harness::Snapshot before = harness::snapshot(path("src"));
  harness::Result r = drive({"-r", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Contents, modes, types and link targets arrive; the times are new.
  EXPECT_EQ(harness::diff(before, harness::snapshot(path("dst")), {.mtime = false}), "");
  EXPECT_TREE_UNCHANGED(before, path("src"));
  EXPECT_EQ(read_link(path("dst/abs")), path("src/sub/b"));
  // Without link preservation the two names become two files.
  EXPECT_FALSE(same_file(path("dst/a"), path("dst/sub/a-again")));
}

// The driver gets two pairs of operands in one run. "outside" is copied to "out-copy" first; when
// the walk through src later meets inside, another name of the same file, it must link to
// "out-copy". This shows that the record of copied files lasts from one operand to the next and is
// not kept per tree.
TEST_F(CopyEngine, PreservedLinksAndTimes) {
  make_tree(path("src"));
  // A hard link from outside the tree into it.
  write_file(path("outside"), "out\n");
  make_link(path("outside"), path("src/sub/deeper/inside"));
  // The snapshot follows the extra link so that the source's link counts are final, and this time
  // the comparison includes modification times.
  harness::Snapshot before = harness::snapshot(path("src"));
  harness::Result r =
      drive({"-r", "--preserve=links,mode,timestamps", "outside", "out-copy", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(harness::diff(before, harness::snapshot(path("dst"))), "");
  EXPECT_TRUE(same_file(path("dst/a"), path("dst/sub/a-again")));
  EXPECT_TRUE(same_file(path("out-copy"), path("dst/sub/deeper/inside")));
  // The two names inside dst account for both links, so the copy is linked neither to the source
  // nor to anything else.
  EXPECT_EQ(file_info(path("dst/a")).nlink, 2u);
}

// Twelve files are made, three removed and three added, which leaves twelve. The order of the
// copies is read from the verbose lines and compared through the inode numbers of the sources, not
// through the names.
TEST_F(CopyEngine, EntriesAreVisitedInInodeOrder) {
  make_dir(path("src"));
  for (const char *n : {"m", "b", "x", "a", "q", "c", "z", "k", "e", "t", "d", "w"})
    write_file(path(std::string("src/") + n), n);
  // Freed inodes are reused, so names and inode numbers part ways.
  for (const char *n : {"b", "q", "e"})
    unlink(path(std::string("src/") + n).c_str());
  for (const char *n : {"y", "f", "r"})
    write_file(path(std::string("src/") + n), n);
  harness::Result r = drive({"-r", "-v", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<ino_t> order;
  // The slash keeps out the line for the directory itself, "'src' -> 'dst'", which has no place in
  // the order of its entries.
  const std::string prefix = "'src/";
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = r.out.substr(at, nl - at);
    if (line.rfind(prefix, 0) != 0)
      continue;
    // The name runs from the end of the prefix to the next quote. In "'src/m' -> 'dst/m'" the
    // prefix takes five characters and the quote is at index 6, which leaves the one character
    // "m".
    std::string name = line.substr(prefix.size(), line.find('\'', prefix.size()) - prefix.size());
    order.push_back(file_info(path("src/" + name)).ino);
  }
  // An empty or short list would also count as sorted, so the number of entries is checked first.
  EXPECT_EQ(order.size(), 12u) << r.out;
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << r.out;
}

TEST_F(CopyEngine, DeviceNodesAsRoot) {
  make_dir(path("src"));
  harness::make_device(path("src/null"), S_IFCHR, 1, 3, 0640);
  harness::make_device(path("src/loop"), S_IFBLK, 7, 200, 0600);
  // make_device can skip or fail the test, but that returns only from the helper; without this the
  // driver would run on an incomplete source.
  if (IsSkipped() || HasFatalFailure())
    return;
  harness::Snapshot before = harness::snapshot(path("src"));
  harness::Result r = drive({"-r", "-v", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(harness::diff(before, harness::snapshot(path("dst")), {.mtime = false}), "");
  // A node of the right type could still refer to another device, so its major and minor numbers
  // are compared as well.
  EXPECT_EQ(file_info(path("dst/null")).rdev, makedev(1, 3));
  // One line for the directory and one for each entry, the entries in the
  // order they were visited.
  EXPECT_NE(r.out.find("'src' -> 'dst'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'src/null' -> 'dst/null'\n"), std::string::npos) << r.out;
}

TEST_F(CopyEngine, FollowingLinksInsideTheTree) {
  // A top-level link to a directory, followed only on the command line
  // with --deref=args; every link followed with --deref=always, where a
  // link to an ancestor is refused and the walk goes on.
  make_dir(path("real"));
  write_file(path("real/f"), "f\n");
  make_symlink("f", path("real/lf"));
  make_symlink("real", path("top"));
  // The operand "top" is followed and arrives as a real directory, while lf inside it is not
  // followed and stays a link with the target "f".
  harness::Result r = drive({"-r", "--deref=args", "top", "args"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_info(path("args")).type, S_IFDIR);
  EXPECT_EQ(read_link(path("args/lf")), "f");

  // These two links are added only after the first run, which is expected to succeed. "up" leads
  // back to the directory that contains it, and "dangling" leads nowhere, so with every link
  // followed each must fail in its own way.
  make_symlink(".", path("real/up"));
  make_symlink("gone", path("real/dangling"));
  r = drive({"-r", "--deref=always", "top", "always"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The two failures come in inode order, so compare them as a set.
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.err.substr(at, nl - at));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "cp: cannot copy cyclic symbolic link 'top/up'",
                       "cp: cannot stat 'top/dangling': No such file or directory",
                   }));
  // The same link that stayed a link in the first run is now followed and becomes a regular file.
  // That it is there at all shows that the two failures did not end the walk.
  EXPECT_EQ(file_info(path("always/lf")).type, S_IFREG);
  EXPECT_EQ(read_file(path("always/lf")), "f\n");
  EXPECT_FALSE(file_info(path("always/up")).exists);
}

TEST_F(CopyEngine, DirectoryIntoItself) {
  make_dir(path("d"));
  write_file(path("d/f"), "f\n");
  make_dir(path("d/sub"));
  // The destination lies inside the source, so the walk through d/sub comes upon the directory
  // that the copy has just made. The report line shows that the driver is told of this case
  // separately from the exit status.
  harness::Result r = drive({"-r", "--report", "d", "d/sub/copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "into-self=1 renamed=0\n");
  EXPECT_EQ(r.err, "cp: cannot copy a directory, 'd', into itself, 'd/sub/copy'\n");
  // The copy stops where it would copy itself again.
  EXPECT_EQ(file_info(path("d/sub/copy")).type, S_IFDIR);
  EXPECT_FALSE(file_info(path("d/sub/copy/sub/copy")).exists);
}

// The run is made as nobody because root is not held back by permission bits: it would read the
// locked directory and fill the sealed one without trouble. Root is needed only to hand the tree
// over and to inspect the result.
TEST_F(CopyEngine, EmptyUnreadableAndSealedDirectories) {
  SKIP_UNLESS_ROOT();
  make_dir(path("src"));
  make_dir(path("src/empty"));
  make_dir(path("src/locked"));
  write_file(path("src/locked/f"), "");
  // The file inside has to be made before the mode is taken away. It also means that the missing
  // contents in the copy come from a refused read, not from an empty source.
  ASSERT_EQ(chmod(path("src/locked").c_str(), 0), 0);
  make_dir(path("src/sealed"));
  write_file(path("src/sealed/f"), "f\n");
  ASSERT_EQ(chmod(path("src/sealed").c_str(), 0500), 0);
  give_tree_to_nobody(tmp->path());
  harness::Result r = drive({"-r", "src", "dst"}, "", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The locked directory fails with one message, and the exit status is 1, yet its two siblings
  // are still copied as checked below.
  EXPECT_EQ(r.err, "cp: cannot access 'src/locked': Permission denied\n");
  EXPECT_EQ(list_dir(path("dst/empty")), std::vector<std::string>{});
  // The copy of the unreadable directory was made with owner access, then
  // got the source's mode once its (failed) contents were done.
  harness::FileInfo locked = file_info(path("dst/locked"));
  EXPECT_EQ(locked.type, S_IFDIR);
  EXPECT_EQ(locked.mode, 0u);
  // A directory its owner may not write to is filled first, sealed last.
  EXPECT_EQ(read_file(path("dst/sealed/f")), "f\n");
  EXPECT_EQ(file_info(path("dst/sealed")).mode, 0500u);
}

// Merging into a directory that belongs to someone else: its entries can
// be made (it is writable by all), but its times and mode cannot be set.
TEST_F(CopyEngine, PreservingOnAnotherUsersDirectory) {
  SKIP_UNLESS_ROOT();
  make_dir(path("d"));
  write_file(path("d/f"), "f\n");
  make_dir(path("x"), 0777);
  give_tree_to_nobody(tmp->path());
  // The whole tree was just given to nobody, so x is handed back to root afterwards; in the other
  // order the walk would undo it.
  ASSERT_EQ(lchown(path("x").c_str(), 0, 0), 0);
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The same failure to set times is only reported in the first row, with status 0, and becomes
  // status 1 in the second, where preservation is required. The second row asks for times alone,
  // so no message about permissions is expected there.
  const Row rows[] = {
      {"reported",
       {"-r", "-p", "d", "x"},
       0,
       "cp: preserving times for 'x': Operation not permitted\n"
       "cp: preserving permissions for 'x': Operation not permitted\n"},
      {"required",
       {"-r", "--preserve=timestamps", "--require-preserve", "d", "x"},
       1,
       "cp: preserving times for 'x': Operation not permitted\n"},
  };
  // Both rows work on the same x, so the second run finds f already there from the first and
  // writes over it. The source's contents go into x directly, not into x/d.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    harness::Result r = drive(row.args, "", true);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(read_file(path("x/f")), "f\n");
    EXPECT_EQ(file_info(path("x")).mode, 0777u);
  }
}

// Every diagnostic of the destination checks and of the creation step that
// a branch install never takes can reach, and the quiet outcomes beside
// them.
TEST_F(CopyEngine, DiagnosticsAndOutcomes) {
  // This and the helpers below return callables of the shape that Case expects for setup and
  // check, with the names already filled in. CONTENT is kept as a pointer, so it must outlive the
  // table, as string literals do.
  auto file = [](const std::string &p, const char *content = "new\n") {
    return [p, content](const std::string &d, const std::string &) {
      write_file(d + "/" + p, content);
    };
  };
  // Runs F and then G on the same directories, so G may build on what F made, such as a second
  // link to its file. The result fits std::function again, so calls can be nested to join three
  // steps, and it serves setups and checks alike.
  auto both = [](std::function<void(const std::string &, const std::string &)> f,
                 std::function<void(const std::string &, const std::string &)> g) {
    return [f, g](const std::string &d, const std::string &s) {
      f(d, s);
      g(d, s);
    };
  };
  auto content_is = [](const std::string &p, const std::string &want) {
    return [p, want](const std::string &d, const std::string &) {
      EXPECT_EQ(read_file(d + "/" + p), want) << p;
    };
  };
  auto missing = [](const std::string &p) {
    return [p](const std::string &d, const std::string &) {
      EXPECT_FALSE(file_info(d + "/" + p).exists) << p;
    };
  };
  auto dir_with_file = [](const std::string &p) {
    return [p](const std::string &d, const std::string &) {
      make_dir(d + "/" + p);
      write_file(d + "/" + p + "/f", "f\n");
    };
  };
  auto old_dest = [](const std::string &p) {
    return [p](const std::string &d, const std::string &) {
      write_file(d + "/" + p, "old\n");
      // One thousand seconds after the epoch is older than a source written during the test, so
      // update mode has to copy over it.
      harness::set_times(d + "/" + p, {1000, 0}, {1000, 0});
    };
  };
  auto new_dest = [](const std::string &p) {
    return [p](const std::string &d, const std::string &) {
      write_file(d + "/" + p, "old\n");
      // An hour ahead of the clock keeps the destination newer than a source written moments ago,
      // however coarse the file system's timestamps are.
      timespec future{time(nullptr) + 3600, 0};
      harness::set_times(d + "/" + p, future, future);
    };
  };
  auto no_temporary_left = [](const std::string &d, const std::string &) {
    for (const std::string &n : list_dir(d))
      EXPECT_NE(n.rfind("Qz", 0), 0u) << n;
  };

  // Rows give name, setup, arguments, status, output, errors and check, then optionally input,
  // as_nobody and needs_shm. The driver takes its operands in pairs of source and destination, so
  // a row can copy several files in one run and test what is remembered between them. In the
  // report lines renamed=1 also appears where the options declined the move and the source is
  // still there.
  const std::vector<Case> cases = {
      // Directory sources.
      {"directory without -r",
       dir_with_file("d"),
       {"d", "x"},
       1,
       "",
       "cp: -r not specified; omitting directory 'd'\n",
       missing("x")},
      {"directory in install mode",
       dir_with_file("d"),
       {"--install-mode", "d", "x"},
       1,
       "",
       "cp: omitting directory 'd'\n",
       missing("x")},
      {"directory onto a file",
       both(dir_with_file("d"), file("x")),
       {"-r", "d", "x"},
       1,
       "",
       "cp: cannot overwrite non-directory 'x' with directory 'd'\n",
       content_is("x", "new\n")},
      {"file onto a directory",
       both(file("a"), dir_with_file("d")),
       {"a", "d"},
       1,
       "",
       "cp: cannot overwrite directory 'd' with non-directory\n",
       content_is("d/f", "f\n")},
      {"directory given twice",
       dir_with_file("d"),
       {"-r", "d", "x", "d", "x"},
       0,
       "",
       "cp: warning: source directory 'd' specified more than once\n",
       content_is("x/f", "f\n")},
      {"directory to two places",
       dir_with_file("d"),
       {"-r", "d", "x", "d", "y"},
       1,
       "",
       "cp: will not create hard link 'y' to directory 'x'\n",
       missing("y")},
      {"directory merged without clobbering",
       both(dir_with_file("d"),
            [](const std::string &d, const std::string &) {
              // Only g is new to the destination. With -n the existing f must keep its old text
              // while g is still added, which shows that the option applies to each file and not
              // to the directory as a whole.
              write_file(d + "/d/g", "g\n");
              make_dir(d + "/x");
              write_file(d + "/x/f", "old\n");
            }),
       {"-r", "-n", "d", "x"},
       0,
       "",
       "",
       both(content_is("x/f", "old\n"), content_is("x/g", "g\n"))},
      {"directory into an unwritable one",
       both(dir_with_file("d"),
            [](const std::string &d, const std::string &) { make_dir(d + "/ro", 0555); }),
       {"-r", "d", "ro/d"},
       1,
       "",
       "cp: cannot create directory 'ro/d': Permission denied\n",
       missing("ro/d"),
       "",
       true},

      // Repeated sources and just-created destinations.
      {"file given twice",
       file("a"),
       {"--src-info", "a", "x", "a", "y"},
       0,
       "",
       "cp: warning: source file 'a' specified more than once\n",
       missing("y")},
      {"just-created destination",
       both(both(file("a", "a\n"), file("b", "b\n")),
            [](const std::string &d, const std::string &) { make_dir(d + "/t"); }),
       {"--dest-info", "a", "t/x", "b", "t/x"},
       1,
       "",
       "cp: will not overwrite just-created 't/x' with 'b'\n",
       content_is("t/x", "a\n")},
      {"through a just-created symlink",
       both(file("b"),
            [](const std::string &d, const std::string &) {
              // The first pair puts a copy of the link at t/x, still pointing at the name
              // "elsewhere". Writing the second file to t/x would follow it and create
              // t/elsewhere, so the absence of that file proves that the refusal came before any
              // write.
              make_dir(d + "/t");
              make_symlink("elsewhere", d + "/l");
            }),
       {"--dest-info", "--deref=never", "l", "t/x", "b", "t/x"},
       1,
       "",
       "cp: will not copy 'b' through just-created symlink 't/x'\n",
       missing("t/elsewhere")},
      {"same file",
       file("a"),
       {"a", "./a"},
       1,
       "",
       "cp: a and './a' are the same file\n",
       content_is("a", "new\n")},

      // Moves.
      {"rename",
       file("a"),
       {"-m", "-v", "--report", "a", "b"},
       0,
       "renamed 'a' -> 'b'\ninto-self=0 renamed=1\n",
       "",
       both(missing("a"), content_is("b", "new\n"))},
      {"rename onto a file",
       both(file("a"), old_dest("b")),
       {"-m", "-v", "a", "b"},
       0,
       "renamed 'a' -> 'b'\n",
       "",
       both(missing("a"), content_is("b", "new\n"))},
      {"rename with backup",
       both(file("a"), old_dest("b")),
       {"-m", "-v", "--backup=simple", "a", "b"},
       0,
       "renamed 'a' -> 'b' (backup: 'b~')\n",
       "",
       both(content_is("b", "new\n"), content_is("b~", "old\n"))},
      {"move without clobbering",
       both(file("a"), old_dest("b")),
       {"-m", "-n", "--report", "a", "b"},
       0,
       "into-self=0 renamed=1\n",
       "",
       both(content_is("a", "new\n"), content_is("b", "old\n"))},
      {"move into a missing directory",
       file("a"),
       {"-m", "a", "nodir/b"},
       1,
       "",
       "cp: cannot move 'a' to 'nodir/b': No such file or directory\n",
       content_is("a", "new\n")},
      {"move into a subdirectory of itself",
       dir_with_file("d"),
       {"-m", "-r", "--report", "d", "d/sub"},
       0,
       "into-self=1 renamed=0\n",
       "cp: cannot move 'd' to a subdirectory of itself, 'd/sub'\n",
       content_is("d/f", "f\n")},
      {"move a directory onto a file",
       both(dir_with_file("d"), file("x")),
       {"-m", "-r", "d", "x"},
       1,
       "",
       "cp: cannot overwrite non-directory 'x' with directory 'd'\n",
       content_is("d/f", "f\n")},
      {"move that would destroy its source",
       both(file("f"),
            [](const std::string &d, const std::string &) { make_link(d + "/f", d + "/f~"); }),
       {"-m", "--backup=simple", "f~", "f"},
       1,
       "",
       "cp: backing up 'f' might destroy source;  'f~' not moved\n",
       content_is("f~", "new\n")},
      {"move across file systems",
       both(file("a"),
            [](const std::string &, const std::string &s) { write_file(s + "/b", "old\n"); }),
       {"-m", "-v", "--report", "a", "{shm}/b"},
       0,
       "copied 'a' -> '{shm}/b'\ninto-self=0 renamed=0\n",
       "",
       [](const std::string &d, const std::string &s) {
         // rename cannot cross file systems, so the engine falls back to copying and reports
         // renamed=0.
         EXPECT_EQ(read_file(s + "/b"), "new\n");
         // Removing the source is the caller's business.
         EXPECT_EQ(read_file(d + "/a"), "new\n");
       },
       "",
       false,
       true},
      {"directory across file systems",
       dir_with_file("d"),
       {"-m", "-r", "-v", "d", "{shm}/d"},
       0,
       "created directory '{shm}/d'\ncopied 'd/f' -> '{shm}/d/f'\n",
       "",
       [](const std::string &, const std::string &s) { EXPECT_EQ(read_file(s + "/d/f"), "f\n"); },
       "",
       false,
       true},
      {"directory across file systems onto a full one",
       both(dir_with_file("d"),
            [](const std::string &, const std::string &s) {
              // The file makes the destination directory impossible to remove with a plain rmdir.
              // The move must fail and leave it as it was, rather than merge the source into it.
              make_dir(s + "/d");
              write_file(s + "/d/other", "");
            }),
       {"-m", "-r", "d", "{shm}/d"},
       1,
       "",
       "cp: inter-device move failed: 'd' to '{shm}/d'; unable to remove target: Directory not "
       "empty\n",
       [](const std::string &, const std::string &s) {
         EXPECT_EQ(list_dir(s + "/d"), std::vector<std::string>{"other"});
       },
       "",
       false,
       true},

      // Hard links.
      {"hard link",
       file("a"),
       {"-l", "a", "b"},
       0,
       "",
       "",
       [](const std::string &d, const std::string &) {
         EXPECT_TRUE(same_file(d + "/a", d + "/b"));
       }},
      {"tree of hard links",
       dir_with_file("d"),
       {"-r", "-l", "d", "x"},
       0,
       "",
       "",
       [](const std::string &d, const std::string &) {
         // A directory cannot be given a second hard link, so x is a new directory and only the
         // files below it are linked.
         EXPECT_EQ(file_info(d + "/x").type, S_IFDIR);
         EXPECT_TRUE(same_file(d + "/d/f", d + "/x/f"));
       }},
      {"hard link onto a file",
       both(file("a"), old_dest("b")),
       {"-l", "a", "b"},
       1,
       "",
       "cp: cannot create hard link 'b' to 'a': File exists\n",
       content_is("b", "old\n")},
      {"hard link replacing a file",
       both(file("a"), old_dest("b")),
       {"-l", "-f", "-v", "a", "b"},
       0,
       "'a' -> 'b'\n",
       "",
       [no_temporary_left](const std::string &d, const std::string &s) {
         // link refuses a name that is taken, as the row above shows without -f. With -f the old
         // file must give way, and the directory is searched for temporary names that might have
         // been left behind.
         EXPECT_TRUE(same_file(d + "/a", d + "/b"));
         no_temporary_left(d, s);
       }},
      {"hard link that already exists",
       both(file("a"),
            [](const std::string &d, const std::string &) { make_link(d + "/a", d + "/b"); }),
       {"-l", "a", "b"},
       0,
       "",
       "",
       [](const std::string &d, const std::string &) {
         // No -f is needed here although b exists, because it is already another name of a.
         EXPECT_TRUE(same_file(d + "/a", d + "/b"));
       }},

      // Symbolic links.
      {"symbolic link",
       file("a"),
       {"-s", "a", "b"},
       0,
       "",
       "",
       [](const std::string &d, const std::string &) { EXPECT_EQ(read_link(d + "/b"), "a"); }},
      {"relative symbolic link elsewhere",
       both(file("a"), [](const std::string &d, const std::string &) { make_dir(d + "/sub"); }),
       {"-s", "a", "sub/b"},
       1,
       "",
       "cp: sub/b: can make relative symbolic links only in current directory\n",
       missing("sub/b")},
      {"symbolic link onto a file",
       both(file("a"), old_dest("b")),
       {"-s", "a", "b"},
       1,
       "",
       "cp: cannot create symbolic link 'b' to 'a': File exists\n",
       content_is("b", "old\n")},
      {"symbolic link replacing a file",
       both(file("a"), old_dest("b")),
       {"-s", "-f", "a", "b"},
       0,
       "",
       "",
       [no_temporary_left](const std::string &d, const std::string &s) {
         EXPECT_EQ(read_link(d + "/b"), "a");
         no_temporary_left(d, s);
       }},

      // Special files and links copied as what they are.
      {"fifo into a missing directory",
       [](const std::string &d, const std::string &) { make_fifo(d + "/p"); },
       {"--deref=never", "p", "nodir/p"},
       1,
       "",
       "cp: cannot create fifo 'nodir/p': No such file or directory\n",
       nullptr},
      {"socket into a missing directory",
       [](const std::string &d, const std::string &) { make_socket(d + "/s"); },
       {"--deref=never", "s", "nodir/s"},
       1,
       "",
       "cp: cannot create special file 'nodir/s': No such file or directory\n",
       nullptr},
      {"link into a missing directory",
       [](const std::string &d, const std::string &) { make_symlink("t", d + "/l"); },
       {"--deref=never", "l", "nodir/l"},
       1,
       "",
       "cp: cannot create symbolic link 'nodir/l': No such file or directory\n",
       nullptr},
      {"link over a file in an unwritable directory",
       [](const std::string &d, const std::string &) {
         make_symlink("t", d + "/l");
         make_dir(d + "/ro");
         write_file(d + "/ro/x", "old\n");
         // Removing a file needs write permission on its directory, not on the file. The mode is
         // therefore changed only after x has been written, and the case runs as nobody so that it
         // takes effect.
         chmod((d + "/ro").c_str(), 0555);
       },
       {"--deref=never", "l", "ro/x"},
       1,
       "",
       "cp: cannot remove 'ro/x': Permission denied\n",
       content_is("ro/x", "old\n"),
       "",
       true},

      // Prompts.
      {"overwrite declined",
       both(file("a"), old_dest("b")),
       {"-i", "a", "b"},
       0,
       "",
       "cp: overwrite 'b'? ",
       content_is("b", "old\n"),
       "n\n"},
      {"overwrite accepted",
       both(file("a"), old_dest("b")),
       {"-i", "a", "b"},
       0,
       "",
       "cp: overwrite 'b'? ",
       content_is("b", "new\n"),
       "y\n"},
      {"unwritable destination",
       both(file("a"),
            [](const std::string &d, const std::string &) { write_file(d + "/b", "old\n", 0444); }),
       {"-i", "a", "b"},
       0,
       "",
       "cp: unwritable 'b' (mode 0444, r--r--r--); try anyway? ",
       content_is("b", "old\n"),
       "n\n",
       true},
      {"unwritable destination of a move from a terminal",
       both(file("a"),
            [](const std::string &d, const std::string &) { write_file(d + "/b", "old\n", 0444); }),
       {"-m", "--stdin-tty", "a", "b"},
       0,
       "",
       "cp: replace 'b', overriding mode 0444 (r--r--r--)? ",
       both(content_is("a", "new\n"), content_is("b", "old\n")),
       "n\n",
       true},
      {"no clobbering",
       both(file("a"), old_dest("b")),
       {"-n", "a", "b"},
       0,
       "",
       "",
       content_is("b", "old\n")},

      // Update mode.
      {"update over an older file",
       both(file("a"), old_dest("b")),
       {"-u", "a", "b"},
       0,
       "",
       "",
       content_is("b", "new\n")},
      {"update over a newer file",
       both(file("a"), new_dest("b")),
       {"-u", "--report", "a", "b"},
       0,
       "into-self=0 renamed=1\n",
       "",
       content_is("b", "old\n")},
      {"update links a newer file to the earlier copy",
       both(file("a"), new_dest("y")),
       {"-u", "-v", "--preserve=links", "a", "x", "a", "y"},
       0,
       "'a' -> 'x'\nremoved 'y'\n",
       "",
       [](const std::string &d, const std::string &) {
         // y is newer than a, so update mode alone would leave it. But a was already copied to x
         // in this run and links are preserved, so y is removed and becomes a link to x.
         EXPECT_TRUE(same_file(d + "/x", d + "/y"));
       }},

      // Hard links among the sources.
      {"hard links among sources",
       both(file("a"),
            [](const std::string &d, const std::string &) { make_link(d + "/a", d + "/b"); }),
       {"--preserve=links", "a", "x", "b", "y"},
       0,
       "",
       "",
       [](const std::string &d, const std::string &) {
         // The two copies share a file with each other because their sources did, but not with the
         // sources; a hard link to a would satisfy the first check alone.
         EXPECT_TRUE(same_file(d + "/x", d + "/y"));
         EXPECT_FALSE(same_file(d + "/a", d + "/x"));
       }},
  };
  run_cases(cases);
}

// The status of a source that was never examined must not be used: a move
// that the options decline, and a rename that succeeded for the last
// operand.  Run under valgrind, which sees a read of uninitialised memory
// that the sanitizers do not.
TEST_F(CopyEngine, UnexaminedSourceIsNotUsed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
  if (system("command -v valgrind >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "valgrind is missing";
  write_file(path("a"), "a\n");
  write_file(path("b"), "b\n");
  write_file(path("c"), "c\n");
  struct Row {
    const char *name;
    std::vector<std::string> args;
  };
  // The rows share one directory and use different files, so the first cannot disturb the second.
  // What they left behind is checked once, after the loop.
  const Row rows[] = {
      {"declined move", {"-m", "-n", "-u", "--src-info", "a", "b"}},
      {"last renamed file", {"-m", "-v", "--src-info", "--last-file", "c", "d"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    harness::Options opts;
    opts.argv0 = "valgrind";
    // Valgrind normally passes on the exit status of the program it runs, even when it has found
    // errors. The error code 99 makes such a finding visible as a status that differs from the
    // driver's own 0 and 1. The driver and its arguments must come after valgrind's options.
    opts.args = {"-q", "--error-exitcode=99", "--leak-check=no", driver};
    opts.args.insert(opts.args.end(), row.args.begin(), row.args.end());
    opts.cwd = tmp->path();
    // Programs run many times slower under valgrind, so the limit is set generously.
    opts.timeout_seconds = 120;
    harness::Result r = harness::run("/usr/bin/valgrind", opts);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The declined move must leave its destination alone, while the rename in the second row must
  // have taken place; this shows that both runs went down the intended branch.
  EXPECT_EQ(read_file(path("b")), "b\n");
  EXPECT_EQ(read_file(path("d")), "c\n");
}

// Copies and moves that meet a mount inside the tree, each in a private
// mount namespace of the driver's own, so the mounts vanish with it.
TEST_F(CopyEngine, MountsInsideTheTree) {
  SKIP_UNLESS_ROOT();
  // The attempt is made in a child so that the test process itself stays in the namespace it
  // started in.
  if (harness::in_child(
          []() -> std::string { return unshare(CLONE_NEWNS) == 0 ? "" : strerror(errno); }) != "")
    GTEST_SKIP() << "no mount namespaces";
  make_dir(path("src"));
  write_file(path("src/f"), "f\n");
  make_dir(path("src/sub"));
  make_dir(path("src/sub/loop"));
  make_dir(path("src/mnt"));
  std::string src = path("src");
  // Returns the step that the driver's process runs just before it executes the driver. It takes
  // BIND as an argument because the rows need one of two layouts, and holds its own copy of the
  // path.
  auto in_namespace = [src](bool bind) {
    return [src, bind] {
      // A new namespace starts with copies of the old mounts, which may still pass changes on to
      // the originals. Making everything below the root private first keeps the mounts made next
      // from appearing outside.
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        harness::child_fail("private mount namespace");
      if (bind) {
        // The tree contains itself: src/sub/loop is src again.
        if (mount(src.c_str(), (src + "/sub/loop").c_str(), nullptr, MS_BIND, nullptr) != 0)
          harness::child_fail("bind mount");
      } else {
        if (mount("tmpfs", (src + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
          harness::child_fail("tmpfs");
        // The file is created after the mount, so it exists only on the tmpfs and in this
        // namespace; seen from the test process, src/mnt stays empty.
        int fd = open((src + "/mnt/inside").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
          harness::child_fail("file on tmpfs");
        close(fd);
      }
    };
  };
  struct Row {
    const char *name;
    bool bind;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The same bind mount is refused in two ways: as a directory already copied in this run when
  // links are not followed, and as a cycle when they are. The last two rows differ only in -x and
  // have the tmpfs mounted instead.
  const Row rows[] = {
      {"bind-mount cycle",
       true,
       {"-r", "src", "never"},
       1,
       "cp: will not create hard link 'never/sub/loop' to directory 'never'\n"},
      {"bind-mount cycle followed",
       true,
       {"-r", "--deref=always", "src", "always"},
       1,
       "cp: cannot copy cyclic symbolic link 'src/sub/loop'\n"},
      {"one file system", false, {"-r", "-x", "src", "onefs"}, 0, ""},
      {"every file system", false, {"-r", "src", "allfs"}, 0, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    harness::Options opts;
    opts.argv0 = "cp";
    opts.args = row.args;
    opts.cwd = tmp->path();
    // The step runs anew for each row, and its mounts end with the driver, so each row starts from
    // the plain source tree.
    opts.before_exec = in_namespace(row.bind);
    harness::Result r = harness::run(driver, opts);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_EQ(read_file(path("never/f")), "f\n");
  // The refused directory must not be left behind empty in the copy, and f, checked above, shows
  // that the rest of the tree was still copied.
  EXPECT_EQ(list_dir(path("never/sub")), std::vector<std::string>{});
  EXPECT_EQ(list_dir(path("always/sub")), std::vector<std::string>{});
  // The mount point is made but left empty on one file system only.
  EXPECT_EQ(list_dir(path("onefs/mnt")), std::vector<std::string>{});
  // Finding the file here confirms that the tmpfs was really mounted and readable, without which
  // the empty directory of the -x run would prove nothing.
  EXPECT_EQ(list_dir(path("allfs/mnt")), std::vector<std::string>{"inside"});
  EXPECT_EQ(read_file(path("onefs/f")), "f\n");
}

} // namespace
