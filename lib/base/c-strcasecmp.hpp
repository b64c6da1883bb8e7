// Comparison of strings ignoring the case of ASCII letters only, as the C
// locale sees them (c_tolower), so that "utf-8" equals "UTF-8" in every
// locale.  Returns a negative, zero or positive value as s1 sorts before,
// equal to or after s2, comparing the mapped bytes as unsigned values.
#pragma once

int c_strcasecmp(const char *s1, const char *s2);
