// One-line diagnostics on standard error.
//
// error(status, errnum, format, ...) flushes standard output, prints the
// program name, ": ", the formatted message and, when errnum is nonzero,
// ": " and the system's text for errnum, then a newline.  A nonzero status
// ends the process with that status (running the atexit handlers).
//
// install takes error() from the C library, which prefixes with the name as
// invoked; the test program links its own, which prefixes with the last
// component of that name.  Both share this declaration.
#pragma once

#include <error.h>
