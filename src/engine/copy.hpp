// The copy engine: copies one source file to one destination name under a
// single options record.
//
// A destination is an entry of a directory: the engine takes the
// directory's descriptor (DST_DIRFD, AT_FDCWD for the working directory),
// the name of the entry relative to it (DST_RELNAME), and the name the
// user gave (DST_NAME), which only messages, the seen-file sets and the
// security-context lookups use.  Every step on the destination (its
// status, the backup, the removal, the exclusive create) goes through the
// directory's descriptor, so that no directory above it can be swapped
// while the steps run.  FIXME: a few steps of branches the installer never
// takes (update-mode times, hard links, the times, owner and permissions of
// what is not a regular file, relabelling an existing destination) still go
// by DST_NAME, which must then name the same entry from the working
// directory.
//
// A front end fills a cp_options record (starting from cp_options_default),
// creates the source-to-destination map with hash_init (cp-hash.hpp), and
// calls copy once per operand.  copy returns true on success, including skips
// that count as success, and false after at least one diagnostic was printed.
// The engine only reads the record.  The enumerator values are part of the
// record's contract: valid_options tests them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "backupfile.hpp"
#include "hash.hpp"

enum Dereference_symlink : unsigned int {
  DEREF_UNDEFINED = 1,
  // Examine sources with lstat and open regular sources with O_NOFOLLOW.
  DEREF_NEVER = 2,
  // Follow a symbolic link only when it is the top-level source.
  DEREF_COMMAND_LINE_ARGUMENTS = 3,
  // Follow every symbolic link.
  DEREF_ALWAYS = 4
};

enum Interactive : unsigned int {
  I_ALWAYS_YES = 1,
  I_ALWAYS_NO = 2,
  I_ASK_USER = 3,
  I_UNSPECIFIED = 4
};

enum Sparse_type : unsigned int {
  SPARSE_UNUSED = 0,
  SPARSE_NEVER = 1,
  SPARSE_AUTO = 2,
  SPARSE_ALWAYS = 3
};

enum Reflink_type : unsigned int { REFLINK_NEVER = 0, REFLINK_AUTO = 1, REFLINK_ALWAYS = 2 };

struct cp_options {
  enum backup_type backup_type;
  enum Dereference_symlink dereference;
  enum Interactive interactive;
  enum Sparse_type sparse_mode;
  // Permission bits given to the destination when set_mode is true.
  mode_t mode;

  bool copy_as_regular;
  bool unlink_dest_before_opening;
  bool unlink_dest_after_failed_open;
  bool hard_link;
  bool move_mode;
  bool install_mode;
  bool chown_privileges;
  bool owner_privileges;
  bool one_file_system;
  bool preserve_ownership;
  bool preserve_mode;
  bool preserve_timestamps;
  bool explicit_no_preserve_mode;
  bool set_security_context;
  bool preserve_links;
  bool data_copy_required;
  bool require_preserve;
  bool preserve_security_context;
  bool require_preserve_context;
  bool preserve_xattr;
  bool require_preserve_xattr;
  bool reduce_diagnostics;
  bool recursive;
  bool set_mode;
  bool symbolic_link;
  bool update;
  bool verbose;
  bool stdin_tty;
  bool open_dangling_dest_symlink;
  bool last_file;

  // Outcome of a rename the caller already tried for this operand: negative
  // when none was tried, 0 when it succeeded, otherwise the error number.
  int rename_errno;

  enum Reflink_type reflink_mode;

  // Destination files created so far, or null: disables the "just-created"
  // checks.
  Hash_table *dest_info;
  // Top-level sources seen so far, or null: disables the "specified more
  // than once" check.
  Hash_table *src_info;
};

