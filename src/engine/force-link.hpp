// Making a hard or symbolic link, optionally in place of an existing file.
//
// force_linkat(SRCDIR, SRCNAME, DSTDIR, DSTNAME, FLAGS, FORCE) is
// linkat(SRCDIR, SRCNAME, DSTDIR, DSTNAME, FLAGS); force_symlinkat(SRCNAME,
// DSTDIR, DSTNAME, FORCE) is symlinkat(SRCNAME, DSTDIR, DSTNAME).  When
// DSTNAME exists and FORCE is true, the link is made under a fresh
// temporary name in DSTNAME's directory and renamed over DSTNAME, so that
// DSTNAME never goes missing.  Both return FORCE_LINK_MADE (0) when the link
// was made without replacing anything, FORCE_LINK_REPLACED (1) when an
// existing DSTNAME was replaced, and FORCE_LINK_FAILED (-1) with errno (of
// the first call that failed) otherwise; no temporary name is left behind
// on any path.  They print nothing.
//
// samedir_template(DSTNAME, BUF) writes DSTNAME's directory part followed
// by "QzXXXXXX" into BUF (256 bytes) when it fits, and otherwise into newly
// allocated memory that the caller frees; it returns the template, or null
// when that allocation fails.  try_link and try_symlink are the claim
// functions for try_tempname_len (lib/fs/names/tempname): they make the link under
// the candidate name DEST, described by a link_arg or symlink_arg.
//
//   samedir_template: a/b/c => a/b/QzXXXXXX   c => QzXXXXXX   /c => /QzXXXXXX
#pragma once

struct link_arg {
  int srcdir;
  const char *srcname;
  int dstdir;
  int flags;
};

struct symlink_arg {
  const char *srcname;
  int dstdir;
};

// The results of force_linkat and force_symlinkat.
constexpr int FORCE_LINK_MADE = 0;
constexpr int FORCE_LINK_REPLACED = 1;
constexpr int FORCE_LINK_FAILED = -1;

[[nodiscard]] int force_linkat(int srcdir, const char *srcname, int dstdir, const char *dstname,
                               int flags, bool force);
[[nodiscard]] int force_symlinkat(const char *srcname, int dstdir, const char *dstname, bool force);
[[nodiscard]] char *samedir_template(const char *dstname, char *buf);
[[nodiscard]] int try_link(char *dest, void *arg);
[[nodiscard]] int try_symlink(char *dest, void *arg);
