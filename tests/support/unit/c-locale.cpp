// The tests of install's side compare texts composed in the C locale.  The
// program sets its locale up lazily from the environment, so the test
// binary pins the environment's locale before any test runs; a test that
// needs another locale sets it up itself.
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class CLocaleEnvironment : public ::testing::Environment {
public:
  void SetUp() override { setenv("LC_ALL", "C", 1); }
};

[[maybe_unused]] const ::testing::Environment *const c_locale =
    ::testing::AddGlobalTestEnvironment(new CLocaleEnvironment);

} // namespace
