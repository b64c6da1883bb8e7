// The copy engine.  See copy.hpp for the contract.
#include "copy.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "buffer-lcm.hpp"
#include "copy-acl.hpp"
#include "extent-scan.hpp"
#include "fadvise.hpp"
#include "filenamecat.hpp"
#include "full-write.hpp"
#include "gettext.hpp"
#include "hash-triple.hpp"
#include "ioblksize.hpp"
#include "open-safer.hpp"
#include "qset-acl.hpp"
#include "quotearg.hpp"
#include "savedir.hpp"
#include "scoped.hpp"
#include "set-acl.hpp"
#include "stat-time.hpp"
#include "system.hpp"
#include "utimens.hpp"
#include "xmalloc.hpp"

// ---------------------------------------------------------------------------
// Options record, entry point and shared policy helpers.
// ---------------------------------------------------------------------------

// The names of the current copy call, for the diagnostics about copying a
// directory into itself.
static char const *top_level_src_name;
static char const *top_level_dst_name;

void cp_options_default(struct cp_options *x) {
  *x = cp_options{};
  bool privileged = geteuid() == 0;
  x->chown_privileges = x->owner_privileges = privileged;
  // A negative value means that no rename was tried yet, so copy_internal makes the first attempt.
  // Zero or a positive errno is taken as the result of an attempt by the caller.
  x->rename_errno = -1;
}

static bool valid_backup_type(enum backup_type t) {
  return t <= numbered_backups;
}
static bool valid_sparse_mode(enum Sparse_type m) {
  return m == SPARSE_NEVER || m == SPARSE_AUTO || m == SPARSE_ALWAYS;
}
static bool valid_reflink_mode(enum Reflink_type m) {
  return m == REFLINK_NEVER || m == REFLINK_AUTO || m == REFLINK_ALWAYS;
}

// An inconsistent record is a programming error in the caller, so these
// checks stay in release builds: the process ends as a failed assertion
// naming the condition.
// The C library's reporter behind assert, declared here because release
// builds (NDEBUG) do not declare it.
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;
// The text is passed apart from the condition, so the report shows it word for word whatever the
// expression looks like. The do-while shell makes each use a single statement.
#define REQUIRE(condition, text)                                                                   \
  do {                                                                                             \
    if (!(condition))                                                                              \
      __assert_fail(text, __FILE__, __LINE__, __func__);                                           \
  } while (0)

bool valid_options(const struct cp_options *co) {
  REQUIRE(co != nullptr, "co != NULL");
  REQUIRE(valid_backup_type(co->backup_type), "VALID_BACKUP_TYPE (co->backup_type)");
  REQUIRE(valid_sparse_mode(co->sparse_mode), "VALID_SPARSE_MODE (co->sparse_mode)");
  REQUIRE(valid_reflink_mode(co->reflink_mode), "VALID_REFLINK_MODE (co->reflink_mode)");
  REQUIRE(!(co->hard_link && co->symbolic_link), "!(co->hard_link && co->symbolic_link)");
  REQUIRE(!(co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO),
          "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)");
  return true;
}

bool copy(const char *src_name, const char *dst_name, bool nonexistent_dst,
          const struct cp_options *options, bool *copy_into_self, bool *rename_succeeded) {
  REQUIRE(valid_options(options), "valid_options (options)");
  top_level_src_name = src_name;
  top_level_dst_name = dst_name;
  (void)nonexistent_dst;
  (void)rename_succeeded;
  (void)top_level_src_name;
  (void)top_level_dst_name;
  *copy_into_self = false;
  // FIXME: the engine (copy_internal) is not built yet; until it is, say so
  // and fail, so that nothing counts as copied.
  error(0, 0, "copying %s to %s is not implemented yet",
        quotearg_n_style(0, shell_escape_always_quoting_style, src_name),
        quotearg_n_style(1, shell_escape_always_quoting_style, dst_name));
  return false;
}

// The seen-file sets never go away, and a missing one would silently turn
// off the checks they serve, so failing to make one is fatal.
static Hash_table *new_seen_file_set(Hash_hasher hasher) {
  Hash_table *ht = hash_initialize(61, nullptr, hasher, triple_compare, triple_free);
  if (!ht)
    xalloc_die();
  return ht;
}

