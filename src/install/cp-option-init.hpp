// The copy settings of install: the cp_options record that main starts
// from before its options adjust it, and that the engine's tests and
// fixtures start from to copy as install copies.
#pragma once

#include "copy.hpp"

// Fills *X with cp_options_default and then install's fixed settings:
// every source copied as a regular file, following links, over a
// destination removed first (or backed up), created with mode 0600 and
// given its data by a clone where the file systems can, or a copy that
// keeps holes; a requested attribute that cannot be given fails the file.
// The options of the command line (backups, -p, -v, the contexts, the
// seen-file sets) are left as cp_options_default gives them.
void cp_option_init(struct cp_options *x);
