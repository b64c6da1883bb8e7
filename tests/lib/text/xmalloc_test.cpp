#include "xmalloc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

TEST(X2nrealloc, GrowthRule) {
  struct Case {
    bool allocated; // p non-null on entry
    size_t n, s;
    size_t expected;
  };
  static constexpr Case cases[] = {
      {false, 0, 1, 128},                     // 128 bytes to start with
      {false, 0, 8, 16},  {false, 0, 200, 1}, // an element larger than 128 bytes: one
      {false, 5, 4, 5},                       // a given count is kept
      {true, 10, 1, 16},                      // half plus one
      {true, 0, 1, 1},                        // an empty array grows too
      {true, 1, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.allocated << " n=" << c.n << " s=" << c.s);
    void *p = c.allocated ? xmalloc(1) : nullptr;
    size_t n = c.n;
    p = x2nrealloc(p, &n, c.s);
    EXPECT_EQ(n, c.expected);
    ASSERT_NE(p, nullptr);
    static_cast<char *>(p)[n * c.s - 1] = 0; // the whole array is usable
    free(p);
  }
}

TEST(Xrealloc, ZeroSizeFreesAndReturnsNull) {
  void *p = xmalloc(32);
  EXPECT_EQ(xrealloc(p, 0), nullptr);
}

TEST(XmallocDeathTest, OversizedRequestsAreMemoryExhaustion) {
  program_invocation_short_name = const_cast<char *>("prog");
  const auto died = ::testing::ExitedWithCode(1);
  constexpr const char *message = "^prog: memory exhausted\n$";
  EXPECT_EXIT((void)xnmalloc(size_t(1) << 62, 2), died, message); // exactly 2^63
  EXPECT_EXIT((void)xnmalloc(SIZE_MAX, SIZE_MAX), died, message); // the product overflows
  EXPECT_EXIT((void)xcalloc(size_t(INT64_MAX) / 8 + 1, 8), died, message);
  size_t n = size_t(6148914691236517204);
  EXPECT_EXIT((void)x2nrealloc(&n, &n, 1), died, message);
}

TEST(XmallocDeathTest, StandardLibraryAllocationFailureIsMemoryExhaustion) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator reports an impossible request itself";
#endif
  program_invocation_short_name = const_cast<char *>("prog");
  EXPECT_EXIT(
      {
        xalloc_set_new_handler();
        volatile size_t petabyte = size_t(1) << 50; // more than the address space
        ::operator delete(::operator new(petabyte));
      },
      ::testing::ExitedWithCode(1), "^prog: memory exhausted\n$");
}

} // namespace
