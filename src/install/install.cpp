// install: copies files and gives them their attributes.
//
// main is a driver over the phases at the end of this file: parse_options
// reads the command line into the program-wide settings below, one copy
// options record and a record of what else the options say; the checks
// of the options and operands follow in a fixed order; then main runs one
// of the forms: the directory form (-d), the file-to-file form, or the
// directory-target form (-t DIR, or a last operand that is a directory),
// the last two with or without -D, which makes the missing leading
// directories first.
//
// The life of one installed file: install_file_in_file's steps, in this
// order; the first that fails ends the file, after its diagnostic.
//  1. Copy or stage, into the descriptor through which every later step
//     changes the file (installed_file): copy_file has the engine copy
//     over the destination.  Under --atomic (install_file_staged) the
//     engine checks the destination (check_staged_destination) and
//     copy_to_staged makes the new file under a staged name beside it, or
//     in a private directory made there (struct staging, create_staged_in),
//     leaving the destination as it is.  Under -C (which -s and -p
//     exclude) a destination that need_copy finds matching is kept,
//     opened, and goes on at step 3; under --atomic it has no step 5.
//  2. -s: strip_installed runs strip on the file (in a shared directory,
//     on a link in a private directory, renamed back over the name
//     afterwards); under --atomic install_in_staging runs strip on the
//     staged name.  find_stripped_file then decides which file is the
//     installed one, and may swap the descriptor for a new file the
//     program put in the old one's place.
//  3. finish_installed: under -p the times (change_timestamps), then the
//     owner, mode and context (change_attributes); then step 4.
//  4. close_installed: under --sync the fsync of the file, the size for
//     the metalog line, the close.  Under --atomic this is still under
//     the staged name.
//  5. --atomic: place_staged renames the finished file over the
//     destination (replace_with_staged, with the backup), and the engine's
//     staged_placed reports it and records it among the files this run
//     made.
//  6. file_placed: under --sync, when the name is new, the fsync of its
//     directory, then the file's metalog line; end_operand writes the
//     operand's lines once it has succeeded.  Under --atomic
//     discard_staging then removes what is left of the staging, on
//     failure too.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <error.h>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "argmatch.hpp"
#include "backupfile.hpp"
#include "closein.hpp"
#include "copy-stage.hpp"
#include "copy.hpp"
#include "cp-hash.hpp"
#include "cp-option-init.hpp"
#include "dirname.hpp"
#include "filenamecat.hpp"
#include "full-read.hpp"
#include "getfilecon.hpp"
#include "gettext.hpp"
#include "kelvarn-config.hpp"
#include "last-component.hpp"
#include "metalog.hpp"
#include "mkdir-p.hpp"
#include "modechange.hpp"
#include "private-dir.hpp"
#include "prog-fprintf.hpp"
#include "progname.hpp"
#include "quotearg.hpp"
#include "resolve-dir.hpp"
#include "savewd.hpp"
#include "scoped.hpp"
#include "selinux-dl.hpp"
#include "selinux.hpp"
#include "shared-dir.hpp"
#include "stat-time.hpp"
#include "system.hpp"
#include "utimens.hpp"
#include "version-etc.hpp"
#include "version.hpp"
#include "xgetcwd.hpp"
#include "xmalloc.hpp"
#include "xstrtoul.hpp"

[[noreturn]] void usage(int status);

