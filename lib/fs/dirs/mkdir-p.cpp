#include "mkdir-p.hpp"

#include <cerrno>
#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "dirchownmod.hpp"
#include "gettext.hpp"
#include "mkancesdirs.hpp"
#include "quotearg.hpp"
#include "savewd.hpp"

// Opens DIR to adjust it: for reading, or, when DIR may not be read, only
// for its descriptor (O_PATH), which is all the changes need.  A directory
// MADE by this call is never opened through a symbolic link; an existing
// one may be a link to a directory, which is followed.
static int open_directory(char const *dir, bool made) {
  int nofollow = made ? O_NOFOLLOW : 0;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | nofollow);
  if (fd < 0 && errno == EACCES)
    fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
  return fd;
}

static bool cannot_change(char const *dir, bool keep_owner, int err) {
  error(0, err,
        keep_owner ? _("cannot change permissions of %s")
                   : _("cannot change owner and permissions of %s"),
        quote(dir));
  return false;
}

bool make_dir_parents(char *dir, struct savewd *wd,
                      int (*make_ancestor)(char const *, char const *, void *), void *options,
                      mode_t mode, void (*announce)(char const *, void *), mode_t mode_bits,
                      uid_t owner, gid_t group, bool preserve_existing) {
  // A relative name means nothing once the working directory is lost.
  int mkdir_errno = dir[0] == '/' ? 0 : savewd_errno(wd);

  if (mkdir_errno == 0) {
    ptrdiff_t prefix_len = 0;

    if (make_ancestor) {
      prefix_len = mkancesdirs(dir, wd, make_ancestor, options);
      if (prefix_len == MKANCESDIRS_DELEGATED)
        return true;
      if (prefix_len == MKANCESDIRS_FAILED)
        mkdir_errno = errno;
    }

    if (0 <= prefix_len) {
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
        bool umask_must_be_ok = (mode & mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
        if (announce)
          announce(dir, options);
        preserve_existing = keep_owner && keep_special_mode_bits && umask_must_be_ok;
      } else {
        mkdir_errno = errno;
        mkdir_mode = DIRCHOWNMOD_NOT_MADE;
      }

      if (preserve_existing) {
        if (mkdir_errno == 0)
          return true;
        struct stat st;
        if (mkdir_errno != ENOENT && make_ancestor && stat(subdir, &st) == 0 && S_ISDIR(st.st_mode))
          return true;
      } else {
        int fd = open_directory(subdir, mkdir_errno == 0);
        if (0 <= fd) {
          if (dirchownmod(fd, subdir, mkdir_mode, owner, group, mode, mode_bits) == 0)
            return true;
          int err = errno;
          if (mkdir_errno == 0 || (mkdir_errno != ENOENT && make_ancestor && err != ENOTDIR))
            return cannot_change(dir, keep_owner, err);
        } else if (mkdir_errno == 0) {
          // The directory this call made can no longer be opened: nothing is
          // changed by its name, which a link may have taken.
          return cannot_change(dir, keep_owner, errno);
        }
        // Otherwise the name is no directory that could be used: the
        // reason is why it could not be made.
      }
    }
  }

  error(0, mkdir_errno, _("cannot create directory %s"), quote(dir));
  return false;
}
