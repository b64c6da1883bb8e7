/*
 * Renders strings in a chosen quoting style, for messages or for reuse as shell words or C
 * strings. quotearg_buffer_restyled does the rendering: it stores what fits and returns the full
 * length. The other rendering functions reach it either with a buffer sized for the result or
 * through quotearg_n_options, which keeps results in numbered slots. A slot's text lasts until the
 * same number is used again or quotearg_free runs, so two quoted names in one printf need two
 * numbers. The slot table and the default options are process-wide variables shared by all
 * callers.
 */
#include "quotearg.hpp"
#include "flavour.hpp"
#include "scoped.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "c-ctype.hpp"
#include "c-strcasecmp.hpp"
#include "gettext.hpp"
#include "localcharset.hpp"
#include "mbrtowc.hpp"
#include "xmalloc.hpp"

// The set of extra bytes is 256 bits in words of this many bits.
constexpr int INT_BITS = 32;
// The set is indexed by dividing a byte by INT_BITS, so another width of unsigned int has to stop
// the build.
static_assert(sizeof(unsigned int) * CHAR_BIT == INT_BITS);

// Name i belongs to entry i of quoting_style_vals, the parallel layout that argmatch takes. The
// null ends this list only; the values have no end marker. The custom style has no name, as it
// cannot work without marks supplied by the caller.
char const *const quoting_style_args[] = {
    "literal", "shell",  "shell-always", "shell-escape", "shell-escape-always", "c", "c-maybe",
    "escape",  "locale", "clocale",      nullptr};

// Must keep the order of quoting_style_args: a name added there without a value at the same place
// here would shift the styles of the names after it.
enum quoting_style const quoting_style_vals[] = {literal_quoting_style,
                                                 shell_quoting_style,
                                                 shell_always_quoting_style,
                                                 shell_escape_quoting_style,
                                                 shell_escape_always_quoting_style,
                                                 c_quoting_style,
                                                 c_maybe_quoting_style,
                                                 escape_quoting_style,
                                                 locale_quoting_style,
                                                 clocale_quoting_style};

namespace {

// Used by the entry points that take no options, and by the option
// functions when given a null pointer.
struct quoting_options default_quoting_options;

// Through this writable form a setter given null changes the defaults, and with them later calls
// that use the defaults.
struct quoting_options *options_or_default(struct quoting_options *o) {
  return o ? o : &default_quoting_options;
}

struct quoting_options const *options_or_default(struct quoting_options const *o) {
  return o ? o : &default_quoting_options;
}

} // namespace

// Kept apart from default_quoting_options, so a new default style does not change what the quote
// functions print.
struct quoting_options quote_quoting_options = {locale_quoting_style, 0, {0}, nullptr, nullptr};

// The copy is shallow: both structures point at the same quotation mark strings. sizeof does not
// evaluate its operand, so a null o is fine here.
struct quoting_options *clone_quoting_options(struct quoting_options *o) {
  errno_saver keep;
  return static_cast<struct quoting_options *>(xmemdup(options_or_default(o), sizeof *o));
}

enum quoting_style get_quoting_style(struct quoting_options const *o) {
  return options_or_default(o)->style;
}

void set_quoting_style(struct quoting_options *o, enum quoting_style s) {
  options_or_default(o)->style = s;
}

// Sets or clears c in the set of extra bytes and returns its former state, 0 or 1. For ':' (58)
// the word is 58 / 32 = 1 and the bit 58 % 32 = 26.
int set_char_quoting(struct quoting_options *o, char c, int i) {
  // Plain char may be signed, and a byte such as 0xE9 would then give a negative index.
  unsigned char uc = c;
  unsigned int *word = options_or_default(o)->quote_these_too + uc / INT_BITS;
  int shift = uc % INT_BITS;
  // The XOR that follows flips the bit only when the wanted value differs from the old one. Only
  // the lowest bit of i counts.
  int old = (*word >> shift) & 1;
  *word ^= unsigned((i & 1) ^ old) << shift;
  return old;
}

// Replaces the whole flag word instead of adding to it; the returned value lets a caller put the
// old flags back.
int set_quoting_flags(struct quoting_options *o, int i) {
  o = options_or_default(o);
  int old = o->flags;
  o->flags = i;
  return old;
}

