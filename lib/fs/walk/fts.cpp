#include "fts.hpp"

#include "fcntl.hpp"
#include "open-safer.hpp"
#include "openat-safer.hpp"
#include "scoped.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// An entry reached through FTS_FOLLOW: its name is a symbolic link that the
// caller asked to follow, so the directory is opened through the link even
// under FTS_PHYSICAL.
constexpr unsigned short FTS_FOLLOWED = 0x04;

constexpr nlink_t MIN_DIR_NLINK = 2;
constexpr size_t _FTS_INODE_SORT_DIR_ENTRIES_THRESHOLD = 10000;
constexpr size_t FTS_READDIR_BATCH = 100000;
constexpr size_t DEV_TYPE_HT_INITIAL_SIZE = 13;
constexpr size_t HT_INITIAL_SIZE = 31;

enum { FTS_BUILD_CHILDREN = 1, FTS_BUILD_NAMES = 2, FTS_BUILD_READ = 3 };

enum leaf_optimization {
  NO_LEAF_OPTIMIZATION = 0,
  OK_LEAF_OPTIMIZATION = 1,
  NOSTAT_LEAF_OPTIMIZATION = 2,
};

// File-system type numbers as fstatfs reports them.
enum : unsigned long {
  S_MAGIC_AFS = 0x5346414f,
  S_MAGIC_CIFS = 0xff534d42,
  S_MAGIC_NFS = 0x6969,
  S_MAGIC_PROC = 0x9fa0,
  S_MAGIC_REISERFS = 0x52654973,
  S_MAGIC_TMPFS = 0x01021994,
  S_MAGIC_XFS = 0x58465342,
};

struct Active_dir {
  dev_t dev;
  ino_t ino;
  FTSENT *fts_ent;
};

struct dev_type {
  dev_t st_dev;
  unsigned long f_type;
};

bool isset(const FTS *sp, int opt) {
  return (sp->fts_options & opt) != 0;
}
void set_option(FTS *sp, int opt) {
  sp->fts_options |= opt;
}
void clear_option(FTS *sp, int opt) {
  sp->fts_options &= ~opt;
}

[[noreturn]] void fts_internal_error() {
  abort();
}

void fts_assert(bool ok) {
  if (!ok)
    fts_internal_error();
}

bool is_dot_or_dotdot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool uses_active_dir_set(const FTS *fts) {
  return isset(fts, FTS_LOGICAL | FTS_ACTIVE_DIR_CHECK);
}

size_t AD_hash(const void *x, size_t table_size) {
  return static_cast<const Active_dir *>(x)->ino % table_size;
}

bool AD_compare(const void *x, const void *y) {
  auto a = static_cast<const Active_dir *>(x);
  auto b = static_cast<const Active_dir *>(y);
  return a->ino == b->ino && a->dev == b->dev;
}

size_t dev_type_hash(const void *x, size_t table_size) {
  return static_cast<uintmax_t>(static_cast<const dev_type *>(x)->st_dev) % table_size;
}

bool dev_type_compare(const void *x, const void *y) {
  return static_cast<const dev_type *>(x)->st_dev == static_cast<const dev_type *>(y)->st_dev;
}

void fts_set_stat_required(FTSENT *p, bool required) {
  fts_assert(p->fts_info == FTS_NSOK);
  p->fts_statp->st_size = required ? FTS_STAT_REQUIRED : FTS_NO_STAT_REQUIRED;
}

// The file type a directory entry announces, as st_mode bits; 0 when the
// file system does not say.
void set_stat_type(struct stat *st, unsigned char dtype) {
  mode_t type;
  switch (dtype) {
  case DT_BLK:
    type = S_IFBLK;
    break;
  case DT_CHR:
    type = S_IFCHR;
    break;
  case DT_DIR:
    type = S_IFDIR;
    break;
  case DT_FIFO:
    type = S_IFIFO;
    break;
  case DT_LNK:
    type = S_IFLNK;
    break;
  case DT_REG:
    type = S_IFREG;
    break;
  case DT_SOCK:
    type = S_IFSOCK;
    break;
  default:
    type = 0;
  }
  st->st_mode = type;
}

void close_stream(FTSENT *p) {
  if (p->fts_dirp != nullptr) {
    errno_saver keep;
    closedir(p->fts_dirp);
    p->fts_dirp = nullptr;
  }
}

// Releases one entry with what it holds open: the stream of a directory
// read in batches and the descriptor a followed link was entered from.
void fts_free_entry(FTSENT *p) {
  close_stream(p);
  if (p->fts_flags & FTS_SYMFOLLOW) {
    errno_saver keep;
    close(p->fts_symfd);
  }
  free(p);
}

void fts_lfree(FTSENT *head) {
  while (head != nullptr) {
    FTSENT *next = head->fts_link;
    fts_free_entry(head);
    head = next;
  }
}

FTSENT *fts_alloc(FTS *sp, const char *name, size_t namelen) {
  auto p = static_cast<FTSENT *>(malloc(offsetof(FTSENT, fts_name) + namelen + 1));
  if (p == nullptr)
    return nullptr;
  memcpy(p->fts_name, name, namelen);
  p->fts_name[namelen] = '\0';
  p->fts_namelen = namelen;
  p->fts_fts = sp;
  p->fts_path = sp->fts_path;
  p->fts_accpath = p->fts_name;
  p->fts_pathlen = namelen;
  p->fts_cycle = nullptr;
  p->fts_parent = nullptr;
  p->fts_link = nullptr;
  p->fts_dirp = nullptr;
  p->fts_number = 0;
  p->fts_pointer = nullptr;
  p->fts_errno = 0;
  p->fts_symfd = -1;
  p->fts_level = 0;
  p->fts_n_dirs_remaining = static_cast<nlink_t>(-1);
  p->fts_info = 0;
  p->fts_flags = 0;
  p->fts_instr = FTS_NOINSTR;
  memset(p->fts_statp, 0, sizeof p->fts_statp);
  return p;
}

// Grows the path buffer by MORE bytes and 256 more.  On failure the buffer
// is gone and the walk must stop: ENAMETOOLONG when the size overflows, the
// allocation error otherwise.
bool fts_palloc(FTS *sp, size_t more) {
  size_t new_len = sp->fts_pathlen + more + 256;
  if (new_len < sp->fts_pathlen || new_len < more) {
    free(sp->fts_path);
    sp->fts_path = nullptr;
    errno = ENAMETOOLONG;
    return false;
  }
  auto p = static_cast<char *>(realloc(sp->fts_path, new_len));
  if (p == nullptr) {
    free(sp->fts_path);
    sp->fts_path = nullptr;
    return false;
  }
  sp->fts_path = p;
  sp->fts_pathlen = new_len;
  return true;
}

