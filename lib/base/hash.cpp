#include "hash.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "bitrotate.hpp"

// A bucket's head lives in the bucket array itself, so that a bucket with
// one entry costs no allocation; further entries of the bucket hang from the
// head's next.  An empty head has null data.
struct hash_entry {
  void *data;
  struct hash_entry *next;
};

struct hash_table {
  struct hash_entry *bucket;
  const struct hash_entry *bucket_limit;
  size_t n_buckets;
  size_t n_buckets_used;
  size_t n_entries;
  const Hash_tuning *tuning;
  Hash_hasher hasher;
  Hash_comparator comparator;
  Hash_data_freer data_freer;
  // Records of deleted entries, kept for later insertions.
  struct hash_entry *free_entry_list;
};

namespace {

// Never shrinks: no ratio of used buckets is below 0.
constexpr Hash_tuning default_tuning = {0.0f, 1.0f, 0.8f, 1.414f, false};

// 2^64 as a float: size computations at or above it cannot be represented.
constexpr float size_limit = 0x1p64f;

// Whether a computed size converts to size_t.  Every comparison with NaN is
// false, so the NaN that a tuning record spoilt after its validation can
// give is refused too.
bool representable(float size) {
  return size >= 0 && size < size_limit;
}

// CANDIDATE must be odd and at least 5.  Trial division by odd divisors up
// to the square root; square tracks divisor * divisor without multiplying.
bool is_prime(size_t candidate) {
  size_t divisor = 3;
  size_t square = divisor * divisor;
  while (square < candidate && candidate % divisor) {
    divisor++;
    square += 4 * divisor;
    divisor++;
  }
  return candidate % divisor != 0;
}

// The smallest prime at or above CANDIDATE, and at least 11.
//   0 ⇒ 11, 11 ⇒ 11, 12 ⇒ 13, 111 ⇒ 113
size_t next_prime(size_t candidate) {
  if (candidate < 10)
    candidate = 10;
  candidate |= 1;
  while (candidate != SIZE_MAX && !is_prime(candidate))
    candidate += 2;
  return candidate;
}

// Whether the table's tuning makes sense.  A bad one is replaced by the
// defaults, so that later growth and shrinking stay well defined.
bool check_tuning(Hash_table *table) {
  const Hash_tuning *tuning = table->tuning;
  if (tuning == &default_tuning)
    return true;
  // The margin keeps a grown table from being over the growth threshold
  // at once, and a shrunk one from being under the shrink threshold.
  const float epsilon = 0.1f;
  if (epsilon < tuning->growth_threshold && tuning->growth_threshold < 1 - epsilon &&
      1 + epsilon < tuning->growth_factor && 0 <= tuning->shrink_threshold &&
      tuning->shrink_threshold + epsilon < tuning->shrink_factor && tuning->shrink_factor <= 1 &&
      tuning->shrink_threshold + epsilon < tuning->growth_threshold)
    return true;
  table->tuning = &default_tuning;
  return false;
}

// The number of buckets for CANDIDATE, or 0 when it cannot be represented.
size_t compute_bucket_size(size_t candidate, const Hash_tuning *tuning) {
  if (!tuning->is_n_buckets) {
    float new_candidate = float(candidate) / tuning->growth_threshold;
    if (!representable(new_candidate))
      return 0;
    candidate = size_t(new_candidate);
  }
  // The array holds pointer-sized records; refusing an oversized candidate
  // before the prime search spares a search whose result would be refused.
  constexpr size_t max_buckets = size_t(INT64_MAX) / sizeof(void *);
  if (candidate > max_buckets)
    return 0;
  candidate = next_prime(candidate);
  return candidate > max_buckets ? 0 : candidate;
}

// The bucket of KEY.  A hasher result out of range is a programming error.
hash_entry *safe_hasher(const Hash_table *table, const void *key) {
  size_t n = table->hasher(key, table->n_buckets);
  if (!(n < table->n_buckets))
    abort();
  return table->bucket + n;
}

bool same_entry(const Hash_table *table, const void *entry, const void *data) {
  return entry == data || table->comparator(entry, data);
}

hash_entry *allocate_entry(Hash_table *table) {
  hash_entry *entry = table->free_entry_list;
  if (entry) {
    table->free_entry_list = entry->next;
    return entry;
  }
  return static_cast<hash_entry *>(malloc(sizeof *entry));
}

void free_entry(Hash_table *table, hash_entry *entry) {
  entry->data = nullptr;
  entry->next = table->free_entry_list;
  table->free_entry_list = entry;
}

void free_spare_entries(Hash_table *table) {
  for (hash_entry *cursor = table->free_entry_list, *next; cursor; cursor = next) {
    next = cursor->next;
    free(cursor);
  }
  table->free_entry_list = nullptr;
}

// Stores DATA in BUCKET: in the head when it is free, else in a record
// linked right after the head.  Returns false when no record can be had.
bool place_entry(Hash_table *table, hash_entry *bucket, void *data) {
  if (bucket->data) {
    hash_entry *new_entry = allocate_entry(table);
    if (!new_entry)
      return false;
    new_entry->data = data;
    new_entry->next = bucket->next;
    bucket->next = new_entry;
  } else {
    bucket->data = data;
    table->n_buckets_used++;
  }
  return true;
}

// Finds the entry equal to ENTRY, stores its bucket in *BUCKET_HEAD, and
// returns it (null when there is none).  With DELETE, also removes it: the
// second entry of the chain moves into the head, or the head becomes empty.
void *hash_find_entry(Hash_table *table, const void *entry, hash_entry **bucket_head, bool del) {
  hash_entry *bucket = safe_hasher(table, entry);
  *bucket_head = bucket;
  if (!bucket->data)
    return nullptr;

  if (same_entry(table, entry, bucket->data)) {
    void *data = bucket->data;
    if (del) {
      if (hash_entry *next = bucket->next) {
        *bucket = *next;
        free_entry(table, next);
      } else {
        bucket->data = nullptr;
      }
    }
    return data;
  }

  for (hash_entry *cursor = bucket; cursor->next; cursor = cursor->next) {
    if (same_entry(table, entry, cursor->next->data)) {
      void *data = cursor->next->data;
      if (del) {
        hash_entry *next = cursor->next;
        cursor->next = next->next;
        free_entry(table, next);
      }
      return data;
    }
  }
  return nullptr;
}

// Moves every entry of SRC into DST.  Each bucket's overflow records move
// first, relinked as they are, so that the records they free can carry the
// heads that follow.  With SAFE, heads stay where they are; this pass needs
// no allocation.  Otherwise a head that lands on an occupied bucket needs a
// record, and when none can be had the move stops and returns false,
// leaving SRC consistent.
bool transfer_entries(Hash_table *dst, Hash_table *src, bool safe) {
  for (hash_entry *bucket = src->bucket; bucket < src->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;

    for (hash_entry *cursor = bucket->next, *next; cursor; cursor = next) {
      next = cursor->next;
      hash_entry *new_bucket = safe_hasher(dst, cursor->data);
      if (new_bucket->data) {
        cursor->next = new_bucket->next;
        new_bucket->next = cursor;
      } else {
        new_bucket->data = cursor->data;
        dst->n_buckets_used++;
        free_entry(dst, cursor);
      }
    }
    bucket->next = nullptr;
    if (safe)
      continue;

    void *data = bucket->data;
    if (!place_entry(dst, safe_hasher(dst, data), data))
      return false;
    bucket->data = nullptr;
    src->n_buckets_used--;
  }
  return true;
}

// The candidate for resizing by FACTOR.  Unless sizes count buckets, the
// growth threshold is multiplied in so that compute_bucket_size divides it
// out again.
float resize_candidate(const Hash_table *table, float factor) {
  const Hash_tuning *tuning = table->tuning;
  float candidate = float(table->n_buckets) * factor;
  return tuning->is_n_buckets ? candidate : candidate * tuning->growth_threshold;
}

bool over_growth_threshold(const Hash_table *table) {
  return float(table->n_buckets_used) > table->tuning->growth_threshold * float(table->n_buckets);
}

bool under_shrink_threshold(const Hash_table *table) {
  return float(table->n_buckets_used) < table->tuning->shrink_threshold * float(table->n_buckets);
}

} // namespace