// The marks are kept by pointer, so the strings must outlive the options. A null mark aborts the
// process.
void set_custom_quoting(struct quoting_options *o, char const *left_quote,
                        char const *right_quote) {
  o = options_or_default(o);
  o->style = custom_quoting_style;
  if (!left_quote || !right_quote)
    abort();
  o->left_quote = left_quote;
  o->right_quote = right_quote;
}

// Refuses the custom style because both marks would stay null, and the renderer walks through them
// without a check.
struct quoting_options quoting_options_from_style(enum quoting_style style) {
  struct quoting_options o = {literal_quoting_style, 0, {0}, nullptr, nullptr};
  if (style == custom_quoting_style)
    abort();
  o.style = style;
  return o;
}

// Picks one mark, opening for "`" and closing otherwise. A translation wins, then a mark encoded
// for UTF-8 or GB18030, then plain ASCII.
char const *gettext_quote(char const *msgid, enum quoting_style s) {
#ifdef KELVARN_PROGRAM_INSTALL
  // A translator may choose the marks of the language.  _() also sets the
  // locale up, whose character set decides the marks below.
  char const *translation = _(msgid);
  // gettext hands back msgid itself when it has no translation, so equal text means that none was
  // found.
  if (strcmp(translation, msgid) != 0)
    return translation;
#endif
  bool left = msgid[0] == '`';
  char const *charset = locale_charset();
  if (c_strcasecmp(charset, "UTF-8") == 0)
    return left ? "\xe2\x80\x98" : "\xe2\x80\x99";
  if (c_strcasecmp(charset, "GB18030") == 0)
    return left ? "\xa1\xae" : "\xa1\xaf";
  // In the ASCII fallback the opening and closing marks are the same.
  return s == clocale_quoting_style ? "\"" : "'";
}

