// The program's name, recorded from argv[0] before anything else.
//
// set_program_name stores the name in program_name and in the C library's
// program_invocation_name.  A name of the form DIR/.libs/NAME becomes NAME,
// and DIR/.libs/lt-NAME becomes NAME (then also the short name).  A null
// argv[0] is reported on standard error and aborts the process.
#pragma once

extern const char *program_name;

void set_program_name(const char *argv0);