Hash_table *hash_initialize(size_t candidate, const Hash_tuning *tuning, Hash_hasher hasher,
                            Hash_comparator comparator, Hash_data_freer data_freer) {
  Hash_table *table = static_cast<Hash_table *>(malloc(sizeof *table));
  if (!table)
    return nullptr;

  table->tuning = tuning ? tuning : &default_tuning;
  if (!check_tuning(table)) {
    free(table);
    errno = EINVAL;
    return nullptr;
  }

  table->n_buckets = compute_bucket_size(candidate, table->tuning);
  if (!table->n_buckets) {
    free(table);
    errno = ENOMEM;
    return nullptr;
  }
  table->bucket = static_cast<hash_entry *>(calloc(table->n_buckets, sizeof *table->bucket));
  if (!table->bucket) {
    free(table);
    return nullptr;
  }
  table->bucket_limit = table->bucket + table->n_buckets;
  table->n_buckets_used = 0;
  table->n_entries = 0;
  table->hasher = hasher ? hasher : raw_hasher;
  table->comparator = comparator ? comparator : raw_comparator;
  table->data_freer = data_freer;
  table->free_entry_list = nullptr;
  return table;
}

void hash_clear(Hash_table *table) {
  for (hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    for (hash_entry *cursor = bucket->next, *next; cursor; cursor = next) {
      next = cursor->next;
      if (table->data_freer)
        table->data_freer(cursor->data);
      free_entry(table, cursor);
    }
    if (table->data_freer)
      table->data_freer(bucket->data);
    bucket->data = nullptr;
    bucket->next = nullptr;
  }
  table->n_buckets_used = 0;
  table->n_entries = 0;
}

