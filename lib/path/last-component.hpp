// The last component of a file name, without copying.
//
// Names are byte strings with "/" as the only separator.  last_component
// returns a pointer into NAME at its last component, trailing slashes
// included; it is the empty string at the end of NAME when NAME is empty or
// all slashes.  base_len returns the length of NAME without its trailing
// slashes, keeping one byte when NAME is all slashes.  Neither can fail.
//
//   last_component: a//b => b   a/b/ => b/   / => (empty)   //a//b// => b//
//   base_len:       a/b/ => 3   /// => 1     (empty) => 0
#pragma once

#include <cstddef>

[[nodiscard]] char *last_component(const char *name);
[[nodiscard]] size_t base_len(const char *name);
