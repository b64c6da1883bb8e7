// Message translation.  _("text") looks the text up in the message
// catalogue of install; the test program prints its texts as they are, so
// in its build (KELVARN_PROGRAM_TEST) the macro is the identity and the
// catalogue machinery is never linked.  N_("text") only marks a text.
#pragma once

#include "flavour.hpp"

#ifdef KELVARN_PROGRAM_TEST
#define _(msgid) (msgid)
#else
#include <libintl.h>
#define _(msgid) gettext(msgid)
#endif
#define N_(msgid) msgid
