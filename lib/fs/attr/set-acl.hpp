// Setting the permission bits of a file, with a diagnostic.
//
// set_acl is qset_acl that, on failure, prints "setting permissions for
// %s" with NAME in the locale quoting style and the system's error text.
// It returns 0 on success and the nonzero result of qset_acl on failure.
#pragma once

#include <sys/types.h>

[[nodiscard]] int set_acl(const char *name, int desc, mode_t mode);
