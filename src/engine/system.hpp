// Small inline helpers shared by the install program's units.
//
// is_nul tells whether a byte range is all zero; ptr_align rounds a pointer
// up to an alignment; quoteaf and quoteaf_n quote a file name for a
// diagnostic in shell-escape-always style (the _n form in a chosen slot, for
// a message that names two files).  None of them changes errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "quotearg.hpp"

// True when the LENGTH bytes at BUF are all zero; an empty range is.
// The first min(16, LENGTH) bytes are tested one by one; after that every
// byte is compared with the one 16 places before it, which is already known
// to be zero, so one memcmp settles the rest.
//   "" => true, 17 zero bytes => true, 16 zero bytes then 1 => false
inline bool is_nul(const void *buf, size_t length) {
  const unsigned char *p = static_cast<const unsigned char *>(buf);
  size_t head = length < 16 ? length : 16;
  for (size_t i = 0; i < head; i++)
    if (p[i])
      return false;
  return length <= 16 || memcmp(p, p + 16, length - 16) == 0;
}

// PTR rounded up to the next multiple of ALIGNMENT (a power of two or not).
inline void *ptr_align(const void *ptr, size_t alignment) {
  const char *p0 = static_cast<const char *>(ptr);
  const char *p1 = p0 + alignment - 1;
  return const_cast<char *>(p1 - reinterpret_cast<uintptr_t>(p1) % alignment);
}

inline char *quoteaf(const char *name) {
  return quotearg_style(shell_escape_always_quoting_style, name);
}
inline char *quoteaf_n(int n, const char *name) {
  return quotearg_n_style(n, shell_escape_always_quoting_style, name);
}

// The unit of st_blocks.
inline constexpr off_t ST_NBLOCKSIZE = 512;

inline bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}
inline bool same_owner_and_group(const struct stat &a, const struct stat &b) {
  return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

// The permission bits chmod applies, and read-write for everyone.
inline constexpr mode_t CHMOD_MODE_BITS = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
inline constexpr mode_t MODE_RW_UGO = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
inline constexpr mode_t S_IRWXUGO = S_IRWXU | S_IRWXG | S_IRWXO;

// "." or "..", alone or with a trailing slash.
//   "." => true, "../" => true, ".a" => false, "..." => false
inline bool dot_or_dotdot(const char *file_name) {
  if (file_name[0] == '.') {
    char sep = file_name[file_name[1] == '.' ? 2 : 1];
    return !sep || sep == '/';
  }
  return false;
}