// The regular file a copy made, handed back to a caller that asks for it
// (the optional last argument of copy, copy_internal and copy_reg), so that
// the caller can go on changing that very file through its descriptor
// instead of looking its name up again, which anyone who can write to the
// directory can re-point in the meantime.
//
// The engine sets FD to -1 on entry.  When the call returns true and the
// engine copied the data of a regular file (a regular source, or any
// source copied as one), FD is the descriptor it wrote through: the file
// it created at, or opened as, the destination name, open for writing and
// close-on-exec, with its data and the engine's own attribute steps done.
// From then on the caller owns it and must close it, checking the result
// (a close can report a lost write).  FD stays -1 when nothing regular was
// written: a directory, link, special file or symbolic link made, a move
// done by rename, a hard link to an earlier copy, a skip that counts as
// success, and every false return (the engine then has closed it).
//
// ST is the descriptor's fstat taken when the file was opened, before its
// data: its device, inode and type are the file's own, and its owner,
// group and mode those the file had then (as the file system gave them:
// not necessarily the caller's ids).
//
// INTO lets the caller supply the file to write: a regular file it has
// created and opened for writing elsewhere (under a temporary name), for
// a copy with NONEXISTENT_DST that is to fill it instead of creating
// DST_NAME, which then only names the file in messages.  The engine takes
// the descriptor over when it gets to the creation step, setting INTO to
// -1: it is then FD on success and closed on failure.  INTO is still the
// caller's to close when the copy failed before that step.
struct copy_dest {
  int fd;
  struct stat st;
  int into = -1;
};

// Sets every field to zero, false or null; then both privilege flags to
// whether the effective user id is 0, and rename_errno to -1.
void cp_options_default(struct cp_options *x);

// True when the record is consistent; an inconsistent record is a
// programming error and ends the process as a failed assertion.
bool valid_options(const struct cp_options *co);

// Copies SRC_NAME to the entry DST_RELNAME of the directory DST_DIRFD,
// called DST_NAME in messages.  NONEXISTENT_DST says the destination is
// known not to exist.  *COPY_INTO_SELF is always written; RENAME_SUCCEEDED
// may be null.  DEST, when given, receives the new regular file's
// descriptor (see copy_dest).
[[nodiscard]] bool copy(const char *src_name, int dst_dirfd, const char *dst_relname,
                        const char *dst_name, bool nonexistent_dst,
                        const struct cp_options *options, bool *copy_into_self,
                        bool *rename_succeeded, struct copy_dest *dest = nullptr);

// New seen-file sets for the record (cp-hash.hpp); allocation failure is
// fatal.
void dest_info_init(struct cp_options *x);
void src_info_init(struct cp_options *x);

// Whether the errno of a failed ownership (or permission) change may be
// ignored: EPERM or EINVAL without the privilege.  Call before anything can
// change errno.
[[nodiscard]] bool chown_failure_ok(const struct cp_options *x);
[[nodiscard]] bool owner_failure_ok(const struct cp_options *x);

// The process umask, read once and cached.
[[nodiscard]] mode_t cached_umask(void);

// ---------------------------------------------------------------------------
// The engine's data path and attribute transfer, below the entry point.
// Other parts of the engine call these; so do its unit tests.  Messages go
// through error() with status 0 and name the files quoted; a false or
// negative result means the failure has been reported unless said otherwise.
// ---------------------------------------------------------------------------

struct stat;

// A source opened for its data ahead of the copy: FD and its fstat ST;
// and, from clone_ahead, the new file already cloned from it (CLONE_FD,
// open for writing, under the temporary name CLONE_NAME in the
// destination's directory, relative to the directory's descriptor), or -1.
// RESERVED, unless -1, is a descriptor kept for the destination file,
// closed just before that file is created.
struct copy_source {
  int fd;
  struct stat st;
  int clone_fd = -1;
  char *clone_name = nullptr;
  int reserved = -1;
};

// Opens SRC_NAME to read its data as X says and checks that it still is the
// file SRC_SB describes.  True with *SOURCE filled (the caller closes its
// descriptor, or hands it to copy_reg); false after "cannot open %s for
// reading", "cannot fstat %s" or "skipping file %s, as it was replaced
// while being copied", with nothing open.
[[nodiscard]] bool open_source(const char *src_name, const struct cp_options *x,
                               const struct stat *src_sb, struct copy_source *source);