void hash_free(Hash_table *table) {
  if (table->data_freer && table->n_entries) {
    for (hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
      if (bucket->data) {
        for (hash_entry *cursor = bucket; cursor; cursor = cursor->next)
          table->data_freer(cursor->data);
      }
    }
  }
  for (hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    for (hash_entry *cursor = bucket->next, *next; cursor; cursor = next) {
      next = cursor->next;
      free(cursor);
    }
  }
  free_spare_entries(table);
  free(table->bucket);
  free(table);
}

void *hash_lookup(const Hash_table *table, const void *entry) {
  const hash_entry *bucket = safe_hasher(table, entry);
  if (!bucket->data)
    return nullptr;
  for (const hash_entry *cursor = bucket; cursor; cursor = cursor->next) {
    if (same_entry(table, entry, cursor->data))
      return cursor->data;
  }
  return nullptr;
}

int hash_insert_if_absent(Hash_table *table, const void *entry, const void **matched_ent) {
  // A null entry would be indistinguishable from an empty bucket head.
  if (!entry)
    abort();

  hash_entry *bucket;
  if (void *data = hash_find_entry(table, entry, &bucket, false)) {
    if (matched_ent)
      *matched_ent = data;
    return HASH_PRESENT;
  }

  if (over_growth_threshold(table)) {
    // The tuning may have been changed since the table was made; a bad one
    // gives way to the defaults, which may not ask for growth.
    check_tuning(table);
    if (over_growth_threshold(table)) {
      float candidate = resize_candidate(table, table->tuning->growth_factor);
      if (!representable(candidate))
        return HASH_NO_MEMORY;
      if (!hash_rehash(table, size_t(candidate)))
        return HASH_NO_MEMORY;
      // The buckets changed; ENTRY was absent and must still be.
      if (hash_find_entry(table, entry, &bucket, false))
        abort();
    }
  }

  if (!place_entry(table, bucket, const_cast<void *>(entry)))
    return HASH_NO_MEMORY;
  table->n_entries++;
  return HASH_INSERTED;
}

void *hash_insert(Hash_table *table, const void *entry) {
  const void *matched_ent;
  int err = hash_insert_if_absent(table, entry, &matched_ent);
  if (err == HASH_NO_MEMORY)
    return nullptr;
  return const_cast<void *>(err == HASH_PRESENT ? matched_ent : entry);
}

void *hash_delete(Hash_table *table, const void *entry) {
  hash_entry *bucket;
  void *data = hash_find_entry(table, entry, &bucket, true);
  if (!data)
    return nullptr;

  table->n_entries--;
  if (!bucket->data) {
    table->n_buckets_used--;
    if (under_shrink_threshold(table)) {
      check_tuning(table);
      if (under_shrink_threshold(table)) {
        float candidate = resize_candidate(table, table->tuning->shrink_factor);
        // The table stays as it was and still holds every entry; the spare
        // records are all it can give back while memory is short.
        if (!hash_rehash(table, size_t(candidate)))
          free_spare_entries(table);
      }
    }
  }
  return data;
}

bool hash_rehash(Hash_table *table, size_t candidate) {
  size_t new_size = compute_bucket_size(candidate, table->tuning);
  if (!new_size)
    return false;
  if (new_size == table->n_buckets)
    return true;

  Hash_table new_table;
  new_table.bucket = static_cast<hash_entry *>(calloc(new_size, sizeof *new_table.bucket));
  if (!new_table.bucket)
    return false;
  new_table.n_buckets = new_size;
  new_table.bucket_limit = new_table.bucket + new_size;
  new_table.n_buckets_used = 0;
  new_table.n_entries = 0;
  new_table.tuning = table->tuning;
  new_table.hasher = table->hasher;
  new_table.comparator = table->comparator;
  new_table.data_freer = table->data_freer;
  new_table.free_entry_list = table->free_entry_list;

  if (transfer_entries(&new_table, table, false)) {
    free(table->bucket);
    table->bucket = new_table.bucket;
    table->bucket_limit = new_table.bucket_limit;
    table->n_buckets = new_table.n_buckets;
    table->n_buckets_used = new_table.n_buckets_used;
    table->free_entry_list = new_table.free_entry_list;
    return true;
  }

  // A record could not be had midway.  Move everything back: the overflow
  // records first, which frees enough records to carry every head home,
  // so neither pass can fail.
  table->free_entry_list = new_table.free_entry_list;
  if (!(transfer_entries(table, &new_table, true) && transfer_entries(table, &new_table, false)))
    abort();
  free(new_table.bucket);
  return false;
}

