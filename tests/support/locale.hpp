// Locales for tests, built privately.
//
// private_locale("de_DE.UTF-8") compiles the locale from the system's
// locale sources with localedef into a cache directory of the build tree
// (KELVARN_LOCALE_CACHE, one subdirectory per C library version) and returns
// that directory, to be put in LOCPATH.  It compiles each locale once: later
// calls and other test processes reuse it.  The CTest fixture test_locales compiles the locales
// the suites use before any test starts (add a new one to TEST_LOCALES in
// tests/CMakeLists.txt); a locale missing from that list is compiled on
// first use.  It returns "" when the locale cannot be built on this machine;
// the caller should then skip.
#pragma once

#include <string>
#include <vector>

namespace harness {

std::string private_locale(const std::string &name);

// Convenience for black-box runs: the environment entries that select the
// private locale `name` for every category.  Empty when it cannot be built.
std::vector<std::string> private_locale_env(const std::string &name);

} // namespace harness
