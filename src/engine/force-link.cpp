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
    if (dst_tmp != buf)
      free(dst_tmp);
  }
};

} // namespace

char *samedir_template(const char *dstname, char *buf) {
  size_t dstdirlen = static_cast<size_t>(last_component(dstname) - dstname);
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

namespace {

// Makes the link that CLAIM describes by ARG under a free temporary name in
// DSTNAME's directory and renames it over DSTNAME.  With UNLINK_ALWAYS the
// temporary name is removed whatever the rename did: a hard link that
// already was DSTNAME's file makes the rename do nothing and leaves it;
// otherwise it is removed only when the rename failed.  Returns
// FORCE_LINK_REPLACED, or FORCE_LINK_FAILED with errno of the first call
// that failed.
int replace_through_temporary(int dstdir, const char *dstname, void *arg,
                              int (*claim)(char *, void *), bool unlink_always) {
  char buf[smallsize];
  template_owner dst_tmp{samedir_template(dstname, buf), buf};
  if (dst_tmp.dst_tmp == nullptr)
    return FORCE_LINK_FAILED;
  int err;
  if (try_tempname_len(dst_tmp.dst_tmp, 0, arg, claim, 6) != 0) {
    err = errno;
  } else {
    err = renameat(dstdir, dst_tmp.dst_tmp, dstdir, dstname) == 0 ? 0 : errno;
    if (err != 0 || unlink_always)
      unlinkat(dstdir, dst_tmp.dst_tmp, 0);
  }
  if (err != 0) {
    errno = err;
    return FORCE_LINK_FAILED;
  }
  return FORCE_LINK_REPLACED;
}

} // namespace

int force_linkat(int srcdir, const char *srcname, int dstdir, const char *dstname, int flags,
                 bool force) {
  int r = linkat(srcdir, srcname, dstdir, dstname, flags);
  if (!force || r == 0 || errno != EEXIST)
    return r == 0 ? FORCE_LINK_MADE : FORCE_LINK_FAILED;
  link_arg arg = {srcdir, srcname, dstdir, flags};
  return replace_through_temporary(dstdir, dstname, &arg, try_link, true);
}

int force_symlinkat(const char *srcname, int dstdir, const char *dstname, bool force) {
  int r = symlinkat(srcname, dstdir, dstname);
  if (!force || r == 0 || errno != EEXIST)
    return r == 0 ? FORCE_LINK_MADE : FORCE_LINK_FAILED;
  symlink_arg arg = {srcname, dstdir};
  return replace_through_temporary(dstdir, dstname, &arg, try_symlink, false);
}