// copy_internal skips its test for writing through a just-created symbolic link while dest_info is
// null, so this has to run before the first copy that needs that test.
void dest_info_init(struct cp_options *x) {
  x->dest_info = new_seen_file_set(triple_hash);
}

void src_info_init(struct cp_options *x) {
  x->src_info = new_seen_file_set(triple_hash_no_name);
}

// Judges errno as the failed call left it, so nothing that may change errno can come between.
// Without chown_privileges, EPERM and EINVAL are tolerated; another error, such as EIO, counts as
// a failure either way.
bool chown_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->chown_privileges;
}

bool owner_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->owner_privileges;
}

// umask can be read only by setting it, so the first call sets 0 and puts the old mask back at
// once. The value -1 marks the cache as empty, as umask returns permission bits alone.
mode_t cached_umask(void) {
  static mode_t mask = static_cast<mode_t>(-1);
  if (mask == static_cast<mode_t>(-1)) {
    mask = umask(0);
    umask(mask);
  }
  return mask;
}

// ---------------------------------------------------------------------------
// Destination checks: same file, overwrite, backup.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Creating the destination by file type.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Regular-file copy.
// ---------------------------------------------------------------------------

namespace {

constexpr off_t off_max = INT64_MAX;

// The zero buffer of write_zeros: allocated on first use; when that fails
// a small static one serves for the rest of the process.
const char *zeros;
size_t zeros_size;

} // namespace

bool is_ENOTSUP(int err) {
  return err == EOPNOTSUPP;
}

// KEEP_SIZE leaves the file size alone even when the range reaches past the end. A kernel or file
// system without hole punching does not fail the copy; other errors come through.
int punch_hole(int fd, off_t offset, off_t length) {
  int ret = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
  if (ret < 0 && (is_ENOTSUP(errno) || errno == ENOSYS))
    ret = 0;
  return ret;
}

// Advances the offset by size and optionally frees the skipped range: from offset 8192 a size of
// 4096 gives file_end 12288 and punches from 8192. Seeking does not lengthen a file, so a caller
// that ends with a hole must set the size itself.
bool create_hole(int fd, const char *name, bool punch_holes, off_t size) {
  off_t file_end = lseek(fd, size, SEEK_CUR);
  if (file_end < 0) {
    error(0, errno, _("cannot lseek %s"), quoteaf(name));
    return false;
  }
  // Moving the offset leaves a hole only where nothing was allocated;
  // punching also frees blocks the destination already had.
  if (punch_holes && punch_hole(fd, file_end - size, size) < 0) {
    error(0, errno, _("error deallocating %s"), quoteaf(name));
    return false;
  }
  return true;
}

// Writes zeros in pieces as large as the buffer allows: with the fallback, 2500 bytes go out as
// 1024, 1024 and 452. n_bytes must not be negative, since the count has to reach exactly 0.
bool write_zeros(int fd, off_t n_bytes) {
  static const char fallback[1024] = {};
  if (!zeros) {
    void *buf = calloc(IO_BUFSIZE, 1);
    if (buf) {
      zeros = static_cast<const char *>(buf);
      zeros_size = IO_BUFSIZE;
    } else {
      zeros = fallback;
      zeros_size = sizeof fallback;
    }
  }
  while (n_bytes) {
    size_t n = static_cast<uintmax_t>(n_bytes) < zeros_size ? n_bytes : zeros_size;
    if (full_write(fd, zeros, n) != n)
      return false;
    n_bytes -= n;
  }
  return true;
}

int clone_file(int dest_fd, int src_fd) {
  return ioctl(dest_fd, FICLONE, src_fd);
}

// Fewer blocks than the size calls for suggest holes. In 512-byte units a 1 MiB file needs 2048,
// so 8 blocks make it look sparse. The division rounds down, so a file smaller than one unit never
// does.
bool is_probably_sparse(const struct stat *sb) {
  return S_ISREG(sb->st_mode) && sb->st_blocks < sb->st_size / ST_NBLOCKSIZE;
}

