// Seen-file sets: Hash_tables of F_triple entries (hash-triple.hpp) that
// remember which files a run has met, under which names.
//
// record_file adds (FILE, inode, device of STATS) to HT, keeping the first
// of equal entries; seen_file says whether an equal entry is present.  A
// null HT is an absent set: nothing is recorded and nothing is seen.
// Allocation failure ends the process through xalloc_die.
#pragma once

#include <sys/stat.h>

#include "hash.hpp"

void record_file(Hash_table *ht, const char *file, const struct stat *stats);
[[nodiscard]] bool seen_file(const Hash_table *ht, const char *file, const struct stat *stats);
