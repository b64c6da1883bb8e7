#include "utimens.hpp"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "gettime.hpp"
#include "stat-time.hpp"

namespace {

constexpr long TIMESPEC_RESOLUTION = 1000000000;

// What the kernel has shown about the nanosecond calls: nothing yet, that
// they work, or that they failed with ENOSYS (they are never tried again).
constexpr int CALLS_UNKNOWN = 0;
constexpr int CALLS_WORK = 1;
constexpr int CALLS_MISSING = -1;
int utimensat_works_really = CALLS_UNKNOWN;
int lutimensat_works_really = CALLS_UNKNOWN;

// The microsecond calls of older kernels.  The C library implements its
// futimesat and utimes on top of utimensat, which is exactly what is
// missing when they are needed, so they are made as system calls where the
// architecture has them.
int old_futimesat(int fd, const char *file, const struct timeval tv[2]) {
#ifdef SYS_futimesat
  return static_cast<int>(syscall(SYS_futimesat, fd, file, tv));
#else
  return futimesat(fd, file, tv);
#endif
}

int old_utimes(const char *file, const struct timeval tv[2]) {
#ifdef SYS_utimes
  return static_cast<int>(syscall(SYS_utimes, file, tv));
#else
  return utimes(file, tv);
#endif
}

bool is_flag(long nsec) {
  return nsec == UTIME_NOW || nsec == UTIME_OMIT;
}

// What a pair needs before the calls that know no flags, as
// validate_timespec finds it; the result starts adjustment_needed.
constexpr int TIMES_INVALID = -1;
constexpr int TIMES_EXPLICIT = 0;
constexpr int TIMES_FLAGGED = 1;
constexpr int TIMES_ONE_OMITTED = 2;
// Beyond validate_timespec: the single UTIME_OMIT has been replaced from a
// status that is kept for the fallback.
constexpr int TIMES_OMIT_FOLDED = 3;

// Checks PAIR and zeroes the seconds of its flag entries.
//   two explicit times => TIMES_EXPLICIT, exactly one UTIME_OMIT =>
//   TIMES_ONE_OMITTED, other flags => TIMES_FLAGGED, a nanosecond count out
//   of range => TIMES_INVALID with EINVAL.
int validate_timespec(struct timespec timespec[2]) {
  for (int i = 0; i < 2; i++) {
    long ns = timespec[i].tv_nsec;
    if (!is_flag(ns) && (ns < 0 || TIMESPEC_RESOLUTION <= ns)) {
      errno = EINVAL;
      return TIMES_INVALID;
    }
  }
  int result = TIMES_EXPLICIT;
  int utime_omit_count = 0;
  for (int i = 0; i < 2; i++) {
    if (is_flag(timespec[i].tv_nsec)) {
      timespec[i].tv_sec = 0;
      result = TIMES_FLAGGED;
      if (timespec[i].tv_nsec == UTIME_OMIT)
        utime_omit_count++;
    }
  }
  return utime_omit_count == 1 ? TIMES_ONE_OMITTED : result;
}

// Replaces the flags of *TS by explicit times for the calls that know none,
// using STATBUF for omitted entries.  Both entries UTIME_NOW make *TS null.
// Returns true when both are omitted, so that nothing is to be done.
bool update_timespec(const struct stat *statbuf, struct timespec **ts) {
  struct timespec *timespec = *ts;
  if (timespec[0].tv_nsec == UTIME_OMIT && timespec[1].tv_nsec == UTIME_OMIT)
    return true;
  if (timespec[0].tv_nsec == UTIME_NOW && timespec[1].tv_nsec == UTIME_NOW) {
    *ts = nullptr;
    return false;
  }
  if (timespec[0].tv_nsec == UTIME_OMIT)
    timespec[0] = get_stat_atime(statbuf);
  else if (timespec[0].tv_nsec == UTIME_NOW)
    gettime(&timespec[0]);
  if (timespec[1].tv_nsec == UTIME_OMIT)
    timespec[1] = get_stat_mtime(statbuf);
  else if (timespec[1].tv_nsec == UTIME_NOW)
    gettime(&timespec[1]);
  return false;
}

// Puts the file's own time in place of the single UTIME_OMIT entry.
void fold_omitted(struct timespec ts[2], const struct stat *st) {
  if (ts[0].tv_nsec == UTIME_OMIT)
    ts[0] = get_stat_atime(st);
  else if (ts[1].tv_nsec == UTIME_OMIT)
    ts[1] = get_stat_mtime(st);
}

int fd_or_file_stat(int fd, const char *file, struct stat *st) {
  return fd < 0 ? stat(file, st) : fstat(fd, st);
}

// A nanosecond call that returned a positive value did not really work.
int nanosecond_result(int result) {
  if (0 < result) {
    errno = ENOSYS;
    return -1;
  }
  return result;
}

// Copies the caller's PAIR, if any, into ADJUSTED and validates the copy.
int copy_and_validate(const struct timespec pair[2], struct timespec adjusted[2]) {
  if (!pair)
    return TIMES_EXPLICIT;
  adjusted[0] = pair[0];
  adjusted[1] = pair[1];
  return validate_timespec(adjusted);
}

} // namespace