// Copies the data of SRC_NAME (a regular file, or any non-directory read as
// one) to DST_NAME (the entry DST_RELNAME of DST_DIRFD) and, while holding it open, gives the copy
// its timestamps, owner and permissions as X says.  DST_MODE is the mode the copy ends with;
// OMITTED_PERMISSIONS are left out while it is created. *NEW_DST is true when the destination is
// known not to exist, and is set true when it is removed or created here.  SRC_SB is the status the
// caller's decisions rest on: a source that is no longer that file is
// skipped.  A partial copy is left in place on failure, but not the empty
// file made for a clone that REFLINK_ALWAYS requires and that failed: that
// is removed (while DST_NAME still shows it).  *DST_CREATED, when
// given, is set to whether this call created the file now at DST_NAME (an
// exclusive create that succeeded): after a failure the caller may replace
// that file, and no other.  DEST, when given, receives the destination's
// descriptor instead of having it closed (see copy_dest).  OPENED, when
// given, is the source already opened by open_source: copy_reg takes its
// descriptor over (setting it to -1) instead of opening SRC_NAME, and the
// new file of clone_ahead, when there is one, which it renames to DST_NAME
// (never over a file: EEXIST gives "cannot create regular file %s") in
// place of creating one.
[[nodiscard]] bool copy_reg(const char *src_name, int dst_dirfd, const char *dst_relname,
                            const char *dst_name, const struct cp_options *x, mode_t dst_mode,
                            mode_t omitted_permissions, bool *new_dst, const struct stat *src_sb,
                            bool *dst_created = nullptr, struct copy_dest *dest = nullptr,
                            struct copy_source *opened = nullptr);

// Copies up to MAX_N_READ bytes from SRC_FD to DEST_FD at their offsets,
// through BUF of BUF_SIZE bytes.  With HOLE_SIZE nonzero, each all-zero
// chunk of that size is skipped (and deallocated with PUNCH_HOLES) instead
// of written.  *TOTAL_N_READ is the count read; *LAST_WRITE_MADE_HOLE says
// that the data ended in a skipped run, so the caller must set the size.
[[nodiscard]] bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size,
                               size_t hole_size, bool punch_holes, const char *src_name,
                               const char *dst_name, uintmax_t max_n_read, off_t *total_n_read,
                               bool *last_write_made_hole);

// Copies the whole of SRC_FD (SRC_TOTAL_SIZE bytes at open) by its extent
// map: data ranges are read and written, gaps become holes (written zeros
// with SPARSE_NEVER).  On false with *REQUIRE_NORMAL_COPY set nothing was
// written and nothing printed: the file system has no extent map.
[[nodiscard]] bool extent_copy(int src_fd, int dest_fd, char *buf, size_t buf_size,
                               size_t hole_size, off_t src_total_size, enum Sparse_type sparse_mode,
                               const char *src_name, const char *dst_name,
                               bool *require_normal_copy);

// The same copy for a file system without an extent map, finding the data
// with lseek (SEEK_DATA, SEEK_HOLE); SRC_SB is the source's status at open.
// On false with *REQUIRE_NORMAL_COPY set nothing was written and nothing
// printed: the file system cannot say where the holes are (it refuses
// SEEK_DATA, or calls a file with fewer blocks than its size needs all
// data).  In both copies a data range that the source no longer fills ends
// the copy after the last byte read, as the end of the file does.
[[nodiscard]] bool lseek_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, size_t hole_size,
                              const struct stat *src_sb, enum Sparse_type sparse_mode,
                              const char *src_name, const char *dst_name,
                              bool *require_normal_copy);

