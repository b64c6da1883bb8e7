#include "backupfile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

#include "argmatch.hpp"
#include "last-component.hpp"
#include "openat-safer.hpp"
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

char const *const backup_args[] = {"none", "off",      "simple", "never", "existing",
                                   "nil",  "numbered", "t",      nullptr};

enum backup_type const backup_types[] = {
    no_backups,
    no_backups,
    simple_backups,
    simple_backups,
    numbered_existing_backups,
    numbered_existing_backups,
    numbered_backups,
    numbered_backups,
};

enum backup_type get_version(char const *context, char const *version) {
  if (!version || !*version)
    return numbered_existing_backups;
  ptrdiff_t i = __xargmatch_internal(context, version, backup_args, backup_types,
                                     sizeof backup_types[0], argmatch_die);
  // Only an exit routine that returns gets here with a bad word.
  return i < 0 ? no_backups : backup_types[i];
}

enum backup_type xget_version(char const *context, char const *version) {
  if (!version || !*version) {
    version = getenv("VERSION_CONTROL");
    context = "$VERSION_CONTROL";
  }
  return get_version(context, version);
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

// Opens FILE's directory, FILE taken relative to DIR_FD, to read it.
DIR *open_directory_of(int dir_fd, char *file, char *base) {
  if (dir_fd == AT_FDCWD)
    return with_directory_name(file, base, opendir_safer);
  int fd = with_directory_name(file, base, [dir_fd](char const *dir) {
    return openat_safer(dir_fd, dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  });
  if (fd < 0)
    return nullptr;
  DIR *dirp = fdopendir(fd);
  if (!dirp) {
    errno_saver keep;
    close(fd);
  }
  return dirp;
}

// The longest base a name in the directory of FILE (relative to DIR_FD)
// may have: SIZE_MAX when there is no limit, 255 when the directory cannot
// say.
size_t name_max(int dir_fd, char *file) {
  errno = 0;
  long limit = with_directory_name(file, last_component(file), [dir_fd](char const *dir) {
    if (dir_fd == AT_FDCWD)
      return pathconf(dir, _PC_NAME_MAX);
    unique_fd fd(openat(dir_fd, dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd ? fpathconf(fd.get(), _PC_NAME_MAX) : -1L;
  });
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
bool check_extension(int dir_fd, char *file, size_t filelen, char e) {
  char *base = last_component(file);
  size_t baselen = base_len(base);
  // No file system on this system limits names to fewer than 15 bytes, so
  // shorter names need not ask.
  size_t baselen_max = baselen <= 14 ? 255 : name_max(dir_fd, file);
  if (baselen <= baselen_max)
    return false;
  size_t file_baselen = filelen - static_cast<size_t>(base - file);
  size_t newlen = file_baselen < baselen_max - 1 ? file_baselen : baselen_max - 1;
  base[newlen] = e;
  base[newlen + 1] = '\0';
  return true;
}

// What one scan of a directory found: for each base name the highest
// number N of an entry BASE.~N~, as digits, and the directory's name
// limit once asked.  A run scans each directory once: later backups in it
// number on from here, and the scan is made again only when a rename finds
// its name taken (another process made backups meanwhile).
struct backup_scan {
  std::unordered_map<std::string, std::string> highest;
  // 0 until asked; SIZE_MAX when there is no limit.
  size_t name_max = 0;
};

// The directory's identity: a directory removed and made again may get
// its inode number back, but not its birth time.
struct dir_key {
  uint64_t dev;
  uint64_t ino;
  int64_t btime_sec;
  uint32_t btime_nsec;
  bool operator<(const dir_key &o) const {
    return std::tie(dev, ino, btime_sec, btime_nsec) <
           std::tie(o.dev, o.ino, o.btime_sec, o.btime_nsec);
  }
};

// The scans of this process, made on first use; they live until it exits.
std::map<dir_key, backup_scan> *scans;

// Whether the digits A stand for a greater number than the digits B.
bool greater(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// Notes NAME in SCAN when it is a numbered backup: BASE.~N~ with a
// nonempty BASE and N without a leading zero.
void note_entry(backup_scan &scan, std::string_view name) {
  if (name.size() < 5 || name.back() != '~')
    return;
  size_t end = name.size() - 1;
  size_t start = end;
  while (start && '0' <= name[start - 1] && name[start - 1] <= '9')
    start--;
  if (start == end || name[start] == '0' || start < 3 || name[start - 1] != '~' ||
      name[start - 2] != '.')
    return;
  std::string_view digits = name.substr(start, end - start);
  std::string &highest = scan.highest[std::string(name.substr(0, start - 2))];
  if (greater(digits, highest))
    highest.assign(digits);
}

void rescan(DIR *dirp, backup_scan &scan) {
  scan.highest.clear();
  rewinddir(dirp);
  while (struct dirent *dp = readdir(dirp))
    note_entry(scan, dp->d_name);
}

// The scan of the directory DIRP, made now when FRESH or when there is
// none yet; null when the directory cannot be told apart.
backup_scan *scan_of(DIR *dirp, bool fresh) {
  struct statx stx;
  if (statx(dirfd(dirp), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0)
    return nullptr;
  dir_key key = {makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino, 0, 0};
  if (stx.stx_mask & STATX_BTIME) {
    key.btime_sec = stx.stx_btime.tv_sec;
    key.btime_nsec = stx.stx_btime.tv_nsec;
  }
  if (!scans)
    scans = new std::map<dir_key, backup_scan>;
  auto [it, made] = scans->try_emplace(key);
  if (made || fresh)
    rescan(dirp, it->second);
  return &it->second;
}

// The name limit of the directory that FILE's name is in, through SCAN
// (which keeps it) when there is one.
size_t scan_name_max(int dir_fd, backup_scan *scan, DIR *dirp, char *file) {
  if (!scan)
    return name_max(dir_fd, file);
  if (!scan->name_max) {
    errno = 0;
    long limit = fpathconf(dirfd(dirp), _PC_NAME_MAX);
    scan->name_max = 0 <= limit ? static_cast<size_t>(limit) : errno == 0 ? SIZE_MAX : 255;
  }
  return scan->name_max;
}

// Puts into *BUFFER (of *BUFFER_SIZE bytes, holding the file's name,
// whose base starts at BASE_OFFSET) the name of the file's
// next numbered backup: one more than the highest NAME.~N~ present, or
// NAME.~1~.  *DIRPP is the directory stream, opened on the first call (the
// name is relative to DIR_FD);
// when it cannot be opened, *DIR_ERRNO says why.  *SCANP receives the
// directory's scan (null without one), made afresh when FRESH.
//
// With FIT, a name too long for the directory is shortened, and the
// shortened names are counted: BASE cut so that BASE.~N~ fills the limit
// exactly is a backup N of the file (its own base may be another file's
// whole name: numbers are then skipped, never reused), and so, under
// SHORT_FIRST, is the file's own name cut to the limit less one with '~'
// appended, the first backup's name that check_extension makes.  A name
// shortened here sets *SHORTENED; a first backup's name is left whole for
// the caller to cut.
//
// The buffer may be moved to grow it; *BUFFER and *BUFFER_SIZE then
// describe the new one, even when growing fails.
numbered_backup_result numbered_backup(int dir_fd, char **buffer, size_t *buffer_size,
                                       size_t base_offset, DIR **dirpp, int *dir_errno,
                                       backup_scan **scanp, bool fresh, bool fit, bool short_first,
                                       bool *shortened) {
  char *buf = *buffer;
  char *base = buf + base_offset;
  size_t baselen = base_len(base);
  *shortened = false;

  DIR *dirp = *dirpp;
  if (!dirp) {
    dirp = open_directory_of(dir_fd, buf, base);
    if (!dirp) {
      *dir_errno = errno;
      *scanp = nullptr;
      memcpy(base + baselen, ".~1~", 5);
      return errno == ENOMEM ? BACKUP_NOMEM : BACKUP_IS_NEW;
    }
    *dirpp = dirp;
  }
  backup_scan *scan = scan_of(dirp, fresh);
  *scanp = scan;
  if (!scan) {
    // Without a way to tell this directory from others, it is scanned
    // for this file alone.
    static backup_scan alone;
    rescan(dirp, alone);
    scan = &alone;
  }

  std::string_view name(base, baselen);
  std::string highest;
  if (auto it = scan->highest.find(std::string(name)); it != scan->highest.end())
    highest = it->second;
  // No file system limits names to fewer than 15 bytes, so shorter names
  // need not ask.
  size_t limit = fit && 14 < baselen + 4 ? scan_name_max(dir_fd, *scanp, dirp, buf) : SIZE_MAX;
  if (limit != SIZE_MAX && 5 <= limit) {
    // The names cut to fill the limit with a number of up to 20 digits.
    for (size_t k = limit - 4; 0 < k && limit - 3 - k <= 20; k--) {
      if (baselen <= k)
        continue;
      auto it = scan->highest.find(std::string(name.substr(0, k)));
      if (it != scan->highest.end() && it->second.size() == limit - 3 - k &&
          greater(it->second, highest))
        highest = it->second;
    }
    if (short_first && highest.empty() && limit < baselen + 4) {
      std::string first(name.substr(0, std::min(baselen, limit - 1)));
      first += '~';
      struct stat st;
      if (fstatat(dirfd(dirp), first.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        highest.assign(1, '1');
    }
  }

  numbered_backup_result result = BACKUP_IS_NEW;
  std::string number = "1";
  if (!highest.empty()) {
    bool all_9s = highest.find_first_not_of('9') == std::string::npos;
    result = all_9s ? BACKUP_IS_LONGER : BACKUP_IS_SAME_LENGTH;
    // Add one: trailing nines become zeros and carry into the digit before.
    number.assign(all_9s, '0');
    number += highest;
    size_t i = number.size();
    while (number[--i] == '9')
      number[i] = '0';
    number[i]++;
  }

  size_t keep = baselen;
  if (result != BACKUP_IS_NEW && limit != SIZE_MAX && limit < baselen + 3 + number.size()) {
    if (limit <= 3 + number.size())
      return result; // no room: the rename reports the name too long
    keep = limit - 3 - number.size();
    *shortened = true;
  }
  size_t new_buffer_size = base_offset + keep + number.size() + 4;
  if (*buffer_size < new_buffer_size) {
    size_t grown = new_buffer_size <= SIZE_MAX / 2 ? new_buffer_size * 2 : new_buffer_size;
    char *new_buf = static_cast<char *>(realloc(buf, grown));
    if (!new_buf)
      return BACKUP_NOMEM;
    *buffer = buf = new_buf;
    *buffer_size = grown;
    base = buf + base_offset;
  }
  char *q = base + keep;
  *q++ = '.';
  *q++ = '~';
  q = static_cast<char *>(mempcpy(q, number.data(), number.size()));
  q[0] = '~';
  q[1] = '\0';
  return result;
}

void close_stream(DIR *dirp) {
  if (dirp) {
    errno_saver keep;
    closedir(dirp);
  }
}

} // namespace

char *backupfile_internal(int dir_fd, char const *file, enum backup_type backup_type, bool rename,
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

  // The directory's scan, once made; a rename that finds its name taken
  // has it made afresh, at most max_fresh_scans times for one file: a
  // process that keeps taking the names would otherwise keep this one
  // scanning for ever.
  backup_scan *scan = nullptr;
  bool fresh = false;
  int fresh_scans = 0;
  constexpr int max_fresh_scans = 16;

  for (;;) {
    memcpy(s, file, filelen + 1);
    bool shortened = false;
    if (cut_baselen) {
      s[base_offset + cut_baselen] = '\0';
      bool cut;
      if (numbered_backup(dir_fd, &s, &buffer_size, base_offset, &dirp, &dir_errno, &scan, fresh,
                          false, false, &cut) == BACKUP_NOMEM)
        return fail(ENOMEM);
      fresh = false;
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
      switch (numbered_backup(dir_fd, &s, &buffer_size, base_offset, &dirp, &dir_errno, &scan,
                              fresh, true, backup_type == numbered_backups, &shortened)) {
      case BACKUP_IS_SAME_LENGTH:
      case BACKUP_IS_LONGER:
        break;
      case BACKUP_IS_NEW:
        if (backup_type == numbered_existing_backups) {
          backup_type = simple_backups;
          memcpy(s + base_offset + baselen, simple_backup_suffix, ssize);
        }
        shortened = check_extension(dir_fd, s, filelen, '~');
        break;
      case BACKUP_NOMEM:
        return fail(ENOMEM);
      }
      fresh = false;
    }

    if (!rename)
      break;
    if (taken && strcmp(s, taken) == 0)
      return fail(EEXIST);

    int sdir = dirp ? dirfd(dirp) : dir_fd;
    char const *target = dirp ? s + base_offset : s;
    // A simple backup replaces an older one of its name, unless the name
    // was shortened and may be another file's.
    unsigned flags = backup_type == simple_backups && !shortened ? 0 : RENAME_NOREPLACE;
    if (renameat2(from ? from_dir_fd : dir_fd, from ? from : file, sdir, target, flags) == 0) {
      // Later backups in this directory number on from this one.
      if (scan)
        note_entry(*scan, target);
      break;
    }
    int err = errno;
    if (err == EEXIST) {
      if (backup_type == simple_backups && shortened) {
        backup_type = numbered_backups;
        cut_limit = name_max(dir_fd, s);
        if (cut_limit <= 4)
          return fail(err);
        cut_baselen = baselen < cut_limit - 4 ? baselen : cut_limit - 4;
        continue;
      }
      // A numbered name taken in the meantime: scan again for the next
      // one.  That needs the directory's listing.
      if (dirp) {
        if (max_fresh_scans <= fresh_scans++)
          return fail(err);
        free(taken);
        taken = strdup(s);
        if (!taken)
          return fail(ENOMEM);
        fresh = true;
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
