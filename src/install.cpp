// install: copies files and gives them their attributes.
#include <clocale>
#include <cstdlib>
#include <libintl.h>
#include <sys/stat.h>

#include "closein.hpp"
#include "kelvarn-config.hpp"
#include "progname.hpp"
#include "xmalloc.hpp"

int main(int, char **argv) {
  set_program_name(argv[0]);
  setlocale(LC_ALL, "");
  bindtextdomain(TEXT_DOMAIN, LOCALEDIR);
  textdomain(TEXT_DOMAIN);
  // Standard input may hold answers to prompts; the check also closes
  // standard output and reports a failed write.
  atexit(close_stdin);
  xalloc_set_new_handler();
  // Every file and directory gets exactly the mode it is created with.
  umask(0);
  return 0;
}
