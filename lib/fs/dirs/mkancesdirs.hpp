// Making the leading directories of a file name.
//
// mkancesdirs(FILE, WD, MAKE_DIR, MAKE_DIR_ARG) walks the components of
// FILE before its last one.  For each it calls MAKE_DIR(DIR, COMPONENT,
// MAKE_DIR_ARG), where DIR is FILE cut just after the component and
// COMPONENT its text relative to the working directory, and then enters the
// component through savewd_chdir (without following a symbolic link once
// this walk has made a directory).  MAKE_DIR returns 0 or more when it made
// the directory, a negative value with errno otherwise (an existing
// directory is reported this way, typically with EEXIST).  "." components
// are skipped; ".." is entered without a call.  Runs of slashes count as one
// separator, a leading slash belongs to the first component, and trailing
// slashes belong to the last.
//
//   a/b/c => calls for a and a/b, returns 4 (c), working directory a/b
//   ./a/b => one call, DIR ./a COMPONENT a     a//b => one call, for a
//   ../x/y => enters .. without a call         a/b/ => returns 2 (b/)
//
// FILE is written to: a zero byte goes over the separator after the current
// component and '/' goes back afterwards.  Returns the offset of the last
// component, with the working directory moved into the last leading
// directory; MKANCESDIRS_FAILED (-1) with errno and FILE left cut just after
// the component that failed (errno is MAKE_DIR's when the component is
// missing because it could not be made); MKANCESDIRS_DELEGATED (-2) when the
// walk went to a child process and the caller is the parent that waits (see
// savewd).
#pragma once

#include <cstddef>

struct savewd;

// The results of mkancesdirs that are not an offset.
constexpr ptrdiff_t MKANCESDIRS_FAILED = -1;
constexpr ptrdiff_t MKANCESDIRS_DELEGATED = -2;

[[nodiscard]] ptrdiff_t mkancesdirs(char *file, struct savewd *wd,
                                    int (*make_dir)(char const *, char const *, void *),
                                    void *make_dir_arg);
