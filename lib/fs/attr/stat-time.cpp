/*
 * Reads the timespec fields of struct stat directly; the birth-time and normalizing functions
 * ignore the status passed in.
 */
#include "stat-time.hpp"

struct timespec get_stat_atime(const struct stat *st) {
  return st->st_atim;
}
struct timespec get_stat_ctime(const struct stat *st) {
  return st->st_ctim;
}
struct timespec get_stat_mtime(const struct stat *st) {
  return st->st_mtim;
}
long get_stat_atime_ns(const struct stat *st) {
  return st->st_atim.tv_nsec;
}
long get_stat_ctime_ns(const struct stat *st) {
  return st->st_ctim.tv_nsec;
}
long get_stat_mtime_ns(const struct stat *st) {
  return st->st_mtim.tv_nsec;
}

struct timespec get_stat_birthtime(const struct stat *) {
  struct timespec t;
  // A nanosecond part of -1 lies outside 0 to 999999999, so no valid timestamp equals this result.
  t.tv_sec = -1;
  t.tv_nsec = -1;
  return t;
}

long get_stat_birthtime_ns(const struct stat *) {
  return 0;
}

int stat_time_normalize(int result, struct stat *) {
  return result;
}
