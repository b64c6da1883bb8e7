#include "yesno.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fs.hpp"

namespace {

// Answers yesno() gives, one call after another, with `input` on stdin.
std::vector<bool> answers(const std::string &input, size_t calls) {
  harness::TempDir dir;
  harness::write_file(dir / "in", input);
  EXPECT_NE(freopen((dir / "in").c_str(), "r", stdin), nullptr);
  std::vector<bool> result;
  for (size_t i = 0; i < calls; ++i)
    result.push_back(yesno());
  return result;
}

TEST(Yesno, OneLinePerAnswer) {
  setlocale(LC_ALL, "C");
  struct Case {
    const char *input;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"", {false}},          // end of input
      {"y\n", {true, false}}, // then end of input
      {"y", {true}},          // no newline
      {"yes\n", {true}},
      {"Y\n", {true}},
      {"n\n", {false}},
      {"maybe\n", {false}}, // unrecognised
      {"\n", {false}},
      {"y\nn\ny\n", {true, false, true}}, // one line per call
      {"n\ny\n", {false, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(answers(c.input, c.expected.size()), c.expected);
  }
}

} // namespace
