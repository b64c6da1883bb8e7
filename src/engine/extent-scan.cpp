#include "extent-scan.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "xmalloc.hpp"

namespace {

constexpr off_t off_max = INT64_MAX;

// One request fills a 4096-byte buffer: the header and as many extent
// records as fit after it.
constexpr size_t request_bytes = 4096;
constexpr size_t request_extents =
    (request_bytes - sizeof(struct fiemap)) / sizeof(struct fiemap_extent);
static_assert(sizeof(struct fiemap) == 32 && sizeof(struct fiemap_extent) == 56);
static_assert(request_extents == 72);

// An answer that cannot describe the file counts as a refusal: the first
// request's makes the file one without a usable extent map.
bool inconsistent_answer(struct extent_scan *scan) {
  if (scan->scan_start == 0)
    scan->initial_scan_failed = true;
  errno = EIO;
  return false;
}

} // namespace

bool extent_need_sync(void) {
  return true;
}

void extent_scan_init(int src_fd, struct extent_scan *scan) {
  scan->fd = src_fd;
  scan->ei_count = 0;
  scan->ext_info = nullptr;
  scan->scan_start = 0;
  scan->initial_scan_failed = false;
  scan->hit_final_extent = false;
  scan->fm_flags = extent_need_sync() ? FIEMAP_FLAG_SYNC : 0;
}

void extent_scan_free(struct extent_scan *scan) {
  free(scan->ext_info);
  scan->ext_info = nullptr;
  scan->ei_count = 0;
}

bool extent_scan_read(struct extent_scan *scan) {
  size_t si = 0;
  struct extent_info *last_ei = scan->ext_info;

  while (true) {
    alignas(struct fiemap) unsigned char fiemap_buf[request_bytes];
    memset(fiemap_buf, 0, sizeof fiemap_buf);
    struct fiemap *fiemap = reinterpret_cast<struct fiemap *>(fiemap_buf);
    struct fiemap_extent *fm_extents = fiemap->fm_extents;

    fiemap->fm_start = scan->scan_start;
    fiemap->fm_flags = scan->fm_flags;
    fiemap->fm_extent_count = request_extents;
    fiemap->fm_length = ~static_cast<uint64_t>(scan->scan_start);

    if (ioctl(scan->fd, FS_IOC_FIEMAP, fiemap) < 0) {
      if (scan->scan_start == 0)
        scan->initial_scan_failed = true;
      return false;
    }

    if (fiemap->fm_mapped_extents == 0) {
      scan->hit_final_extent = true;
      return scan->scan_start != 0;
    }
    // A kernel that reports more extents than asked for is answering
    // something else; treat it like a refused request.  (The entry count
    // below then stays far from overflowing.)
    if (fiemap->fm_mapped_extents > request_extents)
      return inconsistent_answer(scan);

    size_t last_index = last_ei - scan->ext_info;
    scan->ei_count += fiemap->fm_mapped_extents;
    scan->ext_info = static_cast<struct extent_info *>(
        xnrealloc(scan->ext_info, scan->ei_count, sizeof(struct extent_info)));
    last_ei = scan->ext_info + last_index;

    unsigned int i = 0;
    while (i < fiemap->fm_mapped_extents) {
      struct fiemap_extent &fe = fm_extents[i];
      // An extent that ends beyond the largest offset is no answer about
      // this file.
      if (fe.fe_length > static_cast<uint64_t>(off_max) ||
          fe.fe_logical > static_cast<uint64_t>(off_max) - fe.fe_length)
        return inconsistent_answer(scan);
      off_t fe_logical = fe.fe_logical;
      off_t fe_length = fe.fe_length;
      uint32_t fe_flags = fe.fe_flags;

      if (si && last_ei->ext_flags == (fe_flags & ~FIEMAP_EXTENT_LAST) &&
          last_ei->ext_logical + last_ei->ext_length == fe_logical) {
        // Merge with the previous extent.
        last_ei->ext_length += fe_length;
        last_ei->ext_flags = fe_flags;
      } else if ((si == 0 && fe_logical < scan->scan_start) ||
                 (si && fe_logical < last_ei->ext_logical + last_ei->ext_length)) {
        // An extent that starts inside ground already covered: keep only
        // the part after it, or give up when nothing is left.
        off_t new_logical = si == 0 ? scan->scan_start : last_ei->ext_logical + last_ei->ext_length;
        off_t length_adjust = new_logical - fe_logical;
        if (length_adjust < fe_length) {
          fe.fe_logical = new_logical;
          fe.fe_length = fe_length - length_adjust;
          continue; // examine the trimmed extent again
        }
        return inconsistent_answer(scan);
      } else {
        last_ei = scan->ext_info + si;
        last_ei->ext_logical = fe_logical;
        last_ei->ext_length = fe_length;
        last_ei->ext_flags = fe_flags;
        si++;
      }
      i++;
    }

    if (last_ei->ext_flags & FIEMAP_EXTENT_LAST)
      scan->hit_final_extent = true;

    // The last extent of a full batch may continue in the next request;
    // drop it so that the next batch starts with the whole of it.
    if (request_extents < si && !scan->hit_final_extent) {
      si--;
      last_ei = scan->ext_info + si - 1;
    }

    scan->ei_count = si;

    if (scan->hit_final_extent)
      return true;
    scan->scan_start = last_ei->ext_logical + last_ei->ext_length;
    if (request_extents <= si)
      return true;
  }
}
