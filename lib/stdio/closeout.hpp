// The exit-time check of standard output.
//
// close_stdout() is meant for atexit: it closes standard output and, when
// anything written could not be flushed or closed, prints "write error"
// (after the colon-quoted name set by close_stdout_set_file_name, if any)
// with the system's error text and ends the process at once with
// _exit(exit_failure).  It then closes standard error and, silently, does
// the same when that fails.  close_stdout_set_ignore_EPIPE(true) makes a
// broken pipe on standard output no error.
#pragma once

void close_stdout(void);
void close_stdout_set_file_name(const char *file);
void close_stdout_set_ignore_EPIPE(bool ignore);
