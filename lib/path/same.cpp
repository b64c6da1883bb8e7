#include "same.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "dirname.hpp"
#include "gettext.hpp"

namespace {

// The status of NAME's directory, relative to DFD; failure is fatal.
struct stat directory_status(int dfd, const char *name) {
  char *dir = dir_name(name);
  struct stat st;
  if (fstatat(dfd, dir, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    // The message is the bare name with the system's error text.
    locale_init();
    error(EXIT_FAILURE, err, "%s", dir);
  }
  free(dir);
  return st;
}

} // namespace

bool same_name(const char *source, const char *dest) {
  return same_nameat(AT_FDCWD, source, AT_FDCWD, dest);
}

bool same_nameat(int source_dfd, const char *source, int dest_dfd, const char *dest) {
  const char *source_basename = last_component(source);
  const char *dest_basename = last_component(dest);
  size_t source_baselen = base_len(source_basename);
  size_t dest_baselen = base_len(dest_basename);
  if (source_baselen != dest_baselen || memcmp(source_basename, dest_basename, source_baselen) != 0)
    return false;

  struct stat source_dir_stats = directory_status(source_dfd, source);
  struct stat dest_dir_stats = directory_status(dest_dfd, dest);
  return source_dir_stats.st_ino == dest_dir_stats.st_ino &&
         source_dir_stats.st_dev == dest_dir_stats.st_dev;
}
