/*
 * Runs make_dir_parents over a table of cases and checks its result, its error text, the
 * directories it announces and the modes it leaves. Each row gets a new temporary directory,
 * prepared by the test process. The call itself happens in a child, where the umask, locale, user
 * and working directory can change without reaching later rows. Both callbacks append to one list
 * through their options pointer, and the child compares that list. The test process reads modes
 * and owner back once the child has ended.
 */
#include "mkdir-p.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dirs-support.hpp"
#include "gettext.hpp"
#include "last-component.hpp"
#include "savewd.hpp"
#include "support/capture.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

namespace {

using harness::file_info;
using harness::in_child;

class MakeDirParents : public harness::FsTest {};

// What the callbacks saw: each directory made, with its mode at the moment
// it was announced.
struct Seen {
  std::vector<std::string> made;
};

// The 0755 in the record is a fixed text, not read from the disk; it is true only because the
// child clears its umask. The result of mkdirat is handed back so that the caller sees a failure,
// which adds nothing to the list.
int make_ancestor(int dir_fd, char const *component, char const *dir, void *options) {
  int r = mkdirat(dir_fd, component, 0755);
  if (r == 0)
    static_cast<Seen *>(options)->made.push_back(std::string(dir) + " 0755");
  return r;
}

// DIR is looked up from the current working directory. A later chmod does not show here, so a row
// can expect "g 0755" in made and 02775 in modes. A failed stat records "?" and so fails the
// comparison.
void announce(char const *dir, void *options) {
  struct stat st;
  char mode[16] = "?";
  if (stat(dir, &st) == 0)
    snprintf(mode, sizeof mode, "0%o", static_cast<unsigned>(st.st_mode & 07777));
  static_cast<Seen *>(options)->made.push_back(std::string(dir) + " " + mode);
}

enum class Setup {
  none,
  dir_02775,
  dir_0500,
  file,
  link_to_0700,
  dangling,
  readonly_parent,
  nobodys_dir, // u, the unprivileged user's
  nobodys_0200 // u/d, that user's, mode 0200
};

// The defaults describe a plain successful call on "d", and a row names only what differs. An
// owner of -1 asks for no change of owner. In modes, 0 means that the name must not exist; another
// value is the exact final mode of a directory.
struct Row {
  const char *label;
  Setup setup = Setup::none;
  const char *name = "d";
  mode_t mode = 0755, bits = 07777;
  bool ancestors = true, preserve = false, lost_wd = false, as_nobody = false;
  uid_t owner = static_cast<uid_t>(-1);
  bool ok = true;
  const char *message = ""; // what follows "PROGRAM: " on standard error
  std::vector<std::string> made = {};
  std::vector<std::pair<const char *, mode_t>> modes = {};
};

TEST_F(MakeDirParents, Table) {
  const uid_t nobody = dirs::nobody;
  // 300 bytes is over the 255 that usual file systems allow for one component. Both strings must
  // outlive the rows, which hold pointers into them.
  const std::string long_name(300, 'n');
  const std::string long_message =
      "cannot create directory '" + long_name + "': File name too long";
  // Only the mode bits selected by bits change in an existing directory: 0500 with mode 0200 and
  // bits 0200 ends as 0700, while 02775 with mode 0755 and bits 07777 loses set-group-ID too.
  const Row rows[] = {
      {.label = "new with ancestors",
       .name = "a/b/c",
       .mode = 0700,
       .bits = 01777,
       .made = {"a 0755", "a/b 0755", "a/b/c 0700"},
       .modes = {{"a", 0755}, {"a/b", 0755}, {"a/b/c", 0700}}},
      {.label = "existing 02775 without -m", .setup = Setup::dir_02775, .modes = {{"d", 0755}}},
      {.label = "u+w on 0500",
       .setup = Setup::dir_0500,
       .mode = 0200,
       .bits = 0200,
       .modes = {{"d", 0700}}},
      {.label = "preserved existing",
       .setup = Setup::dir_0500,
       .preserve = true,
       .modes = {{"d", 0500}}},
      {.label = "setgid: made without group write",
       .name = "g",
       .mode = 02775,
       .made = {"g 0755"},
       .modes = {{"g", 02775}}},
      {.label = "sticky: made without other write",
       .name = "t",
       .mode = 01777,
       .made = {"t 01755"},
       .modes = {{"t", 01777}}},
      {.label = "a regular file in the way",
       .setup = Setup::file,
       .ok = false,
       .message = "cannot create directory 'd': File exists"},
      {.label = "no ancestors made",
       .name = "x/y",
       .ancestors = false,
       .ok = false,
       .message = "cannot create directory 'x/y': No such file or directory"},
      {.label = "working directory lost",
       .name = "r",
       .lost_wd = true,
       .ok = false,
       .message = "cannot create directory 'r': Permission denied",
       .modes = {{"r", 0}}},
      {.label = "a link to a directory is followed",
       .setup = Setup::link_to_0700,
       .modes = {{"real", 0755}}},
      {.label = "a dangling link",
       .setup = Setup::dangling,
       .ok = false,
       .message = "cannot create directory 'd': File exists"},
      {.label = "owner: made inaccessible first",
       .name = "o",
       .owner = nobody,
       .made = {"o 0700"},
       .modes = {{"o", 0755}}},
      {.label = "parent not writable",
       .setup = Setup::readonly_parent,
       .name = "ro/x",
       .as_nobody = true,
       .ok = false,
       .message = "cannot create directory 'ro/x': Permission denied"},
      {.label = "a component too long",
       .name = long_name.c_str(),
       .ok = false,
       .message = long_message.c_str()},
      // Neither can be opened for reading: both are changed through an
      // O_PATH descriptor.
      {.label = "made unreadable, then setgid",
       .setup = Setup::nobodys_dir,
       .name = "u/w",
       .mode = 02300,
       .as_nobody = true,
       .made = {"u/w 0300"},
       .modes = {{"u/w", 02300}}},
      {.label = "existing unreadable",
       .setup = Setup::nobodys_0200,
       .name = "u/d",
       .mode = 0300,
       .as_nobody = true,
       .modes = {{"u/d", 0300}}},
  };

  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    // Giving a directory away and becoming another user both need root; the remaining rows still
    // run without it.
    if ((r.owner != static_cast<uid_t>(-1) || r.as_nobody) && !harness::is_root())
      continue;
    auto t = std::make_unique<harness::TempDir>();
    std::string top = t->path();
    auto at = [&](const char *name) { return top + "/" + name; };
    switch (r.setup) {
    case Setup::none:
      break;
    case Setup::dir_02775:
      ASSERT_EQ(mkdir(at("d").c_str(), 0), 0);
      // The mode is set by a separate chmod because mkdir is subject to the umask and need not
      // honour the set-group-ID bit.
      ASSERT_EQ(chmod(at("d").c_str(), 02775), 0);
      break;
    case Setup::dir_0500:
      ASSERT_EQ(mkdir(at("d").c_str(), 0500), 0);
      break;
    case Setup::file:
      harness::write_file(at("d"), "x");
      break;
    case Setup::link_to_0700:
      ASSERT_EQ(mkdir(at("real").c_str(), 0700), 0);
      ASSERT_EQ(symlink("real", at("d").c_str()), 0);
      break;
    case Setup::dangling:
      ASSERT_EQ(symlink("nowhere", at("d").c_str()), 0);
      break;
    case Setup::readonly_parent:
      ASSERT_EQ(mkdir(at("ro").c_str(), 0555), 0);
      break;
    case Setup::nobodys_dir:
    case Setup::nobodys_0200:
      ASSERT_EQ(mkdir(at("u").c_str(), 0755), 0);
      ASSERT_TRUE(dirs::give_to_nobody(at("u")));
      if (r.setup == Setup::nobodys_0200) {
        ASSERT_EQ(mkdir(at("u/d").c_str(), 0200), 0);
        ASSERT_TRUE(dirs::give_to_nobody(at("u/d")));
      }
      break;
    }
    std::string err;
    EXPECT_EQ(in_child([&]() -> std::string {
                // With a umask of 022, for example, a requested 02775 could lose its group write
                // bit, and the expected modes would depend on who runs the test.
                umask(0);
                // Plain quotes in the messages, whatever the environment says.
                locale_init();
                setlocale(LC_ALL, "C");
                if (r.as_nobody)
                  RETURN_IF(dirs::become_nobody());
                REQUIRE(chdir(top.c_str()) == 0, "chdir");
                savewd wd;
                savewd_init(&wd);
                // Puts the savewd into the state that a failed restore leaves. The EACCES stored
                // here is where the row's "Permission denied" comes from.
                if (r.lost_wd) {
                  wd.state = savewd::ERROR_STATE;
                  wd.val.errnum = EACCES;
                }
                Seen seen;
                // make_dir_parents takes a writable name, so it works on a copy, which is compared
                // with the row's name afterwards.
                std::string name = r.name;
                bool ok = false;
                std::string text = harness::capture_output(stderr, [&] {
                  ok = make_dir_parents(name.data(), &wd, r.ancestors ? make_ancestor : nullptr,
                                        &seen, r.mode, announce, r.bits, r.owner,
                                        static_cast<gid_t>(-1), r.preserve);
                });
                REQUIRE(ok == r.ok, "result");
                REQUIRE(name == r.name, "the name is put back");
                std::string want = *r.message ? std::string(": ") + r.message + "\n" : "";
                // The program name before the colon is left open. The first newline must also be
                // the last byte, so a second message fails the row.
                REQUIRE(want.empty() ? text.empty()
                                     : text.ends_with(want) && text.find('\n') + 1 == text.size(),
                        "stderr: " + text);
                REQUIRE(
                    seen.made == r.made, "made: " + [&] {
                      std::string s;
                      for (const std::string &m : seen.made)
                        s += "[" + m + "]";
                      return s;
                    }());
                return "";
              }),
              "");
    for (const auto &[name, mode] : r.modes) {
      harness::FileInfo info = file_info(at(name));
      if (mode == 0) {
        EXPECT_FALSE(info.exists) << name;
        continue;
      }
      EXPECT_TRUE(info.exists && info.type == S_IFDIR) << name;
      EXPECT_EQ(info.mode, mode) << name << std::oct << " has mode 0" << info.mode;
    }
    // Only the user is compared, as the call passes -1 for the group.
    if (r.owner != static_cast<uid_t>(-1)) {
      EXPECT_EQ(file_info(at(r.name)).uid, r.owner);
    }
  }
}

} // namespace
