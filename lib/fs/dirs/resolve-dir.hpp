// Reaching a directory by its name without trusting any name on the way
// twice.
//
// resolve_dir(NAME, LEN, MAKE, ARG, &FAILED_LEN) opens the directory that
// the first LEN bytes of NAME name, one component at a time: from "/" when
// NAME begins with a slash, else from the working directory, each component
// opened relative to the descriptor of the one before (O_PATH|O_NOFOLLOW),
// so that no directory already passed can be swapped under the walk.  "."
// is skipped, ".." goes to the parent of the directory reached, and runs
// of slashes count as one.  A symbolic link met on the way is followed (its
// text walked the same way, from "/" or from the directory that holds it;
// at most 40 links in all) only when it is trusted: the directory that holds
// it is not shared (directory_is_shared), or the link belongs to the
// effective user or to that directory's owner.  An untrusted link fails the
// walk with EACCES.
//
// With MAKE given, a missing component of NAME itself (not of a link's
// text: a link that leads nowhere fails with EEXIST, the name being taken)
// is made: MAKE(DIR_FD, COMPONENT,
// SHOWN, ARG) makes the directory COMPONENT in DIR_FD and returns 0, or -1
// with errno; SHOWN is NAME cut just after the component, for messages.
// How the new directory is made and entered is make_new_dir's (below).
// Once the walk has made a directory it follows no further link (ELOOP):
// the directories below a new one are new too.  Such a walk also checks
// that the directory it reached can be searched, as entering it would.
//
// resolve_dir_at(DIR_FD, ...) is the same with relative names walked from
// the directory DIR_FD instead of the working directory.
//
// Returns the directory's descriptor (O_PATH, close-on-exec), or AT_FDCWD
// when LEN is 0 (the working directory; resolve_dir_at returns a new
// descriptor of DIR_FD then); -1 with errno on failure, with
// *FAILED_LEN then the length of the start of NAME that ends with the
// component that failed (for a component that a link's text holds, the
// one that held the link).  Only a component that could not be searched
// (EACCES from a lookup inside it) makes the failure its own, as entering
// it would have failed.
//
//   /usr/lib, 8        => a descriptor of /usr/lib
//   w/a/conf, 3        => w/a, with w/a a link planted by another user in a
//                         world-writable w: -1, EACCES, *FAILED_LEN 3
//   f/x, 3, f a file   => -1, ENOTDIR, *FAILED_LEN 1
//
// make_new_dir(PARENT_FD, NAME, SHOWN, MAKE, FINISH, ARG, &FD) makes the
// directory NAME in the directory PARENT_FD through MAKE (as above) and
// opens it, without following a symbolic link, into *FD (O_RDONLY, or
// O_PATH where it may not be read; close-on-exec).  In a parent that is
// shared the directory is made inside a private directory (private_dir_make)
// of the parent (with the parent's group and set-group-ID bit when the
// parent has that bit, as it would have had), given its attributes there
// by FINISH(FD, ARG) when FINISH
// is given, and moved into place with renameat2(RENAME_NOREPLACE): no one
// else can swap it before it is finished.  Elsewhere it is made in place
// and FINISH is called only when the descriptor shows a directory that
// belongs to the effective user (otherwise EPERM).  FINISH returns 0, or -1
// with errno, and leaves the descriptor open.  The result says how it
// ended:
//   new_dir::made       *FD is the new directory, finished
//   new_dir::existed    NAME was there already, or appeared meanwhile (MAKE
//                       failed with EEXIST, or the rename found the name
//                       taken): nothing was made, *FD is -1
//   new_dir::not_made   MAKE, the private directory, the open, or the
//                       rename failed (errno): nothing made is left
//   new_dir::not_finished  the directory was made (and stays, in place) but
//                       its check or FINISH failed (errno); *FD is -1
#pragma once

#include <cstddef>
#include <sys/stat.h>

using make_dir_fn = int (*)(int dir_fd, char const *component, char const *shown, void *arg);
using finish_dir_fn = int (*)(int fd, void *arg);

enum class new_dir { made, existed, not_made, not_finished };

[[nodiscard]] int resolve_dir(char const *name, size_t len, make_dir_fn make, void *arg,
                              size_t *failed_len);
[[nodiscard]] int resolve_dir_at(int dir_fd, char const *name, size_t len, make_dir_fn make,
                                 void *arg, size_t *failed_len);

[[nodiscard]] new_dir make_new_dir(int parent_fd, char const *name, char const *shown,
                                   make_dir_fn make, finish_dir_fn finish, void *arg, int *fd);

// Whether the symbolic link whose status is *LINK_ST, in the directory
// open as DIR_FD (status *DIR_ST), may be followed: the rule above.
[[nodiscard]] bool link_is_trusted(int dir_fd, struct stat const *dir_st,
                                   struct stat const *link_st);
