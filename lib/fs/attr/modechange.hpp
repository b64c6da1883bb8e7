// Permission modes in the syntax of chmod: compiling and applying them.
//
// mode_compile turns an octal number ("755") or a comma-separated list of
// symbolic clauses ("u=rwx,go-w", "a=rX", "g=u") into a list of mode_change
// records ending with one whose flag is MODE_DONE; it returns null when the
// string is not a valid mode and never sets errno.  Every list returned here
// is one malloc'ed block that the caller frees with free(); allocation failure
// ends the process.  mode_adjust applies a list to a starting mode and never
// fails.  mode_create_from_ref returns null with errno from stat() when the
// reference file cannot be examined.
#pragma once

#include <sys/types.h>

// Values of mode_change::flag.
enum {
  MODE_DONE = 0,            // ends the list; the record's other fields are unset
  MODE_ORDINARY_CHANGE = 1, // value holds the bits themselves
  MODE_X_IF_ANY_X = 2,      // as ordinary, and 'X' adds execute where it applies
  MODE_COPY_EXISTING = 3,   // value selects the u, g or o class of the mode changed
};

// One compiled operation.
struct mode_change {
  char op;          // '=', '+' or '-'
  char flag;        // one of the MODE_ values
  mode_t affected;  // bits the who-letters allow; 0 when the clause had none
  mode_t value;     // bits to set or clear
  mode_t mentioned; // bits named explicitly (keeps a directory's set-ID bits)
};

// "755" ⇒ {'=', 07777, 0755, mentioned 01777}; "00755" and "=755" name all of
// 07777; "4755" names 05777.  "8", "755x", "10000", "", "u", "u=755", "g=uo"
// ⇒ null.
[[nodiscard]] mode_change *mode_compile(const char *mode_string);

// Applies changes to oldmode (only its bits within 07777 count) and returns
// the new mode, within 07777.  dir says whether the mode is a directory's:
// 'X' then always adds execute, and set-user-ID and set-group-ID bits that an
// operation does not mention are left as they were.  umask_value narrows the
// operations that have no who-letters.  When pmode_bits is not null it
// receives the bits the operations decided; a caller that keeps the other
// bits of an existing file's mode honours what "755" leaves unsaid.
[[nodiscard]] mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value,
                                 const mode_change *changes, mode_t *pmode_bits);

// A list that sets every mode bit to that of ref_file (stat, following
// symbolic links), or null with errno set when stat fails.
[[nodiscard]] mode_change *mode_create_from_ref(const char *ref_file);

// The one-operation list {'=', MODE_ORDINARY_CHANGE, 07777, new_mode,
// mentioned}.
[[nodiscard]] mode_change *make_node_op_equals(mode_t new_mode, mode_t mentioned);

// Maps an octal permission number to mode bits.  The S_I* values on Linux
// are the octal digits themselves, so this returns its argument.
[[nodiscard]] mode_t octal_to_mode(unsigned int octal);
