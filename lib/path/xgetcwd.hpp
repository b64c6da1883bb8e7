// The working directory's name in new memory (the caller frees it), or null
// with getcwd's errno; running out of memory ends the process.
#pragma once

[[nodiscard]] char *xgetcwd(void);
