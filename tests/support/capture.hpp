// Capturing what in-process code writes to a standard stream.
//
// capture_output(stream, fn) flushes stream, points its descriptor at a
// fresh temporary file, runs fn, flushes again, puts the descriptor back
// and returns everything fn wrote.  For code that writes to stdout or
// stderr itself rather than to a stream it is given.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace harness {

std::string capture_output(FILE *stream, const std::function<void()> &fn);

} // namespace harness
