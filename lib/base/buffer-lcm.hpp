// A buffer size suited to two files at once.
//
// buffer_lcm(A, B, LCM_MAX) returns the least common multiple of A and B
// when it is at most LCM_MAX and computing it does not overflow; otherwise
// A.  When A is 0 it is B (8192 when both are 0), when B is 0 it is A.  The
// result is never above LCM_MAX.
//   (0, 0, m) => min(8192, m), (4096, 131072, 2^20) => 131072,
//   (6, 4, 100) => 12, (6, 4, 10) => 6
#pragma once

#include <cstddef>

[[nodiscard]] size_t buffer_lcm(size_t a, size_t b, size_t lcm_max);
