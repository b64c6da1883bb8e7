// Whole-file clones (FICLONE) and the memory of the pairs of file systems
// that refused one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "copy-reg.hpp"
#include "copy.hpp"

// How clone_step ended: the destination shares the source's data; the data
// must be copied (nothing printed); or the copy fails (reported).
enum class clone_outcome { cloned, refused, failed };
// Makes DEST_FD (status DST_SB) a whole-file clone of SRC_FD (status
// SRC_SB) as REFLINK_MODE asks.  REFLINK_NEVER never asks; REFLINK_AUTO
// takes any refusal as "copy the data", and REFLINK_ALWAYS reports it as
// "failed to clone %s from %s".  A refusal that depends on the two file
// systems (no cloning there, or not between them) is remembered for the
// rest of the process: REFLINK_AUTO then does not ask that pair again.
[[nodiscard]] clone_outcome clone_step(int dest_fd, const struct stat *dst_sb, int src_fd,
                                       const struct stat *src_sb, enum Reflink_type reflink_mode,
                                       const char *src_name, const char *dst_name);

// For REFLINK_ALWAYS, while the existing destination DST_NAME is still in
// place: makes the new file beside it (create_staged's hidden temporary
// name, mode 0600) and clones SOURCE into it, so that a clone that is
// refused costs nothing.  Every file is asked: one with copy-on-write
// turned off is refused where others are cloned.  Only a refusal of the
// file systems themselves is remembered (as clone_step's are): the pair
// is then refused at once.  True with SOURCE->clone_fd and clone_name set,
// which copy_reg (given SOURCE) then puts at DST_NAME instead of creating
// a file, or discard_clone removes; true with clone_fd -1 when no file
// can be made there (the steps that follow report what stops them); false
// after "failed to clone %s from %s" with the refusal's error, nothing
// left behind.  DST_NAME is the entry DST_RELNAME of DST_DIRFD.
[[nodiscard]] bool clone_ahead(struct copy_source *source, dev_t dst_dev, const char *src_name,
                               int dst_dirfd, const char *dst_relname, const char *dst_name);
// Removes and closes the new file of clone_ahead, if SOURCE still has one
// (its name relative to DST_DIRFD).
void discard_clone(struct copy_source *source, int dst_dirfd);

// Makes DEST_FD share SRC_FD's data (FICLONE): 0 on success, -1 with errno.
[[nodiscard]] int clone_file(int dest_fd, int src_fd);
