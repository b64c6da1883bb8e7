#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "filenamecat.hpp"

namespace {

struct ConcatCase {
  const char *dir;
  const char *base;
  const char *result;
};

constexpr ConcatCase concat_cases[] = {
    {"a", "b", "a/b"},    {"a/", "b", "a/b"},       {"a//", "b", "a/b"},
    {"a", "/b", "a/b"},   {"/", "b", "/b"},         {"/", "/x", "/./x"},
    {"", "b", "b"},       {"", "/b", "./b"},        {"dir", "", "dir/"},
    {"///", "x", "///x"}, {"//", "/x", "//./x"},    {"a/b/", "c/d", "a/b/c/d"},
    {"", "", ""},         {"/a//", "//b", "/a//b"},
};

TEST(Filenamecat, JoinsWithOneSeparator) {
  for (const auto &c : concat_cases) {
    SCOPED_TRACE(std::string("dir \"") + c.dir + "\", base \"" + c.base + "\"");
    char *base_in_result = nullptr;
    char *joined = mfile_name_concat(c.dir, c.base, &base_in_result);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, c.result);
    // The copy of base sits at the end of the result.
    EXPECT_STREQ(base_in_result, c.base);
    EXPECT_EQ(base_in_result, joined + strlen(joined) - strlen(c.base));
    free(joined);

    joined = file_name_concat(c.dir, c.base, nullptr);
    EXPECT_STREQ(joined, c.result);
    free(joined);
  }
}

} // namespace
