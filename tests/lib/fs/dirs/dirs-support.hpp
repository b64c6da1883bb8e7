// Small helpers shared by the directory-creation unit tests.
//
// Bodies run through harness::in_child report their first failed check as a
// string: REQUIRE(cond, text) returns "text" (with errno's text when it is
// set) from the body when cond is false.  become_nobody() drops the process
// to uid and gid 65534 with no supplementary groups and returns "" or what
// failed; nobody_in(dir) does that and then enters DIR.  RETURN_IF(text)
// returns a non-empty failure text from the body.  give_to_nobody(path)
// hands a file to that user.  cwd() is the working directory.
#pragma once

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>

#define REQUIRE(cond, text)                                                                        \
  do {                                                                                             \
    int require_errno_ = errno;                                                                    \
    if (!(cond))                                                                                   \
      return std::string(text) + " [" #cond "]" +                                                  \
             (require_errno_ ? std::string(": ") + strerror(require_errno_) : std::string());      \
  } while (0)

#define RETURN_IF(failure)                                                                         \
  do {                                                                                             \
    std::string failure_ = (failure);                                                              \
    if (!failure_.empty())                                                                         \
      return failure_;                                                                             \
  } while (0)

namespace dirs {

constexpr uid_t nobody = 65534;

inline std::string become_nobody() {
  if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
      setresuid(nobody, nobody, nobody) != 0)
    return std::string("cannot become uid 65534: ") + strerror(errno);
  return "";
}

inline std::string nobody_in(const std::string &dir) {
  std::string failure = become_nobody();
  if (failure.empty() && chdir(dir.c_str()) != 0)
    failure = "cannot enter " + dir + ": " + strerror(errno);
  return failure;
}

inline bool give_to_nobody(const std::string &path) {
  return chown(path.c_str(), nobody, nobody) == 0;
}

inline std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "(getcwd failed)";
}

} // namespace dirs
