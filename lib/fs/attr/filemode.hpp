// Permission modes rendered as in a long directory listing.
//
// strmode writes exactly 12 bytes into str: the file-type letter, the nine
// permission letters, a blank and a terminating zero byte.  filemodestring
// does the same for the st_mode of a status record.  Neither can fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// 0100755 ⇒ "-rwxr-xr-x ", 041777 ⇒ "drwxrwxrwt ", 0104644 ⇒ "-rwSr--r-- ".
void strmode(mode_t mode, char *str);

void filemodestring(const struct stat *statp, char *str);
