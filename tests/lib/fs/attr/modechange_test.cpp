#include "modechange.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/fs.hpp"

namespace {

struct free_deleter {
  void operator()(mode_change *p) const { free(p); }
};
using changes_ptr = std::unique_ptr<mode_change, free_deleter>;

changes_ptr compile(const char *s) {
  return changes_ptr(mode_compile(s));
}

std::string octal(mode_t m) {
  char buf[16];
  snprintf(buf, sizeof buf, "0%o", static_cast<unsigned>(m));
  return buf;
}

// The expected fields of one compiled record.
struct Want {
  char op, flag;
  mode_t affected, value, mentioned;
};

// Checks that list holds exactly the records in want, then the terminator.
template <size_t N> void expect_records(const mode_change *list, const Want (&want)[N]) {
  for (size_t i = 0; i < N; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].op, want[i].op);
    EXPECT_EQ(list[i].flag, want[i].flag);
    EXPECT_EQ(octal(list[i].affected), octal(want[i].affected));
    EXPECT_EQ(octal(list[i].value), octal(want[i].value));
    EXPECT_EQ(octal(list[i].mentioned), octal(want[i].mentioned));
  }
  EXPECT_EQ(list[N].flag, MODE_DONE);
}

// The way install uses a -m argument: compiled once, applied from mode 0
// with umask 0 once for files and once for directories.
TEST(ModeCompile, InstallTable) {
  struct Row {
    const char *arg;
    mode_t file, dir, dir_bits;
  };
  constexpr Row rows[] = {
      {"755", 0755, 0755, 01777},
      {"0755", 0755, 0755, 01777},
      {"00755", 0755, 0755, 07777},
      {"=755", 0755, 0755, 07777},
      {"4755", 04755, 04755, 05777},
      {"u+w", 0200, 0200, 0200},
      {"a=rX", 0444, 0555, 01777},
      {"u=rwx,go=rx", 0755, 0755, 01777},
      {"+x", 0111, 0111, 0111},
      {"go-w", 0, 0, 0022},
      {"g=u", 0, 0, 0070},
      {"ug=rw,o=", 0660, 0660, 01777},
      {"=", 0, 0, 01777},
      {"7777", 07777, 07777, 07777},
      {"0000000644", 0644, 0644, 07777},
      {"u=r+w", 0600, 0600, 0700},
      {"+", 0, 0, 0},
      {"=r=7", 07, 07, 07777},
      {"u+s,g+s,+t", 07000, 07000, 07000},
      {"a-rwxst", 0, 0, 07777},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.arg);
    changes_ptr m = compile(r.arg);
    ASSERT_TRUE(m);
    EXPECT_EQ(octal(mode_adjust(0, false, 0, m.get(), nullptr)), octal(r.file));
    mode_t bits = 0;
    EXPECT_EQ(octal(mode_adjust(0, true, 0, m.get(), &bits)), octal(r.dir));
    EXPECT_EQ(octal(bits), octal(r.dir_bits));
  }
}

TEST(ModeCompile, InvalidStrings) {
  // The last two are 8 to the 11th, which wraps to 0 in 32 bits unless the
  // limit is checked after every digit.
  constexpr const char *bad[] = {
      "",        "u",      "8",    "755x",         "10000",         "077777", "+10000",
      "=77777",  "u=755",  "g=uo", "u=rwu",        "u+r,",          ",u+r",   "u+r,,g+w",
      "a=rwxy",  "=755+r", "=7,u", "-9",           "0x1ff",         " 755",   "755 ",
      "u+r g+w", "U+r",    "ug",   "100000000000", "+100000000000",
  };
  for (const char *s : bad) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(compile(s));
  }
}

// The records themselves are what a caller such as install inspects.
TEST(ModeCompile, RecordsAndListSizing) {
  changes_ptr m = compile("755");
  ASSERT_TRUE(m);
  expect_records(m.get(), {{'=', MODE_ORDINARY_CHANGE, 07777, 0755, 01777}});

  // As many operators in the string as records, with no who-letter clause
  // (affected 0) and a copy clause among them.
  m = compile("u=r+w-x,=X,g=o,-0");
  ASSERT_TRUE(m);
  expect_records(m.get(), {
                              {'=', MODE_ORDINARY_CHANGE, 04700, 0444, 0400},
                              {'+', MODE_ORDINARY_CHANGE, 04700, 0222, 0200},
                              {'-', MODE_ORDINARY_CHANGE, 04700, 0111, 0100},
                              {'=', MODE_X_IF_ANY_X, 0, 0, 0},
                              {'=', MODE_COPY_EXISTING, 02070, 0007, 0},
                              {'-', MODE_ORDINARY_CHANGE, 07777, 0, 07777},
                          });
}

