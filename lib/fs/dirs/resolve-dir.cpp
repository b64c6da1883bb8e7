#include "resolve-dir.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "private-dir.hpp"
#include "renameat2.hpp"
#include "scoped.hpp"
#include "shared-dir.hpp"

namespace {

// As many links as the kernel follows in one name.
constexpr int max_links = 40;

constexpr int path_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Runs F with the status of the directory DIR_FD and a descriptor of it
// (AT_FDCWD opened as "."); false with errno when it cannot be had.
template <typename F> bool with_directory(int dir_fd, F f) {
  unique_fd dot;
  if (dir_fd == AT_FDCWD) {
    dot.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dot)
      return false;
    dir_fd = dot.get();
  }
  struct stat st;
  if (fstat(dir_fd, &st) != 0)
    return false;
  return f(dir_fd, st);
}

// Opens the directory NAME just made in DIR_FD, never through a symbolic
// link: for reading when it is to be finished (O_PATH where it may not be
// read), else only for its descriptor.
int open_new_dir(int dir_fd, char const *name, bool to_finish) {
  int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (!to_finish)
    return openat(dir_fd, name, O_PATH | flags);
  int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | flags);
  if (fd < 0 && errno == EACCES)
    fd = openat(dir_fd, name, O_PATH | flags);
  return fd;
}

// make_new_dir in a parent that no one else can change: made in place,
// finished only when it is this user's directory.
new_dir make_in_place(int parent_fd, char const *name, char const *shown, make_dir_fn make,
                      finish_dir_fn finish, void *arg, int *fd) {
  if (make(parent_fd, name, shown, arg) != 0)
    return errno == EEXIST ? new_dir::existed : new_dir::not_made;
  unique_fd made(open_new_dir(parent_fd, name, finish != nullptr));
  if (!made)
    return new_dir::not_finished;
  if (finish) {
    struct stat st;
    if (fstat(made.get(), &st) != 0)
      return new_dir::not_finished;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
      return new_dir::not_finished;
    }
    if (finish(made.get(), arg) != 0)
      return new_dir::not_finished;
  }
  *fd = made.release();
  return new_dir::made;
}

// Gives the directory NAME, just made in the private directory PRIVATE_FD,
// what a set-group-ID parent (status *PARENT_ST) would have given it had it
// been made there: the parent's group and the set-group-ID bit.  The names
// in a private directory are this process's own.
bool inherit_group(int private_fd, char const *name, struct stat const *parent_st) {
  if (!(parent_st->st_mode & S_ISGID))
    return true;
  struct stat st;
  return fchownat(private_fd, name, -1, parent_st->st_gid, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(private_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         fchmodat(private_fd, name, (st.st_mode & 07777) | S_ISGID, 0) == 0;
}

// make_new_dir in a shared parent (status *PARENT_ST): made and finished
// in a private directory, then moved into place without replacing
// anything.
new_dir make_privately(int parent_fd, struct stat const *parent_st, char const *name,
                       char const *shown, make_dir_fn make, finish_dir_fn finish, void *arg,
                       int *fd) {
  // A name already there needs no private directory to find that out;
  // one that appears later makes the rename fail.
  struct stat st;
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return new_dir::existed;
  if (errno != ENOENT)
    return new_dir::not_made;
  char *private_name;
  int private_fd = private_dir_make(parent_fd, &private_name);
  if (private_fd < 0)
    return new_dir::not_made;
  std::unique_ptr<char, decltype(&free)> name_owner(private_name, free);
  scope_guard remove_private([&] {
    errno_saver keep;
    (void)private_dir_remove(parent_fd, private_name, private_fd);
  });

  if (make(private_fd, name, shown, arg) != 0 || !inherit_group(private_fd, name, parent_st))
    return new_dir::not_made;
  unique_fd made(open_new_dir(private_fd, name, finish != nullptr));
  if (!made)
    return new_dir::not_made;
  // A directory that could not be finished is put in place all the same,
  // with the restricted mode it was made with, as one made in place stays.
  int finish_errno = finish && finish(made.get(), arg) != 0 ? errno : 0;
  if (renameat2(private_fd, name, parent_fd, name, RENAME_NOREPLACE) != 0)
    return errno == EEXIST ? new_dir::existed : new_dir::not_made;
  if (finish_errno) {
    errno = finish_errno;
    return new_dir::not_finished;
  }
  *fd = made.release();
  return new_dir::made;
}

// The state of one resolve_dir walk.
struct walk {
  char const *name;
  make_dir_fn make;
  void *arg;
  // The directory reached; empty while it is BASE, where relative names
  // start.
  unique_fd dir;
  int base = AT_FDCWD;
  int links_left = max_links;
  // A directory was made: no further link is followed.
  bool made = false;
  // How many links' texts are being walked: only the user's own
  // components are made.
  int link_depth = 0;
  // Where the user's component being walked ends, and where the one
  // before it ended (0: none).
  size_t component_end = 0;
  size_t previous_end = 0;
  // Where the failure lies.
  size_t failed_len = 0;

  int fd() const { return dir ? dir.get() : base; }
};

bool walk_text(walk &w, std::string_view text);

bool fail(walk &w, size_t failed_len) {
  w.failed_len = failed_len;
  return false;
}

bool enter_root(walk &w) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return fail(w, w.component_end);
  w.dir.reset(fd);
  return true;
}

// Follows the symbolic link open as LINK (status *LINK_ST) in the
// directory reached, when the rule allows.
bool follow_link(walk &w, int link, struct stat const *link_st) {
  if (w.made) {
    errno = ELOOP;
    return fail(w, w.component_end);
  }
  bool trusted = false;
  if (!with_directory(w.fd(), [&](int fd, struct stat const &st) {
        trusted = link_is_trusted(fd, &st, link_st);
        return true;
      }))
    return fail(w, w.component_end);
  if (!trusted) {
    errno = EACCES;
    return fail(w, w.component_end);
  }
  if (--w.links_left < 0) {
    errno = ELOOP;
    return fail(w, w.component_end);
  }
  std::string target(link_st->st_size > 0 ? link_st->st_size : PATH_MAX, '\0');
  for (;;) {
    ssize_t n = readlinkat(link, "", target.data(), target.size());
    if (n < 0)
      return fail(w, w.component_end);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(n);
      break;
    }
    target.resize(2 * target.size());
  }
  if (target.empty()) {
    errno = ENOENT;
    return fail(w, w.component_end);
  }
  if (target[0] == '/' && !enter_root(w))
    return false;
  w.link_depth++;
  bool ok = walk_text(w, target);
  w.link_depth--;
  // A link that leads nowhere holds the name that would have been made.
  if (!ok && errno == ENOENT && w.make && w.link_depth == 0)
    errno = EEXIST;
  return ok;
}

