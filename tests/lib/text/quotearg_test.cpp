#include "quotearg.hpp"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/locale.hpp"

namespace {

// Every test runs in a process of its own (CTest), so the slots and the
// charset cache start fresh.  No alias file may change the codesets seen.
class Quotearg : public ::testing::Test {
protected:
  void SetUp() override { setenv("CHARSETALIASDIR", "/nonexistent", 1); }

  static void use_locale(const char *name) {
    if (!setlocale(LC_ALL, name))
      GTEST_FAIL() << "locale " << name << " is not available";
  }
};

std::string str(const char *s) {
  return s;
}

struct RenderCase {
  std::string arg;
  const char *literal, *shell, *shell_escape, *shell_always, *shell_escape_always, *c, *locale,
      *locale_utf8;
};

// The renderings of the slot entry points; "\x01" and "\xc3\xa9" are raw
// bytes.  The last column is the locale style in C.UTF-8.
const RenderCase render_cases[] = {
    {"abc", "abc", "abc", "abc", "'abc'", "'abc'", R"("abc")", "'abc'", "‘abc’"},
    {"a b", "a b", "'a b'", "'a b'", "'a b'", "'a b'", R"("a b")", "'a b'", "‘a b’"},
    {"", "", "''", "''", "''", "''", R"("")", "''", "‘’"},
    {"it's", "it's", R"("it's")", R"("it's")", R"("it's")", R"("it's")", R"("it's")", R"('it\'s')",
     "‘it's’"},
    {"a\nb", "a\nb", "'a\nb'", R"('a'$'\n''b')", "'a\nb'", R"('a'$'\n''b')", R"("a\nb")",
     R"('a\nb')", R"(‘a\nb’)"},
    {R"(a\b)", R"(a\b)", R"('a\b')", R"('a\b')", R"('a\b')", R"('a\b')", R"("a\\b")", R"('a\\b')",
     R"(‘a\\b’)"},
    {"\x01", "\x01", "\x01", R"(''$'\001')", "'\x01'", R"(''$'\001')", R"("\001")", R"('\001')",
     R"(‘\001’)"},
    {"~x", "~x", "'~x'", "'~x'", "'~x'", "'~x'", R"("~x")", "'~x'", "‘~x’"},
    {"x~", "x~", "x~", "x~", "'x~'", "'x~'", R"("x~")", "'x~'", "‘x~’"},
    {"don't!", "don't!", R"('don'\''t!')", R"('don'\''t!')", R"('don'\''t!')", R"('don'\''t!')",
     R"("don't!")", R"('don\'t!')", "‘don't!’"},
    {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9", R"('caf'$'\303\251')", "'caf\xc3\xa9'",
     R"('caf'$'\303\251')", R"("caf\303\251")", R"('caf\303\251')", "‘caf\xc3\xa9’"},
};

TEST_F(Quotearg, RenderingTable) {
  for (const RenderCase &rc : render_cases) {
    SCOPED_TRACE("argument \"" + rc.arg + "\"");
    const std::pair<quoting_style, const char *> cells[] = {
        {literal_quoting_style, rc.literal},
        {shell_quoting_style, rc.shell},
        {shell_escape_quoting_style, rc.shell_escape},
        {shell_always_quoting_style, rc.shell_always},
        {shell_escape_always_quoting_style, rc.shell_escape_always},
        {c_quoting_style, rc.c},
        {locale_quoting_style, rc.locale},
    };
    for (auto [style, expected] : cells) {
      SCOPED_TRACE(std::string("style ") + quoting_style_args[style]);
      EXPECT_EQ(str(quotearg_style(style, rc.arg.c_str())), expected);
      EXPECT_EQ(str(quotearg_n_style_mem(2, style, rc.arg.data(), rc.arg.size())), expected);
      // The buffer interface measures the same length.
      quoting_options o = quoting_options_from_style(style);
      EXPECT_EQ(quotearg_buffer(nullptr, 0, rc.arg.data(), rc.arg.size(), &o), strlen(expected));
    }
    EXPECT_EQ(str(quotearg(rc.arg.c_str())), rc.literal);
    EXPECT_EQ(str(quote(rc.arg.c_str())), rc.locale);
    EXPECT_EQ(str(quote_n_mem(1, rc.arg.data(), rc.arg.size())), rc.locale);
  }

  use_locale("C.UTF-8");
  for (const RenderCase &rc : render_cases) {
    SCOPED_TRACE("C.UTF-8, argument \"" + rc.arg + "\"");
    EXPECT_EQ(str(quotearg_n_style(1, locale_quoting_style, rc.arg.c_str())), rc.locale_utf8);
    EXPECT_EQ(str(quote(rc.arg.c_str())), rc.locale_utf8);
  }
}

