#include "last-component.hpp"

#include <cstring>

char *last_component(const char *name) {
  const char *p = name;
  while (*p == '/')
    p++;
  // A component starts at each non-slash byte that follows a slash, so
  // trailing slashes stay with the component before them.
  const char *base = p;
  bool saw_slash = false;
  for (; *p; p++) {
    if (*p == '/')
      saw_slash = true;
    else if (saw_slash) {
      base = p;
      saw_slash = false;
    }
  }
  return const_cast<char *>(base);
}

size_t base_len(const char *name) {
  size_t len = strlen(name);
  while (len > 1 && name[len - 1] == '/')
    len--;
  return len;
}
