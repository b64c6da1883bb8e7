// argmatch against the backup-method words (with synonyms), checked
// against what the words say: an exact match wins, a prefix of words of one
// value matches, a prefix of words of different values is ambiguous, and
// anything else is invalid.
#include <cstring>

#include "argmatch.hpp"
#include "fuzz.hpp"

namespace {

const char *const words[] = {"none", "off",      "simple", "never", "existing",
                             "nil",  "numbered", "t",      nullptr};
const int values[] = {0, 0, 1, 1, 2, 2, 3, 3};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string arg(reinterpret_cast<const char *>(data), size);
  if (arg.find('\0') != std::string::npos)
    return -1;
  ptrdiff_t r = argmatch(arg.c_str(), words, values, sizeof *values);

  ptrdiff_t exact = -1;
  int first_value = -1;
  bool prefix = false, ambiguous = false;
  for (ptrdiff_t i = 0; words[i]; i++) {
    if (arg == words[i])
      exact = i;
    if (strncmp(words[i], arg.c_str(), arg.size()) == 0) {
      if (prefix && values[i] != first_value)
        ambiguous = true;
      if (!prefix)
        first_value = values[i];
      prefix = true;
    }
  }
  if (exact >= 0)
    check(r == exact);
  else if (!prefix)
    check(r == -1);
  else if (ambiguous)
    check(r == -2);
  else
    check(r >= 0 && values[r] == first_value && strncmp(words[r], arg.c_str(), arg.size()) == 0);
  return 0;
}
