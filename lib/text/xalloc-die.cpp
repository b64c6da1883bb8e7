#include "xalloc-die.hpp"

#include <cstdlib>

#include "error.hpp"
#include "exitfail.hpp"
#include "gettext.hpp"

void xalloc_die(void) {
  error(exit_failure, 0, "%s", _("memory exhausted"));
  // error() returns only when exit_failure is 0.
  abort();
}
