#include "selinux.hpp"

#include <cerrno>
#include <cstdlib>
#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "canonicalize.hpp"
#include "dirname.hpp"
#include "getfilecon.hpp"
#include "gettext.hpp"
#include "scoped.hpp"
#include "selinux-dl.hpp"
#include "system.hpp"
#include "xfts.hpp"

namespace {

// Contexts and parsed contexts of one call, released together on every
// path, keeping the errno of the failure being reported.
struct contexts {
  char *scon = nullptr;
  char *tcon = nullptr;
  context_t scontext = nullptr;
  context_t tcontext = nullptr;
  ~contexts() {
    errno_saver keep;
    sel_context_free(scontext);
    sel_context_free(tcontext);
    sel_freecon(scon);
    sel_freecon(tcon);
  }
};

// A relative PATH made absolute against the working directory (the last
// components need not exist), in new memory; null when PATH is absolute.
// Failure ends the program.
char *canonical_or_null(char const *path) {
  if (path[0] == '/')
    return nullptr;
  char *name = canonicalize_filename_mode(path, CAN_MISSING);
  if (!name)
    error(EXIT_FAILURE, errno, _("error canonicalizing %s"), quoteaf(path));
  return name;
}

// The context the kernel would give a new object of MODE made by this
// process in the directory of PATH.
int computecon(char const *path, mode_t mode, char **con) {
  char *dir = dir_name(path);
  contexts c;
  int rc = -1;
  if (sel_getcon(&c.scon) >= 0 && rpl_getfilecon(dir, &c.tcon) >= 0) {
    security_class_t tclass = sel_mode_to_security_class(mode);
    if (tclass)
      rc = sel_security_compute_create(c.scon, c.tcon, tclass, con);
  }
  errno_saver keep;
  free(dir);
  return rc;
}

// CON with the type of the policy context POLICY, as a new context string
// in STR (valid while C lives); -1 with errno on failure.
int with_policy_type(contexts &c, char const **str) {
  if (!(c.scontext = sel_context_new(c.scon)) || !(c.tcontext = sel_context_new(c.tcon)))
    return -1;
  char const *contype = sel_context_type_get(c.scontext);
  if (!contype || sel_context_type_set(c.tcontext, contype) != 0)
    return -1;
  return (*str = sel_context_str(c.tcontext)) ? 0 : -1;
}

// The policy's context for PATH; a path the policy has no entry for fails
// with ENODATA.
int policy_context(char const *path, mode_t mode, char **con) {
  if (sel_matchpathcon(path, mode, con) >= 0)
    return 0;
  if (errno == ENOENT)
    errno = ENODATA;
  return -1;
}

int restorecon_private(char const *path, bool local) {
  if (local) {
    char *tcon = nullptr;
    if (sel_getfscreatecon(&tcon) < 0)
      return -1;
    if (!tcon) {
      errno = ENODATA;
      return -1;
    }
    int rc = sel_lsetfilecon(path, tcon);
    errno_saver keep;
    sel_freecon(tcon);
    return rc;
  }

  // A FIFO without a writer must not block the open, and a device must not
  // become the controlling terminal; a symbolic link is handled by name.
  unique_fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd && errno != ELOOP)
    return -1;

  struct stat st;
  if ((fd ? fstat(fd.get(), &st) : lstat(path, &st)) != 0)
    return -1;

  contexts c;
  if (policy_context(path, st.st_mode, &c.scon) < 0)
    return -1;
  if ((fd ? rpl_fgetfilecon(fd.get(), &c.tcon) : rpl_lgetfilecon(path, &c.tcon)) < 0)
    return -1;
  char const *constr;
  if (with_policy_type(c, &constr) < 0)
    return -1;
  return fd ? sel_fsetfilecon(fd.get(), constr) : sel_lsetfilecon(path, constr);
}

} // namespace

int defaultcon(char const *path, mode_t mode) {
  char *newpath = canonical_or_null(path);
  if (newpath)
    path = newpath;

  int rc = -1;
  {
    contexts c;
    char const *constr;
    if (policy_context(path, mode, &c.scon) == 0 && computecon(path, mode, &c.tcon) >= 0 &&
        with_policy_type(c, &constr) == 0)
      rc = sel_setfscreatecon(constr);
  }
  errno_saver keep;
  free(newpath);
  return rc;
}

bool restorecon(char const *path, bool recurse, bool local) {
  char *newpath = local ? nullptr : canonical_or_null(path);
  char const *name = newpath ? newpath : path;

  bool ok;
  if (!recurse) {
    ok = restorecon_private(name, local) != -1;
  } else {
    // Every entry the walk returns is relabelled, and a failure does not
    // stop the walk; no symbolic link is followed.
    char *roots[] = {const_cast<char *>(name), nullptr};
    FTS *fts = xfts_open(roots, FTS_PHYSICAL, nullptr);
    ok = true;
    int err = 0;
    while (fts_read(fts)) {
      if (restorecon_private(fts->fts_path, local) == -1) {
        ok = false;
        err = errno;
      }
    }
    if (errno != 0) {
      error(0, errno, "%s", _("fts_read failed"));
      ok = false;
      err = errno;
    }
    if (fts_close(fts) != 0) {
      error(0, errno, "%s", _("fts_close failed"));
      ok = false;
      err = errno;
    }
    errno = err;
  }
  errno_saver keep;
  free(newpath);
  return ok;
}