// Copies at most max_n_read bytes, stopping early at end of file. With hole_size 0 nothing is
// searched for zeros; otherwise runs of zeros become holes through create_hole. A final hole does
// not lengthen the file, so *last_write_made_hole and *total_n_read let the caller set the size.
bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                 bool punch_holes, const char *src_name, const char *dst_name, uintmax_t max_n_read,
                 off_t *total_n_read, bool *last_write_made_hole) {
  *last_write_made_hole = false;
  *total_n_read = 0;
  // The kind of run and its length survive from one read to the next, so a run of zeros may span
  // many buffers. Data cannot wait like that, as the next read overwrites buf; last_chunk
  // therefore flushes it.
  bool make_hole = false;
  off_t psize = 0;

  while (max_n_read) {
    ssize_t n_read = read(src_fd, buf, max_n_read < buf_size ? max_n_read : buf_size);
    if (n_read < 0) {
      if (errno == EINTR)
        continue;
      error(0, errno, _("error reading %s"), quoteaf(src_name));
      return false;
    }
    if (n_read == 0)
      break;
    max_n_read -= n_read;
    *total_n_read += n_read;

    // Walk the buffer in hole-sized chunks, gathering runs of data and of
    // zeros and writing (or skipping) each run when the kind changes.
    size_t csize = hole_size ? hole_size : buf_size;
    char *cbuf = buf;
    char *pbuf = buf;
    size_t left = n_read;
    while (left) {
      bool prev_hole = make_hole;
      csize = csize < left ? csize : left;
      if (hole_size && csize)
        make_hole = is_nul(cbuf, csize);
      // A transition needs a pending run, hence the test of psize. With hole_size 4 and the bytes
      // ABCD followed by four zeros, the first chunk only sets psize to 4; the second turns
      // make_hole on, so ABCD is written and 4 zero bytes stay pending.
      bool transition = (make_hole != prev_hole) && psize;
      bool last_chunk = (left == csize && !make_hole) || !csize;

      if (transition || last_chunk) {
        if (!transition)
          psize += csize;
        if (!prev_hole) {
          if (full_write(dest_fd, pbuf, psize) != static_cast<size_t>(psize)) {
            error(0, errno, _("error writing %s"), quoteaf(dst_name));
            return false;
          }
        } else if (!create_hole(dest_fd, dst_name, punch_holes, psize)) {
          return false;
        }
        pbuf = cbuf;
        psize = csize;
        // Four zeros followed by WXYZ make the second chunk a transition and the last chunk at
        // once. The hole is made, psize becomes 4 and csize 0, so the loop runs again without
        // moving on, writes WXYZ and ends with left at 0.
        if (last_chunk) {
          if (!csize)
            left = 0; // the whole read has been written
          if (transition)
            csize = 0; // the current chunk becomes a run of its own next time
          else
            psize = 0;
        }
      } else {
        if (off_max - static_cast<off_t>(csize) < psize) {
          error(0, 0, _("overflow reading %s"), quoteaf(src_name));
          return false;
        }
        psize += csize;
      }
      left -= csize;
      cbuf += csize;
    }
    *last_write_made_hole = make_hole;
  }

  if (make_hole && !create_hole(dest_fd, dst_name, punch_holes, psize))
    return false;
  return true;
}

