// The copy engine: copies one source file to one destination name under a
// single options record.
//
// A front end fills a cp_options record (starting from cp_options_default),
// creates the source-to-destination map with hash_init (cp-hash.hpp), and
// calls copy once per operand.  copy returns true on success, including skips
// that count as success, and false after at least one diagnostic was printed.
// The engine only reads the record.  The enumerator values are part of the
// record's contract: valid_options tests them.
#pragma once

#include <sys/types.h>

#include "backupfile.hpp"
#include "hash.hpp"

enum Dereference_symlink {
  DEREF_UNDEFINED = 1,
  // Examine sources with lstat and open regular sources with O_NOFOLLOW.
  DEREF_NEVER = 2,
  // Follow a symbolic link only when it is the top-level source.
  DEREF_COMMAND_LINE_ARGUMENTS = 3,
  // Follow every symbolic link.
  DEREF_ALWAYS = 4
};

enum Interactive { I_ALWAYS_YES = 1, I_ALWAYS_NO = 2, I_ASK_USER = 3, I_UNSPECIFIED = 4 };

enum Sparse_type { SPARSE_UNUSED = 0, SPARSE_NEVER = 1, SPARSE_AUTO = 2, SPARSE_ALWAYS = 3 };

enum Reflink_type { REFLINK_NEVER = 0, REFLINK_AUTO = 1, REFLINK_ALWAYS = 2 };

struct cp_options {
  enum backup_type backup_type;
  enum Dereference_symlink dereference;
  enum Interactive interactive;
  enum Sparse_type sparse_mode;
  // Permission bits given to the destination when set_mode is true.
  mode_t mode;

  bool copy_as_regular;
  bool unlink_dest_before_opening;
  bool unlink_dest_after_failed_open;
  bool hard_link;
  bool move_mode;
  bool install_mode;
  bool chown_privileges;
  bool owner_privileges;
  bool one_file_system;
  bool preserve_ownership;
  bool preserve_mode;
  bool preserve_timestamps;
  bool explicit_no_preserve_mode;
  bool set_security_context;
  bool preserve_links;
  bool data_copy_required;
  bool require_preserve;
  bool preserve_security_context;
  bool require_preserve_context;
  bool preserve_xattr;
  bool require_preserve_xattr;
  bool reduce_diagnostics;
  bool recursive;
  bool set_mode;
  bool symbolic_link;
  bool update;
  bool verbose;
  bool stdin_tty;
  bool open_dangling_dest_symlink;
  bool last_file;

  // Outcome of a rename the caller already tried for this operand: negative
  // when none was tried, 0 when it succeeded, otherwise the error number.
  int rename_errno;

  enum Reflink_type reflink_mode;

  // Destination files created so far, or null: disables the "just-created"
  // checks.
  Hash_table *dest_info;
  // Top-level sources seen so far, or null: disables the "specified more
  // than once" check.
  Hash_table *src_info;
};

// Sets every field to zero, false or null; then both privilege flags to
// whether the effective user id is 0, and rename_errno to -1.
void cp_options_default(struct cp_options *x);

// True when the record is consistent; an inconsistent record is a
// programming error and ends the process as a failed assertion.
bool valid_options(const struct cp_options *co);

// Copies SRC_NAME to DST_NAME.  NONEXISTENT_DST says the destination is
// known not to exist.  *COPY_INTO_SELF is always written; RENAME_SUCCEEDED
// may be null.
[[nodiscard]] bool copy(const char *src_name, const char *dst_name, bool nonexistent_dst,
                        const struct cp_options *options, bool *copy_into_self,
                        bool *rename_succeeded);

// New seen-file sets for the record (cp-hash.hpp); allocation failure is
// fatal.
void dest_info_init(struct cp_options *x);
void src_info_init(struct cp_options *x);

// Whether the errno of a failed ownership (or permission) change may be
// ignored: EPERM or EINVAL without the privilege.  Call before anything can
// change errno.
[[nodiscard]] bool chown_failure_ok(const struct cp_options *x);
[[nodiscard]] bool owner_failure_ok(const struct cp_options *x);

// The process umask, read once and cached.
[[nodiscard]] mode_t cached_umask(void);
