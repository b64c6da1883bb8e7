// Recursive directory copy: the chain of directories being copied, and the
// copy of one directory's entries.
#pragma once

#include <sys/stat.h>

#include "copy.hpp"

// One source directory being copied: the chain runs from the innermost
// directory outwards (PARENT is null at the outermost).  Each level of a
// directory copy pushes a link that lives in its caller's frame.
struct dir_list {
  struct dir_list *parent;
  ino_t ino;
  dev_t dev;
};

// Whether SB is one of the directories of ANCESTORS (by inode and device):
// copying it again would never end.
[[nodiscard]] bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors);

// Copies every entry of the directory SRC_NAME_IN (status SRC_SB) into the
// directory DST_NAME_IN (the entry DST_REL_IN of DST_DIRFD), in increasing
// inode order.  NEW_DST says DST_NAME_IN
// was just created, so none of its entries exists.  ANCESTORS includes
// SRC_NAME_IN itself.  A failing entry makes the result false but the others
// are still copied, except after a refusal to copy a directory into itself,
// which sets *COPY_INTO_SELF and stops at once.
// *FIRST_DIR_CREATED_PER_COMMAND_LINE_ARG is read for each entry and set to
// whether any entry created the command-line argument's first directory.
[[nodiscard]] bool copy_dir(const char *src_name_in, int dst_dirfd, const char *dst_rel_in,
                            const char *dst_name_in, bool new_dst, const struct stat *src_sb,
                            struct dir_list *ancestors, const struct cp_options *x,
                            bool *first_dir_created_per_command_line_arg, bool *copy_into_self);
