// The file tree walk for callers that cannot go on without it.
//
// xfts_open is fts_open with FTS_VIRTUAL_CWD added; it never returns null:
// options fts_open rejects are a programming error (an assertion), and any
// other failure ends the process through xalloc_die.
// cycle_warning_required says whether an FTS_DC entry is a real problem
// for the caller: true under FTS_PHYSICAL unless FTS_COMFOLLOW is set and
// the entry is a root.
#pragma once

#include "fts.hpp"

[[nodiscard]] FTS *xfts_open(char *const *argv, int options,
                             int (*compar)(const FTSENT **, const FTSENT **));
[[nodiscard]] bool cycle_warning_required(const FTS *fts, const FTSENT *ent);
