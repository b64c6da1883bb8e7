#include "savewd.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include "closeout.hpp"
#include "open-safer.hpp"
#include "scoped.hpp"

// Misuse of a savewd is a programming error; it stops the program in every
// build, not only in those that keep assert().
#define savewd_check(cond)                                                                         \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      misuse(#cond, __LINE__);                                                                     \
  } while (0)

[[noreturn]] static void misuse(char const *cond, int line) {
  fprintf(stderr, "lib/savewd:%d: assertion '%s' failed\n", line, cond);
  abort();
}

void savewd_init(struct savewd *wd) {
  wd->state = savewd::INITIAL_STATE;
}

int savewd_errno(struct savewd const *wd) {
  return wd->state == savewd::ERROR_STATE ? wd->val.errnum : 0;
}

bool savewd_delegating(struct savewd const *wd) {
  return wd->state == savewd::FORKING_STATE && 0 < wd->val.child;
}

bool savewd_save(struct savewd *wd) {
  switch (wd->state) {
  case savewd::INITIAL_STATE: {
    int fd = open_safer(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (0 <= fd) {
      wd->state = savewd::FD_STATE;
      wd->val.fd = fd;
      return false;
    }
    int err = errno;
    if (err != EACCES && err != ESTALE) {
      wd->state = savewd::ERROR_STATE;
      wd->val.errnum = err;
      return false;
    }
    wd->state = savewd::FORKING_STATE;
    wd->val.child = -1;
  }
    [[fallthrough]];
  case savewd::FORKING_STATE:
    if (wd->val.child < 0) {
      // Whatever the parent has buffered is written now, once, instead of
      // once by each process that inherits the buffer.
      fflush(stdout);
      pid_t child = fork();
      wd->val.child = child;
      if (0 < child)
        return true;
      if (child < 0) {
        int err = errno;
        wd->state = savewd::ERROR_STATE;
        wd->val.errnum = err;
      } else {
        // Output the parent could not flush stays the parent's to report.
        __fpurge(stdout);
        clearerr(stdout);
      }
    }
    return false;

  case savewd::FD_STATE:
  case savewd::FD_POST_CHDIR_STATE:
  case savewd::ERROR_STATE:
  case savewd::FINAL_STATE:
    return false;
  }
  misuse("a known state", __LINE__);
}

// Enters DIR after its open for reading was refused for lack of
// permission: through a descriptor that needs none (O_PATH), opened with
// the same rule for symbolic links, so that a link the first open refused
// is never followed.
static int enter_unreadable(char const *dir, int options) {
  int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC |
                         ((options & SAVEWD_CHDIR_NOFOLLOW) ? O_NOFOLLOW : 0));
  if (fd < 0)
    return -1;
  int result = fchdir(fd);
  errno_saver keep;
  close(fd);
  return result;
}

int savewd_chdir(struct savewd *wd, char const *dir, int options, int open_result[2]) {
  int fd = -1;
  int result = SAVEWD_CHDIR_DONE;

  // Open the directory when the caller wants the descriptor, or when a
  // symbolic link must be refused: fchdir on the descriptor then enters
  // exactly what was opened.
  bool open_first = open_result || (options & SAVEWD_CHDIR_NOFOLLOW);
  if (open_first) {
    fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK |
                       ((options & SAVEWD_CHDIR_NOFOLLOW) ? O_NOFOLLOW : 0));
    int err = fd < 0 ? errno : 0;
    if (open_result) {
      open_result[0] = fd;
      open_result[1] = err;
    }
    if (fd < 0 && err != EACCES)
      result = SAVEWD_CHDIR_FAILED;
  }

  if (result == SAVEWD_CHDIR_DONE && !(0 <= fd && (options & SAVEWD_CHDIR_SKIP_READABLE))) {
    if (savewd_save(wd)) {
      open_result = nullptr;
      result = SAVEWD_CHDIR_DELEGATED;
    } else {
      int entered;
      if (0 <= fd)
        entered = fchdir(fd);
      else
        entered = open_first ? enter_unreadable(dir, options) : chdir(dir);
      if (entered != 0) {
        result = SAVEWD_CHDIR_FAILED;
      } else {
        switch (wd->state) {
        case savewd::FD_STATE:
          wd->state = savewd::FD_POST_CHDIR_STATE;
          break;
        case savewd::FD_POST_CHDIR_STATE:
        case savewd::ERROR_STATE:
        case savewd::FINAL_STATE:
          break;
        case savewd::FORKING_STATE:
          savewd_check(wd->val.child == 0);
          break;
        default:
          misuse("a state after saving", __LINE__);
        }
      }
    }
  }

  if (0 <= fd && !open_result) {
    errno_saver keep;
    close(fd);
  }
  return result;
}

