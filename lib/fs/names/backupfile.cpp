#include "backupfile.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "last-component.hpp"
#include "opendir-safer.hpp"
#include "renameat2.hpp"
#include "scoped.hpp"

char const *simple_backup_suffix = nullptr;

void set_simple_backup_suffix(char const *s) {
  if (!s)
    s = getenv("SIMPLE_BACKUP_SUFFIX");
  // A suffix must not lead into another directory: "/x" and "a/b" would,
  // while "x/" only carries trailing slashes.
  if (!(s && *s && s == last_component(s)))
    s = "~";
  simple_backup_suffix = s;
}

namespace {

enum numbered_backup_result {
  // The new number has as many digits as the highest existing one.
  BACKUP_IS_SAME_LENGTH = 0,
  // It has one digit more: the highest existing number was all nines.
  BACKUP_IS_LONGER = 1,
  // There is no numbered backup yet.
  BACKUP_IS_NEW = 2,
  BACKUP_NOMEM = 3
};

// Calls F with FILE while its base, at BASE, reads "." for the moment, so
// that F sees the name of FILE's directory; returns F's result, errno as
// F left it.
template <typename F> auto with_directory_name(char *file, char *base, F f) {
  char tmp[2] = {base[0], base[1]};
  base[0] = '.';
  base[1] = '\0';
  auto result = f(static_cast<char const *>(file));
  base[0] = tmp[0];
  base[1] = tmp[1];
  return result;
}

// The longest base a name in the directory of FILE may have: SIZE_MAX when
// there is no limit, 255 when the directory cannot say.
size_t name_max(char *file) {
  errno = 0;
  long limit = with_directory_name(file, last_component(file),
                                   [](char const *dir) { return pathconf(dir, _PC_NAME_MAX); });
  if (0 <= limit)
    return static_cast<size_t>(limit);
  return errno == 0 ? SIZE_MAX : 255;
}

// Cuts the base of the backup name in FILE (the name of the file being
// backed up is its first FILELEN bytes) so that it fits the file-name
// length limit of its directory, ending the shortened base with E.
// Returns whether the name was cut.
//   dir/NAME.~1~ (too long) => dir/NAME~
//   dir/NAME (already at the limit) => dir/NAM~
bool check_extension(char *file, size_t filelen, char e) {
  char *base = last_component(file);
  size_t baselen = base_len(base);
  // No file system on this system limits names to fewer than 15 bytes, so
  // shorter names need not ask.
  size_t baselen_max = baselen <= 14 ? 255 : name_max(file);
  if (baselen <= baselen_max)
    return false;
  size_t file_baselen = filelen - static_cast<size_t>(base - file);
  size_t newlen = file_baselen < baselen_max - 1 ? file_baselen : baselen_max - 1;
  base[newlen] = e;
  base[newlen + 1] = '\0';
  return true;
}

// Puts into *BUFFER (of *BUFFER_SIZE bytes, holding the file's name of
// FILELEN bytes whose base starts at BASE_OFFSET) the name of the file's
// next numbered backup: one more than the highest NAME.~N~ present, or
// NAME.~1~.  *DIRPP is the directory stream, opened on the first call and
// rewound on the next; when it cannot be opened, *DIR_ERRNO says why.  The
// buffer may be moved to grow it; *BUFFER and *BUFFER_SIZE then describe
// the new one, even when growing fails.
numbered_backup_result numbered_backup(char **buffer, size_t *buffer_size, size_t filelen,
                                       size_t base_offset, DIR **dirpp, int *dir_errno) {
  char *buf = *buffer;
  char *base = buf + base_offset;
  size_t baselen = base_len(base);
  numbered_backup_result result = BACKUP_IS_NEW;

  DIR *dirp = *dirpp;
  if (dirp) {
    rewinddir(dirp);
  } else {
    dirp = with_directory_name(buf, base, opendir_safer);
    if (!dirp) {
      *dir_errno = errno;
      result = errno == ENOMEM ? BACKUP_NOMEM : BACKUP_IS_NEW;
    }
    *dirpp = dirp;
  }

  memcpy(base + baselen, ".~1~", 5);
  if (!dirp)
    return result;

  size_t versionlenmax = 1;
  while (struct dirent *dp = readdir(dirp)) {
    char const *name = dp->d_name;
    if (strlen(name) < baselen + 4 || memcmp(name, base, baselen) != 0 || name[baselen] != '.' ||
        name[baselen + 1] != '~')
      continue;
    char const *version = name + baselen + 2;
    if (!('1' <= version[0] && version[0] <= '9'))
      continue;
    bool all_9s = true;
    size_t versionlen = 0;
    for (; '0' <= version[versionlen] && version[versionlen] <= '9'; versionlen++)
      all_9s &= version[versionlen] == '9';
    if (!(version[versionlen] == '~' && version[versionlen + 1] == '\0'))
      continue;
    if (!(versionlenmax < versionlen ||
          (versionlenmax == versionlen && memcmp(base + baselen + 2, version, versionlen) <= 0)))
      continue;

    versionlenmax = versionlen + all_9s;
    result = all_9s ? BACKUP_IS_LONGER : BACKUP_IS_SAME_LENGTH;
    size_t new_buffer_size = filelen + versionlenmax + 4;
    if (*buffer_size < new_buffer_size) {
      size_t grown = new_buffer_size <= SIZE_MAX / 2 ? new_buffer_size * 2 : new_buffer_size;
      char *new_buf = static_cast<char *>(realloc(buf, grown));
      if (!new_buf)
        return BACKUP_NOMEM;
      *buffer = buf = new_buf;
      *buffer_size = grown;
      base = buf + base_offset;
    }
    char *q = base + baselen;
    *q++ = '.';
    *q++ = '~';
    *q = '0';
    q += all_9s;
    memcpy(q, version, versionlen);
    q += versionlen;
    q[0] = '~';
    q[1] = '\0';
    // Add one: trailing nines become zeros and carry into the digit before.
    while (*--q == '9')
      *q = '0';
    ++*q;
  }
  return result;
}

void close_stream(DIR *dirp) {
  if (dirp) {
    errno_saver keep;
    closedir(dirp);
  }
}

} // namespace