// The renderer is one pass over the argument that stores output through
// STORE, counting bytes past the end of the buffer so that the caller learns
// the length it needs.  The labels mirror the decisions: a byte is stored
// as is (store_c), after a backslash (store_escape), or the whole argument
// is redone with its outer quotes (force_outer_quoting_style) once eliding
// them turns out to be impossible.
size_t quotearg_buffer_restyled(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                                enum quoting_style quoting_style, int flags,
                                unsigned int const *quote_these_too, char const *left_quote,
                                char const *right_quote) {
#ifdef KELVARN_PROGRAM_INSTALL
  // Every rendering depends on the locale (its character set decides what
  // is printable and which quotation marks are used), and install sets its
  // locale up only when the first text is composed.
  locale_init();
#endif
  // Counts output bytes whether stored or not. A 10-byte result with a 4-byte buffer stores 4
  // bytes and no NUL, and returns 10.
  size_t len = 0;
  // Nonzero once an apostrophe has switched storing off; it holds the size to restore.
  size_t orig_buffersize = 0;
  char const *quote_string = nullptr;
  size_t quote_string_len = 0;
  // True when special bytes turn into backslash sequences. In the shell styles it is what tells
  // the escape variants from the plain ones.
  bool backslash_escapes = false;
  bool unibyte_locale = MB_CUR_MAX == 1;
  // The flag is only a starting value, since several styles override it below. While this is true,
  // a byte that needs the quotes makes the whole rendering start again with them.
  bool elide_outer_quotes = (flags & QA_ELIDE_OUTER_QUOTES) != 0;
  // True while the output stands inside a $'...' run that has to be closed before plain text.
  bool pending_shell_escape_end;
  bool encountered_single_quote = false;
  // Stays true as long as the bytes seen can stand unescaped between double quotes both in C and
  // in the shell; a '$' or a '"' clears it.
  bool all_c_and_shell_quote_compat = true;

#define STORE(c)                                                                                   \
  do {                                                                                             \
    if (len < buffersize)                                                                          \
      buffer[len] = (c);                                                                           \
    len++;                                                                                         \
  } while (0)

  // In shell-always style an escape closes the single-quoted run and opens
  // a $'...' run, which the next plain byte closes again.
#define START_ESC()                                                                                \
  do {                                                                                             \
    if (elide_outer_quotes)                                                                        \
      goto force_outer_quoting_style;                                                              \
    escaping = true;                                                                               \
    if (quoting_style == shell_always_quoting_style && !pending_shell_escape_end) {                \
      STORE('\'');                                                                                 \
      STORE('$');                                                                                  \
      STORE('\'');                                                                                 \
      pending_shell_escape_end = true;                                                             \
    }                                                                                              \
    STORE('\\');                                                                                   \
  } while (0)

// The first quote closes the $'...' run and the second opens an ordinary one. In
// shell-escape-always style, a, newline, b comes out as 'a'$'\n''b'. The test of escaping keeps
// the n inside the run.
#define END_ESC()                                                                                  \
  do {                                                                                             \
    if (pending_shell_escape_end && !escaping) {                                                   \
      STORE('\'');                                                                                 \
      STORE('\'');                                                                                 \
      pending_shell_escape_end = false;                                                            \
    }                                                                                              \
  } while (0)

process_input:
  // A second pass (after an apostrophe turned the first into a measurement)
  // starts outside any $'...' run, like the first.
  pending_shell_escape_end = false;

  // On a second pass quoting_style is already shell-always, while backslash_escapes keeps its
  // value from the first pass, so an escape variant still escapes.
  switch (quoting_style) {
  // C style that leaves the quotes off until a byte demands them. The style is folded into
  // c_quoting_style, so the code below has one value to test.
  case c_maybe_quoting_style:
    quoting_style = c_quoting_style;
    elide_outer_quotes = true;
    [[fallthrough]];
  case c_quoting_style:
    if (!elide_outer_quotes)
      STORE('"');
    backslash_escapes = true;
    // quote_string has two uses: it is escaped when found in the argument, and it is appended at
    // the end as the closing mark.
    quote_string = "\"";
    quote_string_len = 1;
    break;

  case escape_quoting_style:
    backslash_escapes = true;
    // This style has no outer quotes, so the flag must not make START_ESC restart in search of
    // them.
    elide_outer_quotes = false;
    break;

  case locale_quoting_style:
  case clocale_quoting_style:
  case custom_quoting_style:
    // The custom style keeps the caller's marks; the two locale styles overwrite whatever was
    // passed in.
    if (quoting_style != custom_quoting_style) {
      left_quote = gettext_quote("`", quoting_style);
      right_quote = gettext_quote("'", quoting_style);
    }
    if (!elide_outer_quotes)
      for (char const *q = left_quote; *q; q++)
        STORE(*q);
    backslash_escapes = true;
    quote_string = right_quote;
    quote_string_len = strlen(quote_string);
    break;

  // The four shell styles fall through into one. Each case adds its settings, and from there on
  // elide_outer_quotes and backslash_escapes carry the difference.
  case shell_escape_quoting_style:
    backslash_escapes = true;
    [[fallthrough]];
  case shell_quoting_style:
    elide_outer_quotes = true;
    [[fallthrough]];
  case shell_escape_always_quoting_style:
    // Plain shell style arrives here with elide_outer_quotes set, and this test keeps it from
    // gaining escapes.
    if (!elide_outer_quotes)
      backslash_escapes = true;
    [[fallthrough]];
  case shell_always_quoting_style:
    quoting_style = shell_always_quoting_style;
    if (!elide_outer_quotes)
      STORE('\'');
    quote_string = "'";
    quote_string_len = 1;
    break;

  case literal_quoting_style:
    // Literal style has no quotes to force either. With backslash_escapes false, bytes pass
    // through unchanged, except NUL bytes when the flags ask to drop them.
    elide_outer_quotes = false;
    break;

  default:
    abort();
  }

  // An argsize of SIZE_MAX means that arg ends at its NUL; otherwise NUL bytes inside are data.
  // The body may replace SIZE_MAX by the real length, which leaves the end where it was.
  for (size_t i = 0; !(argsize == SIZE_MAX ? arg[i] == '\0' : i == argsize); i++) {
    unsigned char c;
    unsigned char esc = 0;
    bool is_right_quote = false;
    // Raised by START_ESC and read by END_ESC, so that an escaped byte stays in the run opened for
    // it.
    bool escaping = false;
    bool c_and_shell_quote_compat = false;

    // Looks for the closing mark at this position. A mark of several bytes needs the real length
    // first, or memcmp could read past the end; for one byte, arg[i] is known to exist.
    // Shell-always is left out because the apostrophe case below handles its quote.
    if (backslash_escapes && quoting_style != shell_always_quoting_style && quote_string_len &&
        (i + quote_string_len <=
         (argsize == SIZE_MAX && 1 < quote_string_len ? (argsize = strlen(arg)) : argsize)) &&
        memcmp(arg + i, quote_string, quote_string_len) == 0) {
      if (elide_outer_quotes)
        goto force_outer_quoting_style;
      is_right_quote = true;
    }

    c = arg[i];
    switch (c) {
    case '\0':
      // A NUL becomes \0, or three octal digits before a digit: NUL followed by 7 gives \0007,
      // which reads back correctly, where \07 would be a single byte.
      if (backslash_escapes) {
        START_ESC();
        // \0 followed by a digit would read as a longer octal escape.
        if (quoting_style != shell_always_quoting_style && i + 1 < argsize &&
            c_isdigit(static_cast<unsigned char>(arg[i + 1]))) {
          STORE('0');
          STORE('0');
        }
        c = '0';
      } else if (flags & QA_ELIDE_NULL_BYTES) {
        continue;
      }
      break;

    case '?':
      switch (quoting_style) {
      case shell_always_quoting_style:
        if (elide_outer_quotes)
          goto force_outer_quoting_style;
        break;

      case c_quoting_style:
        if ((flags & QA_SPLIT_TRIGRAPHS) && i + 2 < argsize && arg[i + 1] == '?')
          switch (arg[i + 2]) {
          case '!':
          case '\'':
          case '(':
          case ')':
          case '-':
          case '/':
          case '<':
          case '=':
          case '>':
            if (elide_outer_quotes)
              goto force_outer_quoting_style;
            // Skips to the third byte, which store_c writes after the four stored here.
            c = arg[i + 2];
            i += 2;
            STORE('?');
            STORE('"');
            STORE('"');
            STORE('?');
            break;

          default:
            break;
          }
        break;

      default:
        break;
      }
      break;

    case '\a':
      esc = 'a';
      goto c_escape;
    case '\b':
      esc = 'b';
      goto c_escape;
    case '\f':
      esc = 'f';
      goto c_escape;
    case '\n':
      esc = 'n';
      goto c_and_shell_escape;
    case '\r':
      esc = 'r';
      goto c_and_shell_escape;
    case '\t':
      esc = 't';
      goto c_and_shell_escape;
    case '\v':
      esc = 'v';
      goto c_escape;

    case '\\':
      // A backslash is escaped by another one, so esc is the byte itself.
      esc = c;
      // Inside single quotes a backslash is an ordinary byte.
      if (quoting_style == shell_always_quoting_style) {
        if (elide_outer_quotes)
          goto force_outer_quoting_style;
        goto store_c;
      }
      // Without the quotes (c-maybe) a lone backslash needs no escape.
      if (backslash_escapes && elide_outer_quotes && quote_string_len)
        goto store_c;

    c_and_shell_escape:
      // Newline, return and tab force quotes around a bare shell word. The cases that jump to
      // c_escape skip this test, so plain shell style stores a byte such as \a unchanged and
      // without quotes.
      if (quoting_style == shell_always_quoting_style && elide_outer_quotes)
        goto force_outer_quoting_style;
    c_escape:
      // The letter takes the place of the byte, so a newline becomes a backslash and n. Without
      // escapes the raw byte is stored.
      if (backslash_escapes) {
        c = esc;
        goto store_escape;
      }
      break;

    // In shell style a lone { comes out quoted, while {a stays bare.
    case '{':
    case '}':
      // A lone brace is a shell word of its own.
      if (!(argsize == SIZE_MAX ? arg[1] == '\0' : argsize == 1))
        break;
      [[fallthrough]];
    case '#':
    case '~':
      // Special to the shell only at the start of a word.
      if (i != 0)
        break;
      [[fallthrough]];
    case ' ':
      c_and_shell_quote_compat = true;
      [[fallthrough]];
    // From here on the bytes leave c_and_shell_quote_compat false: some of them, such as '$' and
    // '`', keep a meaning for the shell between double quotes.
    case '!':
    case '"':
    case '$':
    case '&':
    case '(':
    case ')':
    case '*':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case '^':
    case '`':
    case '|':
      if (quoting_style == shell_always_quoting_style && elide_outer_quotes)
        goto force_outer_quoting_style;
      break;

    case '\'':
      encountered_single_quote = true;
      c_and_shell_quote_compat = true;
      if (quoting_style == shell_always_quoting_style) {
        if (elide_outer_quotes)
          goto force_outer_quoting_style;
        // The whole argument may end up in C style instead ("don't"), so
        // from here on only measure; the end of the loop decides.
        if (buffersize && !orig_buffersize) {
          orig_buffersize = buffersize;
          buffersize = 0;
        }
        // With the quote that store_c adds, this makes '\'': close, an escaped apostrophe, reopen.
        // The first quote also closes a $'...' run if one is open, so the pending end is dropped.
        STORE('\'');
        STORE('\\');
        STORE('\'');
        pending_shell_escape_end = false;
      }
      break;

    // These bytes force no quotes in shell style, and they do not stand in the way of the C style
    // rewrite.
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case ':':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'I':
    case 'J':
    case 'K':
    case 'L':
    case 'M':
    case 'N':
    case 'O':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
    case 'T':
    case 'U':
    case 'V':
    case 'W':
    case 'X':
    case 'Y':
    case 'Z':
    case ']':
    case '_':
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
    case 'i':
    case 'j':
    case 'k':
    case 'l':
    case 'm':
    case 'n':
    case 'o':
    case 'p':
    case 'q':
    case 'r':
    case 's':
    case 't':
    case 'u':
    case 'v':
    case 'w':
    case 'x':
    case 'y':
    case 'z':
      c_and_shell_quote_compat = true;
      break;

    default: {
      // A possibly multibyte, possibly unprintable character of m bytes.
      size_t m;
      bool printable;

      // With one byte per character there is nothing to decode, and isprint alone decides.
      if (unibyte_locale) {
        m = 1;
        printable = isprint(c) != 0;
      } else {
        mbstate_t mbstate;
        memset(&mbstate, 0, sizeof mbstate);
        // Grows until the decoder is back in its initial state, so the shift sequences of a
        // stateful encoding stay with their character.
        m = 0;
        printable = true;
        // The decoder needs a limit, so the length is measured once and kept for the rest of the
        // loop.
        if (argsize == SIZE_MAX)
          argsize = strlen(arg);

        for (;;) {
          wchar_t w;
          size_t bytes = rpl_mbrtowc(&w, &arg[i + m], argsize - (i + m), &mbstate);
          if (bytes == 0)
            break;
          // An invalid first byte leaves m at 0. The code below then escapes that one byte, and
          // decoding starts afresh at the next.
          if (bytes == size_t(-1)) {
            printable = false;
            break;
          }
          // The argument ends inside a character, so the bytes that remain are taken together as
          // one unprintable unit.
          if (bytes == size_t(-2)) {
            printable = false;
            while (i + m < argsize && arg[i + m])
              m++;
            break;
          }
          // Some encodings hide shell-special bytes inside a character;
          // unquoted, the shell would see them.
          if (elide_outer_quotes && quoting_style == shell_always_quoting_style)
            for (size_t j = 1; j < bytes; j++)
              switch (arg[i + m + j]) {
              case '[':
              case '\\':
              case '^':
              case '`':
              case '|':
                goto force_outer_quoting_style;
              default:
                break;
              }
          if (!iswprint(w))
            printable = false;
          m += bytes;
          if (mbsinit(&mbstate))
            break;
        }
      }

      // An unprintable character needs an escape, which rules out the C style rewrite.
      c_and_shell_quote_compat = printable;

      // A single printable byte goes on to the test of the caller's set below. A longer character
      // jumps to store_c and so is not looked up there.
      if (1 < m || (backslash_escapes && !printable)) {
        // Write all the bytes of the character; the last one goes through
        // store_c below.
        size_t ilim = i + m;
        for (;;) {
          if (backslash_escapes && !printable) {
            START_ESC();
            // Writes three octal digits, the last one through c. Byte 0xE9 is 233: 233 >> 6 is 3,
            // (233 >> 3) & 7 is 5 and 233 & 7 is 1, giving \351.
            STORE('0' + (c >> 6));
            STORE('0' + ((c >> 3) & 7));
            c = '0' + (c & 7);
          } else if (is_right_quote) {
            STORE('\\');
            // One backslash before the first byte covers the whole mark; with the flag cleared,
            // its other bytes follow plainly.
            is_right_quote = false;
          }
          if (ilim <= i + 1)
            break;
          END_ESC();
          STORE(c);
          // Moves the outer loop's own index, so the bytes written here are not visited again.
          c = arg[++i];
        }
        goto store_c;
      }
    }
    }

    // A byte gets a backslash when it begins the closing mark or is in the caller's set. The set
    // counts only where backslashes work outside the shell styles, or where it can force the
    // elided quotes; literal style ignores it.
    if (!(((backslash_escapes && quoting_style != shell_always_quoting_style) ||
           elide_outer_quotes) &&
          quote_these_too && ((quote_these_too[c / INT_BITS] >> (c % INT_BITS)) & 1)) &&
        !is_right_quote)
      goto store_c;

  store_escape:
    // If the quotes are still being left out, this jumps away to start again with them instead of
    // storing a backslash.
    START_ESC();

  store_c:
    END_ESC();
    STORE(c);

    if (!c_and_shell_quote_compat)
      all_c_and_shell_quote_compat = false;
  }

  // An empty shell word has to be written as '', or the shell would see no argument at all.
  if (len == 0 && quoting_style == shell_always_quoting_style && elide_outer_quotes)
    goto force_outer_quoting_style;

  // With an apostrophe inside, C style reads better when it needs no
  // escape at all: "don't" rather than 'don'\''t'.
  if (quoting_style == shell_always_quoting_style && !elide_outer_quotes &&
      encountered_single_quote) {
    // Storing has been off since the apostrophe, so the caller's real size is in orig_buffersize.
    // It is 0 when the caller only wanted the length.
    if (all_c_and_shell_quote_compat)
      return quotearg_buffer_restyled(buffer, orig_buffersize, arg, argsize, c_quoting_style, flags,
                                      quote_these_too, left_quote, right_quote);
    // The buffer holds only the text before the apostrophe, so the pass is repeated with the size
    // restored. orig_buffersize stays nonzero, which keeps the second pass from switching storing
    // off again.
    if (!buffersize && orig_buffersize) {
      buffersize = orig_buffersize;
      len = 0;
      goto process_input;
    }
  }

  // The escape and literal styles leave quote_string null and so get no closing mark.
  if (quote_string && !elide_outer_quotes)
    for (; *quote_string; quote_string++)
      STORE(*quote_string);

  // The NUL is not part of the returned length.
  if (len < buffersize)
    buffer[len] = '\0';
  return len;

force_outer_quoting_style:
  // The outer quotes protect the extra bytes, so the set is not needed.
  if (quoting_style == shell_always_quoting_style && backslash_escapes)
    quoting_style = shell_escape_always_quoting_style;
  // Passes on the folded style, not the one first asked for: c-maybe or shell would set
  // elide_outer_quotes again and recurse without end.
  return quotearg_buffer_restyled(buffer, buffersize, arg, argsize, quoting_style,
                                  flags & ~QA_ELIDE_OUTER_QUOTES, nullptr, left_quote, right_quote);

#undef STORE
#undef START_ESC
#undef END_ESC
}

