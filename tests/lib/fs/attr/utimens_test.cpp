/*
 * Pushes pairs of timestamps through four ways of setting a file's times and checks what the file
 * ends up with, both with utimensat working and with it failing as ENOSYS. Each table row goes
 * through run_case, which resets the file's times, makes the call in a child process and has
 * check_time compare the result with the row's expectation. Helpers that return a string use the
 * empty string for success and a description for failure, so a child can hand its verdict to
 * EXPECT_EQ. Further tests cover rejected nanoseconds, failures, symbolic links, and the small
 * stat, clock and directory-relative helpers.
 */
#include "gettime.hpp"
#include "stat-time.hpp"
#include "statat.hpp"
#include "utimens.hpp"

#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/syscall-filter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using harness::FsTest;

// Makes every utimensat the library can issue (plain and no-follow) fail
// with ENOSYS, as on a kernel without the nanosecond interface.
std::string old_kernel() {
  // Argument 3 of utimensat is its flags word, and the rule matches it by equality, so each flags
  // value needs a rule of its own.
  for (uint32_t flags : {0u, uint32_t(AT_SYMLINK_NOFOLLOW)})
    if (!harness::fail_syscall(SYS_utimensat, 3, harness::ArgTest::equal, flags, ENOSYS))
      return std::string("seccomp: ") + strerror(errno);
  // A probe that both entries omit changes no times even if the call gets through, so it can show
  // that the filter works without disturbing anything.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (utimensat(AT_FDCWD, ".", ts, 0) != -1 || errno != ENOSYS)
    return "the filter let utimensat through";
  return "";
}

// Both are whole microseconds, so they survive a path that stores only microseconds, and they
// differ so that swapped atime and mtime would be noticed.
constexpr struct timespec initial_atime = {1000000, 111111000};
constexpr struct timespec initial_mtime = {2000000, 222222000};
// Both markers are negative, outside the valid 0 to 999999999, so they cannot be mistaken for an
// exact nanosecond expectation.
constexpr long now = -100;  // expectation marker: a fresh clock reading
constexpr long kept = -200; // expectation marker: the initial time

// With a marker in nsec, sec is not looked at: check_time uses the clock readings or the initial
// time instead.
struct Expect {
  long sec, nsec; // or kept / now in nsec
};

// With null_pair set, run_case passes a null pointer and the contents of in go unused.
struct Row {
  const char *name;
  bool null_pair;
  struct timespec in[2];
  Expect atime, mtime;
};

// The 9 beside UTIME_NOW or UTIME_OMIT is a decoy: those seconds must be ignored, and a file time
// of 9 would show they were not. In "omit atime", for example, atime must stay 1000000 s 111111000
// ns while mtime becomes 42 s 5000 ns. Explicit nanoseconds here are multiples of 1000, so one
// expectation serves with and without utimensat.
constexpr Row rows[] = {
    {"explicit", false, {{5, 6000}, {7, 999999000}}, {5, 6000}, {7, 999999000}},
    {"negative seconds", false, {{-5, 0}, {-86400, 1000}}, {-5, 0}, {-86400, 1000}},
    {"null pair", true, {}, {0, now}, {0, now}},
    {"both now", false, {{9, UTIME_NOW}, {9, UTIME_NOW}}, {0, now}, {0, now}},
    {"both omit", false, {{9, UTIME_OMIT}, {9, UTIME_OMIT}}, {0, kept}, {0, kept}},
    {"omit atime", false, {{9, UTIME_OMIT}, {42, 5000}}, {0, kept}, {42, 5000}},
    {"omit mtime", false, {{42, 5000}, {9, UTIME_OMIT}}, {42, 5000}, {0, kept}},
    {"omit and now", false, {{9, UTIME_OMIT}, {9, UTIME_NOW}}, {0, kept}, {0, now}},
    {"now and explicit", false, {{9, UTIME_NOW}, {77, 0}}, {0, now}, {77, 0}},
};

enum class Api { fd_and_name, fd_only, name, lname };
constexpr Api apis[] = {Api::fd_and_name, Api::fd_only, Api::name, Api::lname};
const char *api_name(Api api) {
  switch (api) {
  case Api::fd_and_name:
    return "fdutimens(fd, file)";
  case Api::fd_only:
    return "fdutimens(fd, null)";
  case Api::name:
    return "utimens";
  case Api::lname:
    return "lutimens";
  }
  return "?";
}

