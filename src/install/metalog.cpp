#include "metalog.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scoped.hpp"

namespace {

constexpr std::string_view header = "#mtree 2.0\n";

// Appends the components of NAME to PATH (an absolute name without a
// trailing slash, "" standing for the root), resolving "." and "..".
void append_components(std::string *path, std::string_view name) {
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (component.empty() || component == ".")
      continue;
    if (component == "..") {
      // Above the root is the root.
      size_t last = path->rfind('/');
      path->resize(last == std::string::npos ? 0 : last);
      continue;
    }
    path->push_back('/');
    path->append(component);
  }
}

bool needs_escape(unsigned char c) {
  return c <= ' ' || 0x7f <= c || c == '#' || c == '=' || c == '\\';
}

template <typename Id> std::string id_keyword(char const *keyword, char const *name, Id id) {
  std::string text = keyword;
  text += name ? "name=" : "id=";
  if (name)
    text += metalog_escape(name);
  else
    text += std::to_string(static_cast<uintmax_t>(id));
  return text;
}

} // namespace

std::string metalog_normalize(std::string_view cwd, std::string_view name) {
  std::string path;
  if (name.empty() || name[0] != '/')
    append_components(&path, cwd);
  append_components(&path, name);
  if (path.empty())
    path.push_back('/');
  return path;
}

bool metalog_entry_path(std::string_view path, std::string_view root, std::string *entry) {
  // "/" holds everything; another root holds itself and what follows it
  // after a slash.
  if (root == "/")
    root = "";
  if (path.substr(0, root.size()) != root)
    return false;
  std::string_view rest = path.substr(root.size());
  if (rest == "/")
    rest = "";
  if (!rest.empty() && rest[0] != '/')
    return false;
  std::string escaped = metalog_escape(rest);
  entry->assign(1, '.');
  entry->append(escaped);
  return true;
}

std::string metalog_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (unsigned char c : text) {
    if (needs_escape(c)) {
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", c);
      escaped += octal;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

std::string metalog_user(char const *name, uid_t id) {
  struct passwd *pw = name ? nullptr : getpwuid(id);
  std::string keyword = id_keyword("u", pw ? pw->pw_name : name, id);
  endpwent();
  return keyword;
}

std::string metalog_group(char const *name, gid_t id) {
  struct group *gr = name ? nullptr : getgrgid(id);
  std::string keyword = id_keyword("g", gr ? gr->gr_name : name, id);
  endgrent();
  return keyword;
}

std::string metalog_line(std::string_view entry, metalog_type type, std::string_view user,
                         std::string_view group, mode_t mode, off_t size) {
  char mode_text[8];
  snprintf(mode_text, sizeof mode_text, "0%03o", static_cast<unsigned>(mode & 07777));
  std::string line(entry);
  line += type == metalog_type::file ? " type=file " : " type=dir ";
  line += user;
  line += ' ';
  line += group;
  line += " mode=";
  line += mode_text;
  if (type == metalog_type::file) {
    line += " size=";
    line += std::to_string(static_cast<intmax_t>(size));
  }
  line += '\n';
  return line;
}

int metalog_open(char const *file) {
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
  if (fd < 0)
    return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    errno_saver keep;
    close(fd);
    return -1;
  }
  return fd;
}

bool metalog_append(int fd, std::string_view lines) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR)
      return false;
  // Every writer holds the lock from here to its write, so the size seen
  // is where this write lands.
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  int err = errno;
  if (ok) {
    std::string buffer;
    bool empty = S_ISREG(st.st_mode) && st.st_size == 0;
    if (empty) {
      buffer.reserve(header.size() + lines.size());
      buffer = header;
      buffer += lines;
      lines = buffer;
    }
    ssize_t written;
    do
      written = write(fd, lines.data(), lines.size());
    while (written < 0 && errno == EINTR);
    err = errno;
    ok = written == static_cast<ssize_t>(lines.size());
    if (!ok) {
      // A short write means the file system is out of room.
      if (0 <= written)
        err = ENOSPC;
      if (0 < written && S_ISREG(st.st_mode))
        (void)!ftruncate(fd, st.st_size);
    }
  }
  flock(fd, LOCK_UN);
  errno = err;
  return ok;
}
