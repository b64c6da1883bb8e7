// The directory part of a file name.
//
// dir_len returns the length of FILE's directory part: everything before
// its last component, without the slashes that separate the two, but never
// less than the one slash of a name that starts at the root.  mdir_name
// returns that part as a new string ("." when it is empty) that the caller
// frees, or null with errno ENOMEM when memory runs out; dir_name is the same
// but ends the process with "memory exhausted" instead of returning null.
//
//   a/b => a   a/b/ => a   /a => /   a => .   /// => /   //a//b// => //a
#pragma once

#include <cstddef>

#include "last-component.hpp"

[[nodiscard]] size_t dir_len(const char *file);
[[nodiscard]] char *mdir_name(const char *file);
[[nodiscard]] char *dir_name(const char *file);
