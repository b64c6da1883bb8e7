// strintcmp against a plain model of decimal integers of any length: the
// sign, then the digits without leading zeros (so -0 is 0), longer
// magnitudes first, then the digits in order.
//
// Input: two operands separated by a NUL byte.  Each is made into the form
// strintcmp takes: a "-" when the operand starts with one, then its digits
// (the other bytes are dropped), then its last byte when that is not a
// digit, as trailing text the number must end before.
#include <cctype>

#include "fuzz.hpp"
#include "strintcmp.hpp"

namespace {

struct Number {
  std::string text; // what strintcmp reads
  bool negative = false;
  std::string magnitude; // digits, no leading zeros; empty for zero
};

Number make(const std::string &raw) {
  Number n;
  if (raw.empty())
    return {"0", false, ""};
  n.negative = raw[0] == '-';
  std::string digits;
  for (char c : raw)
    if (isdigit(static_cast<unsigned char>(c)))
      digits += c;
  if (digits.empty())
    digits = "0";
  n.text = (n.negative ? "-" : "") + digits;
  if (!isdigit(static_cast<unsigned char>(raw.back())))
    n.text += raw.back();
  size_t nonzero = digits.find_first_not_of('0');
  n.magnitude = nonzero == std::string::npos ? "" : digits.substr(nonzero);
  if (n.magnitude.empty())
    n.negative = false;
  return n;
}

int compare_magnitudes(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return (c > 0) - (c < 0);
}

int model(const Number &a, const Number &b) {
  if (a.negative != b.negative)
    return a.negative ? -1 : 1;
  int c = compare_magnitudes(a.magnitude, b.magnitude);
  return a.negative ? -c : c;
}

int sign(int v) {
  return (v > 0) - (v < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts = split_at_nul(data, size);
  if (parts.size() != 2)
    return -1;
  Number a = make(parts[0]), b = make(parts[1]);
  int expected = model(a, b);
  check(sign(strintcmp(a.text.c_str(), b.text.c_str())) == expected);
  check(sign(strintcmp(b.text.c_str(), a.text.c_str())) == -expected);
  return 0;
}
