// Timestamps of a struct stat, to the nanosecond.
//
// get_stat_atime, get_stat_ctime and get_stat_mtime return the access,
// status-change and modification times; the _ns forms return only their
// nanosecond parts.  The birth time is not available here: get_stat_birthtime
// returns {-1, -1} and get_stat_birthtime_ns 0.  stat_time_normalize returns
// RESULT and leaves *st alone, since the kernel already reports normalized
// times.  None of them can fail.
#pragma once

#include <ctime>
#include <sys/stat.h>

[[nodiscard]] struct timespec get_stat_atime(const struct stat *st);
[[nodiscard]] struct timespec get_stat_ctime(const struct stat *st);
[[nodiscard]] struct timespec get_stat_mtime(const struct stat *st);
[[nodiscard]] long get_stat_atime_ns(const struct stat *st);
[[nodiscard]] long get_stat_ctime_ns(const struct stat *st);
[[nodiscard]] long get_stat_mtime_ns(const struct stat *st);
[[nodiscard]] struct timespec get_stat_birthtime(const struct stat *st);
[[nodiscard]] long get_stat_birthtime_ns(const struct stat *st);
[[nodiscard]] int stat_time_normalize(int result, struct stat *st);
