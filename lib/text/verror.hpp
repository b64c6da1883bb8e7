// error() with the format arguments as a va_list.
//
// verror formats the whole message first (with xvasprintf) and then prints
// it through error(status, errnum, "%s", message).  When the message cannot
// be formatted for any reason other than memory, it reports "unable to
// display error message" with the current errno and aborts the process;
// memory exhaustion ends it through xalloc_die.
#pragma once

#include <cstdarg>

void verror(int status, int errnum, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
