// Ownership, permission and security-context transfer to a destination.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "copy.hpp"

// Gives DST_NAME (DEST_DESC unless -1) the owner and group of SRC_SB.
// Returns SET_OWNER_DONE (1) when both were set, SET_OWNER_TOLERATED (0)
// when the change failed but the copy may go on (the caller then drops
// set-id and sticky bits), SET_OWNER_FAILED (-1) when it must fail.
// NEW_DST false with a mode to apply first restricts an existing DST_SB's
// permissions to what the final mode and owner-only access allow.
constexpr int SET_OWNER_DONE = 1;
constexpr int SET_OWNER_TOLERATED = 0;
constexpr int SET_OWNER_FAILED = -1;
[[nodiscard]] int set_owner(const struct cp_options *x, const char *dst_name, int dest_desc,
                            const struct stat *src_sb, bool new_dst, const struct stat *dst_sb);
// No file authors, extended attributes: these do nothing; copy_attr
// reports success.
void set_author(const char *dst_name, int dest_desc, const struct stat *src_sb);
[[nodiscard]] bool copy_attr(const char *src_path, int src_fd, const char *dst_path, int dst_fd,
                             const struct cp_options *x);
// Relabels the existing DST_NAME to its default context; true on success.
[[nodiscard]] bool set_file_security_ctx(const char *dst_name, bool process_local, bool recurse,
                                         const struct cp_options *x);

// Sets the process's creation context for DST_NAME, about to be created
// from SRC_NAME with MODE, as X asks.  False when the copy must fail.
[[nodiscard]] bool set_process_security_ctx(const char *src_name, const char *dst_name, mode_t mode,
                                            bool new_dst, const struct cp_options *x);
// Resets the creation context to the default, or ends the process.
void restore_default_fscreatecon_or_die(void);
