// Reading all the entry names of a directory at once.
//
// savedir and streamsavedir return the names one after another, each ended
// by a NUL, with one more NUL after the last (an empty directory gives a
// single NUL); "." and ".." are never included.  The list is newly
// allocated and belongs to the caller.  On failure they return null with
// errno set; running out of memory ends the process ("memory exhausted").
// The order is the directory's own (SAVEDIR_SORT_NONE), byte-wise by name,
// or by increasing inode number, which on common file systems is the
// cheapest order in which to visit the entries.
#pragma once

#include <dirent.h>

enum savedir_option {
  SAVEDIR_SORT_NONE = 0,
  SAVEDIR_SORT_NAME = 1,
  SAVEDIR_SORT_INODE = 2,
  SAVEDIR_SORT_FASTREAD = SAVEDIR_SORT_INODE
};

// Reads DIRP to its end; the stream stays open.  Null for a null stream
// (errno untouched) or when a read fails (with the read's errno).
[[nodiscard]] char *streamsavedir(DIR *dirp, enum savedir_option option);

// Opens DIR (away from the standard descriptors), reads it and closes it.
// A failing close discards the list and returns null with the close's errno.
[[nodiscard]] char *savedir(const char *dir, enum savedir_option option);
