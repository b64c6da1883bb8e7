// A source of random bytes: a file, or the ISAAC64 generator seeded from
// a nonce.
//
// randread_new(NAME, BYTES_BOUND) reads from the file NAME when NAME is
// non-null (null with errno when it cannot be opened) and otherwise from the
// generator, seeded from /dev/urandom (at most BYTES_BOUND bytes of it, the
// caller's bound on what it will read), the time and the process's ids.
// BYTES_BOUND 0 promises that nothing will be read.  randread fills BUF
// with SIZE bytes and never returns short: when the file ends or fails it
// calls the handler with its argument (by default the file name), and the
// default handler reports "NAME: end of file" or "NAME: read error" and
// ends the process with exit_failure; with no name it aborts.
// randread_free closes the file, if any, then wipes and frees the record,
// and returns the close result (0 without a file) with its errno.  Memory
// exhaustion ends the process (xalloc_die).
#pragma once

#include <cstddef>

struct randread_source;

[[nodiscard]] struct randread_source *randread_new(const char *name, size_t bytes_bound);
void randread(struct randread_source *s, void *buf, size_t size);
void randread_set_handler(struct randread_source *s, void (*handler)(const void *));
void randread_set_handler_arg(struct randread_source *s, const void *handler_arg);
int randread_free(struct randread_source *s);
