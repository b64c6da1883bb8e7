/*
 * Works in stages: enter the leading directories, try mkdir on the last component with reduced
 * permissions, then either accept the directory as it is or enter and adjust it. mkdir_errno
 * carries a failure from one stage to the next, and after the mkdir call 0 means the directory was
 * made here. A failure that leaves no usable directory falls through to the final message, which
 * reports that value.
 */
#include "mkdir-p.hpp"

#include <cerrno>
#include <error.h>
#include <sys/stat.h>

#include "dirchownmod.hpp"
#include "gettext.hpp"
#include "mkancesdirs.hpp"
#include "quotearg.hpp"
#include "savewd.hpp"

bool make_dir_parents(char *dir, struct savewd *wd,
                      int (*make_ancestor)(char const *, char const *, void *), void *options,
                      mode_t mode, void (*announce)(char const *, void *), mode_t mode_bits,
                      uid_t owner, gid_t group, bool preserve_existing) {
  // A relative name means nothing once the working directory is lost.
  int mkdir_errno = dir[0] == '/' ? 0 : savewd_errno(wd);

  if (mkdir_errno == 0) {
    ptrdiff_t prefix_len = 0;
    int chdir_options = SAVEWD_CHDIR_SKIP_READABLE;

    if (make_ancestor) {
      prefix_len = mkancesdirs(dir, wd, make_ancestor, options);
      if (prefix_len < -1)
        return true;
      if (prefix_len < 0)
        mkdir_errno = errno;
    }

    if (0 <= prefix_len) {
      // The working directory has moved into the prefix, so for a/b/c the offset 4 leaves just c
      // to make.
      char *subdir = dir + prefix_len;
      // A directory that will change owner is made inaccessible to group
      // and others, and one that will get special bits is made without
      // group and other write, until its final attributes are in place.
      bool keep_owner = owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1);
      bool keep_special_mode_bits = !((mode_bits & (S_ISUID | S_ISGID)) || (mode & S_ISVTX));
      mode_t mkdir_mode = mode;
      if (!keep_owner)
        mkdir_mode &= ~(S_IRWXG | S_IRWXO);
      else if (!keep_special_mode_bits)
        mkdir_mode &= ~(S_IWGRP | S_IWOTH);

      if (mkdir(subdir, mkdir_mode) == 0) {
        // The umask can clear permission bits passed to mkdir, so any requested bit, as with mode
        // 0755 and mode_bits 0777, calls for a later adjustment.
        bool umask_must_be_ok = (mode & mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
        if (announce)
          announce(dir, options);
        // For a new directory the caller's choice is replaced: adjustment is skipped only when
        // mkdir alone has settled owner, special bits and permissions.
        preserve_existing = keep_owner && keep_special_mode_bits && umask_must_be_ok;
        chdir_options |= SAVEWD_CHDIR_NOFOLLOW;
      } else {
        mkdir_errno = errno;
        mkdir_mode = static_cast<mode_t>(-1);
      }

      if (preserve_existing) {
        if (mkdir_errno == 0)
          return true;
        struct stat st;
        // EEXIST may also come from a plain file, so the type is checked.
        if (mkdir_errno != ENOENT && make_ancestor && stat(subdir, &st) == 0 && S_ISDIR(st.st_mode))
          return true;
      } else {
        int open_result[2];
        int chdir_result = savewd_chdir(wd, subdir, chdir_options, open_result);
        if (chdir_result < -1)
          return true;
        // Once subdir is entered, its relative name would be looked up inside itself.
        char const *adjusted = chdir_result == 0 ? "." : subdir;
        if (dirchownmod(open_result[0], adjusted, mkdir_mode, owner, group, mode, mode_bits) == 0)
          return true;
        int err = errno;
        // Blame the adjustment only when the directory was made here or seems to exist already;
        // otherwise mkdir's own error is the useful one.
        if (mkdir_errno == 0 || (mkdir_errno != ENOENT && make_ancestor && err != ENOTDIR)) {
          error(0, err,
                keep_owner ? _("cannot change permissions of %s")
                           : _("cannot change owner and permissions of %s"),
                quote(dir));
          return false;
        }
      }
    }
  }

  error(0, mkdir_errno, _("cannot create directory %s"), quote(dir));
  return false;
}
