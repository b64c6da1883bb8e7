// Walking file hierarchies one entry at a time, without recursion.
//
// fts_open(ARGV, OPTIONS, COMPAR) prepares a walk of the null-terminated
// list of root names ARGV.  OPTIONS must hold FTS_LOGICAL or FTS_PHYSICAL
// (both are accepted), nothing outside FTS_USER_OPTIONS, and not
// FTS_NOCHDIR together with FTS_VIRTUAL_CWD; otherwise fts_open fails with
// EINVAL.  COMPAR orders the roots and the entries of each directory; null
// keeps directory order.  fts_open returns null with errno on failure.
//
// fts_read returns the next entry: every file once, every directory twice
// (FTS_D before its contents, FTS_DP after them), each with its kind in
// fts_info, its path in fts_path, a name usable from the walk's (real or
// virtual) working directory in fts_accpath and its depth in fts_level.  It
// returns null with errno 0 at the end, and null with errno set once the
// walk has stopped (memory, a path that overflows, failing to climb back);
// after a stop only fts_close is useful.  A returned entry stays valid until
// the next fts_read or fts_close; fts_path must be read afresh after each
// call, since the path buffer may move.
//
// fts_children(SP, 0 or FTS_NAMEONLY) lists the entries of the directory
// fts_read returned last in pre-order (the roots before the first read),
// without moving the walk; null with errno 0 when there is nothing to list.
// fts_set records an instruction (FTS_AGAIN, FTS_FOLLOW, FTS_NOINSTR,
// FTS_SKIP) for an entry; it returns 0, or 1 with EINVAL for an unknown
// one.  fts_close releases the walk, returns to the starting directory when
// the walk used the real one, and returns 0 or -1 with errno.
//
// The walk reads directories through descriptors: with FTS_VIRTUAL_CWD the
// working directory is the descriptor fts_cwd_fd and a ring of up to four
// parent descriptors makes climbing cheap, so a walk of any depth holds a
// bounded number of descriptors and never builds an access name longer than
// one directory entry.  Under FTS_PHYSICAL no symbolic link is followed
// (roots excepted with FTS_COMFOLLOW, and an entry the caller asks to follow
// with FTS_FOLLOW), even one swapped in for a directory during the walk.
//
// setup_dir, enter_dir, leave_dir and free_dir are the walk's cycle
// bookkeeping: an exact set of the directories open on the current path
// (with FTS_LOGICAL or FTS_ACTIVE_DIR_CHECK) or the constant-memory
// detector of cycle-check.hpp.  enter_dir marks an entry that repeats a
// directory FTS_DC and points its fts_cycle at the repeated entry (at itself
// for the detector, which cannot name it).  They are declared here for the
// walk's own tests; callers of the walk never need them.
#pragma once

#include "cycle-check.hpp"
#include "hash.hpp"
#include "i-ring.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct _ftsent;
typedef struct _ftsent FTSENT;

struct FTS {
  FTSENT *fts_cur;
  FTSENT *fts_child;
  FTSENT **fts_array;
  dev_t fts_dev;
  char *fts_path;
  int fts_rfd;
  int fts_cwd_fd;
  size_t fts_pathlen;
  size_t fts_nitems;
  int (*fts_compar)(const FTSENT **, const FTSENT **);
  int fts_options;
  Hash_table *fts_leaf_optimization_works_ht;
  union {
    Hash_table *ht;
    struct cycle_check_state *state;
  } fts_cycle;
  I_ring fts_fd_ring;
};

// Options (the fts_options word).
inline constexpr int FTS_COMFOLLOW = 0x0001;
inline constexpr int FTS_LOGICAL = 0x0002;
inline constexpr int FTS_NOCHDIR = 0x0004;
inline constexpr int FTS_NOSTAT = 0x0008;
inline constexpr int FTS_PHYSICAL = 0x0010;
inline constexpr int FTS_SEEDOT = 0x0020;
inline constexpr int FTS_XDEV = 0x0040;
inline constexpr int FTS_ACTIVE_DIR_CHECK = 0x0100;
inline constexpr int FTS_VIRTUAL_CWD = 0x0200;
inline constexpr int FTS_LAZY_STAT = 0x0400;
inline constexpr int FTS_KEEP_ATIME = 0x0800;
inline constexpr int FTS_KEEP_SLASHES = 0x1000;
inline constexpr int FTS_USER_OPTIONS = 0x1fff;
// Internal: the pending child list holds names only.
inline constexpr int FTS_NAMEONLY = 0x2000;
// Internal: the walk has stopped.
inline constexpr int FTS_STOP = 0x4000;

// Entry kinds (fts_info).
enum {
  FTS_D = 1,
  FTS_DC = 2,
  FTS_DEFAULT = 3,
  FTS_DNR = 4,
  FTS_DOT = 5,
  FTS_DP = 6,
  FTS_ERR = 7,
  FTS_F = 8,
  FTS_INIT = 9,
  FTS_NS = 10,
  FTS_NSOK = 11,
  FTS_SL = 12,
  FTS_SLNONE = 13,
};

// Instructions (fts_instr).
enum {
  FTS_AGAIN = 1,
  FTS_FOLLOW = 2,
  FTS_NOINSTR = 3,
  FTS_SKIP = 4,
};

// Entry flags (fts_flags).  The walk may keep bits of its own beside them.
enum {
  FTS_DONTCHDIR = 0x01,
  FTS_SYMFOLLOW = 0x02,
};

enum {
  FTS_ROOTPARENTLEVEL = -1,
  FTS_ROOTLEVEL = 0,
};

// What an FTS_NSOK entry keeps in its st_size.
enum Fts_stat {
  FTS_NO_STAT_REQUIRED = 1,
  FTS_STAT_REQUIRED = 2,
};

struct _ftsent {
  struct _ftsent *fts_cycle;
  struct _ftsent *fts_parent;
  struct _ftsent *fts_link;
  DIR *fts_dirp;
  long fts_number;
  void *fts_pointer;
  char *fts_accpath;
  char *fts_path;
  int fts_errno;
  int fts_symfd;
  size_t fts_pathlen;
  FTS *fts_fts;
  ptrdiff_t fts_level;
  size_t fts_namelen;
  nlink_t fts_n_dirs_remaining;
  unsigned short fts_info;
  unsigned short fts_flags;
  unsigned short fts_instr;
  struct stat fts_statp[1];
  char fts_name[];
};

[[nodiscard]] FTS *fts_open(char *const *argv, int options,
                            int (*compar)(const FTSENT **, const FTSENT **));
[[nodiscard]] FTSENT *fts_read(FTS *sp);
[[nodiscard]] FTSENT *fts_children(FTS *sp, int instr);
int fts_set(FTS *sp, FTSENT *p, int instr);
int fts_close(FTS *sp);

// The walk's cycle bookkeeping (see above).  setup_dir and enter_dir
// return false when memory runs out.
[[nodiscard]] bool setup_dir(FTS *fts);
[[nodiscard]] bool enter_dir(FTS *fts, FTSENT *ent);
void leave_dir(FTS *fts, FTSENT *ent);
void free_dir(FTS *fts);