// Renders into the caller's buffer. A result of buffersize or more means that the text was cut and
// has no terminating NUL.
size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       struct quoting_options const *o) {
  // Keeps errno as it was, so a caller can quote a name and still report the error that came
  // before.
  errno_saver keep;
  o = options_or_default(o);
  return quotearg_buffer_restyled(buffer, buffersize, arg, argsize, o->style, o->flags,
                                  o->quote_these_too, o->left_quote, o->right_quote);
}

// Gives up the length, so NUL bytes in arg are dropped from the result.
char *quotearg_alloc(char const *arg, size_t argsize, struct quoting_options const *o) {
  return quotearg_alloc_mem(arg, argsize, nullptr, o);
}

// Renders twice, first without a buffer to learn the length and then into one of exactly that size
// plus the NUL. Both calls must get the same options and flags, or the lengths could differ. The
// caller owns the result.
char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size,
                         struct quoting_options const *o) {
  errno_saver keep;
  o = options_or_default(o);
  // Without a length to report, NUL bytes in the result would cut it short.
  int flags = o->flags | (size ? 0 : QA_ELIDE_NULL_BYTES);
  size_t bufsize = quotearg_buffer_restyled(nullptr, 0, arg, argsize, o->style, flags,
                                            o->quote_these_too, o->left_quote, o->right_quote) +
                   1;
  char *buf = xcharalloc(bufsize);
  quotearg_buffer_restyled(buf, bufsize, arg, argsize, o->style, flags, o->quote_these_too,
                           o->left_quote, o->right_quote);
  if (size)
    *size = bufsize - 1;
  return buf;
}

