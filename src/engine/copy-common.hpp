// What copy.cpp shares with the engine's other units and its tests beside
// the programs' interface: the record's validity, the second seen-file set,
// the privilege policy, the umask, and the names of the current copy call.
#pragma once

#include <sys/types.h>

#include "copy.hpp"

// True when the record is consistent; an inconsistent record is a
// programming error and ends the process as a failed assertion.
bool valid_options(const struct cp_options *co);

// A new seen-file set of the top-level sources (cp-hash.hpp) for the record;
// allocation failure is fatal.
void src_info_init(struct cp_options *x);

// Whether the errno of a failed ownership (or permission) change may be
// ignored: EPERM or EINVAL without the privilege.  Call before anything can
// change errno.
[[nodiscard]] bool chown_failure_ok(const struct cp_options *x);
[[nodiscard]] bool owner_failure_ok(const struct cp_options *x);

// The process umask, read once and cached.
[[nodiscard]] mode_t cached_umask(void);

// The names of the current copy call, for the diagnostics about copying a
// directory into itself.
extern char const *top_level_src_name;
extern char const *top_level_dst_name;

// An inconsistent record is a programming error in the caller, so these
// checks stay in release builds: the process ends as a failed assertion
// naming the condition, in the form the C library's assert uses.
[[noreturn]] void impossible_state(const char *condition, const char *file, unsigned int line,
                                   const char *function);
#define REQUIRE(condition, text)                                                                   \
  do {                                                                                             \
    if (!(condition))                                                                              \
      impossible_state(text, __FILE__, __LINE__, __func__);                                        \
  } while (0)
