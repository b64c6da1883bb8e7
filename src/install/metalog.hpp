// The metalog: one mtree line for every file and directory install puts
// into a staging tree, with the owner, group and mode a privileged install
// would have given it, so that an unprivileged package build can make its
// archive from the list (bsdtar -cf pkg.tar @METALOG).
//
//   #mtree 2.0
//   ./usr/bin/prog type=file uname=root gname=root mode=04755 size=17872
//   ./usr/share/doc/x type=dir uname=root gname=root mode=0755
//
// The pure functions build a line's pieces.  metalog_normalize makes a name
// absolute against a working directory and resolves it lexically, never
// asking the file system (a symbolic link in it is not followed):
//   ("/w", "a//b/./c/../d") ⇒ /w/a/b/d    ("/w", "/x/..") ⇒ /
//   ("/w", "../..") ⇒ /                   ("/w", "x/") ⇒ /w/x
// metalog_entry_path gives the entry's path for a normalised PATH below the
// normalised ROOT, whole components only, or false when PATH lies outside:
//   (/stage/usr/bin, /stage) ⇒ ./usr/bin   (/stage, /stage) ⇒ .
//   (/usr/bin, /) ⇒ ./usr/bin              (/stage2/x, /stage) ⇒ false
// metalog_escape writes every byte that is not printable ASCII, and space,
// '#', '=' and '\', as a backslash and three octal digits:
//   "read me" ⇒ read\040me   "a=b#" ⇒ a\075b\043   "é" ⇒ \303\251
// metalog_user and metalog_group give the owner's keyword: the name NAME
// when it is given, else the database's name for ID, else the number:
//   (nullptr, 0) ⇒ uname=root   (nullptr, 4000000) ⇒ uid=4000000
// metalog_line composes one whole line, with its newline; the mode is
// octal with a leading zero, at least four digits:
//   0755 ⇒ mode=0755   04755 ⇒ mode=04755   0 ⇒ mode=0000
//
// metalog_open opens FILE to append to, creating it with mode 0644 (less
// the umask), never through a symbolic link and never waiting for a fifo's
// reader: the descriptor (close-on-exec), or -1 with errno.
// metalog_append writes LINES, whole lines, with one write while it holds
// an exclusive flock on FD, after the header line when it finds the file
// empty; parallel runs appending to one file so never tear or interleave
// lines and write one header.  True, or false with errno: a write that
// fails part way is cut off again, so no torn line is left behind.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

enum class metalog_type { file, dir };

[[nodiscard]] std::string metalog_normalize(std::string_view cwd, std::string_view name);
[[nodiscard]] bool metalog_entry_path(std::string_view path, std::string_view root,
                                      std::string *entry);
[[nodiscard]] std::string metalog_escape(std::string_view text);
[[nodiscard]] std::string metalog_user(char const *name, uid_t id);
[[nodiscard]] std::string metalog_group(char const *name, gid_t id);
// SIZE counts for files only.
[[nodiscard]] std::string metalog_line(std::string_view entry, metalog_type type,
                                       std::string_view user, std::string_view group, mode_t mode,
                                       off_t size);

[[nodiscard]] int metalog_open(char const *file);
[[nodiscard]] bool metalog_append(int fd, std::string_view lines);
