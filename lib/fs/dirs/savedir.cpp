/*
 * Gathers the names from a directory stream into one growing buffer, or, when an order is asked
 * for, into an array of separately allocated copies that is sorted and then joined. Both paths
 * keep the same running byte count, which gives the place of the list's closing NUL. The function
 * that takes a path opens the stream, hands it to the stream reader and closes it on success and
 * failure alike.
 */
#include "savedir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "opendir-safer.hpp"
#include "scoped.hpp"
#include "xmalloc.hpp"

namespace {

struct direntry_t {
  char *name;
  ino_t ino;
};

int direntry_cmp_name(const void *a, const void *b) {
  const direntry_t *dea = static_cast<const direntry_t *>(a);
  const direntry_t *deb = static_cast<const direntry_t *>(b);
  return strcmp(dea->name, deb->name);
}

int direntry_cmp_inode(const void *a, const void *b) {
  const direntry_t *dea = static_cast<const direntry_t *>(a);
  const direntry_t *deb = static_cast<const direntry_t *>(b);
  // A difference of inode numbers might not fit an int; comparing gives -1, 0 or 1, so 7 against 9
  // is 0 - 1 = -1.
  return (dea->ino > deb->ino) - (dea->ino < deb->ino);
}

using comparison_function = int (*)(const void *, const void *);

// Indexed by savedir_option, so the order must match the enum; null selects the unsorted path.
constexpr comparison_function comparison_function_table[] = {
    nullptr,            // SAVEDIR_SORT_NONE
    direntry_cmp_name,  // SAVEDIR_SORT_NAME
    direntry_cmp_inode, // SAVEDIR_SORT_INODE
};

// "." ⇒ true, ".." ⇒ true, ".a" ⇒ false, "..b" ⇒ false, "..." ⇒ false.
bool dot_or_dotdot_entry(const char *name) {
  return name[0] == '.' && name[1 + (name[1] == '.')] == '\0';
}

void free_entries(direntry_t *entries, size_t count) {
  for (size_t i = 0; i < count; i++)
    free(entries[i].name);
  free(entries);
}

} // namespace

char *streamsavedir(DIR *dirp, enum savedir_option option) {
  if (!dirp)
    return nullptr;

  comparison_function cmp = comparison_function_table[option];
  char *name_space = nullptr;
  size_t allocated = 0;
  direntry_t *entries = nullptr;
  size_t entries_allocated = 0;
  size_t entries_used = 0;
  size_t used = 0;
  int readdir_errno;

  for (;;) {
    // readdir returns null at the end and on failure alike; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    struct dirent *dp = readdir(dirp);
    if (!dp)
      break;
    const char *entry = dp->d_name;
    if (dot_or_dotdot_entry(entry))
      continue;

    size_t entry_size = strlen(entry) + 1;
    size_t needed;
    if (__builtin_add_overflow(used, entry_size, &needed))
      xalloc_die();
    if (cmp) {
      if (entries_used == entries_allocated)
        entries =
            static_cast<direntry_t *>(x2nrealloc(entries, &entries_allocated, sizeof *entries));
      entries[entries_used].name = xstrdup(entry);
      entries[entries_used].ino = dp->d_ino;
      entries_used++;
    } else {
      while (allocated < needed)
        name_space = static_cast<char *>(x2nrealloc(name_space, &allocated, 1));
      memcpy(name_space + used, entry, entry_size);
    }
    used = needed;
  }
  readdir_errno = errno;

  if (readdir_errno != 0) {
    free_entries(entries, entries_used);
    free(name_space);
    errno = readdir_errno;
    return nullptr;
  }

  if (cmp) {
    if (entries_used != 0)
      qsort(entries, entries_used, sizeof *entries, cmp);
    // Names a and bc give used = 2 + 3 = 5; the sixth byte takes the closing NUL.
    name_space = xcharalloc(used + 1);
    char *p = name_space;
    for (size_t i = 0; i < entries_used; i++) {
      p = stpcpy(p, entries[i].name) + 1;
      free(entries[i].name);
    }
    free(entries);
  } else if (used == allocated) {
    // Full, or still null with both counts 0 for an empty directory: the closing NUL needs one
    // more byte.
    name_space = static_cast<char *>(xrealloc(name_space, used + 1));
  }

  name_space[used] = '\0';
  return name_space;
}

char *savedir(const char *dir, enum savedir_option option) {
  DIR *dirp = opendir_safer(dir);
  if (!dirp)
    return nullptr;
  char *name_space = streamsavedir(dirp, option);
  if (!name_space) {
    errno_saver keep;
    closedir(dirp);
    return nullptr;
  }
  if (closedir(dirp) != 0) {
    errno_saver keep;
    free(name_space);
    return nullptr;
  }
  return name_space;
}
