#include "prog-fprintf.hpp"

#include <cstdarg>

#include "progname.hpp"

void prog_fprintf(FILE *fp, const char *fmt, ...) {
  fputs(program_name, fp);
  fputs(": ", fp);
  va_list args;
  va_start(args, fmt);
  vfprintf(fp, fmt, args);
  va_end(args);
  putc('\n', fp);
}