// The two name-based interfaces ignore fd, and fd_only withholds the name so that the descriptor
// alone must do.
int call(Api api, int fd, const char *file, const struct timespec *ts) {
  switch (api) {
  case Api::fd_and_name:
    return fdutimens(fd, file, ts);
  case Api::fd_only:
    return fdutimens(fd, nullptr, ts);
  case Api::name:
    return utimens(file, ts);
  case Api::lname:
    return lutimens(file, ts);
  }
  return -1;
}

// Both ends are inclusive. With lo 100.2 and hi 100.3, a stamp of 99.9 passes because lo is moved
// back to 99.2, while 100.4 fails: the upper end gets no slack.
bool within(struct timespec t, struct timespec lo, struct timespec hi) {
  auto le = [](struct timespec a, struct timespec b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
  };
  // File systems stamp "now" from a coarser clock than gettime's, which
  // can lag it by a tick: allow a second.
  lo.tv_sec -= 1;
  return le(lo, t) && le(t, hi);
}

// The nanoseconds are printed without zero padding, so 5 s and 6000 ns reads "5.6000" in a
// message; take the part after the dot as a count, not as a decimal fraction.
std::string check_time(const char *what, struct timespec got, Expect want, struct timespec initial,
                       struct timespec before, struct timespec after) {
  std::string got_text = std::to_string(got.tv_sec) + "." + std::to_string(got.tv_nsec);
  if (want.nsec == now)
    return within(got, before, after) ? "" : std::string(what) + " not now: " + got_text;
  // After this substitution a kept time is compared exactly, like an explicit one, with no
  // tolerance.
  if (want.nsec == kept)
    want = {initial.tv_sec, initial.tv_nsec};
  if (got.tv_sec != want.sec || got.tv_nsec != want.nsec)
    return std::string(what) + " is " + got_text + ", want " + std::to_string(want.sec) + "." +
           std::to_string(want.nsec);
  return "";
}

// Runs one row through one interface in a child, with or without the
// nanosecond calls, and checks the file's resulting times.
std::string run_case(const std::string &file, const Row &row, Api api, bool fallback) {
  // The same file serves many cases, so its times are put back first, and this happens outside the
  // child, where no filter is in force.
  harness::set_times(file, initial_atime, initial_mtime);
  return harness::in_child([&]() -> std::string {
    // A seccomp filter cannot be taken off again, so it is installed in the child and disappears
    // with it; the next case starts with utimensat working.
    if (fallback) {
      std::string failure = old_kernel();
      if (!failure.empty())
        return failure;
    }
    int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0)
      return std::string("open: ") + strerror(errno);
    struct timespec before, after;
    // The two clock readings bracket the call, which gives check_time its window for "now".
    gettime(&before);
    int r = call(api, fd, file.c_str(), row.null_pair ? nullptr : row.in);
    // Saved at once, because gettime and close may change errno before the message is built.
    int e = errno;
    gettime(&after);
    close(fd);
    if (r != 0)
      return std::string("failed: ") + strerror(e);
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
      return "stat failed";
    std::string failure =
        check_time("atime", get_stat_atime(&st), row.atime, initial_atime, before, after);
    // mtime is checked only if atime was right, so a case reports its first mismatch.
    if (failure.empty())
      failure = check_time("mtime", get_stat_mtime(&st), row.mtime, initial_mtime, before, after);
    return failure;
  });
}

class Utimens : public FsTest {};

// Nine rows, four interfaces and two modes make 72 child runs; the trace names the combination
// that failed.
TEST_F(Utimens, OldKernelFallbackGivesTheSameTimes) {
  std::string file = path("f");
  harness::write_file(file, "x");
  for (const Row &row : rows)
    for (Api api : apis)
      for (bool fallback : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + " via " + api_name(api) +
                     (fallback ? " without utimensat" : ""));
        EXPECT_EQ(run_case(file, row, api, fallback), "");
      }
}

// The inputs tell truncation from rounding: 123456789 ns must become 123456000, not 123457000, and
// 999 ns must become 0, not 1000.
TEST_F(Utimens, FallbackTruncatesToMicroseconds) {
  std::string file = path("f");
  harness::write_file(file, "x");
  Row row = {"sub-microsecond", false, {{10, 123456789}, {11, 999}}, {10, 123456000}, {11, 0}};
  for (Api api : apis) {
    SCOPED_TRACE(api_name(api));
    EXPECT_EQ(run_case(file, row, api, true), "");
  }
  // With utimensat available the same input must arrive to the last nanosecond, so the
  // expectations change to the full values.
  row.atime = {10, 123456789};
  row.mtime = {11, 999};
  EXPECT_EQ(run_case(file, row, Api::fd_and_name, false), "");
}

