// install's manual page, as man-db and groff render it at 80 columns: it
// shows the four forms and the sections a reader looks for, and every
// option the built program lists in its --help has an entry in it, as it
// has in the option table of the Texinfo manual.  (That the page renders
// without a warning is the test man.install.1.)
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

const std::string page = KELVARN_SOURCE_DIR "/man/install.1";
const std::string manual = KELVARN_SOURCE_DIR "/doc/kelvarn.texi";

harness::Result render(const std::string &file) {
  harness::Options o;
  o.args = {"--warnings", "-l", file};
  o.env = harness::default_env();
  o.env.push_back("MANWIDTH=80");
  o.env.push_back("MANPAGER=cat");
  o.env.push_back("HOME=/nonexistent");
  return harness::run("/usr/bin/man", o);
}

// The option names (-x and --long, without any =ARG) in the option lines of
// a --help text: the lines whose first non-blank is a dash.
std::set<std::string> help_options(const std::string &help) {
  std::set<std::string> names;
  size_t pos = 0;
  while (pos < help.size()) {
    size_t end = help.find('\n', pos);
    if (end == std::string::npos)
      end = help.size();
    std::string line = help.substr(pos, end - pos);
    pos = end + 1;
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] != '-')
      continue;
    // "  -g, --group=GROUP   text": the names end at the first run of two
    // blanks.
    std::string head = line.substr(start, line.find("  ", start) - start);
    size_t i = 0;
    while (i < head.size()) {
      size_t j = head.find_first_of(",= [", i);
      if (j == std::string::npos)
        j = head.size();
      std::string name = head.substr(i, j - i);
      if (name.starts_with("-"))
        names.insert(name);
      i = head.find('-', j);
      if (i == std::string::npos)
        break;
    }
  }
  return names;
}

// The option names of the @item and @itemx lines of the option tables
// (@table @option) in install's chapter of a Texinfo manual:
// "@item -g @var{group}" gives -g, "@itemx --backup[=@var{control}]"
// gives --backup.
std::set<std::string> texinfo_options(const std::string &texi) {
  std::set<std::string> names;
  size_t chapter = texi.find("\n@node install invocation\n");
  if (chapter == std::string::npos)
    return names;
  size_t chapter_end = texi.find("\n@node ", chapter + 1);
  bool in_table = false;
  size_t pos = chapter + 1;
  while (pos < chapter_end && pos < texi.size()) {
    size_t end = texi.find('\n', pos);
    if (end == std::string::npos)
      end = texi.size();
    std::string line = texi.substr(pos, end - pos);
    pos = end + 1;
    if (line == "@table @option")
      in_table = true;
    else if (line == "@end table")
      in_table = false;
    else if (in_table)
      for (const char *item : {"@item ", "@itemx "})
        if (line.starts_with(item)) {
          std::string rest = line.substr(strlen(item));
          names.insert(rest.substr(0, rest.find_first_of(" [=")));
        }
  }
  return names;
}

TEST(InstallManpage, ShowsTheFormsAndSections) {
  harness::Result r = render(page);
  ASSERT_EQ(r.status, 0);
  for (const char *line :
       {"install [OPTION]... [-T] SOURCE DEST", "install [OPTION]... SOURCE... DIRECTORY",
        "install [OPTION]... -t DIRECTORY SOURCE...", "install [OPTION]... -d DIRECTORY...",
        "EXIT STATUS", "ENVIRONMENT", "VERSION_CONTROL", "SIMPLE_BACKUP_SUFFIX", "EXAMPLES"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

TEST(InstallManpage, DescribesEveryOptionOfTheHelpText) {
  harness::Options o;
  o.argv0 = "install";
  o.args = {"--help"};
  harness::Result help = harness::run(KELVARN_INSTALL_BIN, o);
  ASSERT_EQ(help.status, 0);
  std::set<std::string> names = help_options(help.out);
  // A sample of the table, so that a parser that finds nothing fails.
  for (const char *name : {"-b", "--backup", "-Z", "--context", "--strip-program", "--version"})
    EXPECT_EQ(names.count(name), 1u) << name;

  std::set<std::string> items = texinfo_options(harness::read_file(manual));
  for (const std::string &name : names)
    EXPECT_EQ(items.count(name), 1u) << name << " has no @item in the Texinfo manual";

  harness::Result r = render(page);
  ASSERT_EQ(r.status, 0);
  // Each option has an entry: a line of the rendered page that starts,
  // after the indentation, with the option name.
  for (const std::string &name : names) {
    bool found = false;
    size_t pos = 0;
    while (!found && (pos = r.out.find(name, pos)) != std::string::npos) {
      size_t bol = r.out.rfind('\n', pos);
      bol = bol == std::string::npos ? 0 : bol + 1;
      found = r.out.find_first_not_of(' ', bol) == pos ||
              (pos >= 2 && r.out.compare(pos - 2, 2, ", ") == 0); // "-C, --compare"
      pos += name.size();
    }
    EXPECT_TRUE(found) << name << " has no entry in the manual page";
  }
}

} // namespace