// Modes applied to an existing mode, with a umask for clauses without
// who-letters.
TEST(ModeAdjust, ExistingModeAndUmask) {
  struct Row {
    const char *arg;
    mode_t old;
    bool dir;
    mode_t umask, want, bits;
  };
  constexpr Row rows[] = {
      // Copying a class spreads each of its letters over every class.
      {"o=g", 0750, false, 0, 0755, 01007},
      {"o=g", 0, false, 0, 0, 01007},
      {"g=u", 0640, false, 0, 0660, 02070},
      {"u+g", 0070, false, 0, 0770, 0700},
      // X adds execute to a file that has some already, and to directories.
      {"a=rX", 0100, false, 0, 0555, 07777},
      {"a+X", 0644, false, 0, 0644, 0},
      {"a+X", 0644, true, 0, 0755, 0111},
      // A short octal number leaves a directory's set-ID bits alone; five
      // digits, =, or naming the bit clear them.
      {"755", 06750, true, 0, 06755, 01777},
      {"00755", 06750, true, 0, 0755, 07777},
      {"=755", 02750, true, 0, 0755, 07777},
      {"755", 06750, false, 0, 0755, 07777},
      {"u-s", 06755, true, 0, 02755, 04000},
      {"g+s", 0755, true, 0, 02755, 02000},
      {"u=rwx", 06755, true, 0, 06755, 0700},
      {"u=rwx", 06755, false, 0, 02755, 04700},
      // The umask narrows clauses without who-letters only.
      {"+w", 0, false, 022, 0200, 0200},
      {"=rwx", 0, false, 022, 0755, 07777},
      {"=rwx", 0, false, 077, 0700, 07777},
      {"-w", 0777, false, 022, 0577, 0200},
      {"a+w", 0, false, 022, 0222, 0222},
      {"=", 0777, false, 022, 0, 07777},
      {"+7", 0, false, 077, 07, 07},
      // Bits above 07777 in the old mode are dropped.
      {"+", S_IFREG | 0644, false, 0, 0644, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.arg) + " on " + octal(r.old) + (r.dir ? " dir" : " file") +
                 " umask " + octal(r.umask));
    changes_ptr m = compile(r.arg);
    ASSERT_TRUE(m);
    mode_t bits = 0;
    EXPECT_EQ(octal(mode_adjust(r.old, r.dir, r.umask, m.get(), &bits)), octal(r.want));
    EXPECT_EQ(octal(bits), octal(r.bits));
  }
}

TEST(MakeNodeOpEquals, OneOperation) {
  changes_ptr m(make_node_op_equals(0640, 0777));
  expect_records(m.get(), {{'=', MODE_ORDINARY_CHANGE, 07777, 0640, 0777}});
  // Unmentioned set-ID bits of a directory survive.
  EXPECT_EQ(octal(mode_adjust(06755, true, 0, m.get(), nullptr)), octal(06640));
}

class ModeFromRef : public harness::FsTest {};

TEST_F(ModeFromRef, CopiesEveryBitFollowingLinks) {
  const std::string ref = path("ref");
  harness::write_file(ref, "", 04751);
  ASSERT_EQ(symlink("ref", path("link").c_str()), 0);
  for (const std::string &name : {ref, path("link")}) {
    SCOPED_TRACE(name);
    changes_ptr m(mode_create_from_ref(name.c_str()));
    ASSERT_TRUE(m);
    mode_t bits = 0;
    EXPECT_EQ(octal(mode_adjust(0, false, 077, m.get(), &bits)), octal(04751));
    EXPECT_EQ(octal(bits), octal(07777));
    // Every bit is named, so a directory's set-group-ID bit goes too.
    EXPECT_EQ(octal(mode_adjust(02777, true, 0, m.get(), nullptr)), octal(04751));
  }
}

TEST_F(ModeFromRef, MissingReference) {
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  for (const std::string &name : {path("absent"), path("dangling"), path("absent/x")}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(mode_create_from_ref(name.c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
  harness::write_file(path("file"), "");
  errno = 0;
  EXPECT_EQ(mode_create_from_ref(path("file/x").c_str()), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
}

} // namespace
