// The data path: copies of a file's bytes, sparse or by the file's extent
// map or its holes, and the hole and zero steps they share.  Messages go
// through error() with status 0 and name the files quoted; a false or
// negative result means the failure has been reported unless said
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

#include "copy.hpp"

// The largest file offset.
constexpr off_t off_max = INT64_MAX;

// Copies up to MAX_N_READ bytes from SRC_FD to DEST_FD at their offsets,
// through BUF of BUF_SIZE bytes.  With HOLE_SIZE nonzero, each all-zero
// chunk of that size is skipped (and deallocated with PUNCH_HOLES) instead
// of written.  *TOTAL_N_READ is the count read; *LAST_WRITE_MADE_HOLE says
// that the data ended in a skipped run, so the caller must set the size.
[[nodiscard]] bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size,
                               size_t hole_size, bool punch_holes, const char *src_name,
                               const char *dst_name, uintmax_t max_n_read, off_t *total_n_read,
                               bool *last_write_made_hole);

// Copies the whole of SRC_FD (SRC_TOTAL_SIZE bytes at open) by its extent
// map: data ranges are read and written, gaps become holes (written zeros
// with SPARSE_NEVER).  On false with *REQUIRE_NORMAL_COPY set nothing was
// written and nothing printed: the file system has no extent map.
[[nodiscard]] bool extent_copy(int src_fd, int dest_fd, char *buf, size_t buf_size,
                               size_t hole_size, off_t src_total_size, enum Sparse_type sparse_mode,
                               const char *src_name, const char *dst_name,
                               bool *require_normal_copy);

// The same copy for a file system without an extent map, finding the data
// with lseek (SEEK_DATA, SEEK_HOLE); SRC_SB is the source's status at open.
// On false with *REQUIRE_NORMAL_COPY set nothing was written and nothing
// printed: the file system cannot say where the holes are (it refuses
// SEEK_DATA, or calls a file with fewer blocks than its size needs all
// data).  In both copies a data range that the source no longer fills ends
// the copy after the last byte read, as the end of the file does.
[[nodiscard]] bool lseek_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                              const struct stat *src_sb, enum Sparse_type sparse_mode,
                              const char *src_name, const char *dst_name,
                              bool *require_normal_copy);

// Moves FD's offset SIZE bytes on; with PUNCH_HOLES also frees that range.
[[nodiscard]] bool create_hole(int fd, const char *name, bool punch_holes, off_t size);
// Frees a byte range of FD, keeping its size: 0 also when the file system
// cannot, negative with errno otherwise.  Prints nothing.
[[nodiscard]] int punch_hole(int fd, off_t offset, off_t length);
// Writes N_BYTES zero bytes to FD; false with errno after a short write.
// Prints nothing.
[[nodiscard]] bool write_zeros(int fd, off_t n_bytes);
// A regular file with fewer 512-byte blocks than its size needs.
[[nodiscard]] bool is_probably_sparse(const struct stat *sb);
// ERR says "operation not supported".
[[nodiscard]] bool is_ENOTSUP(int err);
