// The version string of the package, a build setting, as --version prints
// it.
#pragma once

extern char const *const Version;
