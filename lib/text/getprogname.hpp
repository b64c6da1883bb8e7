// The program's short name: the last component of argv[0]
// (program_invocation_short_name, which set_program_name leaves alone
// except for the libtool "lt-" prefix it strips).
#pragma once

[[nodiscard]] const char *getprogname(void);
