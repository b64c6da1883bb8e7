// Running a piece of a unit test in a child process.
//
// in_child(BODY) forks, runs BODY in the child and waits for it.  BODY
// returns "" when its checks held and a description of the first failure
// otherwise; in_child returns that text, or a description of how the child
// ended when it did not get as far as reporting.  Tests use it for whatever
// must not touch the test process itself: closing standard streams,
// lowering limits, signal handlers, system-call filters.  BODY must not use
// gtest assertions, since the child has no test to fail.
//
// isolated(BODY), called from a test body, runs that test again in a new
// process of the test binary (--gtest_filter naming it), where BODY runs
// with gtest assertions as any test body does; the current test fails with
// the new process's output when BODY failed there, and is skipped when
// BODY skipped.  For cases that fill a cache the library keeps once per
// process: a forked child would inherit a cache filled earlier, a new
// process starts without one, whether the binary runs one test per process
// (CTest) or all of them in one.
//
// expect_all_exited_zero(PIDS) waits for each of the children PIDS and
// fails the current test (without ending it) for each that did not exit
// with status 0.
//
// run_together(COUNT, BODY) forks COUNT children that wait until the last
// of them is forked and then start at once; child I runs BODY(I) and exits
// with the status BODY returns.  It returns when every child has ended,
// having checked each with expect_all_exited_zero.  A fork that fails, or
// a child that cannot be waited for, is a fatal failure (the children
// already forked still run and are waited for): call it inside
// ASSERT_NO_FATAL_FAILURE.  For races between processes.  BODY must not use gtest assertions, and what the
// children report back goes through files or pipes the test made before
// (a pipe's buffer holds what all of them write when that is a few bytes
// each: it is read once they have ended).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

std::string in_child(const std::function<std::string()> &body);

void isolated(const std::function<void()> &body);

void expect_all_exited_zero(const std::vector<pid_t> &pids);

void run_together(int count, const std::function<int(int)> &body);

} // namespace harness
