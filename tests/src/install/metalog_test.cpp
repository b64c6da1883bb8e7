/*
 * Checks the path from an installed name to a line in an mtree log. The first tests are tables for
 * the pure steps: a name is made absolute, cut down to an entry below a root, escaped, and joined
 * with type, owner, mode and size. The later ones use a real log in a fixture directory, where
 * opening must write the header just once and appending must add whole lines at the end, even with
 * several writers at work.
 */
#include "metalog.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/child.hpp"
#include "support/fs.hpp"

namespace {

using harness::read_file;

TEST(MetalogNormalize, MakesAbsoluteAndResolvesLexically) {
  struct Row {
    const char *cwd, *name, *want;
  };
  // Going up stops at the root: from /w, "a/./../../b" passes through /w/a, /w and /, then ends at
  // /b. An empty name gives the directory itself.
  const Row rows[] = {
      {"/w", "a", "/w/a"},
      {"/w", "a//b/./c/../d", "/w/a/b/d"},
      {"/w", "./x/", "/w/x"},
      {"/w/v", "..", "/w"},
      {"/w", "../..", "/"},
      {"/w", "/abs//x/.", "/abs/x"},
      {"/w", "/x/..", "/"},
      {"/w", "//", "/"},
      {"/", "a", "/a"},
      {"/w", "", "/w"},
      {"/w", "a/./../../b", "/b"},
      // Lexical: a name that looks like a link is not looked at.
      {"/w", "...", "/w/..."},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.cwd) + " + " + r.name);
    EXPECT_EQ(metalog_normalize(r.cwd, r.name), r.want);
  }
}

// A shared text prefix is not enough: /stage2/x starts with /stage, but the next byte is no slash,
// so it lies outside. The root "/" already ends in its slash and must still match everything.
TEST(MetalogEntryPath, BelowTheRootByWholeComponents) {
  struct Row {
    const char *path, *root;
    bool inside;
    const char *want;
  };
  const Row rows[] = {
      {"/stage/usr/bin", "/stage", true, "./usr/bin"},
      {"/stage", "/stage", true, "."},
      {"/usr/bin", "/", true, "./usr/bin"},
      {"/", "/", true, "."},
      {"/stage2/x", "/stage", false, ""},
      {"/stag", "/stage", false, ""},
      {"/", "/stage", false, ""},
      {"/stage/read me", "/stage", true, "./read\\040me"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.path) + " under " + r.root);
    // The marker shows that a path outside the root leaves the output string unchanged.
    std::string entry = "untouched";
    EXPECT_EQ(metalog_entry_path(r.path, r.root, &entry), r.inside);
    EXPECT_EQ(entry, r.inside ? r.want : "untouched");
  }
}

