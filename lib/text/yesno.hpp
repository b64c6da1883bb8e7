// Reads one answer line from standard input.
//
// yesno() returns true when the line is an affirmative answer by the
// locale's yes/no expressions (rpmatch), and false for a negative or
// unrecognised answer, at end of input and on a read error.  One trailing
// newline is not part of the answer.
#pragma once

[[nodiscard]] bool yesno(void);
