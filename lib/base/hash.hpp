// A chained hash table of caller-owned entries.
//
// Entries are untyped non-null pointers; the table stores them as given and
// never looks inside except through the caller's hasher and comparator.  A
// hasher maps an entry and the bucket count to a bucket below that count; a
// comparator says whether two entries are equal; no two stored entries are
// equal.  The bucket count is always a prime of at least 11.  The table grows
// when the ratio of used buckets to buckets passes the tuning's growth
// threshold and, with a tuning whose shrink threshold is above 0, shrinks
// when it falls below the shrink threshold; the default tuning never shrinks.
//
// Allocation failure is reported, never fatal: hash_initialize and
// hash_insert return null, hash_insert_if_absent returns HASH_NO_MEMORY and
// hash_rehash false, and the table stays consistent and usable.  Programming errors
// abort: a hasher result out of range, inserting a null entry.
//
// Entries belong to the caller unless a data freer is given; then
// hash_clear and hash_free pass every stored entry to it (hash_delete never
// does: it hands the entry back).  A caller's tuning record must outlive
// the table.  Tables are not safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdio>

struct hash_tuning {
  // With fewer used buckets per bucket than this after a deletion, shrink.
  float shrink_threshold;
  // The new size relative to the old when shrinking.
  float shrink_factor;
  // With more used buckets per bucket than this at an insertion, grow.
  float growth_threshold;
  // The new size relative to the old when growing.
  float growth_factor;
  // Sizes are numbers of buckets when true, numbers of entries when false.
  bool is_n_buckets;
};
typedef struct hash_tuning Hash_tuning;

struct hash_table;
typedef struct hash_table Hash_table;

typedef size_t (*Hash_hasher)(const void *entry, size_t n_buckets);
typedef bool (*Hash_comparator)(const void *a, const void *b);
typedef void (*Hash_data_freer)(void *entry);
typedef bool (*Hash_processor)(void *entry, void *processor_data);

// Creates a table sized for CANDIDATE entries (or buckets, when
// tuning->is_n_buckets).  Null TUNING, HASHER or COMPARATOR mean the default
// tuning, raw_hasher and raw_comparator; DATA_FREER may be null.  Returns
// null when memory is short, when the size cannot be represented, or when
// TUNING is invalid.
[[nodiscard]] Hash_table *hash_initialize(size_t candidate, const Hash_tuning *tuning,
                                          Hash_hasher hasher, Hash_comparator comparator,
                                          Hash_data_freer data_freer);

// Removes every entry (passing each to the data freer, if any) and keeps
// the buckets.
void hash_clear(Hash_table *table);

// Passes every entry to the data freer, if any, and frees the table.
void hash_free(Hash_table *table);

// Returns the stored entry equal to ENTRY, or null.
[[nodiscard]] void *hash_lookup(const Hash_table *table, const void *entry);

// Inserts ENTRY unless an equal one is stored.  Returns HASH_INSERTED (1)
// when ENTRY was inserted; HASH_PRESENT (0) when an equal entry was present,
// storing it in *MATCHED_ENT when MATCHED_ENT is non-null; HASH_NO_MEMORY
// (-1) when memory is short.
constexpr int HASH_INSERTED = 1;
constexpr int HASH_PRESENT = 0;
constexpr int HASH_NO_MEMORY = -1;
[[nodiscard]] int hash_insert_if_absent(Hash_table *table, const void *entry,
                                        const void **matched_ent);

// Inserts ENTRY unless an equal one is stored.  Returns ENTRY when it was
// inserted, the stored equal entry when there was one, null when memory is
// short.
[[nodiscard]] void *hash_insert(Hash_table *table, const void *entry);

// Removes the stored entry equal to ENTRY and returns it, or returns null
// when there is none.
void *hash_delete(Hash_table *table, const void *entry);

// Resizes the table for CANDIDATE entries (or buckets, by the tuning).
// Returns false, leaving the table exactly as it was, when memory is short
// or the size cannot be represented.
[[nodiscard]] bool hash_rehash(Hash_table *table, size_t candidate);

// Iteration in bucket order, each bucket from its head.  hash_get_first
// returns null for an empty table; hash_get_next returns the entry after
// ENTRY, which must be stored, or null after the last.
[[nodiscard]] void *hash_get_first(const Hash_table *table);
[[nodiscard]] void *hash_get_next(const Hash_table *table, const void *entry);

// Copies up to BUFFER_SIZE entries into BUFFER in iteration order and
// returns how many it copied.
size_t hash_get_entries(const Hash_table *table, void **buffer, size_t buffer_size);

// Calls PROCESSOR(entry, PROCESSOR_DATA) for each entry in iteration order
// until it returns false.  Returns the number of calls that returned true.
// The processor must not change the table.
size_t hash_do_for_each(const Hash_table *table, Hash_processor processor, void *processor_data);

[[nodiscard]] size_t hash_get_n_buckets(const Hash_table *table);
[[nodiscard]] size_t hash_get_n_buckets_used(const Hash_table *table);
[[nodiscard]] size_t hash_get_n_entries(const Hash_table *table);
// The longest chain of one bucket, its head included.
[[nodiscard]] size_t hash_get_max_bucket_length(const Hash_table *table);
// Whether counting the buckets and entries again agrees with the counts.
[[nodiscard]] bool hash_table_ok(const Hash_table *table);
// Prints the counts, the share of used buckets and the longest chain.
void hash_print_statistics(const Hash_table *table, FILE *stream);

// Fills TUNING with the default values: never shrink, grow by 1.414 when
// more than 0.8 of the buckets are used, sizes counted in entries.
void hash_reset_tuning(Hash_tuning *tuning);

// Hashes the NUL-terminated STRING into [0, N_BUCKETS).
[[nodiscard]] size_t hash_string(const char *string, size_t n_buckets);

// The default hasher and comparator, on the pointer values themselves.
[[nodiscard]] size_t raw_hasher(const void *data, size_t n);
[[nodiscard]] bool raw_comparator(const void *a, const void *b);
