#include "mfilenamecat.hpp"

#include <cstdlib>
#include <cstring>

#include "last-component.hpp"

char *mfile_name_concat(const char *dir, const char *base, char **base_in_result) {
  const char *dirbase = last_component(dir);
  size_t dirbaselen = base_len(dirbase);
  size_t dirlen = (dirbase - dir) + dirbaselen;
  size_t baselen = strlen(base);

  const char *separator = "";
  if (dirbaselen > 0) {
    if (dir[dirlen - 1] != '/' && base[0] != '/')
      separator = "/";
  } else if (base[0] == '/') {
    separator = ".";
  }
  size_t seplen = strlen(separator);

  char *result = static_cast<char *>(malloc(dirlen + seplen + baselen + 1));
  if (!result)
    return nullptr;
  char *p = static_cast<char *>(mempcpy(result, dir, dirlen));
  p = static_cast<char *>(mempcpy(p, separator, seplen));
  if (base_in_result)
    *base_in_result = p;
  p = static_cast<char *>(mempcpy(p, base, baselen));
  *p = '\0';
  return result;
}