namespace {

// A result slot: a buffer of SIZE bytes, or none yet (size 0, null).
struct slotvec {
  size_t size;
  char *val;
};

// Slot 0 starts in a static buffer, so that short results need no
// allocation at all.
char slot0[256];
// The number of entries in the table that slotvec points to; it does not shrink until
// quotearg_free.
int nslots = 1;
struct slotvec slotvec0 = {sizeof slot0, slot0};
// Points at the static entry until a slot above 0 is asked for, then at an allocated array. The
// variable hides the type of the same name, so the type has to be written as struct slotvec.
struct slotvec *slotvec = &slotvec0;

} // namespace

// Frees the slots and returns to the starting state, so quoting may go on afterwards. Pointers to
// allocated slot buffers must no longer be used.
void quotearg_free(void) {
  struct slotvec *sv = slotvec;
  for (int i = 1; i < nslots; i++)
    free(sv[i].val);
  // slot0 and slotvec0 are static and must not be handed to free.
  if (sv[0].val != slot0)
    free(sv[0].val);
  if (sv != &slotvec0)
    free(sv);
  slotvec0 = {sizeof slot0, slot0};
  slotvec = &slotvec0;
  nslots = 1;
}

// Renders arg into slot n and returns the slot's buffer, which the table owns and the caller must
// not free. arg must not point into that same slot, since it is read while the buffer is written.
// A negative n aborts.
char *quotearg_n_options(int n, char const *arg, size_t argsize,
                         struct quoting_options const *options) {
  errno_saver keep;
  if (n < 0)
    abort();

  if (nslots <= n) {
    // nslots is an int, so n + 1 has to fit in one.
    if (n > INT_MAX - 1)
      xalloc_die();
    // The static entry cannot be reallocated. A null pointer makes xnrealloc allocate a new array,
    // and slot 0 is then copied into it.
    bool preallocated = slotvec == &slotvec0;
    auto sv = static_cast<struct slotvec *>(
        xnrealloc(preallocated ? nullptr : slotvec, size_t(n) + 1, sizeof *slotvec));
    if (preallocated)
      sv[0] = slotvec0;
    // New slots start with size 0 and no buffer, which the size test below sees as too small.
    // Growing from 1 slot for n = 3 clears three entries, 1 to 3.
    memset(sv + nslots, 0, (size_t(n) + 1 - nslots) * sizeof *sv);
    slotvec = sv;
    nslots = n + 1;
  }

  struct slotvec *slot = &slotvec[n];
  // The caller gets no length, so a NUL byte kept in the text would hide what follows it.
  int flags = options->flags | QA_ELIDE_NULL_BYTES;
  size_t qsize =
      quotearg_buffer_restyled(slot->val, slot->size, arg, argsize, options->style, flags,
                               options->quote_these_too, options->left_quote, options->right_quote);
  // qsize leaves out the NUL, so an equal size is too small as well: slot0 holds 255 bytes of text
  // but not 256.
  if (slot->size <= qsize) {
    // The old text is not needed, so the buffer is replaced instead of resized, and the argument
    // is rendered again from the start.
    if (slot->val != slot0)
      free(slot->val);
    slot->size = qsize + 1;
    slot->val = xcharalloc(slot->size);
    quotearg_buffer_restyled(slot->val, slot->size, arg, argsize, options->style, flags,
                             options->quote_these_too, options->left_quote, options->right_quote);
  }
  return slot->val;
}

