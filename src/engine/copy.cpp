// The copy engine's entry point and its options record.  See copy.hpp for
// the contract.
#include "copy.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "backupfile.hpp"
#include "copy-common.hpp"
#include "copy-internal.hpp"
#include "file-set.hpp"
#include "hash-triple.hpp"
#include "progname.hpp"
#include "system.hpp"
#include "xmalloc.hpp"

// The names of the current copy call, for the diagnostics about copying a
// directory into itself.
char const *top_level_src_name;
char const *top_level_dst_name;

void cp_options_default(struct cp_options *x) {
  *x = cp_options{};
  bool privileged = geteuid() == 0;
  x->chown_privileges = x->owner_privileges = privileged;
  x->rename_errno = -1;
}

// The record may hold any 32-bit number in its backup_type field, so the
// test reads the number itself rather than the enumeration.
static bool valid_backup_type(const enum backup_type *t) {
  unsigned int value;
  static_assert(sizeof value == sizeof *t);
  memcpy(&value, t, sizeof value);
  return value <= numbered_backups;
}
static bool valid_sparse_mode(enum Sparse_type m) {
  return m == SPARSE_NEVER || m == SPARSE_AUTO || m == SPARSE_ALWAYS;
}
static bool valid_reflink_mode(enum Reflink_type m) {
  return m == REFLINK_NEVER || m == REFLINK_AUTO || m == REFLINK_ALWAYS;
}

void impossible_state(const char *condition, const char *file, unsigned int line,
                      const char *function) {
  fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n",
          program_name ? program_name : program_invocation_name, file, line, function, condition);
  abort();
}

bool valid_options(const struct cp_options *co) {
  REQUIRE(co != nullptr, "co != NULL");
  REQUIRE(valid_backup_type(&co->backup_type), "VALID_BACKUP_TYPE (co->backup_type)");
  REQUIRE(valid_sparse_mode(co->sparse_mode), "VALID_SPARSE_MODE (co->sparse_mode)");
  REQUIRE(valid_reflink_mode(co->reflink_mode), "VALID_REFLINK_MODE (co->reflink_mode)");
  REQUIRE(!(co->hard_link && co->symbolic_link), "!(co->hard_link && co->symbolic_link)");
  REQUIRE(!(co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO),
          "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)");
  return true;
}

bool copy(const char *src_name, int dst_dirfd, const char *dst_relname, const char *dst_name,
          bool new_dst, const struct cp_options *options, bool *copy_into_self,
          bool *rename_succeeded, struct copy_dest *dest) {
  REQUIRE(valid_options(options), "valid_options (options)");
  top_level_src_name = src_name;
  top_level_dst_name = dst_name;
  bool first_dir_created_per_command_line_arg = false;
  return copy_internal(src_name, dst_dirfd, dst_relname, dst_name, new_dst, nullptr, nullptr,
                       options, true, &first_dir_created_per_command_line_arg, copy_into_self,
                       rename_succeeded, dest);
}

// The seen-file sets never go away, and a missing one would silently turn
// off the checks they serve, so failing to make one is fatal.
static Hash_table *new_seen_file_set(Hash_hasher hasher) {
  Hash_table *ht = hash_initialize(61, nullptr, hasher, triple_compare, triple_free);
  if (!ht)
    xalloc_die();
  return ht;
}

void dest_info_init(struct cp_options *x) {
  x->dest_info = new_seen_file_set(triple_hash);
}

void src_info_init(struct cp_options *x) {
  x->src_info = new_seen_file_set(triple_hash_no_name);
}

bool chown_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->chown_privileges;
}

bool owner_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->owner_privileges;
}

mode_t cached_umask(void) {
  static mode_t mask = static_cast<mode_t>(-1);
  if (mask == static_cast<mode_t>(-1)) {
    mask = umask(0);
    umask(mask);
  }
  return mask;
}
