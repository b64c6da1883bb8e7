#include "support/locale.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fs.hpp"
#include "support/run.hpp"

namespace harness {

namespace {

// Compiled locales belong to the C library that compiled them.
std::string cache_root() {
  return std::string(KELVARN_LOCALE_CACHE) + "/glibc-" + gnu_get_libc_version();
}

void make_dirs(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos)
      break;
  }
}

} // namespace

std::string private_locale(const std::string &name) {
  std::string root = cache_root();
  std::string target = root + "/" + name;
  struct stat st;
  if (stat((target + "/LC_CTYPE").c_str(), &st) == 0)
    return root;

  size_t dot = name.find('.');
  if (dot == std::string::npos)
    return "";
  std::string input = name.substr(0, dot);
  std::string charmap = name.substr(dot + 1);
  make_dirs(root);

  // Build into a private directory and rename it into place, so that test
  // processes running at the same time never see a half-written locale.
  std::string work = root + "/.build-" + name + "." + std::to_string(getpid());
  Options opts;
  opts.args = {"--no-archive", "-c", "-i", input, "-f", charmap, work};
  opts.env = {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  opts.timeout_seconds = 120;
  Result r = run("/usr/bin/localedef", opts);
  if (stat((work + "/LC_CTYPE").c_str(), &st) != 0) {
    fprintf(stderr, "localedef %s failed (status %d): %s\n", name.c_str(), r.status, r.err.c_str());
    return "";
  }
  if (rename(work.c_str(), target.c_str()) != 0) {
    // Another process got there first; its copy is as good as ours.
    remove_tree(work);
  }
  return stat((target + "/LC_CTYPE").c_str(), &st) == 0 ? root : "";
}

std::vector<std::string> private_locale_env(const std::string &name) {
  std::string dir = private_locale(name);
  if (dir.empty())
    return {};
  return {"LOCPATH=" + dir, "LC_ALL=" + name};
}

} // namespace harness
