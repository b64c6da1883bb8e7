// Making a directory together with its missing leading directories.
//
// make_dir_parents(DIR, WD, MAKE_ANCESTOR, OPTIONS, MODE, ANNOUNCE,
// MODE_BITS, OWNER, GROUP, PRESERVE_EXISTING) makes the leading directories
// of DIR with MAKE_ANCESTOR (see mkancesdirs; null makes none), moving the
// working directory into them through WD, then makes DIR itself and calls
// ANNOUNCE(DIR, OPTIONS) when it did.  The directory gets OWNER and GROUP
// (-1 keeps the id) and, for the bits in MODE_BITS, MODE.  Until those are
// in place it exists with fewer permissions: less group and other access
// when it changes owner, less group and other write when it gets special
// bits.  It is then adjusted through a descriptor opened right after it was
// made, without following a symbolic link (an O_PATH one when it may not be
// read); a directory made here that can no longer be opened that way fails
// with the open's error, and nothing is changed by name.  An existing DIR
// may be a symbolic link to a directory, which is followed; one that cannot
// be opened as a directory gives "cannot create directory %s" with the
// error of the mkdir.  With PRESERVE_EXISTING an existing directory is
// accepted as it is.
//
// DIR must be writable (mkancesdirs cuts it while it works).  Returns true
// when DIR exists as a directory with the requested attributes, or when the
// work went to a child process (see savewd); false after printing one of
// "cannot create directory %s", "cannot change permissions of %s" and
// "cannot change owner and permissions of %s".  A relative DIR fails once
// WD has lost the working directory.
#pragma once

#include <sys/types.h>

struct savewd;

[[nodiscard]] bool make_dir_parents(char *dir, struct savewd *wd,
                                    int (*make_ancestor)(char const *, char const *, void *),
                                    void *options, mode_t mode,
                                    void (*announce)(char const *, void *), mode_t mode_bits,
                                    uid_t owner, gid_t group, bool preserve_existing);
