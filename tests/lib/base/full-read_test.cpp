/*
 * Checks that full_read keeps reading until the buffer is full, the input ends or a read fails,
 * and that errno tells the last two apart: 0 at end of file, the error otherwise.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "full-read.hpp"
#include "support/fs.hpp"

namespace {

class FullRead : public harness::FsTest {};

TEST_F(FullRead, StopsAtEndOfFileWithErrnoZero) {
  harness::write_file(path("four"), "abcd");
  int fd = open(path("four").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[10];
  // Set beforehand so that the 0 below must come from full_read.
  errno = EIO;
  EXPECT_EQ(full_read(fd, buf, sizeof buf), 4u);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  close(fd);
}

TEST_F(FullRead, GathersShortReads) {
  // Each read of a sequenced-packet socket returns at most one packet.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  for (const char *packet : {"ab", "cd", "ef"})
    ASSERT_EQ(write(sv[1], packet, 2), 2);
  // Makes the reader see end of file once the queued packets are gone.
  shutdown(sv[1], SHUT_WR);

  char buf[10];
  // Takes "ab" and then "c" of "cd". The socket drops the rest of a packet, so "d" is lost and the
  // next call starts at "ef".
  EXPECT_EQ(full_read(sv[0], buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  errno = EIO;
  EXPECT_EQ(full_read(sv[0], buf, sizeof buf), 2u);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(std::string(buf, 2), "ef");
  close(sv[0]);
  close(sv[1]);
}

TEST_F(FullRead, ReportsAnErrorAfterPartialData) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  ASSERT_EQ(write(p[1], "xyz", 3), 3);
  char buf[10];
  // The write end is still open, so the empty pipe gives EAGAIN, not end of file.
  EXPECT_EQ(full_read(p[0], buf, sizeof buf), 3u);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(full_read(p[1], buf, sizeof buf), 0u);
  EXPECT_EQ(errno, EBADF);
  close(p[0]);
  close(p[1]);
}

} // namespace
