// The exit status used for fatal failures: allocation failure, a standard
// stream that cannot be flushed or closed.  It is 1 unless a program sets
// another value at start-up (the test program uses 2).
#pragma once

extern int exit_failure;
