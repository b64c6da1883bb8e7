// canonicalize_filename_mode over a small fixed tree with symbolic links,
// made once in a private temporary directory T that becomes the working
// directory:
//   dir/ dir/file dir/sub/ file
//   rel -> dir   abs -> T/dir   sublink -> dir/sub   filelink -> file
//   dangling -> nowhere/x   newlink -> dir/new   loop1 -> loop2 -> loop1
//   self -> self   grow -> grow/x   chain1 -> chain2 -> chain3 -> sublink
//   up -> sublink/..   dir/parent -> ..   dir/sub/back -> ../../rel
//
// Every result is absolute, with no empty, "." or ".." component and no
// trailing slash; CAN_MISSING never fails; with CAN_NOLINKS as well the
// result is the textual normalization of the name.  For results inside T,
// which nothing else changes: every component but the last (CAN_ALL_BUT_LAST)
// or every one (CAN_EXISTING) exists, the leading ones as directories, and
// without CAN_NOLINKS none is a symbolic link; in CAN_EXISTING mode without
// CAN_NOLINKS the result is the file the kernel finds under the name.
//
// The working directory becomes T; libFuzzer's file-name arguments are made
// absolute before that.
//
// Input: a mode byte (its low three bits), then a relative name.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "canonicalize.hpp"
#include "fuzz.hpp"

namespace {

std::string root; // T, as getcwd reports it

int remove_entry(const char *file, const struct stat *, int, struct FTW *) {
  return remove(file);
}

void remove_tree() {
  if (chdir("/") == 0)
    nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void make_tree() {
  const char *tmpdir = getenv("TMPDIR");
  std::string templ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/fuzz-canon.XXXXXX";
  if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0)
    abort();
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd))
    abort();
  root = cwd;
  atexit(remove_tree);
  const char *const dirs[] = {"dir", "dir/sub"};
  for (const char *d : dirs)
    if (mkdir(d, 0755) != 0)
      abort();
  const char *const files[] = {"file", "dir/file"};
  for (const char *f : files) {
    FILE *fp = fopen(f, "w");
    if (!fp || fclose(fp) != 0)
      abort();
  }
  const std::string abs = root + "/dir";
  const char *const links[][2] = {
      {"rel", "dir"},
      {"abs", abs.c_str()},
      {"sublink", "dir/sub"},
      {"filelink", "file"},
      {"dangling", "nowhere/x"},
      {"newlink", "dir/new"},
      {"loop1", "loop2"},
      {"loop2", "loop1"},
      {"self", "self"},
      {"grow", "grow/x"},
      {"chain1", "chain2"},
      {"chain2", "chain3"},
      {"chain3", "sublink"},
      {"up", "sublink/.."},
      {"dir/parent", ".."},
      {"dir/sub/back", "../../rel"},
  };
  for (const auto &l : links)
    if (symlink(l[1], l[0]) != 0)
      abort();
}

// NAME normalized against the working directory without looking at files.
std::string textual(const std::string &name) {
  std::vector<std::string> parts;
  std::string all = root + "/" + name;
  for (size_t i = 0; i < all.size();) {
    size_t j = all.find('/', i);
    if (j == std::string::npos)
      j = all.size();
    std::string c = all.substr(i, j - i);
    if (c == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::string r;
  for (const std::string &c : parts)
    r += "/" + c;
  return r.empty() ? "/" : r;
}

bool inside_root(const std::string &r) {
  return r.compare(0, root.size(), root) == 0 && (r.size() == root.size() || r[root.size()] == '/');
}

void check_form(const std::string &r) {
  check(!r.empty() && r[0] == '/');
  check(r.find("//") == std::string::npos);
  check(r == "/" || r.back() != '/');
  const std::string slashed = r + "/";
  check(slashed.find("/./") == std::string::npos);
  check(slashed.find("/../") == std::string::npos);
}

// The checks of the files the components of R (inside T) name: each
// leading component, then the last one.
void check_components(const std::string &r, int mode, bool logical) {
  for (size_t pos = root.size(); pos < r.size();) {
    size_t next = r.find('/', pos + 1);
    bool last = next == std::string::npos;
    std::string prefix = r.substr(0, last ? r.size() : next);
    struct stat st;
    int rc = logical ? stat(prefix.c_str(), &st) : lstat(prefix.c_str(), &st);
    if (last && mode == CAN_ALL_BUT_LAST && rc != 0) {
      check(errno == ENOENT);
      return;
    }
    check(rc == 0);
    check(!S_ISLNK(st.st_mode));
    if (!last)
      check(S_ISDIR(st.st_mode));
    pos = last ? r.size() : next;
  }
}

// The working directory becomes T: libFuzzer's file-name arguments (corpus
// directories, inputs, where findings go), read after this, are made
// absolute first.
std::vector<std::string> arguments;
std::vector<char *> new_argv;

void absolute_arguments(int argc, char ***argv) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd))
    abort();
  const char *const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
  for (int i = 0; i < argc; i++) {
    std::string arg = (*argv)[i];
    size_t value = 0;
    for (const char *flag : path_flags)
      if (arg.compare(0, strlen(flag), flag) == 0)
        value = strlen(flag);
    bool is_path = i > 0 && (value > 0 || arg[0] != '-');
    if (is_path && arg.size() > value && arg[value] != '/')
      arg.insert(value, std::string(cwd) + "/");
    arguments.push_back(arg);
  }
  for (std::string &arg : arguments)
    new_argv.push_back(arg.data());
  new_argv.push_back(nullptr);
  *argv = new_argv.data();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  absolute_arguments(*argc, argv);
  make_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return -1;
  int can_mode = data[0] & (CAN_MODE_MASK | CAN_NOLINKS);
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  if (name.find('\0') != std::string::npos || (!name.empty() && name[0] == '/'))
    return -1;
  int mode = can_mode & CAN_MODE_MASK;
  bool logical = can_mode & CAN_NOLINKS;

  errno = 0;
  char *got = canonicalize_filename_mode(name.c_str(), canonicalize_mode_t(can_mode));
  int err = errno;
  if (mode == CAN_MODE_MASK) {
    check(!got && err == EINVAL);
    return 0;
  }
  if (name.empty()) {
    check(!got && err == ENOENT);
    return 0;
  }
  if (!got) {
    check(mode != CAN_MISSING);
    check(err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG);
    if (mode == CAN_EXISTING && !logical && name.size() < PATH_MAX) {
      struct stat st;
      check(stat(name.c_str(), &st) != 0); // the kernel finds no file either
    }
    return 0;
  }
  std::string r = got;
  free(got);
  check_form(r);
  if (logical && mode == CAN_MISSING)
    check(r == textual(name));
  if (mode == CAN_MISSING || !inside_root(r))
    return 0;
  check_components(r, mode, logical);
  if (mode == CAN_EXISTING && !logical) {
    struct stat by_name, by_result;
    check(stat(r.c_str(), &by_result) == 0);
    if (stat(name.c_str(), &by_name) == 0)
      check(by_name.st_ino == by_result.st_ino && by_name.st_dev == by_result.st_dev);
    else
      check(errno == ELOOP || errno == ENAMETOOLONG);
  }
  return 0;
}
