// Setting the permission bits of a file, quietly.
//
// qset_acl gives NAME (through DESC unless it is -1) the permission bits
// MODE.  It returns 0 on success and -1 with errno on failure, and prints
// nothing.
#pragma once

#include <sys/types.h>

[[nodiscard]] int qset_acl(const char *name, int desc, mode_t mode);
