#include "localcharset.hpp"

#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quotearg.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

namespace {

// The alias table is read once per process: each case runs in a child, so
// that it reads its own table and leaves none behind.
class LocaleCharset : public harness::FsTest {
protected:
  void use_aliases(const std::string &dir) { setenv("CHARSETALIASDIR", dir.c_str(), 1); }
};

// What the C library calls the C locale's codeset.
constexpr const char *c_codeset = "ANSI_X3.4-1968";

TEST_F(LocaleCharset, LibraryNameWithoutAliasFile) {
  harness::isolated([&] {
    use_aliases(path("missing"));
    EXPECT_STREQ(locale_charset(), c_codeset);
    ASSERT_TRUE(setlocale(LC_ALL, "C.UTF-8"));
    EXPECT_STREQ(locale_charset(), "UTF-8");
  });
}

TEST_F(LocaleCharset, FirstMatchingAliasWins) {
  harness::isolated([&] {
    harness::write_file(path("charset.alias"), "# ANSI_X3.4-1968 COMMENTED\n"
                                               "   # indented comment\n"
                                               "ISO-8859-1 LATIN1\n"
                                               "\n"
                                               "\tANSI_X3.4-1968   MYASCII\n"
                                               "* STAR\n");
    use_aliases(tmp->path());
    EXPECT_STREQ(locale_charset(), "MYASCII");
    // The table was read once and is kept.
    harness::write_file(path("charset.alias"), "* OTHER\n");
    EXPECT_STREQ(locale_charset(), "MYASCII");
    // "*" maps every codeset that no earlier line names.
    ASSERT_TRUE(setlocale(LC_ALL, "C.UTF-8"));
    EXPECT_STREQ(locale_charset(), "STAR");
  });
}

TEST_F(LocaleCharset, DirectoryWithTrailingSlash) {
  harness::isolated([&] {
    harness::write_file(path("charset.alias"),
                        "ISO-8859-1 LATIN1\n* STAR # a comment after a pair\n");
    use_aliases(tmp->path() + "/");
    EXPECT_STREQ(locale_charset(), "STAR");
  });
}

TEST_F(LocaleCharset, SymlinkedAliasFileIsNotFollowed) {
  harness::isolated([&] {
    harness::write_file(path("real"), "* STAR\n");
    ASSERT_EQ(symlink("real", path("charset.alias").c_str()), 0);
    use_aliases(tmp->path());
    EXPECT_STREQ(locale_charset(), c_codeset);
  });
}

TEST_F(LocaleCharset, AliasDecidesTheQuotationMarks) {
  harness::isolated([&] {
    harness::write_file(path("charset.alias"), "ANSI_X3.4-1968 utf-8\n");
    use_aliases(tmp->path());
    EXPECT_STREQ(quote("abc"), "‘abc’");
  });
}

} // namespace
