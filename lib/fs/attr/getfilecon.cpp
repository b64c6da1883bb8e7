#include "getfilecon.hpp"

#include <cerrno>
#include <cstring>

#include "selinux-dl.hpp"

namespace {

// Turns the two results that mean "no usable context" into failures every
// caller can ignore: an empty context (ENOTSUP) and "unlabeled" (ENODATA).
// The context is released in both cases.
int map_to_failure(int ret, char **con) {
  if (ret == 0) {
    sel_freecon(*con);
    *con = nullptr;
    errno = ENOTSUP;
    return -1;
  }
  if (ret == static_cast<int>(sizeof "unlabeled") && strcmp(*con, "unlabeled") == 0) {
    sel_freecon(*con);
    *con = nullptr;
    errno = ENODATA;
    return -1;
  }
  return ret;
}

} // namespace

int rpl_getfilecon(char const *file, char **con) {
  return map_to_failure(sel_getfilecon(file, con), con);
}

int rpl_lgetfilecon(char const *file, char **con) {
  return map_to_failure(sel_lgetfilecon(file, con), con);
}

int rpl_fgetfilecon(int fd, char **con) {
  return map_to_failure(sel_fgetfilecon(fd, con), con);
}
