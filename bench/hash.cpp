// Hash_table against std::unordered_set<const void *>: inserting, looking
// up and deleting a million pointers, with each container's default hashing
// and growth.  The script bench/hash runs it and prints the time ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "hash.hpp"

namespace {

constexpr size_t n_entries = 1000000;

// The addresses of a million distinct objects, in an order fixed by the
// seed, so that neither container sees them in address order.
const std::vector<const void *> &entries() {
  static std::vector<uint64_t> cells(n_entries);
  static const std::vector<const void *> shuffled = [] {
    std::vector<const void *> pointers;
    pointers.reserve(n_entries);
    for (const uint64_t &cell : cells)
      pointers.push_back(&cell);
    std::shuffle(pointers.begin(), pointers.end(), std::mt19937_64(20261220));
    return pointers;
  }();
  return shuffled;
}

class Hash_table_set {
public:
  Hash_table_set() : table(hash_initialize(0, nullptr, nullptr, nullptr, nullptr)) {
    if (!table)
      abort();
  }
  ~Hash_table_set() { hash_free(table); }
  Hash_table_set(const Hash_table_set &) = delete;
  Hash_table_set &operator=(const Hash_table_set &) = delete;

  bool insert(const void *p) { return hash_insert(table, p) == p; }
  bool contains(const void *p) const { return hash_lookup(table, p) != nullptr; }
  bool erase(const void *p) { return hash_delete(table, p) != nullptr; }
  size_t size() const { return hash_get_n_entries(table); }

private:
  Hash_table *table;
};

class Unordered_set {
public:
  bool insert(const void *p) { return set.insert(p).second; }
  bool contains(const void *p) const { return set.find(p) != set.end(); }
  bool erase(const void *p) { return set.erase(p) != 0; }
  size_t size() const { return set.size(); }

private:
  std::unordered_set<const void *> set;
};

template <class Set> std::unique_ptr<Set> filled() {
  auto set = std::make_unique<Set>();
  for (const void *p : entries())
    set->insert(p);
  return set;
}

// Each operation's result feeds a count that is checked at the end, so
// that no work can be optimised away and a failure shows up as an error.
template <class Set> void bench_insert(benchmark::State &state) {
  const auto &ps = entries();
  for (auto _ : state) {
    auto set = std::make_unique<Set>();
    size_t inserted = 0;
    for (const void *p : ps)
      inserted += set->insert(p);
    state.PauseTiming();
    if (inserted != n_entries || set->size() != n_entries)
      state.SkipWithError("an insertion failed");
    set.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n_entries));
}

template <class Set> void bench_lookup(benchmark::State &state) {
  const auto &ps = entries();
  auto set = filled<Set>();
  for (auto _ : state) {
    size_t found = 0;
    for (const void *p : ps)
      found += set->contains(p);
    benchmark::DoNotOptimize(found);
    if (found != n_entries)
      state.SkipWithError("a lookup failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n_entries));
}

template <class Set> void bench_delete(benchmark::State &state) {
  const auto &ps = entries();
  for (auto _ : state) {
    state.PauseTiming();
    auto set = filled<Set>();
    state.ResumeTiming();
    size_t deleted = 0;
    for (const void *p : ps)
      deleted += set->erase(p);
    state.PauseTiming();
    if (deleted != n_entries || set->size() != 0)
      state.SkipWithError("a deletion failed");
    set.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n_entries));
}

BENCHMARK_TEMPLATE(bench_insert, Hash_table_set)
    ->Name("insert/Hash_table")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bench_insert, Unordered_set)
    ->Name("insert/unordered_set")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bench_lookup, Hash_table_set)
    ->Name("lookup/Hash_table")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bench_lookup, Unordered_set)
    ->Name("lookup/unordered_set")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bench_delete, Hash_table_set)
    ->Name("delete/Hash_table")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bench_delete, Unordered_set)
    ->Name("delete/unordered_set")
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
