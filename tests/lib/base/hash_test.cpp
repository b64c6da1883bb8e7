#include "hash.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Most tests store small integers disguised as pointers and hash them
// modulo the bucket count, so that each test decides which entries share a
// bucket.
const void *num(uintptr_t n) {
  return reinterpret_cast<const void *>(n);
}
uintptr_t val(const void *p) {
  return reinterpret_cast<uintptr_t>(p);
}
size_t mod_hasher(const void *entry, size_t n) {
  return val(entry) % n;
}
size_t one_bucket_hasher(const void *, size_t) {
  return 0;
}

struct Table_free {
  void operator()(Hash_table *table) const { hash_free(table); }
};
using Table = std::unique_ptr<Hash_table, Table_free>;

Table make_table(size_t candidate, const Hash_tuning *tuning, Hash_hasher hasher,
                 Hash_comparator comparator = nullptr, Hash_data_freer data_freer = nullptr) {
  return Table(hash_initialize(candidate, tuning, hasher, comparator, data_freer));
}

void insert_range(Hash_table *table, uintptr_t first, uintptr_t last) {
  for (uintptr_t i = first; i <= last; i++)
    ASSERT_EQ(hash_insert_if_absent(table, num(i), nullptr), 1) << i;
}

// Every entry FIRST..LAST is stored, and the counts agree with the buckets.
void expect_holds(const Hash_table *table, uintptr_t first, uintptr_t last) {
  EXPECT_TRUE(hash_table_ok(table));
  EXPECT_EQ(hash_get_n_entries(table), last - first + 1);
  for (uintptr_t i = first; i <= last; i++)
    EXPECT_EQ(hash_lookup(table, num(i)), num(i)) << i;
}

constexpr Hash_tuning counts_buckets = {0.0f, 1.0f, 0.8f, 1.414f, true};

TEST(HashInitialize, BucketCountIsTheNextPrimeOfTheCandidate) {
  struct Case {
    size_t candidate;
    const Hash_tuning *tuning;
    size_t n_buckets;
  } cases[] = {
      // Entries are divided by the growth threshold 0.8 first.
      {0, nullptr, 11},
      {7, nullptr, 11},
      {8, nullptr, 11},
      {61, nullptr, 79},
      {103, nullptr, 131},
      {0, &counts_buckets, 11},
      {12, &counts_buckets, 13},
      {79, &counts_buckets, 79},
      {111, &counts_buckets, 113},
      {1000, &counts_buckets, 1009},
      {7919, &counts_buckets, 7919},
      {7921, &counts_buckets, 7927}, // 89 * 89: the square root is a divisor
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.candidate << (c.tuning ? " buckets" : " entries"));
    Table t = make_table(c.candidate, c.tuning, nullptr);
    ASSERT_TRUE(t);
    EXPECT_EQ(hash_get_n_buckets(t.get()), c.n_buckets);
    EXPECT_EQ(hash_get_n_buckets_used(t.get()), 0u);
    EXPECT_EQ(hash_get_n_entries(t.get()), 0u);
  }
}

TEST(HashInitialize, RejectsSizesThatCannotBeRepresented) {
  EXPECT_FALSE(make_table(SIZE_MAX, nullptr, nullptr));
  EXPECT_FALSE(make_table(SIZE_MAX / 4, &counts_buckets, nullptr));
}

