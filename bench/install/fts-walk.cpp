// Walks one tree with lib/fs/walk/fts the way a recursive relabelling does
// (physical, no ordering), taking the status of every entry or, with
// "nostat", only where the directory entry does not tell a directory from
// other files; prints the number of entries and the seconds the walk took.
//
// Usage: fts-walk_bench DIR [nostat]
#include "xfts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2 && !(argc == 3 && strcmp(argv[2], "nostat") == 0)) {
    fprintf(stderr, "usage: fts-walk_bench DIR [nostat]\n");
    return 2;
  }
  int options = FTS_PHYSICAL | (argc == 3 ? FTS_NOSTAT : 0);
  char *roots[] = {argv[1], nullptr};
  double start = now();
  FTS *fts = xfts_open(roots, options, nullptr);
  unsigned long n = 0;
  while (FTSENT *e = fts_read(fts)) {
    if (e->fts_info == FTS_NS || e->fts_info == FTS_DNR || e->fts_info == FTS_ERR)
      fprintf(stderr, "fts-walk_bench: %s: %s\n", e->fts_path, strerror(e->fts_errno));
    // Each file once: directories are counted at their pre-order visit.
    n += e->fts_info != FTS_DP;
  }
  int err = errno;
  if (fts_close(fts) != 0 || err != 0) {
    fprintf(stderr, "fts-walk_bench: walk failed: %s\n", strerror(err ? err : errno));
    return 1;
  }
  printf("%lu %.6f\n", n, now() - start);
  return 0;
}
