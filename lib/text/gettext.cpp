/*
 * Sets up install's locale and catalogue on first use, and defines nothing in the test program's
 * build.
 */
#include "gettext.hpp"

#ifdef KELVARN_PROGRAM_INSTALL
#include <clocale>

#include "kelvarn-config.hpp"
#include "scoped.hpp"

bool locale_initialized;

void locale_init(void) {
  if (locale_initialized)
    return;
  locale_initialized = true;
  errno_saver keep;
  setlocale(LC_ALL, "");
  bindtextdomain(TEXT_DOMAIN, LOCALEDIR);
  textdomain(TEXT_DOMAIN);
}
#endif
