// hard_locale(category) tells whether the locale of CATEGORY is anything
// other than the C or POSIX locale, i.e. whether text in it may need more
// than the plain one-byte-per-character treatment.  An unknown locale name
// (setlocale yields null) counts as hard.
#pragma once

bool hard_locale(int category);
