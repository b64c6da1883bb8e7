/*
 * snapshot() fills a sorted map by a recursive walk, and diff() steps through two such maps side
 * by side, passing paths found in both to compare(). Trouble during the walk is recorded as a test
 * failure instead of being thrown, so the walk carries on and the returned map may be partial.
 * Every line of the report is appended to one string, which stays empty when nothing differs.
 */
#include "support/snapshot.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/fs.hpp"

namespace harness {
namespace {

// FNV-1a, 64 bits: enough to tell a changed file from an unchanged one.
uint64_t hash_file(const std::string &path) {
  uint64_t h = 0xcbf29ce484222325u;
  // The type was read earlier, by path. Should the path have changed since, O_NOFOLLOW refuses a
  // symbolic link and O_NONBLOCK keeps the open from waiting on a fifo.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    ADD_FAILURE() << path << ": " << strerror(errno);
    return 0;
  }
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      ADD_FAILURE() << path << ": " << strerror(errno);
    if (r <= 0)
      break;
    for (ssize_t i = 0; i < r; i++) {
      // Without the cast a signed char such as 0xe9 would be sign-extended and flip the upper 56
      // bits of the hash too.
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 0x100000001b3u;
    }
  }
  close(fd);
  return h;
}

void walk(const std::string &root, const std::string &rel, Snapshot &out) {
  // Keys stay relative while system calls need the full path: with root "/t", the key "a/b"
  // becomes "/t/a/b" and "." becomes "/t" itself.
  std::string path = rel == "." ? root : root + "/" + rel;
  FileInfo info = file_info(path);
  if (!info.exists) {
    ADD_FAILURE() << "lstat " << path << ": " << strerror(errno);
    return;
  }
  Node &n = out[rel];
  static_cast<FileInfo &>(n) = info;
  // An attribute listed but without an obtainable value is kept with an empty one, so its name
  // still takes part in the comparison.
  for (const std::string &name : list_xattrs(path))
    n.xattrs[name] = get_xattr(path, name).value_or("");
  if (n.type == S_IFREG) {
    n.hash = hash_file(path);
  } else if (n.type == S_IFLNK) {
    char buf[4096];
    // readlink adds no terminating null, so the returned length decides where the target ends.
    ssize_t len = readlink(path.c_str(), buf, sizeof buf);
    if (len < 0)
      ADD_FAILURE() << "readlink " << path << ": " << strerror(errno);
    else
      n.target.assign(buf, size_t(len));
  } else if (n.type == S_IFDIR) {
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
      ADD_FAILURE() << "opendir " << path << ": " << strerror(errno);
      return;
    }
    // All names are read and the directory is closed before descending, so a deep tree does not
    // hold one descriptor open per level. The order of readdir does not matter, as the map sorts.
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : names)
      walk(root, rel == "." ? name : rel + "/" + name, out);
  }
}

std::string octal(mode_t m) {
  char buf[16];
  snprintf(buf, sizeof buf, "%04o", unsigned(m));
  return buf;
}

std::string type_name(mode_t type) {
  switch (type) {
  case S_IFREG:
    return "file";
  case S_IFDIR:
    return "directory";
  case S_IFLNK:
    return "symlink";
  case S_IFIFO:
    return "fifo";
  case S_IFSOCK:
    return "socket";
  case S_IFCHR:
    return "char-device";
  case S_IFBLK:
    return "block-device";
  }
  return "type " + octal(type);
}

std::string time_text(timespec t) {
  char buf[48];
  // The nanoseconds are padded to nine digits, so 5 s and 1000 ns read "5.000001000" and not
  // "5.1000".
  snprintf(buf, sizeof buf, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
  return buf;
}

bool same_time(timespec a, timespec b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void compare(const std::string &path, const Node &a, const Node &b, DiffOptions what,
             std::string &out) {
  auto line = [&](const std::string &field, const std::string &from, const std::string &to) {
    out += path + ": " + field + " " + from + " -> " + to + "\n";
  };
  // With different types the remaining fields are not comparable, so the type line stands alone.
  if (a.type != b.type) {
    line("type", type_name(a.type), type_name(b.type));
    return;
  }
  if (a.mode != b.mode)
    line("mode", octal(a.mode), octal(b.mode));
  if (a.uid != b.uid)
    line("uid", std::to_string(a.uid), std::to_string(b.uid));
  if (a.gid != b.gid)
    line("gid", std::to_string(a.gid), std::to_string(b.gid));
  // A directory's size is the file system's business.
  if (a.type != S_IFDIR && a.size != b.size)
    line("size", std::to_string(a.size), std::to_string(b.size));
  // Hash and target keep their defaults for types that have none, so they compare equal there
  // without a type test. A file that grew normally yields a size line and this one.
  if (a.hash != b.hash)
    out += path + ": content changed\n";
  if (a.target != b.target)
    line("target", a.target, b.target);
  if (a.rdev != b.rdev)
    line("device", std::to_string(major(a.rdev)) + "," + std::to_string(minor(a.rdev)),
         std::to_string(major(b.rdev)) + "," + std::to_string(minor(b.rdev)));
  // This pass finds removed and changed attributes; the one after it needs to look only for names
  // missing from the old side.
  for (const auto &[name, value] : a.xattrs) {
    auto it = b.xattrs.find(name);
    if (it == b.xattrs.end())
      out += path + ": xattr " + name + " removed\n";
    else if (it->second != value)
      out += path + ": xattr " + name + " changed\n";
  }
  for (const auto &[name, value] : b.xattrs)
    if (!a.xattrs.count(name))
      out += path + ": xattr " + name + " added\n";
  if (what.mtime && !same_time(a.mtime, b.mtime))
    line("mtime", time_text(a.mtime), time_text(b.mtime));
  if (what.atime && !same_time(a.atime, b.atime))
    line("atime", time_text(a.atime), time_text(b.atime));
  if (what.ctime && !same_time(a.ctime, b.ctime))
    line("ctime", time_text(a.ctime), time_text(b.ctime));
}

} // namespace

Snapshot snapshot(const std::string &root) {
  Snapshot out;
  walk(root, ".", out);
  return out;
}

// A merge of two sorted maps: with a and c before, b and c after, it reports "a: missing" and "b:
// new", then compares c. Both maps must use the same key order.
std::string diff(const Snapshot &before, const Snapshot &after, DiffOptions what) {
  std::string out;
  auto a = before.begin(), b = after.begin();
  while (a != before.end() || b != after.end()) {
    // The end tests stand before each dereference, because either iterator may already be
    // exhausted. When neither key is smaller, the last branch knows that they are equal.
    if (b == after.end() || (a != before.end() && a->first < b->first)) {
      out += a->first + ": missing\n";
      ++a;
    } else if (a == before.end() || b->first < a->first) {
      out += b->first + ": new\n";
      ++b;
    } else {
      compare(a->first, a->second, b->second, what, out);
      ++a;
      ++b;
    }
  }
  return out;
}

} // namespace harness