// How clone_step ended: the destination shares the source's data; the data
// must be copied (nothing printed); or the copy fails (reported).
enum class clone_outcome { cloned, refused, failed };
// Makes DEST_FD (status DST_SB) a whole-file clone of SRC_FD (status
// SRC_SB) as REFLINK_MODE asks.  REFLINK_NEVER never asks; REFLINK_AUTO
// takes any refusal as "copy the data", and REFLINK_ALWAYS reports it as
// "failed to clone %s from %s".  A refusal that depends on the two file
// systems (no cloning there, or not between them) is remembered for the
// rest of the process: REFLINK_AUTO then does not ask that pair again.
[[nodiscard]] clone_outcome clone_step(int dest_fd, const struct stat *dst_sb, int src_fd,
                                       const struct stat *src_sb, enum Reflink_type reflink_mode,
                                       const char *src_name, const char *dst_name);

// For REFLINK_ALWAYS, while the existing destination DST_NAME is still in
// place: makes the new file beside it (create_staged's hidden temporary
// name, mode 0600) and clones SOURCE into it, so that a clone that is
// refused costs nothing.  Every file is asked: one with copy-on-write
// turned off is refused where others are cloned.  Only a refusal of the
// file systems themselves is remembered (as clone_step's are): the pair
// is then refused at once.  True with SOURCE->clone_fd and clone_name set,
// which copy_reg (given SOURCE) then puts at DST_NAME instead of creating
// a file, or discard_clone removes; true with clone_fd -1 when no file
// can be made there (the steps that follow report what stops them); false
// after "failed to clone %s from %s" with the refusal's error, nothing
// left behind.  DST_NAME is the entry DST_RELNAME of DST_DIRFD.
[[nodiscard]] bool clone_ahead(struct copy_source *source, dev_t dst_dev, const char *src_name,
                               int dst_dirfd, const char *dst_relname, const char *dst_name);
// Removes and closes the new file of clone_ahead, if SOURCE still has one
// (its name relative to DST_DIRFD).
void discard_clone(struct copy_source *source, int dst_dirfd);

// Moves FD's offset SIZE bytes on; with PUNCH_HOLES also frees that range.
[[nodiscard]] bool create_hole(int fd, const char *name, bool punch_holes, off_t size);
// Frees a byte range of FD, keeping its size: 0 also when the file system
// cannot, negative with errno otherwise.  Prints nothing.
[[nodiscard]] int punch_hole(int fd, off_t offset, off_t length);
// Writes N_BYTES zero bytes to FD; false with errno after a short write.
// Prints nothing.
[[nodiscard]] bool write_zeros(int fd, off_t n_bytes);
// Makes DEST_FD share SRC_FD's data (FICLONE): 0 on success, -1 with errno.
[[nodiscard]] int clone_file(int dest_fd, int src_fd);
// A regular file with fewer 512-byte blocks than its size needs.
[[nodiscard]] bool is_probably_sparse(const struct stat *sb);
// ERR says "operation not supported".
[[nodiscard]] bool is_ENOTSUP(int err);

// Gives DST_NAME (DEST_DESC unless -1) the owner and group of SRC_SB.
// Returns SET_OWNER_DONE (1) when both were set, SET_OWNER_TOLERATED (0)
// when the change failed but the copy may go on (the caller then drops
// set-id and sticky bits), SET_OWNER_FAILED (-1) when it must fail.
// NEW_DST false with a mode to apply first restricts an existing DST_SB's
// permissions to what the final mode and owner-only access allow.
constexpr int SET_OWNER_DONE = 1;
constexpr int SET_OWNER_TOLERATED = 0;
constexpr int SET_OWNER_FAILED = -1;
[[nodiscard]] int set_owner(const struct cp_options *x, const char *dst_name, int dest_desc,
                            const struct stat *src_sb, bool new_dst, const struct stat *dst_sb);
// No file authors, extended attributes: these do nothing; copy_attr
// reports success.
void set_author(const char *dst_name, int dest_desc, const struct stat *src_sb);
[[nodiscard]] bool copy_attr(const char *src_path, int src_fd, const char *dst_path, int dst_fd,
                             const struct cp_options *x);
