/*
 * Checks the making of names from XXXXXX templates, first with callbacks that only pretend to
 * claim a name and then with real files and directories. A shared Calls object, passed through the
 * void pointer, tells a callback how to fail and collects how often it was called and which
 * characters it was offered. Returning -1 with EEXIST asks for another name; another errno, or a
 * result of 0 or more, ends the search.
 */
#include "tempname.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/fs.hpp"

namespace {

constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

struct Calls {
  long n = 0;
  int fail_errno = EEXIST;
  std::vector<long> freq = std::vector<long>(256);
  size_t from = 0, count = 0;
};

int refuse(char *tmpl, void *arg) {
  auto c = static_cast<Calls *>(arg);
  c->n++;
  for (size_t i = c->from; i < c->from + c->count; i++)
    c->freq[static_cast<unsigned char>(tmpl[i])]++;
  errno = c->fail_errno;
  return -1;
}

int accept_third(char *, void *arg) {
  auto c = static_cast<Calls *>(arg);
  if (++c->n < 3) {
    errno = EEXIST;
    return -1;
  }
  errno = EIO; // a claim may leave errno changed; the caller's comes back
  return 7;
}

TEST(Tempname, BadTemplates) {
  struct Row {
    const char *tmpl;
    int suffixlen;
    size_t xs;
  };
  // In turn: five X where six are wanted, twice; a suffix of 3 that eats the last X of
  // "abcXXXXXXsu"; a suffix of 2 that makes 8 characters necessary where there are 7; a negative
  // suffix. The callback must not run and the template must stay as it was.
  const Row rows[] = {
      {"fooXXXXX", 0, 6}, {"XXXXX", 0, 6},   {"abcXXXXXXsu", 3, 6},
      {"XXXXXXs", 2, 6},  {"XXXXXX", -1, 6},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.tmpl);
    std::string t = r.tmpl;
    Calls c;
    errno = 0;
    EXPECT_EQ(try_tempname_len(t.data(), r.suffixlen, &c, refuse, r.xs), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(c.n, 0);
    EXPECT_EQ(t, r.tmpl);
  }
}

TEST(Tempname, OnlyTheXChangeAndErrnoComesBack) {
  std::string t = "abcXXXXXXsuf";
  Calls c;
  // accept_third sets EEXIST and EIO, so finding ENOTTY afterwards means that it was put back.
  errno = ENOTTY;
  EXPECT_EQ(try_tempname_len(t.data(), 3, &c, accept_third, 6), 7);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(c.n, 3);
  EXPECT_EQ(t.substr(0, 3), "abc");
  EXPECT_EQ(t.substr(9), "suf");
  for (size_t i = 3; i < 9; i++)
    EXPECT_NE(strchr(letters, t[i]), nullptr) << t;
}

// Every name taken: exactly 238328 tries.  The characters of all those
// names are the 62 letters, equally often.
TEST(Tempname, GivesUpAfterEveryAttemptAndLettersAreUniform) {
  // The letters start at index 1, after the p, and 238328 is 62 * 62 * 62.
  std::string t = "pXXXXXX";
  Calls c;
  c.from = 1;
  c.count = 6;
  errno = 0;
  EXPECT_EQ(try_tempname(t.data(), 0, &c, refuse), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(c.n, 238328);
  long total = 238328L * 6;
  double expected = static_cast<double>(total) / 62, chi = 0;
  for (int ch = 0; ch < 256; ch++) {
    // strchr also finds the ending null byte, so character 0 has to be ruled out by hand.
    bool allowed = ch != 0 && strchr(letters, ch) != nullptr;
    if (!allowed) {
      EXPECT_EQ(c.freq[ch], 0) << ch;
      continue;
    }
    chi += (c.freq[ch] - expected) * (c.freq[ch] - expected) / expected;
  }
  // 61 degrees of freedom: above 135 has a probability below 1e-7.
  EXPECT_LT(chi, 135.0);
}

TEST(Tempname, OtherErrorsStopAtOnce) {
  std::string t = "XXXXXX";
  Calls c;
  c.fail_errno = EACCES;
  EXPECT_EQ(try_tempname_len(t.data(), 0, &c, refuse, 6), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(c.n, 1);
}

class GenTempname : public harness::FsTest {};

TEST_F(GenTempname, EachKind) {
  std::string f = path("fileXXXXXX");
  int fd = gen_tempname(f.data(), 0, O_WRONLY | O_CLOEXEC, GT_FILE);
  ASSERT_GE(fd, 0);
  // The access mode asked for is replaced: O_WRONLY goes in and O_RDWR comes out, while O_CLOEXEC
  // is kept.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  harness::FileInfo fi = harness::file_info(f);
  EXPECT_EQ(fi.type, S_IFREG);
  EXPECT_EQ(fi.mode, 0600u);

  std::string d = path("dirXXXXXX.d");
  ASSERT_EQ(gen_tempname_len(d.data(), 2, 0, GT_DIR, 6), 0);
  EXPECT_EQ(harness::file_info(d).type, S_IFDIR);
  EXPECT_EQ(harness::file_info(d).mode, 0700u);
  EXPECT_EQ(d.substr(d.size() - 2), ".d");

  std::string n = path("noneXXXXXX");
  ASSERT_EQ(gen_tempname(n.data(), 0, 0, GT_NOCREATE), 0);
  EXPECT_FALSE(harness::file_info(n).exists);
  EXPECT_NE(n, path("noneXXXXXX"));

  // A template in a missing directory: the claim's own error.
  std::string m = path("missing/XXXXXX");
  EXPECT_EQ(gen_tempname(m.data(), 0, 0, GT_FILE), -1);
  EXPECT_EQ(errno, ENOENT);
}

} // namespace
