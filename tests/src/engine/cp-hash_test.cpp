// The source-to-destination map.
#include <gtest/gtest.h>

#include <string>

#include "cp-hash.hpp"

namespace {

class CpHash : public testing::Test {
protected:
  // The map is reached through free functions, not the fixture, so it is set up before each test
  // and emptied after; tests can reuse pairs such as (10, 1).
  void SetUp() override { hash_init(); }
  void TearDown() override { forget_all(); }
};

TEST_F(CpHash, FirstNameStays) {
  EXPECT_EQ(remember_copied("first", 10, 1), nullptr);
  // A non-null result is the name already held for the pair; null means the new name was recorded.
  char *again = remember_copied("second", 10, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, "first");
  EXPECT_STREQ(src_to_dest_lookup(10, 1), "first");
}

TEST_F(CpHash, DeviceTellsEqualInodesApart) {
  EXPECT_EQ(remember_copied("on-1", 10, 1), nullptr);
  EXPECT_EQ(remember_copied("on-2", 10, 2), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(10, 1), "on-1");
  EXPECT_STREQ(src_to_dest_lookup(10, 2), "on-2");
  EXPECT_EQ(src_to_dest_lookup(10, 3), nullptr);
  EXPECT_EQ(src_to_dest_lookup(11, 1), nullptr);
}

TEST_F(CpHash, ForgetCreated) {
  forget_created(5, 5); // never recorded: nothing happens
  EXPECT_EQ(remember_copied("x", 5, 5), nullptr);
  forget_created(5, 5);
  EXPECT_EQ(src_to_dest_lookup(5, 5), nullptr);
  // After forgetting, the pair takes a new first name.
  EXPECT_EQ(remember_copied("y", 5, 5), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(5, 5), "y");
}

// Many entries, many sharing an inode number modulo the size, with churn.
TEST_F(CpHash, ManyEntriesWithChurn) {
  // Inode i * 103 differs for each i, so each insert must return null.
  for (ino_t i = 0; i < 2000; i++)
    ASSERT_EQ(remember_copied(std::to_string(i).c_str(), i * 103, i % 3), nullptr);
  for (ino_t i = 0; i < 2000; i += 2)
    forget_created(i * 103, i % 3);
  // Odd entries must survive the removals: i = 3 finds "3" at (309, 0), while i = 4 finds null at
  // (412, 1).
  for (ino_t i = 0; i < 2000; i++) {
    char *name = src_to_dest_lookup(i * 103, i % 3);
    if (i % 2)
      ASSERT_STREQ(name, std::to_string(i).c_str());
    else
      ASSERT_EQ(name, nullptr);
  }
}

} // namespace
