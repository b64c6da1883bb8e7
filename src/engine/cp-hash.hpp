// The copy engine's map from a source file, identified by its inode and
// device, to the destination name it was first copied to.
//
// hash_init creates the map once, before the first copy; failure to create
// it, or to insert into it, ends the process through xalloc_die.
// remember_copied records NAME (a copy) for (INO, DEV) and returns null, or,
// when the pair is already recorded, keeps the first name and returns it;
// the caller does not free the result, which stays valid until its entry is
// forgotten.  src_to_dest_lookup returns the recorded name or null.
// forget_created drops the entry of a pair, if any; forget_all drops the
// whole map.
#pragma once

#include <sys/types.h>

void hash_init(void);
[[nodiscard]] char *remember_copied(const char *name, ino_t ino, dev_t dev);
[[nodiscard]] char *src_to_dest_lookup(ino_t ino, dev_t dev);
void forget_created(ino_t ino, dev_t dev);
void forget_all(void);