namespace {

// Program-wide settings, written while main parses and checks the command
// line and read by the install operations afterwards.  Each option's value
// lives in one place: here, in the copy options record main passes down,
// or, for what only main's checks read, in parsed_options.

// Whether SELinux is enabled (decided at start-up).
bool selinux_enabled;
// After ownership and mode are set, give each installed file the default
// security context of its path.
bool use_default_selinux_context = true;
// The -o and -g arguments, and the ids they resolve to; -1 leaves the id
// unchanged.
char const *owner_name;
uid_t owner_id;
char const *group_name;
gid_t group_id;
// The mode of installed files; that of -d operands, and which of its bits
// it decides.
mode_t mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
// -C: leave a destination alone when it already matches.
bool copy_only_if_needed;
// -s, and the program that strips.
bool strip_files;
char const *strip_program = "strip";
// -d: every operand is a directory to create.
bool dir_arg;
// How files are put in place and recorded: --atomic, -U, --sync and -M.
// --atomic: stage each file under a hidden name and rename it into place.
bool atomic_replace;
// -U: change no owner or group; -o and -g then only name them in the
// metalog.
bool unprivileged;
// --sync: each installed file, and each name that leads to it, is on disk
// before install goes on.
bool sync_files;
// -M FILE, and --metalog-root=DIR: the root removed from the front of the
// metalog's entries.  An empty DIR is "/" too, as an empty DESTDIR means no
// staging directory.
char const *metalog_file;
char const *metalog_root = "/";

// The metalog of -M once start_metalog has opened it, and what its lines
// say; null without -M.
struct metalog_state {
  int fd = -1;
  // The root, normalised, and the working directory that relative names
  // are taken against (or why it is not known).
  std::string root;
  std::string cwd;
  int cwd_errno = 0;
  // The owner and group keywords of what -o and -g apply to, and of the
  // directories they never apply to.
  std::string user, group;
  std::string made_user, made_group;
  // The lines of the operand in progress: they are written when it
  // succeeds, and a failed operand records nothing.
  std::string pending;
};
metalog_state *metalog;

// Option values without a short form lie outside the range of characters.
enum {
  PRESERVE_CONTEXT_OPTION = 128,
  STRIP_PROGRAM_OPTION = 129,
  REFLINK_OPTION = 130,
  ATOMIC_OPTION = 131,
  METALOG_ROOT_OPTION = 132,
  SYNC_OPTION = 133,
  GETOPT_HELP_CHAR = -130,
  GETOPT_VERSION_CHAR = -131,
};

char const short_options[] = "bcCsDdg:m:M:o:pt:TUvS:Z";

struct option const long_options[] = {
    {"atomic", no_argument, nullptr, ATOMIC_OPTION},
    {"backup", optional_argument, nullptr, 'b'},
    {"compare", no_argument, nullptr, 'C'},
    {"context", optional_argument, nullptr, 'Z'},
    {"directory", no_argument, nullptr, 'd'},
    {"group", required_argument, nullptr, 'g'},
    {"metalog", required_argument, nullptr, 'M'},
    {"metalog-root", required_argument, nullptr, METALOG_ROOT_OPTION},
    {"mode", required_argument, nullptr, 'm'},
    {"no-target-directory", no_argument, nullptr, 'T'},
    {"owner", required_argument, nullptr, 'o'},
    {"preserve-timestamps", no_argument, nullptr, 'p'},
    {"preserve-context", no_argument, nullptr, PRESERVE_CONTEXT_OPTION},
    {"reflink", optional_argument, nullptr, REFLINK_OPTION},
    {"strip", no_argument, nullptr, 's'},
    {"strip-program", required_argument, nullptr, STRIP_PROGRAM_OPTION},
    {"suffix", required_argument, nullptr, 'S'},
    {"sync", no_argument, nullptr, SYNC_OPTION},
    {"target-directory", required_argument, nullptr, 't'},
    {"unprivileged", no_argument, nullptr, 'U'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, GETOPT_HELP_CHAR},
    {"version", no_argument, nullptr, GETOPT_VERSION_CHAR},
    {nullptr, 0, nullptr, 0},
};

// The words of --reflink=WHEN.
char const *const reflink_args[] = {"auto", "always", "never", nullptr};
enum Reflink_type const reflink_types[] = {REFLINK_AUTO, REFLINK_ALWAYS, REFLINK_NEVER};

// Whether INPUT has set-user-ID, set-group-ID or sticky bits.
bool extra_mode(mode_t input) {
  return (input & ~(S_IFMT | S_IRWXU | S_IRWXG | S_IRWXO)) != 0;
}

// Compare mode.

// The comparison reads both files in blocks this large: reading them in
// small pieces makes comparing big files several times slower.
constexpr size_t compare_block_size = 128 * 1024;

// Whether A_FD reads the same data as B_FD, up to the end of A_FD; the
// caller has checked that the sizes agree.  A failed read of A_FD counts as
// a difference, so that the copy that follows reports the error.
bool have_same_content(int a_fd, int b_fd) {
  // One buffer pair for the process, allocated on first use and aligned
  // to pages: the kernel copies file data into page-aligned memory
  // markedly faster.
  static char *a_buff;
  static char *b_buff;
  if (!a_buff) {
    size_t page_size = getpagesize();
    a_buff = static_cast<char *>(
        ptr_align(xcharalloc(2 * compare_block_size + page_size - 1), page_size));
    b_buff = a_buff + compare_block_size;
  }
  for (;;) {
    size_t size = full_read(a_fd, a_buff, compare_block_size);
    if (size < compare_block_size && errno != 0)
      return false;
    if (size == 0)
      return true;
    if (full_read(b_fd, b_buff, compare_block_size) != size || memcmp(a_buff, b_buff, size) != 0)
      return false;
  }
}

// Whether ID differs from the process's real id GET_ID() when DEFAULT_ID
// is -1, or from DEFAULT_ID otherwise.
template <typename Id> bool id_differs(Id id, Id default_id, Id (*get_id)(void)) {
  if (default_id != static_cast<Id>(-1))
    return id != default_id;
  errno = 0;
  Id real = get_id();
  return (real == static_cast<Id>(-1) && errno) || id != real;
}

// Where a file is installed: the entry NAME of the directory open as
// DIR_FD (AT_FDCWD: the working directory), which messages call SHOWN, the
// destination as the user gave it.  The directory is reached once, by
// descriptor, before anything is copied, and every step on the destination
// goes through DIR_FD, so that no directory on the way can be swapped
// meanwhile.  DIR_FD -1 says that the directory could not be reached, ERR
// why.
struct install_dest {
  int dir_fd;
  char const *name;
  char const *shown;
  int err = 0;
};

// The installed file once it exists: the descriptor through which every
// later step changes it, and the status the descriptor had when it was
// opened (for the file the engine made, before its data was written).
// MADE says that the engine made it (compare mode may have kept the old
// one); SIZE is its size once it is finished, for the metalog.
struct installed_file {
  unique_fd fd;
  struct stat st;
  bool made = false;
  off_t size = 0;
};

// How install opens a name that it must not follow and that may be
// anything: never a terminal to control, never a wait for a fifo's writer.
constexpr int nofollow_read_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether installing SRC_NAME as DEST_NAME must copy, or the destination
// already is what the installation would make of it: a regular file with
// the source's data, the requested mode, owner and group (and context,
// under --preserve-context).  Any failure to look counts as "copy", and
// the copy then reports what is wrong.  When no copy is needed, *DEST is
// the destination, opened for the attribute steps: the very file that was
// examined and compared, whatever its name shows by then.
bool need_copy(char const *src_name, install_dest const &to, const struct cp_options *x,
               installed_file *dest) {
  if (extra_mode(mode) || to.dir_fd == -1)
    return true;

  struct stat src_sb, dest_sb;
  if (lstat(src_name, &src_sb) != 0 ||
      fstatat(to.dir_fd, to.name, &dest_sb, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  if (!S_ISREG(src_sb.st_mode) || !S_ISREG(dest_sb.st_mode) || extra_mode(src_sb.st_mode) ||
      extra_mode(dest_sb.st_mode))
    return true;
  if (src_sb.st_size != dest_sb.st_size || (dest_sb.st_mode & CHMOD_MODE_BITS) != mode)
    return true;
  // Under -U owners and groups are never given, so they do not count.
  if (!unprivileged && (id_differs(dest_sb.st_uid, owner_id, getuid) ||
                        id_differs(dest_sb.st_gid, group_id, getgid)))
    return true;

  // Only the regular file that was examined is read, compared and handed
  // on: a name re-pointed in between (to a device, or to another file with
  // the same data) means a copy.
  unique_fd dest_fd(openat(to.dir_fd, to.name, nofollow_read_flags));
  struct stat dest_open_sb;
  if (!dest_fd || fstat(dest_fd.get(), &dest_open_sb) != 0 || !same_inode(dest_sb, dest_open_sb))
    return true;

  if (selinux_enabled && x->preserve_security_context) {
    // A context that cannot be read, "unlabeled" included, differs.
    char *file_scontext = nullptr;
    char *to_scontext = nullptr;
    bool differ = rpl_getfilecon(src_name, &file_scontext) == -1 ||
                  rpl_fgetfilecon(dest_fd.get(), &to_scontext) == -1 ||
                  strcmp(file_scontext, to_scontext) != 0;
    sel_freecon(file_scontext);
    sel_freecon(to_scontext);
    if (differ)
      return true;
  }

  // Opened without waiting, as a fifo put in the source's place would make
  // an open wait for a writer; only the regular file examined is read, in
  // blocking mode again.
  unique_fd src_fd(open(src_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat src_open_sb;
  if (!src_fd || fstat(src_fd.get(), &src_open_sb) != 0 || !same_inode(src_sb, src_open_sb) ||
      !S_ISREG(src_open_sb.st_mode))
    return true;
  int flags = fcntl(src_fd.get(), F_GETFL);
  if (flags < 0 || fcntl(src_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      !have_same_content(src_fd.get(), dest_fd.get()))
    return true;
  dest->fd = std::move(dest_fd);
  dest->st = dest_open_sb;
  return false;
}

// Reads a numeric user or group id: base 0 (0x hexadecimal, 0 octal), text
// after the number ignored, at most 32 bits.
//   "0x10" ⇒ 16   "12abc" ⇒ 12   "-1", "", "4294967296" ⇒ invalid
bool parse_id(char const *text, unsigned long *id) {
  // strtoul skips white space as the locale defines it, and only a byte
  // outside ASCII can be white space in one locale and not in another.
  for (char const *p = text; *p; p++)
    if (static_cast<unsigned char>(*p) >= 0x80) {
      locale_init();
      break;
    }
  return xstrtoul(text, nullptr, 0, id, nullptr) == LONGINT_OK && *id <= UINT32_MAX;
}

// The id that the -o or -g argument NAME stands for: the one that LOOKUP
// finds under that name in the user or group database, which END then
// closes, or else NAME read as a number.  A NAME that is neither ends the
// program after INVALID, a message naming NAME.  Without NAME, -1: the id
// stays as it is.
template <typename Id, typename Entry>
Id resolve_id(char const *name, Entry *(*lookup)(char const *), Id Entry::*id, void (*end)(void),
              char const *invalid) {
  if (!name)
    return static_cast<Id>(-1);
  Id result;
  if (Entry *entry = lookup(name)) {
    result = entry->*id;
  } else {
    unsigned long tmp;
    if (!parse_id(name, &tmp))
      error(EXIT_FAILURE, 0, _(invalid), quote(name));
    result = static_cast<Id>(tmp);
  }
  end();
  return result;
}

// Resolves -o and -g into owner_id and group_id; an id that is neither a
// name in the database nor a number ends the program.  A name always wins
// over a number.
void get_ids(void) {
  owner_id = resolve_id(owner_name, getpwnam, &passwd::pw_uid, endpwent, N_("invalid user %s"));
  group_id = resolve_id(group_name, getgrnam, &group::gr_gid, endgrent, N_("invalid group %s"));
}

// stat(FILE, ST) for a name of any length: one too long for the system to
// look up at once is looked up a component at a time.
int stat_by_walk(char const *file, struct stat *st) {
  if (strlen(file) < PATH_MAX)
    return stat(file, st);
  char const *base = last_component(file);
  size_t failed_len;
  int dir_fd = resolve_dir(file, static_cast<size_t>(base - file), nullptr, nullptr, &failed_len);
  if (dir_fd == -1)
    return -1;
  // A name that is all slashes is the root itself.
  int result = fstatat(dir_fd, *base ? base : ".", st, 0);
  if (dir_fd != AT_FDCWD) {
    errno_saver keep;
    close(dir_fd);
  }
  return result;
}

// Whether FILE names an existing directory, to be taken as the target of
// the directory-target form.  A name that cannot be examined, or that
// looks like a directory (ends in a slash) and is not one, ends the
// program.
bool target_directory_operand(char const *file) {
  char const *b = last_component(file);
  size_t blen = strlen(b);
  bool looks_like_a_dir = blen == 0 || b[blen - 1] == '/';
  struct stat st;
  int err = stat_by_walk(file, &st) == 0 ? 0 : errno;
  bool is_a_dir = err == 0 && S_ISDIR(st.st_mode);
  if (err && err != ENOENT)
    error(EXIT_FAILURE, err, _("failed to access %s"), quoteaf(file));
  if (looks_like_a_dir && !is_a_dir)
    error(EXIT_FAILURE, err, _("target %s is not a directory"), quoteaf(file));
  return is_a_dir;
}

// The metalog (-M) and --sync.

// Whether the operand in progress failed to make a directory durable
// under --sync (after the directory was made, so that the walk goes on).
bool sync_failed;

// Starts the metalog FILE, with ROOT removed from the front of its
// entries, once the ids of -o and -g are known and before -U drops them.
// A metalog that cannot be opened ends the program before anything is
// changed.
void start_metalog(char const *file, char const *root) {
  metalog = new metalog_state;
  if (char *cwd = xgetcwd()) {
    metalog->cwd = cwd;
    free(cwd);
  } else {
    metalog->cwd_errno = errno;
  }
  if (root[0] != '/' && metalog->cwd_errno)
    error(EXIT_FAILURE, metalog->cwd_errno, _("cannot write metalog %s"), quoteaf(file));
  metalog->root = metalog_normalize(metalog->cwd, root);

  // What -o and -g apply to gets the names given (a number by its name
  // in the database, where it has one); without them, and for the leading
  // directories they never apply to, the owner a privileged install would
  // have given: root under -U, the effective user otherwise.
  uid_t made_uid = unprivileged ? 0 : geteuid();
  gid_t made_gid = unprivileged ? 0 : getegid();
  metalog->made_user = metalog_user(nullptr, made_uid);
  metalog->made_group = metalog_group(nullptr, made_gid);
  bool owner_given = owner_name && owner_id != static_cast<uid_t>(-1);
  bool group_given = group_name && group_id != static_cast<gid_t>(-1);
  metalog->user = owner_given ? metalog_user(getpwnam(owner_name) ? owner_name : nullptr, owner_id)
                              : metalog->made_user;
  metalog->group = group_given
                       ? metalog_group(getgrnam(group_name) ? group_name : nullptr, group_id)
                       : metalog->made_group;
  endpwent();
  endgrent();

  metalog->fd = metalog_open(file);
  if (metalog->fd < 0)
    error(EXIT_FAILURE, errno, _("cannot write metalog %s"), quoteaf(file));
}

// The metalog's entry for NAME in *ENTRY; false when it lies outside the
// root, after the diagnostic unless QUIET.
bool metalog_entry_of(char const *name, std::string *entry, bool quiet) {
  if (name[0] != '/' && metalog->cwd_errno) {
    if (!quiet)
      error(0, metalog->cwd_errno, _("cannot write metalog %s"), quoteaf(metalog_file));
    return false;
  }
  if (metalog_entry_path(metalog_normalize(metalog->cwd, name), metalog->root, entry))
    return true;
  if (!quiet)
    error(0, 0, _("%s is outside the metalog root %s"), quoteaf_n(0, name),
          quoteaf_n(1, metalog_root));
  return false;
}

// Starts an operand whose destination is NAME: false, after the
// diagnostic, when a metalog is kept and NAME lies outside its root, so
// that the operand fails before it changes anything.
bool start_operand(char const *name) {
  std::string entry;
  return !metalog || metalog_entry_of(name, &entry, false);
}

// Whether the metalog, when one is kept, may hold NAME; says nothing.
bool metalog_holds(char const *name) {
  std::string entry;
  return !metalog || metalog_entry_of(name, &entry, true);
}

// Adds the line of NAME to the operand's lines: a file of SIZE bytes or a
// directory, with mode MODE and the owner of -o and -g when GIVEN_OWNER,
// else the one made directories get.  A leading directory above the root
// is not in the staged tree and gets no line.
void metalog_add(char const *name, metalog_type type, bool given_owner, mode_t mode, off_t size) {
  std::string entry;
  if (!metalog || !metalog_entry_of(name, &entry, true))
    return;
  metalog->pending += metalog_line(entry, type, given_owner ? metalog->user : metalog->made_user,
                                   given_owner ? metalog->group : metalog->made_group, mode, size);
}

// Ends an operand that succeeded when OK: writes its metalog lines, or
// drops them when it failed.  Returns OK, false when the lines cannot be
// written or a directory could not be made durable.
bool end_operand(bool ok) {
  ok = ok && !sync_failed;
  sync_failed = false;
  if (!metalog)
    return ok;
  if (ok && !metalog->pending.empty() && !metalog_append(metalog->fd, metalog->pending)) {
    error(0, errno, _("cannot write metalog %s"), quoteaf(metalog_file));
    ok = false;
  }
  metalog->pending.clear();
  return ok;
}

// --sync: makes the entries of the directory NAME of DIR_FD durable (the
// directory whose entry changed; "." for DIR_FD itself, which may be an
// O_PATH descriptor); SHOWN names it in the diagnostic.
bool sync_directory(int dir_fd, char const *name, char const *shown) {
  unique_fd fd(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!fd || fsync(fd.get()) != 0) {
    error(0, errno, _("failed to synchronize %s"), quoteaf(shown));
    return false;
  }
  return true;
}

// The installed file DEST is at TO and closed: under --sync the entry in
// its directory reaches the disk, when the name changed; the metalog gets
// its line.
bool file_placed(install_dest const &to, installed_file const &dest) {
  if (sync_files && dest.made) {
    std::unique_ptr<char, decltype(&free)> dir(dir_name(to.shown), free);
    if (!sync_directory(to.dir_fd, ".", dir.get()))
      return false;
  }
  metalog_add(to.shown, metalog_type::file, true, mode, dest.size);
  return true;
}

// The install forms.

// The umask the user started install with; install itself works with 0,
// and the strip program gets the user's back.
mode_t user_umask;

// Gives the installed file at FILE (DEST) the default security context of
// its path, as the policy's file contexts say; a failure is only a
// warning.  The first absolute name narrows the policy database to its
// first directory level, once per process (//usr/lib/x ⇒ /usr/); a name of
// slashes only narrows nothing.
void setdefaultfilecon(char const *file, const installed_file &dest) {
  static bool first_call = true;
  if (!selinux_enabled)
    return;

  if (first_call && file[0] == '/') {
    char const *p = file;
    while (*p == '/')
      p++;
    if (*p) {
      char const *slash = p - 1;
      char const *end = p;
      while (*end && *end != '/')
        end++;
      size_t len = end - slash;
      // Narrowing is an optimization: without memory it is skipped.
      if (char *prefix = static_cast<char *>(malloc(len + 2))) {
        memcpy(prefix, slash, len);
        prefix[len] = '/';
        prefix[len + 1] = '\0';
        (void)sel_matchpathcon_init_prefix(nullptr, prefix);
        free(prefix);
      }
    }
  }
  first_call = false;

  char *scontext = nullptr;
  if (sel_matchpathcon(file, dest.st.st_mode, &scontext) != 0 ||
      strcmp(scontext, "<<none>>") == 0) {
    sel_freecon(scontext);
    return;
  }
  if (sel_fsetfilecon(dest.fd.get(), scontext) < 0 && errno != ENOTSUP)
    error(0, errno, _("warning: %s: failed to change context to %s"),
          quotearg_n_style_colon(0, shell_escape_quoting_style, file), quote_n(1, scontext));
  sel_freecon(scontext);
}

// Gives the installed file DEST, at NAME, its owner and group (-o, -g),
// then its mode, and in any case its default security context.
bool change_attributes(char const *name, const installed_file &dest) {
  bool ok = false;
  if ((owner_id != static_cast<uid_t>(-1) || group_id != static_cast<gid_t>(-1)) &&
      fchown(dest.fd.get(), owner_id, group_id) != 0)
    error(0, errno, _("cannot change ownership of %s"), quoteaf(name));
  else if (fchmod(dest.fd.get(), mode) != 0)
    error(0, errno, _("cannot change permissions of %s"), quoteaf(name));
  else
    ok = true;

  if (use_default_selinux_context)
    setdefaultfilecon(name, dest);
  return ok;
}

// Gives the installed file DEST, at NAME, the access and modification
// times of SRC_SB.
bool change_timestamps(struct stat const *src_sb, char const *name, const installed_file &dest) {
  struct timespec timespec[2] = {get_stat_atime(src_sb), get_stat_mtime(src_sb)};
  if (fdutimens(dest.fd.get(), nullptr, timespec) != 0) {
    error(0, errno, _("cannot set timestamps for %s"), quoteaf(name));
    return false;
  }
  return true;
}

// Clean-up on a signal.  SIGHUP, SIGINT and SIGTERM end install as they
// would without it, but first a running strip child is waited for and the
// staged file and the private directory of the file being installed are
// removed, so that an interrupted run leaves no hidden names behind.  The
// handler uses descriptors and unlinkat only.

// What a signal must clear up.  An entry is made, together with what it
// describes, while the signals are blocked (leftovers_guard), so that the
// handler never sees it half made; it is cleared before what it describes
// goes, or just after a rename has taken the name away.
struct leftovers_record {
  // The process whose leftovers these are: a child (the strip child
  // before it runs the program, the directory walk's) leaves them alone.
  pid_t owner;
  // A strip child that is running, or 0.
  pid_t strip_pid;
  // A staged file in the destination's directory: that directory and the
  // name in it, or null.
  int staged_dir_fd;
  char const *staged_name;
  // A private directory: its parent, its name there (or null), and its
  // descriptor.
  int private_parent_fd;
  char const *private_name;
  int private_fd;
};
// Volatile: the handler may read it between any two of the main flow's
// steps.
leftovers_record volatile leftovers;

bool cleanup_handlers_installed;

void remove_leftovers_and_die(int sig) {
  if (getpid() == leftovers.owner) {
    int saved_errno = errno;
    if (0 < leftovers.strip_pid)
      while (waitpid(leftovers.strip_pid, nullptr, 0) < 0 && errno == EINTR)
        continue;
    if (leftovers.staged_name)
      (void)unlinkat(leftovers.staged_dir_fd, leftovers.staged_name, 0);
    if (leftovers.private_name)
      (void)private_dir_remove(leftovers.private_parent_fd, leftovers.private_name,
                               leftovers.private_fd);
    errno = saved_errno;
  }
  // End by the same signal, as without the handler.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  _exit(EXIT_FAILURE);
}

// The signals after which install clears up, as a set; catches each of
// them that the caller has not ignored, on the first call.
sigset_t const &cleanup_signals() {
  static sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGHUP, SIGINT, SIGTERM})
      sigaddset(&s, sig);
    leftovers.owner = getpid();
    struct sigaction act = {};
    act.sa_handler = remove_leftovers_and_die;
    act.sa_mask = s;
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        sigaction(sig, &act, nullptr);
    }
    cleanup_handlers_installed = true;
    return s;
  }();
  return set;
}

// Blocks the clean-up signals for as long as it lives, while the record of
// leftovers and what it describes change together.
class leftovers_guard {
public:
  leftovers_guard() { sigprocmask(SIG_BLOCK, &cleanup_signals(), &saved_); }
  ~leftovers_guard() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  leftovers_guard(const leftovers_guard &) = delete;
  leftovers_guard &operator=(const leftovers_guard &) = delete;
  // The signal mask from before.
  [[nodiscard]] sigset_t const &saved() const { return saved_; }

private:
  sigset_t saved_;
};

// The name messages give REL, an entry of TO's directory, or INNER in
// the directory REL when INNER is given, in new storage.
//   a/b/prog, .install-x1 => a/b/.install-x1
//   a/b/prog, .install-x1, prog => a/b/.install-x1/prog
char *shown_in(install_dest const &to, char const *rel, char const *inner = nullptr) {
  if (!inner)
    return shown_beside(to.shown, to.name, rel);
  char *joined = file_name_concat(rel, inner, nullptr);
  char *shown = shown_beside(to.shown, to.name, joined);
  free(joined);
  return shown;
}

// Whether others can change the entries of the directory DIR_FD
// (AT_FDCWD: the working directory); one that cannot be examined counts
// as shared.
bool shared_directory(int dir_fd) {
  unique_fd cwd;
  if (dir_fd == AT_FDCWD) {
    cwd.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    dir_fd = cwd.get();
  }
  struct stat st;
  return dir_fd < 0 || fstat(dir_fd, &st) != 0 || directory_is_shared(dir_fd, &st);
}

// A private directory made for one file in the destination's directory,
// where the strip program gets a name that no one else can change.
struct private_dir {
  int parent_fd = -1;
  char *name = nullptr;
  int fd = -1;
};

// Makes *PD in the directory of TO and records it among the leftovers of
// a signal.  False after "cannot create directory %s", which names the
// directory as the template of its name.
bool make_private_dir(install_dest const &to, private_dir *pd) {
  int parent_fd = to.dir_fd;
  int fd, err;
  {
    leftovers_guard guard;
    fd = private_dir_make(parent_fd, &pd->name);
    err = errno;
    if (0 <= fd) {
      pd->parent_fd = parent_fd;
      pd->fd = fd;
      leftovers.private_parent_fd = parent_fd;
      leftovers.private_fd = fd;
      leftovers.private_name = pd->name;
    }
  }
  if (fd < 0) {
    char *shown = shown_in(to, ".install-XXXXXX");
    error(0, err, _("cannot create directory %s"), quoteaf(shown));
    free(shown);
    return false;
  }
  return true;
}

// Removes *PD, made in the directory of TO, with every file in it; unless
// KEEP, which leaves it where it is (it holds a file that must not be
// lost).  True, or false after "cannot remove %s".
bool remove_private_dir(install_dest const &to, private_dir *pd, bool keep = false) {
  if (!pd->name)
    return true;
  int r = 0, err = 0;
  {
    leftovers_guard guard;
    leftovers.private_name = nullptr;
    if (keep) {
      close(pd->fd);
    } else {
      r = private_dir_remove(pd->parent_fd, pd->name, pd->fd);
      err = errno;
    }
  }
  if (r != 0) {
    char *shown = shown_in(to, pd->name);
    error(0, err, _("cannot remove %s"), quoteaf(shown));
    free(shown);
  }
  free(pd->name);
  *pd = private_dir();
  return r == 0;
}

// How the strip child runs the strip program once it has entered another
// directory than install's: a name with a slash that is relative to
// install's working directory made absolute, and for a name without one,
// an environment whose PATH has its relative entries made absolute, to be
// searched instead of the process's own (the program still gets the
// process's own).
struct strip_command {
  char const *file;
  char **search_environ;
  // Nonzero when the working directory could not be found and a name
  // relative to it cannot be run: the errno.
  int err;
};

// Whether the PATH value P has an entry that is relative or empty (the
// working directory).
bool has_relative_entry(char const *p) {
  for (;;) {
    if (*p != '/')
      return true;
    p = strchr(p, ':');
    if (!p)
      return false;
    p++;
  }
}

// PATH=P with CWD in front of each relative entry, in new storage.
//   bin::/usr/bin, /w => PATH=/w/bin:/w:/usr/bin
char *absolute_path_entry(char const *p, char const *cwd) {
  size_t cwdlen = strlen(cwd);
  size_t entries = 1;
  for (char const *q = p; *q; q++)
    entries += *q == ':';
  char *env = xcharalloc(sizeof "PATH=" + strlen(p) + entries * (cwdlen + 1));
  char *out = stpcpy(env, "PATH=");
  for (;;) {
    char const *end = strchrnul(p, ':');
    if (*p != '/') {
      out = stpcpy(out, cwd);
      if (p != end)
        *out++ = '/';
    }
    out = static_cast<char *>(mempcpy(out, p, end - p));
    if (!*end)
      break;
    *out++ = ':';
    p = end + 1;
  }
  *out = '\0';
  return env;
}

// The strip command of this run, made on the first call.
strip_command const &strip_command_once() {
  static strip_command cmd = [] {
    strip_command c = {strip_program, nullptr, 0};
    char const *path = getenv("PATH");
    bool relative_name = strchr(strip_program, '/') && strip_program[0] != '/';
    if (!relative_name && !(!strchr(strip_program, '/') && path && has_relative_entry(path)))
      return c;
    char *cwd = xgetcwd();
    if (!cwd) {
      c.err = errno;
      return c;
    }
    if (relative_name) {
      c.file = file_name_concat(cwd, strip_program, nullptr);
    } else {
      size_t n = 0;
      while (environ[n])
        n++;
      c.search_environ = static_cast<char **>(xnmalloc(n + 1, sizeof *c.search_environ));
      for (size_t i = 0; i <= n; i++)
        c.search_environ[i] = environ[i] && strncmp(environ[i], "PATH=", 5) == 0
                                  ? absolute_path_entry(path, cwd)
                                  : environ[i];
    }
    free(cwd);
    return c;
  }();
  return cmd;
}

// Runs the strip program on NAME in the directory DIR_FD, which the child
// enters through the descriptor (AT_FDCWD: it stays where it is), and
// waits for it; true when it exited with status 0.
bool strip(int dir_fd, char const *name) {
  // A name that begins with "-" would be read as an option.
  std::unique_ptr<char, decltype(&free)> dashed(nullptr, free);
  char const *arg = name;
  if (name[0] == '-') {
    dashed.reset(static_cast<char *>(xmalloc(strlen(name) + 3)));
    stpcpy(stpcpy(dashed.get(), "./"), name);
    arg = dashed.get();
  }
  strip_command const &cmd = strip_command_once();
  char *argv[] = {const_cast<char *>(strip_program), const_cast<char *>(arg), nullptr};
  // Whatever is buffered would otherwise be written twice, once by the
  // child.
  fflush(stdout);
  // While leftovers may need clearing up, a signal must find the child
  // recorded as soon as it exists.
  std::optional<leftovers_guard> guard;
  if (cleanup_handlers_installed)
    guard.emplace();
  pid_t pid = fork();
  if (pid == 0) {
    if (guard)
      sigprocmask(SIG_SETMASK, &guard->saved(), nullptr);
    umask(user_umask);
    int err = cmd.err;
    if (!err && dir_fd != AT_FDCWD && fchdir(dir_fd) != 0)
      err = errno;
    if (!err) {
      if (cmd.search_environ) {
        char **own = environ;
        environ = cmd.search_environ;
        execvpe(cmd.file, argv, own);
      } else {
        execvp(cmd.file, argv);
      }
      err = errno;
    }
    // The child reports and ends without running the parent's exit-time
    // work on its copies of the streams.
    error(0, err, _("cannot run %s"), quoteaf(strip_program));
    _exit(EXIT_FAILURE);
  }
  int fork_errno = errno;
  if (0 < pid && guard)
    leftovers.strip_pid = pid;
  guard.reset();
  if (pid == -1) {
    error(0, fork_errno, _("fork system call failed"));
    return false;
  }
  int status;
  pid_t waited = waitpid(pid, &status, 0);
  int wait_errno = errno;
  if (cleanup_handlers_installed) {
    leftovers_guard clear;
    leftovers.strip_pid = 0;
  }
  if (waited < 0) {
    error(0, wait_errno, _("waiting for strip"));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status)) {
    error(0, 0, _("strip process terminated abnormally"));
    return false;
  }
  return true;
}

// Takes over into *DEST the file the engine made for TO, as MADE hands it
// back.
bool take_copy(char const *to, struct copy_dest const &made, installed_file *dest) {
  // Every file install copies is copied as a regular file, so the engine
  // hands each one back.
  if (made.fd < 0) {
    error(0, EBADF, _("cannot change permissions of %s"), quoteaf(to));
    return false;
  }
  dest->fd.reset(made.fd);
  dest->st = made.st;
  dest->made = true;
  return true;
}

// Copies FROM to TO, unless compare mode finds the copy unneeded: a
// destination that already matches is left as it is.  On success *DEST is
// the file now at TO, open: the copy the engine made, or the destination
// that matched.
bool copy_file(char const *from, install_dest const &to, const struct cp_options *x,
               installed_file *dest) {
  if (copy_only_if_needed && !need_copy(from, to, x, dest))
    return true;
  bool copy_into_self;
  struct copy_dest made;
  return copy(from, to.dir_fd, to.name, to.shown, false, x, &copy_into_self, nullptr, &made) &&
         take_copy(to.shown, made, dest);
}

bool timespec_before(struct timespec a, struct timespec b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The time a strip program starts, by the clock file systems stamp files
// with.
struct timespec strip_start_time() {
  struct timespec started;
  clock_gettime(CLOCK_REALTIME_COARSE, &started);
  return started;
}

// Whether the installed file is to get rights that its contents must not
// gain unseen: set-user-ID, set-group-ID or sticky bits in MODE, or the
// owner OWNER or group GROUP (-1: left as they are).
bool gives_rights(mode_t mode, uid_t owner, gid_t group) {
  return extra_mode(mode) || owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1);
}

// After the strip program has run on NAME (an entry of DIR_FD; SHOWN_NAME
// in messages), finds the file that is now the installed one, from *DEST,
// the file that was stripped, and STARTED, when the strip program was
// started (by the clock file systems stamp files with).  A program that
// rewrites the file in place leaves it at NAME: *DEST stays.  One that put
// a new file in its place leaves a regular file with one link, the owner
// and group the stripped file had, born after STARTED: *DEST becomes that
// file.  Anything else at NAME (a link put there, another file renamed
// there) is not the installed file, and is left alone: false, after a
// diagnostic.  Where the file system keeps no birth time, a new file is
// taken only when NEEDS_BIRTH_TIME is false: an older file renamed into
// place could not be told from it, and must not get the rights that
// gives_rights names.
bool find_stripped_file(int dir_fd, char const *name, struct timespec started,
                        bool needs_birth_time, installed_file *dest, char const *shown_name) {
  auto replaced = [shown_name](int err) {
    error(0, err, _("not changing %s: it was replaced while being stripped"), quoteaf(shown_name));
    return false;
  };
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return replaced(errno);
  if (same_inode(st, dest->st))
    return true;
  if (!S_ISREG(st.st_mode))
    return replaced(0);

  unique_fd fd(openat(dir_fd, name, nofollow_read_flags));
  if (!fd || fstat(fd.get(), &st) != 0)
    return replaced(errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !same_owner_and_group(st, dest->st))
    return replaced(0);
  struct statx stx;
  if (statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
    if (timespec_before({stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec}, started))
      return replaced(0);
  } else if (needs_birth_time) {
    return replaced(0);
  }
  dest->fd = std::move(fd);
  dest->st = st;
  return true;
}

// Closes the installed file DEST, at NAME, after its last step; a failed
// close (a write the file system lost) fails the file.  When OK, under
// --sync its data and attributes first reach the disk, before its name
// leads to it, and DEST->size is its final size.  Returns OK unless one of
// these fails.  A close that a signal interrupted (EINTR) has closed the
// descriptor on Linux, with the data written: no failure.
bool close_installed(char const *name, installed_file &dest, bool ok) {
  if (ok && sync_files && fsync(dest.fd.get()) != 0) {
    error(0, errno, _("failed to synchronize %s"), quoteaf(name));
    ok = false;
  }
  struct stat st;
  if (ok && metalog) {
    if (fstat(dest.fd.get(), &st) == 0) {
      dest.size = st.st_size;
    } else {
      error(0, errno, _("cannot stat %s"), quoteaf(name));
      ok = false;
    }
  }
  if (close(dest.fd.release()) != 0 && errno != EINTR) {
    error(0, errno, _("failed to close %s"), quoteaf(name));
    ok = false;
  }
  return ok;
}

// The last steps for the installed file DEST, at TO: the times of FROM_SB
// under -p (the copy engine carries the times of a regular file it copied,
// and a strip program may have changed them), then the owner, mode and
// context; then DEST is closed.  False after a diagnostic.
bool finish_installed(char const *to, installed_file &dest, const struct cp_options *x,
                      struct stat const *from_sb) {
  if (x->preserve_timestamps && (strip_files || !S_ISREG(from_sb->st_mode)) &&
      !change_timestamps(from_sb, to, dest))
    return close_installed(to, dest, false);
  return close_installed(to, dest, change_attributes(to, dest));
}

// --atomic: the new file is staged (made and finished under a hidden
// name beside the destination), and the destination changes only with
// the rename that puts it there.

// Where a staged file is made: the destination's directory DIR_FD, or in
// a shared one the private directory PD made in it; NAME is the staged
// name there, and PLACED says that it no longer holds the new file.
struct staging {
  int dir_fd = -1;
  private_dir pd;
  char *name = nullptr;
  bool placed = false;
  // After a failed undo the file displaced from the destination is the
  // staged one: it and its directory stay.
  bool keep = false;
  [[nodiscard]] int fd() const { return pd.name ? pd.fd : dir_fd; }
  // The staged file's name for messages, in new storage.
  [[nodiscard]] char *shown(install_dest const &to) const {
    return pd.name ? shown_in(to, pd.name, name) : shown_in(to, name);
  }
};

// Creates the staged file in DIR_FD for the destination DST_REL, for the
// staging *ARG, and records it among the leftovers of a signal: a
// staged_creator.
int create_staged_in(void *arg, int dir_fd, char const *dst_rel, char **staged_name) {
  staging *s = static_cast<staging *>(arg);
  leftovers_guard guard;
  int fd = create_staged_at(dir_fd, dst_rel, staged_name);
  if (0 <= fd && !s->pd.name) {
    leftovers.staged_dir_fd = s->dir_fd;
    leftovers.staged_name = *staged_name;
  }
  return fd;
}

// Removes what *S still holds for TO: the staged file, or the private
// directory with everything in it.  False after "cannot remove %s".
bool discard_staging(install_dest const &to, staging *s) {
  bool ok = true;
  if (s->pd.name) {
    ok = remove_private_dir(to, &s->pd, s->keep);
  } else if (s->name && !s->placed) {
    int r, err;
    {
      leftovers_guard guard;
      leftovers.staged_name = nullptr;
      r = unlinkat(s->dir_fd, s->name, 0);
      err = errno;
    }
    if (r != 0) {
      char *shown = s->shown(to);
      error(0, err, _("cannot remove %s"), quoteaf(shown));
      free(shown);
      ok = false;
    }
  }
  free(s->name);
  s->name = nullptr;
  return ok;
}

// Renames the finished staged file of *S (status ST) over TO (DST_EXISTED:
// there was a file to replace, and to back up when asked), then records it
// among the files this run made and prints the verbose lines for copying
// FROM.  Sets S->placed when the staged name no longer holds the new file,
// S->keep when it holds the displaced one.  False after a diagnostic.
bool place_staged(char const *from, install_dest const &dest, staging *s, struct stat const &st,
                  const struct cp_options *x, bool dst_existed) {
  char const *to = dest.shown;
  char *backup_rel;
  staged result;
  {
    // An exchange and the backup go together: a signal in between would
    // take the displaced file with the staged name.  A plain rename needs
    // no such care: before it the staged file is removed, after it the
    // name is free.
    enum backup_type backup_type = dst_existed ? x->backup_type : no_backups;
    std::optional<leftovers_guard> guard;
    if (backup_type != no_backups)
      guard.emplace();
    result = replace_with_staged(s->fd(), s->name, s->dir_fd, dest.name, backup_type, &backup_rel);
    int err = errno;
    if (result == staged::replaced || (result == staged::restore_failed && !backup_rel)) {
      s->placed = true;
      s->keep = result == staged::restore_failed;
      leftovers.staged_name = nullptr;
      if (s->keep)
        leftovers.private_name = nullptr;
    }
    errno = err;
  }
  int err = errno;
  std::unique_ptr<char, decltype(&free)> backup_rel_owner(backup_rel, free);
  std::unique_ptr<char, decltype(&free)> backup(
      backup_rel ? shown_beside(to, dest.name, backup_rel) : nullptr, free);
  std::unique_ptr<char, decltype(&free)> shown(s->shown(dest), free);
  errno = err;
  return staged_placed(result, from, shown.get(), to, backup.get(), dst_existed, &st, x);
}

// The steps of install_file_staged from the copy on, in the staging *S:
// the copy (by the engine, into a staged file that create_staged_in
// makes), the strip program, the last steps, the rename.
bool install_in_staging(char const *from, install_dest const &to, const struct cp_options *x,
                        struct stat const *from_sb, struct stat const &src_sb, bool dst_existed,
                        staging *s) {
  installed_file dest;
  struct copy_dest made;
  if (!copy_to_staged(from, &src_sb, s->fd(), to.name, to.shown, x, create_staged_in, s, &s->name,
                      &made) ||
      !take_copy(to.shown, made, &dest))
    return false;
  if (strip_files) {
    struct timespec started = strip_start_time();
    if (!strip(s->fd(), s->name) ||
        !find_stripped_file(s->fd(), s->name, started, gives_rights(mode, owner_id, group_id),
                            &dest, to.shown))
      return false;
  }
  struct stat st = dest.st;
  return finish_installed(to.shown, dest, x, from_sb) &&
         place_staged(from, to, s, st, x, dst_existed) && file_placed(to, dest);
}

// install_file_in_file under --atomic; FROM_SB is the source's status when
// -p asked for it.  The staged file is made in the destination's
// directory, or, where others can change that, in a private directory
// made in it, so that the name the strip program gets is this process's
// alone and the rename out of it is the replacement.
bool install_file_staged(char const *from, install_dest const &to, const struct cp_options *x,
                         struct stat const *from_sb) {
  installed_file dest;
  if (copy_only_if_needed && !need_copy(from, to, x, &dest))
    return close_installed(to.shown, dest, change_attributes(to.shown, dest)) &&
           file_placed(to, dest);

