// The copy of a regular file: its source, its destination, its data.
#include "copy-reg.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "buffer-lcm.hpp"
#include "copy-acl.hpp"
#include "copy-attr.hpp"
#include "copy-checks.hpp"
#include "copy-clone.hpp"
#include "copy-common.hpp"
#include "copy-data.hpp"
#include "fadvise.hpp"
#include "gettext.hpp"
#include "ioblksize.hpp"
#include "open-safer.hpp"
#include "openat-safer.hpp"
#include "quotearg.hpp"
#include "renameat2.hpp"
#include "scoped.hpp"
#include "set-acl.hpp"
#include "set-permissions.hpp"
#include "stat-time.hpp"
#include "system.hpp"
#include "utimens.hpp"
#include "xmalloc.hpp"

namespace {

// A close that failed: on Linux one that a signal interrupted (EINTR)
// has closed the descriptor all the same, and lost nothing.
bool close_failed(int fd) {
  return close(fd) < 0 && errno != EINTR;
}

// The closing steps of copy_reg: a failed close of a written file is an
// error of its own.
bool close_source(unique_fd source, const char *src_name, bool ok) {
  if (close_failed(source.release())) {
    error(0, errno, _("failed to close %s"), quoteaf(src_name));
    ok = false;
  }
  return ok;
}

bool close_both(unique_fd dest, unique_fd source, const char *src_name, const char *dst_name,
                bool ok) {
  if (close_failed(dest.release())) {
    error(0, errno, _("failed to close %s"), quoteaf(dst_name));
    ok = false;
  }
  return close_source(std::move(source), src_name, ok);
}

// Removes NAME (relative to DIR_FD) while it still is the file ST
// describes; prints nothing.
bool unlink_if_same(int dir_fd, const char *name, const struct stat &st) {
  struct stat now;
  return fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, st) &&
         unlinkat(dir_fd, name, 0) == 0;
}

} // namespace

bool open_source(const char *src_name, const struct cp_options *x, const struct stat *src_sb,
                 struct copy_source *opened) {
  opened->fd = -1;
  int open_flags = O_RDONLY | (x->dereference == DEREF_NEVER ? O_NOFOLLOW : 0);
  unique_fd source(open_safer(src_name, open_flags));
  if (!source) {
    error(0, errno, _("cannot open %s for reading"), quoteaf(src_name));
    return false;
  }
  if (fstat(source.get(), &opened->st) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(src_name));
    return close_source(std::move(source), src_name, false);
  }
  // The caller's decisions rest on SRC_SB; a different file now in its
  // place must not be copied under them.
  if (!same_inode(*src_sb, opened->st)) {
    error(0, 0, _("skipping file %s, as it was replaced while being copied"), quoteaf(src_name));
    return close_source(std::move(source), src_name, false);
  }
  opened->fd = source.release();
  return true;
}

namespace {

// The working state of one copy_reg call, handed from phase to phase.
// Each phase that fails has reported why, closes what is open (with
// close_source or close_both, which report a failed close) and returns
// false; errno then means nothing to the caller.
struct reg_copy {
  // The call's arguments (see copy_reg).
  const char *src_name;
  int dst_fd;
  const char *dst_rel;
  const char *dst_name;
  const struct cp_options *x;
  mode_t dst_mode;
  mode_t omitted_permissions;
  bool *new_dst;
  const struct stat *src_sb;
  bool *dst_created;
  struct copy_dest *dest_out;