TEST(HashInitialize, RejectsBadTuning) {
  struct Case {
    const char *why;
    Hash_tuning tuning;
  } cases[] = {
      {"growth threshold too low", {0.0f, 1.0f, 0.1f, 1.414f, false}},
      {"growth threshold too high", {0.0f, 1.0f, 0.9f, 1.414f, false}},
      {"growth factor too small", {0.0f, 1.0f, 0.8f, 1.1f, false}},
      {"negative shrink threshold", {-0.1f, 1.0f, 0.8f, 1.414f, false}},
      {"shrink factor too close", {0.3f, 0.4f, 0.8f, 1.414f, false}},
      {"shrink factor above 1", {0.0f, 1.5f, 0.8f, 1.414f, false}},
      {"shrink threshold near growth", {0.75f, 1.0f, 0.8f, 1.414f, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(make_table(0, &c.tuning, nullptr));
  }
  Hash_tuning tuning;
  hash_reset_tuning(&tuning);
  EXPECT_TRUE(make_table(0, &tuning, nullptr));
}

TEST(HashGrowth, GrowsPastTheThresholdByTheFactor) {
  // 11 buckets hold 9 entries in 9 buckets; the 10th insertion finds
  // 9 > 0.8 * 11 used and grows.
  Table t = make_table(0, nullptr, mod_hasher);
  insert_range(t.get(), 1, 9);
  EXPECT_EQ(hash_get_n_buckets(t.get()), 11u);
  insert_range(t.get(), 10, 10);
  EXPECT_EQ(hash_get_n_buckets(t.get()), 17u);
  expect_holds(t.get(), 1, 10);

  t = make_table(61, nullptr, mod_hasher);
  std::vector<size_t> sizes{hash_get_n_buckets(t.get())};
  for (uintptr_t i = 1; sizes.size() < 9; i++) {
    ASSERT_EQ(hash_insert_if_absent(t.get(), num(i), nullptr), 1);
    if (hash_get_n_buckets(t.get()) != sizes.back())
      sizes.push_back(hash_get_n_buckets(t.get()));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{79, 113, 163, 233, 331, 467, 661, 937, 1327}));
  expect_holds(t.get(), 1, hash_get_n_entries(t.get()));
}

TEST(HashGrowth, BadTuningGivesWayToTheDefaults) {
  // Growth by 1 would keep 11 buckets; once the record is spoilt, the
  // default factor applies.
  Hash_tuning tuning = {0.0f, 1.0f, 0.8f, 2.0f, true};
  Table t = make_table(11, &tuning, mod_hasher);
  ASSERT_TRUE(t);
  tuning.growth_factor = 1.0f;
  insert_range(t.get(), 1, 10);
  EXPECT_EQ(hash_get_n_buckets(t.get()), 17u);

  // Resizing on request does not consult the tuning's validity; sizes a
  // spoilt record makes meaningless are refused.
  Hash_tuning by_entries = {0.0f, 1.0f, 0.8f, 1.414f, false};
  t = make_table(0, &by_entries, mod_hasher);
  insert_range(t.get(), 1, 5);
  for (float threshold : {std::nanf(""), -0.5f, 0.0f}) {
    SCOPED_TRACE(threshold);
    by_entries.growth_threshold = threshold;
    EXPECT_FALSE(hash_rehash(t.get(), 100));
    EXPECT_EQ(hash_get_n_buckets(t.get()), 11u);
    expect_holds(t.get(), 1, 5);
  }
}

TEST(HashOneBucket, ChainsEverythingInOneBucket) {
  Table t = make_table(0, nullptr, one_bucket_hasher);
  insert_range(t.get(), 1, 100);
  // One used bucket never reaches the growth threshold.
  EXPECT_EQ(hash_get_n_buckets(t.get()), 11u);
  EXPECT_EQ(hash_get_n_buckets_used(t.get()), 1u);
  EXPECT_EQ(hash_get_max_bucket_length(t.get()), 100u);
  expect_holds(t.get(), 1, 100);

  // Delete from the head, the middle and the tail of the chain.
  for (uintptr_t i : {1, 50, 100, 2, 99}) {
    EXPECT_EQ(hash_delete(t.get(), num(i)), num(i)) << i;
    EXPECT_EQ(hash_lookup(t.get(), num(i)), nullptr) << i;
    EXPECT_EQ(hash_delete(t.get(), num(i)), nullptr) << i;
  }
  EXPECT_EQ(hash_get_n_entries(t.get()), 95u);
  EXPECT_EQ(hash_get_n_buckets_used(t.get()), 1u);
  EXPECT_TRUE(hash_table_ok(t.get()));
  for (uintptr_t i = 3; i <= 98; i++) {
    if (i != 50) {
      EXPECT_EQ(hash_delete(t.get(), num(i)), num(i)) << i;
    }
  }
  EXPECT_EQ(hash_get_n_buckets_used(t.get()), 0u);
  EXPECT_EQ(hash_get_first(t.get()), nullptr);
  EXPECT_TRUE(hash_table_ok(t.get()));
}

TEST(HashOneBucket, DeletingTheHeadMovesTheSecondEntryUp) {
  // New entries go right after the head: the chain reads 1, 3, 2.
  Table t = make_table(0, nullptr, one_bucket_hasher);
  insert_range(t.get(), 1, 3);
  ASSERT_EQ(hash_get_first(t.get()), num(1));
  EXPECT_EQ(hash_delete(t.get(), num(1)), num(1));
  EXPECT_EQ(hash_get_first(t.get()), num(3));
  EXPECT_EQ(hash_get_next(t.get(), num(3)), num(2));
  EXPECT_EQ(hash_get_next(t.get(), num(2)), nullptr);
  EXPECT_EQ(hash_get_n_buckets_used(t.get()), 1u);
  expect_holds(t.get(), 2, 3);
}

TEST(HashChurn, DefaultTuningNeverShrinks) {
  Table t = make_table(0, nullptr, mod_hasher);
  size_t grown = 0;
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    insert_range(t.get(), 1, 2000);
    if (round == 0)
      grown = hash_get_n_buckets(t.get());
    // Refilling reuses the buckets the first round made.
    EXPECT_EQ(hash_get_n_buckets(t.get()), grown);
    expect_holds(t.get(), 1, 2000);
    // Delete in an order that empties buckets one at a time, then take out
    // the rest.
    for (uintptr_t i = 2000; i >= 1; i -= 2)
      ASSERT_EQ(hash_delete(t.get(), num(i)), num(i));
    EXPECT_EQ(hash_get_n_buckets(t.get()), grown);
    EXPECT_EQ(hash_get_n_entries(t.get()), 1000u);
    EXPECT_TRUE(hash_table_ok(t.get()));
    for (uintptr_t i = 1; i <= 1999; i += 2)
      ASSERT_EQ(hash_delete(t.get(), num(i)), num(i));
    EXPECT_EQ(hash_get_n_buckets(t.get()), grown);
    EXPECT_EQ(hash_get_n_entries(t.get()), 0u);
    EXPECT_EQ(hash_get_n_buckets_used(t.get()), 0u);
  }
}

