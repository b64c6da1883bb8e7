/* swapper UID GID DIR NAME TARGET: as UID:GID (no supplementary groups),
   puts a symbolic link to TARGET in place of DIR/NAME over and over (a
   link under a temporary name, then renamed onto NAME), as fast as it can,
   until it is killed.  The competitor of a privileged install into a
   directory that an unprivileged user can write to.  */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 6) {
    fputs("usage: swapper UID GID DIR NAME TARGET\n", stderr);
    return 2;
  }
  if (setgroups(0, NULL) != 0 || setgid((gid_t)atol(argv[2])) != 0 ||
      setuid((uid_t)atol(argv[1])) != 0 || chdir(argv[3]) != 0) {
    perror("swapper");
    return 2;
  }
  char tmp[4096];
  snprintf(tmp, sizeof tmp, ".%s.swap", argv[4]);
  for (;;) {
    unlink(tmp);
    if (symlink(argv[5], tmp) == 0)
      rename(tmp, argv[4]);
  }
}
