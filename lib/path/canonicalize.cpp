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

// One call's work besides the result: the name being resolved (the
// caller's, or extra_buf once a link's target has been spliced in), where
// its current component ends, and the bookkeeping of the links followed.
struct resolution {
  bool logical;        // CAN_NOLINKS: links are not expanded
  int mode;            // CAN_EXISTING, CAN_ALL_BUT_LAST or CAN_MISSING
  const char *name;    // the whole name being resolved now
  const char *end;     // the end of the current component in name
  result_name r;
  char *extra_buf = nullptr; // a link's target followed by the rest
  size_t extra_len = 0;      // extra_buf's size; 0 while there is none
  Hash_table *ht = nullptr;  // the links met, made on first use
  int links_followed = 0;
  int saved_errno = 0; // the failure to report, once a step fails
};

// What a step decided about the component just appended.
enum class step {
  next_component, // go on with the rest of the name
  fail,           // stop: the name does not resolve, saved_errno says why
};

// Starts the result for NAME: "/" for an absolute name, the working
// directory otherwise, in a buffer of at least growth_step bytes (or the
// working directory's own size, which the first append grows).  Returns
// false with errno when the working directory cannot be had; R then owns
// nothing.
bool start_result(const char *name, result_name &r) {
  if (name[0] == '/') {
    r.rname = static_cast<char *>(xmalloc(growth_step));
    r.limit = r.rname + growth_step;
    r.dest = r.rname;
    *r.dest++ = '/';
    return true;
  }
  r.rname = xgetcwd();
  if (!r.rname)
    return false;
  size_t len = strlen(r.rname);
  if (len < growth_step) {
    r.rname = static_cast<char *>(xrealloc(r.rname, growth_step));
    r.limit = r.rname + growth_step;
  } else {
    // The first append grows the buffer.
    r.limit = r.rname + len;
  }
  r.dest = r.rname + len;
  return true;
}

// Puts TARGET, a link's contents, in front of the rest of the name (from
// S.end) in extra_buf, growing it as needed, and makes that the name being
// resolved, with S.end at its start.  TARGET stays the caller's.
void splice_target(resolution &s, const char *target) {
  size_t n = strlen(target);
  size_t rest = strlen(s.end);
  if (!s.extra_len) {
    s.extra_len = n + rest + 1 > growth_step ? n + rest + 1 : growth_step;
    s.extra_buf = static_cast<char *>(xmalloc(s.extra_len));
  } else if (n + rest + 1 > s.extra_len) {
    // The rest may lie in extra_buf itself, which realloc may move.
    bool rest_in_extra = s.name == s.extra_buf;
    size_t end_offset = rest_in_extra ? s.end - s.extra_buf : 0;
    s.extra_len = n + rest + 1;
    s.extra_buf = static_cast<char *>(xrealloc(s.extra_buf, s.extra_len));
    if (rest_in_extra)
      s.end = s.extra_buf + end_offset;
  }

  // The rest first, since it may overlap where the target goes.
  memmove(&s.extra_buf[n], s.end, rest + 1);
  memcpy(s.extra_buf, target, n);
  s.name = s.end = s.extra_buf;
}

// The component just appended is the symbolic link ST describes: expands
// it, unless too many links were followed or this one was met before with
// the same name (ELOOP), or its contents cannot be read (the reading
// error).  CAN_MISSING keeps such a link unexpanded, except when memory
// ran out.  An expanded link is dropped from the result, which restarts at
// the root for an absolute target.
step expand_link(resolution &s, const struct stat &st) {
  if (s.links_followed == max_links_followed || seen_triple(&s.ht, s.name, &st)) {
    if (s.mode == CAN_MISSING)
      return step::next_component; // the link stays unexpanded
    s.saved_errno = ELOOP;
    return step::fail;
  }

  char *target = areadlink_with_size(s.r.rname, st.st_size);
  if (!target) {
    if (s.mode == CAN_MISSING && errno != ENOMEM)
      return step::next_component;
    s.saved_errno = errno;
    return step::fail;
  }

  s.links_followed++;
  splice_target(s, target);
  if (target[0] == '/')
    s.r.dest = s.r.rname + 1; // an absolute target restarts at the root
  else
    s.r.drop_last(); // a relative one is resolved from the link's directory
  free(target);
  return step::next_component;
}

// Looks at the component just appended to the result (one status call,
// through links with CAN_NOLINKS, none at all with CAN_NOLINKS and
// CAN_MISSING) and decides by the mode: a missing file fails CAN_EXISTING,
// and CAN_ALL_BUT_LAST unless it is the last component and missing
// (ENOENT); a link is expanded; a file that is no directory fails with
// ENOTDIR when components follow, except under CAN_MISSING.
step check_component(resolution &s) {
  struct stat st;
  if (s.logical && s.mode == CAN_MISSING)
    return step::next_component; // no status: neither a link nor a directory
  if ((s.logical ? stat(s.r.rname, &st) : lstat(s.r.rname, &st)) != 0) {
    s.saved_errno = errno;
    if (s.mode == CAN_EXISTING)
      return step::fail;
    if (s.mode == CAN_ALL_BUT_LAST && (s.end[strspn(s.end, "/")] || s.saved_errno != ENOENT))
      return step::fail;
    return step::next_component; // kept as neither a link nor a directory
  }

  if (S_ISLNK(st.st_mode))
    return expand_link(s, st);
  if (!S_ISDIR(st.st_mode) && *s.end && s.mode != CAN_MISSING) {
    s.saved_errno = ENOTDIR;
    return step::fail;
  }
  return step::next_component;
}

// Ends a resolution that succeeded: drops a trailing slash (the root
// keeps its own), fits the buffer to the result and releases the rest.
// Returns the result, which the caller owns.
char *finish_result(resolution &s) {
  result_name &r = s.r;
  if (r.dest > r.rname + 1 && r.dest[-1] == '/')
    --r.dest;
  *r.dest = '\0';
  if (r.limit != r.dest + 1)
    r.rname = static_cast<char *>(xrealloc(r.rname, r.dest - r.rname + 1));
  free(s.extra_buf);
  if (s.ht)
    hash_free(s.ht);
  return r.rname;
}

// Ends a resolution that failed: releases everything and returns null with
// errno set to saved_errno.
char *discard_result(resolution &s) {
  free(s.extra_buf);
  free(s.r.rname);
  if (s.ht)
    hash_free(s.ht);
  errno = s.saved_errno;
  return nullptr;
}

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

  resolution s{logical, mode, name, name, {}};
  if (!start_result(name, s.r))
    return nullptr;

  for (const char *start = s.name; *start; start = s.end) {
    while (*start == '/')
      ++start;
    for (s.end = start; *s.end && *s.end != '/'; ++s.end)
      continue;
    size_t len = s.end - start;

    if (len == 0)
      break;
    if (len == 1 && start[0] == '.')
      continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      s.r.drop_last();
      continue;
    }

    s.r.append(start, len);
    if (check_component(s) == step::fail)
      return discard_result(s);
  }
  return finish_result(s);
}
