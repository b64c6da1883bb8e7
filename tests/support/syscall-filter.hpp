// Making one system call fail on purpose, to reach fallback paths.
//
// fail_syscall(NR, ARG, TEST, VALUE, ERR) installs a seccomp filter in the
// calling process that makes system call NR fail with errno ERR whenever the
// low 32 bits of its argument ARG (counted from 0) equal VALUE (TEST equal)
// or exceed it (TEST above); every other call proceeds.  It returns false
// with errno when the filter cannot be installed.  The filter cannot be
// removed again, so tests call this only inside in_child.
#pragma once

#include <cstdint>

namespace harness {

enum class ArgTest { equal, above };

bool fail_syscall(int nr, unsigned arg, ArgTest test, uint32_t value, int err);

} // namespace harness
