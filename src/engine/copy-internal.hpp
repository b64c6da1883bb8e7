// The per-file worker behind copy, and the state its phases share with the
// creating phases of copy-create.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "copy-dir.hpp"
#include "copy-reg.hpp"
#include "copy.hpp"

// The per-file worker behind copy: examines source and destination, then
// creates the destination by the source's type and gives it its
// attributes.  PARENT is the status of the source's directory in a
// recursive copy (null at the top), ANCESTORS the directories being copied
// above it; either may be null.  NEW_DST as for copy.  True on success or a
// skip that counts as one.  COPY_INTO_SELF must not be null: it is always
// written: false first, true when the copy was refused because it would
// copy a directory into itself or move it into its own subdirectory.
// FIRST_DIR_CREATED_PER_COMMAND_LINE_ARG must not be null: a directory's
// copy reads it and may set it.  RENAME_SUCCEEDED may be null; in move mode
// it is set when the source has been moved or its move counts as done.
// DEST, when given, receives the new regular file's descriptor (see
// copy_dest).
[[nodiscard]] bool copy_internal(const char *src_name, int dst_dirfd, const char *dst_relname,
                                 const char *dst_name, bool new_dst, const struct stat *parent,
                                 struct dir_list *ancestors, const struct cp_options *x,
                                 bool command_line_arg,
                                 bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                                 bool *rename_succeeded, struct copy_dest *dest = nullptr);

// How a phase of copy_internal ends: the next phase runs (go_on); the call
// ends now with true (done) or false (failed, after a diagnostic); or the
// call fails through the undo path (undo), which takes back what this call
// did before the destination was made.  Every failure is reported where it
// happens, so no phase leaves errno for the driver to read.
enum class phase { go_on, done, failed, undo };

// The working state of one copy_internal call, handed from phase to phase.
struct copy_state {
  // The call's arguments (see copy_internal).
  const char *src_name;
  int dst_fd;
  const char *dst_rel;
  const char *dst_name;
  const struct stat *parent;
  struct dir_list *ancestors;
  const struct cp_options *x;
  bool command_line_arg;
  bool *first_dir_created_per_command_line_arg;
  bool *copy_into_self;
  bool *rename_succeeded;
  struct copy_dest *dest;
  // The destination is known not to exist: the argument at first, set when
  // the destination was found missing, moved aside or removed.
  bool new_dst;
  // Starts as x->rename_errno; in move mode the first rename's outcome;
  // EEXIST once the destination is known to exist.
  int rename_errno;

  // The source's status, all zero when it was not taken (have_src_sb
  // false: nothing may then use it), and its mode.
  struct stat src_sb = {};
  bool have_src_sb = false;
  mode_t src_mode = 0;
  // The existing destination's status; have_dst_lstat says it was taken
  // without following a final symbolic link.
  struct stat dst_sb = {};
  bool have_dst_lstat = false;
  // Whether this file's symbolic link is followed.
  bool dereference = false;
  // The backup's name as messages show it (beside DST_NAME), for the
  // verbose lines and the undo path, and relative to dst_fd; both freed by
  // the driver.
  char *dst_backup = nullptr;
  char *dst_backup_rel = nullptr;
  // Whether the file now at DST_NAME is one this call created: only that
  // one may be replaced by the un-backup.
  bool dst_created = false;
  // The source, when it is opened before the destination is backed up or
  // removed; closed by the driver unless copy_reg takes it over.
  struct copy_source source = {-1, {}};
  // An earlier copy of the same source in this run, which the destination
  // becomes a hard link to.
  char *earlier_file = nullptr;
  // The creation mode, the bits left out of it until owner and mode are
  // final, and the mode to restore at the end (restore_dst_mode).
  mode_t dst_mode_bits = 0;
  mode_t omitted_permissions = 0;
  mode_t dst_mode = 0;
  bool restore_dst_mode = false;
  // The result of a directory's entries; true for everything else.
  bool delayed_ok = true;
  bool copied_as_regular = false;
  bool dest_is_symlink = false;
};
