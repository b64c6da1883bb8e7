// Security-context support against the test double of libselinux
// (tests/fixtures/fake-selinux), which keeps contexts in the
// security.selinux attribute: root only.  The double is loaded by its path
// before anything asks for "libselinux.so.1", so the on-demand loader finds
// it under that name.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "getfilecon.hpp"
#include "selinux-dl.hpp"
#include "selinux.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

namespace {

// Whether the library behind the sel_ functions is the double.
bool double_loaded() {
  void *h = dlopen("libselinux.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!h)
    h = dlopen(KELVARN_FAKE_SELINUX_DIR "/libselinux.so.1", RTLD_NOW | RTLD_GLOBAL);
  return h && dlsym(h, "fake_selinux");
}

std::string context_of(const std::string &path) {
  char buf[512];
  ssize_t n = lgetxattr(path.c_str(), "security.selinux", buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, n > 0 && !buf[n - 1] ? n - 1 : n);
}

void label(const std::string &path, const std::string &con, bool with_nul = true) {
  ASSERT_EQ(lsetxattr(path.c_str(), "security.selinux", con.c_str(), con.size() + with_nul, 0), 0)
      << path << ": " << strerror(errno);
}

std::string fscreate() {
  char *con = nullptr;
  if (sel_getfscreatecon(&con) < 0)
    return "(error)";
  std::string s = con ? con : "(none)";
  sel_freecon(con);
  return s;
}

class SelinuxDouble : public harness::FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    SKIP_UNLESS_ROOT();
    if (!double_loaded())
      GTEST_SKIP() << "another libselinux was loaded first";
    root = tmp->path();
    if (setxattr(root.c_str(), "security.selinux", "a:b:c", 6, 0) != 0)
      GTEST_SKIP() << "no security attributes here: " << strerror(errno);
    label(root, "system_u:object_r:tmp_t:s0");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    label(path("dir"), "system_u:object_r:dir_t:s1");
    harness::write_file(path("contexts"),
                        "*/dir/none <<none>>\n" + root + "/dir* system_u:object_r:bin_t:s0\n");
    setenv("FAKE_SELINUX_CONTEXTS", path("contexts").c_str(), 1);
    unsetenv("FAKE_SELINUX_FAIL");
    ASSERT_EQ(sel_setfscreatecon(nullptr), 0);
  }
  void TearDown() override {
    unsetenv("FAKE_SELINUX_CONTEXTS");
    unsetenv("FAKE_SELINUX_FAIL");
    FsTest::TearDown();
  }
  std::string root;
};

TEST_F(SelinuxDouble, ReadersMapEmptyAndUnlabeled) {
  struct Case {
    const char *value; // null: no attribute
    size_t size;
    int result, err;
  };
  const Case cases[] = {
      {"u:r:t:s0", 9, 9, 0},  {"unlabeled", 10, -1, ENODATA},
      {"unlabeled", 9, 9, 0}, // without its NUL it is another length
      {"", 0, -1, ENOTSUP},   {nullptr, 0, -1, ENODATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    std::string f = path("f");
    harness::write_file(f, "");
    if (c.value) {
      ASSERT_EQ(setxattr(f.c_str(), "security.selinux", c.value, c.size, 0), 0);
    }
    int fd = open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int which = 0; which < 3; which++) {
      char *con = reinterpret_cast<char *>(1);
      errno = 0;
      int r = which == 0   ? rpl_getfilecon(f.c_str(), &con)
              : which == 1 ? rpl_lgetfilecon(f.c_str(), &con)
                           : rpl_fgetfilecon(fd, &con);
      EXPECT_EQ(r, c.result) << which;
      if (r < 0) {
        EXPECT_EQ(errno, c.err) << which;
        if (c.err == ENODATA && c.value) {
          EXPECT_EQ(con, nullptr);
        }
      } else {
        sel_freecon(con);
      }
    }
    close(fd);
    unlink(f.c_str());
  }
}

TEST_F(SelinuxDouble, DefaultconTakesThePolicyTypeAndTheComputedRest) {
  ASSERT_EQ(defaultcon(path("dir/new").c_str(), S_IFREG | 0644), 0) << strerror(errno);
  // The process's user, object_r, and the directory's range; the type from
  // the file contexts.
  EXPECT_EQ(fscreate(), "unconfined_u:object_r:bin_t:s1");

  // A relative name is taken against the working directory, also when its
  // last component does not exist.
  ASSERT_EQ(sel_setfscreatecon(nullptr), 0);
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(path("dir").c_str()), 0);
  int r = defaultcon("../dir/./missing", S_IFDIR);
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_EQ(r, 0) << strerror(errno);
  EXPECT_EQ(fscreate(), "unconfined_u:object_r:bin_t:s1");

  // No entry in the file contexts: ENODATA, not ENOENT.
  errno = 0;
  EXPECT_EQ(defaultcon(path("elsewhere").c_str(), S_IFREG), -1);
  EXPECT_EQ(errno, ENODATA);

  // Each step's failure is returned with its errno.
  for (const char *fail : {"getcon=13", "security_compute_create=22", "context_type_set=12",
                           "matchpathcon=5", "getfilecon=95"}) {
    SCOPED_TRACE(fail);
    setenv("FAKE_SELINUX_FAIL", fail, 1);
    errno = 0;
    EXPECT_EQ(defaultcon(path("dir/new").c_str(), S_IFREG), -1);
    EXPECT_EQ(errno, atoi(strchr(fail, '=') + 1));
  }
}

