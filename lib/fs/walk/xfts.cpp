#include "xfts.hpp"

#include "xalloc-die.hpp"

#include <cassert>
#include <cerrno>
#include <cstdlib>

FTS *xfts_open(char *const *argv, int options, int (*compar)(const FTSENT **, const FTSENT **)) {
  FTS *fts = fts_open(argv, options | FTS_VIRTUAL_CWD, compar);
  if (fts == nullptr) {
    // Bad options are the caller's mistake, not a shortage, in every build.
    if (errno == EINVAL) {
      assert(!"xfts_open: options that fts_open rejects");
      abort();
    }
    xalloc_die();
  }
  return fts;
}

bool cycle_warning_required(const FTS *fts, const FTSENT *ent) {
  // Under FTS_PHYSICAL with FTS_COMFOLLOW a root may be a followed link to
  // one of its own ancestors; that is the caller's choice, not a problem.
  return (fts->fts_options & FTS_PHYSICAL) &&
         (!(fts->fts_options & FTS_COMFOLLOW) || ent->fts_level != FTS_ROOTLEVEL);
}
