// The copy engine: copies one source file to one destination name under a
// single options record.
//
// A destination is an entry of a directory: the engine takes the
// directory's descriptor (DST_DIRFD, AT_FDCWD for the working directory),
// the name of the entry relative to it (DST_RELNAME), and the name the
// user gave (DST_NAME), which only messages, the seen-file sets and the
// security-context lookups use.  Every step on the destination (its
// status, the backup, the removal, the exclusive create) goes through the
// directory's descriptor, so that no directory above it can be swapped
// while the steps run.  FIXME: a few steps of branches the installer never
// takes (update-mode times, hard links, the times, owner and permissions of
// what is not a regular file, relabelling an existing destination) still go
// by DST_NAME, which must then name the same entry from the working
// directory.
//
// A front end fills a cp_options record (starting from cp_options_default),
// creates the source-to-destination map with hash_init (cp-hash.hpp), and
// calls copy once per operand.  copy returns true on success, including skips
// that count as success, and false after at least one diagnostic was printed.
// The engine only reads the record.  The enumerator values are part of the
// record's contract: valid_options (copy-common.hpp) tests them.
//
// This header declares what the programs call; the engine's units
// (copy-*.hpp) declare what they share among themselves and with the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "backupfile.hpp"
#include "hash.hpp"

enum Dereference_symlink : unsigned int {
  DEREF_UNDEFINED = 1,
  // Examine sources with lstat and open regular sources with O_NOFOLLOW.
  DEREF_NEVER = 2,
  // Follow a symbolic link only when it is the top-level source.
  DEREF_COMMAND_LINE_ARGUMENTS = 3,
  // Follow every symbolic link.
  DEREF_ALWAYS = 4
};

enum Interactive : unsigned int {
  I_ALWAYS_YES = 1,
  I_ALWAYS_NO = 2,
  I_ASK_USER = 3,
  I_UNSPECIFIED = 4
};

enum Sparse_type : unsigned int {
  SPARSE_UNUSED = 0,
  SPARSE_NEVER = 1,
  SPARSE_AUTO = 2,
  SPARSE_ALWAYS = 3
};

enum Reflink_type : unsigned int { REFLINK_NEVER = 0, REFLINK_AUTO = 1, REFLINK_ALWAYS = 2 };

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

// The regular file a copy made, handed back to a caller that asks for it
// (the optional last argument of copy, copy_internal and copy_reg), so that
// the caller can go on changing that very file through its descriptor
// instead of looking its name up again, which anyone who can write to the
// directory can re-point in the meantime.
//
// The engine sets FD to -1 on entry.  When the call returns true and the
// engine copied the data of a regular file (a regular source, or any
// source copied as one), FD is the descriptor it wrote through: the file
// it created at, or opened as, the destination name, open for writing and
// close-on-exec, with its data and the engine's own attribute steps done.
// From then on the caller owns it and must close it, checking the result
// (a close can report a lost write).  FD stays -1 when nothing regular was
// written: a directory, link, special file or symbolic link made, a move
// done by rename, a hard link to an earlier copy, a skip that counts as
// success, and every false return (the engine then has closed it).
//
// ST is the descriptor's fstat taken when the file was opened, before its
// data: its device, inode and type are the file's own, and its owner,
// group and mode those the file had then (as the file system gave them:
// not necessarily the caller's ids).
//
// INTO lets the caller supply the file to write: a regular file it has
// created and opened for writing elsewhere (under a temporary name), for
// a copy with NEW_DST that is to fill it instead of creating
// DST_NAME, which then only names the file in messages.  The engine takes
// the descriptor over when it gets to the creation step, setting INTO to
// -1: it is then FD on success and closed on failure.  INTO is still the
// caller's to close when the copy failed before that step.
struct copy_dest {
  int fd;
  struct stat st;
  int into = -1;
};

// Sets every field to zero, false or null; then both privilege flags to
// whether the effective user id is 0, and rename_errno to -1.
void cp_options_default(struct cp_options *x);

// Copies SRC_NAME to the entry DST_RELNAME of the directory DST_DIRFD,
// called DST_NAME in messages.  NEW_DST says the destination is known not
// to exist (the engine then neither examines, backs up nor removes it).
// COPY_INTO_SELF must not be null: it is always written: false first, true
// when the copy was refused because it would copy a directory into itself
// or move it into its own subdirectory.  RENAME_SUCCEEDED, used in move
// mode only, may be null.  DEST, when given, receives the new regular
// file's descriptor (see copy_dest).
[[nodiscard]] bool copy(const char *src_name, int dst_dirfd, const char *dst_relname,
                        const char *dst_name, bool new_dst, const struct cp_options *options,
                        bool *copy_into_self, bool *rename_succeeded,
                        struct copy_dest *dest = nullptr);

// A new seen-file set of the destinations made (cp-hash.hpp) for the
// record; allocation failure is fatal.
void dest_info_init(struct cp_options *x);

// ---------------------------------------------------------------------------
// Names in messages (copy-checks.cpp).
// ---------------------------------------------------------------------------

// The name that messages give to REL, a name relative to the directory
// where DST_REL is (DST_NAME in messages): REL with DST_NAME's directory
// part in place of DST_REL's, in new storage.
//   dst_name /a/b/f, dst_rel f, rel f~ => /a/b/f~
[[nodiscard]] char *shown_beside(const char *dst_name, const char *dst_rel, const char *rel);

// ---------------------------------------------------------------------------
// Security contexts (copy-attr.cpp).
// ---------------------------------------------------------------------------

// ERR is ENOTSUP or ENODATA: a context failure that callers may ignore.
[[nodiscard]] bool ignorable_ctx_err(int err);

// A copy to a staged file, put in the destination's place later, has an
// interface of its own: copy-stage.hpp.