bool extent_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                 off_t src_total_size, enum Sparse_type sparse_mode, const char *src_name,
                 const char *dst_name, bool *require_normal_copy) {
  struct extent_scan scan;
  off_t last_ext_start = 0;
  off_t last_ext_len = 0;
  off_t dest_pos = 0;
  bool wrote_hole_at_eof = true;

  extent_scan_init(src_fd, &scan);
  *require_normal_copy = false;
  scope_guard free_batch([&scan] { extent_scan_free(&scan); });

  do {
    if (!extent_scan_read(&scan)) {
      if (scan.hit_final_extent)
        break;
      if (scan.initial_scan_failed) {
        *require_normal_copy = true;
        return false;
      }
      error(0, errno, _("%s: failed to get extents info"),
            quotearg_n_style_colon(0, shell_escape_quoting_style, src_name));
      return false;
    }

    for (size_t i = 0; i < scan.ei_count; i++) {
      off_t ext_start = scan.ext_info[i].ext_logical;
      off_t ext_len = scan.ext_info[i].ext_length;
      // The source may have grown since it was opened; copy only what it
      // held then.
      if (src_total_size < ext_start + ext_len) {
        ext_start = ext_start < src_total_size ? ext_start : src_total_size;
        ext_len = src_total_size - ext_start;
      }

      off_t ext_hole_size = ext_start - last_ext_start - last_ext_len;
      wrote_hole_at_eof = false;

      if (ext_hole_size) {
        if (lseek(src_fd, ext_start, SEEK_SET) < 0) {
          error(0, errno, _("cannot lseek %s"), quoteaf(src_name));
          return false;
        }
        if (sparse_mode != SPARSE_NEVER) {
          if (!create_hole(dest_fd, dst_name, sparse_mode == SPARSE_ALWAYS, ext_hole_size))
            return false;
          wrote_hole_at_eof = true;
        } else {
          if (!write_zeros(dest_fd, ext_hole_size)) {
            error(0, errno, _("%s: write failed"),
                  quotearg_n_style_colon(0, shell_escape_quoting_style, dst_name));
            return false;
          }
          dest_pos = ext_start < src_total_size ? ext_start : src_total_size;
        }
      }

      last_ext_start = ext_start;
      last_ext_len = ext_len;

      off_t n_read;
      bool read_hole;
      if (!sparse_copy(src_fd, dest_fd, buf, buf_size, sparse_mode == SPARSE_ALWAYS ? hole_size : 0,
                       true, src_name, dst_name, ext_len, &n_read, &read_hole))
        return false;

      dest_pos = ext_start + n_read;
      if (n_read)
        wrote_hole_at_eof = read_hole;
      if (dest_pos == src_total_size) {
        scan.hit_final_extent = true;
        break;
      }
    }
    extent_scan_free(&scan);
  } while (!scan.hit_final_extent);

  // A file that ends in a hole, or that shrank, gets its size here.
  if (dest_pos < src_total_size || wrote_hole_at_eof) {
    if (sparse_mode == SPARSE_NEVER ? !write_zeros(dest_fd, src_total_size - dest_pos)
                                    : ftruncate(dest_fd, src_total_size) != 0) {
      error(0, errno, _("failed to extend %s"), quoteaf(dst_name));
      return false;
    }
  }

  if (sparse_mode == SPARSE_ALWAYS && dest_pos < src_total_size &&
      punch_hole(dest_fd, dest_pos, src_total_size - dest_pos) < 0) {
    error(0, errno, _("error deallocating %s"), quoteaf(dst_name));
    return false;
  }
  return true;
}

namespace {

// The closing steps of copy_reg: a failed close of a written file is an
// error of its own.
bool close_source(unique_fd source, const char *src_name, bool ok) {
  // release() hands the descriptor over, so the destructor does not close it a second time.
  if (close(source.release()) < 0) {
    error(0, errno, _("failed to close %s"), quoteaf(src_name));
    ok = false;
  }
  return ok;
}

// Closes both files even when the first close fails. Closing the destination can bring up delayed
// write errors, which turn a good copy into a failed one.
bool close_both(unique_fd dest, unique_fd source, const char *src_name, const char *dst_name,
                bool ok) {
  if (close(dest.release()) < 0) {
    error(0, errno, _("failed to close %s"), quoteaf(dst_name));
    ok = false;
  }
  return close_source(std::move(source), src_name, ok);
}

} // namespace

