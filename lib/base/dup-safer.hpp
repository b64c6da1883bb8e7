// Duplicating a descriptor away from the standard streams.
//
// dup_safer(FD) is dup(FD), except that the new descriptor is the lowest
// free one that is at least 3, so it is never mistaken for standard input,
// output or error.  Like dup, it clears close-on-exec on the copy.
// dup_safer_flag(FD, FLAG) is the same, but sets close-on-exec on the copy
// when FLAG has O_CLOEXEC.  Both return -1 with errno on failure.
#pragma once

[[nodiscard]] int dup_safer(int fd);
[[nodiscard]] int dup_safer_flag(int fd, int flag);
