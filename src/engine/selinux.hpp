// Security contexts of new and existing files, as the file-context policy
// prescribes for their path.  Callers use these only when SELinux is
// enabled; the library behind them is reached through selinux-dl.hpp (the
// sel_ functions), which is also where the copy engine finds setfscreatecon,
// getfscreatecon, lsetfilecon, fsetfilecon and freecon.
//
// defaultcon(PATH, MODE) sets the process's file-creation context for an
// object of MODE (a full st_mode or a bare type such as S_IFDIR) about to be
// made at PATH: the context the kernel would compute for it, with the type
// the policy gives PATH.  It returns 0, or -1 with errno; ENODATA means the
// policy has nothing for PATH and ENOTSUP that contexts are unsupported,
// both of which callers may ignore.
//
// restorecon(PATH, RECURSE, LOCAL) relabels an existing file: with LOCAL
// false it gives the file the policy's type for its path and keeps the rest
// of its context; with LOCAL true it gives it the current file-creation
// context.  A symbolic link is relabelled itself.  With RECURSE everything
// below PATH is relabelled too, without following links.  It returns true
// on success and false with errno on failure.
//
// A relative PATH (with LOCAL false, for restorecon) is first made
// absolute against the working directory; failing to do so ends the program
// with "error canonicalizing %s".
#pragma once

#include <sys/types.h>

[[nodiscard]] int defaultcon(char const *path, mode_t mode);
[[nodiscard]] bool restorecon(char const *path, bool recurse, bool local);
