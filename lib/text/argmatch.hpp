// Matching an option argument against a fixed list of words.
//
// A word list is an array of strings ended by a null pointer.  The optional
// value list runs parallel to it: element i (valsize bytes) is the value of
// word i, and two words whose value elements are byte-for-byte equal are
// synonyms.
//
// argmatch returns the index of the word that arg names, either exactly or
// as an unambiguous abbreviation, ARGMATCH_INVALID (-1) when no word starts
// with arg, and ARGMATCH_AMBIGUOUS (-2) when arg abbreviates several words
// that are not all synonyms (without a value list, any two).  An exact match
// always wins.
//
// argmatch_invalid and argmatch_valid print the standard complaint and the
// list of valid words on standard error; __xargmatch_internal does the
// matching and, on failure, prints both and calls exit_fn, returning
// ARGMATCH_INVALID only if that returns.  The program-wide argmatch_die is the usual exit_fn; it
// starts out as __argmatch_die, which calls the program's usage(1).
//
// The library does not link against any program: a program that matches
// option arguments hands its usage routine over in argmatch_usage, once,
// before it parses its options.  While none is set, __argmatch_die exits
// with status 1 and prints nothing more.
#pragma once

#include <cstddef>

using argmatch_exit_fn = void (*)(void);
extern argmatch_exit_fn argmatch_die;
void __argmatch_die(void);

// The program's usage(status): prints the "Try ... --help" line for a
// nonzero status and exits with the status.
using argmatch_usage_fn = void (*)(int status);
extern argmatch_usage_fn argmatch_usage;

// The results of argmatch that are not an index.
constexpr ptrdiff_t ARGMATCH_INVALID = -1;
constexpr ptrdiff_t ARGMATCH_AMBIGUOUS = -2;

[[nodiscard]] ptrdiff_t argmatch(const char *arg, const char *const *arglist, const void *vallist,
                                 size_t valsize);

// problem is the result of argmatch: ARGMATCH_INVALID or ARGMATCH_AMBIGUOUS.
void argmatch_invalid(const char *context, const char *value, ptrdiff_t problem);

void argmatch_valid(const char *const *arglist, const void *vallist, size_t valsize);

ptrdiff_t __xargmatch_internal(const char *context, const char *arg, const char *const *arglist,
                               const void *vallist, size_t valsize, argmatch_exit_fn exit_fn);

// The first word whose value element equals *value, or null.
[[nodiscard]] const char *argmatch_to_argument(const void *value, const char *const *arglist,
                                               const void *vallist, size_t valsize);
