// Comparing a destination's modification time with a source's.
//
// utimecmpat(DFD, DST_NAME, DST_STAT, SRC_STAT, OPTIONS) returns -1 when
// the destination is older than the source, 0 when they are as old, 1 when
// it is newer.  DST_STAT must be the destination's current status.  With
// UTIMECMP_TRUNCATE_SOURCE the source's time is first cut to the precision
// the destination's file system keeps, so that a copy whose times were
// taken from its source compares as equal; that precision is learned once
// per device, from the destination's own times and, when they do not tell,
// by changing its modification time for a moment (DST_NAME, relative to
// DFD, names it; a final symbolic link is not followed).
// UTIMECMP_PROBE_FAILED (-2) means that probe failed; the modification time
// is then put back where possible, and the comparison has no answer.
// utimecmp is utimecmpat relative to the working directory.
//
// The per-device table lives for the process; without memory for it each
// call works the precision out again.  Not for concurrent use.
#pragma once

#include <sys/stat.h>

enum { UTIMECMP_TRUNCATE_SOURCE = 1 };

// The result that is no comparison: older, as old and newer are -1, 0, 1.
constexpr int UTIMECMP_PROBE_FAILED = -2;

[[nodiscard]] int utimecmp(char const *dst_name, struct stat const *dst_stat,
                           struct stat const *src_stat, int options);
[[nodiscard]] int utimecmpat(int dfd, char const *dst_name, struct stat const *dst_stat,
                             struct stat const *src_stat, int options);
