#include "copy-stage.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "copy-attr.hpp"
#include "copy-checks.hpp"
#include "copy-internal.hpp"
#include "copy.hpp"
#include "file-set.hpp"
#include "full-write.hpp"
#include "gettext.hpp"
#include "last-component.hpp"
#include "quotearg.hpp"
#include "randint.hpp"
#include "renameat2.hpp"
#include "scoped.hpp"
#include "system.hpp"
#include "tempname.hpp"
#include "xmalloc.hpp"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

// What follows the base in a temporary name; the six X become random.
constexpr char temp_tail[] = ".install-XXXXXX";
constexpr size_t temp_tail_len = sizeof temp_tail - 1;

// The longest name the directory DIR_END - DIR names (DIR is the start of
// a buffer whose directory part ends at DIR_END, relative to DIR_FD) may
// hold, or -1.
long directory_name_max(int dir_fd, char *dir, char *dir_end) {
  char saved[2] = {dir_end[0], dir_end[1]};
  dir_end[0] = '.';
  dir_end[1] = '\0';
  unique_fd fd(openat(dir_fd, dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
  long name_max = fd ? fpathconf(fd.get(), _PC_NAME_MAX) : -1;
  dir_end[0] = saved[0];
  dir_end[1] = saved[1];
  return name_max;
}

// Creates the file NAME relative to the directory *DIR_FD, exclusively.
int create_file_at(char *name, void *dir_fd) {
  return openat(*static_cast<int *>(dir_fd), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                S_IRUSR | S_IWUSR);
}

// Claims the temporary name NAME (relative to DIR_FD), whose last six
// characters are "X": first with a name drawn from one random source kept
// for the process (the tempname unit seeds a source of its own for every
// call, which costs more than copying a small file), then, should that
// name be taken, through the tempname unit's search.
int create_temporary(int dir_fd, char *name) {
  static struct randint_source *source = randint_all_new(nullptr, SIZE_MAX);
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char *xs = name + strlen(name) - 6;
  if (source) {
    for (int i = 0; i < 6; i++)
      xs[i] = letters[randint_genmax(source, sizeof letters - 2)];
    int fd = create_file_at(name, &dir_fd);
    if (0 <= fd || errno != EEXIST)
      return fd;
    memset(xs, 'X', 6);
  }
  return try_tempname_len(name, 0, &dir_fd, create_file_at, 6);
}

int exchange(int a_dir_fd, char const *a, int b_dir_fd, char const *b) {
  return renameat2(a_dir_fd, a, b_dir_fd, b, RENAME_EXCHANGE);
}

// NAME, a name relative to the directory that DEST is in, as relative to
// where DEST is: DEST's directory part, then NAME, in new storage.
//   w/f, f.~1~ => w/f.~1~
char *beside(char const *dest, char *name) {
  size_t dirlen = static_cast<size_t>(last_component(dest) - dest);
  if (!name || !dirlen)
    return name;
  size_t len = strlen(name);
  char *joined = xcharalloc(dirlen + len + 1);
  memcpy(joined, dest, dirlen);
  memcpy(joined + dirlen, name, len + 1);
  free(name);
  return joined;
}

} // namespace

int create_staged(char const *dest, char **staged_name) {
  return create_staged_at(AT_FDCWD, dest, staged_name);
}

int create_staged_at(int dir_fd, char const *dest, char **staged_name) {
  char const *base = last_component(dest);
  size_t dirlen = static_cast<size_t>(base - dest);
  size_t baselen = base_len(base);
  if (baselen == 0 || base[baselen]) {
    errno = baselen ? ENOTDIR : EISDIR;
    return -1;
  }
  char *name = xcharalloc(dirlen + 1 + baselen + temp_tail_len + 1);
  for (size_t keep = baselen;;) {
    memcpy(name, dest, dirlen);
    name[dirlen] = '.';
    memcpy(name + dirlen + 1, base, keep);
    memcpy(name + dirlen + 1 + keep, temp_tail, temp_tail_len + 1);
    int fd = create_temporary(dir_fd, name);
    if (0 <= fd) {
      *staged_name = name;
      return fd;
    }
    // Names seldom come near the limit: it is asked for only when a name
    // turns out to be too long, and the base is then cut to fit.
    long name_max;
    if (errno == ENAMETOOLONG && keep == baselen &&
        0 < (name_max = directory_name_max(dir_fd, name, name + dirlen)) &&
        1 + temp_tail_len < static_cast<size_t>(name_max) &&
        static_cast<size_t>(name_max) - 1 - temp_tail_len < keep) {
      keep = static_cast<size_t>(name_max) - 1 - temp_tail_len;
      continue;
    }
    errno_saver keep_errno;
    free(name);
    return -1;
  }
}

staged replace_with_staged(int staged_dir_fd, char const *staged_name, int dest_dir_fd,
                           char const *dest, enum backup_type backup_type, char **backup) {
  *backup = nullptr;
  char const *base = last_component(dest);
  auto rename_over = [&] {
    return renameat(staged_dir_fd, staged_name, dest_dir_fd, base) == 0 ? staged::replaced
                                                                        : staged::rename_failed;
  };
  if (backup_type == no_backups)
    return rename_over();

  if (exchange(staged_dir_fd, staged_name, dest_dir_fd, base) == 0) {
    // DEST is the new file; TEMP holds the one it displaced.
    *backup = beside(dest, backupfile_internal(dest_dir_fd, base, backup_type, true, staged_name,
                                               staged_dir_fd));
    if (*backup)
      return staged::replaced;
    // The backup's error, unless the exchange cannot be undone: then the
    // undo's own.
    int backup_errno = errno;
    if (exchange(staged_dir_fd, staged_name, dest_dir_fd, base) != 0)
      return staged::restore_failed;
    errno = backup_errno;
    return staged::backup_failed;
  }
  // Nothing at DEST any more: nothing to keep.
  if (errno == ENOENT)
    return rename_over();
  if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
    return staged::rename_failed;

  // The file system cannot exchange: the backup goes first.
  char *kept = backup_file_renameat(dest_dir_fd, base, backup_type);
  if (!kept && errno != ENOENT)
    return staged::backup_failed;
  std::unique_ptr<char, decltype(&free)> kept_owner(kept, free);
  if (rename_over() == staged::replaced) {
    *backup = beside(dest, kept_owner.release());
    return staged::replaced;
  }
  int rename_errno = errno;
  // A file another process put at DEST meanwhile keeps its place.
  if (kept && renameat2(dest_dir_fd, kept, dest_dir_fd, base, RENAME_NOREPLACE) != 0) {
    errno_saver keep;
    *backup = beside(dest, kept_owner.release());
    return staged::restore_failed;
  }
  errno = rename_errno;
  return staged::rename_failed;
}

bool copy_to_staged(const char *src_name, const struct stat *src_sb, int dir_fd,
                    const char *dst_relname, const char *dst_name, const struct cp_options *x,
                    staged_creator create, void *create_arg, char **staged_name,
                    struct copy_dest *made) {
  *staged_name = nullptr;
  made->fd = -1;
  if (!set_process_security_ctx(src_name, dst_name, src_sb->st_mode, true, x))
    return false;
  int fd = create ? create(create_arg, dir_fd, dst_relname, staged_name)
                  : create_staged_at(dir_fd, dst_relname, staged_name);
  if (fd < 0) {
    report_create_failure(errno, dst_name);
    return false;
  }
  // The context is set; the backup, the verbose lines and the record of
  // the file among those this run made come with staged_placed.
  struct cp_options staged_x = *x;
  staged_x.backup_type = no_backups;
  staged_x.verbose = false;
  staged_x.dest_info = nullptr;
  staged_x.set_security_context = false;
  staged_x.preserve_security_context = false;
  made->into = fd;
  bool copy_into_self;
  bool ok = copy(src_name, dir_fd, *staged_name, dst_name, true, &staged_x, &copy_into_self,
                 nullptr, made);
  if (0 <= made->into)
    close(made->into);
  made->into = -1;
  if (!ok && x->preserve_security_context)
    restore_default_fscreatecon_or_die();
  return ok;
}

namespace {

// Copies all the data of FROM_FD into TO_FD, regular files, from offset 0
// of FROM_FD to TO_FD's own offset.  0, or -1 with errno.
int copy_whole_file(int from_fd, int to_fd) {
  off_t offset = 0;
  for (bool in_kernel = true;;) {
    ssize_t n;
    if (in_kernel) {
      n = copy_file_range(from_fd, &offset, to_fd, nullptr, SSIZE_MAX, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        in_kernel = false;
        continue;
      }
    } else {
      char buf[64 * 1024];
      n = pread(from_fd, buf, sizeof buf, offset);
      if (0 < n && full_write(to_fd, buf, n) != static_cast<size_t>(n))
        return -1;
      offset += 0 < n ? n : 0;
    }
    if (n < 0 && errno != EINTR)
      return -1;
    if (n == 0)
      return 0;
  }
}

} // namespace

bool stage_open_file(int *fd, struct stat *st, int dir_fd, const char *name, const char *shown) {
  if (linkat(*fd, "", dir_fd, name, AT_EMPTY_PATH) == 0)
    return true;
  // Without the privilege to link a descriptor, its name in /proc will do.
  char proc_name[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
  snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", *fd);
  if (linkat(AT_FDCWD, proc_name, dir_fd, name, AT_SYMLINK_FOLLOW) == 0)
    return true;
  // The file's descriptor may be open for writing only.
  unique_fd data(open(proc_name, O_RDONLY | O_CLOEXEC));
  unique_fd copy_fd(data ? openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  S_IRUSR | S_IWUSR)
                         : -1);
  struct stat copy_st;
  if (!copy_fd || copy_whole_file(data.get(), copy_fd.get()) != 0 ||
      fstat(copy_fd.get(), &copy_st) != 0) {
    report_create_failure(errno, shown);
    return false;
  }
  close(*fd);
  *fd = copy_fd.release();
  *st = copy_st;
  return true;
}

bool check_staged_destination(const char *src_name, int dst_dirfd, const char *dst_relname,
                              const char *dst_name, const struct cp_options *x, struct stat *src_sb,
                              bool *dst_existed) {
  bool copy_into_self = false;
  copy_state s = top_level_state(src_name, dst_dirfd, dst_relname, dst_name, x, &copy_into_self);
  phase p = examine_source(s);
  if (p == phase::go_on)
    p = stat_destination(s);
  *dst_existed = p == phase::go_on && s.rename_errno == EEXIST;
  if (*dst_existed) {
    p = check_destination(s);
    if (p == phase::go_on && x->backup_type != no_backups &&
        backup_destroys_source(src_name, &s.src_sb, dst_name, x, dst_dirfd, dst_relname))
      p = phase::failed;
  }
  *src_sb = s.src_sb;
  return p == phase::go_on;
}

bool copy_unreachable(const char *src_name, const char *dst_name, int err,
                      const struct cp_options *x) {
  bool copy_into_self = false;
  copy_state s = top_level_state(src_name, -1, dst_name, dst_name, x, &copy_into_self);
  if (examine_source(s) != phase::go_on)
    return false;
  if (err == ENOENT)
    report_create_failure(err, dst_name);
  else
    error(0, err, _("cannot stat %s"), quoteaf(dst_name));
  return false;
}

bool report_staged(staged result, const char *staged_shown, const char *dst_name,
                   const char *backup) {
  switch (result) {
  case staged::replaced:
    return true;
  case staged::backup_failed:
    report_backup_failure(errno, dst_name);
    return false;
  case staged::rename_failed:
    report_move_failure(errno, staged_shown, dst_name);
    return false;
  case staged::restore_failed:
    // After an exchange the staged name holds the replaced file.
    report_unbackup_failure(errno, dst_name, backup ? backup : staged_shown);
    return false;
  }
  return false;
}

bool staged_placed(staged result, const char *src_name, const char *staged_shown,
                   const char *dst_name, const char *backup, bool dst_existed,
                   const struct stat *st, const struct cp_options *x) {
  if (!report_staged(result, staged_shown, dst_name, backup))
    return false;
  record_file(x->dest_info, dst_name, st);
  if (x->verbose) {
    if (dst_existed && x->backup_type == no_backups)
      announce_removed(dst_name);
    emit_verbose(src_name, dst_name, backup);
  }
  return true;
}
