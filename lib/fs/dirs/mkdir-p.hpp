// Making a directory together with its missing leading directories.
//
// make_dir_parents(DIR, WD, MAKE_ANCESTOR, OPTIONS, MODE, ANNOUNCE,
// MODE_BITS, OWNER, GROUP, PRESERVE_EXISTING) walks the leading
// directories of DIR by descriptor, making the missing ones with
// MAKE_ANCESTOR (see resolve_dir; null makes none), then makes DIR itself
// and calls ANNOUNCE(DIR, OPTIONS) when it did.  The working directory
// does not move.  The directory gets OWNER and GROUP (-1 keeps the id) and,
// for the bits in MODE_BITS, MODE.  Until those are in place it exists with
// fewer permissions: less group and other access when it changes owner,
// less group and other write when it gets special bits.  It is adjusted
// through a descriptor opened without following a symbolic link (an O_PATH
// one when it may not be read): in a parent that others can change, inside
// a private directory before it is moved into place (see make_new_dir);
// elsewhere right after it was made, and only when the descriptor shows a
// directory of the effective user's.  A directory made here that can no
// longer be opened that way fails with the open's error, and nothing is
// changed by name.  A name that exists, or appears meanwhile, is taken as
// an existing directory: it may be a symbolic link to a directory, which is
// followed as resolve_dir follows links (a refused one fails with EACCES);
// one that cannot be opened as a directory gives "cannot create directory
// %s" with EEXIST.  With PRESERVE_EXISTING an existing directory is accepted
// as it is.
//
// Returns true when DIR exists as a directory with the requested
// attributes; false after printing one of "cannot create directory %s"
// (naming the leading directory that failed, when one did), "cannot change
// permissions of %s" and "cannot change owner and permissions of %s".  A
// relative DIR fails once WD has lost the working directory.
#pragma once

#include <sys/types.h>

#include "resolve-dir.hpp"

struct savewd;

[[nodiscard]] bool make_dir_parents(char *dir, struct savewd *wd, make_dir_fn make_ancestor,
                                    void *options, mode_t mode,
                                    void (*announce)(char const *, void *), mode_t mode_bits,
                                    uid_t owner, gid_t group, bool preserve_existing);
