// Giving a copy the permissions of its source, quietly.
//
// qcopy_acl gives DST_NAME (through DEST_DESC unless it is -1) the
// permission bits MODE of the source SRC_NAME (SOURCE_DESC).  It returns 0
// on success and -1 with errno on failure, and prints nothing.
#pragma once

#include <sys/types.h>

[[nodiscard]] int qcopy_acl(const char *src_name, int source_desc, const char *dst_name,
                            int dest_desc, mode_t mode);
