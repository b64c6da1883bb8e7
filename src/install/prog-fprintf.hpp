// prog_fprintf(fp, fmt, ...) writes program_name, ": ", the formatted text
// and a newline to fp.  Write errors are left in the stream's error flag,
// for the exit-time check of the stream to report.
#pragma once

#include <cstdio>

void prog_fprintf(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
