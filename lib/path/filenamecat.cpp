#include "filenamecat.hpp"

#include "xalloc-die.hpp"

char *file_name_concat(const char *dir, const char *base, char **base_in_result) {
  char *result = mfile_name_concat(dir, base, base_in_result);
  if (!result)
    xalloc_die();
  return result;
}