  struct stat src_sb;
  bool dst_existed;
  if (!check_staged_destination(from, to.dir_fd, to.name, to.shown, x, &src_sb, &dst_existed))
    return false;
  staging s;
  s.dir_fd = to.dir_fd;
  if (shared_directory(to.dir_fd) && !make_private_dir(to, &s.pd))
    return false;
  bool ok = install_in_staging(from, to, x, from_sb, src_sb, dst_existed, &s);
  return discard_staging(to, &s) && ok;
}

// Gives the file DEST, made at TO, a name in the private directory PD,
// TO's last component: a link made through its descriptor.  Where it has
// no link left to make another from (someone removed or replaced TO
// meanwhile) or the file system makes none, a copy of its data made there
// instead becomes *DEST.  False after "cannot create regular file %s".
bool link_into_private_dir(install_dest const &to, installed_file *dest, private_dir const &pd) {
  std::unique_ptr<char, decltype(&free)> shown(shown_in(to, pd.name, to.name), free);
  int fd = dest->fd.release();
  bool ok = stage_open_file(&fd, &dest->st, pd.fd, to.name, shown.get());
  dest->fd.reset(fd);
  return ok;
}

// -s without --atomic, for the file DEST that the copy made at TO.  In a
// directory that only this user (and root) can change, the strip program
// works there on the file's last component; in a shared one, in a private
// directory made there, to which the file is linked through its
// descriptor (or copied), and the result then replaces the name.  The
// file now installed is found as find_stripped_file says, with
// NEEDS_BIRTH_TIME.  When the strip program fails, the destination is
// removed, and a failure to remove it ends the program.  True, or false
// after a diagnostic.
bool strip_installed(install_dest const &to, bool needs_birth_time, installed_file *dest) {
  int dir_fd = to.dir_fd;
  char const *name = to.name;
  auto remove_destination = [&] {
    dest->fd.reset();
    if (unlinkat(dir_fd, name, 0) != 0)
      error(EXIT_FAILURE, errno, _("cannot unlink %s"), quoteaf(to.shown));
    return false;
  };
  if (!shared_directory(dir_fd)) {
    struct timespec started = strip_start_time();
    if (!strip(dir_fd, name))
      return remove_destination();
    return find_stripped_file(dir_fd, name, started, needs_birth_time, dest, to.shown);
  }

  private_dir pd;
  if (!make_private_dir(to, &pd))
    return remove_destination();
  if (!link_into_private_dir(to, dest, pd)) {
    remove_private_dir(to, &pd);
    return remove_destination();
  }
  struct timespec started = strip_start_time();
  if (!strip(pd.fd, name)) {
    remove_private_dir(to, &pd);
    return remove_destination();
  }
  bool ok = find_stripped_file(pd.fd, name, started, needs_birth_time, dest, to.shown);
  if (ok) {
    char *backup;
    staged result = replace_with_staged(pd.fd, name, dir_fd, name, no_backups, &backup);
    int err = errno;
    std::unique_ptr<char, decltype(&free)> shown(shown_in(to, pd.name, name), free);
    errno = err;
    ok = report_staged(result, shown.get(), to.shown, nullptr);
  }
  return remove_private_dir(to, &pd) && ok;
}

// Installs FROM as TO: the copy (in compare mode, none where TO already
// matches), the strip program under -s, the times under -p, then the owner,
// mode and context; under --atomic by way of a staged file.  True when
// every step succeeded, false after the diagnostic of the one that failed.
// A copy whose stripping failed is removed; when that fails too, the
// program ends.
bool install_file_in_file(char const *from, install_dest const &to, const struct cp_options *x) {
  struct stat from_sb;
  if (x->preserve_timestamps && stat(from, &from_sb) != 0) {
    error(0, errno, _("cannot stat %s"), quoteaf(from));
    return false;
  }
  if (to.dir_fd == -1)
    return copy_unreachable(from, to.shown, to.err, x);
  if (atomic_replace)
    return install_file_staged(from, to, x, &from_sb);
  installed_file dest;
  if (!copy_file(from, to, x, &dest))
    return false;
  if (strip_files && !strip_installed(to, gives_rights(mode, owner_id, group_id), &dest))
    return false;
  return finish_installed(to.shown, dest, x, &from_sb) && file_placed(to, dest);
}

// Directory creation: the directory form (-d) and the leading directories
// of a destination (-D).

// Called for every directory made, ancestors and final directories alike.
void announce_mkdir(char const *dir, void *options) {
  auto const *x = static_cast<struct cp_options const *>(options);
  if (x->verbose)
    prog_fprintf(stdout, _("creating directory %s"), quoteaf(dir));
}

// Whether the final directory of the -d operand in progress was made.
bool final_dir_made;

// Called for the final directory of a -d operand when the walk made it.
void announce_final_dir(char const *dir, void *options) {
  final_dir_made = true;
  announce_mkdir(dir, options);
}

// Under --sync, the directories made by the walk in progress.  Their
// parents are synced once the walk is over, when each is in its place: in
// a parent that others can change, a directory is made in a private
// directory and moved into place afterwards.
std::vector<std::string> &made_directories() {
  static std::vector<std::string> dirs;
  return dirs;
}

// Under --sync, makes the entry of each directory the walk made durable in
// its parent, reached a component at a time from the name the user gave,
// so that names of any length work.  A failure fails the operand at its
// end, after the diagnostic.
void sync_made_directories() {
  for (std::string const &dir : made_directories()) {
    char const *name = dir.c_str();
    size_t failed_len;
    int parent_fd = resolve_dir(name, static_cast<size_t>(last_component(name) - name), nullptr,
                                nullptr, &failed_len);
    if (parent_fd == -1)
      error(0, errno, _("failed to synchronize %s"), quoteaf(name));
    if (parent_fd == -1 || !sync_directory(parent_fd, ".", name))
      sync_failed = true;
    if (0 <= parent_fd)
      close(parent_fd);
  }
  made_directories().clear();
}

// Makes one missing leading directory, COMPONENT of the directory DIR_FD:
// mode 0755 and the process's own owner, whatever -m, -o and -g say; an
// existing one is left as it is.  DIR names it as the user wrote it.
int make_ancestor(int dir_fd, char const *component, char const *dir, void *options) {
  auto const *x = static_cast<struct cp_options const *>(options);
  if (x->set_security_context && defaultcon(dir, S_IFDIR) < 0) {
    int err = errno;
    if (!ignorable_ctx_err(err))
      error(0, err, _("failed to set default creation context for %s"), quoteaf(dir));
    // The context set for the previous directory must not label this one.
    (void)sel_setfscreatecon(nullptr);
  }
  mode_t ancestor_mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
  int r = mkdirat(dir_fd, component, ancestor_mode);
  if (r == 0) {
    announce_mkdir(dir, options);
    if (sync_files)
      made_directories().emplace_back(dir);
    metalog_add(dir, metalog_type::dir, false, ancestor_mode, 0);
  }
  return r;
}

// The mode the final directory DIR of a -d operand now has: dir_mode
// where it decides every bit, else what the directory has.
mode_t final_dir_mode(char const *dir) {
  struct stat st;
  if ((dir_mode_bits & CHMOD_MODE_BITS) == CHMOD_MODE_BITS || stat_by_walk(dir, &st) != 0)
    return dir_mode;
  return st.st_mode;
}

// The action of the directory form for one operand; returns its exit
// status.
int process_dir(char *dir, struct savewd *wd, void *options) {
  auto const *x = static_cast<struct cp_options const *>(options);
  if (!start_operand(dir))
    return EXIT_FAILURE;
  final_dir_made = false;
  bool ok = make_dir_parents(dir, wd, make_ancestor, options, dir_mode, announce_final_dir,
                             dir_mode_bits, owner_id, group_id, false);
  // While a child process does the work, it also keeps the records.
  if (savewd_delegating(wd))
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
  if (ok && final_dir_made && sync_files)
    made_directories().emplace_back(dir);
  sync_made_directories();
  if (ok)
    metalog_add(dir, metalog_type::dir, true, final_dir_mode(dir), 0);
  // The walk leaves the working directory where it was: the name is the
  // operand's own.
  if (ok && x->set_security_context && !restorecon(dir, false, false)) {
    int err = errno;
    if (!ignorable_ctx_err(err))
      error(0, err, _("failed to restore context for %s"), quoteaf(dir));
  }
  return end_operand(ok) ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The directory of the destination TO, the first DIR_LEN bytes of it,
// reached by descriptor; with MAKE (-D), its missing components are made
// first.  Returns the descriptor (AT_FDCWD for the working directory);
// with MAKE, -1 after "cannot create directory %s" naming the directory
// that could not be made or entered; without it, -1 with errno.
int destination_directory(char const *to, size_t dir_len, bool make, const struct cp_options *x) {
  // The callbacks only read the options.
  void *options = const_cast<struct cp_options *>(x);
  size_t failed_len;
  int fd = resolve_dir(to, dir_len, make ? make_ancestor : nullptr, options, &failed_len);
  sync_made_directories();
  if (fd == -1 && make) {
    int err = errno;
    std::string failed(to, failed_len);
    error(0, err, _("cannot create directory %s"), quoteaf(failed.c_str()));
  }
  return fd;
}

// Installs FROM as TO after reaching TO's directory (making its missing
// components first with MAKE_PARENTS); true when every step succeeded.
bool install_file_reaching_dir(char const *from, char const *to, bool make_parents,
                               const struct cp_options *x) {
  char const *name = last_component(to);
  int dir_fd = destination_directory(to, static_cast<size_t>(name - to), make_parents, x);
  if (dir_fd == -1 && make_parents)
    return false;
  install_dest dest{dir_fd, name, to, dir_fd == -1 ? errno : 0};
  bool ok = install_file_in_file(from, dest, x);
  if (0 <= dir_fd)
    close(dir_fd);
  return ok;
}

// Called with opterr 0 when getopt_long met a bad option: sets the locale
// up so that the C library's message comes out in the user's language,
// parses ARGV (the arguments as they came, before getopt_long permuted
// them) again from the start with messages on until it meets the same
// error, and ends with the "Try" line.
[[noreturn]] void option_error(int argc, char **argv) {
  locale_init();
  optind = 0;
  opterr = 1;
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1 && c != '?')
    continue;
  usage(EXIT_FAILURE);
}

[[noreturn]] void version(void) {
  version_etc(stdout, "install", PACKAGE_NAME, Version, PACKAGE_AUTHORS, nullptr);
  exit(EXIT_SUCCESS);
}

} // namespace