bool copy_reg(const char *src_name, const char *dst_name, const struct cp_options *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst,
              const struct stat *src_sb) {
  mode_t src_mode = src_sb->st_mode;
  bool data_copy_required = x->data_copy_required;
  bool return_val = true;
  int dest_errno = 0;

  int open_flags = O_RDONLY | (x->dereference == DEREF_NEVER ? O_NOFOLLOW : 0);
  unique_fd source(open_safer(src_name, open_flags));
  if (!source) {
    error(0, errno, _("cannot open %s for reading"), quoteaf(src_name));
    return false;
  }

  struct stat src_open_sb;
  if (fstat(source.get(), &src_open_sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(src_name));
    return close_source(std::move(source), src_name, false);
  }
  // The caller's decisions rest on SRC_SB; a different file now in its
  // place must not be copied under them.
  if (!same_inode(*src_sb, src_open_sb)) {
    error(0, 0, _("skipping file %s, as it was replaced while being copied"), quoteaf(src_name));
    return close_source(std::move(source), src_name, false);
  }

  unique_fd dest;
  if (!*new_dst) {
    int flags = O_WRONLY | (data_copy_required ? O_TRUNC : 0);
    dest.reset(open_safer(dst_name, flags));
    dest_errno = errno;

    if ((x->set_security_context || x->preserve_security_context) && dest) {
      if (!set_file_security_ctx(dst_name, x->preserve_security_context, false, x) &&
          x->require_preserve_context)
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    }

    if (!dest && x->unlink_dest_after_failed_open) {
      if (unlink(dst_name) != 0) {
        error(0, errno, _("cannot remove %s"), quoteaf(dst_name));
        return close_source(std::move(source), src_name, false);
      }
      if (x->verbose)
        printf(_("removed %s\n"), quoteaf(dst_name));
      *new_dst = true;
      if (x->set_security_context &&
          !set_process_security_ctx(src_name, dst_name, dst_mode, true, x))
        return close_source(std::move(source), src_name, false);
    }
  }

  while (true) {
    if (*new_dst) {
      int flags = O_WRONLY | O_CREAT | O_EXCL;
      dest.reset(open_safer(dst_name, flags, dst_mode & ~omitted_permissions));
      dest_errno = errno;

      // A symbolic link in the destination's place that points nowhere:
      // writing through it would create a file elsewhere.
      struct stat dangling_link_sb;
      if (!dest && dest_errno == EEXIST && !x->move_mode &&
          lstat(dst_name, &dangling_link_sb) == 0 && S_ISLNK(dangling_link_sb.st_mode)) {
        if (x->open_dangling_dest_symlink) {
          dest.reset(open_safer(dst_name, O_WRONLY | O_CREAT, dst_mode & ~omitted_permissions));
          dest_errno = errno;
        } else {
          error(0, 0, _("not writing through dangling symlink %s"), quoteaf(dst_name));
          return close_source(std::move(source), src_name, false);
        }
      }

      // "dir/" names a directory that cannot be a regular file.
      size_t len = strlen(dst_name);
      if (!dest && dest_errno == EISDIR && len && dst_name[len - 1] == '/')
        dest_errno = ENOTDIR;
    } else {
      omitted_permissions = 0;
    }

    if (dest)
      break;
    // The destination vanished after it was examined: create it afresh.
    if (dest_errno == ENOENT && !*new_dst && !x->move_mode) {
      *new_dst = true;
      continue;
    }
    error(0, dest_errno, _("cannot create regular file %s"), quoteaf(dst_name));
    return close_source(std::move(source), src_name, false);
  }

  struct stat sb;
  if (fstat(dest.get(), &sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(dst_name));
    return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
  }

  if (data_copy_required && x->reflink_mode != REFLINK_NEVER) {
    int clone_ok = clone_file(dest.get(), source.get()) == 0;
    if (clone_ok || x->reflink_mode == REFLINK_ALWAYS) {
      if (!clone_ok) {
        error(0, errno, _("failed to clone %s from %s"), quoteaf_n(0, dst_name),
              quoteaf_n(1, src_name));
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
      }
      data_copy_required = false;
    }
  }

  std::unique_ptr<char, decltype(&free)> buf_alloc(nullptr, free);
  if (data_copy_required) {
    size_t buf_alignment = getpagesize();
    size_t buf_size = io_blksize(sb);
    size_t hole_size = st_blksize_usable(sb);

    fdadvise(source.get(), 0, 0, FADVISE_SEQUENTIAL);

    bool sparse_src = is_probably_sparse(&src_open_sb);
    bool make_holes = false;
    if (S_ISREG(sb.st_mode)) {
      if (x->sparse_mode == SPARSE_ALWAYS)
        make_holes = true;
      if (x->sparse_mode == SPARSE_AUTO && sparse_src)
        make_holes = true;
    }

    // Without holes to look for, a larger buffer that suits both files
    // costs fewer system calls.
    if (!make_holes) {
      size_t blcm_max = static_cast<size_t>(off_max) - buf_alignment;
      size_t blcm = buffer_lcm(io_blksize(src_open_sb), buf_size, blcm_max);
      if (S_ISREG(src_open_sb.st_mode) && src_open_sb.st_size < static_cast<off_t>(buf_size))
        buf_size = src_open_sb.st_size + 1;
      buf_size += blcm - 1;
      buf_size -= buf_size % blcm;
      if (buf_size == 0 || blcm_max < buf_size)
        buf_size = blcm;
    }

    buf_alloc.reset(static_cast<char *>(xmalloc(buf_size + buf_alignment)));
    char *buf = static_cast<char *>(ptr_align(buf_alloc.get(), buf_alignment));

    bool normal_copy_required = true;
    if (sparse_src) {
      if (extent_copy(source.get(), dest.get(), buf, buf_size, hole_size, src_open_sb.st_size,
                      make_holes ? x->sparse_mode : SPARSE_NEVER, src_name, dst_name,
                      &normal_copy_required)) {
        normal_copy_required = false;
      } else if (!normal_copy_required) {
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
      }
    }

    if (normal_copy_required) {
      off_t n_read;
      bool wrote_hole_at_eof;
      if (!sparse_copy(source.get(), dest.get(), buf, buf_size, make_holes ? hole_size : 0,
                       x->sparse_mode == SPARSE_ALWAYS, src_name, dst_name, UINTMAX_MAX, &n_read,
                       &wrote_hole_at_eof))
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
      if (wrote_hole_at_eof && ftruncate(dest.get(), n_read) < 0) {
        error(0, errno, _("failed to extend %s"), quoteaf(dst_name));
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
      }
    }
  }

  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {get_stat_atime(src_sb), get_stat_mtime(src_sb)};
    if (fdutimens(dest.get(), dst_name, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quoteaf(dst_name));
      if (x->require_preserve)
        return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    }
  }

  if (x->preserve_ownership && !same_owner_and_group(*src_sb, sb)) {
    switch (set_owner(x, dst_name, dest.get(), src_sb, *new_dst, &sb)) {
    case -1:
      return close_both(std::move(dest), std::move(source), src_name, dst_name, false);
    case 0:
      src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
      break;
    }
  }

  if (x->preserve_xattr) {
    bool access_changed = false;
    if (!(sb.st_mode & S_IWUSR) && geteuid() != 0)
      access_changed = fchmod_or_lchmod(dest.get(), dst_name, S_IRUSR | S_IWUSR) == 0;
    if (!copy_attr(src_name, source.get(), dst_name, dest.get(), x) && x->require_preserve_xattr)
      return_val = false;
    if (access_changed)
      (void)fchmod_or_lchmod(dest.get(), dst_name, dst_mode & ~omitted_permissions);
  }

  set_author(dst_name, dest.get(), src_sb);

  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(src_name, source.get(), dst_name, dest.get(), src_mode) != 0 &&
        x->require_preserve)
      return_val = false;
  } else if (x->set_mode) {
    if (set_acl(dst_name, dest.get(), x->mode) != 0)
      return_val = false;
  } else if (x->explicit_no_preserve_mode && *new_dst) {
    if (set_acl(dst_name, dest.get(), MODE_RW_UGO & ~cached_umask()) != 0)
      return_val = false;
  } else if (omitted_permissions) {
    omitted_permissions &= ~cached_umask();
    if (omitted_permissions && fchmod_or_lchmod(dest.get(), dst_name, dst_mode) != 0) {
      error(0, errno, _("preserving permissions for %s"), quoteaf(dst_name));
      if (x->require_preserve)
        return_val = false;
    }
  }

  return close_both(std::move(dest), std::move(source), src_name, dst_name, return_val);
}