  // The source's mode, less the set-id and sticky bits when the owner
  // could not be given.
  mode_t src_mode;
  // Cleared once a clone has given the destination its data.
  bool data_copy_required;
  // The source, open, and its status at open.
  unique_fd source;
  // A descriptor kept for the destination until it is created.
  unique_fd reserved;
  struct stat src_open_sb;
  // The new file that clone_ahead made, under its temporary name, or -1.
  int clone_fd = -1;
  char *clone_name = nullptr;
  // The destination, open, and its status once opened (sb).
  unique_fd dest{};
  struct stat sb = {};
  int dest_errno = 0;
  // The destination is a file this call created, and sb still shows its
  // mode: nothing here has changed it since.
  bool mode_as_created = false;
  // The file at DST_NAME is one this call created by that name.
  bool made_here = false;
  // The copy's buffer, freed when the call returns.
  std::unique_ptr<char, decltype(&free)> buf_alloc{nullptr, free};
  // False once a finishing step failed that does not end the call at once.
  bool return_val = true;
};

// Opening an existing destination (*new_dst false) for writing, truncated
// when the data is to be copied, and relabelling it.  When it cannot be
// opened and unlink_dest_after_failed_open asks for it, removes the name
// instead ("removed %s" when verbose), sets *new_dst and the creation
// context for the new file.  Leaves dest and dest_errno for
// create_destination.  False after the failed relabelling that must not
// fail, "cannot remove %s", or a context failure, with what was open
// closed.
bool open_existing_destination(reg_copy &r) {
  const struct cp_options *x = r.x;
  int flags = O_WRONLY | O_CLOEXEC | (r.data_copy_required ? O_TRUNC : 0);
  r.dest.reset(openat_safer(r.dst_fd, r.dst_rel, flags));
  r.dest_errno = errno;

  if ((x->set_security_context || x->preserve_security_context) && r.dest) {
    if (!set_file_security_ctx(r.dst_name, x->preserve_security_context, false, x) &&
        x->require_preserve_context)
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  }

  if (!r.dest && x->unlink_dest_after_failed_open) {
    if (unlinkat(r.dst_fd, r.dst_rel, 0) != 0) {
      error(0, errno, _("cannot remove %s"), quoteaf(r.dst_name));
      return close_source(std::move(r.source), r.src_name, false);
    }
    if (x->verbose)
      announce_removed(r.dst_name);
    *r.new_dst = true;
    if (x->set_security_context &&
        !set_process_security_ctx(r.src_name, r.dst_name, r.dst_mode, true, x))
      return close_source(std::move(r.source), r.src_name, false);
  }
  return true;
}

// Putting the new file that clone_ahead made (clone_fd, which already
// holds the data) at DST_NAME, where the old file was backed up or
// removed: a rename that replaces nothing, as the exclusive create would
// not.  Then its mode, as the create would have given it, and its context.
// Sets dest, made_here (and *dst_created), and clears data_copy_required.
// False after "cannot create regular file %s", with the file removed, or a
// context failure that must not be, with what was open closed; nothing
// else fails.
bool place_clone(reg_copy &r) {
  const struct cp_options *x = r.x;
  unique_fd made(std::exchange(r.clone_fd, -1));
  std::unique_ptr<char, decltype(&free)> temp(std::exchange(r.clone_name, nullptr), free);
  if (!*r.new_dst || renameat2(r.dst_fd, temp.get(), r.dst_fd, r.dst_rel, RENAME_NOREPLACE) != 0) {
    int err = *r.new_dst ? errno : EEXIST;
    (void)unlinkat(r.dst_fd, temp.get(), 0);
    report_create_failure(err, r.dst_name);
    return close_source(std::move(r.source), r.src_name, false);
  }
  r.dest = std::move(made);
  r.made_here = true;
  if (r.dst_created)
    *r.dst_created = true;
  r.data_copy_required = false;
  mode_t mode = r.dst_mode & ~r.omitted_permissions & ~cached_umask();
  if (mode != (S_IRUSR | S_IWUSR))
    (void)fchmod(r.dest.get(), mode);
  r.mode_as_created = true;
  if ((x->set_security_context || x->preserve_security_context) &&
      !set_file_security_ctx(r.dst_name, x->preserve_security_context, false, x) &&
      x->require_preserve_context)
    return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  return true;
}

// Creating the destination where *new_dst says there is none (or taking
// the caller's file from dest_out->into), not through a dangling symbolic
// link unless open_dangling_dest_symlink says so; a destination that
// vanished after it was examined is created afresh.  Then its status into
// sb.  Sets dest, mode_as_created, made_here (and *dst_created); clears
// omitted_permissions for a file that existed.  False after "not writing
// through dangling symlink %s", "cannot create regular file %s" or "cannot
// fstat %s", with what was open closed.
bool create_destination(reg_copy &r) {
  const struct cp_options *x = r.x;
  if (0 <= r.clone_fd && !place_clone(r))
    return false;
  while (true) {
    // The clone put in place is the new file.
    if (r.made_here)
      break;
    if (*r.new_dst) {
      int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      int into = r.dest_out ? std::exchange(r.dest_out->into, -1) : -1;
      // The descriptor kept for this file goes back just before it is made.
      r.reserved.reset();
      r.dest.reset(0 <= into ? into
                             : openat_safer(r.dst_fd, r.dst_rel, flags,
                                            r.dst_mode & ~r.omitted_permissions));
      r.dest_errno = errno;
      r.mode_as_created = static_cast<bool>(r.dest);
      r.made_here = r.dest && into < 0;
      if (r.made_here && r.dst_created)
        *r.dst_created = true;

      // A symbolic link in the destination's place that points nowhere:
      // writing through it would create a file elsewhere.
      struct stat dangling_link_sb;
      if (!r.dest && r.dest_errno == EEXIST && !x->move_mode &&
          fstatat(r.dst_fd, r.dst_rel, &dangling_link_sb, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(dangling_link_sb.st_mode)) {
        if (x->open_dangling_dest_symlink) {
          r.dest.reset(openat_safer(r.dst_fd, r.dst_rel, O_WRONLY | O_CREAT | O_CLOEXEC,
                                    r.dst_mode & ~r.omitted_permissions));
          r.dest_errno = errno;
        } else {
          error(0, 0, _("not writing through dangling symlink %s"), quoteaf(r.dst_name));
          return close_source(std::move(r.source), r.src_name, false);
        }
      }

      // "dir/" names a directory that cannot be a regular file.
      size_t len = strlen(r.dst_name);
      if (!r.dest && r.dest_errno == EISDIR && len && r.dst_name[len - 1] == '/')
        r.dest_errno = ENOTDIR;
    } else {
      r.omitted_permissions = 0;
    }

    if (r.dest)
      break;
    // The destination vanished after it was examined: create it afresh.
    if (r.dest_errno == ENOENT && !*r.new_dst && !x->move_mode) {
      *r.new_dst = true;
      continue;
    }
    report_create_failure(r.dest_errno, r.dst_name);
    return close_source(std::move(r.source), r.src_name, false);
  }

  if (fstat(r.dest.get(), &r.sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quoteaf(r.dst_name));
    return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  }
  return true;
}

// Cloning the data, where it is to be copied and reflink_mode allows: a
// clone clears data_copy_required.  False after a clone that reflink_mode
// requires failed (reported by clone_step), with the empty file made for
// it removed while the name still shows it (*dst_created cleared), and
// both closed.
bool clone_data(reg_copy &r) {
  if (!r.data_copy_required)
    return true;
  switch (clone_step(r.dest.get(), &r.sb, r.source.get(), &r.src_open_sb, r.x->reflink_mode,
                     r.src_name, r.dst_name)) {
  case clone_outcome::cloned:
    r.data_copy_required = false;
    break;
  case clone_outcome::failed:
    // The empty file made for the clone is no copy of anything: it goes,
    // while the name still shows it, and the caller's backup (if any)
    // comes back to a free name.
    if (r.made_here && unlink_if_same(r.dst_fd, r.dst_rel, r.sb) && r.dst_created)
      *r.dst_created = false;
    return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  case clone_outcome::refused:
    break;
  }
  return true;
}

// The size of the copy's buffer: the destination's preferred I/O size;
// without holes to look for (MAKE_HOLES false), a larger one that suits
// both files, cut down to what a small regular source needs.
size_t copy_buffer_size(const reg_copy &r, size_t buf_alignment, bool make_holes) {
  size_t buf_size = io_blksize(r.sb);
  // Without holes to look for, a larger buffer that suits both files costs
  // fewer system calls.
  if (!make_holes) {
    size_t blcm_max = static_cast<size_t>(off_max) - buf_alignment;
    size_t blcm = buffer_lcm(io_blksize(r.src_open_sb), buf_size, blcm_max);
    if (S_ISREG(r.src_open_sb.st_mode) && r.src_open_sb.st_size < static_cast<off_t>(buf_size))
      buf_size = r.src_open_sb.st_size + 1;
    buf_size += blcm - 1;
    buf_size -= buf_size % blcm;
    if (buf_size == 0 || blcm_max < buf_size)
      buf_size = blcm;
  }
  return buf_size;
}

// Copying the data, where data_copy_required still says so: a sparse
// source by its extent map, else by where lseek finds data, else (and for
// every other source) by reading it all, leaving holes as sparse_mode
// says.  Allocates buf_alloc.  False after a failure of the copy (reported
// by it) or "failed to extend %s", with both closed.
bool copy_data(reg_copy &r) {
  if (!r.data_copy_required)
    return true;
  const struct cp_options *x = r.x;
  const struct stat &src_open_sb = r.src_open_sb;
  size_t buf_alignment = getpagesize();
  size_t hole_size = st_blksize_usable(r.sb);

  bool sparse_src = is_probably_sparse(&src_open_sb);
  bool make_holes = false;
  if (S_ISREG(r.sb.st_mode)) {
    if (x->sparse_mode == SPARSE_ALWAYS)
      make_holes = true;
    if (x->sparse_mode == SPARSE_AUTO && sparse_src)
      make_holes = true;
  }
  size_t buf_size = copy_buffer_size(r, buf_alignment, make_holes);

  // A source that fits in the buffer is read at once: there is no
  // sequence of reads to advise on.
  if (!(S_ISREG(src_open_sb.st_mode) && src_open_sb.st_size < static_cast<off_t>(buf_size)))
    fdadvise(r.source.get(), 0, 0, FADVISE_SEQUENTIAL);

  r.buf_alloc.reset(static_cast<char *>(xmalloc(buf_size + buf_alignment)));
  char *buf = static_cast<char *>(ptr_align(r.buf_alloc.get(), buf_alignment));

  // A sparse source is copied by its extent map, else by where lseek finds
  // data, else by reading it all and looking for zeros.
  bool normal_copy_required = true;
  if (sparse_src) {
    enum Sparse_type mode = make_holes ? x->sparse_mode : SPARSE_NEVER;
    bool copied =
        extent_copy(r.source.get(), r.dest.get(), buf, buf_size, hole_size, src_open_sb.st_size,
                    mode, r.src_name, r.dst_name, &normal_copy_required);
    if (!copied && normal_copy_required)
      copied = lseek_copy(r.source.get(), r.dest.get(), buf, buf_size, hole_size, &src_open_sb,
                          mode, r.src_name, r.dst_name, &normal_copy_required);
    if (copied)
      normal_copy_required = false;
    else if (!normal_copy_required)
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
  }

  if (normal_copy_required) {
    off_t n_read;
    bool wrote_hole_at_eof;
    if (!sparse_copy(r.source.get(), r.dest.get(), buf, buf_size, make_holes ? hole_size : 0,
                     x->sparse_mode == SPARSE_ALWAYS, r.src_name, r.dst_name, UINTMAX_MAX, &n_read,
                     &wrote_hole_at_eof))
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    if (wrote_hole_at_eof && ftruncate(r.dest.get(), n_read) < 0) {
      error(0, errno, _("failed to extend %s"), quoteaf(r.dst_name));
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    }
  }
  return true;
}

// Finishing the open destination: times, owner, extended attributes and
// permissions as X says, all through its descriptor.  A failure that
// ends the call at once ("preserving times for %s" when required, or
// set_owner's) closes both and returns false; the others ("preserving
// permissions for %s", the permission layer's and copy_attr's, each only
// where required) clear return_val and return true.
bool finish_regular(reg_copy &r) {
  const struct cp_options *x = r.x;
  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {get_stat_atime(r.src_sb), get_stat_mtime(r.src_sb)};
    if (fdutimens(r.dest.get(), r.dst_name, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quoteaf(r.dst_name));
      if (x->require_preserve)
        return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    }
  }

  if (x->preserve_ownership && !same_owner_and_group(*r.src_sb, r.sb)) {
    switch (set_owner(x, r.dst_name, r.dest.get(), r.src_sb, *r.new_dst, &r.sb)) {
    case SET_OWNER_FAILED:
      return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, false);
    case SET_OWNER_TOLERATED:
      r.src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
      break;
    }
  }

