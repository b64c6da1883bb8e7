// The fixed pieces of --version and --help output.
//
// version_etc and its forms print the version block to stream: the line
// "COMMAND (PACKAGE) VERSION" (or "PACKAGE VERSION" when command_name is
// null), the copyright line, the licence notice and a "Written by" line
// for the authors.  The authors come as separate arguments ended by a null
// pointer (version_etc), as a va_list of them (version_etc_va, which takes
// at most ten), as a null-terminated array (version_etc_ar) or as an array
// and its count (version_etc_arn).  Ten or more authors print the first
// nine "and others"; no author at all is a programming error and aborts.
//
// The emit_ routines print the notes shared by the programs' help texts to
// standard output.  Every text is looked up in the message catalogue.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

void version_etc_arn(FILE *stream, const char *command_name, const char *package,
                     const char *version, const char *const *authors, size_t n_authors);
void version_etc_ar(FILE *stream, const char *command_name, const char *package,
                    const char *version, const char *const *authors);
void version_etc_va(FILE *stream, const char *command_name, const char *package,
                    const char *version, va_list authors);
void version_etc(FILE *stream, const char *command_name, const char *package, const char *version,
                 /* const char *author1, ..., */...) __attribute__((sentinel));

// "Mandatory arguments to long options are mandatory for short options too."
void emit_mandatory_arg_note(void);

// The backup suffix and the version-control words.
void emit_backup_suffix_note(void);

// The online-help and documentation references for program, with a line
// inviting translation reports unless the message locale is an English one.
void emit_ancillary_info(const char *program);

// The bug-report, home-page and general-help addresses.
void emit_bug_reporting_address(void);
