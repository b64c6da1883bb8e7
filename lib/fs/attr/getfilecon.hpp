// Reading the security context of a file, with the failures callers can
// tell apart.
//
// rpl_getfilecon (following a final symbolic link), rpl_lgetfilecon (not
// following it) and rpl_fgetfilecon (of an open descriptor) return the
// length of the context including its NUL, with *CON set to a context the
// caller releases with sel_freecon; or -1 with errno.  An empty context
// fails with ENOTSUP, and the context "unlabeled" with ENODATA (and *CON
// null), so that every caller can ignore both the same way.
#pragma once

[[nodiscard]] int rpl_getfilecon(char const *file, char **con);
[[nodiscard]] int rpl_lgetfilecon(char const *file, char **con);
[[nodiscard]] int rpl_fgetfilecon(int fd, char **con);
