// Whether two names denote the same directory entry: the same last
// component (trailing slashes aside) in the same directory, by inode and
// device of the two directories.  Different last components are never the
// same name and cost no system call.  A directory that cannot be examined
// ends the process with status 1 and a diagnostic naming it.
//
//   a/x, b/x with b a link to a ⇒ true    a/x, a/y ⇒ false    x, x/ ⇒ true
#pragma once

[[nodiscard]] bool same_name(const char *source, const char *dest);
[[nodiscard]] bool same_nameat(int source_dfd, const char *source, int dest_dfd, const char *dest);
