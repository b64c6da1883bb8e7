#include "version.hpp"

#include "kelvarn-config.hpp"

char const *const Version = PACKAGE_VERSION;
