/*
 * Builds a small BPF program around the caller's values and loads it into the kernel.
 * Architecture, call number and argument are tested in that order, and a miss at any of them leads
 * to the final allow instruction.
 */
#include "support/syscall-filter.hpp"

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

namespace harness {

bool fail_syscall(int nr, unsigned arg, ArgTest test, uint32_t value, int err) {
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  errno = ENOSYS;
  return false;
#endif
  if (arg >= 6) {
    errno = EINVAL;
    return false;
  }
  // Both supported architectures are little-endian: the low word of an
  // argument comes first.
  const uint32_t arg_low = offsetof(seccomp_data, args) + arg * sizeof(uint64_t);
  const uint16_t jump = test == ArgTest::equal ? BPF_JEQ : BPF_JGT;
  // Jump distances count from the following instruction: the misses at indexes 1, 3 and 5 skip 5,
  // 3 and 1 to reach index 7. Adding an instruction means adjusting them.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low),
      BPF_JUMP(BPF_JMP | jump | BPF_K, value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  // This must come first: without it, an unprivileged process may not install a filter.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

} // namespace harness
