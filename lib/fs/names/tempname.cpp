/*
 * Fills the X run with random characters and passes the name to a claim function, looping while
 * that fails with EEXIST. The claim itself finds out whether the name is free, so errno carries
 * its verdict back to the loop.
 */
#include "tempname.hpp"

#include "randint.hpp"
#include "scoped.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// As many names as three random characters can make.
constexpr unsigned int ATTEMPTS_MIN = 62 * 62 * 62;

int try_file(char *tmpl, void *flags) {
  int f = *static_cast<int *>(flags);
  // O_EXCL makes open fail with EEXIST on an existing name, even a symbolic link, so the loop
  // tries another.
  return open(tmpl, (f & ~O_ACCMODE) | O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
}

int try_dir(char *tmpl, void *) {
  return mkdir(tmpl, S_IRWXU);
}

int try_nocreate(char *tmpl, void *) {
  struct stat st;
  if (lstat(tmpl, &st) == 0 || errno == EOVERFLOW)
    errno = EEXIST;
  return errno == ENOENT ? 0 : -1;
}

} // namespace

int try_tempname_len(char *tmpl, int suffixlen, void *args, int (*tryfunc)(char *, void *),
                     size_t x_suffix_len) {
  int save_errno = errno;
  size_t len = strlen(tmpl);
  size_t tail = x_suffix_len + static_cast<size_t>(suffixlen);
  // The sum in tail wraps for a huge x_suffix_len; the second test catches that before tail serves
  // as an offset.
  if (suffixlen < 0 || tail < x_suffix_len || len < tail ||
      strspn(&tmpl[len - tail], "X") < x_suffix_len) {
    errno = EINVAL;
    return -1;
  }
  // For abcXXXXXXsuf with suffixlen 3, len is 12 and tail is 9, so xs starts at index 3.
  char *xs = &tmpl[len - tail];

  struct randint_source *rand_src = randint_all_new(nullptr, x_suffix_len);
  if (rand_src == nullptr)
    return -1;
  // Freed on every way out, leaving errno to the result.
  scope_guard free_source([rand_src] {
    errno_saver keep;
    randint_all_free(rand_src);
  });

  for (unsigned int count = 0; count < ATTEMPTS_MIN; count++) {
    // sizeof letters is 63 with the final null, so the bound passed is 61, the index of the last
    // character.
    for (size_t i = 0; i < x_suffix_len; i++)
      xs[i] = letters[randint_genmax(rand_src, sizeof letters - 2)];
    int fd = tryfunc(tmpl, args);
    if (fd >= 0) {
      errno = save_errno;
      return fd;
    }
    if (errno != EEXIST)
      return -1;
  }

  errno = EEXIST;
  return -1;
}

int try_tempname(char *tmpl, int suffixlen, void *args, int (*tryfunc)(char *, void *)) {
  return try_tempname_len(tmpl, suffixlen, args, tryfunc, 6);
}

int gen_tempname_len(char *tmpl, int suffixlen, int flags, int kind, size_t x_suffix_len) {
  static int (*const tryfunc[])(char *, void *) = {try_file, try_dir, try_nocreate};
  assert(0 <= kind && kind < 3);
  return try_tempname_len(tmpl, suffixlen, &flags, tryfunc[kind], x_suffix_len);
}

int gen_tempname(char *tmpl, int suffixlen, int flags, int kind) {
  return gen_tempname_len(tmpl, suffixlen, flags, kind, 6);
}