TEST(HashChurn, ShrinksUnderATuningThatAsksForIt) {
  // Below 0.3 of the buckets used, halve: 101 buckets shrink when 30 remain,
  // 53 when 15 remain, 29 at 8 and 17 at 5; 11 is the floor.
  const Hash_tuning tuning = {0.3f, 0.5f, 0.8f, 2.0f, true};
  Table t = make_table(101, &tuning, mod_hasher);
  ASSERT_TRUE(t);
  insert_range(t.get(), 1, 40);
  std::vector<size_t> sizes{hash_get_n_buckets(t.get())};
  for (uintptr_t i = 40; i >= 1; i--) {
    ASSERT_EQ(hash_delete(t.get(), num(i)), num(i));
    if (hash_get_n_buckets(t.get()) != sizes.back()) {
      sizes.push_back(hash_get_n_buckets(t.get()));
      expect_holds(t.get(), 1, i - 1);
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{101, 53, 29, 17, 11}));

  // Sizes counted in entries shrink too, and a table refilled after
  // shrinking grows again.
  const Hash_tuning by_entries = {0.3f, 0.5f, 0.8f, 1.414f, false};
  t = make_table(1000, &by_entries, mod_hasher);
  insert_range(t.get(), 1, 1000);
  size_t full = hash_get_n_buckets(t.get());
  for (uintptr_t i = 1000; i > 10; i--)
    ASSERT_EQ(hash_delete(t.get(), num(i)), num(i));
  EXPECT_LT(hash_get_n_buckets(t.get()), full / 4);
  expect_holds(t.get(), 1, 10);
  insert_range(t.get(), 11, 1000);
  EXPECT_GE(hash_get_n_buckets(t.get()), 1000u);
  expect_holds(t.get(), 1, 1000);
}