TEST_F(Quotearg, OtherStyles) {
  struct {
    quoting_style style;
    const char *arg, *expected;
  } cases[] = {
      {clocale_quoting_style, "abc", R"("abc")"},
      {clocale_quoting_style, R"(a"b)", R"("a\"b")"},
      {escape_quoting_style, "a b\n\\", R"(a b\n\\)"},
      {escape_quoting_style, "'\"", "'\""},
      // c-maybe quotes only once an escape is needed, and then the whole.
      {c_maybe_quoting_style, R"(a\b)", R"(a\b)"},
      {c_maybe_quoting_style, "a b", "a b"},
      {c_maybe_quoting_style, "a\nb", R"("a\nb")"},
      {c_maybe_quoting_style, R"(a"b)", R"("a\"b")"},
      {c_quoting_style, "\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
      // Without the trigraph flag ??( stays as it is.
      {c_quoting_style,
       "?"
       "?(",
       "\"?"
       "?(\""},
      // A lone brace is a word of its own; # and ~ matter only in front.
      {shell_quoting_style, "{", "'{'"},
      {shell_quoting_style, "a{", "a{"},
      {shell_quoting_style, "#a", "'#a'"},
      {shell_quoting_style, "a#", "a#"},
      {shell_quoting_style, "a?", "'a?'"},
      // An escape before and after an apostrophe: each $'...' run is
      // opened where it is needed, also in the pass that writes.
      {shell_escape_always_quoting_style, "\x01'\x01", R"(''$'\001'\'''$'\001')"},
      {shell_escape_quoting_style, "a'b\n", R"('a'\''b'$'\n')"},
  };
  for (auto &tc : cases) {
    SCOPED_TRACE(std::string(quoting_style_args[tc.style]) + " \"" + tc.arg + "\"");
    EXPECT_EQ(str(quotearg_style(tc.style, tc.arg)), tc.expected);
  }
}

TEST_F(Quotearg, ColonInSet) {
  EXPECT_EQ(str(quotearg_n_style_colon(0, shell_escape_quoting_style, "a:b")), "'a:b'");
  EXPECT_EQ(str(quotearg_n_style_colon(1, shell_escape_quoting_style, "ab")), "ab");
  EXPECT_EQ(str(quotearg_n_style(2, shell_escape_quoting_style, "a:b")), "a:b");
  // In escaping styles a byte of the set gets a backslash.
  EXPECT_EQ(str(quotearg_n_style_colon(3, c_quoting_style, "a:b")), R"("a\:b")");
  // The default options are literal: the set changes nothing.
  EXPECT_EQ(str(quotearg_colon("a:b")), "a:b");
  EXPECT_EQ(str(quotearg_char_mem("a:b", 3, 'b')), "a:b");
}

TEST_F(Quotearg, Utf8Locale) {
  use_locale("C.UTF-8");
  // The right mark inside the argument is escaped; é is printable.
  EXPECT_EQ(str(quote("x’")), "‘x\\’’");
  EXPECT_EQ(str(quote("é")), "‘é’");
  EXPECT_EQ(str(quotearg_style(clocale_quoting_style, "abc")), "‘abc’");
  // An invalid byte and a truncated sequence are escaped byte by byte.
  EXPECT_EQ(str(quote("a\xff"
                      "b")),
            R"(‘a\377b’)");
  EXPECT_EQ(str(quote("a\xe2\x80")), R"(‘a\342\200’)");
  EXPECT_EQ(str(quotearg_style(shell_escape_quoting_style, "é")), "é");
  EXPECT_EQ(str(quotearg_style(shell_escape_quoting_style, "a\xff")), R"('a'$'\377')");
}

TEST_F(Quotearg, CLocaleEscapesMultibyte) {
  EXPECT_EQ(str(quote("é")), R"('\303\251')");
}

TEST_F(Quotearg, Gb18030Locale) {
  std::string dir = harness::private_locale("zh_CN.GB18030");
  if (dir.empty())
    GTEST_SKIP() << "zh_CN.GB18030 cannot be built here";
  setenv("LOCPATH", dir.c_str(), 1);
  use_locale("zh_CN.GB18030");
  EXPECT_EQ(str(quote("abc")), "\xa1\xae"
                               "abc\xa1\xaf");
  EXPECT_EQ(str(gettext_quote("`", clocale_quoting_style)), "\xa1\xae");
  // The two-byte right mark inside the argument is escaped.
  EXPECT_EQ(str(quote("x\xa1\xaf")), "\xa1\xaex\\\xa1\xaf\xa1\xaf");
  // A backslash hidden as the second byte of a character still needs the
  // shell's quotes; other second bytes do not.
  EXPECT_EQ(str(quotearg_style(shell_quoting_style, "\x81\x5c")), "'\x81\x5c'");
  EXPECT_EQ(str(quotearg_style(shell_quoting_style, "\x81\x40")), "\x81\x40");
}

TEST_F(Quotearg, FallbackMarks) {
  EXPECT_EQ(str(gettext_quote("`", locale_quoting_style)), "'");
  EXPECT_EQ(str(gettext_quote("'", locale_quoting_style)), "'");
  EXPECT_EQ(str(gettext_quote("`", clocale_quoting_style)), "\"");
  EXPECT_EQ(str(gettext_quote("'", clocale_quoting_style)), "\"");
}

TEST_F(Quotearg, Trigraphs) {
  quoting_options o = quoting_options_from_style(c_quoting_style);
  set_quoting_flags(&o, QA_SPLIT_TRIGRAPHS);
  EXPECT_EQ(str(quotearg_n_options(0,
                                   "?"
                                   "?(",
                                   SIZE_MAX, &o)),
            R"("?""?(")");
  EXPECT_EQ(str(quotearg_n_options(0, "a??z??", SIZE_MAX, &o)), R"("a??z??")");
}

TEST_F(Quotearg, NulBytes) {
  EXPECT_EQ(str(quotearg_style_mem(c_quoting_style, "a\0b", 3)), R"("a\0b")");
  EXPECT_EQ(str(quotearg_style_mem(c_quoting_style,
                                   "a\0"
                                   "1",
                                   3)),
            R"("a\0001")");
  // Literal: dropped by the slots, kept by the buffer interface.
  EXPECT_EQ(str(quotearg_mem("a\0b", 3)), "ab");
  char buf[8];
  ASSERT_EQ(quotearg_buffer(buf, sizeof buf, "a\0b", 3, nullptr), 3u);
  EXPECT_EQ(std::string(buf, 4), std::string("a\0b\0", 4));
  // The alloc interface drops them unless it reports the length.
  char *p = quotearg_alloc("a\0b", 3, nullptr);
  EXPECT_EQ(str(p), "ab");
  free(p);
  size_t size = 0;
  p = quotearg_alloc_mem("a\0b", 3, &size, nullptr);
  EXPECT_EQ(std::string(p, size + 1), std::string("a\0b\0", 4));
  free(p);
}

TEST_F(Quotearg, MeasureAndTruncate) {
  quoting_options o = quoting_options_from_style(c_quoting_style);
  EXPECT_EQ(quotearg_buffer(nullptr, 0, "abc", SIZE_MAX, &o), 5u);
  char buf[6];
  memset(buf, 'X', sizeof buf);
  // Room for three bytes: they are written, without a terminating NUL.
  EXPECT_EQ(quotearg_buffer(buf, 3, "abc", SIZE_MAX, &o), 5u);
  EXPECT_EQ(std::string(buf, sizeof buf), "\"abXXX");
  EXPECT_EQ(quotearg_buffer(buf, 6, "abc", SIZE_MAX, &o), 5u);
  EXPECT_EQ(str(buf), R"("abc")");
  // The apostrophe's measuring pass must not leave the real one short.
  o = quoting_options_from_style(shell_always_quoting_style);
  char big[32];
  EXPECT_EQ(quotearg_buffer(big, sizeof big, "don't!", SIZE_MAX, &o), 11u);
  EXPECT_EQ(str(big), R"('don'\''t!')");
  EXPECT_EQ(quotearg_buffer(nullptr, 0, "don't", SIZE_MAX, &o), 7u);
}

TEST_F(Quotearg, CustomQuotes) {
  EXPECT_EQ(str(quotearg_custom("<<", ">>", "a>>b")), R"(<<a\>>b>>)");
  EXPECT_EQ(str(quotearg_n_custom_mem(3, "[", "]", "a]\0", 3)), R"([a\]\0])");
  char *p = quotearg_custom_mem("(", ")", "x", 1);
  EXPECT_EQ(str(p), "(x)");
  EXPECT_EQ(str(quotearg_n_custom(1, "", "", "a\tb")), R"(a\tb)");
}

TEST_F(Quotearg, OptionSetters) {
  EXPECT_EQ(get_quoting_style(nullptr), literal_quoting_style);
  quoting_options *o = clone_quoting_options(nullptr);
  set_quoting_style(o, escape_quoting_style);
  EXPECT_EQ(get_quoting_style(o), escape_quoting_style);
  EXPECT_EQ(get_quoting_style(nullptr), literal_quoting_style);
  EXPECT_EQ(set_char_quoting(o, 'x', 1), 0);
  EXPECT_EQ(set_char_quoting(o, 'x', 3), 1);
  EXPECT_EQ(set_char_quoting(o, '\xff', 1), 0);
  EXPECT_EQ(o->quote_these_too['x' / 32], 1u << ('x' % 32));
  EXPECT_EQ(o->quote_these_too[7], 1u << 31);
  EXPECT_EQ(set_quoting_flags(o, QA_ELIDE_NULL_BYTES), 0);
  EXPECT_EQ(set_quoting_flags(o, 0), QA_ELIDE_NULL_BYTES);
  EXPECT_EQ(str(quotearg_n_options(0, "xyx", SIZE_MAX, o)), R"(\xy\x)");
  EXPECT_EQ(set_char_quoting(o, 'x', 0), 1);
  EXPECT_EQ(str(quotearg_n_options(0, "xyx", SIZE_MAX, o)), "xyx");
  free(o);

  // A null pointer changes the defaults, which the plain entry points use.
  set_quoting_style(nullptr, c_quoting_style);
  EXPECT_EQ(str(quotearg("a")), R"("a")");
  set_quoting_flags(nullptr, QA_ELIDE_OUTER_QUOTES);
  EXPECT_EQ(str(quotearg("a")), "a");
  EXPECT_EQ(str(quotearg("a b")), "a b");
  EXPECT_EQ(str(quotearg("a\n")), R"("a\n")");
  set_custom_quoting(nullptr, "<", ">");
  EXPECT_EQ(get_quoting_style(nullptr), custom_quoting_style);
  set_quoting_flags(nullptr, 0);
  EXPECT_EQ(str(quotearg("a")), "<a>");
}

TEST_F(Quotearg, StyleNames) {
  int n = 0;
  for (; quoting_style_args[n]; n++)
    EXPECT_EQ(quoting_style_vals[n], n) << quoting_style_args[n];
  EXPECT_EQ(n, 10);
  EXPECT_STREQ(quoting_style_args[shell_escape_always_quoting_style], "shell-escape-always");
  EXPECT_STREQ(quoting_style_args[clocale_quoting_style], "clocale");
}

TEST_F(Quotearg, TwoSlots) {
  char *first = quote_n(0, "a");
  char *second = quote_n(1, "b");
  EXPECT_EQ(str(first), "'a'");
  EXPECT_EQ(str(second), "'b'");
  char *third = quote_n(0, "c");
  EXPECT_EQ(third, first);
  EXPECT_EQ(str(first), "'c'");
  EXPECT_EQ(str(second), "'b'");
}

TEST_F(Quotearg, SlotGrowthAndReuse) {
  char *static_slot = quote("short");
  // Growing the slot array keeps slot 0's buffer and contents.
  char *slot5 = quote_n(5, "five");
  EXPECT_EQ(str(static_slot), "'short'");
  EXPECT_EQ(str(slot5), "'five'");
  EXPECT_EQ(str(quote_n(4, "four")), "'four'");
  EXPECT_EQ(str(slot5), "'five'");

  // With quotes and NUL, 253 bytes fill the static 256-byte buffer; one
  // more moves slot 0 to an allocated one.
  EXPECT_EQ(quote(std::string(253, 'y').c_str()), static_slot);
  std::string long_arg(254, 'x');
  char *moved = quote(long_arg.c_str());
  EXPECT_NE(moved, static_slot);
  EXPECT_EQ(str(moved), "'" + long_arg + "'");
  // Later short results reuse the allocated buffer.
  EXPECT_EQ(quote("a"), moved);
  EXPECT_EQ(str(moved), "'a'");

  quotearg_free();
  EXPECT_EQ(quote("b"), static_slot);
  EXPECT_EQ(str(quote_n(2, "two")), "'two'");
}

TEST_F(Quotearg, ErrnoPreserved) {
  std::string long_arg(1000, '\n');
  quoting_options o = quoting_options_from_style(shell_escape_always_quoting_style);
  char buf[4];
  const std::pair<const char *, std::function<void()>> calls[] = {
      // The first call reads the (missing) charset alias table.
      {"quote", [] { (void)quote("x"); }},
      {"quote_n", [&] { (void)quote_n(7, long_arg.c_str()); }},
      {"quote_mem", [] { (void)quote_mem("x", 1); }},
      {"quote_n_mem", [] { (void)quote_n_mem(8, "x", 1); }},
      {"quotearg", [] { (void)quotearg("x"); }},
      {"quotearg_mem", [] { (void)quotearg_mem("x", 1); }},
      {"quotearg_n", [] { (void)quotearg_n(9, "x"); }},
      {"quotearg_n_mem", [] { (void)quotearg_n_mem(10, "x", 1); }},
      {"quotearg_style", [&] { (void)quotearg_style(c_quoting_style, long_arg.c_str()); }},
      {"quotearg_style_mem", [] { (void)quotearg_style_mem(c_quoting_style, "x", 1); }},
      {"quotearg_n_style", [] { (void)quotearg_n_style(11, c_quoting_style, "x"); }},
      {"quotearg_n_style_mem", [] { (void)quotearg_n_style_mem(12, c_quoting_style, "x", 1); }},
      {"quotearg_char", [] { (void)quotearg_char("x", 'x'); }},
      {"quotearg_char_mem", [] { (void)quotearg_char_mem("x", 1, 'x'); }},
      {"quotearg_colon", [] { (void)quotearg_colon("x"); }},
      {"quotearg_colon_mem", [] { (void)quotearg_colon_mem("x", 1); }},
      {"quotearg_n_style_colon",
       [] { (void)quotearg_n_style_colon(13, shell_escape_quoting_style, "a:b"); }},
      {"quotearg_custom", [] { (void)quotearg_custom("<", ">", "x"); }},
      {"quotearg_custom_mem", [] { (void)quotearg_custom_mem("<", ">", "x", 1); }},
      {"quotearg_n_custom", [] { (void)quotearg_n_custom(14, "<", ">", "x"); }},
      {"quotearg_n_custom_mem", [] { (void)quotearg_n_custom_mem(15, "<", ">", "x", 1); }},
      {"quotearg_n_options", [&] { (void)quotearg_n_options(16, "x", 1, &o); }},
      {"quotearg_buffer", [&] { (void)quotearg_buffer(buf, sizeof buf, "x\n", 2, &o); }},
      {"quotearg_alloc", [&] { free(quotearg_alloc(long_arg.data(), 10, &o)); }},
      {"quotearg_alloc_mem", [&] { free(quotearg_alloc_mem("x", 1, nullptr, &o)); }},
      {"clone_quoting_options", [&] { free(clone_quoting_options(&o)); }},
  };
  for (auto &[name, call] : calls) {
    errno = EDOM;
    call();
    EXPECT_EQ(errno, EDOM) << name;
  }
}

using QuoteargDeathTest = Quotearg;

TEST_F(QuoteargDeathTest, ProgrammingErrorsAbort) {
  EXPECT_EXIT((void)quotearg_n(-1, "x"), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT((void)quotearg_buffer_restyled(nullptr, 0, "x", 1, quoting_style(11), 0, nullptr,
                                             nullptr, nullptr),
              ::testing::KilledBySignal(SIGABRT), "");
  quoting_options o = {};
  EXPECT_EXIT(set_custom_quoting(&o, nullptr, "'"), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(set_custom_quoting(&o, "'", nullptr), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT((void)quoting_options_from_style(custom_quoting_style),
              ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT((void)quotearg_n_style(0, custom_quoting_style, "x"),
              ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(QuoteargDeathTest, HugeSlotNumberExhaustsMemory) {
  EXPECT_EXIT((void)quote_n(INT_MAX, "x"), ::testing::ExitedWithCode(1), "memory exhausted");
}

} // namespace