// ---------------------------------------------------------------------------
// Ownership, permission and security-context transfer.
// ---------------------------------------------------------------------------

// FIXME: the security-context functions belong to the selinux and
// getfilecon units, which are not linked in yet.  They are declared weak
// here, and a missing one fails with ENOTSUP, the answer of a system
// without SELinux.
extern "C" {
int setfscreatecon(const char *con) __attribute__((weak));
void freecon(char *con) __attribute__((weak));
}
int rpl_lgetfilecon(const char *file, char **con) __attribute__((weak));
int defaultcon(const char *path, mode_t mode) __attribute__((weak));
bool restorecon(const char *path, bool recurse, bool local) __attribute__((weak));

namespace {

int ctx_unsupported() {
  errno = ENOTSUP;
  return -1;
}
int ctx_lgetfilecon(const char *file, char **con) {
  return rpl_lgetfilecon ? rpl_lgetfilecon(file, con) : ctx_unsupported();
}
int ctx_setfscreatecon(const char *con) {
  return setfscreatecon ? setfscreatecon(con) : con ? ctx_unsupported() : 0;
}
void ctx_freecon(char *con) {
  if (freecon)
    freecon(con);
}
int ctx_defaultcon(const char *path, mode_t mode) {
  return defaultcon ? defaultcon(path, mode) : ctx_unsupported();
}
bool ctx_restorecon(const char *path, bool recurse, bool local) {
  return restorecon ? restorecon(path, recurse, local) : ctx_unsupported() == 0;
}

} // namespace

