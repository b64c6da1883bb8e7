// Reports memory exhaustion and ends the process with exit_failure.
#pragma once

[[noreturn]] void xalloc_die(void);