  if (x->preserve_xattr) {
    bool access_changed = false;
    if (!(r.sb.st_mode & S_IWUSR) && geteuid() != 0)
      access_changed = chmod_or_fchmod(r.dst_name, r.dest.get(), S_IRUSR | S_IWUSR) == 0;
    if (!copy_attr(r.src_name, r.source.get(), r.dst_name, r.dest.get(), x) &&
        x->require_preserve_xattr)
      r.return_val = false;
    if (access_changed) {
      (void)chmod_or_fchmod(r.dst_name, r.dest.get(), r.dst_mode & ~r.omitted_permissions);
      r.mode_as_created = false;
    }
  }

  set_author(r.dst_name, r.dest.get(), r.src_sb);

  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(r.src_name, r.source.get(), r.dst_name, r.dest.get(), r.src_mode) != 0 &&
        x->require_preserve)
      r.return_val = false;
  } else if (x->set_mode) {
    // A file created here already has the mode asked for, unless the
    // create left bits out (special bits, omitted permissions) or the
    // umask or the directory's default ACL took some: only then is there
    // anything to set.
    bool has_mode = r.mode_as_created && (r.sb.st_mode & CHMOD_MODE_BITS) == x->mode;
    if (!has_mode && set_acl(r.dst_name, r.dest.get(), x->mode) != 0)
      r.return_val = false;
  } else if (x->explicit_no_preserve_mode && *r.new_dst) {
    if (set_acl(r.dst_name, r.dest.get(), MODE_RW_UGO & ~cached_umask()) != 0)
      r.return_val = false;
  } else if (r.omitted_permissions) {
    r.omitted_permissions &= ~cached_umask();
    if (r.omitted_permissions && chmod_or_fchmod(r.dst_name, r.dest.get(), r.dst_mode) != 0) {
      error(0, errno, _("preserving permissions for %s"), quoteaf(r.dst_name));
      if (x->require_preserve)
        r.return_val = false;
    }
  }
  return true;
}

