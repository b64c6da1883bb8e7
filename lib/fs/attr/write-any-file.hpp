// Whether this process may write any file, whatever its permissions.
//
// can_write_any_file() is true when the effective user id is 0.  It is
// decided on the first call and cached for the process.
#pragma once

[[nodiscard]] bool can_write_any_file(void);