// Re-points the entries at the path buffer after it moved: the pending
// children, and every entry from HEAD along siblings and parents up to the
// roots.  An access name in the buffer is always the buffer's start (a
// full path, or a root's name), which is where the entry's old fts_path
// points too; other access names (an entry's own name, a parent's) stay.
void fts_padjust(FTS *sp, FTSENT *head) {
  char *addr = sp->fts_path;
  auto adjust = [addr](FTSENT *p) {
    if (p->fts_accpath == p->fts_path)
      p->fts_accpath = addr;
    p->fts_path = addr;
  };
  for (FTSENT *p = sp->fts_child; p != nullptr; p = p->fts_link)
    adjust(p);
  for (FTSENT *p = head; p != nullptr && p->fts_level >= FTS_ROOTLEVEL;) {
    adjust(p);
    p = p->fts_link != nullptr ? p->fts_link : p->fts_parent;
  }
}

// The length of P's path without a trailing slash, where a child's name
// is appended after one.
size_t nappend(const FTSENT *p) {
  return p->fts_pathlen > 0 && p->fts_path[p->fts_pathlen - 1] == '/' ? p->fts_pathlen - 1
                                                                      : p->fts_pathlen;
}

int open_dir_flags(const FTS *sp, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (isset(sp, FTS_PHYSICAL) && !follow)
    flags |= O_NOFOLLOW;
  if (isset(sp, FTS_KEEP_ATIME))
    flags |= O_NOATIME;
  return flags;
}

// openat_safer, except that a directory the caller does not own is still
// opened when O_NOATIME is refused for it: keeping access times is a wish,
// not a condition of the walk.
int open_directory(int dirfd, const char *name, int flags) {
  int fd = openat_safer(dirfd, name, flags);
  if (fd < 0 && errno == EPERM && (flags & O_NOATIME))
    fd = openat_safer(dirfd, name, flags & ~O_NOATIME);
  return fd;
}

// Opens directory DIR relative to the working descriptor, which is the real
// working directory (AT_FDCWD) unless the walk keeps a virtual one.
int diropen(const FTS *sp, const char *dir, bool follow = false) {
  return open_directory(sp->fts_cwd_fd, dir, open_dir_flags(sp, follow));
}

// diropen, as a stream; the stream's descriptor is stored in *PDIR_FD.
DIR *opendirat(const FTS *sp, const char *dir, bool follow, int *pdir_fd) {
  unique_fd new_fd(diropen(sp, dir, follow));
  if (!new_fd)
    return nullptr;
  DIR *dirp = fdopendir(new_fd.get());
  if (dirp == nullptr)
    return nullptr;
  *pdir_fd = new_fd.release();
  return dirp;
}

void fd_ring_clear(I_ring *fd_ring) {
  while (!i_ring_empty(fd_ring)) {
    int fd = i_ring_pop(fd_ring);
    if (fd >= 0)
      close(fd);
  }
}

// The virtual chdir: FD becomes the working descriptor.  Going down one
// level keeps the old one in the ring for the climb back.
void cwd_advance_fd(FTS *sp, int fd, bool chdir_down_one) {
  int old = sp->fts_cwd_fd;
  fts_assert(old != fd || old == AT_FDCWD);
  if (chdir_down_one) {
    int prev_fd_in_slot = i_ring_push(&sp->fts_fd_ring, old);
    if (prev_fd_in_slot >= 0)
      close(prev_fd_in_slot);
  } else if (!isset(sp, FTS_NOCHDIR)) {
    if (old >= 0)
      close(old);
  }
  sp->fts_cwd_fd = fd;
}

int restore_initial_cwd(FTS *sp) {
  int fail = 0;
  if (isset(sp, FTS_VIRTUAL_CWD))
    cwd_advance_fd(sp, AT_FDCWD, true);
  else if (!isset(sp, FTS_NOCHDIR))
    fail = fchdir(sp->fts_rfd);
  errno_saver keep;
  fd_ring_clear(&sp->fts_fd_ring);
  return fail;
}

bool follows_link(const FTS *sp, const FTSENT *p) {
  return (p->fts_level == FTS_ROOTLEVEL && isset(sp, FTS_COMFOLLOW)) ||
         (p->fts_flags & FTS_FOLLOWED);
}

// Enters directory P, given an open descriptor FD (-1 for none) or a name
// DIR.  Returns 0, or -1 with errno.
int fts_safe_changedir(FTS *sp, FTSENT *p, int fd, const char *dir) {
  bool is_dotdot = dir != nullptr && strcmp(dir, "..") == 0;

  // FTS_NOCHDIR never comes with FTS_VIRTUAL_CWD: a descriptor passed here
  // is its directory stream's and stays the caller's.
  if (isset(sp, FTS_NOCHDIR))
    return 0;

  // The ring holds the descriptors of the directories above: climbing by
  // name takes the top one instead of opening "..".
  unique_fd owned;
  if (fd < 0 && is_dotdot && isset(sp, FTS_VIRTUAL_CWD) && !i_ring_empty(&sp->fts_fd_ring)) {
    int parent_fd = i_ring_pop(&sp->fts_fd_ring);
    if (parent_fd >= 0) {
      owned.reset(parent_fd);
      fd = parent_fd;
    }
  }
  if (fd < 0) {
    owned.reset(diropen(sp, dir, !is_dotdot && follows_link(sp, p)));
    if (!owned)
      return -1;
    fd = owned.get();
  }

  if (isset(sp, FTS_LOGICAL) || is_dotdot) {
    struct stat sb;
    if (fstat(fd, &sb) != 0)
      return -1;
    if (p->fts_statp->st_dev != sb.st_dev || p->fts_statp->st_ino != sb.st_ino) {
      errno = ENOENT;
      return -1;
    }
  }

  if (isset(sp, FTS_VIRTUAL_CWD)) {
    // The working descriptor takes over whatever was opened or popped here;
    // a descriptor the caller passed is handed over too.
    (void)owned.release();
    cwd_advance_fd(sp, fd, !is_dotdot);
    return 0;
  }
  return fchdir(fd);
}

unsigned long filesystem_type(FTS *sp, const FTSENT *p, int fd) {
  if (!isset(sp, FTS_VIRTUAL_CWD))
    return 0;

  Hash_table *h = sp->fts_leaf_optimization_works_ht;
  if (h == nullptr)
    h = sp->fts_leaf_optimization_works_ht =
        hash_initialize(DEV_TYPE_HT_INITIAL_SIZE, nullptr, dev_type_hash, dev_type_compare, free);
  if (h != nullptr) {
    dev_type key{p->fts_statp->st_dev, 0};
    if (auto ent = static_cast<const dev_type *>(hash_lookup(h, &key)))
      return ent->f_type;
  }

  struct statfs fs;
  if (fd < 0 || fstatfs(fd, &fs) != 0)
    return 0;
  auto f_type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
  if (h != nullptr) {
    auto ent = static_cast<dev_type *>(malloc(sizeof(dev_type)));
    if (ent != nullptr) {
      ent->st_dev = p->fts_statp->st_dev;
      ent->f_type = f_type;
      if (hash_insert(h, ent) != ent)
        free(ent);
    }
  }
  return f_type;
}