TEST_F(Utimens, RejectsOutOfRangeNanosecondsBeforeAnyCall) {
  std::string file = path("f");
  harness::write_file(file, "x");
  harness::set_times(file, initial_atime, initial_mtime);
  harness::FileInfo before = harness::file_info(file);
  // The first two lie just outside 0 to 999999999. The next two are the neighbours of the special
  // values, which a loose range test around UTIME_NOW and UTIME_OMIT would let in.
  constexpr long bad[] = {-1, 1000000000, UTIME_NOW + 1, UTIME_OMIT - 1, -UTIME_NOW};
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_LE(0, fd);
  for (long ns : bad)
    for (int which = 0; which < 2; which++)
      for (Api api : apis) {
        SCOPED_TRACE(std::to_string(ns) + " in entry " + std::to_string(which) + " via " +
                     api_name(api));
        // Built anew for each call. A bad entry 0 sits beside an omitted one, and a bad entry 1
        // replaces the omission beside a valid time, so neither position may escape the check.
        struct timespec ts[2] = {{1, 0}, {2, UTIME_OMIT}};
        ts[which].tv_nsec = ns;
        errno = 0;
        EXPECT_EQ(call(api, fd, file.c_str(), ts), -1);
        EXPECT_EQ(errno, EINVAL);
      }
  close(fd);
  harness::FileInfo after = harness::file_info(file);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  // Setting a file's times also updates its ctime, so an unchanged ctime shows that none of the
  // rejected calls reached the inode.
  EXPECT_EQ(after.ctime.tv_nsec, before.ctime.tv_nsec);
  EXPECT_EQ(after.ctime.tv_sec, before.ctime.tv_sec);
}

TEST_F(Utimens, LeavesTheCallersPairAlone) {
  std::string file = path("f");
  harness::write_file(file, "x");
  // Omit and now are the values an implementation has to replace with real times when it lacks
  // utimensat, which is where it might write into the caller's array.
  struct timespec ts[2] = {{9, UTIME_OMIT}, {9, UTIME_NOW}};
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "without utimensat" : "with utimensat");
    EXPECT_EQ(harness::in_child([&]() -> std::string {
                if (fallback && !old_kernel().empty())
                  return "seccomp";
                if (utimens(file.c_str(), ts) != 0)
                  return "utimens failed";
                // Compared inside the child, since a change there would touch only the child's
                // copy of ts and the parent could not see it.
                if (ts[0].tv_sec != 9 || ts[0].tv_nsec != UTIME_OMIT || ts[1].tv_sec != 9 ||
                    ts[1].tv_nsec != UTIME_NOW)
                  return "pair changed";
                return "";
              }),
              "");
  }
}

TEST_F(Utimens, Failures) {
  struct timespec ts[2] = {{1, 0}, {2, 0}};
  errno = 0;
  // With no name to fall back on, a descriptor of -1 is an error in itself; given a name, as
  // further down, the name decides and the error is ENOENT.
  EXPECT_EQ(fdutimens(-1, nullptr, ts), -1);
  EXPECT_EQ(errno, EBADF);
  std::string missing = path("missing");
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "without utimensat" : "with utimensat");
    EXPECT_EQ(harness::in_child([&]() -> std::string {
                if (fallback && !old_kernel().empty())
                  return "seccomp";
                // An omitted entry can send the call down another path, since the present time
                // must be kept, yet the error has to be the same.
                struct timespec one_omit[2] = {{1, 0}, {0, UTIME_OMIT}};
                for (const struct timespec *pair :
                     {static_cast<const timespec *>(ts), static_cast<const timespec *>(one_omit)}) {
                  // Cleared before each call so that an ENOENT left by the previous one cannot
                  // satisfy the check.
                  errno = 0;
                  if (utimens(missing.c_str(), pair) != -1 || errno != ENOENT)
                    return "utimens on a missing file";
                  errno = 0;
                  if (lutimens(missing.c_str(), pair) != -1 || errno != ENOENT)
                    return "lutimens on a missing file";
                  errno = 0;
                  if (fdutimens(-1, missing.c_str(), pair) != -1 || errno != ENOENT)
                    return "fdutimens on a missing file";
                }
                errno = 0;
                if (fdutimens(999, nullptr, ts) != -1 || errno != EBADF)
                  return "fdutimens on a closed descriptor";
                return "";
              }),
              "");
  }
}

