// Reading a file's extent map from the kernel.
//
// An extent_scan walks the byte ranges of a file that hold data, as the
// FS_IOC_FIEMAP ioctl reports them, in batches.  extent_scan_init prepares
// a scan of SRC_FD from offset 0.  Each extent_scan_read replaces ext_info
// with the next batch of extents, adjacent extents with equal flags merged
// and extents that overlap earlier ones trimmed; it returns true when it
// produced a batch.  On false, initial_scan_failed says that the kernel
// refused the very first request (or answered it inconsistently), so the
// file has no usable extent map; hit_final_extent says that the file has no
// (more) extents; with neither, errno tells why the ioctl failed.
// extent_scan_free releases the batch; call it after each batch and on
// every path out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct extent_info {
  off_t ext_logical;
  off_t ext_length;
  uint32_t ext_flags;
};

struct extent_scan {
  int fd;
  off_t scan_start;
  uint32_t fm_flags;
  size_t ei_count;
  bool initial_scan_failed;
  bool hit_final_extent;
  struct extent_info *ext_info;
};

// Whether the kernel must flush the file's dirty data before mapping it:
// always, so the map matches what a read returns.
[[nodiscard]] bool extent_need_sync(void);
void extent_scan_init(int src_fd, struct extent_scan *scan);
[[nodiscard]] bool extent_scan_read(struct extent_scan *scan);
void extent_scan_free(struct extent_scan *scan);
