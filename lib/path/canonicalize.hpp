// Canonical absolute file names.
//
// canonicalize_filename_mode(NAME, MODE) returns, in new memory the caller
// frees, the absolute name of NAME (relative names are taken against the
// working directory) without ".", ".." or empty components, repeated or
// trailing slashes and, unless MODE has CAN_NOLINKS, symbolic links.  The
// low two bits of MODE say which components must exist; on failure it
// returns null with errno: EINVAL for mode 3 or a null NAME, ENOENT for an
// empty one, the stat error of a component that must exist, ELOOP for a
// link loop or a name that needs more than 40 links (as for the kernel),
// ENOTDIR for a non-directory followed by more name, getcwd's
// error when the working directory is unavailable.  Running out of memory
// ends the process.
//
//   //a//b/ ⇒ /a/b    /../.. ⇒ /    a/../b in /x (CAN_MISSING) ⇒ /x/b
#pragma once

enum canonicalize_mode_t {
  // Every component must exist.
  CAN_EXISTING = 0,
  // Every component but the last must exist.
  CAN_ALL_BUT_LAST = 1,
  // No component need exist; unreadable or looping links stay as they are.
  CAN_MISSING = 2,
  // Flag: resolve no symbolic link; follow links only to check existence.
  CAN_NOLINKS = 4
};
constexpr int CAN_MODE_MASK = CAN_EXISTING | CAN_ALL_BUT_LAST | CAN_MISSING;

[[nodiscard]] char *canonicalize_filename_mode(const char *name, canonicalize_mode_t can_mode);
