// The metalog's names: a normalised name is absolute and has no empty,
// "." or ".." component and normalising it again changes nothing; a name
// below the root gives an entry that is "." or starts with "./" and that,
// unescaped and put after the root, is the name again; a name outside it
// neither is the root nor continues it after a slash; and an escaped text
// holds only printable ASCII other than space, '#' and '=', with '\' only
// before three octal digits, and unescapes to the text.
//
// Input: the working directory, the name and the root, separated by NUL
// bytes; a directory or root that is not absolute gets a leading slash.
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "metalog.hpp"

namespace {

bool well_formed(const std::string &path) {
  if (path == "/")
    return true;
  if (path.empty() || path[0] != '/' || path.back() == '/')
    return false;
  return path.find("//") == std::string::npos && (path + "/").find("/./") == std::string::npos &&
         (path + "/").find("/../") == std::string::npos;
}

// Undoes metalog_escape, checking its form on the way.
std::string unescape(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = text[i];
    check(' ' < c && c < 0x7f && c != '#' && c != '=');
    if (c != '\\') {
      plain += static_cast<char>(c);
      continue;
    }
    int value = 0;
    for (size_t k = 1; k <= 3; k++) {
      check(i + k < text.size() && '0' <= text[i + k] && text[i + k] <= '7');
      value = value * 8 + (text[i + k] - '0');
    }
    check(value <= 0377);
    plain += static_cast<char>(value);
    i += 3;
  }
  return plain;
}

std::string absolute(std::string_view part) {
  return part.starts_with("/") ? std::string(part) : "/" + std::string(part);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  size_t first = input.find('\0');
  if (first == std::string_view::npos)
    return -1;
  size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos)
    return -1;
  std::string cwd = absolute(input.substr(0, first));
  std::string_view name = input.substr(first + 1, second - first - 1);
  std::string root = metalog_normalize("/", absolute(input.substr(second + 1)));

  std::string path = metalog_normalize(cwd, name);
  check(well_formed(path));
  check(metalog_normalize("/", path) == path);
  check(well_formed(root));

  std::string entry = "untouched";
  std::string prefix = root == "/" ? "" : root;
  if (metalog_entry_path(path, root, &entry)) {
    check(entry == "." || entry.starts_with("./"));
    std::string rest = unescape(std::string_view(entry).substr(1));
    check((prefix + rest == path) || (rest.empty() && path == root));
  } else {
    check(entry == "untouched");
    check(root != "/" && path != root && !path.starts_with(root + "/"));
  }

  check(unescape(metalog_escape(name)) == name);
  return 0;
}
