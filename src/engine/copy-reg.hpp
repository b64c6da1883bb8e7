// The copy of a regular file (or of any non-directory read as one): the
// source opened ahead, and copy_reg.  Messages go through error() with
// status 0 and name the files quoted; a false result means the failure has
// been reported.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "copy.hpp"

// A source opened for its data ahead of the copy: FD and its fstat ST;
// and, from clone_ahead, the new file already cloned from it (CLONE_FD,
// open for writing, under the temporary name CLONE_NAME in the
// destination's directory, relative to the directory's descriptor), or -1.
// RESERVED, unless -1, is a descriptor kept for the destination file,
// closed just before that file is created.
struct copy_source {
  int fd;
  struct stat st;
  int clone_fd = -1;
  char *clone_name = nullptr;
  int reserved = -1;
};

// Opens SRC_NAME to read its data as X says and checks that it still is the
// file SRC_SB describes.  True with *SOURCE filled (the caller closes its
// descriptor, or hands it to copy_reg); false after "cannot open %s for
// reading", "cannot fstat %s" or "skipping file %s, as it was replaced
// while being copied", with nothing open.
[[nodiscard]] bool open_source(const char *src_name, const struct cp_options *x,
                               const struct stat *src_sb, struct copy_source *source);

// Copies the data of SRC_NAME (a regular file, or any non-directory read as
// one) to DST_NAME (the entry DST_RELNAME of DST_DIRFD) and, while holding it open, gives the copy
// its timestamps, owner and permissions as X says.  DST_MODE is the mode the copy ends with;
// OMITTED_PERMISSIONS are left out while it is created. *NEW_DST is true when the destination is
// known not to exist, and is set true when it is removed or created here.  SRC_SB is the status the
// caller's decisions rest on: a source that is no longer that file is
// skipped.  A partial copy is left in place on failure, but not the empty
// file made for a clone that REFLINK_ALWAYS requires and that failed: that
// is removed (while DST_NAME still shows it).  *DST_CREATED, when
// given, is set to whether this call created the file now at DST_NAME (an
// exclusive create that succeeded): after a failure the caller may replace
// that file, and no other.  DEST, when given, receives the destination's
// descriptor instead of having it closed (see copy_dest).  OPENED, when
// given, is the source already opened by open_source: copy_reg takes its
// descriptor over (setting it to -1) instead of opening SRC_NAME, and the
// new file of clone_ahead, when there is one, which it renames to DST_NAME
// (never over a file: EEXIST gives "cannot create regular file %s") in
// place of creating one.
[[nodiscard]] bool copy_reg(const char *src_name, int dst_dirfd, const char *dst_relname,
                            const char *dst_name, const struct cp_options *x, mode_t dst_mode,
                            mode_t omitted_permissions, bool *new_dst, const struct stat *src_sb,
                            bool *dst_created = nullptr, struct copy_dest *dest = nullptr,
                            struct copy_source *opened = nullptr);
