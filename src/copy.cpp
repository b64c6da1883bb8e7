// The copy engine.  See copy.hpp for the contract.
#include "copy.hpp"

#include <cerrno>
#include <error.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hash-triple.hpp"
#include "quotearg.hpp"
#include "xmalloc.hpp"

// ---------------------------------------------------------------------------
// Options record, entry point and shared policy helpers.
// ---------------------------------------------------------------------------

// The names of the current copy call, for the diagnostics about copying a
// directory into itself.
static char const *top_level_src_name;
static char const *top_level_dst_name;

void cp_options_default(struct cp_options *x) {
  *x = cp_options{};
  bool privileged = geteuid() == 0;
  x->chown_privileges = x->owner_privileges = privileged;
  x->rename_errno = -1;
}

static bool valid_backup_type(enum backup_type t) {
  return t <= numbered_backups;
}
static bool valid_sparse_mode(enum Sparse_type m) {
  return m == SPARSE_NEVER || m == SPARSE_AUTO || m == SPARSE_ALWAYS;
}
static bool valid_reflink_mode(enum Reflink_type m) {
  return m == REFLINK_NEVER || m == REFLINK_AUTO || m == REFLINK_ALWAYS;
}

// An inconsistent record is a programming error in the caller, so these
// checks stay in release builds: the process ends as a failed assertion
// naming the condition.
// The C library's reporter behind assert, declared here because release
// builds (NDEBUG) do not declare it.
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;
#define REQUIRE(condition, text)                                                                   \
  do {                                                                                             \
    if (!(condition))                                                                              \
      __assert_fail(text, __FILE__, __LINE__, __func__);                                           \
  } while (0)

bool valid_options(const struct cp_options *co) {
  REQUIRE(co != nullptr, "co != NULL");
  REQUIRE(valid_backup_type(co->backup_type), "VALID_BACKUP_TYPE (co->backup_type)");
  REQUIRE(valid_sparse_mode(co->sparse_mode), "VALID_SPARSE_MODE (co->sparse_mode)");
  REQUIRE(valid_reflink_mode(co->reflink_mode), "VALID_REFLINK_MODE (co->reflink_mode)");
  REQUIRE(!(co->hard_link && co->symbolic_link), "!(co->hard_link && co->symbolic_link)");
  REQUIRE(!(co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO),
          "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)");
  return true;
}

bool copy(const char *src_name, const char *dst_name, bool nonexistent_dst,
          const struct cp_options *options, bool *copy_into_self, bool *rename_succeeded) {
  REQUIRE(valid_options(options), "valid_options (options)");
  top_level_src_name = src_name;
  top_level_dst_name = dst_name;
  (void)nonexistent_dst;
  (void)rename_succeeded;
  (void)top_level_src_name;
  (void)top_level_dst_name;
  *copy_into_self = false;
  // FIXME: the engine (copy_internal) is not built yet; until it is, say so
  // and fail, so that nothing counts as copied.
  error(0, 0, "copying %s to %s is not implemented yet",
        quotearg_n_style(0, shell_escape_always_quoting_style, src_name),
        quotearg_n_style(1, shell_escape_always_quoting_style, dst_name));
  return false;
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

// ---------------------------------------------------------------------------
// Destination checks: same file, overwrite, backup.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Creating the destination by file type.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Regular-file copy.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Ownership, permission and security-context transfer.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Recursive directory copy.
// ---------------------------------------------------------------------------
