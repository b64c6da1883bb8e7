// Whole-file clones and the memory of the file systems that refused one.
#include "copy-clone.hpp"

#include <cerrno>
#include <cstdlib>
#include <error.h>
#include <iterator>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gettext.hpp"
#include "quotearg.hpp"
#include "scoped.hpp"
#include "copy-stage.hpp"
#include "system.hpp"

int clone_file(int dest_fd, int src_fd) {
  return ioctl(dest_fd, FICLONE, src_fd);
}

namespace {

// Pairs of file systems (source's, destination's) that refused a clone of
// their own accord (ERR): they are not asked again in the run.  A clone
// that worked says nothing about the next file (one with copy-on-write
// turned off is refused), so no success is kept.  A run copies between
// few file systems; the oldest entry makes room for a new one.
struct clone_pair {
  dev_t src_dev;
  dev_t dst_dev;
  int err;
};
clone_pair clone_pairs[8];
size_t clone_pair_count;

clone_pair *known_pair(dev_t src_dev, dev_t dst_dev) {
  size_t n = clone_pair_count < std::size(clone_pairs) ? clone_pair_count : std::size(clone_pairs);
  for (size_t i = 0; i < n; i++)
    if (clone_pairs[i].src_dev == src_dev && clone_pairs[i].dst_dev == dst_dev)
      return &clone_pairs[i];
  return nullptr;
}

bool refused_before(dev_t src_dev, dev_t dst_dev) {
  clone_pair *p = known_pair(src_dev, dst_dev);
  return p && p->err;
}

void remember_pair(dev_t src_dev, dev_t dst_dev, int err) {
  clone_pair *p = known_pair(src_dev, dst_dev);
  if (!p)
    p = &clone_pairs[clone_pair_count++ % std::size(clone_pairs)];
  *p = {src_dev, dst_dev, err};
}

// The file systems cannot clone at all, or not between each other; other
// refusals (EINVAL for a range or a file kind, ETXTBSY, ENOSPC, EIO,
// EPERM) belong to the one file.
bool refusal_of_file_systems(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV;
}

// The failure of a clone that --reflink=always requires.
void clone_failed(int err, const char *src_name, const char *dst_name) {
  error(0, err, _("failed to clone %s from %s"), quoteaf_n(0, dst_name), quoteaf_n(1, src_name));
}

} // namespace

clone_outcome clone_step(int dest_fd, const struct stat *dst_sb, int src_fd,
                         const struct stat *src_sb, enum Reflink_type reflink_mode,
                         const char *src_name, const char *dst_name) {
  if (reflink_mode == REFLINK_NEVER ||
      (reflink_mode == REFLINK_AUTO && refused_before(src_sb->st_dev, dst_sb->st_dev)))
    return clone_outcome::refused;
  if (clone_file(dest_fd, src_fd) == 0)
    return clone_outcome::cloned;
  int err = errno;
  if (refusal_of_file_systems(err))
    remember_pair(src_sb->st_dev, dst_sb->st_dev, err);
  if (reflink_mode == REFLINK_ALWAYS) {
    clone_failed(err, src_name, dst_name);
    return clone_outcome::failed;
  }
  return clone_outcome::refused;
}

bool clone_ahead(struct copy_source *source, dev_t dst_dev, const char *src_name, int dst_dirfd,
                 const char *dst_relname, const char *dst_name) {
  source->clone_fd = -1;
  source->clone_name = nullptr;
  int err;
  if (const clone_pair *p = known_pair(source->st.st_dev, dst_dev)) {
    err = p->err;
  } else {
    char *temp;
    unique_fd made(create_staged_at(dst_dirfd, dst_relname, &temp));
    if (!made)
      return true;
    if (clone_file(made.get(), source->fd) == 0) {
      source->clone_fd = made.release();
      source->clone_name = temp;
      return true;
    }
    err = errno;
    (void)unlinkat(dst_dirfd, temp, 0);
    free(temp);
    if (refusal_of_file_systems(err))
      remember_pair(source->st.st_dev, dst_dev, err);
  }
  clone_failed(err, src_name, dst_name);
  return false;
}

void discard_clone(struct copy_source *source, int dst_dirfd) {
  if (source->clone_fd < 0)
    return;
  (void)unlinkat(dst_dirfd, source->clone_name, 0);
  free(source->clone_name);
  source->clone_name = nullptr;
  (void)close(source->clone_fd);
  source->clone_fd = -1;
}
