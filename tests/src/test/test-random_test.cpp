// Robustness of the test program against argument vectors drawn at random
// from its own vocabulary: whatever the vector, the program ends with 0, 1
// or 2, writes nothing to standard output, and says nothing on standard
// error unless it exits with 2, when it says exactly one line.
//
// The vectors are reproducible: shard N draws from seed BASE + N, where BASE
// is KELVARN_TEST_SEED when set (the failure message names both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/fs.hpp"
#include "support/run.hpp"

using namespace harness;

namespace {

constexpr int kShards = 4;
// The sanitizer build starts each program several times slower; a quarter
// of the vectors still reaches every outcome in every shard.
#ifdef KELVARN_SANITIZED
constexpr int kVectorsPerShard = 200;
#else
constexpr int kVectorsPerShard = 800;
#endif

const std::vector<std::string> &vocabulary() {
  static const std::vector<std::string> words = {
      // Grammar.
      "!", "!", "(", "(", ")", ")", "-a", "-o", "-l",
      // Binary operators, and words that look like operators but are not.
      "=", "==", "!=", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef", "<", ">", "-",
      "--", "-q", "-E",
      // Unary operators.
      "-b", "-c", "-d", "-e", "-f", "-g", "-G", "-h", "-k", "-L", "-n", "-N", "-O", "-p", "-r",
      "-s", "-S", "-t", "-u", "-w", "-x", "-z",
      // Integers, valid and not.
      "0", "-0", "+0", "7", "007", " 5 ", "\t-3\t", "+5", "-5", "2147483648", "-1",
      "99999999999999999999999999", "-123456789012345678901234567890", "1.5", "5x", "+-1", " ",
      // Strings and file names.
      "", "", "x", "abc", "file", "dir", "link", "dangling", "missing", "fifo", "caf\xc3\xa9",
      "a\xff", "a\nb", "it's", "/", "file/"};
  return words;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env = {"LC_ALL=C"};
  // Under the sanitizer build the program must report with the same
  // settings as the test binary.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char *value = getenv(name))
      env.push_back(std::string(name) + "=" + value);
  return env;
}

unsigned base_seed() {
  const char *s = getenv("KELVARN_TEST_SEED");
  return s ? static_cast<unsigned>(strtoul(s, nullptr, 10)) : 20261220u;
}

class TestRandom : public FsTest, public ::testing::WithParamInterface<int> {};

TEST_P(TestRandom, EveryVectorEndsCleanly) {
  write_file(path("file"), "data");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", path("link").c_str()), 0);
  ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);

  unsigned seed = base_seed() + static_cast<unsigned>(GetParam());
  std::mt19937 rng(seed);
  const std::vector<std::string> &words = vocabulary();
  std::vector<std::string> env = child_environment();
  int by_status[3] = {0, 0, 0};

  for (int i = 0; i < kVectorsPerShard; ++i) {
    // Mostly short vectors, where the argument-count rules apply, with
    // some long enough for the grammar and its groups.
    size_t length = rng() % 4 == 0 ? 5 + rng() % 12 : rng() % 6;
    std::vector<std::string> args;
    for (size_t k = 0; k < length; ++k)
      args.push_back(words[rng() % words.size()]);

    Options opts;
    opts.args = args;
    opts.env = env;
    opts.cwd = tmp->path();
    Result r = run(KELVARN_TEST_BIN, opts);

    std::string trace = "seed " + std::to_string(seed) + ", vector " + std::to_string(i) + ":";
    for (const std::string &a : args)
      trace += " [" + a + "]";
    SCOPED_TRACE(trace);
    ASSERT_EQ(r.signal, 0);
    ASSERT_TRUE(r.status >= 0 && r.status <= 2) << r.status;
    ASSERT_EQ(r.out, "");
    if (r.status == 2) {
      ASSERT_EQ(r.err.rfind("test: ", 0), 0u) << r.err;
      ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      ASSERT_EQ(r.err.back(), '\n') << r.err;
    } else {
      ASSERT_EQ(r.err, "");
    }
    ++by_status[r.status];
  }
  // Each outcome is common in this vocabulary; a shard without one of them
  // would mean the vectors no longer reach that part of the program.
  EXPECT_GT(by_status[0], 0);
  EXPECT_GT(by_status[1], 0);
  EXPECT_GT(by_status[2], 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, TestRandom, ::testing::Range(0, kShards));

} // namespace
