// Moving a descriptor away from the standard streams.
//
// fd_safer(FD) returns FD itself unless it is 0, 1 or 2; such a descriptor
// is duplicated to the lowest free one that is at least 3 (keeping its
// close-on-exec flag), FD is closed, and the copy is returned.  Negative
// values are returned unchanged, so fd_safer(open(...)) passes a failed
// open's -1 and errno through.  On failure the result is -1 with the errno
// of the duplication, and FD has been closed all the same.
#pragma once

[[nodiscard]] int fd_safer(int fd);
