// A record of a directory tree, to show that an operation changed nothing
// (or only what it should).
//
// snapshot(root) walks root without following symbolic links and records,
// for root itself ("." in the record) and everything below it, keyed by the
// path relative to root: the type, mode, owner, size, a hash of a regular
// file's content, a symbolic link's target, a device's number, the
// extended attributes and the timestamps.  A walk that fails fails the test.
// diff(before, after) lists the differences one line each, sorted by path
// ("a/b: mode 0644 -> 0600", "a/c: missing", "a/d: new"), and is "" when
// there are none.  Access times move when a program only reads a file, and
// change times move with any change of the inode, so both are compared only
// when asked for.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/fs.hpp"

namespace harness {

// What file_info() tells (the times, and rdev for a device; inode numbers,
// link counts and block counts are recorded but never compared), and more.
struct Node : FileInfo {
  uint64_t hash = 0;  // of a regular file's content
  std::string target; // of a symbolic link
  std::map<std::string, std::string> xattrs;
};

using Snapshot = std::map<std::string, Node>;

Snapshot snapshot(const std::string &root);

struct DiffOptions {
  bool atime = false;
  bool ctime = false;
  bool mtime = true;
};

std::string diff(const Snapshot &before, const Snapshot &after, DiffOptions what = {});

// Convenience: EXPECT that the tree at root still matches `before`.
#define EXPECT_TREE_UNCHANGED(before, root)                                                        \
  EXPECT_EQ(::harness::diff((before), ::harness::snapshot(root)), "")

} // namespace harness