// The child's output is its own to flush and check before it ends, since
// _exit skips the exit-time check.
[[noreturn]] static void end_child(int status) {
  close_stdout();
  _exit(status);
}

int savewd_restore(struct savewd *wd, int status) {
  switch (wd->state) {
  case savewd::INITIAL_STATE:
  case savewd::FD_STATE:
    return SAVEWD_RESTORED;

  case savewd::FD_POST_CHDIR_STATE:
    if (fchdir(wd->val.fd) == 0) {
      wd->state = savewd::FD_STATE;
      return SAVEWD_RESTORED;
    } else {
      int err = errno;
      close(wd->val.fd);
      wd->state = savewd::ERROR_STATE;
      wd->val.errnum = err;
    }
    [[fallthrough]];
  case savewd::ERROR_STATE:
    errno = wd->val.errnum;
    return SAVEWD_RESTORE_FAILED;

  case savewd::FORKING_STATE:
    if (wd->val.child == 0)
      end_child(status);
    if (0 < wd->val.child) {
      int child_status;
      while (waitpid(wd->val.child, &child_status, 0) < 0)
        savewd_check(errno == EINTR);
      wd->val.child = -1;
      if (WIFSIGNALED(child_status)) {
        raise(WTERMSIG(child_status));
        // Still here: the signal is blocked or ignored in this process.
        return EXIT_FAILURE;
      }
      return WEXITSTATUS(child_status);
    }
    return SAVEWD_RESTORED;

  case savewd::FINAL_STATE:
    break;
  }
  misuse("restoring a finished savewd", __LINE__);
}

void savewd_finish(struct savewd *wd) {
  switch (wd->state) {
  case savewd::INITIAL_STATE:
  case savewd::ERROR_STATE:
    break;
  case savewd::FD_STATE:
  case savewd::FD_POST_CHDIR_STATE:
    close(wd->val.fd);
    break;
  case savewd::FORKING_STATE:
    savewd_check(wd->val.child < 0);
    break;
  case savewd::FINAL_STATE:
  default:
    misuse("finishing a finished savewd", __LINE__);
  }
  wd->state = savewd::FINAL_STATE;
}

static bool is_absolute(char const *name) {
  return name[0] == '/';
}

int savewd_process_files(int n_files, char **file, int (*act)(char *, struct savewd *, void *),
                         void *options) {
  int exit_status = 0;
  struct savewd wd;
  savewd_init(&wd);

  // The last relative name and the absolute ones after it need no restore.
  int last_relative = n_files - 1;
  while (0 <= last_relative && is_absolute(file[last_relative]))
    last_relative--;

  int i = 0;
  for (; i < last_relative; i++) {
    if (!savewd_delegating(&wd)) {
      int s = act(file[i], &wd, options);
      if (exit_status < s)
        exit_status = s;
    }
    if (!is_absolute(file[i + 1])) {
      int r = savewd_restore(&wd, exit_status);
      if (exit_status < r)
        exit_status = r;
    }
  }

  // A working directory that could not be brought back stays an error for
  // the last relative name too: finishing first would forget the error and
  // let that name be made wherever the previous operand left.
  bool lost = savewd_errno(&wd) != 0;
  if (!lost)
    savewd_finish(&wd);

  for (; i < n_files; i++) {
    int s = act(file[i], &wd, options);
    if (exit_status < s)
      exit_status = s;
  }

  if (lost)
    savewd_finish(&wd);
  return exit_status;
}
