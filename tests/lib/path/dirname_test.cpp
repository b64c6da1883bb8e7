#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dirname.hpp"

namespace {

struct NameCase {
  const char *name;
  const char *last;
  size_t base;
  size_t dir;
  const char *dir_name;
};

constexpr NameCase name_cases[] = {
    {"a/b", "b", 3, 1, "a"},
    {"a//b", "b", 4, 1, "a"},
    {"a/b/", "b/", 3, 1, "a"},
    {"/a", "a", 2, 1, "/"},
    {"a", "a", 1, 0, "."},
    {"/", "", 1, 1, "/"},
    {"///", "", 1, 1, "/"},
    {"//a//b//", "b//", 6, 3, "//a"},
    {"", "", 0, 0, "."},
    {"a/b/c", "c", 5, 3, "a/b"},
    {"/a/b//c///", "c///", 7, 4, "/a/b"},
};

TEST(Dirname, SplitsNamesAsTheTableSays) {
  for (const auto &c : name_cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    const char *last = last_component(c.name);
    EXPECT_STREQ(last, c.last);
    // A pointer into the name, not a copy.
    EXPECT_GE(last, c.name);
    EXPECT_LE(last, c.name + strlen(c.name));
    EXPECT_EQ(base_len(c.name), c.base);
    EXPECT_EQ(dir_len(c.name), c.dir);
    char *dir = mdir_name(c.name);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir, c.dir_name);
    free(dir);
    dir = dir_name(c.name);
    EXPECT_STREQ(dir, c.dir_name);
    free(dir);
  }
}

} // namespace
