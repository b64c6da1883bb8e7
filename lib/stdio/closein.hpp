// The exit-time check of standard input (and then of standard output).
//
// close_stdin() is meant for atexit.  When the program read only part of a
// seekable standard input, it moves the shared descriptor's offset back to
// the first byte the program did not consume, so that a following process
// sees the rest.  It closes standard input; when repositioning, flushing or
// closing fails it prints "error closing file" (after the colon-quoted name
// set by close_stdin_set_file_name, if any) with the system's error text.
// It then runs close_stdout and, after such a failure, ends the process
// with _exit(exit_failure).
#pragma once

void close_stdin(void);
void close_stdin_set_file_name(const char *file);
