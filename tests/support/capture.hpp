// Capturing what in-process code writes to the standard streams.
//
// The one way the tests capture output: flush the streams, point their
// descriptors at a fresh temporary file, run fn, flush again, put the
// descriptors back and return everything fn wrote.  For code that writes to
// stdout or stderr itself rather than to a stream it is given.
//
// capture_output(stream, fn) captures one stream (stdout or stderr).
// capture_stderr(fn) is capture_output(stderr, fn).
// capture_both(fn) points stdout and stderr at the same file and returns
// what the two wrote in the order they wrote it (each stream's buffer
// reaches the file when the code flushes it).
// A failure to redirect fails the test and returns "" without running fn.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace harness {

std::string capture_output(FILE *stream, const std::function<void()> &fn);
std::string capture_stderr(const std::function<void()> &fn);
std::string capture_both(const std::function<void()> &fn);

} // namespace harness