bool errno_unsupported(int err) {
  return err == ENOTSUP || err == ENODATA;
}
bool ignorable_ctx_err(int err) {
  return err == ENOTSUP || err == ENODATA;
}

namespace {

// The two levels at which security-context failures are reported: every
// failure when only metadata is copied or the context is required,
// otherwise all but "unsupported" unless diagnostics are reduced.
struct ctx_diagnostics {
  bool all_errors;
  bool some_errors;
  // With both flags off nothing is reported; some_errors alone keeps quiet about ENOTSUP and
  // ENODATA.
  bool report(int err) const { return all_errors || (some_errors && !errno_unsupported(err)); }
};

ctx_diagnostics ctx_levels(const struct cp_options *x) {
  bool all_errors = !x->data_copy_required || x->require_preserve_context;
  return {all_errors, !all_errors && !x->reduce_diagnostics};
}

} // namespace

int fchmod_or_lchmod(int desc, const char *name, mode_t mode) {
  if (0 <= desc)
    return fchmod(desc, mode);
  return chmod(name, mode);
}

bool copy_attr(const char *, int, const char *, int, const struct cp_options *) {
  return true;
}

void set_author(const char *, int, const struct stat *) {}

// Returns 1 when owner and group were set, 0 when a failure is tolerated, and -1 when it must end
// the copy; negating require_preserve yields one of the last two. A dest_desc of -1 selects the
// calls by name.
int set_owner(const struct cp_options *x, const char *dst_name, int dest_desc,
              const struct stat *src_sb, bool new_dst, const struct stat *dst_sb) {
  uid_t uid = src_sb->st_uid;
  gid_t gid = src_sb->st_gid;

  // Before a file that already existed is given away, take from it every
  // bit the final mode will not have, and all group and other access, so
  // that the new owner never sees the old permissions.
  if (!new_dst && (x->preserve_mode || x->move_mode || x->set_mode)) {
    mode_t old_mode = dst_sb->st_mode;
    mode_t new_mode = x->preserve_mode || x->move_mode ? src_sb->st_mode : x->mode;
    // Old mode 0755 and new mode 0644 give 0600, just the owner bits common to both. The caller
    // sets the final mode later.
    mode_t restrictive_temp_mode = old_mode & new_mode & S_IRWXU;
    if ((CHMOD_MODE_BITS & (old_mode & ~new_mode)) != 0 ||
        (old_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
      if (qset_acl(dst_name, dest_desc, restrictive_temp_mode) != 0) {
        if (!owner_failure_ok(x))
          error(0, errno, _("clearing permissions for %s"), quoteaf(dst_name));
        return -x->require_preserve;
      }
    }
  }

  if (dest_desc != -1 ? fchown(dest_desc, uid, gid) == 0 : lchown(dst_name, uid, gid) == 0)
    return 1;

  // Without the right to give the file away, the group alone may still be
  // settable; what matters for the report is why the full change failed.
  if (errno == EPERM || errno == EINVAL) {
    errno_saver keep;
    if (dest_desc != -1)
      (void)fchown(dest_desc, -1, gid);
    else
      (void)lchown(dst_name, -1, gid);
  }

  if (chown_failure_ok(x))
    return 0;
  error(0, errno, _("failed to preserve ownership for %s"), quoteaf(dst_name));
  return -x->require_preserve;
}

bool set_process_security_ctx(const char *src_name, const char *dst_name, mode_t mode, bool new_dst,
                              const struct cp_options *x) {
  ctx_diagnostics levels = ctx_levels(x);
  if (x->preserve_security_context) {
    char *con;
    if (ctx_lgetfilecon(src_name, &con) < 0) {
      if (levels.report(errno))
        error(0, errno, _("failed to get security context of %s"), quoteaf(src_name));
      return !x->require_preserve_context;
    }
    if (ctx_setfscreatecon(con) < 0) {
      if (levels.report(errno))
        error(0, errno, _("failed to set default file creation context to %s"), quote(con));
      if (x->require_preserve_context) {
        ctx_freecon(con);
        return false;
      }
    }
    ctx_freecon(con);
  } else if (x->set_security_context && new_dst) {
    if (ctx_defaultcon(dst_name, mode) < 0 && !ignorable_ctx_err(errno))
      error(0, errno, _("failed to set default file creation context for %s"), quoteaf(dst_name));
  }
  return true;
}

bool set_file_security_ctx(const char *dst_name, bool process_local, bool recurse,
                           const struct cp_options *x) {
  if (ctx_restorecon(dst_name, recurse, process_local))
    return true;
  if (ctx_levels(x).report(errno))
    error(0, errno, _("failed to set the security context of %s"), quoteaf(dst_name));
  return false;
}

void restore_default_fscreatecon_or_die(void) {
  if (ctx_setfscreatecon(nullptr) != 0)
    error(EXIT_FAILURE, errno, _("failed to restore the default file creation context"));
}

// ---------------------------------------------------------------------------
// Recursive directory copy.
// ---------------------------------------------------------------------------

// The per-file worker of the engine (destination checks and creation
// above); a directory's entries go back through it.
static bool copy_internal(const char *src_name, const char *dst_name, bool new_dst,
                          const struct stat *parent, struct dir_list *ancestors,
                          const struct cp_options *x, bool command_line_arg,
                          bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                          bool *rename_succeeded);

bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors) {
  // Goes from the innermost directory outwards. Device and inode are both compared, as inode
  // numbers repeat between file systems.
  for (; ancestors; ancestors = ancestors->parent)
    if (ancestors->ino == sb->st_ino && ancestors->dev == sb->st_dev)
      return true;
  return false;
}

