#include "private-dir.hpp"

#include "scoped.hpp"
#include "tempname.hpp"
#include "xmalloc.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool is_dot_or_dotdot(char const *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls VISIT(name) for each entry of FD other than "." and "..", reading
// from the directory's current offset, until VISIT returns false or the
// entries end.  Returns the number of entries visited, or -1 with errno.
template <typename Visit> long for_each_entry(int fd, Visit visit) {
  alignas(linux_dirent64) char buf[4096];
  long visited = 0;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0)
      return -1;
    if (n == 0)
      return visited;
    for (long off = 0; off < n;) {
      auto *d = reinterpret_cast<linux_dirent64 *>(buf + off);
      off += d->d_reclen;
      if (is_dot_or_dotdot(d->d_name))
        continue;
      ++visited;
      if (!visit(d->d_name))
        return visited;
    }
  }
}

int claim_dir(char *name, void *parent) {
  return mkdirat(*static_cast<int *>(parent), name, 0700);
}

} // namespace

int private_dir_make(int parent_fd, char **name) {
  char tmpl[] = ".install-XXXXXX";
  if (try_tempname(tmpl, 0, &parent_fd, claim_dir) < 0)
    return -1;
  unique_fd fd(openat(parent_fd, tmpl, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Remove what this call made only while the name is known to hold it.
  bool ours = false;
  scope_guard undo([&] {
    if (ours) {
      errno_saver keep;
      unlinkat(parent_fd, tmpl, AT_REMOVEDIR);
    }
  });
  if (!fd)
    return -1;
  struct stat st;
  if (fstat(fd.get(), &st) != 0)
    return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  if (st.st_uid != geteuid()) {
    errno = EPERM;
    return -1;
  }
  ours = true;
  long entries = for_each_entry(fd.get(), [](char const *) { return false; });
  if (entries < 0)
    return -1;
  if (entries > 0) {
    // Only this user or root can have put it there; leave it to them.
    ours = false;
    errno = ENOTEMPTY;
    return -1;
  }
  if (fchmod(fd.get(), 0700) != 0)
    return -1;
  undo.disarm();
  *name = xstrdup(tmpl);
  return fd.release();
}

int private_dir_remove(int parent_fd, char const *name, int fd) {
  int first_error = 0;
  auto note = [&first_error] {
    if (first_error == 0)
      first_error = errno;
  };
  // Removing entries while reading may make the reader skip some: read
  // again from the start until a pass finds none, or removes none.
  for (;;) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
      note();
      break;
    }
    long removed = 0;
    long seen = for_each_entry(fd, [&](char const *entry) {
      if (unlinkat(fd, entry, 0) == 0) {
        ++removed;
      } else if (errno == EISDIR || errno == EPERM) {
        int const file_error = errno;
        if (unlinkat(fd, entry, AT_REMOVEDIR) == 0)
          ++removed;
        else {
          errno = errno == ENOTDIR ? file_error : errno;
          note();
        }
      } else {
        note();
      }
      return true;
    });
    if (seen < 0) {
      note();
      break;
    }
    if (seen == 0 || removed == 0)
      break;
  }
  close(fd);
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0)
    note();
  if (first_error != 0) {
    errno = first_error;
    return -1;
  }
  return 0;
}
