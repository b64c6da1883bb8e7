#include "support/capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace harness {

std::string capture_output(FILE *stream, const std::function<void()> &fn) {
  int fd = fileno(stream);
  FILE *tmp = tmpfile();
  if (tmp == nullptr) {
    ADD_FAILURE() << "tmpfile: " << strerror(errno);
    return "";
  }
  fflush(stream);
  int saved = dup(fd);
  if (saved < 0 || dup2(fileno(tmp), fd) < 0) {
    ADD_FAILURE() << "dup: " << strerror(errno);
    fclose(tmp);
    return "";
  }
  fn();
  fflush(stream);
  dup2(saved, fd);
  close(saved);

  std::string out;
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
    out.append(buf, n);
  fclose(tmp);
  return out;
}

} // namespace harness
