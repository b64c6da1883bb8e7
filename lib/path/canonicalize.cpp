#include "canonicalize.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "areadlink-with-size.hpp"
#include "file-set.hpp"
#include "hash-triple.hpp"
#include "xgetcwd.hpp"
#include "xmalloc.hpp"

namespace {

// Buffers grow in steps of this size.
constexpr size_t growth_step = PATH_MAX;

// The most symbolic links one call expands, as many as the kernel follows
// in one lookup.  The seen-link set catches a loop that comes back to the
// same link with the same rest of the name; a link whose target runs
// through itself (a -> a/x) makes the rest longer on every turn and is
// caught here instead.
constexpr int max_links_followed = 40;

// Whether (FILENAME, inode, device of ST) was met before; records it if
// not.  The set is made on first use.
bool seen_triple(Hash_table **ht, const char *filename, const struct stat *st) {
  if (!*ht) {
    *ht = hash_initialize(7, nullptr, triple_hash, triple_compare_ino_str, triple_free);
    if (!*ht)
      xalloc_die();
  }
  if (seen_file(*ht, filename, st))
    return true;
  record_file(*ht, filename, st);
  return false;
}

// The result under construction: an absolute name from rname to dest, in a
// buffer that ends at limit.
struct result_name {
  char *rname;
  char *dest;
  char *limit;

  // Drops the last component, as ".." does; the root stays.
  //   /a/b ⇒ /a/   /a ⇒ /   / ⇒ /
  void drop_last() {
    if (dest > rname + 1)
      for (--dest; dest > rname && dest[-1] != '/'; --dest)
        continue;
  }

  // Appends "/" (unless the name ends in one) and the LEN bytes at START,
  // then a NUL, growing the buffer as needed.
  void append(const char *start, size_t len) {
    if (dest[-1] != '/')
      *dest++ = '/';
    if (dest + len >= limit) {
      size_t dest_offset = dest - rname;
      size_t new_size = (limit - rname) + (len + 1 > growth_step ? len + 1 : growth_step);
      // The slash may already stand at the old end: make room for the
      // component and its NUL after it in any case.
      if (new_size < dest_offset + len + 1)
        new_size = dest_offset + len + 1;
      rname = static_cast<char *>(xrealloc(rname, new_size));
      limit = rname + new_size;
      dest = rname + dest_offset;
    }
    memcpy(dest, start, len);
    dest += len;
    *dest = '\0';
  }
};

} // namespace

char *canonicalize_filename_mode(const char *name, canonicalize_mode_t can_mode) {
  bool logical = (can_mode & CAN_NOLINKS) != 0;
  int mode = can_mode & CAN_MODE_MASK;
  if (mode == CAN_MODE_MASK || !name) {
    errno = EINVAL;
    return nullptr;
  }
  if (!*name) {
    errno = ENOENT;
    return nullptr;
  }

  result_name r;
  if (name[0] == '/') {
    r.rname = static_cast<char *>(xmalloc(growth_step));
    r.limit = r.rname + growth_step;
    r.dest = r.rname;
    *r.dest++ = '/';
  } else {
    r.rname = xgetcwd();
    if (!r.rname)
      return nullptr;
    size_t len = strlen(r.rname);
    if (len < growth_step) {
      r.rname = static_cast<char *>(xrealloc(r.rname, growth_step));
      r.limit = r.rname + growth_step;
    } else {
      // The first append grows the buffer.
      r.limit = r.rname + len;
    }
    r.dest = r.rname + len;
  }

  char *extra_buf = nullptr;
  size_t extra_len = 0;
  Hash_table *ht = nullptr;
  int links_followed = 0;
  int saved_errno = 0;

  const char *end;
  for (const char *start = name; *start; start = end) {
    while (*start == '/')
      ++start;
    for (end = start; *end && *end != '/'; ++end)
      continue;
    size_t len = end - start;

    if (len == 0)
      break;
    if (len == 1 && start[0] == '.')
      continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      r.drop_last();
      continue;
    }

    r.append(start, len);

    struct stat st;
    if (logical && mode == CAN_MISSING)
      continue; // no status: neither a link nor a directory
    if ((logical ? stat(r.rname, &st) : lstat(r.rname, &st)) != 0) {
      saved_errno = errno;
      if (mode == CAN_EXISTING)
        goto error;
      if (mode == CAN_ALL_BUT_LAST && (end[strspn(end, "/")] || saved_errno != ENOENT))
        goto error;
      continue; // kept as neither a link nor a directory
    }

    if (S_ISLNK(st.st_mode)) {
      if (links_followed == max_links_followed || seen_triple(&ht, name, &st)) {
        if (mode == CAN_MISSING)
          continue; // the link stays unexpanded
        saved_errno = ELOOP;
        goto error;
      }

      char *target = areadlink_with_size(r.rname, st.st_size);
      if (!target) {
        if (mode == CAN_MISSING && errno != ENOMEM)
          continue;
        saved_errno = errno;
        goto error;
      }

      links_followed++;
      size_t n = strlen(target);
      size_t rest = strlen(end);
      if (!extra_len) {
        extra_len = n + rest + 1 > growth_step ? n + rest + 1 : growth_step;
        extra_buf = static_cast<char *>(xmalloc(extra_len));
      } else if (n + rest + 1 > extra_len) {
        // The rest may lie in extra_buf itself, which realloc may move.
        bool rest_in_extra = name == extra_buf;
        size_t end_offset = rest_in_extra ? end - extra_buf : 0;
        extra_len = n + rest + 1;
        extra_buf = static_cast<char *>(xrealloc(extra_buf, extra_len));
        if (rest_in_extra)
          end = extra_buf + end_offset;
      }

      // The rest first, since it may overlap where the target goes.
      memmove(&extra_buf[n], end, rest + 1);
      memcpy(extra_buf, target, n);
      name = end = extra_buf;

      if (target[0] == '/')
        r.dest = r.rname + 1; // an absolute target restarts at the root
      else
        r.drop_last(); // a relative one is resolved from the link's directory
      free(target);
    } else if (!S_ISDIR(st.st_mode) && *end && mode != CAN_MISSING) {
      saved_errno = ENOTDIR;
      goto error;
    }
  }

  if (r.dest > r.rname + 1 && r.dest[-1] == '/')
    --r.dest;
  *r.dest = '\0';
  if (r.limit != r.dest + 1)
    r.rname = static_cast<char *>(xrealloc(r.rname, r.dest - r.rname + 1));
  free(extra_buf);
  if (ht)
    hash_free(ht);
  return r.rname;

error:
  free(extra_buf);
  free(r.rname);
  if (ht)
    hash_free(ht);
  errno = saved_errno;
  return nullptr;
}