void usage(int status) {
  if (status != EXIT_SUCCESS) {
    fprintf(stderr, _("Try '%s --help' for more information.\n"), program_name);
  } else {
    printf(_("Usage: %s [OPTION]... [-T] SOURCE DEST\n"
             "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
             "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
             "  or:  %s [OPTION]... -d DIRECTORY...\n"),
           program_name, program_name, program_name, program_name);
    fputs(_("\n"
            "This install program copies files (often just compiled) into destination\n"
            "locations you choose.  If you want to download and install a ready-to-use\n"
            "package on a Vesk/Linux system, you should instead be using a package manager\n"
            "like yum(1) or apt-get(1).\n"
            "\n"
            "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
            "the existing DIRECTORY, while setting permission modes and owner/group.\n"
            "In the 4th form, create all components of the given DIRECTORY(ies).\n"),
          stdout);
    emit_mandatory_arg_note();
    fputs(_("      --atomic        replace each destination file in one step\n"), stdout);
    fputs(_("      --backup[=CONTROL]  make a backup of each existing destination file\n"
            "  -b                  like --backup but does not accept an argument\n"
            "  -c                  (ignored)\n"
            "  -C, --compare       compare each pair of source and destination files, and\n"
            "                        in some cases, do not modify the destination at all\n"
            "  -d, --directory     treat all arguments as directory names; create all\n"
            "                        components of the specified directories\n"),
          stdout);
    fputs(_("  -D                  create all leading components of DEST except the last,\n"
            "                        or all components of --target-directory,\n"
            "                        then copy SOURCE to DEST\n"
            "  -g, --group=GROUP   set group ownership, instead of process' current group\n"
            "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
            "  -o, --owner=OWNER   set ownership (super-user only)\n"),
          stdout);
    fputs(_("  -M, --metalog=FILE  append an mtree line for each file and directory to FILE\n"),
          stdout);
    fputs(_("      --metalog-root=DIR  record names in the metalog relative to DIR\n"), stdout);
    fputs(_("  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
            "                        to corresponding destination files\n"
            "  -s, --strip         strip symbol tables\n"
            "      --strip-program=PROGRAM  program used to strip binaries\n"
            "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
            "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
            "  -T, --no-target-directory  treat DEST as a normal file\n"
            "  -v, --verbose       print the name of each directory as it is created\n"),
          stdout);
    fputs(_("      --sync          put each file and its name on disk before going on\n"), stdout);
    fputs(_("  -U, --unprivileged  change no owner or group; record -o and -g in the metalog\n"),
          stdout);
    fputs(_("      --reflink[=WHEN]  make each copy a clone, sharing its data with the\n"
            "                        source, where the file systems can: WHEN is auto\n"
            "                        (the default), always (fail where they cannot) or\n"
            "                        never (always copy the data)\n"),
          stdout);
    fputs(_("      --preserve-context  preserve SELinux security context\n"
            "  -Z                      set SELinux security context of destination\n"
            "                            file and each created directory to default type\n"
            "      --context[=CTX]     like -Z, or if CTX is specified then set the\n"
            "                            SELinux or SMACK security context to CTX\n"),
          stdout);
    fputs(_("      --help     display this help and exit\n"), stdout);
    fputs(_("      --version  output version information and exit\n"), stdout);
    emit_backup_suffix_note();
    emit_ancillary_info("install");
  }
  exit(status);
}

