// Message translation.  _("text") looks the text up in the message
// catalogue of install; the test program prints its texts as they are, so
// in its build (KELVARN_PROGRAM_TEST) the macro is the identity and the
// catalogue machinery is never linked.  N_("text") only marks a text.
//
// install sets up its locale lazily: the first _() (and the first quoting of
// a string, quotearg) calls locale_init, which sets every locale
// category from the environment and binds the text domain, exactly as a
// start-up setlocale would; a run that composes no text pays nothing for it.
// locale_init leaves errno as it was, so `error (1, errno, _("..."))` reports
// the right error in whatever order the arguments are evaluated.  Code that
// composes text without _() (a "%s" diagnostic with a system error, the C
// library's own messages) calls locale_init first.  A unit test that sets a
// locale of its own calls locale_init before its setlocale, so that the
// later lazy set-up does not undo it.
#pragma once

#include "flavour.hpp"

#ifdef KELVARN_PROGRAM_TEST
#define _(msgid) (msgid)
#else
#include <libintl.h>

// Sets the locale and the message catalogue up, once per process.
void locale_init(void);
// Whether locale_init has run.
extern bool locale_initialized;

// format_arg: the compiler checks a format passed through _() against its
// arguments (and -Wformat-security accepts it) as it does for gettext.
__attribute__((format_arg(1))) inline char *lazy_gettext(const char *msgid) {
  if (!locale_initialized)
    locale_init();
  return gettext(msgid);
}
#define _(msgid) lazy_gettext(msgid)
#endif
#define N_(msgid) msgid
