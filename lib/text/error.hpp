// One-line diagnostics on standard error.
//
// error(status, errnum, format, ...) flushes standard output, prints the
// program name, ": ", the formatted message and, when errnum is nonzero,
// ": " and the system's text for errnum, then a newline.  A nonzero status
// ends the process with that status (running the atexit handlers).
// error_message_count counts the diagnostics printed; when
// error_print_progname is set, it is called in place of printing the name.
//
// install takes error() from the C library, which prefixes with the name as
// invoked; the test program links its own, which prefixes with the last
// component of that name (program_invocation_short_name) and prints
// "Unknown system error" for an error number the C library has no text for.
// Both share this declaration.
#pragma once

#include <error.h>

// Called by the test program's own error() before it does anything else, so
// that the program can put off its locale set-up until a diagnostic needs
// it.  Null unless the program sets it; install's error() never calls it.
extern void (*error_prepare_hook)(void);

// Prints ": " and the system's text for errnum on standard error (the
// test program's error() uses it for its errno suffix).
void print_errno_message(int errnum);
