// Creating the destination by the source's file type.
#pragma once

#include "copy-internal.hpp"

// Makes DST_NAME a hard link to SRC_NAME, replacing an existing name when
// REPLACE; says "removed" on standard output for it when VERBOSE.
[[nodiscard]] bool create_hard_link(const char *src_name, const char *dst_name, bool replace,
                                    bool verbose, bool dereference);

// Creating by type, once the destination name is free or may be written:
// computes the creation mode (dst_mode_bits, omitted_permissions), sets
// the process's creation context, then makes a directory, a link, a copy
// of the data, a fifo, a special file or a copy of a symbolic link.
// failed after the creation context could not be set (nothing undone);
// undo after the failure of any creation step (reported, by the step or
// here); go_on once the destination exists.
phase create_by_type(copy_state &s);
