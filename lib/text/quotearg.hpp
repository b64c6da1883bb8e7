// Quoting of names and strings shown inside diagnostics.
//
// Every function here renders an arbitrary byte string (blanks, quotes,
// control bytes, invalid multibyte sequences, NUL bytes) as unambiguous
// printable text in one of the quoting styles below.  The buffer functions
// write into the caller's buffer and return the full length of the rendering
// (without the terminating NUL), writing a NUL only when there is room; the
// alloc functions return a new NUL-terminated string that the caller frees;
// the slot functions return a string held in result slot n, valid until the
// next call for the same slot (or quotearg_free).  Use different slots for
// two quoted strings in one message.  An argsize of SIZE_MAX means that the
// argument is NUL-terminated.  No function here changes errno.  Allocation
// failure ends the process through xalloc_die; a style value out of range, a
// negative slot number or a null custom quote aborts.
#pragma once

#include <cstddef>

enum quoting_style {
  literal_quoting_style,             // abc => abc, a b => a b
  shell_quoting_style,               // a b => 'a b', abc => abc
  shell_always_quoting_style,        // abc => 'abc'
  shell_escape_quoting_style,        // a<newline>b => 'a'$'\n''b'
  shell_escape_always_quoting_style, // abc => 'abc', \1 => ''$'\001'
  c_quoting_style,                   // a b => "a b"
  c_maybe_quoting_style,             // a b => a b, a<newline>b => "a\nb"
  escape_quoting_style,              // a<newline>b => a\nb
  locale_quoting_style,              // abc => 'abc' (C), ‘abc’ (UTF-8)
  clocale_quoting_style,             // abc => "abc" (C), ‘abc’ (UTF-8)
  custom_quoting_style               // the caller's left and right quotes
};

enum quoting_flags {
  // Drop NUL bytes of the argument where no escape is written for them.
  QA_ELIDE_NULL_BYTES = 0x01,
  // Omit the enclosing quotes when the string needs none.
  QA_ELIDE_OUTER_QUOTES = 0x02,
  // In C style, break ??X so that the output holds no C trigraph.
  QA_SPLIT_TRIGRAPHS = 0x04
};

// The argument names of the styles that have one ("literal" ... "clocale"),
// null-terminated, and the matching values.
extern char const *const quoting_style_args[];
extern enum quoting_style const quoting_style_vals[];

struct quoting_options {
  enum quoting_style style;
  int flags; // a combination of quoting_flags
  // Bytes to be backslash-escaped (or to force the outer quotes when those
  // are being elided): bit c % 32 of word c / 32.
  unsigned int quote_these_too[8];
  // The quotes of custom_quoting_style.
  char const *left_quote;
  char const *right_quote;
};

// The options of quote, quote_n, quote_mem and quote_n_mem: locale style.
extern struct quoting_options quote_quoting_options;

// The option functions take a null pointer to mean the process-wide default
// options (literal style, no flags, empty set), which the entry points that
// take no options use.
[[nodiscard]] struct quoting_options *clone_quoting_options(struct quoting_options *o);
enum quoting_style get_quoting_style(struct quoting_options const *o);
void set_quoting_style(struct quoting_options *o, enum quoting_style s);
// Sets whether byte c is in o's set to the low bit of i; returns the old bit.
int set_char_quoting(struct quoting_options *o, char c, int i);
// Replaces o's flags by i; returns the old flags.
int set_quoting_flags(struct quoting_options *o, int i);
// Makes o custom with the given quotes; aborts when either is null.
void set_custom_quoting(struct quoting_options *o, char const *left_quote, char const *right_quote);
// Options with STYLE, no flags, empty set; aborts for custom_quoting_style.
[[nodiscard]] struct quoting_options quoting_options_from_style(enum quoting_style style);

// The renderer itself.  Writes at most buffersize bytes; buffersize 0 only
// measures.  Does not preserve errno (the wrappers below do).
size_t quotearg_buffer_restyled(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                                enum quoting_style quoting_style, int flags,
                                unsigned int const *quote_these_too, char const *left_quote,
                                char const *right_quote);

size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       struct quoting_options const *o);

// A new allocation holding the rendering.  quotearg_alloc_mem stores the
// length in *size when size is non-null, and drops NUL bytes (where they are
// not escaped) only when size is null.
[[nodiscard]] char *quotearg_alloc(char const *arg, size_t argsize,
                                   struct quoting_options const *o);
[[nodiscard]] char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size,
                                       struct quoting_options const *o);

// Renders into slot n with the given options plus QA_ELIDE_NULL_BYTES.
char *quotearg_n_options(int n, char const *arg, size_t argsize,
                         struct quoting_options const *options);

// Slot entry points.  Without _n they use slot 0; without _style, _char,
// _colon or _custom they use the default options.
char *quotearg_n(int n, char const *arg);
char *quotearg_n_mem(int n, char const *arg, size_t argsize);
char *quotearg(char const *arg);
char *quotearg_mem(char const *arg, size_t argsize);
char *quotearg_n_style(int n, enum quoting_style s, char const *arg);
char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg, size_t argsize);
char *quotearg_style(enum quoting_style s, char const *arg);
char *quotearg_style_mem(enum quoting_style s, char const *arg, size_t argsize);
// The default options with ch added to the set.
char *quotearg_char(char const *arg, char ch);
char *quotearg_char_mem(char const *arg, size_t argsize, char ch);
// The default options with ':' added to the set.
char *quotearg_colon(char const *arg);
char *quotearg_colon_mem(char const *arg, size_t argsize);
// Style s with ':' in the set: for a file name that starts a message.
char *quotearg_n_style_colon(int n, enum quoting_style s, char const *arg);
char *quotearg_n_custom(int n, char const *left_quote, char const *right_quote, char const *arg);
char *quotearg_n_custom_mem(int n, char const *left_quote, char const *right_quote, char const *arg,
                            size_t argsize);
char *quotearg_custom(char const *left_quote, char const *right_quote, char const *arg);
char *quotearg_custom_mem(char const *left_quote, char const *right_quote, char const *arg,
                          size_t argsize);
// Locale style (quote_quoting_options).
char *quote_n(int n, char const *arg);
char *quote_n_mem(int n, char const *arg, size_t argsize);
char *quote(char const *arg);
char *quote_mem(char const *arg, size_t argsize);

// Frees every slot buffer but the static one and returns to a single slot.
void quotearg_free(void);

// The quotation mark of the locale styles: msgid "`" asks for the left mark,
// "'" for the right one.  In a UTF-8 locale ‘ and ’, in GB18030 the same
// marks in that encoding, otherwise " for both in clocale style and ' in
// the others.  install first asks its message catalogue.
char const *gettext_quote(char const *msgid, enum quoting_style s);