size_t string_hasher(const void *entry, size_t n) {
  return hash_string(static_cast<const char *>(entry), n);
}

bool same_string(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

TEST(HashInsert, AnEqualEntryIsReturnedAndNotStored) {
  Table t = make_table(0, nullptr, string_hasher, same_string);
  char first[] = "name", second[] = "name", other[] = "other";
  EXPECT_EQ(hash_insert_if_absent(t.get(), first, nullptr), 1);

  const void *matched = nullptr;
  EXPECT_EQ(hash_insert_if_absent(t.get(), second, &matched), 0);
  EXPECT_EQ(matched, first);
  EXPECT_EQ(hash_insert_if_absent(t.get(), second, nullptr), 0);
  EXPECT_EQ(hash_insert(t.get(), second), first);
  EXPECT_EQ(hash_insert(t.get(), first), first);
  EXPECT_EQ(hash_get_n_entries(t.get()), 1u);

  EXPECT_EQ(hash_insert(t.get(), other), other);
  EXPECT_EQ(hash_lookup(t.get(), "name"), first);
  EXPECT_EQ(hash_lookup(t.get(), "absent"), nullptr);
  // Deleting by an equal key hands back the stored entry.
  EXPECT_EQ(hash_delete(t.get(), second), first);
  EXPECT_EQ(hash_get_n_entries(t.get()), 1u);
}

TEST(HashInsert, DefaultsCompareAndHashPointers) {
  Table t = make_table(0, nullptr, nullptr);
  std::vector<long> cells(1000);
  for (long &cell : cells)
    ASSERT_EQ(hash_insert(t.get(), &cell), &cell);
  for (long &cell : cells)
    EXPECT_EQ(hash_lookup(t.get(), &cell), &cell);
  long outside;
  EXPECT_EQ(hash_lookup(t.get(), &outside), nullptr);
  EXPECT_TRUE(hash_table_ok(t.get()));
  // Aligned pointers spread over the buckets instead of crowding into the
  // ones whose numbers are multiples of the alignment.
  EXPECT_LE(hash_get_max_bucket_length(t.get()), 4u);
}

int freed;
void count_free(void *) {
  freed++;
}

TEST(HashFree, TheFreerSeesEveryEntryOnClearAndFreeButNotOnDelete) {
  freed = 0;
  Table t = make_table(0, nullptr, mod_hasher, nullptr, count_free);
  insert_range(t.get(), 1, 30);
  EXPECT_EQ(hash_delete(t.get(), num(7)), num(7));
  EXPECT_EQ(freed, 0);
  hash_clear(t.get());
  EXPECT_EQ(freed, 29);
  expect_holds(t.get(), 1, 0);
  size_t n_buckets = hash_get_n_buckets(t.get());
  // A cleared table keeps its buckets and is as good as new.
  insert_range(t.get(), 12, 23);
  EXPECT_EQ(hash_get_n_buckets(t.get()), n_buckets);
  expect_holds(t.get(), 12, 23);
  t.reset();
  EXPECT_EQ(freed, 29 + 12);
}

bool reject_third(void *, void *data) {
  return ++*static_cast<int *>(data) != 3;
}

TEST(HashIteration, VisitsEveryEntryOnceInBucketOrder) {
  // 1, 12 and 23 share bucket 1 of 11; 2 and 3 have buckets of their own.
  Table t = make_table(0, nullptr, mod_hasher);
  for (uintptr_t i : {23, 2, 12, 3, 1})
    ASSERT_EQ(hash_insert(t.get(), num(i)), num(i));

  std::vector<uintptr_t> walked;
  for (void *e = hash_get_first(t.get()); e; e = hash_get_next(t.get(), e))
    walked.push_back(val(e));
  EXPECT_EQ(walked, (std::vector<uintptr_t>{23, 1, 12, 2, 3}));

  void *buffer[10];
  ASSERT_EQ(hash_get_entries(t.get(), buffer, 10), 5u);
  for (size_t i = 0; i < 5; i++)
    EXPECT_EQ(val(buffer[i]), walked[i]);
  EXPECT_EQ(hash_get_entries(t.get(), buffer, 2), 2u);
  EXPECT_EQ(hash_get_entries(t.get(), buffer, 0), 0u);

  int calls = 0;
  EXPECT_EQ(hash_do_for_each(t.get(), reject_third, &calls), 2u);
  EXPECT_EQ(calls, 3);
}

TEST(HashStatistics, CountsAndPrints) {
  Table t = make_table(0, nullptr, mod_hasher);
  for (uintptr_t i : {1, 12, 23, 2, 3})
    ASSERT_EQ(hash_insert(t.get(), num(i)), num(i));
  EXPECT_EQ(hash_get_n_entries(t.get()), 5u);
  EXPECT_EQ(hash_get_n_buckets(t.get()), 11u);
  EXPECT_EQ(hash_get_n_buckets_used(t.get()), 3u);
  EXPECT_EQ(hash_get_max_bucket_length(t.get()), 3u);

  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  hash_print_statistics(t.get(), stream);
  ASSERT_EQ(fclose(stream), 0);
  EXPECT_STREQ(text, "# entries:         5\n"
                     "# buckets:         11\n"
                     "# buckets used:    3 (27.27%)\n"
                     "max bucket length: 3\n");
  free(text);
}

TEST(HashRehash, KeepsEveryEntry) {
  Table t = make_table(0, nullptr, mod_hasher);
  insert_range(t.get(), 1, 500);
  for (size_t candidate : {10000, 50, 1, 500}) {
    SCOPED_TRACE(candidate);
    ASSERT_TRUE(hash_rehash(t.get(), candidate));
    expect_holds(t.get(), 1, 500);
  }
  EXPECT_FALSE(hash_rehash(t.get(), SIZE_MAX));
  expect_holds(t.get(), 1, 500);
}

TEST(HashHashers, MatchTheirDefinitions) {
  struct Case {
    const char *string;
    size_t n;
    size_t hash;
  } cases[] = {
      {"", 7, 0},
      {"a", 1000, 97},
      // 'a' * 31 + 'b' = 3105, reduced at every step.
      {"ab", 1000, 105},
      {"ab", 100000, 3105},
      // Bytes count as unsigned.
      {"\xff", 1000, 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.string << "\" " << c.n);
    EXPECT_EQ(hash_string(c.string, c.n), c.hash);
  }
  // The pointer value rotated right by 3 bits.
  EXPECT_EQ(raw_hasher(num(8 * 5), 11), 5u);
  EXPECT_EQ(raw_hasher(num(1), 1000), (size_t(1) << 61) % 1000);
  EXPECT_TRUE(raw_comparator(num(8), num(8)));
  EXPECT_FALSE(raw_comparator(num(8), num(16)));
}

size_t out_of_range_hasher(const void *, size_t n) {
  return n;
}
bool always_equal(const void *, const void *) {
  return true;
}

TEST(HashDeathTest, ProgrammingErrorsAbort) {
  EXPECT_EXIT(
      {
        Table t = make_table(0, nullptr, out_of_range_hasher);
        (void)hash_lookup(t.get(), num(1));
      },
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(
      {
        Table t = make_table(0, nullptr, out_of_range_hasher);
        (void)hash_insert(t.get(), num(1));
      },
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(
      {
        Table t = make_table(0, nullptr, nullptr);
        (void)hash_insert(t.get(), nullptr);
      },
      testing::KilledBySignal(SIGABRT), "");
  // A comparator that disagrees with the hasher: 22 has an empty bucket of
  // its own among 11 but lands on 5 among the 17 that growth makes, where
  // it "finds" itself.
  EXPECT_EXIT(
      {
        Table t = make_table(0, nullptr, mod_hasher, always_equal);
        insert_range(t.get(), 1, 9);
        (void)hash_insert(t.get(), num(22));
      },
      testing::KilledBySignal(SIGABRT), "");
}

// Allocation failure is brought about by capping the data segment of a
// child process at what it already uses, so that the heap cannot grow.
// The sanitizers' allocators do not report such a failure as a null
// result, so the test needs a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool plain_malloc = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool plain_malloc = false;
#else
constexpr bool plain_malloc = true;
#endif
#else
constexpr bool plain_malloc = true;
#endif

size_t data_segment_size() {
  FILE *status = fopen("/proc/self/status", "r");
  if (!status)
    return 0;
  char line[256];
  unsigned long kib = 0;
  while (fgets(line, sizeof line, status)) {
    if (sscanf(line, "VmData: %lu kB", &kib) == 1)
      break;
  }
  fclose(status);
  return kib * 1024;
}

// The initial table has a bucket of its own for each entry; any other size
// puts them all into bucket 0, so that moving them needs a record for each
// but the first.
constexpr size_t rollback_buckets = 400009;
constexpr uintptr_t rollback_entries = 300000;
size_t collapsing_hasher(const void *entry, size_t n) {
  return n == rollback_buckets ? val(entry) % n : 0;
}

constexpr int cap_ignored = 77;

// Exit status: 0 when the failed rehash left the table exactly as it was.
[[noreturn]] void rehash_under_memory_cap() {
  Hash_table *t =
      hash_initialize(rollback_buckets, &counts_buckets, collapsing_hasher, nullptr, nullptr);
  if (!t || hash_get_n_buckets(t) != rollback_buckets)
    _exit(10);
  for (uintptr_t i = 1; i <= rollback_entries; i++) {
    if (hash_insert(t, num(i)) != num(i))
      _exit(11);
  }
  size_t used = hash_get_n_buckets_used(t);
  size_t cap = data_segment_size();
  rlimit limit = {cap, cap};
  if (cap == 0 || setrlimit(RLIMIT_DATA, &limit) != 0)
    _exit(12);
  // Where the kernel does not enforce the cap, there is nothing to test.
  // The result goes through a volatile object: a compiler may otherwise
  // drop an allocation that is only freed, and take it as successful.
  void *volatile probe = malloc(64 << 20);
  if (probe) {
    free(probe);
    _exit(cap_ignored);
  }
  // The records needed are several megabytes, more than the heap has
  // spare, so the move fails midway.
  if (hash_rehash(t, 11))
    _exit(13);
  if (hash_get_n_buckets(t) != rollback_buckets || hash_get_n_buckets_used(t) != used ||
      hash_get_n_entries(t) != rollback_entries || !hash_table_ok(t) ||
      hash_get_max_bucket_length(t) != 1)
    _exit(14);
  for (uintptr_t i = 1; i <= rollback_entries; i++) {
    if (hash_lookup(t, num(i)) != num(i))
      _exit(15);
  }
  _exit(0);
}

TEST(HashRehash, FailedMoveRollsBackExactly) {
  if (!plain_malloc)
    GTEST_SKIP() << "the sanitizer's allocator does not return null when memory is short";
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0)
    rehash_under_memory_cap();
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == cap_ignored)
    GTEST_SKIP() << "the kernel does not enforce RLIMIT_DATA";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