// Copies the entries of one directory by calling copy_internal, which calls back here for
// subdirectories. A failed entry makes the result false but does not stop the others; only meeting
// the copy itself does. src_sb goes down as the parent's status for the one_file_system test.
bool copy_dir(const char *src_name_in, const char *dst_name_in, bool new_dst,
              const struct stat *src_sb, struct dir_list *ancestors, const struct cp_options *x,
              bool *first_dir_created_per_command_line_arg, bool *copy_into_self) {
  // Links inside the tree are copied as links even when the top-level link
  // was followed.
  struct cp_options non_command_line_options = *x;
  if (x->dereference == DEREF_COMMAND_LINE_ARGUMENTS)
    non_command_line_options.dereference = DEREF_NEVER;

  // The whole directory is read first, so that it is not held open while
  // its entries (and their subdirectories) are copied.
  char *name_space = savedir(src_name_in, SAVEDIR_SORT_INODE);
  if (!name_space) {
    // A directory that cannot be read is reported, and its copy stays empty.
    error(0, errno, _("cannot access %s"), quoteaf(src_name_in));
    return false;
  }

  bool ok = true;
  bool new_first_dir_created = false;
  // The names lie end to end, each with its NUL, and an empty one ends the list: for a and bc the
  // steps are 2 and 3 bytes.
  for (char *namep = name_space; *namep; namep += strlen(namep) + 1) {
    char *src_name = file_name_concat(src_name_in, namep, nullptr);
    char *dst_name = file_name_concat(dst_name_in, namep, nullptr);
    // Each entry starts from the caller's flag. If the destination directory existed before, it is
    // still false, and a subdirectory newly made directly below registers itself in the map. What
    // the entries report is gathered apart, so one does not affect the next.
    bool first_dir_created = *first_dir_created_per_command_line_arg;
    bool local_copy_into_self;

    ok &= copy_internal(src_name, dst_name, new_dst, src_sb, ancestors, &non_command_line_options,
                        false, &first_dir_created, &local_copy_into_self, nullptr);
    *copy_into_self |= local_copy_into_self;
    free(dst_name);
    free(src_name);

    // The copy would go on copying itself: stop here.
    if (local_copy_into_self)
      break;
    new_first_dir_created |= first_dir_created;
  }

  free(name_space);
  *first_dir_created_per_command_line_arg = new_first_dir_created;
  return ok;
}

// FIXME: copy_internal arrives with the destination checks; until then a
// directory's entries fail loudly.
// TEMPORARY-STUB-BEGIN
static bool copy_internal(const char *src_name, const char *dst_name, bool, const struct stat *,
                          struct dir_list *, const struct cp_options *, bool, bool *,
                          bool *copy_into_self, bool *) {
  *copy_into_self = false;
  error(0, 0, "copying %s to %s is not implemented yet", quoteaf_n(0, src_name),
        quoteaf_n(1, dst_name));
  return false;
}
// TEMPORARY-STUB-END
