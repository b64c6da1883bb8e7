// The -safer family: fd_safer, dup_safer, open_safer, openat_safer,
// fopen_safer and opendir_safer, each run in a child whose standard streams
// are partly closed, so that a plain open would hand out descriptor 0.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dup-safer.hpp"
#include "fd-safer.hpp"
#include "fopen-safer.hpp"
#include "open-safer.hpp"
#include "openat-safer.hpp"
#include "opendir-safer.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

namespace {

struct Paths {
  int dirfd;         // the test directory, opened before the streams close
  std::string dir;   // the test directory
  std::string file;  // an existing file in it, "f"
  std::string fresh; // a name that does not exist yet
};

// Says which path the descriptor must refer to; with any, that check is skipped.
enum class Target { file, fresh, dir, any };

// fopen_safer's new stream must still work in its mode.
int stream_fd(FILE *fp) {
  // -1 means the open failed and -2 that the stream opened but cannot be written, so that
  // try_opener can tell the two apart.
  if (!fp)
    return -1;
  if (fputs("x", fp) < 0 || fflush(fp) != 0)
    return -2;
  return fileno(fp);
}

// One row of the table: how to get a descriptor, and what must be true of it. The function returns
// a negative value on failure and leaves errno for the caller; lambdas without captures convert to
// this pointer type.
struct Opener {
  const char *name;
  Target target;
  bool cloexec;
  int (*open)(const Paths &);
};

const Opener openers[] = {
    {"open_safer", Target::file, false,
     [](const Paths &p) { return open_safer(p.file.c_str(), O_RDONLY); }},
    {"open_safer O_CLOEXEC", Target::file, true,
     [](const Paths &p) { return open_safer(p.file.c_str(), O_RDONLY | O_CLOEXEC); }},
    {"open_safer O_CREAT", Target::fresh, false,
     [](const Paths &p) { return open_safer(p.fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640); }},
    {"openat_safer", Target::file, false,
     [](const Paths &p) { return openat_safer(p.dirfd, "f", O_RDONLY); }},
    {"openat_safer O_CREAT|O_CLOEXEC", Target::fresh, true,
     [](const Paths &p) {
       // Strips the directory and its slash, since openat resolves the name against dirfd: with
       // dir "/tmp/x", six characters long, "/tmp/x/new3" becomes "new3".
       std::string base = p.fresh.substr(p.dir.size() + 1);
       return openat_safer(p.dirfd, base.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
     }},
    {"fd_safer", Target::file, false,
     [](const Paths &p) { return fd_safer(open(p.file.c_str(), O_RDONLY)); }},
    {"dup_safer", Target::any, false, [](const Paths &p) { return dup_safer(p.dirfd); }},
    // The umask is 027, so a new stream's file gets 0640 like the others.
    {"fopen_safer w", Target::fresh, false,
     [](const Paths &p) { return stream_fd(fopen_safer(p.fresh.c_str(), "w")); }},
    {"fopen_safer ae", Target::file, true,
     [](const Paths &p) { return stream_fd(fopen_safer(p.file.c_str(), "ae")); }},
    {"opendir_safer", Target::dir, true,
     [](const Paths &p) {
       // The stream is left open on success, because closing it would close the descriptor that
       // try_opener still has to examine.
       DIR *dp = opendir_safer(p.dir.c_str());
       return dp ? dirfd(dp) : -1;
     }},
};

bool is_closed(int fd) {
  return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// The order matters: the test below uses these values as indexes into scenario_names.
enum class Scenario { stdin_closed, all_closed, no_spare_descriptor };

// Runs one opener in a child with the scenario's streams closed and
// describes the first thing that went wrong.
std::string try_opener(const Opener &o, Scenario scenario, const Paths &paths) {
  return harness::in_child([&]() -> std::string {
    close(STDIN_FILENO);
    if (scenario == Scenario::all_closed) {
      close(STDOUT_FILENO);
      close(STDERR_FILENO);
    }
    if (scenario == Scenario::no_spare_descriptor) {
      // Only 0 to 2 are below the limit, and 0 is free.
      rlimit limit = {3, 3};
      // The opener first gets 0 and then needs a copy at 3 or above, which the limit forbids with
      // EINVAL. The directory descriptor was opened earlier and stays usable, as a lower limit
      // does not close anything.
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "setrlimit failed";
    }
    errno = 0;
    int fd = o.open(paths);
    // Saved at once, because is_closed sets errno to EBADF when it succeeds.
    int saved_errno = errno;
    // Holds in each scenario, also after a failure: an opener that was given 0 must have closed it
    // again.
    if (!is_closed(STDIN_FILENO))
      return "descriptor 0 is open";
    if (scenario == Scenario::all_closed && !(is_closed(STDOUT_FILENO) && is_closed(STDERR_FILENO)))
      return "descriptor 1 or 2 is open";
    if (fd == -2)
      return "the stream does not work";
    if (scenario == Scenario::no_spare_descriptor) {
      if (fd != -1 || saved_errno != EINVAL)
        return "got " + std::to_string(fd) + " (" + strerror(saved_errno) + "), not EINVAL";
      return "";
    }
    // Catches -1 as well as 0 to 2; errno tells something only in the first case.
    if (fd < 3)
      return "got descriptor " + std::to_string(fd) + " (" + strerror(saved_errno) + ")";
    int flags = fcntl(fd, F_GETFD);
    if (bool(flags & FD_CLOEXEC) != o.cloexec)
      return std::string("close-on-exec is ") + (flags & FD_CLOEXEC ? "set" : "clear");
    struct stat got, want;
    const std::string *name = o.target == Target::file    ? &paths.file
                              : o.target == Target::fresh ? &paths.fresh
                              : o.target == Target::dir   ? &paths.dir
                                                          : nullptr;
    // Device and inode together identify a file, so this shows that the descriptor was not swapped
    // for another one on its way above 2.
    if (name && (fstat(fd, &got) != 0 || stat(name->c_str(), &want) != 0 ||
                 got.st_ino != want.st_ino || got.st_dev != want.st_dev))
      return "the descriptor is not " + *name;
    // fopen asks for 0666, and 0666 without the bits of 027 is 0640. The message prints the mode
    // in decimal, so 0640 would read 416.
    if (o.target == Target::fresh && (got.st_mode & 07777) != 0640)
      return "created with mode " + std::to_string(got.st_mode & 07777);
    return "";
  });
}

class Safer : public harness::FsTest {};

TEST_F(Safer, KeepsDescriptorsAwayFromTheStandardStreams) {
  ::umask(027);
  harness::write_file(path("f"), "content");
  int dirfd = open(tmp->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // At 2 or below, the child would close it along with its standard streams.
  ASSERT_GE(dirfd, 3);
  int n = 0;
  for (const auto &o : openers) {
    for (Scenario s :
         {Scenario::stdin_closed, Scenario::all_closed, Scenario::no_spare_descriptor}) {
      static constexpr const char *scenario_names[] = {"0 closed", "0 to 2 closed",
                                                       "0 closed, no spare descriptor"};
      SCOPED_TRACE(std::string(o.name) + ", " + scenario_names[int(s)]);
      // The counter gives each run a new name. Otherwise O_EXCL would fail on a file that an
      // earlier run had created.
      Paths paths{dirfd, tmp->path(), path("f"), path("new" + std::to_string(n++))};
      EXPECT_EQ(try_opener(o, s, paths), "");
    }
  }
  close(dirfd);
}

TEST_F(Safer, PassesFailuresThrough) {
  std::string missing = path("missing");
  errno = 0;
  EXPECT_EQ(open_safer(missing.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(fopen_safer(missing.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(opendir_safer(missing.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // -1 is not AT_FDCWD, so a relative name has nothing to start from.
  EXPECT_EQ(openat_safer(-1, "relative", O_RDONLY), -1);
  EXPECT_EQ(errno, EBADF);
  // Negative values and descriptors above 2 come back unchanged.
  EXPECT_EQ(fd_safer(-1), -1);
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  // The same number comes back, not a copy, so one close is enough.
  EXPECT_EQ(fd_safer(fd), fd);
  close(fd);
}

} // namespace
