// Giving one directory its owner, group and mode.
//
// dirchownmod(FD, DIR, MKDIR_MODE, OWNER, GROUP, MODE, MODE_BITS) works on
// the open directory FD when FD is not negative (an O_PATH descriptor will
// do, for a directory the caller may not read), else on the name DIR.  The
// owner and group are set where they differ (-1 keeps that id); then the
// bits in MODE_BITS are taken from MODE, every other mode bit staying as it
// is, whenever one of them differs, or may have been cleared by the change
// of owner (set-user-ID and set-group-ID on an executable directory).
// MKDIR_MODE is the mode the caller just created DIR with, or
// DIRCHOWNMOD_NOT_MADE ((mode_t) -1) when it did not create it: a directory
// made by the caller is changed with lchown, never through a symbolic link
// that replaced it.  Returns 0, or -1 with errno (ENOTDIR when it is not a
// directory).  FD is closed before returning, in every case.
// fdchownmod(FD, ...) is the same for the open directory FD, which it
// leaves open.
#pragma once

#include <sys/types.h>

constexpr mode_t DIRCHOWNMOD_NOT_MADE = static_cast<mode_t>(-1);

[[nodiscard]] int dirchownmod(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group,
                              mode_t mode, mode_t mode_bits);
[[nodiscard]] int fdchownmod(int fd, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode,
                             mode_t mode_bits);
