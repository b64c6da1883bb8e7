/*
 * Calls mbrtowc and replaces its failure results in plain locales.
 */
#include "mbrtowc.hpp"

#include <clocale>

#include "hard-locale.hpp"

size_t rpl_mbrtowc(wchar_t *pwc, const char *s, size_t n, mbstate_t *ps) {
  wchar_t wc;
  if (!pwc)
    pwc = &wc;
  size_t ret = mbrtowc(pwc, s, n, ps);
  // size_t(-1) and size_t(-2) are the two largest values, so one comparison catches both.
  if (ret >= size_t(-2) && n != 0 && !hard_locale(LC_CTYPE)) {
    *pwc = static_cast<unsigned char>(*s);
    return 1;
  }
  return ret;
}
