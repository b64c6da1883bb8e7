#include "mkancesdirs.hpp"

#include <cerrno>
#include <cstring>

#include "savewd.hpp"

ptrdiff_t mkancesdirs(char *file, struct savewd *wd,
                      int (*make_dir)(char const *, char const *, void *), void *make_dir_arg) {
  // Start of the current component; where its separator starts, once seen.
  char *component = file;
  char *sep = nullptr;
  // Once this walk has made a directory, every later one is entered as
  // freshly made: never through a symbolic link.
  bool made_dir = false;

  for (char *p = file; *p; p++) {
    if (*p != '/')
      continue;
    if (p != file && p[-1] != '/')
      sep = p;
    if (!sep || p[1] == '/' || p[1] == '\0')
      continue;

    size_t len = sep - component;
    if (!(len == 1 && component[0] == '.')) {
      int make_dir_errno = 0;
      *sep = '\0';
      if (len == 2 && component[0] == '.' && component[1] == '.')
        made_dir = false;
      else if (0 <= make_dir(file, component, make_dir_arg))
        made_dir = true;
      else
        make_dir_errno = errno;

      int chdir_result = savewd_chdir(wd, component, made_dir ? SAVEWD_CHDIR_NOFOLLOW : 0, nullptr);
      if (chdir_result != SAVEWD_CHDIR_FAILED)
        *sep = '/';
      if (chdir_result != SAVEWD_CHDIR_DONE) {
        // The reason a directory is missing is why it could not be made.
        if (make_dir_errno != 0 && errno == ENOENT)
          errno = make_dir_errno;
        return chdir_result == SAVEWD_CHDIR_DELEGATED ? MKANCESDIRS_DELEGATED : MKANCESDIRS_FAILED;
      }
    }
    component = p + 1;
    sep = nullptr;
  }
  return component - file;
}
