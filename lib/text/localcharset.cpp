#include "localcharset.hpp"
#include "flavour.hpp"

#include <langinfo.h>

#ifdef KELVARN_PROGRAM_TEST
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kelvarn-config.hpp"
#endif

#ifdef KELVARN_PROGRAM_TEST
namespace {

// The alias table: pairs of NUL-terminated strings (alias, canonical name)
// in file order, ended by an empty string.  Null until first read.
const char *charset_aliases;

// Reads the pairs of words of the alias file FP.  Lines starting with "#"
// (after blanks) are comments.  Returns the table, or null when it is empty
// or cannot be grown.
char *read_alias_table(FILE *fp) {
  char *table = nullptr;
  size_t size = 0;
  for (;;) {
    int c = getc(fp);
    if (c == EOF)
      break;
    if (c == '\n' || c == ' ' || c == '\t')
      continue;
    if (c == '#') {
      do
        c = getc(fp);
      while (c != EOF && c != '\n');
      if (c == EOF)
        break;
      continue;
    }
    ungetc(c, fp);
    char alias[51], canonical[51];
    if (fscanf(fp, "%50s %50s", alias, canonical) < 2)
      break;
    size_t alias_len = strlen(alias) + 1;
    size_t canonical_len = strlen(canonical) + 1;
    size_t old_size = size;
    size += alias_len + canonical_len;
    // One more byte for the empty string that ends the table.
    auto grown = static_cast<char *>(realloc(table, size + 1));
    if (!grown) {
      free(table);
      return nullptr;
    }
    table = grown;
    memcpy(table + old_size, alias, alias_len);
    memcpy(table + old_size + alias_len, canonical, canonical_len);
  }
  if (table)
    table[size] = '\0';
  return table;
}

const char *get_charset_aliases() {
  if (charset_aliases)
    return charset_aliases;

  const char *table = "";
  const char *dir = getenv("CHARSETALIASDIR");
  if (!dir || !*dir)
    dir = LIBDIR;
  size_t dir_len = strlen(dir);
  bool add_slash = dir_len != 0 && dir[dir_len - 1] != '/';
  static constexpr char base[] = "charset.alias";
  auto file_name = static_cast<char *>(malloc(dir_len + add_slash + sizeof base));
  if (file_name) {
    memcpy(file_name, dir, dir_len);
    if (add_slash)
      file_name[dir_len] = '/';
    memcpy(file_name + dir_len + add_slash, base, sizeof base);
    // A symbolic link planted in place of the file is not followed.
    int fd = open(file_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    free(file_name);
    if (fd >= 0) {
      FILE *fp = fdopen(fd, "r");
      if (!fp) {
        close(fd);
      } else {
        if (char *read = read_alias_table(fp))
          table = read;
        fclose(fp);
      }
    }
  }
  charset_aliases = table;
  return table;
}

} // namespace
#endif

const char *locale_charset(void) {
  const char *codeset = nl_langinfo(CODESET);
  if (!codeset)
    codeset = "";

#ifdef KELVARN_PROGRAM_TEST
  for (const char *alias = get_charset_aliases(); *alias != '\0';) {
    const char *canonical = alias + strlen(alias) + 1;
    if (strcmp(codeset, alias) == 0 || (alias[0] == '*' && alias[1] == '\0')) {
      codeset = canonical;
      break;
    }
    alias = canonical + strlen(canonical) + 1;
  }
#endif

  return *codeset ? codeset : "ASCII";
}