// fchmod through DESC when it is not negative, else chmod of NAME.
[[nodiscard]] int fchmod_or_lchmod(int desc, const char *name, mode_t mode);

// Sets the process's creation context for DST_NAME, about to be created
// from SRC_NAME with MODE, as X asks.  False when the copy must fail.
[[nodiscard]] bool set_process_security_ctx(const char *src_name, const char *dst_name, mode_t mode,
                                            bool new_dst, const struct cp_options *x);
// Relabels the existing DST_NAME to its default context; true on success.
[[nodiscard]] bool set_file_security_ctx(const char *dst_name, bool process_local, bool recurse,
                                         const struct cp_options *x);
// Resets the creation context to the default, or ends the process.
void restore_default_fscreatecon_or_die(void);
// ERR is ENOTSUP or ENODATA: a context failure that callers may ignore.
[[nodiscard]] bool errno_unsupported(int err);
[[nodiscard]] bool ignorable_ctx_err(int err);

// ---------------------------------------------------------------------------
// Backups of an existing destination (the backup step of the destination
// checks and the un-backup of the undo path).
// ---------------------------------------------------------------------------

// In the four functions below, DST_DIRFD and DST_RELNAME, when given, are
// where DST_NAME is reached (its directory's descriptor and the name in
// it); without them DST_NAME is taken relative to the working directory.
//
// Whether making a simple backup of DST_NAME would overwrite the source,
// whose last component is SRCBASE and whose status is SRC_ST: SRCBASE is
// DST_NAME's last component plus simple_backup_suffix, and DST_NAME plus the
// suffix is that very file.
[[nodiscard]] bool source_is_dst_backup(const char *srcbase, const struct stat *src_st,
                                        const char *dst_name, int dst_dirfd = AT_FDCWD,
                                        const char *dst_relname = nullptr);
// The name that messages give to REL, a name relative to the directory
// where DST_REL is (DST_NAME in messages): REL with DST_NAME's directory
// part in place of DST_REL's, in new storage.
//   dst_name /a/b/f, dst_rel f, rel f~ => /a/b/f~
[[nodiscard]] char *shown_beside(const char *dst_name, const char *dst_rel, const char *rel);
// Renames the existing DST_NAME to its backup name as X->backup_type says,
// before SRC_NAME (status SRC_SB) is copied there.  True when the copy may
// go on: *DST_BACKUP is then the backup's name (the caller frees it),
// relative to DST_DIRFD when that is given, or null when DST_NAME had
// gone.  False after "backing up ... might destroy source" or "cannot
// backup %s".
[[nodiscard]] bool backup_dst(const char *src_name, const struct stat *src_sb, const char *dst_name,
                              const struct cp_options *x, char **dst_backup,
                              int dst_dirfd = AT_FDCWD, const char *dst_relname = nullptr);
// Renames the backup DST_BACKUP back to DST_NAME.  With REPLACE (what is at
// DST_NAME is the failed copy's own file) over whatever is there; otherwise
// only when DST_NAME is free, so that a file another process has put there
// in the meantime survives and the backup keeps its name.  Reports "cannot
// un-backup %s" when the rename fails.  BACKUP_RELNAME, when given, is
// where DST_BACKUP is reached from DST_DIRFD.
void restore_dst_backup(const char *dst_backup, const char *dst_name, bool replace,
                        const struct cp_options *x, int dst_dirfd = AT_FDCWD,
                        const char *backup_relname = nullptr, const char *dst_relname = nullptr);

// One source directory being copied: the chain runs from the innermost
// directory outwards (PARENT is null at the outermost).  Each level of a
// directory copy pushes a link that lives in its caller's frame.
struct dir_list {
  struct dir_list *parent;
  ino_t ino;
  dev_t dev;
};

// Whether SB is one of the directories of ANCESTORS (by inode and device):
// copying it again would never end.
[[nodiscard]] bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors);