int fdutimens(int fd, const char *file, const struct timespec timespec[2]) {
  struct timespec adjusted_timespec[2];
  struct timespec *ts = timespec ? adjusted_timespec : nullptr;
  int adjustment_needed = copy_and_validate(timespec, adjusted_timespec);
  struct stat st;
  if (adjustment_needed == TIMES_INVALID)
    return -1;
  if (fd < 0 && !file) {
    errno = EBADF;
    return -1;
  }

  if (utimensat_works_really != CALLS_MISSING) {
    if (adjustment_needed == TIMES_ONE_OMITTED) {
      if (fd_or_file_stat(fd, file, &st) != 0)
        return -1;
      fold_omitted(ts, &st);
      adjustment_needed = TIMES_OMIT_FOLDED;
    }
    int result = nanosecond_result(fd < 0 ? utimensat(AT_FDCWD, file, ts, 0) : futimens(fd, ts));
    if (result == 0 || errno != ENOSYS) {
      utimensat_works_really = CALLS_WORK;
      return result;
    }
  }
  utimensat_works_really = CALLS_MISSING;
  lutimensat_works_really = CALLS_MISSING;

  if (adjustment_needed != TIMES_EXPLICIT) {
    if (adjustment_needed != TIMES_OMIT_FOLDED && fd_or_file_stat(fd, file, &st) != 0)
      return -1;
    if (ts && update_timespec(&st, &ts))
      return 0;
  }

  struct timeval timeval[2];
  struct timeval *t = nullptr;
  if (ts) {
    for (int i = 0; i < 2; i++) {
      timeval[i].tv_sec = ts[i].tv_sec;
      timeval[i].tv_usec = ts[i].tv_nsec / 1000;
    }
    t = timeval;
  }

  if (fd < 0)
    return old_futimesat(AT_FDCWD, file, t);

  if (old_futimesat(fd, nullptr, t) != 0)
    return file ? old_utimes(file, t) : -1;

  // Some kernels round the microseconds to the nearest second instead of
  // truncating them; put such a rounded-up second back.
  if (t) {
    bool abig = 500000 <= t[0].tv_usec;
    bool mbig = 500000 <= t[1].tv_usec;
    if ((abig || mbig) && fstat(fd, &st) == 0) {
      time_t adiff = st.st_atim.tv_sec - t[0].tv_sec;
      time_t mdiff = st.st_mtim.tv_sec - t[1].tv_sec;
      struct timeval truncated_timeval[2] = {t[0], t[1]};
      bool needed = false;
      if (abig && adiff == 1 && get_stat_atime_ns(&st) == 0) {
        truncated_timeval[0].tv_usec = 0;
        needed = true;
      }
      if (mbig && mdiff == 1 && get_stat_mtime_ns(&st) == 0) {
        truncated_timeval[1].tv_usec = 0;
        needed = true;
      }
      if (needed)
        (void)old_futimesat(fd, nullptr, truncated_timeval);
    }
  }
  return 0;
}

int utimens(const char *file, const struct timespec timespec[2]) {
  return fdutimens(-1, file, timespec);
}

int lutimens(const char *file, const struct timespec timespec[2]) {
  struct timespec adjusted_timespec[2];
  struct timespec *ts = timespec ? adjusted_timespec : nullptr;
  int adjustment_needed = copy_and_validate(timespec, adjusted_timespec);
  struct stat st;
  if (adjustment_needed == TIMES_INVALID)
    return -1;

  if (lutimensat_works_really != CALLS_MISSING) {
    if (adjustment_needed == TIMES_ONE_OMITTED) {
      if (lstat(file, &st) != 0)
        return -1;
      fold_omitted(ts, &st);
      adjustment_needed = TIMES_OMIT_FOLDED;
    }
    int result = nanosecond_result(utimensat(AT_FDCWD, file, ts, AT_SYMLINK_NOFOLLOW));
    if (result == 0 || errno != ENOSYS) {
      utimensat_works_really = CALLS_WORK;
      lutimensat_works_really = CALLS_WORK;
      return result;
    }
  }
  lutimensat_works_really = CALLS_MISSING;

  if (adjustment_needed != TIMES_EXPLICIT) {
    if (adjustment_needed != TIMES_OMIT_FOLDED && lstat(file, &st) != 0)
      return -1;
    if (ts && update_timespec(&st, &ts))
      return 0;
  } else if (lstat(file, &st) != 0) {
    return -1;
  }

  if (!S_ISLNK(st.st_mode))
    return fdutimens(-1, file, ts);
  errno = ENOSYS;
  return -1;
}

int lutimensat(int dir, const char *file, const struct timespec times[2]) {
  return utimensat(dir, file, times, AT_SYMLINK_NOFOLLOW);
}
