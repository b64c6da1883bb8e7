// The data path: plain, sparse and extent-driven copies, holes and zeros.
#include "copy-data.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <error.h>
#include <linux/falloc.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "extent-scan.hpp"
#include "full-write.hpp"
#include "gettext.hpp"
#include "ioblksize.hpp"
#include "quotearg.hpp"
#include "scoped.hpp"
#include "system.hpp"

namespace {

// The zero buffer of write_zeros: allocated on first use; when that fails
// a small static one serves for the rest of the process.
const char *zeros;
size_t zeros_size;

} // namespace

bool is_ENOTSUP(int err) {
  return err == EOPNOTSUPP;
}

int punch_hole(int fd, off_t offset, off_t length) {
  int ret = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
  if (ret < 0 && (is_ENOTSUP(errno) || errno == ENOSYS))
    ret = 0;
  return ret;
}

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

bool is_probably_sparse(const struct stat *sb) {
  return S_ISREG(sb->st_mode) && sb->st_blocks < sb->st_size / ST_NBLOCKSIZE;
}

bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                 bool punch_holes, const char *src_name, const char *dst_name, uintmax_t max_n_read,
                 off_t *total_n_read, bool *last_write_made_hole) {
  *last_write_made_hole = false;
  *total_n_read = 0;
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

namespace {

// One hole-keeping copy of a whole file, region by region in order of
// offset: each data region of the source is read and written at the same
// offset of the destination, and the gap before it becomes a hole (written
// zeros with SPARSE_NEVER).  The positions are those actually reached, so
// that a region cut short (the source shrank) ends the copy instead of
// shifting what follows.
struct region_copy {
  int src_fd;
  int dest_fd;
  char *buf;
  size_t buf_size;
  size_t hole_size;
  off_t src_total_size;
  enum Sparse_type sparse_mode;
  const char *src_name;
  const char *dst_name;
  // The source's offset, or -1 when something other than a read moved it.
  off_t src_pos = 0;
  // The destination's offset: the end of what was written or skipped.
  off_t dest_pos = 0;
  // The destination ends in a hole that only its final size can make.
  bool wrote_hole_at_eof = true;
  // A region gave fewer bytes than it held: the copy ends at dest_pos.
  bool cut_short = false;
};

// Copies LEN bytes at START of the source as described above.  False after
// a reported failure.
bool copy_region(region_copy &c, off_t start, off_t len) {
  off_t data_end = c.dest_pos;
  off_t gap = start - c.dest_pos;
  c.wrote_hole_at_eof = false;
  if (c.src_pos != start) {
    if (lseek(c.src_fd, start, SEEK_SET) < 0) {
      error(0, errno, _("cannot lseek %s"), quoteaf(c.src_name));
      return false;
    }
    c.src_pos = start;
  }
  if (gap) {
    if (c.sparse_mode != SPARSE_NEVER) {
      if (!create_hole(c.dest_fd, c.dst_name, c.sparse_mode == SPARSE_ALWAYS, gap))
        return false;
      c.wrote_hole_at_eof = true;
    } else if (!write_zeros(c.dest_fd, gap)) {
      error(0, errno, _("%s: write failed"),
            quotearg_n_style_colon(0, shell_escape_quoting_style, c.dst_name));
      return false;
    }
    c.dest_pos = start;
  }

  // Zero runs inside data regions become holes only with SPARSE_ALWAYS.
  off_t n_read;
  bool read_hole;
  if (!sparse_copy(c.src_fd, c.dest_fd, c.buf, c.buf_size,
                   c.sparse_mode == SPARSE_ALWAYS ? c.hole_size : 0, true, c.src_name, c.dst_name,
                   len, &n_read, &read_hole))
    return false;
  c.src_pos = start + n_read;
  if (n_read) {
    c.dest_pos = start + n_read;
    c.wrote_hole_at_eof = read_hole;
  }
  if (n_read < len) {
    // The source ended early: the copy ends after the last byte read.
    c.cut_short = true;
    if (!n_read)
      c.dest_pos = data_end;
  }
  return true;
}

// Gives the destination its final size: the source's size at open, or
// where a region cut short ended the data.
bool finish_regions(const region_copy &c) {
  if (c.cut_short) {
    if (ftruncate(c.dest_fd, c.dest_pos) != 0) {
      error(0, errno, _("failed to extend %s"), quoteaf(c.dst_name));
      return false;
    }
    return true;
  }
  if (c.dest_pos < c.src_total_size || c.wrote_hole_at_eof) {
    if (c.sparse_mode == SPARSE_NEVER ? !write_zeros(c.dest_fd, c.src_total_size - c.dest_pos)
                                      : ftruncate(c.dest_fd, c.src_total_size) != 0) {
      error(0, errno, _("failed to extend %s"), quoteaf(c.dst_name));
      return false;
    }
  }
  if (c.sparse_mode == SPARSE_ALWAYS && c.dest_pos < c.src_total_size &&
      punch_hole(c.dest_fd, c.dest_pos, c.src_total_size - c.dest_pos) < 0) {
    error(0, errno, _("error deallocating %s"), quoteaf(c.dst_name));
    return false;
  }
  return true;
}

} // namespace

bool extent_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                 off_t src_total_size, enum Sparse_type sparse_mode, const char *src_name,
                 const char *dst_name, bool *require_normal_copy) {
  struct extent_scan scan;
  region_copy c{src_fd,         dest_fd,     buf,      buf_size, hole_size,
                src_total_size, sparse_mode, src_name, dst_name};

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
      if (!copy_region(c, ext_start, ext_len))
        return false;
      if (c.cut_short || c.dest_pos == src_total_size) {
        scan.hit_final_extent = true;
        break;
      }
    }
    extent_scan_free(&scan);
  } while (!scan.hit_final_extent);

  return finish_regions(c);
}

