// Free file names made by filling a run of "X" in a template.
//
// try_tempname_len(TMPL, SUFFIXLEN, ARGS, TRYFUNC, X_SUFFIX_LEN) replaces
// the X_SUFFIX_LEN characters of TMPL that end SUFFIXLEN characters before
// its end, which must all be "X", with random letters and digits, and
// calls TRYFUNC(TMPL, ARGS) to claim the name.  A claim function returns a
// nonnegative value when it claimed the name, and -1 with errno otherwise;
// EEXIST means the name is taken and another is tried, up to 238328 names
// (62 to the power 3).  The result is the successful claim's, with TMPL
// holding the name and errno as it was before the call; otherwise -1 with
// EINVAL (a template too short or without its "X"), EEXIST (every name
// tried was taken), or the claim's own errno.  try_tempname is the same
// with six "X".
//
// gen_tempname_len chooses the claim by KIND: GT_FILE creates and opens a
// file (FLAGS with their access mode replaced by O_RDWR, plus O_CREAT and
// O_EXCL, mode 0600) and returns its descriptor; GT_DIR creates a
// directory (mode 0700); GT_NOCREATE only finds a name that does not
// exist.  Any other KIND is a programming error.
//
//   abcXXXXXXsuf, suffixlen 3 => abc??????suf   fooXXXXX, 6 X => EINVAL
#pragma once

#include <cstddef>

enum { GT_FILE = 0, GT_DIR = 1, GT_NOCREATE = 2 };

[[nodiscard]] int try_tempname_len(char *tmpl, int suffixlen, void *args,
                                   int (*tryfunc)(char *, void *), size_t x_suffix_len);
[[nodiscard]] int try_tempname(char *tmpl, int suffixlen, void *args,
                               int (*tryfunc)(char *, void *));
[[nodiscard]] int gen_tempname_len(char *tmpl, int suffixlen, int flags, int kind,
                                   size_t x_suffix_len);
[[nodiscard]] int gen_tempname(char *tmpl, int suffixlen, int flags, int kind);
