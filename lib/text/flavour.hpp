// Which program a unit is compiled for.
//
// A few units behave differently in install and in test (the message
// catalogue, the character-set alias table, the quoting of names).  Each of
// them includes this header, and the build defines exactly one of
// KELVARN_PROGRAM_INSTALL and KELVARN_PROGRAM_TEST for it; a unit compiled
// with neither or both does not build, so no unit can silently take the
// wrong program's behaviour.
#pragma once

#if defined(KELVARN_PROGRAM_INSTALL) + defined(KELVARN_PROGRAM_TEST) != 1
#error "compile this unit with exactly one of KELVARN_PROGRAM_INSTALL and KELVARN_PROGRAM_TEST"
#endif
