/*
 * Checks the text strmode writes for a mode, a type letter, nine permission letters, a space and a
 * terminator, and that filemodestring renders a stat's st_mode in that form.
 */
#include "filemode.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string render(mode_t mode) {
  char buf[16];
  // The filler exposes a write to buf[12] and any byte left unset before it.
  memset(buf, '#', sizeof buf);
  strmode(mode, buf);
  // Exactly twelve bytes: nothing past the terminator is touched.
  EXPECT_EQ(buf[12], '#');
  return std::string(buf, 12);
}

TEST(Strmode, TypesAndSpecialBits) {
  struct Row {
    mode_t mode;
    const char *want;
  };
  // Special bits replace the execute letter, in capitals when execute is off: 04755 gives rws,
  // 04644 gives rwS.
  constexpr Row rows[] = {
      {S_IFREG | 0644, "-rw-r--r-- "},  {S_IFDIR | 0755, "drwxr-xr-x "},
      {S_IFBLK | 0660, "brw-rw---- "},  {S_IFCHR | 0620, "crw--w---- "},
      {S_IFLNK | 0777, "lrwxrwxrwx "},  {S_IFIFO | 0600, "prw------- "},
      {S_IFSOCK | 0755, "srwxr-xr-x "}, {0644, "?rw-r--r-- "},
      {S_IFMT | 0, "?--------- "},      {S_IFREG | 0421, "-r---w---x "},
      {S_IFREG | 04755, "-rwsr-xr-x "}, {S_IFREG | 04644, "-rwSr--r-- "},
      {S_IFREG | 02755, "-rwxr-sr-x "}, {S_IFREG | 02644, "-rw-r-Sr-- "},
      {S_IFDIR | 01777, "drwxrwxrwt "}, {S_IFDIR | 01776, "drwxrwxrwT "},
      {S_IFREG | 07000, "---S--S--T "}, {S_IFREG | 07777, "-rwsrwsrwt "},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.want);
    // Twelve takes in the literal's own terminator, so the NUL is compared too.
    EXPECT_EQ(render(r.mode), std::string(r.want, 12));
  }
}

TEST(Filemodestring, UsesStMode) {
  struct stat st {};
  st.st_mode = S_IFDIR | 02750;
  char buf[12];
  filemodestring(&st, buf);
  EXPECT_STREQ(buf, "drwxr-s--- ");
}

} // namespace
