/*
 * Resolves a possibly shortened word to its index in one pass over the list, and reports the words
 * that fail. __xargmatch_internal strings the steps together: match, complain, list the valid
 * words, call the exit function. Values are compared as raw bytes, so the code needs their size
 * but not their type.
 */
#include "argmatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error.hpp"
#include "gettext.hpp"
#include "quotearg.hpp"

argmatch_usage_fn argmatch_usage = nullptr;

// The plain exit covers both an unset usage routine and one that returns.
void __argmatch_die(void) {
  if (argmatch_usage)
    argmatch_usage(EXIT_FAILURE);
  exit(EXIT_FAILURE);
}

argmatch_exit_fn argmatch_die = __argmatch_die;

namespace {

const void *value_at(const void *vallist, size_t valsize, size_t i) {
  return static_cast<const char *>(vallist) + valsize * i;
}

bool same_value(const void *vallist, size_t valsize, size_t i, size_t j) {
  return memcmp(value_at(vallist, valsize, i), value_at(vallist, valsize, j), valsize) == 0;
}

} // namespace

ptrdiff_t argmatch(const char *arg, const char *const *arglist, const void *vallist,
                   size_t valsize) {
  // An empty arg has length 0 and so is a prefix of each word in the list.
  size_t arglen = strlen(arg);
  ptrdiff_t matchind = ARGMATCH_INVALID;
  bool ambiguous = false;

  for (size_t i = 0; arglist[i]; i++) {
    if (strncmp(arglist[i], arg, arglen) != 0)
      continue;
    if (strlen(arglist[i]) == arglen)
      return i; // An exact match beats any abbreviation seen before it.
    // The first hit is kept and a synonym changes nothing. With words no, none, never and values
    // 0, 0, 1, "n" hits index 0, passes over 1 and turns ambiguous at 2, while "no" returns 0 at
    // once.
    if (matchind == ARGMATCH_INVALID)
      matchind = i;
    else if (vallist == nullptr || !same_value(vallist, valsize, matchind, i))
      ambiguous = true;
  }
  return ambiguous ? ARGMATCH_AMBIGUOUS : matchind;
}

void argmatch_invalid(const char *context, const char *value, ptrdiff_t problem) {
  const char *format = problem == ARGMATCH_INVALID ? _("invalid argument %s for %s")
                                                   : _("ambiguous argument %s for %s");
  // Both quoted texts must live until error has printed them, hence slots 0 and 1.
  error(0, 0, format, quotearg_n_style(0, locale_quoting_style, value), quote_n(1, context));
}

void argmatch_valid(const char *const *arglist, const void *vallist, size_t valsize) {
  fputs(_("Valid arguments are:"), stderr);
  // Synonyms go on the line of the first word with their value.
  size_t line_start = 0;
  for (size_t i = 0; arglist[i]; i++) {
    // Only neighbours share a line: a synonym listed after a different value starts a new one.
    if (i == 0 || vallist == nullptr || !same_value(vallist, valsize, line_start, i)) {
      fprintf(stderr, "\n  - %s", quote(arglist[i]));
      line_start = i;
    } else {
      fprintf(stderr, ", %s", quote(arglist[i]));
    }
  }
  putc('\n', stderr);
}

ptrdiff_t __xargmatch_internal(const char *context, const char *arg, const char *const *arglist,
                               const void *vallist, size_t valsize, argmatch_exit_fn exit_fn) {
  ptrdiff_t res = argmatch(arg, arglist, vallist, valsize);
  if (res >= 0)
    return res;

  argmatch_invalid(context, arg, res);
  argmatch_valid(arglist, vallist, valsize);
  exit_fn();
  return ARGMATCH_INVALID;
}

const char *argmatch_to_argument(const void *value, const char *const *arglist, const void *vallist,
                                 size_t valsize) {
  for (size_t i = 0; arglist[i]; i++)
    if (memcmp(value, value_at(vallist, valsize, i), valsize) == 0)
      return arglist[i];
  return nullptr;
}
