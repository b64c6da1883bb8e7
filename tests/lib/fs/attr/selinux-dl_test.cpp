// The on-demand libselinux: without an SELinux file system the probe
// decides "not enabled" without loading the library.  (The enabled paths
// run against a test double in a private mount namespace.)
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include "selinux-dl.hpp"

namespace {

bool selinux_fs_present() {
  struct stat st;
  return stat("/sys/fs/selinux/enforce", &st) == 0 || stat("/selinux/enforce", &st) == 0;
}

TEST(SelinuxDl, ProbeLoadsNothingWithoutSelinuxFs) {
  if (selinux_fs_present())
    GTEST_SKIP() << "this machine has an SELinux file system";
  if (dlopen("libselinux.so.1", RTLD_LAZY | RTLD_NOLOAD))
    GTEST_SKIP() << "an earlier test in this process loaded a libselinux";
  EXPECT_FALSE(sel_enabled());
  EXPECT_EQ(dlopen("libselinux.so.1", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  // Releasing nothing loads nothing either.
  sel_freecon(nullptr);
  sel_context_free(nullptr);
  EXPECT_EQ(dlopen("libselinux.so.1", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

} // namespace
