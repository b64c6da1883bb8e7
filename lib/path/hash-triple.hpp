// Entries of seen-file sets: a file name with the inode and device of the
// file it named, and the hashers and comparators for Hash_table.
//
// triple_hash mixes the name into the hash; triple_hash_no_name uses the
// inode number alone, so every name of one file falls in one bucket.
// triple_compare takes two names as equal when same_name says they are one
// directory entry (a/x and ./a/x), triple_compare_ino_str only when they
// are equal byte strings.  Both compare inode and device first.
// triple_free releases the name and the entry.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct F_triple {
  // The file name as the caller passed it; owned.
  char *name;
  ino_t st_ino;
  dev_t st_dev;
};

[[nodiscard]] size_t triple_hash(const void *x, size_t table_size);
[[nodiscard]] size_t triple_hash_no_name(const void *x, size_t table_size);
[[nodiscard]] bool triple_compare(const void *x, const void *y);
[[nodiscard]] bool triple_compare_ino_str(const void *x, const void *y);
void triple_free(void *x);
