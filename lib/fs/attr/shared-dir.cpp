#include "shared-dir.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The kernel's form of an access ACL: a version word, then entries.
constexpr std::uint32_t acl_version = 2;
struct acl_entry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t tag_user = 0x02;
constexpr std::uint16_t tag_group_obj = 0x04;
constexpr std::uint16_t tag_group = 0x08;
constexpr std::uint16_t perm_write = 0x02;

// Reads FD's access ACL into BUF: its length, 0 when it has none, or -1
// when it cannot be read.  An O_PATH descriptor has no xattr calls of its
// own; its /proc/self/fd link reaches the same directory.
ssize_t read_access_acl(int fd, char *buf, size_t size) {
  static char const name[] = "system.posix_acl_access";
  ssize_t n = fgetxattr(fd, name, buf, size);
  if (n < 0 && errno == EBADF) {
    char link[sizeof "/proc/self/fd/" + 3 * sizeof fd];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    n = getxattr(link, name, buf, size);
  }
  if (n < 0 && (errno == ENODATA || errno == ENOTSUP))
    return 0;
  return n;
}

// Whether an ACL entry other than the owner's and the effective user's or
// root's grants writing.  A malformed ACL counts as granting it.
bool acl_lets_others_write(char const *buf, size_t len, uid_t euid) {
  std::uint32_t version;
  if (len < sizeof version || (len - sizeof version) % sizeof(acl_entry) != 0)
    return true;
  std::memcpy(&version, buf, sizeof version);
  if (version != acl_version)
    return true;
  for (size_t off = sizeof version; off < len; off += sizeof(acl_entry)) {
    acl_entry e;
    std::memcpy(&e, buf + off, sizeof e);
    if (!(e.perm & perm_write))
      continue;
    if (e.tag == tag_group_obj || e.tag == tag_group)
      return true;
    if (e.tag == tag_user && e.id != euid && e.id != 0)
      return true;
  }
  return false;
}

} // namespace

bool directory_is_shared(int fd, struct stat const *st) {
  uid_t const euid = geteuid();
  if (st->st_uid != euid && st->st_uid != 0)
    return true;
  if (st->st_mode & S_IWOTH)
    return true;
  if (!(st->st_mode & S_IWGRP))
    return false;
  // An ACL of a few hundred entries is far beyond what anyone sets on a
  // directory; a larger one is unreadable here and so counts as shared.
  char buf[4 + 8 * 256];
  ssize_t n = read_access_acl(fd, buf, sizeof buf);
  if (n < 0)
    return true;
  if (n == 0)
    return true; // plain group write
  return acl_lets_others_write(buf, static_cast<size_t>(n), euid);
}
