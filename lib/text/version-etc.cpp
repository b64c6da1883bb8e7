#include "version-etc.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gettext.hpp"
#include "kelvarn-config.hpp"

namespace {

// version_etc_va takes no more authors than the longest "Written by" form
// can name.
constexpr size_t max_authors = 10;

void print_authors(FILE *stream, const char *const *authors, size_t n_authors) {
  switch (n_authors) {
  case 0:
    // The caller forgot its author list.
    abort();
  case 1:
    // TRANSLATORS: %s denotes an author name.
    fprintf(stream, _("Written by %s.\n"), authors[0]);
    break;
  case 2:
    // TRANSLATORS: Each %s denotes an author name.
    fprintf(stream, _("Written by %s and %s.\n"), authors[0], authors[1]);
    break;
  case 3:
    fprintf(stream, _("Written by %s, %s, and %s.\n"), authors[0], authors[1], authors[2]);
    break;
  case 4:
    // TRANSLATORS: The lines are kept short, so the authors list over several.
    fprintf(stream, _("Written by %s, %s, %s,\nand %s.\n"), authors[0], authors[1], authors[2],
            authors[3]);
    break;
  case 5:
    fprintf(stream, _("Written by %s, %s, %s,\n%s, and %s.\n"), authors[0], authors[1], authors[2],
            authors[3], authors[4]);
    break;
  case 6:
    fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, and %s.\n"), authors[0], authors[1],
            authors[2], authors[3], authors[4], authors[5]);
    break;
  case 7:
    fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"), authors[0], authors[1],
            authors[2], authors[3], authors[4], authors[5], authors[6]);
    break;
  case 8:
    fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"), authors[0], authors[1],
            authors[2], authors[3], authors[4], authors[5], authors[6], authors[7]);
    break;
  case 9:
    fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"), authors[0],
            authors[1], authors[2], authors[3], authors[4], authors[5], authors[6], authors[7],
            authors[8]);
    break;
  default:
    // Ten or more: name the first nine.
    fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n"), authors[0],
            authors[1], authors[2], authors[3], authors[4], authors[5], authors[6], authors[7],
            authors[8]);
    break;
  }
}

} // namespace

void version_etc_arn(FILE *stream, const char *command_name, const char *package,
                     const char *version, const char *const *authors, size_t n_authors) {
  if (command_name)
    fprintf(stream, _("%s (%s) %s\n"), command_name, package, version);
  else
    fprintf(stream, _("%s %s\n"), package, version);

  // TRANSLATORS: Translate "(C)" to the copyright symbol (C-in-a-circle)
  // if the target character set has one.  The line's newline opens the
  // licence notice.
  fprintf(stream, _("Copyright %s %s %s"), _("(C)"), COPYRIGHT_YEAR, COPYRIGHT_HOLDER);
  fputs(_(LICENSE_NOTICE), stream);

  print_authors(stream, authors, n_authors);
}

void version_etc_ar(FILE *stream, const char *command_name, const char *package,
                    const char *version, const char *const *authors) {
  size_t n_authors = 0;
  while (authors[n_authors])
    n_authors++;
  version_etc_arn(stream, command_name, package, version, authors, n_authors);
}

void version_etc_va(FILE *stream, const char *command_name, const char *package,
                    const char *version, va_list authors) {
  const char *authtab[max_authors];
  size_t n_authors = 0;
  while (n_authors < max_authors) {
    const char *author = va_arg(authors, const char *);
    if (author == nullptr)
      break;
    authtab[n_authors++] = author;
  }
  version_etc_arn(stream, command_name, package, version, authtab, n_authors);
}

void version_etc(FILE *stream, const char *command_name, const char *package, const char *version,
                 ...) {
  va_list authors;
  va_start(authors, version);
  version_etc_va(stream, command_name, package, version, authors);
  va_end(authors);
}

void emit_mandatory_arg_note(void) {
  fputs(_("\nMandatory arguments to long options are mandatory for short options too.\n"), stdout);
}

void emit_backup_suffix_note(void) {
  fputs(_("\n"
          "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
          "The version control method may be selected via the --backup option or through\n"
          "the VERSION_CONTROL environment variable.  Here are the values:\n"
          "\n"),
        stdout);
  fputs(_("  none, off       never make backups (even if --backup is given)\n"
          "  numbered, t     make numbered backups\n"
          "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
          "  simple, never   always make simple backups\n"),
        stdout);
}

namespace {

struct infomap {
  const char *program;
  const char *node;
};

// Programs whose manual node is not "PROGRAM invocation".
constexpr infomap infomap_table[] = {
    {"[", "test invocation"},        {"sha224sum", "sha2 utilities"},
    {"sha256sum", "sha2 utilities"}, {"sha384sum", "sha2 utilities"},
    {"sha512sum", "sha2 utilities"},
};

// C, POSIX, C.UTF-8 => true   de_DE.UTF-8, en_US => false
bool is_c_locale(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.");
}

} // namespace

void emit_ancillary_info(const char *program) {
  const char *node = program;
  for (const infomap &entry : infomap_table)
    if (strcmp(program, entry.program) == 0) {
      node = entry.node;
      break;
    }

  printf(_("\n%s online help: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);

  // Only a message locale that asks for a language other than English may
  // want a translation: the C locale (C, POSIX, C.UTF-8) asks for none.
  const char *lc_messages = setlocale(LC_MESSAGES, nullptr);
  if (lc_messages && !is_c_locale(lc_messages) &&
      !std::string_view(lc_messages).starts_with("en_"))
    printf(_("Report %s translation bugs to <%s>\n"), program, PACKAGE_TRANSLATION_TEAM);

  printf(_("Full documentation at: <%s%s>\n"), PACKAGE_URL, program);
  // Node names are the manual's own and are never translated.
  printf(_("or available locally via: info '(kelvarn) %s%s'\n"), node,
         node == program ? " invocation" : "");
}

void emit_bug_reporting_address(void) {
  printf(_("\nReport bugs to: %s\n"), PACKAGE_BUGREPORT);
  printf(_("%s home page: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);
  printf(_("General help using Vesk software: <%s>\n"), PACKAGE_GENERAL_HELP);
}
