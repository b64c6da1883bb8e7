// Giving a copy the permissions of its source, with a diagnostic.
//
// copy_acl is qcopy_acl that, on failure, prints "preserving permissions
// for %s" with DST_NAME in the locale quoting style and the system's error
// text, and returns -1.  It returns 0 on success.
#pragma once

#include <sys/types.h>

[[nodiscard]] int copy_acl(const char *src_name, int source_desc, const char *dst_name,
                           int dest_desc, mode_t mode);
