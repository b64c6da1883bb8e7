#include "randint.hpp"
#include "randread.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/fs.hpp"

namespace {

// Every explicit_bzero of this binary passes through here (the definitions
// below take the C library's place), so the tests can see what is wiped
// and whether the watched descriptor was still open at that moment.
struct Wipe {
  const void *p;
  size_t n;
  bool watched_open;
};
Wipe wipes[32];
int n_wipes;
int watched_fd = -1;

void clear_wipes() {
  n_wipes = 0;
  watched_fd = -1;
}

// The descriptor the next open will return.
int next_fd() {
  int fd = fcntl(0, F_DUPFD, 3);
  close(fd);
  return fd;
}

void record_wipe(void *p, size_t n) {
  if (n_wipes < 32)
    wipes[n_wipes++] = {p, n, watched_fd >= 0 && fcntl(watched_fd, F_GETFD) != -1};
  auto *q = static_cast<volatile unsigned char *>(p);
  for (size_t i = 0; i < n; i++)
    q[i] = 0;
}

} // namespace

// Both names a wipe may reach the C library by: a fortified build calls
// the checking entry point.  The functions are named apart from the C
// library's declarations (which a fortified build defines inline) and
// given its symbols.
extern "C" void wipe_hook(void *p, size_t n) noexcept __asm__("explicit_bzero");
extern "C" void wipe_hook(void *p, size_t n) noexcept {
  record_wipe(p, n);
}
extern "C" void wipe_chk_hook(void *p, size_t n, size_t) noexcept __asm__("__explicit_bzero_chk");
extern "C" void wipe_chk_hook(void *p, size_t n, size_t) noexcept {
  record_wipe(p, n);
}

namespace {

class Randread : public harness::FsTest {};

TEST_F(Randread, FileSourceClosesBeforeWiping) {
  std::string name = path("bytes");
  std::string data;
  for (int i = 0; i < 10000; i++)
    data += static_cast<char>(i * 7);
  harness::write_file(name, data);
  clear_wipes();
  int fd = next_fd();
  randread_source *s = randread_new(name.c_str(), data.size());
  ASSERT_NE(s, nullptr);
  ASSERT_NE(fcntl(fd, F_GETFD), -1);
  watched_fd = fd;
  std::string got(data.size(), '\0');
  // Pieces that straddle the stream's buffer.
  size_t off = 0;
  for (size_t piece : {1, 4095, 4097, 100, 1707}) {
    randread(s, &got[off], piece);
    off += piece;
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(randread_free(s), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  ASSERT_EQ(n_wipes, 1);
  EXPECT_EQ(wipes[0].p, static_cast<void *>(s));
  EXPECT_GE(wipes[0].n, 4096u);
  EXPECT_FALSE(wipes[0].watched_open);
}

TEST_F(Randread, GeneratorRecordsAreWiped) {
  clear_wipes();
  randint_source *s = randint_all_new(nullptr, 6);
  ASSERT_NE(s, nullptr);
  void *bytes = randint_get_source(s);
  (void)randint_genmax(s, 61);
  EXPECT_EQ(randint_all_free(s), 0);
  ASSERT_EQ(n_wipes, 2);
  EXPECT_EQ(wipes[0].p, bytes);
  EXPECT_GE(wipes[0].n, 2048u + 256 * 8);
  EXPECT_EQ(wipes[1].p, static_cast<void *>(s));
  EXPECT_EQ(wipes[1].n, 3 * sizeof(randint));
}

// Reads of every size and alignment, through the buffer and straight into
// the caller's memory; the bytes look uniform.
TEST(RandreadGenerator, AnySizeAndAlignment) {
  randread_source *s = randread_new(nullptr, 2048);
  ASSERT_NE(s, nullptr);
  std::vector<long> counts(256);
  alignas(8) unsigned char buf[3 * 2048 + 16];
  long total = 0;
  for (size_t size : {1, 7, 2047, 2048, 2049, 4096, 6144}) {
    for (size_t offset : {0, 1, 8}) {
      memset(buf, 0xAA, sizeof buf);
      randread(s, buf + offset, size);
      // Nothing outside the piece is touched.
      for (size_t i = 0; i < offset; i++)
        ASSERT_EQ(buf[i], 0xAA);
      for (size_t i = offset + size; i < sizeof buf && i < offset + size + 8; i++)
        ASSERT_EQ(buf[i], 0xAA);
      for (size_t i = 0; i < size; i++)
        counts[buf[offset + i]]++;
      total += static_cast<long>(size);
    }
  }
  double expected = static_cast<double>(total) / 256, chi = 0;
  for (long c : counts)
    chi += (c - expected) * (c - expected) / expected;
  // 255 degrees of freedom: above 400 has a probability below 1e-8.
  EXPECT_LT(chi, 400.0);
  EXPECT_EQ(randread_free(s), 0);
}

TEST_F(Randread, ShortFileEndsTheProcess) {
  std::string name = path("short");
  harness::write_file(name, "abc");
  EXPECT_EXIT(
      {
        randread_source *s = randread_new(name.c_str(), 16);
        char buf[16];
        randread(s, buf, sizeof buf);
      },
      testing::ExitedWithCode(1), "short.{0,3}: end of file\n$");
  EXPECT_EXIT(
      {
        randread_source *s = randread_new(name.c_str(), 16);
        randread_set_handler_arg(s, nullptr);
        char buf[16];
        randread(s, buf, sizeof buf);
      },
      testing::KilledBySignal(SIGABRT), "");
  // A directory cannot be read: a read error with its reason.
  EXPECT_EXIT(
      {
        randread_source *s = randread_new(tmp->path().c_str(), 16);
        char buf[16];
        randread(s, buf, sizeof buf);
      },
      testing::ExitedWithCode(1), "read error: Is a directory\n$");
  errno = 0;
  EXPECT_EQ(randread_new(path("missing").c_str(), 16), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

} // namespace