// Whether reading the entries of P's directory in inode order may pay:
// not where inode numbers say nothing about placement.
bool dirent_inode_sort_may_be_useful(FTS *sp, const FTSENT *p, int dir_fd) {
  switch (filesystem_type(sp, p, dir_fd)) {
  case S_MAGIC_CIFS:
  case S_MAGIC_NFS:
  case S_MAGIC_TMPFS:
    return false;
  default:
    return true;
  }
}

// Whether the link count of P's directory tells how many subdirectories it
// has (OK), and whether, once they are all seen, its other entries need no
// status to be told from directories (NOSTAT).
leaf_optimization leaf_optimization(FTS *sp, const FTSENT *p, int dir_fd) {
  switch (filesystem_type(sp, p, dir_fd)) {
  case 0:
  case S_MAGIC_AFS:
  case S_MAGIC_CIFS:
  case S_MAGIC_NFS:
  case S_MAGIC_PROC:
    return NO_LEAF_OPTIMIZATION;
  case S_MAGIC_REISERFS:
  case S_MAGIC_XFS:
    return NOSTAT_LEAF_OPTIMIZATION;
  default:
    return OK_LEAF_OPTIMIZATION;
  }
}

unsigned short fts_stat(FTS *sp, FTSENT *p, bool follow) {
  struct stat *sbp = p->fts_statp;

  if (p->fts_level == FTS_ROOTLEVEL && isset(sp, FTS_COMFOLLOW))
    follow = true;

  // Names are relative to the working descriptor, which is the real
  // working directory (AT_FDCWD) unless the walk keeps a virtual one.
  if (isset(sp, FTS_LOGICAL) || follow) {
    if (fstatat(sp->fts_cwd_fd, p->fts_accpath, sbp, 0) != 0) {
      int err = errno;
      if (err == ENOENT && fstatat(sp->fts_cwd_fd, p->fts_accpath, sbp, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = 0;
        return FTS_SLNONE;
      }
      p->fts_errno = err;
      memset(sbp, 0, sizeof *sbp);
      return FTS_NS;
    }
  } else if (fstatat(sp->fts_cwd_fd, p->fts_accpath, sbp, AT_SYMLINK_NOFOLLOW) != 0) {
    p->fts_errno = errno;
    memset(sbp, 0, sizeof *sbp);
    return FTS_NS;
  }

  if (S_ISDIR(sbp->st_mode)) {
    p->fts_n_dirs_remaining = (sbp->st_nlink < MIN_DIR_NLINK || p->fts_level <= FTS_ROOTLEVEL)
                                  ? static_cast<nlink_t>(-1)
                                  : sbp->st_nlink - (isset(sp, FTS_SEEDOT) ? 0 : MIN_DIR_NLINK);
    if (is_dot_or_dotdot(p->fts_name))
      return p->fts_level == FTS_ROOTLEVEL ? FTS_D : FTS_DOT;
    return FTS_D;
  }
  if (S_ISLNK(sbp->st_mode))
    return FTS_SL;
  if (S_ISREG(sbp->st_mode))
    return FTS_F;
  return FTS_DEFAULT;
}

int compare_with(const void *a, const void *b, void *compar) {
  auto cmp = reinterpret_cast<int (*)(const FTSENT **, const FTSENT **)>(compar);
  return cmp(static_cast<const FTSENT **>(const_cast<void *>(a)),
             static_cast<const FTSENT **>(const_cast<void *>(b)));
}

int fts_compare_ino(const FTSENT **a, const FTSENT **b) {
  ino_t x = (*a)->fts_statp->st_ino, y = (*b)->fts_statp->st_ino;
  return x < y ? -1 : x > y;
}

// Orders the NITEMS entries from HEAD with COMPAR and returns the new head;
// when no array can be had, the list is returned as it was.
FTSENT *fts_sort(FTS *sp, FTSENT *head, size_t nitems,
                 int (*compar)(const FTSENT **, const FTSENT **)) {
  if (nitems > sp->fts_nitems) {
    size_t want = nitems + 40;
    FTSENT **a = nullptr;
    if (want > nitems && want <= SIZE_MAX / sizeof *a)
      a = static_cast<FTSENT **>(realloc(sp->fts_array, want * sizeof *a));
    if (a == nullptr) {
      free(sp->fts_array);
      sp->fts_array = nullptr;
      sp->fts_nitems = 0;
      return head;
    }
    sp->fts_array = a;
    sp->fts_nitems = want;
  }
  FTSENT **ap = sp->fts_array;
  for (FTSENT *p = head; p != nullptr; p = p->fts_link)
    *ap++ = p;
  qsort_r(sp->fts_array, nitems, sizeof *sp->fts_array, compare_with,
          reinterpret_cast<void *>(compar));
  ap = sp->fts_array;
  head = *ap;
  for (size_t i = 1; i < nitems; i++)
    ap[i - 1]->fts_link = ap[i];
  ap[nitems - 1]->fts_link = nullptr;
  return head;
}

void fts_load(FTS *sp, FTSENT *p) {
  size_t len = p->fts_pathlen = p->fts_namelen;
  memmove(sp->fts_path, p->fts_name, len + 1);
  const char *cp = strrchr(p->fts_name, '/');
  if (cp != nullptr && (cp != p->fts_name || cp[1] != '\0')) {
    len = strlen(++cp);
    memmove(p->fts_name, cp, len + 1);
    p->fts_namelen = len;
  }
  p->fts_accpath = p->fts_path = sp->fts_path;
}

// Climbs from the current directory CUR back to the directory above it,
// after reading it.  A directory entered through a followed link has
// another "..": the real working directory goes back to the descriptor
// kept for the climb (which stays for the final climb), while the virtual
// one finds the link's directory on top of the ring.
int climb_out(FTS *sp, FTSENT *cur) {
  if (cur->fts_level == FTS_ROOTLEVEL)
    return restore_initial_cwd(sp);
  if ((cur->fts_flags & FTS_SYMFOLLOW) && !isset(sp, FTS_VIRTUAL_CWD))
    return fchdir(cur->fts_symfd);
  return fts_safe_changedir(sp, cur->fts_parent, -1, "..");
}

// What fts_build works with while it lists the current directory.
struct build_state {
  FTS *sp;
  FTSENT *cur;           // the directory being listed, sp->fts_cur
  int type;              // FTS_BUILD_CHILDREN, FTS_BUILD_NAMES or FTS_BUILD_READ
  bool continue_readdir; // the stream was left open by an earlier batch
  int dir_fd = -1;       // the stream's descriptor
  bool descend = false;  // the walk stands in the directory to read it
  size_t len = 0;        // where a child's name starts in the path buffer
  char *cp = nullptr;    // there, with FTS_NOCHDIR, after the slash
  size_t maxlen = 0;     // the room left for a child's name
  FTSENT *head = nullptr, *tail = nullptr;
  size_t nitems = 0;
  bool doadjust = false;      // the path buffer moved
  bool sort_by_inode = false; // a long unsorted list is read in inode order
  bool stat_now = false;      // entries get their status as they are read
};

// Marks the directory unreadable (FTS_DNR with errno) when fts_read asked
// for its entries; the other callers only see the empty list.
void note_unreadable(const build_state &b) {
  if (b.type == FTS_BUILD_READ) {
    b.cur->fts_info = FTS_DNR;
    b.cur->fts_errno = errno;
  }
}

// Opens the stream of the current directory through its access name, or
// takes up the one an earlier batch left open, and sets dir_fd.  A
// directory whose status was deferred gets it now; with
// FTS_ACTIVE_DIR_CHECK the one opened is looked at again and takes the
// place of the one looked at before in the cycle bookkeeping.  Returns
// false when there is nothing to list: the directory is unreadable (see
// note_unreadable, errno set), or memory ran out re-entering it (the walk
// stops, errno ENOMEM).  No stream stays open then.
bool open_stream(build_state &b) {
  FTS *sp = b.sp;
  FTSENT *cur = b.cur;
  if (b.continue_readdir) {
    b.dir_fd = dirfd(cur->fts_dirp);
    if (b.dir_fd < 0) {
      close_stream(cur);
      note_unreadable(b);
      return false;
    }
    return true;
  }

  cur->fts_dirp = opendirat(sp, cur->fts_accpath, follows_link(sp, cur), &b.dir_fd);
  if (cur->fts_dirp == nullptr) {
    note_unreadable(b);
    return false;
  }
  if (cur->fts_info == FTS_NSOK) {
    cur->fts_info = fts_stat(sp, cur, false);
  } else if (isset(sp, FTS_ACTIVE_DIR_CHECK)) {
    // What was opened may not be what was looked at: check it again.
    leave_dir(sp, cur);
    fts_stat(sp, cur, follows_link(sp, cur));
    if (!enter_dir(sp, cur)) {
      close_stream(cur);
      set_option(sp, FTS_STOP);
      errno = ENOMEM;
      return false;
    }
  }
  return true;
}

// Decides whether the walk enters the freshly opened directory to read it,
// and enters it (through a duplicate of dir_fd with FTS_VIRTUAL_CWD).  It
// does not when only names are wanted, nor for a leaf the link count and
// the file system show holds no directory, unless fts_read reads it.  When
// entering fails, the directory is marked FTS_DONTCHDIR and its stream
// closed, and when fts_read meant to descend, fts_errno keeps errno.
// Returns whether the walk now stands in the directory.
bool enter_to_read(build_state &b) {
  FTS *sp = b.sp;
  FTSENT *cur = b.cur;
  bool nostat_leaf = b.type == FTS_BUILD_NAMES ||
                     (isset(sp, FTS_NOSTAT) && isset(sp, FTS_PHYSICAL) && !isset(sp, FTS_SEEDOT) &&
                      cur->fts_statp->st_nlink == MIN_DIR_NLINK &&
                      leaf_optimization(sp, cur, b.dir_fd) != NO_LEAF_OPTIMIZATION);
  bool descend = !nostat_leaf;
  if (!descend && b.type != FTS_BUILD_READ)
    return false;

  if (isset(sp, FTS_VIRTUAL_CWD))
    b.dir_fd = rpl_fcntl(b.dir_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (b.dir_fd < 0 || fts_safe_changedir(sp, cur, b.dir_fd, nullptr) != 0) {
    if (descend && b.type == FTS_BUILD_READ)
      cur->fts_errno = errno;
    cur->fts_flags |= FTS_DONTCHDIR;
    close_stream(cur);
    if (isset(sp, FTS_VIRTUAL_CWD) && b.dir_fd >= 0)
      close(b.dir_fd);
    return false;
  }
  return true;
}

// Makes the entry for directory entry DP: its name, level, parent and
// paths (the full path with FTS_NOCHDIR, written into the path buffer,
// which grows as needed), and its status now (stat_now) or its type and
// whether it needs a status later.  Returns the entry, or null with errno
// (the allocation's error, ENAMETOOLONG) owning nothing new; the path
// buffer may then be gone.
FTSENT *new_child(build_state &b, const struct dirent *dp) {
  FTS *sp = b.sp;
  size_t d_namelen = strlen(dp->d_name);
  FTSENT *p = fts_alloc(sp, dp->d_name, d_namelen);
  if (p == nullptr)
    return nullptr;
  if (d_namelen >= b.maxlen) {
    const char *base = sp->fts_path;
    if (!fts_palloc(sp, d_namelen + b.len + 1)) {
      int err = errno;
      free(p);
      errno = err;
      return nullptr;
    }
    if (sp->fts_path != base) {
      b.doadjust = true;
      if (isset(sp, FTS_NOCHDIR))
        b.cp = sp->fts_path + b.len;
    }
    b.maxlen = sp->fts_pathlen - b.len;
  }
  size_t new_len = b.len + d_namelen;
  if (new_len < b.len) {
    free(p);
    errno = ENAMETOOLONG;
    return nullptr;
  }

  p->fts_level = b.cur->fts_level + 1;
  p->fts_parent = sp->fts_cur;
  p->fts_pathlen = new_len;
  p->fts_path = sp->fts_path;
  p->fts_statp->st_ino = dp->d_ino;
  if (isset(sp, FTS_NOCHDIR)) {
    p->fts_accpath = p->fts_path;
    memmove(b.cp, p->fts_name, p->fts_namelen + 1);
  } else {
    p->fts_accpath = p->fts_name;
  }

  if (!b.stat_now) {
    bool skip_stat = isset(sp, FTS_PHYSICAL) && isset(sp, FTS_NOSTAT) &&
                     dp->d_type != DT_UNKNOWN && dp->d_type != DT_DIR;
    p->fts_info = FTS_NSOK;
    set_stat_type(p->fts_statp, dp->d_type);
    fts_set_stat_required(p, !skip_stat);
  } else {
    p->fts_info = fts_stat(sp, p, false);
  }
  return p;
}

// How reading the entries ended.
enum class read_end {
  listed,  // the stream is at its end, failed, or paused after a batch
  stopped, // the walk stops: nothing is listed, errno says why
};

// Reads the directory's entries into the list from head, skipping "." and
// ".." unless FTS_SEEDOT, up to a batch when there is no comparison (the
// stream then stays open for the next one).  A read error marks the
// directory FTS_ERR (FTS_DNR when nothing was read at all) with errno in
// fts_errno; the stream is closed at its end.  When an entry cannot be
// made, the list is freed, the stream closed, the directory marked FTS_ERR
// and the walk stopped, and errno tells why.
read_end read_entries(build_state &b) {
  FTS *sp = b.sp;
  FTSENT *cur = b.cur;
  size_t max_entries = sp->fts_compar == nullptr ? FTS_READDIR_BATCH : SIZE_MAX;
  while (cur->fts_dirp != nullptr) {
    errno = 0;
    struct dirent *dp = readdir(cur->fts_dirp);
    if (dp == nullptr) {
      if (errno != 0) {
        cur->fts_errno = errno;
        cur->fts_info = b.continue_readdir || b.nitems > 0 ? FTS_ERR : FTS_DNR;
      }
      close_stream(cur);
      break;
    }
    if (!isset(sp, FTS_SEEDOT) && is_dot_or_dotdot(dp->d_name))
      continue;

    FTSENT *p = new_child(b, dp);
    if (p == nullptr) {
      int err = errno;
      fts_lfree(b.head);
      close_stream(cur);
      cur->fts_info = FTS_ERR;
      set_option(sp, FTS_STOP);
      errno = err;
      return read_end::stopped;
    }

    if (b.head == nullptr)
      b.head = b.tail = p;
    else {
      b.tail->fts_link = p;
      b.tail = p;
    }

    if (b.nitems == _FTS_INODE_SORT_DIR_ENTRIES_THRESHOLD && sp->fts_compar == nullptr)
      b.sort_by_inode = dirent_inode_sort_may_be_useful(sp, cur, b.dir_fd);
    ++b.nitems;
    if (max_entries <= b.nitems)
      break;
  }
  return read_end::listed;
}

// Ends the listing: re-points the entries at a moved path buffer, ends the
// path at the directory again (FTS_NOCHDIR), climbs back out of a
// directory entered only to list it (fts_children, or nothing was found),
// and orders the list.  Returns the list; null with the directory FTS_DP
// (for fts_read, unless it failed) when it is empty; null with the walk
// stopped, the directory FTS_ERR and errno when climbing back failed.
FTSENT *finish_build(build_state &b) {
  FTS *sp = b.sp;
  FTSENT *cur = b.cur;
  if (b.doadjust)
    fts_padjust(sp, b.head != nullptr ? b.head : cur);

  if (isset(sp, FTS_NOCHDIR)) {
    if (b.len == sp->fts_pathlen || b.nitems == 0)
      --b.cp;
    *b.cp = '\0';
  }

  if (!b.continue_readdir && b.descend && (b.type == FTS_BUILD_CHILDREN || b.nitems == 0)) {
    if (climb_out(sp, cur) != 0) {
      int err = errno;
      cur->fts_info = FTS_ERR;
      set_option(sp, FTS_STOP);
      fts_lfree(b.head);
      errno = err;
      return nullptr;
    }
  }

  if (b.nitems == 0) {
    if (b.type == FTS_BUILD_READ && cur->fts_info != FTS_DNR && cur->fts_info != FTS_ERR)
      cur->fts_info = FTS_DP;
    fts_lfree(b.head);
    return nullptr;
  }

  if (b.sort_by_inode)
    b.head = fts_sort(sp, b.head, b.nitems, fts_compare_ino);
  if (sp->fts_compar != nullptr && b.nitems > 1)
    b.head = fts_sort(sp, b.head, b.nitems, sp->fts_compar);
  return b.head;
}

// Lists the entries of the current directory for TYPE: fts_read's reading
// of it (FTS_BUILD_READ), which marks it on failure or when it is empty,
// or fts_children's (FTS_BUILD_CHILDREN, FTS_BUILD_NAMES), which leaves
// the walk where it stood.  Returns the list (the caller's), or null: the
// directory is empty or could not be read (for fts_read, fts_info and
// fts_errno say which), or the walk stopped (FTS_STOP set, errno why).
FTSENT *fts_build(FTS *sp, int type) {
  build_state b{sp, sp->fts_cur, type, sp->fts_cur->fts_dirp != nullptr};
  if (!open_stream(b))
    return nullptr;
  b.descend = b.continue_readdir || enter_to_read(b);

  // Children's names are written after the directory's path and a slash.
  b.len = nappend(b.cur);
  if (isset(sp, FTS_NOCHDIR)) {
    b.cp = sp->fts_path + b.len;
    *b.cp++ = '/';
  }
  b.len++;
  b.maxlen = sp->fts_pathlen - b.len;

  // Entries are given their status now only when the comparison needs it
  // and the walk stands in their directory; otherwise when they are visited.
  b.stat_now = sp->fts_compar != nullptr && !isset(sp, FTS_LAZY_STAT) &&
               (b.descend || isset(sp, FTS_NOCHDIR)) && type != FTS_BUILD_NAMES;

  if (read_entries(b) == read_end::stopped)
    return nullptr;
  return finish_build(b);
}

// Takes the status of a link the caller asked to follow; a directory found
// there remembers where the walk stood, for the climb back.
void follow_link(FTS *sp, FTSENT *p) {
  p->fts_info = fts_stat(sp, p, true);
  if (p->fts_info == FTS_D) {
    p->fts_flags |= FTS_FOLLOWED;
    if (!isset(sp, FTS_NOCHDIR)) {
      p->fts_symfd = diropen(sp, ".");
      if (p->fts_symfd < 0) {
        p->fts_errno = errno;
        p->fts_info = FTS_ERR;
      } else {
        p->fts_flags |= FTS_SYMFOLLOW;
      }
    }
  }
}

void close_symfd(FTSENT *p) {
  if (p->fts_flags & FTS_SYMFOLLOW) {
    close(p->fts_symfd);
    p->fts_symfd = -1;
    p->fts_flags &= ~FTS_SYMFOLLOW;
  }
}

// Returns from directory P, entered through a followed link, to the
// directory the link was in.
int return_from_followed(FTS *sp, FTSENT *p) {
  int fd = p->fts_symfd;
  p->fts_symfd = -1;
  p->fts_flags &= ~FTS_SYMFOLLOW;
  if (isset(sp, FTS_VIRTUAL_CWD)) {
    // Entering P pushed the link's directory onto the ring, and everything
    // pushed since has been popped: that slot is replaced by FD.
    if (!i_ring_empty(&sp->fts_fd_ring)) {
      int stale = i_ring_pop(&sp->fts_fd_ring);
      if (stale >= 0)
        close(stale);
    }
    cwd_advance_fd(sp, fd, false);
    return 0;
  }
  int r = fchdir(fd);
  errno_saver keep;
  close(fd);
  return r;
}

// Makes P the current entry and completes what its visit needs: the status
// it was listed without, unless it is not needed or the parent's link
// count and the file system show P is no directory (a directory found
// counts down its parent's subdirectories), and for a directory its place
// in the cycle bookkeeping (FTS_DC when it repeats one) and, at a root,
// the device FTS_XDEV keeps to.  Returns P, or null with the walk stopped
// and errno ENOMEM.
FTSENT *present(FTS *sp, FTSENT *p) {
  sp->fts_cur = p;
  if (p->fts_info == FTS_NSOK) {
    if (p->fts_statp->st_size == FTS_STAT_REQUIRED) {
      FTSENT *parent = p->fts_parent;
      if (parent->fts_n_dirs_remaining == 0 && isset(sp, FTS_NOSTAT) && isset(sp, FTS_PHYSICAL) &&
          leaf_optimization(sp, parent, sp->fts_cwd_fd) == NOSTAT_LEAF_OPTIMIZATION) {
        // Every subdirectory has been seen: this is no directory.
      } else {
        p->fts_info = fts_stat(sp, p, false);
        if (S_ISDIR(p->fts_statp->st_mode) && p->fts_level != FTS_ROOTLEVEL &&
            parent->fts_n_dirs_remaining != 0 &&
            parent->fts_n_dirs_remaining != static_cast<nlink_t>(-1))
          parent->fts_n_dirs_remaining--;
      }
    } else {
      fts_assert(p->fts_statp->st_size == FTS_NO_STAT_REQUIRED);
    }
  }
  if (p->fts_info == FTS_D) {
    if (p->fts_level == FTS_ROOTLEVEL)
      sp->fts_dev = p->fts_statp->st_dev;
    if (!enter_dir(sp, p)) {
      set_option(sp, FTS_STOP);
      errno = ENOMEM;
      return nullptr;
    }
  }
  return p;
}

// present, after writing P's name after its parent's path in the path
// buffer, which has room for it.
FTSENT *present_named(FTS *sp, FTSENT *p) {
  char *t = sp->fts_path + nappend(p->fts_parent);
  *t++ = '/';
  memmove(t, p->fts_name, p->fts_namelen + 1);
  return present(sp, p);
}

// Passes over directory P without reading it (FTS_SKIP, or another device
// under FTS_XDEV): drops what it holds (a followed link's descriptor, the
// children fts_children listed) and returns it as FTS_DP, out of the cycle
// bookkeeping.
FTSENT *skip_directory(FTS *sp, FTSENT *p) {
  close_symfd(p);
  if (sp->fts_child != nullptr) {
    fts_lfree(sp->fts_child);
    sp->fts_child = nullptr;
  }
  p->fts_info = FTS_DP;
  leave_dir(sp, p);
  return p;
}

// Goes into directory P, the current entry just returned in pre-order with
// instruction INSTR, and returns what fts_read returns next: P itself
// (skipped, see skip_directory; or unreadable or empty, FTS_DNR, FTS_ERR
// or FTS_DP, out of the cycle bookkeeping) or its first entry (see
// present), taken from the list fts_children made or read now.  When the
// walk cannot enter P for a list already made, P keeps errno in fts_errno
// and becomes FTS_DONTCHDIR, and its entries are reached through P's own
// access name.  Null when the walk stopped, errno set.
FTSENT *read_directory(FTS *sp, FTSENT *p, unsigned short instr) {
  if (instr == FTS_SKIP || (isset(sp, FTS_XDEV) && p->fts_statp->st_dev != sp->fts_dev))
    return skip_directory(sp, p);

  if (sp->fts_child != nullptr && isset(sp, FTS_NAMEONLY)) {
    clear_option(sp, FTS_NAMEONLY);
    fts_lfree(sp->fts_child);
    sp->fts_child = nullptr;
  }

  if (sp->fts_child != nullptr) {
    if (fts_safe_changedir(sp, p, -1, p->fts_accpath) != 0) {
      p->fts_errno = errno;
      p->fts_flags |= FTS_DONTCHDIR;
      for (FTSENT *c = sp->fts_child; c != nullptr; c = c->fts_link)
        c->fts_accpath = c->fts_parent->fts_accpath;
    }
  } else if ((sp->fts_child = fts_build(sp, FTS_BUILD_READ)) == nullptr) {
    if (isset(sp, FTS_STOP))
      return nullptr;
    if (p->fts_errno != 0 && p->fts_info != FTS_DNR)
      p->fts_info = FTS_ERR;
    leave_dir(sp, p);
    return p;
  }
  p = sp->fts_child;
  sp->fts_child = nullptr;
  return present_named(sp, p);
}

// Starts the walk of root P: back in the starting directory, with a fresh
// cycle bookkeeping and P's name as the path.  Returns false with the walk
// stopped: errno from returning to the starting directory, or ENOMEM.
bool start_root(FTS *sp, FTSENT *p) {
  if (restore_initial_cwd(sp) != 0) {
    set_option(sp, FTS_STOP);
    return false;
  }
  free_dir(sp);
  if (!setup_dir(sp)) {
    set_option(sp, FTS_STOP);
    errno = ENOMEM;
    return false;
  }
  fts_load(sp, p);
  return true;
}

// Climbs out of the directory above DONE, the last of its entries, which
// is freed: back to the directory above (through the ring, a followed
// link's descriptor or ".."; a root returns to the starting directory) and
// out of the cycle bookkeeping.  Returns the directory in post-order
// (FTS_DP, FTS_ERR with fts_errno when it failed, or FTS_DC as it was);
// null with errno 0 at the end of the walk (the root parent is freed,
// fts_cur null); null with errno and the walk stopped when the climb failed.
FTSENT *climb_up(FTS *sp, FTSENT *done) {
  FTSENT *p = done->fts_parent;
  sp->fts_cur = p;
  fts_free_entry(done);

  if (p->fts_level == FTS_ROOTPARENTLEVEL) {
    free(p);
    errno = 0;
    return sp->fts_cur = nullptr;
  }

  fts_assert(p->fts_info != FTS_NSOK);
  sp->fts_path[p->fts_pathlen] = '\0';

  if (p->fts_level == FTS_ROOTLEVEL) {
    if (restore_initial_cwd(sp) != 0) {
      p->fts_errno = errno;
      set_option(sp, FTS_STOP);
    }
  } else if (p->fts_flags & FTS_SYMFOLLOW) {
    if (return_from_followed(sp, p) != 0) {
      p->fts_errno = errno;
      set_option(sp, FTS_STOP);
    }
  } else if (!(p->fts_flags & FTS_DONTCHDIR) &&
             fts_safe_changedir(sp, p->fts_parent, -1, "..") != 0) {
    p->fts_errno = errno;
    set_option(sp, FTS_STOP);
  }

  if (p->fts_info != FTS_DC) {
    // Every directory climbed out of was entered, error or not.
    p->fts_info = p->fts_errno != 0 ? FTS_ERR : FTS_DP;
    leave_dir(sp, p);
  }
  return isset(sp, FTS_STOP) ? nullptr : p;
}

// Moves on from P, an entry that was returned and is done with (it is
// freed), and returns what fts_read returns next: the next entry of a
// directory read in batches (reading the next batch), P's next sibling
// (a new root starts its walk, see start_root; entries marked FTS_SKIP are
// passed over, FTS_FOLLOW followed), or, after the last, the directory
// above in post-order (see climb_up).  Null when the walk ends or stops.
FTSENT *next_entry(FTS *sp, FTSENT *p) {
  for (;;) {
    FTSENT *done = p;

    // A directory read in batches: the end of one batch reads the next.
    if (p->fts_link == nullptr && p->fts_parent != nullptr && p->fts_parent->fts_dirp != nullptr) {
      p = done->fts_parent;
      sp->fts_cur = p;
      sp->fts_path[p->fts_pathlen] = '\0';
      if ((p = fts_build(sp, FTS_BUILD_READ)) == nullptr) {
        if (isset(sp, FTS_STOP))
          return nullptr;
        return climb_up(sp, done);
      }
      fts_free_entry(done);
      return present_named(sp, p);
    }

    if ((p = p->fts_link) == nullptr)
      return climb_up(sp, done);
    sp->fts_cur = p;
    fts_free_entry(done);

    if (p->fts_level == FTS_ROOTLEVEL)
      return start_root(sp, p) ? present(sp, p) : nullptr;

    if (p->fts_instr == FTS_SKIP)
      continue;
    if (p->fts_instr == FTS_FOLLOW) {
      follow_link(sp, p);
      p->fts_instr = FTS_NOINSTR;
    }
    return present_named(sp, p);
  }
}

// A new walk with OPTIONS (checked by the caller) and COMPAR: FTS_LOGICAL
// implies FTS_NOCHDIR and drops FTS_VIRTUAL_CWD; the working descriptor is
// the real working directory and the ring is empty.  Returns null with
// errno when memory runs out.
FTS *new_walk(int options, int (*compar)(const FTSENT **, const FTSENT **)) {
  auto sp = static_cast<FTS *>(calloc(1, sizeof(FTS)));
  if (sp == nullptr)
    return nullptr;
  sp->fts_compar = compar;
  sp->fts_options = options;
  if (isset(sp, FTS_LOGICAL)) {
    set_option(sp, FTS_NOCHDIR);
    clear_option(sp, FTS_VIRTUAL_CWD);
  }
  sp->fts_cwd_fd = AT_FDCWD;
  sp->fts_rfd = -1;
  i_ring_init(&sp->fts_fd_ring, -1);
  return sp;
}

// Makes the path buffer room for the longest root name, and 4096 bytes
// at least.  Returns false with errno (ENAMETOOLONG, the allocation's).
bool alloc_root_path(FTS *sp, char *const *argv) {
  size_t maxarglen = 0;
  for (char *const *av = argv; *av != nullptr; ++av) {
    size_t len = strlen(*av);
    if (len > maxarglen)
      maxarglen = len;
  }
  size_t want = maxarglen + 1 > 4096 ? maxarglen + 1 : 4096;
  return want >= maxarglen && fts_palloc(sp, want);
}

// The entry for root NAME under PARENT, without its trailing slashes but
// one (unless FTS_KEEP_SLASHES).  It gets its status now, or, with
// DEFER_STAT, when it is visited.  Returns null with errno when memory
// runs out.
FTSENT *new_root(FTS *sp, const char *name, FTSENT *parent, bool defer_stat) {
  size_t len = strlen(name);
  // dir/// is walked as dir/; "//" is a name of its own.
  if (!isset(sp, FTS_KEEP_SLASHES) && len > 2 && name[len - 1] == '/') {
    while (len > 1 && name[len - 2] == '/')
      --len;
  }
  FTSENT *p = fts_alloc(sp, name, len);
  if (p == nullptr)
    return nullptr;
  p->fts_level = FTS_ROOTLEVEL;
  p->fts_parent = parent;
  p->fts_accpath = p->fts_name;
  if (defer_stat) {
    p->fts_info = FTS_NSOK;
    fts_set_stat_required(p, true);
  } else {
    p->fts_info = fts_stat(sp, p, false);
  }
  return p;
}

// Makes the list of roots from ARGV in ROOT, in the order COMPAR gives
// or the command line's.  The first root gets its status now; the others
// too, when the comparison needs it (no FTS_LAZY_STAT).  Returns false
// with errno when memory runs out; ROOT then holds the roots made so far,
// which the caller frees.
bool make_roots(FTS *sp, char *const *argv, FTSENT *parent, FTSENT *&root) {
  int (*compar)(const FTSENT **, const FTSENT **) = sp->fts_compar;
  bool defer_stat = compar == nullptr || isset(sp, FTS_LAZY_STAT);
  FTSENT *tail = nullptr;
  size_t nitems = 0;
  for (char *const *av = argv; *av != nullptr; ++av, ++nitems) {
    FTSENT *p = new_root(sp, *av, parent, defer_stat && root != nullptr);
    if (p == nullptr)
      return false;
    if (compar != nullptr) {
      p->fts_link = root;
      root = p;
    } else {
      if (root == nullptr)
        root = tail = p;
      else {
        tail->fts_link = p;
        tail = p;
      }
    }
  }
  if (compar != nullptr && nitems > 1)
    root = fts_sort(sp, root, nitems, compar);
  return true;
}

// Makes the cursor that fts_read starts from: an FTS_INIT entry one level
// below the roots, linked to ROOT.  Returns false with errno when memory
// runs out.
bool make_cursor(FTS *sp, FTSENT *root, FTSENT *parent) {
  sp->fts_cur = fts_alloc(sp, "", 0);
  if (sp->fts_cur == nullptr)
    return false;
  sp->fts_cur->fts_link = root;
  sp->fts_cur->fts_parent = parent;
  sp->fts_cur->fts_info = FTS_INIT;
  sp->fts_cur->fts_level = FTS_ROOTLEVEL + 1;
  return true;
}

// Releases what a failed fts_open made: the cursor CUR, the roots from
// ROOT and their parent PARENT (any of them may be null), the path buffer
// and the walk.  Returns null with errno as it was.
FTS *discard_walk(FTS *sp, FTSENT *cur, FTSENT *root, FTSENT *parent) {
  free(cur);
  int err = errno;
  fts_lfree(root);
  free(parent);
  free(sp->fts_path);
  free(sp);
  errno = err;
  return nullptr;
}

} // namespace

bool setup_dir(FTS *fts) {
  if (uses_active_dir_set(fts)) {
    fts->fts_cycle.ht = hash_initialize(HT_INITIAL_SIZE, nullptr, AD_hash, AD_compare, free);
    return fts->fts_cycle.ht != nullptr;
  }
  fts->fts_cycle.state = static_cast<cycle_check_state *>(malloc(sizeof *fts->fts_cycle.state));
  if (fts->fts_cycle.state == nullptr)
    return false;
  cycle_check_init(fts->fts_cycle.state);
  return true;
}

bool enter_dir(FTS *fts, FTSENT *ent) {
  if (uses_active_dir_set(fts)) {
    auto ad = static_cast<Active_dir *>(malloc(sizeof(Active_dir)));
    if (ad == nullptr)
      return false;
    ad->dev = ent->fts_statp->st_dev;
    ad->ino = ent->fts_statp->st_ino;
    ad->fts_ent = ent;
    auto in_table = static_cast<Active_dir *>(hash_insert(fts->fts_cycle.ht, ad));
    if (in_table != ad) {
      free(ad);
      if (in_table == nullptr)
        return false;
      ent->fts_cycle = in_table->fts_ent;
      ent->fts_info = FTS_DC;
    }
  } else if (cycle_check(fts->fts_cycle.state, ent->fts_statp)) {
    ent->fts_cycle = ent;
    ent->fts_info = FTS_DC;
  }
  return true;
}

void leave_dir(FTS *fts, FTSENT *ent) {
  const struct stat *st = ent->fts_statp;
  if (uses_active_dir_set(fts)) {
    Active_dir key{st->st_dev, st->st_ino, nullptr};
    void *found = hash_delete(fts->fts_cycle.ht, &key);
    if (found == nullptr)
      fts_internal_error();
    free(found);
  } else {
    FTSENT *parent = ent->fts_parent;
    if (parent != nullptr && parent->fts_level >= FTS_ROOTLEVEL)
      cycle_check_reflect_chdir_up(fts->fts_cycle.state, parent->fts_statp, st);
  }
}

void free_dir(FTS *fts) {
  if (uses_active_dir_set(fts)) {
    if (fts->fts_cycle.ht != nullptr)
      hash_free(fts->fts_cycle.ht);
    fts->fts_cycle.ht = nullptr;
  } else {
    free(fts->fts_cycle.state);
    fts->fts_cycle.state = nullptr;
  }
}

FTS *fts_open(char *const *argv, int options, int (*compar)(const FTSENT **, const FTSENT **)) {
  if ((options & ~FTS_USER_OPTIONS) != 0 ||
      ((options & FTS_NOCHDIR) && (options & FTS_VIRTUAL_CWD)) ||
      !(options & (FTS_LOGICAL | FTS_PHYSICAL))) {
    errno = EINVAL;
    return nullptr;
  }

  FTS *sp = new_walk(options, compar);
  if (sp == nullptr)
    return nullptr;
  if (!alloc_root_path(sp, argv))
    return discard_walk(sp, nullptr, nullptr, nullptr);

  FTSENT *parent = fts_alloc(sp, "", 0);
  if (parent == nullptr)
    return discard_walk(sp, nullptr, nullptr, nullptr);
  parent->fts_level = FTS_ROOTPARENTLEVEL;

  FTSENT *root = nullptr;
  if (!make_roots(sp, argv, parent, root) || !make_cursor(sp, root, parent))
    return discard_walk(sp, nullptr, root, parent);
  if (!setup_dir(sp))
    return discard_walk(sp, sp->fts_cur, root, parent);

  if (!isset(sp, FTS_NOCHDIR) && !isset(sp, FTS_VIRTUAL_CWD)) {
    sp->fts_rfd = diropen(sp, ".");
    if (sp->fts_rfd < 0)
      set_option(sp, FTS_NOCHDIR);
  }
  return sp;
}

FTSENT *fts_read(FTS *sp) {
  if (sp->fts_cur == nullptr || isset(sp, FTS_STOP))
    return nullptr;

  FTSENT *p = sp->fts_cur;
  unsigned short instr = p->fts_instr;
  p->fts_instr = FTS_NOINSTR;

  if (instr == FTS_AGAIN) {
    p->fts_info = fts_stat(sp, p, false);
    return p;
  }
  if (instr == FTS_FOLLOW && (p->fts_info == FTS_SL || p->fts_info == FTS_SLNONE)) {
    follow_link(sp, p);
    return present(sp, p);
  }
  if (p->fts_info == FTS_D)
    return read_directory(sp, p, instr);
  return next_entry(sp, p);
}

int fts_set(FTS *, FTSENT *p, int instr) {
  if (instr != 0 && instr != FTS_AGAIN && instr != FTS_FOLLOW && instr != FTS_NOINSTR &&
      instr != FTS_SKIP) {
    errno = EINVAL;
    return 1;
  }
  p->fts_instr = static_cast<unsigned short>(instr);
  return 0;
}

FTSENT *fts_children(FTS *sp, int instr) {
  if (instr != 0 && instr != FTS_NAMEONLY) {
    errno = EINVAL;
    return nullptr;
  }

  FTSENT *p = sp->fts_cur;
  errno = 0;
  if (isset(sp, FTS_STOP))
    return nullptr;
  if (p->fts_info == FTS_INIT)
    return p->fts_link;
  if (p->fts_info != FTS_D)
    return nullptr;

  if (sp->fts_child != nullptr)
    fts_lfree(sp->fts_child);
  sp->fts_child = nullptr;

  int build;
  if (instr == FTS_NAMEONLY) {
    set_option(sp, FTS_NAMEONLY);
    build = FTS_BUILD_NAMES;
  } else {
    clear_option(sp, FTS_NAMEONLY);
    build = FTS_BUILD_CHILDREN;
  }

  // A relative root is read from the starting directory, and the walk must
  // stand there again afterwards.
  if (p->fts_level != FTS_ROOTLEVEL || p->fts_accpath[0] == '/' || isset(sp, FTS_NOCHDIR))
    return sp->fts_child = fts_build(sp, build);

  int fd = diropen(sp, ".");
  if (fd < 0)
    return sp->fts_child = nullptr;
  sp->fts_child = fts_build(sp, build);
  int build_errno = errno;
  if (isset(sp, FTS_VIRTUAL_CWD)) {
    cwd_advance_fd(sp, fd, true);
  } else {
    int r = fchdir(fd);
    int err = errno;
    close(fd);
    if (r != 0) {
      errno = err;
      return nullptr;
    }
  }
  errno = build_errno;
  return sp->fts_child;
}

int fts_close(FTS *sp) {
  if (sp->fts_cur != nullptr) {
    FTSENT *p = sp->fts_cur;
    while (p->fts_level >= FTS_ROOTLEVEL) {
      FTSENT *freep = p;
      p = p->fts_link != nullptr ? p->fts_link : p->fts_parent;
      fts_free_entry(freep);
    }
    fts_free_entry(p);
  }
  fts_lfree(sp->fts_child);
  free(sp->fts_array);
  free(sp->fts_path);

  int saved_errno = 0;
  if (isset(sp, FTS_VIRTUAL_CWD)) {
    if (sp->fts_cwd_fd >= 0 && close(sp->fts_cwd_fd) != 0)
      saved_errno = errno;
  } else if (!isset(sp, FTS_NOCHDIR)) {
    if (fchdir(sp->fts_rfd) != 0)
      saved_errno = errno;
    if (close(sp->fts_rfd) != 0 && saved_errno == 0)
      saved_errno = errno;
  }
  fd_ring_clear(&sp->fts_fd_ring);
  if (sp->fts_leaf_optimization_works_ht != nullptr)
    hash_free(sp->fts_leaf_optimization_works_ht);
  free_dir(sp);
  free(sp);

  if (saved_errno != 0) {
    errno = saved_errno;
    return -1;
  }
  return 0;
}
