// Small owners for the clean-up a function must do on every path.
//
// unique_fd owns a file descriptor: its destructor closes it and leaves
// errno as it was, so an early return after a failed call still reports the
// call's errno.  A descriptor whose close result matters (a written file) is
// closed explicitly with close() on release() and the result looked at;
// the destructor never hides that error because it is only for the paths
// that already failed.
//
// errno_saver restores errno at the end of its scope.
//
// scope_guard runs a function at the end of its scope unless disarm() was
// called: clean-up that belongs to the failure paths only.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

class errno_saver {
public:
  errno_saver() : saved_(errno) {}
  ~errno_saver() { errno = saved_; }
  errno_saver(const errno_saver &) = delete;
  errno_saver &operator=(const errno_saver &) = delete;

  // The errno value that will be restored.
  [[nodiscard]] int saved() const { return saved_; }

private:
  int saved_;
};

class unique_fd {
public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }

  // Gives up ownership: the caller now closes the descriptor.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes the owned descriptor, if any, keeping errno, and owns FD.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      errno_saver keep;
      ::close(fd_);
    }
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

template <typename F> class scope_guard {
public:
  explicit scope_guard(F f) : f_(std::move(f)) {}
  ~scope_guard() {
    if (armed_)
      f_();
  }
  scope_guard(const scope_guard &) = delete;
  scope_guard &operator=(const scope_guard &) = delete;

  void disarm() { armed_ = false; }

private:
  F f_;
  bool armed_ = true;
};
