#include "dirname.hpp"

#include <cstdlib>
#include <cstring>

#include "xalloc-die.hpp"

size_t dir_len(const char *file) {
  // The root's slash belongs to the directory part; a leading "//" means
  // nothing more than "/".
  size_t prefix_length = file[0] == '/' ? 1 : 0;
  size_t length = last_component(file) - file;
  while (length > prefix_length && file[length - 1] == '/')
    length--;
  return length;
}

char *mdir_name(const char *file) {
  size_t length = dir_len(file);
  bool append_dot = length == 0;
  char *dir = static_cast<char *>(malloc(length + append_dot + 1));
  if (!dir)
    return nullptr;
  memcpy(dir, file, length);
  if (append_dot)
    dir[length++] = '.';
  dir[length] = '\0';
  return dir;
}

char *dir_name(const char *file) {
  char *result = mdir_name(file);
  if (!result)
    xalloc_die();
  return result;
}
