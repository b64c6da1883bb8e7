// Private directories: a directory of this process's own inside another,
// where a name it hands out (to an outside program, or to a new directory
// that is not ready yet) cannot be swapped by anyone else.
//
// private_dir_make(PARENT_FD, &NAME) makes a directory with a fresh random
// name (".install-XXXXXX") in the directory PARENT_FD, opens it
// O_RDONLY|O_DIRECTORY|O_NOFOLLOW, and uses it only when fstat shows a
// directory owned by the effective user with no entries; it then gives it
// mode 0700 through the descriptor.  It returns the descriptor and sets
// *NAME to the directory's name in PARENT_FD (malloc'ed; the caller frees
// it).  On failure it returns -1 with errno: the failed call's own, or
// ENOTDIR (the name no longer holds a directory), EPERM (another user's),
// ENOTEMPTY (it has entries); a directory it made and still holds is
// removed again, and *NAME is untouched.
//
// private_dir_remove(PARENT_FD, NAME, FD) removes every entry of the
// directory open as FD (files, and empty directories; it does not
// recurse), then the directory NAME in PARENT_FD, through descriptors
// only, and closes FD.  It returns 0, or -1 with the errno of the first
// failure (FD is closed all the same).  It allocates nothing and calls only
// async-signal-safe functions, so a signal handler may call it.
#pragma once

[[nodiscard]] int private_dir_make(int parent_fd, char **name);
int private_dir_remove(int parent_fd, char const *name, int fd);