namespace {

// The command line: parse_options, then the checks in the order main makes
// them, then the forms.

// What the options say beyond the program-wide settings above and the copy
// options record: parse_options fills it, the checks read it.
struct parsed_options {
  // -m, before it is compiled.
  char const *specified_mode = nullptr;
  // -b, --backup[=CONTROL], -S.
  bool make_backups = false;
  char const *version_control_string = nullptr;
  char const *backup_suffix = nullptr;
  // -D.
  bool mkdir_and_install = false;
  // -t DIR; check_operands sets it to a last operand that is a directory.
  char const *target_directory = nullptr;
  // -T.
  bool no_target_directory = false;
  // --strip-program was given.
  bool strip_program_specified = false;
  // --context=CTX on an SELinux system.
  char const *scontext = nullptr;
};

// The clone mode that --reflink[=WHEN] asks for: WHEN is a word of
// reflink_args, and none means "auto".  A bad word ends the program after
// the diagnostic and the list of the valid words.
enum Reflink_type reflink_mode_of(char const *when) {
  if (when) {
    ptrdiff_t i = __xargmatch_internal("--reflink", when, reflink_args, reflink_types,
                                       sizeof reflink_types[0], argmatch_die);
    // Only an exit routine that returns gets here with a bad word.
    if (0 <= i)
      return reflink_types[i];
  }
  return REFLINK_AUTO;
}

// Parses the options in ARGV with getopt_long into the record it returns,
// the program-wide settings and *X; optind is then the index of the first
// operand.  Ends the program for --help and --version, and after the
// diagnostic for a bad option, a second -t or a bad --reflink word.  Has
// printed a warning for --preserve-context, and for --context=CTX, on a
// kernel without SELinux.
parsed_options parse_options(int argc, char **argv, struct cp_options *x) {
  parsed_options opts;
  // getopt_long permutes argv; a bad option is reported after parsing the
  // arguments again as they came.
  char **original_argv = static_cast<char **>(xnmalloc(argc + 1, sizeof *argv));
  memcpy(original_argv, argv, (argc + 1) * sizeof *argv);
  opterr = 0;

  int optc;
  while ((optc = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (optc) {
    case 'b':
      opts.make_backups = true;
      if (optarg)
        opts.version_control_string = optarg;
      break;
    case 'c':
      break;
    case 'C':
      copy_only_if_needed = true;
      break;
    case 's':
      strip_files = true;
      // The strip child must be waited for even when the caller ignores
      // SIGCHLD.
      signal(SIGCHLD, SIG_DFL);
      break;
    case STRIP_PROGRAM_OPTION:
      strip_program = xstrdup(optarg);
      opts.strip_program_specified = true;
      break;
    case 'd':
      dir_arg = true;
      break;
    case ATOMIC_OPTION:
      atomic_replace = true;
      break;
    case 'D':
      opts.mkdir_and_install = true;
      break;
    case 'v':
      x->verbose = true;
      break;
    case 'g':
      group_name = optarg;
      break;
    case 'm':
      opts.specified_mode = optarg;
      break;
    case 'o':
      owner_name = optarg;
      break;
    case 'U':
      unprivileged = true;
      break;
    case 'M':
      metalog_file = optarg;
      break;
    case METALOG_ROOT_OPTION:
      metalog_root = *optarg ? optarg : "/";
      break;
    case SYNC_OPTION:
      sync_files = true;
      break;
    case 'p':
      x->preserve_timestamps = true;
      break;
    case 'S':
      opts.make_backups = true;
      opts.backup_suffix = optarg;
      break;
    case 't':
      if (opts.target_directory)
        error(EXIT_FAILURE, 0, _("multiple target directories specified"));
      opts.target_directory = optarg;
      break;
    case 'T':
      opts.no_target_directory = true;
      break;
    case PRESERVE_CONTEXT_OPTION:
      if (!selinux_enabled) {
        error(0, 0, _("WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled"));
        break;
      }
      x->preserve_security_context = true;
      use_default_selinux_context = false;
      break;
    case 'Z':
      if (selinux_enabled) {
        use_default_selinux_context = false;
        if (optarg)
          opts.scontext = optarg;
        else
          x->set_security_context = true;
      } else if (optarg) {
        error(0, 0, _("warning: ignoring --context; it requires an SELinux-enabled kernel"));
      }
      break;
    case REFLINK_OPTION:
      x->reflink_mode = reflink_mode_of(optarg);
      break;
    case GETOPT_HELP_CHAR:
      usage(EXIT_SUCCESS);
    case GETOPT_VERSION_CHAR:
      version();
    default:
      option_error(argc, original_argv);
    }
  }
  free(original_argv);
  return opts;
}

// The checks of the options among themselves, made before the operands are
// looked at, and what they settle: X->backup_type, the simple backup suffix
// and the creation context of --context=CTX.  In this order: where two
// apply, the earlier one decides.  Returns only when every check passes;
// otherwise it has printed the diagnostic and the program has ended.
void check_options(parsed_options const &opts, struct cp_options *x) {
  if (dir_arg && strip_files)
    error(EXIT_FAILURE, 0, _("the strip option may not be used when installing a directory"));
  if (dir_arg && opts.target_directory)
    error(EXIT_FAILURE, 0, _("target directory not allowed when installing a directory"));

  // -D makes a missing -t directory later.
  if (opts.target_directory) {
    struct stat st;
    bool stat_success = stat_by_walk(opts.target_directory, &st) == 0;
    if (!opts.mkdir_and_install && !stat_success)
      error(EXIT_FAILURE, errno, _("failed to access %s"), quoteaf(opts.target_directory));
    if (stat_success && !S_ISDIR(st.st_mode))
      error(EXIT_FAILURE, 0, _("target %s is not a directory"), quoteaf(opts.target_directory));
  }

  x->backup_type =
      opts.make_backups ? xget_version(_("backup type"), opts.version_control_string) : no_backups;
  set_simple_backup_suffix(opts.backup_suffix);

  if (x->preserve_security_context && (x->set_security_context || opts.scontext))
    error(EXIT_FAILURE, 0, _("cannot set target context and preserve it"));

  if (opts.scontext && sel_setfscreatecon(opts.scontext) < 0)
    error(EXIT_FAILURE, errno, _("failed to set default file creation context to %s"),
          quote(opts.scontext));
}

// Checks the N_FILES operands in FILE against the form the options chose,
// and settles the target: without -d, -t and -T, a last operand of two or
// more that names a directory becomes OPTS->target_directory and no longer
// counts.  Returns the number of operands left to install.  Ends the
// program after the diagnostic (and, for a usage error, the "Try" line)
// when an operand is missing, -T has an extra one or comes with -t, or the
// last of several operands is not a directory.
int check_operands(parsed_options *opts, int n_files, char **file) {
  if (n_files < ((dir_arg || opts->target_directory) ? 1 : 2)) {
    if (n_files == 0)
      error(0, 0, _("missing file operand"));
    else
      error(0, 0, _("missing destination file operand after %s"), quoteaf(file[0]));
    usage(EXIT_FAILURE);
  }

  if (opts->no_target_directory) {
    if (opts->target_directory)
      error(EXIT_FAILURE, 0,
            _("cannot combine --target-directory (-t) and --no-target-directory (-T)"));
    if (n_files > 2) {
      error(0, 0, _("extra operand %s"), quoteaf(file[2]));
      usage(EXIT_FAILURE);
    }
  } else if (!(dir_arg || opts->target_directory)) {
    if (n_files >= 2 && target_directory_operand(file[n_files - 1]))
      opts->target_directory = file[--n_files];
    else if (n_files > 2)
      error(EXIT_FAILURE, 0, _("target %s is not a directory"), quoteaf(file[n_files - 1]));
  }
  return n_files;
}

// Compiles -m into mode, dir_mode and dir_mode_bits, then checks the
// options that decide how each file is made: --strip-program without -s
// and -C with a mode that has special bits only warn; -C with -p or -s
// ends the program after the diagnostic and the "Try" line, as does a bad
// mode after its diagnostic.
void check_file_options(parsed_options const &opts, struct cp_options const &x) {
  if (opts.specified_mode) {
    struct mode_change *change = mode_compile(opts.specified_mode);
    if (!change)
      error(EXIT_FAILURE, 0, _("invalid mode %s"), quote(opts.specified_mode));
    mode = mode_adjust(0, false, 0, change, nullptr);
    dir_mode = mode_adjust(0, true, 0, change, &dir_mode_bits);
    free(change);
  }

  if (opts.strip_program_specified && !strip_files)
    error(0, 0, _("WARNING: ignoring --strip-program option as -s option was not specified"));

  if (copy_only_if_needed && x.preserve_timestamps) {
    error(0, 0, _("options --compare (-C) and --preserve-timestamps are mutually exclusive"));
    usage(EXIT_FAILURE);
  }

  if (copy_only_if_needed && strip_files) {
    error(0, 0, _("options --compare (-C) and --strip are mutually exclusive"));
    usage(EXIT_FAILURE);
  }

  if (copy_only_if_needed && extra_mode(mode))
    error(0, 0,
          _("the --compare (-C) option is ignored when you specify a mode with non-permission "
            "bits"));
}

// The forms.  Each returns install's exit status, EXIT_SUCCESS only when
// every operand succeeded; each failed operand has printed its diagnostic
// and not stopped the next.

// The directory form (-d): makes each of the N_FILES directories in FILE
// with its missing ancestors.  The status is the largest of the operands'
// and of any child that did an operand's work.
int install_directories(int n_files, char **file, struct cp_options *x) {
  return savewd_process_files(n_files, file, process_dir, x);
}

// The file-to-file form: installs FROM as TO; with -D (MAKE_PARENTS) only
// after making the missing leading directories of TO.  Needs the engine's
// table of copied sources (hash_init).
int install_file_to_file(char const *from, char const *to, bool make_parents,
                         const struct cp_options *x) {
  bool ok = start_operand(to) && install_file_reaching_dir(from, to, make_parents, x);
  return end_operand(ok) ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The directory-target form (-t DIR, or a last operand that is a
// directory): installs each of the N_FILES sources in FILE, in order, as
// the last component of its name in DIR; with -D (MAKE_DIR) the missing
// components of DIR are made while installing the first source only.
// Needs the engine's table of copied sources (hash_init); starts the set
// of destinations this run made, so that no source overwrites another's.
int install_into_directory(int n_files, char **file, char const *dir, bool make_dir,
                           struct cp_options *x) {
  dest_info_init(x);
  int exit_status = EXIT_SUCCESS;
  // The directory is reached once; when making it fails, the first source
  // fails with it and the others go to the directory as it then is.  The
  // directories made belong to the first source's operand in the metalog,
  // and none is made for a first destination outside the metalog's root.
  char *first_to = file_name_concat(dir, last_component(file[0]), nullptr);
  if (make_dir && !metalog_holds(first_to))
    make_dir = false;
  free(first_to);
  int dir_fd = destination_directory(dir, strlen(dir), make_dir, x);
  int first = 0;
  if (dir_fd == -1 && make_dir) {
    exit_status = EXIT_FAILURE;
    first = 1;
    (void)end_operand(false);
    if (n_files > 1)
      dir_fd = destination_directory(dir, strlen(dir), false, x);
  }
  int dir_err = dir_fd == -1 ? errno : 0;
  for (int i = first; i < n_files; i++) {
    char *name;
    char *to = file_name_concat(dir, last_component(file[i]), &name);
    bool ok = start_operand(to) &&
              install_file_in_file(file[i], install_dest{dir_fd, name, to, dir_err}, x);
    if (!end_operand(ok))
      exit_status = EXIT_FAILURE;
    free(to);
  }
  if (0 <= dir_fd)
    close(dir_fd);
  return exit_status;
}

} // namespace

int main(int argc, char **argv) {
  // The engine's tables hang off the record and live for the whole run.
  static struct cp_options x;

  selinux_enabled = sel_enabled();
  set_program_name(argv[0]);
  argmatch_usage = usage;
  // The locale and the message catalogue are set up when the first text is
  // composed (gettext.hpp): most runs compose none.
  atexit(close_stdin);
  xalloc_set_new_handler();
  cp_option_init(&x);
  // Every file and directory gets exactly the mode it is created with.
  user_umask = umask(0);

  parsed_options opts = parse_options(argc, argv, &x);
  // The checks, in this order: where two apply, the earlier one decides.
  check_options(opts, &x);
  char **file = argv + optind;
  int n_files = check_operands(&opts, argc - optind, file);
  check_file_options(opts, x);
  get_ids();
  if (metalog_file)
    start_metalog(metalog_file, metalog_root);
  // -o and -g are checked and recorded, never given.
  if (unprivileged) {
    owner_id = static_cast<uid_t>(-1);
    group_id = static_cast<gid_t>(-1);
  }

  if (dir_arg)
    return install_directories(n_files, file, &x);
  hash_init();
  if (opts.target_directory)
    return install_into_directory(n_files, file, opts.target_directory, opts.mkdir_and_install, &x);
  return install_file_to_file(file[0], file[1], opts.mkdir_and_install, &x);
}