// Enters COMPONENT of the directory reached, making it when it is missing
// and the walk makes directories.
bool enter(walk &w, std::string_view component) {
  if (component == ".")
    return true;
  std::string name(component);
  if (component == "..") {
    int fd = openat(w.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return fail(w, w.component_end);
    w.dir.reset(fd);
    w.made = false;
    return true;
  }

  unique_fd fd(openat(w.fd(), name.c_str(), path_flags));
  if (!fd && errno == ENOENT && w.make && w.link_depth == 0) {
    std::string shown(w.name, w.component_end);
    int made_fd;
    switch (make_new_dir(w.fd(), name.c_str(), shown.c_str(), w.make, nullptr, w.arg, &made_fd)) {
    case new_dir::made:
      w.dir.reset(made_fd);
      w.made = true;
      return true;
    case new_dir::existed:
      fd.reset(openat(w.fd(), name.c_str(), path_flags));
      break;
    case new_dir::not_made:
    case new_dir::not_finished:
      return fail(w, w.component_end);
    }
  }
  if (!fd) {
    // A lookup refused inside the directory reached: that directory cannot
    // be searched, and entering it is what fails.
    bool search_refused = errno == EACCES && w.dir && w.previous_end;
    return fail(w, search_refused ? w.previous_end : w.component_end);
  }

  struct stat st;
  if (fstat(fd.get(), &st) != 0)
    return fail(w, w.component_end);
  if (S_ISDIR(st.st_mode)) {
    w.dir = std::move(fd);
    return true;
  }
  if (S_ISLNK(st.st_mode))
    return follow_link(w, fd.get(), &st);
  errno = ENOTDIR;
  return fail(w, w.component_end);
}

// Calls F(COMPONENT, END) for each component of TEXT in turn, END being
// where it ends in TEXT, while F returns true; returns whether all did.
//   a//b/ => (a, 1), (b, 4)
template <typename F> bool each_component(std::string_view text, F f) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '/') {
      i++;
      continue;
    }
    size_t end = text.find('/', i);
    if (end == std::string_view::npos)
      end = text.size();
    if (!f(text.substr(i, end - i), end))
      return false;
    i = end;
  }
  return true;
}

// Walks the components of TEXT from the directory reached.
bool walk_text(walk &w, std::string_view text) {
  return each_component(text,
                        [&w](std::string_view component, size_t) { return enter(w, component); });
}

} // namespace

bool link_is_trusted(int dir_fd, struct stat const *dir_st, struct stat const *link_st) {
  return link_st->st_uid == geteuid() || link_st->st_uid == dir_st->st_uid ||
         !directory_is_shared(dir_fd, dir_st);
}

new_dir make_new_dir(int parent_fd, char const *name, char const *shown, make_dir_fn make,
                     finish_dir_fn finish, void *arg, int *fd) {
  *fd = -1;
  bool shared = false;
  struct stat parent_st;
  if (!with_directory(parent_fd, [&](int dir_fd, struct stat const &st) {
        shared = directory_is_shared(dir_fd, &st);
        parent_st = st;
        return true;
      }))
    return new_dir::not_made;
  if (shared)
    return make_privately(parent_fd, &parent_st, name, shown, make, finish, arg, fd);
  return make_in_place(parent_fd, name, shown, make, finish, arg, fd);
}

int resolve_dir(char const *name, size_t len, make_dir_fn make, void *arg, size_t *failed_len) {
  return resolve_dir_at(AT_FDCWD, name, len, make, arg, failed_len);
}

int resolve_dir_at(int dir_fd, char const *name, size_t len, make_dir_fn make, void *arg,
                   size_t *failed_len) {
  walk w{.name = name, .make = make, .arg = arg, .dir = unique_fd(), .base = dir_fd};
  std::string_view text(name, len);
  if (!text.empty() && text[0] == '/') {
    w.component_end = 1;
    if (!enter_root(w)) {
      *failed_len = w.failed_len;
      return -1;
    }
  }
  // The user's components one by one, so that a failure can name the
  // start of NAME that ends with the component that failed.
  bool ok = each_component(text, [&w](std::string_view component, size_t end) {
    w.component_end = end;
    if (!enter(w, component))
      return false;
    w.previous_end = end;
    return true;
  });
  // A walk that makes directories enters the last one, as the others:
  // the lookup of "." in it says whether it can be searched.
  if (ok && make && w.dir) {
    unique_fd dot(openat(w.dir.get(), ".", O_PATH | O_CLOEXEC));
    if (!dot)
      ok = fail(w, w.previous_end);
  }
  if (!ok) {
    *failed_len = w.failed_len;
    return -1;
  }
  if (w.dir)
    return w.dir.release();
  return dir_fd == AT_FDCWD ? AT_FDCWD : fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
}
