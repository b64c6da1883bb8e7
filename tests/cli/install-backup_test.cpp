// install's backups and compare mode as a black box: the method and suffix
// from the command line and the environment, and what a bad one gives.
#include "support/fs.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::FsTest;
using harness::run;

const std::string install = KELVARN_INSTALL_BIN;

// The text that follows the complaint on standard error. The name must be the one the program was
// run under, as it is repeated in the last line.
std::string usage_tail(const std::string &argv0) {
  return "Valid arguments are:\n"
         "  - 'none', 'off'\n"
         "  - 'simple', 'never'\n"
         "  - 'existing', 'nil'\n"
         "  - 'numbered', 't'\n"
         "Try '" +
         argv0 + " --help' for more information.\n";
}

class InstallBackup : public FsTest {};

// A bad method word is refused before anything is installed.
TEST_F(InstallBackup, BadMethodWords) {
  struct Row {
    std::vector<std::string> args;
    const char *version_control; // null: unset
    const char *complaint;
  };
  // A prefix is ambiguous when its words differ in method: "n" fits none, never, nil and numbered.
  // "nonex" is longer than "none" and so fits nothing, and a valid VERSION_CONTROL does not rescue
  // it. A missing or empty option value falls back to the variable, which the complaint then
  // names. Of two --backup options the last one counts, so "x" is refused despite the earlier "t".
  const Row rows[] = {
      {{"--backup=bogus"}, nullptr, "invalid argument 'bogus' for 'backup type'"},
      {{"--backup=n"}, nullptr, "ambiguous argument 'n' for 'backup type'"},
      {{"--backup=nonex"}, "t", "invalid argument 'nonex' for 'backup type'"},
      {{"-b"}, "garbage", "invalid argument 'garbage' for '$VERSION_CONTROL'"},
      {{"--backup="}, "garbage", "invalid argument 'garbage' for '$VERSION_CONTROL'"},
      {{"--backup"}, "n", "ambiguous argument 'n' for '$VERSION_CONTROL'"},
      {{"--backup=t", "--backup=x"}, nullptr, "invalid argument 'x' for 'backup type'"},
  };
  // The source exists, so a failure cannot come from a missing file.
  harness::write_file(path("src"), "data");
  for (const Row &r : rows) {
    std::string trace;
    for (const std::string &a : r.args)
      trace += a + " ";
    SCOPED_TRACE(trace + "VERSION_CONTROL=" + (r.version_control ? r.version_control : "(unset)"));
    harness::Options o;
    o.args = r.args;
    o.args.push_back(path("src"));
    o.args.push_back(path("dst"));
    if (r.version_control)
      o.env.push_back(std::string("VERSION_CONTROL=") + r.version_control);
    harness::Result res = run(install, o);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, install + ": " + r.complaint + "\n" + usage_tail(install));
    // All rows share this destination, so a file installed by one would also fail the rows after
    // it.
    EXPECT_FALSE(harness::file_info(path("dst")).exists);
  }
}

} // namespace
