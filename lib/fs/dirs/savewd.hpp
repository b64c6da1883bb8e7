// Saving the working directory before changing it, and getting it back.
//
// A savewd starts with savewd_init and is finished exactly once with
// savewd_finish.  Nothing is saved until the first change of directory
// through savewd_chdir: "." is then opened and kept.  When "." cannot be
// opened for lack of permission (EACCES or ESTALE), the work goes to a child
// process instead: the child changes directory as it likes and ends in
// savewd_restore, the parent never moves and learns the outcome from the
// child's exit status.  Standard output is flushed before the fork, so the
// child starts with nothing of the parent's pending, and the child flushes
// and checks its own output before it ends.
//
// savewd_save: true only in the parent right after it forked.
// savewd_chdir: SAVEWD_CHDIR_DONE (0) on success, SAVEWD_CHDIR_FAILED (-1)
//   with errno on failure, SAVEWD_CHDIR_DELEGATED (-2) in the parent of a
//   freshly forked child, which must not do the work itself.  OPEN_RESULT,
//   when not null, receives the descriptor of DIR opened read-only (or -1)
//   and the error of that open (0 when it succeeded); the caller then owns
//   the descriptor.  SAVEWD_CHDIR_NOFOLLOW refuses a symbolic link at DIR;
//   SAVEWD_CHDIR_SKIP_READABLE only opens DIR, without entering it, when the
//   open succeeds.  A DIR opened but not readable (EACCES) is entered
//   through a descriptor that needs no read permission, under the same rule
//   for symbolic links; only a DIR that was not opened is entered by name.
// savewd_restore: SAVEWD_RESTORED (0) when the initial directory is back or
//   was never left, SAVEWD_RESTORE_FAILED (-1) with errno when it cannot be
//   brought back, the child's exit status in the parent after a fork.  In
//   the child it ends the process with STATUS.  A child killed by a signal
//   takes the parent down with the same signal.
// savewd_errno: the error that ended saving or restoring, else 0.
// savewd_delegating: true in the parent while a child does the work.
// savewd_process_files: runs ACT on each of the N_FILES names in FILE, with
//   the initial working directory back before each relative name, and
//   returns the largest status of all (ACT's and the children's).  Once the
//   initial directory cannot be brought back, savewd_errno stays set for
//   every later operand, the last one included.
//
// The library prints nothing.  Misuse (restoring or finishing a finished
// savewd, a child state where a parent is expected) aborts with a message
// naming lib/savewd.
#pragma once

#include <sys/types.h>

struct savewd {
  enum {
    INITIAL_STATE,       // nothing saved, the directory never changed
    FD_STATE,            // "." open as val.fd; still in the initial directory
    FD_POST_CHDIR_STATE, // "." open as val.fd; the directory has been changed
    FORKING_STATE,       // "." could not be opened: work goes to a child
    ERROR_STATE,         // saving or restoring failed with val.errnum
    FINAL_STATE          // finished: change directory freely
  } state;
  union {
    int fd;
    int errnum;
    pid_t child; // the child in the parent, 0 in the child, -1 before a fork
  } val;
};

enum {
  SAVEWD_CHDIR_NOFOLLOW = 1,
  SAVEWD_CHDIR_SKIP_READABLE = 2,
};

// The results of savewd_chdir.
constexpr int SAVEWD_CHDIR_DONE = 0;
constexpr int SAVEWD_CHDIR_FAILED = -1;
constexpr int SAVEWD_CHDIR_DELEGATED = -2;

// The results of savewd_restore other than a child's exit status.
constexpr int SAVEWD_RESTORED = 0;
constexpr int SAVEWD_RESTORE_FAILED = -1;

void savewd_init(struct savewd *wd);
[[nodiscard]] int savewd_errno(struct savewd const *wd);
[[nodiscard]] bool savewd_save(struct savewd *wd);
[[nodiscard]] int savewd_chdir(struct savewd *wd, char const *dir, int options, int open_result[2]);
int savewd_restore(struct savewd *wd, int status);
void savewd_finish(struct savewd *wd);
[[nodiscard]] bool savewd_delegating(struct savewd const *wd);
[[nodiscard]] int savewd_process_files(int n_files, char **file,
                                       int (*act)(char *, struct savewd *, void *), void *options);