TEST(MetalogEscape, OctalForWhatMtreeCannotReadPlain) {
  struct Row {
    // These are std::string and not char pointers because one row holds a null byte, which would
    // end a C string early.
    std::string in, want;
  };
  const Row rows[] = {
      {"plain-name_1.2+x~", "plain-name_1.2+x~"},
      {"read me", "read\\040me"},
      {"a=b#c\\d", "a\\075b\\043c\\134d"},
      {"tab\there\nnl", "tab\\011here\\012nl"},
      {"\xc3\xa9", "\\303\\251"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x7f\x01", "\\177\\001"},
      {"*?[]{}'\"", "*?[]{}'\""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(metalog_escape(r.in), r.want);
  }
}

TEST(MetalogLine, FilesAndDirectories) {
  EXPECT_EQ(metalog_line("./usr/bin/prog", metalog_type::file, "uname=root", "gname=root", 04755,
                         17872),
            "./usr/bin/prog type=file uname=root gname=root mode=04755 size=17872\n");
  // The file type bits of 040755 are dropped and a directory gets no size, although 4096 is
  // passed. The mode is a zero and at least three octal digits, so 0 becomes 0000 and 04755 keeps
  // its fourth digit.
  EXPECT_EQ(metalog_line("./usr/share/doc/x", metalog_type::dir, "uname=root", "gname=root", 040755,
                         4096),
            "./usr/share/doc/x type=dir uname=root gname=root mode=0755\n");
  EXPECT_EQ(metalog_line(".", metalog_type::dir, "uid=7", "gid=8", 0700, 0),
            ". type=dir uid=7 gid=8 mode=0700\n");
  EXPECT_EQ(metalog_line("./e", metalog_type::file, "uname=a", "gname=b", 0, 0),
            "./e type=file uname=a gname=b mode=0000 size=0\n");
}

TEST(MetalogOwner, NamesNumbersAndTheDatabase) {
  EXPECT_EQ(metalog_user(nullptr, 0), "uname=root");
  EXPECT_EQ(metalog_group(nullptr, 0), "gname=root");
  // A given name wins over the id, here 0, and is escaped like a path.
  EXPECT_EQ(metalog_user("given", 0), "uname=given");
  EXPECT_EQ(metalog_group("a b", 5), "gname=a\\040b");
  // Ids far above what the database on a test machine holds.
  EXPECT_EQ(metalog_user(nullptr, 3999999999u), "uid=3999999999");
  EXPECT_EQ(metalog_group(nullptr, 3999999998u), "gid=3999999998");
}

class MetalogFile : public harness::FsTest {};

TEST_F(MetalogFile, HeaderOnceThenLinesAppended) {
  std::string log = path("log");
  int fd = metalog_open(log.c_str());
  ASSERT_LE(0, fd);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // A FIFO without a reader gives ENXIO only to a non-blocking open, as tested below, so the flag
  // must be off again in the descriptor handed back.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(metalog_append(fd, "./a type=dir uname=root gname=root mode=0755\n"));
  int second = metalog_open(log.c_str());
  ASSERT_LE(0, second);
  ASSERT_TRUE(metalog_append(second, "./b x\n./c y\n"));
  // The other descriptor has extended the log since this one last wrote. A write at this
  // descriptor's own old offset would overwrite "./b x", so it has to go to the current end.
  ASSERT_TRUE(metalog_append(fd, "./d z\n"));
  close(fd);
  close(second);
  EXPECT_EQ(read_file(log),
            "#mtree 2.0\n./a type=dir uname=root gname=root mode=0755\n./b x\n./c y\n./d z\n");
}

TEST_F(MetalogFile, ExistingContentGetsNoHeader) {
  std::string log = path("log");
  harness::write_file(log, "#mtree 2.0\n./old x\n", 0600);
  int fd = metalog_open(log.c_str());
  ASSERT_LE(0, fd);
  ASSERT_TRUE(metalog_append(fd, "./new y\n"));
  close(fd);
  EXPECT_EQ(read_file(log), "#mtree 2.0\n./old x\n./new y\n");
  // Opening an existing log must leave its permissions as they were.
  EXPECT_EQ(harness::file_info(log).mode & 07777, 0600u);
}

TEST_F(MetalogFile, NeitherLinksNorFifosAreOpened) {
  // The target exists, so ELOOP can only come from the refusal to follow the link.
  harness::write_file(path("target"), "");
  harness::make_symlink("target", path("link"));
  errno = 0;
  EXPECT_EQ(metalog_open(path("link").c_str()), -1);
  EXPECT_EQ(errno, ELOOP);
  // No reader: an error at once, not a wait.
  harness::make_fifo(path("fifo"));
  errno = 0;
  EXPECT_EQ(metalog_open(path("fifo").c_str()), -1);
  EXPECT_EQ(errno, ENXIO);
  errno = 0;
  EXPECT_EQ(metalog_open(path("missing/log").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MetalogFile, AFullFileKeepsNoTornLine) {
  std::string log = path("log");
  int fd = metalog_open(log.c_str());
  ASSERT_LE(0, fd);
  ASSERT_TRUE(metalog_append(fd, "./a x\n"));
  close(fd);
  // /dev/full takes no byte: the write fails whole.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_LE(0, full);
  errno = 0;
  EXPECT_FALSE(metalog_append(full, "./b y\n"));
  EXPECT_EQ(errno, ENOSPC);
  close(full);
  EXPECT_EQ(read_file(log), "#mtree 2.0\n./a x\n");
}

TEST_F(MetalogFile, ParallelWritersNeitherTearNorLoseLines) {
  std::string log = path("log");
  constexpr int writers = 8;
  constexpr int lines = 300;
  ASSERT_NO_FATAL_FAILURE(harness::run_together(writers, [&](int w) {
    // Each writer opens the log itself, so the race to write the header is tested along with the
    // appends.
    int fd = metalog_open(log.c_str());
    if (fd < 0)
      return 1;
    for (int i = 0; i < lines; i++) {
      // Lines of differing lengths, a few longer than a pipe buffer's
      // atomic size, so that a torn write would show.
      std::string line = "./w" + std::to_string(w) + "/" + std::to_string(i) + " " +
                         std::string(static_cast<size_t>(i % 7 == 0 ? 5000 : i % 40), 'x') + "\n";
      if (!metalog_append(fd, line))
        return 1;
    }
    return 0;
  }));
  std::string text = read_file(log);
  ASSERT_EQ(text.compare(0, 11, "#mtree 2.0\n"), 0);
  std::set<std::string> seen;
  size_t start = 11;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line.substr(0, 40);
    std::string key = line.substr(0, space);
    // The search starts at 2 to pass the slash of "./": in "./w3/41" it finds the one at 4,
    // leaving 41. A second header in the text has no such number and std::stoi would throw.
    int i = std::stoi(key.substr(key.find('/', 2) + 1));
    // The length is worked out again from the number: 7 gives 5000, 41 gives 1 and 40 gives an
    // empty run of x.
    EXPECT_EQ(line.size() - space - 1, static_cast<size_t>(i % 7 == 0 ? 5000 : i % 40)) << key;
    EXPECT_EQ(line.find_first_not_of('x', space + 1), std::string::npos) << key;
    EXPECT_TRUE(seen.insert(key).second) << key;
  }
  // Duplicates were refused above, so 8 * 300 = 2400 different keys mean that no line was lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(writers * lines));
}

} // namespace