TEST_F(Utimens, SymbolicLinkItselfOrEnosys) {
  std::string target = path("target");
  std::string link = path("link");
  harness::write_file(target, "x");
  harness::set_times(target, initial_atime, initial_mtime);
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  harness::set_times(link, initial_atime, initial_mtime, false);
  // 5 and 6 ns would vanish in a microsecond interface, so finding 6 later shows the nanosecond
  // call was used.
  struct timespec ts[2] = {{50, 5}, {60, 6}};

  // Without the nanosecond calls a link's own times cannot be set.
  EXPECT_EQ(harness::in_child([&]() -> std::string {
              if (!old_kernel().empty())
                return "seccomp";
              errno = 0;
              if (lutimens(link.c_str(), ts) != -1 || errno != ENOSYS)
                return "lutimens did not fail with ENOSYS";
              return "";
            }),
            "");
  // The failed call must have touched neither the link nor, by following it, the target.
  EXPECT_EQ(harness::file_info(link).mtime.tv_sec, initial_mtime.tv_sec);
  EXPECT_EQ(harness::file_info(target).mtime.tv_sec, initial_mtime.tv_sec);

  ASSERT_EQ(lutimens(link.c_str(), ts), 0);
  harness::FileInfo l = harness::file_info(link);
  EXPECT_EQ(l.mtime.tv_sec, 60);
  EXPECT_EQ(l.mtime.tv_nsec, 6);
  EXPECT_EQ(l.atime.tv_sec, 50);
  EXPECT_EQ(harness::file_info(target).mtime.tv_sec, initial_mtime.tv_sec);

  int dir = open(tmp->path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_LE(0, dir);
  // The omitted atime must keep the 50 set by lutimens above, while mtime moves on to 70.
  struct timespec again[2] = {{0, UTIME_OMIT}, {70, 7}};
  EXPECT_EQ(lutimensat(dir, "link", again), 0);
  close(dir);
  EXPECT_EQ(harness::file_info(link).mtime.tv_sec, 70);
  EXPECT_EQ(harness::file_info(link).atime.tv_sec, 50);
  EXPECT_EQ(harness::file_info(target).mtime.tv_sec, initial_mtime.tv_sec);
}

TEST(StatTime, AccessorsAndBirthTime) {
  // No file is involved: the six distinct numbers reveal an accessor that reads the wrong field.
  struct stat st {};
  st.st_atim = {1, 2};
  st.st_mtim = {3, 4};
  st.st_ctim = {5, 6};
  EXPECT_EQ(get_stat_atime(&st).tv_sec, 1);
  EXPECT_EQ(get_stat_atime_ns(&st), 2);
  EXPECT_EQ(get_stat_mtime(&st).tv_sec, 3);
  EXPECT_EQ(get_stat_mtime_ns(&st), 4);
  EXPECT_EQ(get_stat_ctime(&st).tv_sec, 5);
  EXPECT_EQ(get_stat_ctime_ns(&st), 6);
  // An unavailable birth time is reported as -1 in both parts, but its nanosecond accessor gives
  // 0.
  EXPECT_EQ(get_stat_birthtime(&st).tv_sec, -1);
  EXPECT_EQ(get_stat_birthtime(&st).tv_nsec, -1);
  EXPECT_EQ(get_stat_birthtime_ns(&st), 0);
  EXPECT_EQ(stat_time_normalize(-1, &st), -1);
  EXPECT_EQ(st.st_mtim.tv_nsec, 4);
}

TEST(Gettime, ReadsTheRealTimeClock) {
  // The bounds come from the same clock: time() reads the coarse one,
  // which can still show the previous second just after a new one began.
  struct timespec ts = {0, -1}, before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  gettime(&ts);
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_LE(before.tv_sec, ts.tv_sec);
  EXPECT_LE(ts.tv_sec, after.tv_sec);
  EXPECT_LE(0, ts.tv_nsec);
  EXPECT_LT(ts.tv_nsec, 1000000000);
}

TEST_F(Utimens, StatatFollowsAndLstatatDoesNot) {
  harness::write_file(path("f"), "abc");
  ASSERT_EQ(symlink("f", path("l").c_str()), 0);
  int dir = open(tmp->path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_LE(0, dir);
  struct stat st;
  ASSERT_EQ(statat(dir, "l", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The file holds 3 bytes and the link text "f" only 1, so the size too shows that the link was
  // followed.
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(lstatat(dir, "l", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  errno = 0;
  EXPECT_EQ(statat(dir, "missing", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  close(dir);
}

} // namespace
