#include "utimecmp.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>

#include "hash.hpp"
#include "stat-time.hpp"

namespace {

// The finest resolution the timestamp-setting call can express, in ns.
constexpr int SYSCALL_RESOLUTION = 1;
constexpr int BILLION = 1000000000;
// No file system keeps coarser times than this.
constexpr int TWO_SECONDS = 2 * BILLION;

// What is known of one destination device's timestamp resolution.
struct fs_res {
  dev_t dev;
  // 1, 10, 100, ... 1000000000 ns, or 2000000000 for two-second times.
  int resolution;
  // Measured, not merely bounded from above.
  bool exact;
};

size_t dev_info_hash(void const *x, size_t table_size) {
  return static_cast<fs_res const *>(x)->dev % table_size;
}

bool dev_info_compare(void const *x, void const *y) {
  return static_cast<fs_res const *>(x)->dev == static_cast<fs_res const *>(y)->dev;
}

// Whether A is at least two seconds before B.
bool two_or_more_before(time_t a, time_t b) {
  return a < b && 2 <= static_cast<uintmax_t>(b) - static_cast<uintmax_t>(a);
}

// The device's entry: remembered in the table when memory allows, else
// *TMP, a fresh entry that nothing remembers.
fs_res *device_entry(dev_t dev, fs_res *tmp) {
  static Hash_table *ht;
  static fs_res *new_dst_res;

  if (!ht)
    ht = hash_initialize(16, nullptr, dev_info_hash, dev_info_compare, free);
  if (ht) {
    if (!new_dst_res) {
      new_dst_res = static_cast<fs_res *>(malloc(sizeof *new_dst_res));
      if (new_dst_res) {
        new_dst_res->resolution = TWO_SECONDS;
        new_dst_res->exact = false;
      }
    }
    if (new_dst_res) {
      new_dst_res->dev = dev;
      auto *res = static_cast<fs_res *>(hash_insert(ht, new_dst_res));
      if (res == new_dst_res)
        new_dst_res = nullptr; // the table owns it now
      if (res)
        return res;
    }
  }

  tmp->dev = dev;
  if (ht)
    if (auto *res = static_cast<fs_res *>(hash_lookup(ht, tmp)))
      return res;
  tmp->resolution = TWO_SECONDS;
  tmp->exact = false;
  return tmp;
}

// The coarsest resolution, at most CEILING, that all of the destination's
// own timestamps are consistent with.
int resolution_bound(struct stat const *dst_stat, int ceiling) {
  long a = get_stat_atime_ns(dst_stat);
  long c = get_stat_ctime_ns(dst_stat);
  long m = get_stat_mtime_ns(dst_stat);
  bool odd_second =
      (dst_stat->st_atim.tv_sec | dst_stat->st_ctim.tv_sec | dst_stat->st_mtim.tv_sec) & 1;
  if (a % 10 != 0 || c % 10 != 0 || m % 10 != 0)
    return 1;
  int res = 10;
  for (a /= 10, c /= 10, m /= 10; res < ceiling && a % 10 == 0 && c % 10 == 0 && m % 10 == 0;
       a /= 10, c /= 10, m /= 10) {
    if (res == BILLION) {
      if (!odd_second)
        res *= 2;
      break;
    }
    res *= 10;
  }
  return res;
}

// Finds the resolution by setting the destination's modification time to
// one with a nonzero digit in every place below BOUND (and an odd second
// for two-second file systems) and seeing which digits the file system
// kept.  Returns -1 when the times cannot be set or read back.
int measure_resolution(int dfd, char const *dst_name, struct stat const *dst_stat, int bound) {
  struct timespec ts[2];
  ts[0] = get_stat_atime(dst_stat);
  ts[1] = get_stat_mtime(dst_stat);
  ts[1].tv_sec |= bound == TWO_SECONDS;
  ts[1].tv_nsec += bound / 9;
  if (utimensat(dfd, dst_name, ts, AT_SYMLINK_NOFOLLOW) != 0)
    return -1;

  struct stat probed;
  int stat_result = fstatat(dfd, dst_name, &probed, AT_SYMLINK_NOFOLLOW);
  struct timespec probed_mtime = get_stat_mtime(&probed);
  struct timespec old_mtime = get_stat_mtime(dst_stat);
  if (stat_result != 0 || probed_mtime.tv_sec != old_mtime.tv_sec ||
      probed_mtime.tv_nsec != old_mtime.tv_nsec) {
    ts[1] = old_mtime;
    (void)utimensat(dfd, dst_name, ts, AT_SYMLINK_NOFOLLOW);
  }
  if (stat_result != 0)
    return -1;

  long a = BILLION * (probed_mtime.tv_sec & 1) + probed_mtime.tv_nsec;
  int res = SYSCALL_RESOLUTION;
  for (; a % 10 == 0; a /= 10) {
    if (res == BILLION) {
      res *= 2;
      break;
    }
    res *= 10;
    if (res == bound)
      break;
  }
  return res;
}

} // namespace

int utimecmp(char const *dst_name, struct stat const *dst_stat, struct stat const *src_stat,
             int options) {
  return utimecmpat(AT_FDCWD, dst_name, dst_stat, src_stat, options);
}

int utimecmpat(int dfd, char const *dst_name, struct stat const *dst_stat,
               struct stat const *src_stat, int options) {
  time_t dst_s = dst_stat->st_mtim.tv_sec;
  int dst_ns = static_cast<int>(get_stat_mtime_ns(dst_stat));
  time_t src_s = src_stat->st_mtim.tv_sec;
  int src_ns = static_cast<int>(get_stat_mtime_ns(src_stat));

  if (options & UTIMECMP_TRUNCATE_SOURCE) {
    if (dst_s == src_s && dst_ns == src_ns)
      return 0;
    if (two_or_more_before(dst_s, src_s))
      return -1;
    if (two_or_more_before(src_s, dst_s))
      return 1;

    fs_res tmp_dst_res;
    fs_res *dst_res = device_entry(dst_stat->st_dev, &tmp_dst_res);
    int res = dst_res->resolution;
    if (!dst_res->exact) {
      res = resolution_bound(dst_stat, res);
      dst_res->resolution = res;
    }
    if (!dst_res->exact && SYSCALL_RESOLUTION < res) {
      // No probe when the answer does not depend on the exact resolution.
      time_t s = src_s & ~static_cast<time_t>(res == TWO_SECONDS);
      if (src_s < dst_s || (src_s == dst_s && src_ns <= dst_ns))
        return 1;
      if (dst_s < s || (dst_s == s && dst_ns < src_ns - src_ns % res))
        return -1;
      res = measure_resolution(dfd, dst_name, dst_stat, res);
      if (res < 0)
        return UTIMECMP_PROBE_FAILED;
    }
    dst_res->resolution = res;
    dst_res->exact = true;

    src_s &= ~static_cast<time_t>(res == TWO_SECONDS);
    src_ns -= src_ns % res;
  }

  if (dst_s != src_s)
    return dst_s < src_s ? -1 : 1;
  if (dst_ns != src_ns)
    return dst_ns < src_ns ? -1 : 1;
  return 0;
}
