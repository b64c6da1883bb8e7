// Seen-file sets with the hashers and comparators of hash-triple, and
// same_name underneath them.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file-set.hpp"
#include "hash-triple.hpp"
#include "same.hpp"
#include "support/fs.hpp"

namespace {

class SeenFiles : public harness::FsTest {
protected:
  void SetUp() override {
    FsTest::SetUp();
    ASSERT_EQ(chdir(tmp->path().c_str()), 0);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    ASSERT_EQ(mkdir("other", 0755), 0);
    harness::write_file("dir/f", "x");
    ASSERT_EQ(symlink("dir", "link"), 0);
    ASSERT_EQ(link("dir/f", "dir/g"), 0);
    ASSERT_EQ(stat("dir/f", &st), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    FsTest::TearDown();
  }
  struct stat st;
};

TEST_F(SeenFiles, NullSetIsAbsent) {
  record_file(nullptr, "dir/f", &st);
  EXPECT_FALSE(seen_file(nullptr, "dir/f", &st));
}

TEST_F(SeenFiles, Lookups) {
  struct Set {
    const char *name;
    Hash_hasher hasher;
    Hash_comparator comparator;
  };
  const Set sets[] = {
      {"inode hash, same entry", triple_hash_no_name, triple_compare},
      {"inode hash, same string", triple_hash_no_name, triple_compare_ino_str},
      // Names that hash apart are not compared, so only the recorded
      // spelling is sure to be found.
      {"name hash, same entry", triple_hash, triple_compare},
  };
  struct Case {
    const char *name;
    int seen[3]; // in each set after recording dir/f: 1 yes, 0 no, -1 either
  };
  const Case cases[] = {
      {"dir/f", {1, 1, 1}},     {"./dir/f", {1, 0, -1}},
      {"link/./f", {1, 0, -1}},                       // the same directory through a link
      {"dir//f", {1, 0, -1}},   {"dir/g", {0, 0, 0}}, // a hard link is another entry
      {"other/f", {0, 0, 0}},
  };
  for (size_t s = 0; s < std::size(sets); s++) {
    SCOPED_TRACE(sets[s].name);
    Hash_table *ht = hash_initialize(7, nullptr, sets[s].hasher, sets[s].comparator, triple_free);
    ASSERT_NE(ht, nullptr);
    record_file(ht, "dir/f", &st);
    record_file(ht, "dir/f", &st); // an equal entry: the set keeps one
    EXPECT_EQ(hash_get_n_entries(ht), 1u);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      if (c.seen[s] >= 0) {
        EXPECT_EQ(seen_file(ht, c.name, &st), c.seen[s] == 1);
      }
    }
    struct stat elsewhere = st;
    elsewhere.st_dev++;
    EXPECT_FALSE(seen_file(ht, "dir/f", &elsewhere));
    hash_free(ht);
  }
}

TEST(HashTriple, Hashers) {
  char name[] = "some/name";
  for (size_t size : {1u, 7u, 61u, 1009u}) {
    for (ino_t ino : {ino_t(0), ino_t(12345), ~ino_t(0)}) {
      F_triple t{name, ino, 3};
      EXPECT_LT(triple_hash(&t, size), size);
      EXPECT_EQ(triple_hash_no_name(&t, size), ino % size);
    }
  }
}

TEST(SameName, Table) {
  harness::TempDir tmp;
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  ASSERT_EQ(mkdir("a", 0755), 0);
  ASSERT_EQ(mkdir("b", 0755), 0);
  ASSERT_EQ(symlink("a", "l"), 0);
  // The directory parts are examined without following a final symbolic
  // link: l/x is in the directory entry l, which is not a; l/./x is in a.
  struct Case {
    const char *source, *dest;
    bool same;
  };
  const Case cases[] = {
      {"x", "x", true},        {"x", "x/", true},
      {"x", "./x", true},      {"a/x", "l/./x", true},
      {"a/x", "a/y", false},   {"a/x", "b/x", false},
      {"a/x", "a//x//", true}, {"/", "//", true},
      {"a/x", "l/x", false},   {"a", tmp.path().c_str(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.dest);
    EXPECT_EQ(same_name(c.source, c.dest), c.same);
    EXPECT_EQ(same_name(c.dest, c.source), c.same);
  }
  ASSERT_EQ(chdir("/"), 0);
}

// Names that differ in their last component need no directory at all.
TEST(SameName, DifferentLastComponentsCostNothing) {
  EXPECT_FALSE(same_name("/nonexistent/x", "/nonexistent/y"));
}

TEST(SameName, UnreadableDirectoryIsFatal) {
  EXPECT_EXIT((void)same_name("/nonexistent/x", "/nonexistent/x"), testing::ExitedWithCode(1),
              "/nonexistent: No such file or directory");
}

} // namespace
