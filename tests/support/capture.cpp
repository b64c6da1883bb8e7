/*
 * Redirects descriptors rather than FILE objects, so output written with write() is caught as well
 * as stdio output. The public functions differ only in the list of streams they hand to
 * capture_streams.
 */
#include "support/capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace harness {
namespace {

std::string capture_streams(const std::vector<FILE *> &streams, const std::function<void()> &fn) {
  FILE *tmp = tmpfile();
  if (tmp == nullptr) {
    ADD_FAILURE() << "tmpfile: " << strerror(errno);
    return "";
  }
  // Holds a copy of the original descriptor for each stream redirected so far; saved[i] belongs to
  // streams[i], so a failure halfway restores just those.
  std::vector<int> saved;
  bool ok = true;
  for (FILE *s : streams) {
    // Text buffered before the capture must go to the old destination, not into the result.
    fflush(s);
    int fd = fileno(s);
    int copy = dup(fd);
    if (copy < 0 || dup2(fileno(tmp), fd) < 0) {
      ADD_FAILURE() << "dup: " << strerror(errno);
      if (copy >= 0)
        close(copy);
      ok = false;
      break;
    }
    saved.push_back(copy);
  }
  if (ok)
    fn();
  for (size_t i = 0; i < saved.size(); i++) {
    fflush(streams[i]);
    dup2(saved[i], fileno(streams[i]));
    close(saved[i]);
  }

  std::string out;
  // The duplicated descriptors share one file offset, which the writes left at the end.
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
    out.append(buf, n);
  fclose(tmp);
  return out;
}

} // namespace

std::string capture_output(FILE *stream, const std::function<void()> &fn) {
  return capture_streams({stream}, fn);
}

std::string capture_stderr(const std::function<void()> &fn) {
  return capture_output(stderr, fn);
}

std::string capture_both(const std::function<void()> &fn) {
  return capture_streams({stdout, stderr}, fn);
}

} // namespace harness
