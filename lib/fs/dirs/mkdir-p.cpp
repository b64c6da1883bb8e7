#include "mkdir-p.hpp"

#include <cerrno>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dirchownmod.hpp"
#include "gettext.hpp"
#include "last-component.hpp"
#include "quotearg.hpp"
#include "resolve-dir.hpp"
#include "savewd.hpp"
#include "scoped.hpp"

namespace {

bool cannot_change(char const *dir, bool keep_owner, int err) {
  error(0, err,
        keep_owner ? _("cannot change permissions of %s")
                   : _("cannot change owner and permissions of %s"),
        quote(dir));
  return false;
}

bool cannot_create(char const *dir, int err) {
  error(0, err, _("cannot create directory %s"), quote(dir));
  return false;
}

// What make_dir_parents gives the final directory, and how it reports it.
struct final_dir {
  char const *dir;
  void *options;
  void (*announce)(char const *, void *);
  mode_t mkdir_mode;
  uid_t owner;
  gid_t group;
  mode_t mode;
  mode_t mode_bits;
};

int make_final(int dir_fd, char const *component, char const *, void *arg) {
  auto const *f = static_cast<final_dir const *>(arg);
  if (mkdirat(dir_fd, component, f->mkdir_mode) != 0)
    return -1;
  if (f->announce)
    f->announce(f->dir, f->options);
  return 0;
}

int finish_final(int fd, void *arg) {
  auto const *f = static_cast<final_dir const *>(arg);
  return fdchownmod(fd, f->mkdir_mode, f->owner, f->group, f->mode, f->mode_bits);
}

// Opens the existing directory NAME of PARENT_FD to adjust it, following a
// symbolic link only as resolve_dir does: for reading, or, when it may not
// be read, only for its descriptor (O_PATH), which is all the changes
// need.
int open_existing(int parent_fd, char const *name) {
  size_t failed;
  int dir = resolve_dir_at(parent_fd, name, strlen(name), nullptr, nullptr, &failed);
  if (dir == -1)
    return -1;
  // "." of the working directory leaves the walk where it started.
  unique_fd path_fd(dir == AT_FDCWD ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : dir);
  if (!path_fd)
    return -1;
  int fd = openat(path_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES)
    return path_fd.release();
  return fd;
}

} // namespace

bool make_dir_parents(char *dir, struct savewd *wd, make_dir_fn make_ancestor, void *options,
                      mode_t mode, void (*announce)(char const *, void *), mode_t mode_bits,
                      uid_t owner, gid_t group, bool preserve_existing) {
  // A relative name means nothing once the working directory is lost.
  if (int err = dir[0] == '/' ? 0 : savewd_errno(wd))
    return cannot_create(dir, err);

  // The leading directories, made where missing, walked by descriptor.
  char const *subdir = last_component(dir);
  size_t prefix_len = static_cast<size_t>(subdir - dir);
  size_t failed_len;
  int parent = resolve_dir(dir, prefix_len, make_ancestor, options, &failed_len);
  if (parent == -1) {
    // Without ancestors to make, the directory itself is what cannot be
    // made.
    int err = errno;
    std::string failed(dir, make_ancestor ? failed_len : strlen(dir));
    return cannot_create(failed.c_str(), err);
  }
  unique_fd parent_owner(parent == AT_FDCWD ? -1 : parent);
  // Trailing slashes would make the calls below follow a symbolic link; a
  // name of slashes only is the root, the directory the walk reached.
  size_t name_len = base_len(subdir);
  std::string name = name_len ? std::string(subdir, name_len) : std::string(1, '.');

  // A directory that will change owner is made inaccessible to group
  // and others, and one that will get special bits is made without
  // group and other write, until its final attributes are in place.
  bool keep_owner = owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1);
  bool keep_special_mode_bits = !((mode_bits & (S_ISUID | S_ISGID)) || (mode & S_ISVTX));
  mode_t mkdir_mode = mode;
  if (!keep_owner)
    mkdir_mode &= ~(S_IRWXG | S_IRWXO);
  else if (!keep_special_mode_bits)
    mkdir_mode &= ~(S_IWGRP | S_IWOTH);
  // A new directory made with the mode asked for needs nothing more.
  bool umask_must_be_ok = (mode & mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
  bool made_complete = keep_owner && keep_special_mode_bits && umask_must_be_ok;

  final_dir f{dir, options, announce, mkdir_mode, owner, group, mode, mode_bits};
  int made_fd;
  switch (make_new_dir(parent, name.c_str(), dir, make_final,
                       made_complete ? nullptr : finish_final, &f, &made_fd)) {
  case new_dir::made:
    close(made_fd);
    return true;
  case new_dir::not_finished:
    return cannot_change(dir, keep_owner, errno);
  case new_dir::not_made: {
    int mkdir_errno = errno;
    struct stat st;
    if (preserve_existing && mkdir_errno != ENOENT && make_ancestor &&
        fstatat(parent, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
      return true;
    return cannot_create(dir, mkdir_errno);
  }
  case new_dir::existed:
    break;
  }

  // An existing directory, accepted as it is or given its attributes.
  struct stat st;
  if (preserve_existing)
    return (make_ancestor && fstatat(parent, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) ||
           cannot_create(dir, EEXIST);
  int fd = open_existing(parent, name.c_str());
  if (fd < 0)
    // No directory that could be used: the reason is why it could not be
    // made, unless a link to it was refused.
    return cannot_create(dir, errno == EACCES ? EACCES : EEXIST);
  if (dirchownmod(fd, dir, DIRCHOWNMOD_NOT_MADE, owner, group, mode, mode_bits) == 0)
    return true;
  int err = errno;
  if (make_ancestor && err != ENOTDIR)
    return cannot_change(dir, keep_owner, err);
  return cannot_create(dir, EEXIST);
}
