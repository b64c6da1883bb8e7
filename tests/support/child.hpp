// Running a piece of a unit test in a child process.
//
// in_child(BODY) forks, runs BODY in the child and waits for it.  BODY
// returns "" when its checks held and a description of the first failure
// otherwise; in_child returns that text, or a description of how the child
// ended when it did not get as far as reporting.  Tests use it for whatever
// must not touch the test process itself: closing standard streams,
// lowering limits, signal handlers, system-call filters.  BODY must not use
// gtest assertions, since the child has no test to fail.
#pragma once

#include <functional>
#include <string>

namespace harness {

std::string in_child(const std::function<std::string()> &body);

} // namespace harness
