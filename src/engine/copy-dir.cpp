// Recursive directory copy.
#include "copy-dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <memory>
#include <sys/stat.h>

#include "copy-internal.hpp"
#include "filenamecat.hpp"
#include "gettext.hpp"
#include "quotearg.hpp"
#include "savedir.hpp"
#include "system.hpp"

bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors) {
  for (; ancestors; ancestors = ancestors->parent)
    if (ancestors->ino == sb->st_ino && ancestors->dev == sb->st_dev)
      return true;
  return false;
}

bool copy_dir(const char *src_name_in, int dst_dirfd, const char *dst_rel_in,
              const char *dst_name_in, bool new_dst, const struct stat *src_sb,
              struct dir_list *ancestors, const struct cp_options *x,
              bool *first_dir_created_per_command_line_arg, bool *copy_into_self) {
  // Links inside the tree are copied as links even when the top-level link
  // was followed.
  struct cp_options non_command_line_options = *x;
  if (x->dereference == DEREF_COMMAND_LINE_ARGUMENTS)
    non_command_line_options.dereference = DEREF_NEVER;

  // The whole directory is read first, so that it is not held open while
  // its entries (and their subdirectories) are copied.
  char *name_space = savedir(src_name_in, SAVEDIR_SORT_INODE);
  if (!name_space) {
    // A directory that cannot be read is reported, and its copy stays empty.
    error(0, errno, _("cannot access %s"), quoteaf(src_name_in));
    return false;
  }

  bool ok = true;
  bool new_first_dir_created = false;
  for (char *namep = name_space; *namep; namep += strlen(namep) + 1) {
    char *src_name = file_name_concat(src_name_in, namep, nullptr);
    char *dst_name = file_name_concat(dst_name_in, namep, nullptr);
    char *dst_rel = file_name_concat(dst_rel_in, namep, nullptr);
    bool first_dir_created = *first_dir_created_per_command_line_arg;
    bool local_copy_into_self;

    ok &= copy_internal(src_name, dst_dirfd, dst_rel, dst_name, new_dst, src_sb, ancestors,
                        &non_command_line_options, false, &first_dir_created, &local_copy_into_self,
                        nullptr);
    *copy_into_self |= local_copy_into_self;
    free(dst_rel);
    free(dst_name);
    free(src_name);

    // The copy would go on copying itself: stop here.
    if (local_copy_into_self)
      break;
    new_first_dir_created |= first_dir_created;
  }

  free(name_space);
  *first_dir_created_per_command_line_arg = new_first_dir_created;
  return ok;
}