// The end of a copy_reg call that got this far: the destination's
// descriptor goes to the caller that asked for it (on success, once the
// source is closed), or is closed with the source.  The call's result.
bool hand_over_or_close(reg_copy &r) {
  if (r.dest_out && r.return_val) {
    // The caller goes on with the file through its descriptor, and closes
    // it.
    if (!close_source(std::move(r.source), r.src_name, true)) {
      (void)close(r.dest.release());
      return false;
    }
    r.dest_out->fd = r.dest.release();
    r.dest_out->st = r.sb;
    return true;
  }
  return close_both(std::move(r.dest), std::move(r.source), r.src_name, r.dst_name, r.return_val);
}

} // namespace

bool copy_reg(const char *src_name, int dst_dirfd, const char *dst_relname, const char *dst_name,
              const struct cp_options *x, mode_t dst_mode, mode_t omitted_permissions,
              bool *new_dst, const struct stat *src_sb, bool *dst_created,
              struct copy_dest *dest_out, struct copy_source *opened) {
  if (dst_created)
    *dst_created = false;
  if (dest_out)
    dest_out->fd = -1;

  struct copy_source here;
  if (!opened) {
    if (!open_source(src_name, x, src_sb, &here))
      return false;
    opened = &here;
  }
  reg_copy r{.src_name = src_name,
             .dst_fd = dst_dirfd,
             .dst_rel = dst_relname,
             .dst_name = dst_name,
             .x = x,
             .dst_mode = dst_mode,
             .omitted_permissions = omitted_permissions,
             .new_dst = new_dst,
             .src_sb = src_sb,
             .dst_created = dst_created,
             .dest_out = dest_out,
             .src_mode = src_sb->st_mode,
             .data_copy_required = x->data_copy_required,
             .source = unique_fd(std::exchange(opened->fd, -1)),
             .reserved = unique_fd(std::exchange(opened->reserved, -1)),
             .src_open_sb = opened->st,
             .clone_fd = std::exchange(opened->clone_fd, -1),
             .clone_name = std::exchange(opened->clone_name, nullptr)};

  if (!*new_dst && !open_existing_destination(r))
    return false;
  if (!create_destination(r) || !clone_data(r) || !copy_data(r) || !finish_regular(r))
    return false;
  return hand_over_or_close(r);
}
