// The current wall-clock time.
//
// gettime fills *ts with the current time of the real-time clock, to the
// nanosecond where the clock offers it and to the microsecond otherwise.
// It cannot fail.
#pragma once

#include <ctime>

void gettime(struct timespec *ts);