char *backupfile_internal(char const *file, enum backup_type backup_type, bool rename,
                          char const *from, int from_dir_fd) {
  size_t base_offset = static_cast<size_t>(last_component(file) - file);
  size_t baselen = base_len(file + base_offset);
  size_t filelen = strlen(file);

  if (!simple_backup_suffix)
    set_simple_backup_suffix(nullptr);

  size_t ssize = strlen(simple_backup_suffix) + 1;
  size_t buffer_size = filelen + (ssize < 9 ? 9 : ssize) + 1;
  char *s = static_cast<char *>(malloc(buffer_size));
  if (!s)
    return nullptr;

  DIR *dirp = nullptr;
  int dir_errno = 0;
  // Once a simple name that had to be shortened turns out to be taken
  // (another file whose name starts the same way may own it), the backup is
  // numbered instead: the file's base cut to CUT_BASELEN bytes, then .~N~,
  // within CUT_LIMIT bytes.
  size_t cut_baselen = 0;
  size_t cut_limit = 0;
  // The numbered name whose rename found it taken: a fresh scan that
  // gives it again (the directory holds it under a name the scan does not
  // match, as a case-insensitive one does) would give it for ever.
  char *taken = nullptr;
  auto fail = [&](int err) -> char * {
    close_stream(dirp);
    free(s);
    free(taken);
    errno = err;
    return nullptr;
  };

  for (;;) {
    memcpy(s, file, filelen + 1);
    bool shortened = false;
    if (cut_baselen) {
      s[base_offset + cut_baselen] = '\0';
      if (numbered_backup(&s, &buffer_size, filelen, base_offset, &dirp, &dir_errno) ==
          BACKUP_NOMEM)
        return fail(ENOMEM);
      // A longer number leaves less room for the base.
      size_t len = strlen(s + base_offset);
      if (cut_limit < len) {
        if (cut_baselen <= len - cut_limit)
          return fail(ENAMETOOLONG);
        cut_baselen -= len - cut_limit;
        continue;
      }
    } else if (backup_type == simple_backups) {
      memcpy(s + filelen, simple_backup_suffix, ssize);
    } else {
      switch (numbered_backup(&s, &buffer_size, filelen, base_offset, &dirp, &dir_errno)) {
      case BACKUP_IS_SAME_LENGTH:
        break;
      case BACKUP_IS_NEW:
        if (backup_type == numbered_existing_backups) {
          backup_type = simple_backups;
          memcpy(s + base_offset + baselen, simple_backup_suffix, ssize);
        }
        [[fallthrough]];
      case BACKUP_IS_LONGER:
        shortened = check_extension(s, filelen, '~');
        break;
      case BACKUP_NOMEM:
        return fail(ENOMEM);
      }
    }

    if (!rename)
      break;
    if (taken && strcmp(s, taken) == 0)
      return fail(EEXIST);

    int sdir = dirp ? dirfd(dirp) : AT_FDCWD;
    char const *target = dirp ? s + base_offset : s;
    // A simple backup replaces an older one of its name, unless the name
    // was shortened and may be another file's.
    unsigned flags = backup_type == simple_backups && !shortened ? 0 : RENAME_NOREPLACE;
    if (renameat2(from ? from_dir_fd : AT_FDCWD, from ? from : file, sdir, target, flags) == 0)
      break;
    int err = errno;
    if (err == EEXIST) {
      if (backup_type == simple_backups && shortened) {
        backup_type = numbered_backups;
        cut_limit = name_max(s);
        if (cut_limit <= 4)
          return fail(err);
        cut_baselen = baselen < cut_limit - 4 ? baselen : cut_limit - 4;
        continue;
      }
      // A numbered name taken in the meantime: scan again for the next
      // one.  That needs the directory's listing, and a shortened numbered
      // name is the same on every scan: taken, it stays taken.
      if (dirp && !shortened) {
        free(taken);
        taken = strdup(s);
        if (!taken)
          return fail(ENOMEM);
        continue;
      }
      if (!dirp && dir_errno)
        err = dir_errno;
    }
    return fail(err);
  }

  close_stream(dirp);
  free(taken);
  return s;
}