namespace {

// lseek to the next data (SEEK_DATA) or hole (SEEK_HOLE) at or after
// OFFSET: the offset found, END when there is none before it (ENXIO), or
// -1 with errno.
off_t seek_region(int fd, off_t offset, int whence, off_t end) {
  off_t found = lseek(fd, offset, whence);
  if (found < 0 && errno == ENXIO)
    return end;
  return found < end ? found : end;
}

// Called when SEEK_DATA finds no data before the size at open: the data
// ends there only in a file that still has that size.  One that has shrunk
// since ends the copy after the last byte read (cut_short), as a region
// that gives fewer bytes than it held does.  False after "cannot fstat %s".
bool note_shrink(region_copy &c) {
  struct stat st;
  if (fstat(c.src_fd, &st) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(c.src_name));
    return false;
  }
  if (st.st_size < c.src_total_size)
    c.cut_short = true;
  return true;
}

} // namespace

bool lseek_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                const struct stat *src_sb, enum Sparse_type sparse_mode, const char *src_name,
                const char *dst_name, bool *require_normal_copy) {
  off_t total = src_sb->st_size;
  region_copy c{src_fd, dest_fd, buf, buf_size, hole_size, total, sparse_mode, src_name, dst_name};
  *require_normal_copy = false;
  auto seek_failed = [src_name] {
    error(0, errno, _("cannot lseek %s"), quoteaf(src_name));
    return false;
  };

  // Decided before anything is written: a file system that cannot find
  // data refuses SEEK_DATA, and one without real support calls the whole
  // file data although it has fewer blocks than its size needs.
  off_t data = seek_region(src_fd, 0, SEEK_DATA, total);
  if (data < 0) {
    if (errno != EINVAL)
      return seek_failed();
    *require_normal_copy = true;
    return false;
  }
  off_t hole = data == total ? total : seek_region(src_fd, data, SEEK_HOLE, total);
  if (hole < 0)
    return seek_failed();
  if (data == 0 && hole == total && is_probably_sparse(src_sb)) {
    // The ordinary copy reads from the offset SEEK_HOLE moved.
    if (lseek(src_fd, 0, SEEK_SET) < 0)
      return seek_failed();
    *require_normal_copy = true;
    return false;
  }

  while (data < total) {
    c.src_pos = -1; // the seeks moved it
    if (!copy_region(c, data, hole - data))
      return false;
    if (c.cut_short || hole == total)
      break;
    data = seek_region(src_fd, hole, SEEK_DATA, total);
    if (data < 0)
      return seek_failed();
    if (data < total && (hole = seek_region(src_fd, data, SEEK_HOLE, total)) < 0)
      return seek_failed();
  }
  // DATA reaches the size at open only when SEEK_DATA found no data left
  // before it; the breaks above leave it short.
  if (data == total && !note_shrink(c))
    return false;
  return finish_regions(c);
}
