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

// A copy_internal call's state for a top-level operand at its start: the
// source, the destination (DST_NAME, the entry DST_RELNAME of DST_DIRFD),
// the options and where the copy-into-self flag goes; a destination that
// may exist, no parent directory, nothing handed back.
[[nodiscard]] copy_state top_level_state(const char *src_name, int dst_dirfd,
                                         const char *dst_relname, const char *dst_name,
                                         const struct cp_options *x, bool *copy_into_self);

// The first phases of copy_internal, which the staged copy's checks
// (copy-stage.hpp) run too.
// Examining the source.  Needs the call's arguments.  In move mode first
// tries the rename that replaces nothing (unless the caller already tried
// one); then takes the source's status where anything below uses it,
// refuses a directory without recursion and skips a top-level source named
// twice.  Sets rename_errno, new_dst (and *rename_succeeded) in move mode,
// have_src_sb, src_sb, src_mode and dereference.  failed after "cannot stat
// %s" or "omitting directory %s"; done after "warning: source file %s
// specified more than once" (nothing copied).
phase examine_source(copy_state &s);
// Examining the destination, for a call whose destination may exist (new_dst
// false).  Takes its status, without following a final symbolic link
// wherever what replaces the destination (rather than writes through it)
// looks at the name itself; not at all for a move that is not to replace
// anything.  An existing destination sets dst_sb, have_dst_lstat and
// rename_errno (EEXIST); a missing one sets new_dst.  failed after "cannot
// stat %s".
phase stat_destination(copy_state &s);
// Checking an existing destination (rename_errno EEXIST, dst_sb its
// status): that it is not the source itself, update mode, the prompts and
// the replace rules.  done when nothing is to be done or the user declined
// (*rename_succeeded set where a move is skipped), failed after "%s and %s
// are the same file" or a message of skip_if_up_to_date or
// check_replace_rules; go_on when the destination is to be replaced.
phase check_destination(copy_state &s);