// Copies every entry of the directory SRC_NAME_IN (status SRC_SB) into the
// directory DST_NAME_IN (the entry DST_REL_IN of DST_DIRFD), in increasing
// inode order.  NEW_DST says DST_NAME_IN
// was just created, so none of its entries exists.  ANCESTORS includes
// SRC_NAME_IN itself.  A failing entry makes the result false but the others
// are still copied, except after a refusal to copy a directory into itself,
// which sets *COPY_INTO_SELF and stops at once.
// *FIRST_DIR_CREATED_PER_COMMAND_LINE_ARG is read for each entry and set to
// whether any entry created the command-line argument's first directory.
[[nodiscard]] bool copy_dir(const char *src_name_in, int dst_dirfd, const char *dst_rel_in,
                            const char *dst_name_in, bool new_dst, const struct stat *src_sb,
                            struct dir_list *ancestors, const struct cp_options *x,
                            bool *first_dir_created_per_command_line_arg, bool *copy_into_self);

// The per-file worker behind copy: examines source and destination, then
// creates the destination by the source's type and gives it its
// attributes.  PARENT is the status of the source's directory in a
// recursive copy (null at the top), ANCESTORS the directories being copied
// above it.  True on success or a skip that counts as one.  DEST, when
// given, receives the new regular file's descriptor (see copy_dest).
[[nodiscard]] bool copy_internal(const char *src_name, int dst_dirfd, const char *dst_relname,
                                 const char *dst_name, bool new_dst, const struct stat *parent,
                                 struct dir_list *ancestors, const struct cp_options *x,
                                 bool command_line_arg,
                                 bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                                 bool *rename_succeeded, struct copy_dest *dest = nullptr);

// False when copying would destroy the source because both names are the
// same file; *RETURN_NOW says that nothing needs doing at all.  DST_DIRFD
// and DST_RELNAME as for source_is_dst_backup.
[[nodiscard]] bool same_file_ok(const char *src_name, const struct stat *src_sb,
                                const char *dst_name, const struct stat *dst_sb,
                                const struct cp_options *x, bool *return_now,
                                int dst_dirfd = AT_FDCWD, const char *dst_relname = nullptr);
// The replace rules for the existing DST_NAME (status DST_SB) when SRC_NAME
// (of mode SRC_MODE) is to take its place: a directory and a non-directory
// do not replace each other (except in a move that backs the destination
// up), and a COMMAND_LINE_ARG does not replace a file that another operand
// of this run created.  False after the message that names the rule.
[[nodiscard]] bool check_replace_rules(const char *src_name, mode_t src_mode, const char *dst_name,
                                       const struct stat *dst_sb, const struct cp_options *x,
                                       bool command_line_arg);
// Asks on standard error whether to replace DST_NAME; the answer of yesno.
[[nodiscard]] bool overwrite_ok(const struct cp_options *x, const char *dst_name,
                                const struct stat *dst_sb);
// A symbolic link (MODE), a process that writes anything, or a FILE open
// to writing by the effective ids.
[[nodiscard]] bool writable_destination(const char *file, mode_t mode);
// Move mode: the move of DST_NAME is to be skipped silently.
[[nodiscard]] bool abandon_move(const struct cp_options *x, const char *dst_name,
                                const struct stat *dst_sb);
// Whether X follows this file's symbolic link.
[[nodiscard]] bool should_dereference(const struct cp_options *x, bool command_line_arg);
// Prints "SRC -> DST", the backup part when BACKUP_DST_NAME is not null,
// and a newline on standard output.
void emit_verbose(const char *src, const char *dst, const char *backup_dst_name);
// Makes DST_NAME a hard link to SRC_NAME, replacing an existing name when
// REPLACE; says "removed" on standard output for it when VERBOSE.
[[nodiscard]] bool create_hard_link(const char *src_name, const char *dst_name, bool replace,
                                    bool verbose, bool dereference);
