/*
 * Makes a hard or symbolic link and, when forced, replaces a name that already exists without a
 * moment at which it is missing. The plain link call is tried first, and only its EEXIST leads on
 * to the replacement: a link under a temporary name in the same directory, renamed over the
 * destination. Both entry points return 0 for a link made directly, 1 for a replacement and -1
 * with errno on failure.
 */
#include "force-link.hpp"

#include "last-component.hpp"
#include "tempname.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char simple_pattern[] = "QzXXXXXX";
constexpr size_t smallsize = 256;

// Frees a template that did not fit the caller's buffer.
struct template_owner {
  char *dst_tmp;
  const char *buf;
  ~template_owner() {
    // After a failed allocation this frees null, which does nothing.
    if (dst_tmp != buf)
      free(dst_tmp);
  }
};

} // namespace

// BUF must hold smallsize bytes; the result is BUF or heap storage, null when malloc fails.
char *samedir_template(const char *dstname, char *buf) {
  size_t dstdirlen = static_cast<size_t>(last_component(dstname) - dstname);
  // The pattern's size includes its terminating null: "a/b/f" needs 4 + 9 = 13 bytes, and a
  // directory part above 247 bytes goes to the heap.
  size_t dsttmpsize = dstdirlen + sizeof simple_pattern;
  char *dsttmp;
  if (dsttmpsize <= smallsize) {
    dsttmp = buf;
  } else {
    dsttmp = static_cast<char *>(malloc(dsttmpsize));
    if (dsttmp == nullptr)
      return nullptr;
  }
  memcpy(dsttmp, dstname, dstdirlen);
  memcpy(dsttmp + dstdirlen, simple_pattern, sizeof simple_pattern);
  return dsttmp;
}

int try_link(char *dest, void *arg) {
  auto a = static_cast<const link_arg *>(arg);
  return linkat(a->srcdir, a->srcname, a->dstdir, dest, a->flags);
}

int try_symlink(char *dest, void *arg) {
  auto a = static_cast<const symlink_arg *>(arg);
  return symlinkat(a->srcname, a->dstdir, dest);
}

int force_linkat(int srcdir, const char *srcname, int dstdir, const char *dstname, int flags,
                 bool force) {
  int r = linkat(srcdir, srcname, dstdir, dstname, flags);
  if (!force || r == 0 || errno != EEXIST)
    return r;

  char buf[smallsize];
  template_owner dst_tmp{samedir_template(dstname, buf), buf};
  if (dst_tmp.dst_tmp == nullptr)
    return -1;
  link_arg arg = {srcdir, srcname, dstdir, flags};
  int err;
  if (try_tempname_len(dst_tmp.dst_tmp, 0, &arg, try_link, 6) != 0) {
    err = errno;
  } else {
    // The error is taken before unlinkat, which fails with ENOENT after an ordinary rename and
    // changes errno.
    err = renameat(dstdir, dst_tmp.dst_tmp, dstdir, dstname) == 0 ? 0 : errno;
    // When DSTNAME already was a link to the same file, the rename does
    // nothing and leaves the temporary name.
    unlinkat(dstdir, dst_tmp.dst_tmp, 0);
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 1;
}

int force_symlinkat(const char *srcname, int dstdir, const char *dstname, bool force) {
  int r = symlinkat(srcname, dstdir, dstname);
  if (!force || r == 0 || errno != EEXIST)
    return r;

  char buf[smallsize];
  template_owner dst_tmp{samedir_template(dstname, buf), buf};
  if (dst_tmp.dst_tmp == nullptr)
    return -1;
  symlink_arg arg = {srcname, dstdir};
  int err;
  if (try_tempname_len(dst_tmp.dst_tmp, 0, &arg, try_symlink, 6) != 0) {
    err = errno;
  } else if (renameat(dstdir, dst_tmp.dst_tmp, dstdir, dstname) != 0) {
    // Only a failed rename leaves the temporary name: a new symbolic link is never the same file
    // as the destination.
    err = errno;
    unlinkat(dstdir, dst_tmp.dst_tmp, 0);
  } else {
    err = 0;
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 1;
}
