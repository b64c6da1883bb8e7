// locale_charset() names the character encoding of the current LC_CTYPE
// locale, as the C library reports it (nl_langinfo(CODESET)), or "ASCII"
// when the library reports nothing.  The result is a static string, valid
// until the next setlocale.
//
// The test program also consults a table of charset aliases, read once per
// process from the file charset.alias in $CHARSETALIASDIR (when set and not
// empty) or in the build's library directory: the first line whose alias is
// the codeset, or "*", replaces it by that line's canonical name.  The file
// is read only if it is not a symbolic link; a missing or unreadable file
// means no aliases.  install uses the library's name directly.
#pragma once

const char *locale_charset(void);