TEST_F(SelinuxDouble, RestoreconKeepsUserRoleRangeAndSetsTheType) {
  harness::write_file(path("dir/f"), "x");
  label(path("dir/f"), "alice_u:alice_r:old_t:s0:c1");
  ASSERT_EQ(symlink("f", path("dir/l").c_str()), 0);
  label(path("dir/l"), "bob_u:bob_r:link_t:s2");
  ASSERT_EQ(mkfifo(path("dir/fifo").c_str(), 0644), 0);
  label(path("dir/fifo"), "carol_u:carol_r:fifo_t:s0");

  EXPECT_TRUE(restorecon(path("dir/f").c_str(), false, false)) << strerror(errno);
  EXPECT_EQ(context_of(path("dir/f")), "alice_u:alice_r:bin_t:s0:c1");

  // A symbolic link is relabelled itself; its target stays.
  label(path("dir/f"), "alice_u:alice_r:old_t:s0");
  EXPECT_TRUE(restorecon(path("dir/l").c_str(), false, false)) << strerror(errno);
  EXPECT_EQ(context_of(path("dir/l")), "bob_u:bob_r:bin_t:s2");
  EXPECT_EQ(context_of(path("dir/f")), "alice_u:alice_r:old_t:s0");

  // A FIFO with no writer does not block the relabel.
  std::string fifo = path("dir/fifo");
  std::string failure = harness::in_child([fifo] {
    alarm(10);
    if (!restorecon(fifo.c_str(), false, false))
      return std::string("restorecon failed: ") + strerror(errno);
    return std::string();
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(context_of(fifo), "carol_u:carol_r:bin_t:s0");

  // An unlabeled file, no policy entry and a missing file all fail.
  harness::write_file(path("dir/plain"), "x");
  errno = 0;
  EXPECT_FALSE(restorecon(path("dir/plain").c_str(), false, false));
  EXPECT_EQ(errno, ENODATA);
  harness::write_file(path("other"), "x");
  label(path("other"), "u:r:t:s0");
  errno = 0;
  EXPECT_FALSE(restorecon(path("other").c_str(), false, false));
  EXPECT_EQ(errno, ENODATA);
  errno = 0;
  EXPECT_FALSE(restorecon(path("dir/missing").c_str(), false, false));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SelinuxDouble, RestoreconLocalAppliesTheCreationContext) {
  harness::write_file(path("dir/f"), "x");
  label(path("dir/f"), "alice_u:alice_r:old_t:s0");
  errno = 0;
  EXPECT_FALSE(restorecon(path("dir/f").c_str(), false, true));
  EXPECT_EQ(errno, ENODATA);
  ASSERT_EQ(sel_setfscreatecon("p_u:p_r:p_t:s3"), 0);
  EXPECT_TRUE(restorecon(path("dir/f").c_str(), false, true)) << strerror(errno);
  EXPECT_EQ(context_of(path("dir/f")), "p_u:p_r:p_t:s3");
}

// The recursive relabel visits the whole tree, a FIFO without a writer
// included, follows no link, and goes on past a file it cannot relabel.
TEST_F(SelinuxDouble, RestoreconRecursive) {
  ASSERT_EQ(mkdir(path("dir/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("dir/a/b").c_str(), 0755), 0);
  harness::write_file(path("dir/a/b/f"), "x");
  ASSERT_EQ(mkfifo(path("dir/a/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(root.c_str(), path("dir/a/up").c_str()), 0);
  for (const char *name : {"dir", "dir/a", "dir/a/b", "dir/a/b/f", "dir/a/fifo", "dir/a/up"})
    label(path(name), std::string("u_") + name[strlen(name) - 1] + ":r:old_t:s0");
  label(root, "system_u:object_r:tmp_t:s0");

  std::string top = path("dir");
  std::string failure = harness::in_child([top] {
    alarm(10);
    return restorecon(top.c_str(), true, false) ? std::string()
                                                : std::string("failed: ") + strerror(errno);
  });
  EXPECT_EQ(failure, "");
  for (const char *name : {"dir", "dir/a", "dir/a/b", "dir/a/b/f", "dir/a/fifo", "dir/a/up"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(context_of(path(name)), std::string("u_") + name[strlen(name) - 1] + ":r:bin_t:s0");
  }
  // The link's target (the test's directory) was not walked.
  EXPECT_EQ(context_of(root), "system_u:object_r:tmp_t:s0");

  // An unlabeled file fails the whole, and the rest is still relabelled.
  harness::write_file(path("dir/a/plain"), "x");
  label(path("dir/a/b/f"), "u_f:r:old_t:s0");
  failure = harness::in_child([top] {
    return restorecon(top.c_str(), true, false) ? std::string("succeeded") : std::string();
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(context_of(path("dir/a/b/f")), "u_f:r:bin_t:s0");
}

} // namespace