// Follows default_quoting_options, so set_quoting_style with a null pointer changes what this
// prints.
char *quotearg_n(int n, char const *arg) {
  return quotearg_n_options(n, arg, SIZE_MAX, &default_quoting_options);
}

char *quotearg_n_mem(int n, char const *arg, size_t argsize) {
  return quotearg_n_options(n, arg, argsize, &default_quoting_options);
}

char *quotearg(char const *arg) {
  return quotearg_n(0, arg);
}

char *quotearg_mem(char const *arg, size_t argsize) {
  return quotearg_n_mem(0, arg, argsize);
}

char *quotearg_n_style(int n, enum quoting_style s, char const *arg) {
  return quotearg_n_style_mem(n, s, arg, SIZE_MAX);
}

char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg, size_t argsize) {
  // Built afresh for the call, so flags and extra bytes set in the defaults do not apply here.
  struct quoting_options const o = quoting_options_from_style(s);
  return quotearg_n_options(n, arg, argsize, &o);
}

char *quotearg_style(enum quoting_style s, char const *arg) {
  return quotearg_n_style(0, s, arg);
}

char *quotearg_style_mem(enum quoting_style s, char const *arg, size_t argsize) {
  return quotearg_n_style_mem(0, s, arg, argsize);
}

char *quotearg_char(char const *arg, char ch) {
  return quotearg_char_mem(arg, SIZE_MAX, ch);
}

