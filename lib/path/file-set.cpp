#include "file-set.hpp"

#include "hash-triple.hpp"
#include "xmalloc.hpp"

void record_file(Hash_table *ht, const char *file, const struct stat *stats) {
  if (!ht)
    return;

  auto ent = static_cast<F_triple *>(xmalloc(sizeof(F_triple)));
  ent->name = xstrdup(file);
  ent->st_ino = stats->st_ino;
  ent->st_dev = stats->st_dev;

  auto stored = static_cast<F_triple *>(hash_insert(ht, ent));
  if (!stored)
    xalloc_die();
  if (stored != ent)
    triple_free(ent);
}

bool seen_file(const Hash_table *ht, const char *file, const struct stat *stats) {
  if (!ht)
    return false;
  // The probe only borrows the caller's name.
  F_triple probe{const_cast<char *>(file), stats->st_ino, stats->st_dev};
  return hash_lookup(ht, &probe) != nullptr;
}
