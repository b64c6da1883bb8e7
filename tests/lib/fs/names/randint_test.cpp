#include "rand-isaac.hpp"
#include "randint.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fs.hpp"

namespace {

class Randint : public harness::FsTest {
protected:
  // A byte source with fixed contents, so that the statistics below are
  // the same on every run: ISAAC64's output from the zero seed.
  std::string fixed_bytes(size_t blocks) {
    isaac_state s;
    memset(&s, 0, sizeof s);
    isaac_seed(&s);
    std::string data;
    isaac_word r[ISAAC_WORDS];
    for (size_t i = 0; i < blocks; i++) {
      isaac_refill(&s, r);
      data.append(reinterpret_cast<const char *>(r), sizeof r);
    }
    std::string name = path("bytes");
    harness::write_file(name, data);
    return name;
  }
};

double chi_square(const std::vector<long> &counts, long total) {
  double expected = static_cast<double>(total) / static_cast<double>(counts.size());
  double chi = 0;
  for (long c : counts)
    chi += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  return chi;
}

// Chi-square over ranges of one byte (62 choices, as names use, and 200,
// where a plain remainder would favour 0..55) and of two bytes.  The
// limits are the 0.1% points of the distribution for the degrees of
// freedom; the input is fixed, so the result never changes.
TEST_F(Randint, UniformOverSmallRanges) {
  std::string bytes = fixed_bytes(1024);
  struct Row {
    randint genmax;
    long per_value;
    double limit;
  };
  const Row rows[] = {{61, 2000, 100.9}, {199, 1000, 267.0}, {299, 500, 381.0}, {2, 20000, 13.8}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.genmax);
    randint_source *s = randint_all_new(bytes.c_str(), 2 << 20);
    ASSERT_NE(s, nullptr);
    std::vector<long> counts(r.genmax + 1);
    long total = r.per_value * static_cast<long>(r.genmax + 1);
    for (long i = 0; i < total; i++) {
      randint v = randint_genmax(s, r.genmax);
      ASSERT_LE(v, r.genmax);
      counts[v]++;
    }
    EXPECT_LT(chi_square(counts, total), r.limit);
    EXPECT_EQ(randint_all_free(s), 0);
  }
  // The statistic does see a bias: the plain remainder of the same bytes.
  std::string data = harness::read_file(bytes);
  std::vector<long> naive(200);
  for (long i = 0; i < 200000; i++)
    naive[static_cast<unsigned char>(data[i]) % 200]++;
  EXPECT_GT(chi_square(naive, 200000), 1000.0);
}

int reads;
void count_read(const void *) {
  ++reads;
}

// GENMAX 0 needs no byte; what a one-byte draw leaves over serves later
// draws over a smaller range.
TEST_F(Randint, ReadsOnlyWhatTheRangeNeeds) {
  randint_source *s = randint_all_new("/dev/null", 16);
  ASSERT_NE(s, nullptr);
  randread_set_handler(randint_get_source(s), count_read);
  reads = 0;
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(randint_genmax(s, 0), 0u);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(randint_all_free(s), 0);

  std::string name = path("one");
  harness::write_file(name, std::string(1, static_cast<char>(0xff)));
  s = randint_all_new(name.c_str(), 16);
  ASSERT_NE(s, nullptr);
  randread_set_handler(randint_get_source(s), count_read);
  reads = 0;
  // 255 of 0..255 as 0..15 is 15 and leaves 15 of 0..15.
  EXPECT_EQ(randint_genmax(s, 15), 15u);
  EXPECT_EQ(randint_genmax(s, 3), 3u);
  EXPECT_EQ(randint_genmax(s, 3), 3u);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(randint_all_free(s), 0);
}

TEST(RandintMemory, GeneratorSource) {
  randint_source *s = randint_all_new(nullptr, 8);
  ASSERT_NE(s, nullptr);
  randint seen_or = 0;
  for (int i = 0; i < 1000; i++)
    seen_or |= randint_genmax(s, UINT64_MAX);
  // All 64 bits set somewhere in 1000 draws; false failure below 2^-900.
  EXPECT_EQ(seen_or, UINT64_MAX);
  EXPECT_EQ(randint_all_free(s), 0);
  errno = 0;
  EXPECT_EQ(randint_all_new("/nonexistent/x", 8), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

} // namespace