char *quotearg_char_mem(char const *arg, size_t argsize, char ch) {
  // Works on a copy, so ch is added for this call only. Whether it shows depends on the default
  // style, since literal ignores the set.
  struct quoting_options options = default_quoting_options;
  set_char_quoting(&options, ch, 1);
  return quotearg_n_options(0, arg, argsize, &options);
}

char *quotearg_colon(char const *arg) {
  return quotearg_char(arg, ':');
}

char *quotearg_colon_mem(char const *arg, size_t argsize) {
  return quotearg_char_mem(arg, argsize, ':');
}

// Starts from the given style alone, where quotearg_colon starts from the defaults.
char *quotearg_n_style_colon(int n, enum quoting_style s, char const *arg) {
  struct quoting_options options = quoting_options_from_style(s);
  set_char_quoting(&options, ':', 1);
  return quotearg_n_options(n, arg, SIZE_MAX, &options);
}

char *quotearg_n_custom(int n, char const *left_quote, char const *right_quote, char const *arg) {
  return quotearg_n_custom_mem(n, left_quote, right_quote, arg, SIZE_MAX);
}

char *quotearg_n_custom_mem(int n, char const *left_quote, char const *right_quote, char const *arg,
                            size_t argsize) {
  // Flags and extra bytes still come from the defaults; only the style and the marks are replaced.
  struct quoting_options options = default_quoting_options;
  set_custom_quoting(&options, left_quote, right_quote);
  return quotearg_n_options(n, arg, argsize, &options);
}

char *quotearg_custom(char const *left_quote, char const *right_quote, char const *arg) {
  return quotearg_n_custom(0, left_quote, right_quote, arg);
}

char *quotearg_custom_mem(char const *left_quote, char const *right_quote, char const *arg,
                          size_t argsize) {
  return quotearg_n_custom_mem(0, left_quote, right_quote, arg, argsize);
}

// Quotes with the locale's marks whatever the default style is.
char *quote_n_mem(int n, char const *arg, size_t argsize) {
  return quotearg_n_options(n, arg, argsize, &quote_quoting_options);
}

char *quote_n(int n, char const *arg) {
  return quote_n_mem(n, arg, SIZE_MAX);
}

char *quote_mem(char const *arg, size_t argsize) {
  return quote_n_mem(0, arg, argsize);
}

// Uses slot 0 each time, so a second call overwrites or frees the first result; quote_n with
// different numbers keeps both.
char *quote(char const *arg) {
  return quote_n(0, arg);
}