void *hash_get_first(const Hash_table *table) {
  if (table->n_entries == 0)
    return nullptr;
  for (const hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (bucket->data)
      return bucket->data;
  }
  // The counts say there are entries, but no bucket holds one.
  abort();
}

void *hash_get_next(const Hash_table *table, const void *entry) {
  const hash_entry *bucket = safe_hasher(table, entry);
  for (const hash_entry *cursor = bucket; cursor; cursor = cursor->next) {
    if (cursor->data == entry && cursor->next)
      return cursor->next->data;
  }
  while (++bucket < table->bucket_limit) {
    if (bucket->data)
      return bucket->data;
  }
  return nullptr;
}

size_t hash_get_entries(const Hash_table *table, void **buffer, size_t buffer_size) {
  size_t counter = 0;
  for (const hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    for (const hash_entry *cursor = bucket; cursor; cursor = cursor->next) {
      if (counter >= buffer_size)
        return counter;
      buffer[counter++] = cursor->data;
    }
  }
  return counter;
}

size_t hash_do_for_each(const Hash_table *table, Hash_processor processor, void *processor_data) {
  size_t counter = 0;
  for (const hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    for (const hash_entry *cursor = bucket; cursor; cursor = cursor->next) {
      if (!processor(cursor->data, processor_data))
        return counter;
      counter++;
    }
  }
  return counter;
}

size_t hash_get_n_buckets(const Hash_table *table) {
  return table->n_buckets;
}

size_t hash_get_n_buckets_used(const Hash_table *table) {
  return table->n_buckets_used;
}

size_t hash_get_n_entries(const Hash_table *table) {
  return table->n_entries;
}

size_t hash_get_max_bucket_length(const Hash_table *table) {
  size_t max_bucket_length = 0;
  for (const hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    size_t bucket_length = 0;
    for (const hash_entry *cursor = bucket; cursor; cursor = cursor->next)
      bucket_length++;
    if (bucket_length > max_bucket_length)
      max_bucket_length = bucket_length;
  }
  return max_bucket_length;
}

bool hash_table_ok(const Hash_table *table) {
  size_t n_buckets_used = 0;
  size_t n_entries = 0;
  for (const hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    n_buckets_used++;
    for (const hash_entry *cursor = bucket; cursor; cursor = cursor->next)
      n_entries++;
  }
  return n_buckets_used == table->n_buckets_used && n_entries == table->n_entries;
}

void hash_print_statistics(const Hash_table *table, FILE *stream) {
  size_t n_entries = hash_get_n_entries(table);
  size_t n_buckets = hash_get_n_buckets(table);
  size_t n_buckets_used = hash_get_n_buckets_used(table);
  size_t max_bucket_length = hash_get_max_bucket_length(table);

  fprintf(stream, "# entries:         %lu\n", static_cast<unsigned long>(n_entries));
  fprintf(stream, "# buckets:         %lu\n", static_cast<unsigned long>(n_buckets));
  fprintf(stream, "# buckets used:    %lu (%.2f%%)\n", static_cast<unsigned long>(n_buckets_used),
          100.0 * double(n_buckets_used) / double(n_buckets));
  fprintf(stream, "max bucket length: %lu\n", static_cast<unsigned long>(max_bucket_length));
}

void hash_reset_tuning(Hash_tuning *tuning) {
  *tuning = default_tuning;
}

size_t hash_string(const char *string, size_t n_buckets) {
  size_t value = 0;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(string); *s; s++)
    value = (value * 31 + *s) % n_buckets;
  return value;
}

size_t raw_hasher(const void *data, size_t n) {
  // Aligned pointers have their low bits clear; rotating them away keeps
  // the remainders from all landing on multiples of the alignment.
  size_t val = rotr_sz(reinterpret_cast<size_t>(data), 3);
  return val % n;
}

bool raw_comparator(const void *a, const void *b) {
  return a == b;
}
