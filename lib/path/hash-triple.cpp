#include "hash-triple.hpp"

#include <cstdlib>
#include <cstring>

#include "hash-pjw.hpp"
#include "same.hpp"

size_t triple_hash(const void *x, size_t table_size) {
  auto p = static_cast<const F_triple *>(x);
  size_t tmp = hash_pjw(p->name, table_size);
  return (tmp ^ p->st_ino) % table_size;
}

size_t triple_hash_no_name(const void *x, size_t table_size) {
  return static_cast<const F_triple *>(x)->st_ino % table_size;
}

bool triple_compare(const void *x, const void *y) {
  auto a = static_cast<const F_triple *>(x);
  auto b = static_cast<const F_triple *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && same_name(a->name, b->name);
}

bool triple_compare_ino_str(const void *x, const void *y) {
  auto a = static_cast<const F_triple *>(x);
  auto b = static_cast<const F_triple *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && strcmp(a->name, b->name) == 0;
}

void triple_free(void *x) {
  auto a = static_cast<F_triple *>(x);
  free(a->name);
  free(a);
}
