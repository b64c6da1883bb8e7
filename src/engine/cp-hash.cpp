#include "cp-hash.hpp"

#include <cstdlib>

#include "hash.hpp"
#include "xmalloc.hpp"

namespace {

struct Src_to_dest {
  ino_t st_ino;
  dev_t st_dev;
  // The destination name the source was copied to; owned.
  char *name;
};

Hash_table *src_to_dest;

// The device is left out of the hash: equal inode numbers on different
// devices share a bucket and the comparator tells them apart.
size_t src_to_dest_hash(const void *x, size_t table_size) {
  return static_cast<const Src_to_dest *>(x)->st_ino % table_size;
}

bool src_to_dest_compare(const void *x, const void *y) {
  auto a = static_cast<const Src_to_dest *>(x);
  auto b = static_cast<const Src_to_dest *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}

void src_to_dest_free(void *x) {
  auto a = static_cast<Src_to_dest *>(x);
  free(a->name);
  free(a);
}

constexpr size_t initial_table_size = 103;

} // namespace

void hash_init(void) {
  src_to_dest = hash_initialize(initial_table_size, nullptr, src_to_dest_hash, src_to_dest_compare,
                                src_to_dest_free);
  if (!src_to_dest)
    xalloc_die();
}

char *remember_copied(const char *name, ino_t ino, dev_t dev) {
  auto ent = static_cast<Src_to_dest *>(xmalloc(sizeof(Src_to_dest)));
  ent->name = xstrdup(name);
  ent->st_ino = ino;
  ent->st_dev = dev;

  auto stored = static_cast<Src_to_dest *>(hash_insert(src_to_dest, ent));
  if (!stored)
    xalloc_die();
  if (stored != ent) {
    // The pair was already recorded: the first name stays.
    src_to_dest_free(ent);
    return stored->name;
  }
  return nullptr;
}

char *src_to_dest_lookup(ino_t ino, dev_t dev) {
  Src_to_dest probe{ino, dev, nullptr};
  auto ent = static_cast<const Src_to_dest *>(hash_lookup(src_to_dest, &probe));
  return ent ? ent->name : nullptr;
}

void forget_created(ino_t ino, dev_t dev) {
  Src_to_dest probe{ino, dev, nullptr};
  if (void *ent = hash_delete(src_to_dest, &probe))
    src_to_dest_free(ent);
}

void forget_all(void) {
  hash_free(src_to_dest);
  src_to_dest = nullptr;
}
