/*
 * Opens the file normally and, when the stream landed on a standard descriptor, rebuilds it on a
 * duplicate.
 */
#include "fopen-safer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "dup-safer.hpp"
#include "fclose.hpp"
#include "scoped.hpp"

FILE *fopen_safer(const char *file, const char *mode) {
  FILE *fp = fopen(file, mode);
  if (!fp)
    return nullptr;
  int fd = fileno(fp);
  if (fd < STDIN_FILENO || STDERR_FILENO < fd)
    return fp;

  int fd_flags = fcntl(fd, F_GETFD);
  unique_fd d(fd_flags < 0 ? -1 : dup_safer_flag(fd, fd_flags & FD_CLOEXEC ? O_CLOEXEC : 0));
  // A failed fcntl and a failed duplication both arrive here, with errno already set.
  if (!d) {
    errno_saver keep;
    (void)rpl_fclose(fp);
    return nullptr;
  }
  // The duplicate in d keeps the file open across this close.
  if (rpl_fclose(fp) != 0)
    return nullptr;
  FILE *result = fdopen(d.get(), mode);
  if (result)
    (void)d.release(); // the stream owns it now
  return result;
}
