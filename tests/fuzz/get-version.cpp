// get_version and xget_version over the real backup-method words, checked
// against what the words say: a null or empty word means
// numbered_existing_backups, an exact word gives its method, a prefix of
// words of one method gives that method, and any other word is reported and
// ends the program through argmatch_die, which this target replaces with one
// that notes the call and returns.
//
// Input: the word; or the word, a NUL and the value of VERSION_CONTROL, and
// then xget_version is called (an empty value after the NUL: unset).
#include <cstring>

#include "argmatch.hpp"
#include "backupfile.hpp"
#include "fuzz.hpp"

namespace {

bool died;

// The environment entry of VERSION_CONTROL, rewritten for every input:
// setenv would keep a copy of every value for the whole run.
char version_control[4200];
constexpr char version_control_prefix[] = "VERSION_CONTROL=";

void note_death() {
  died = true;
}

// The method the words promise for WORD, or false when WORD is invalid or
// ambiguous.
bool expected_method(const std::string &word, backup_type *method) {
  if (word.empty()) {
    *method = numbered_existing_backups;
    return true;
  }
  bool found = false, ambiguous = false;
  for (size_t i = 0; backup_args[i]; i++) {
    if (word == backup_args[i]) {
      *method = backup_types[i];
      return true;
    }
    if (strncmp(backup_args[i], word.c_str(), word.size()) != 0)
      continue;
    if (found && backup_types[i] != *method)
      ambiguous = true;
    *method = backup_types[i];
    found = true;
  }
  return found && !ambiguous;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts = split_at_nul(data, size);
  if (parts.size() > 2)
    return -1;
  argmatch_die = note_death;
  died = false;

  backup_type got;
  std::string effective = parts[0];
  if (parts.size() == 1) {
    got = get_version("backup type", parts[0].c_str());
  } else {
    const std::string &env = parts[1];
    if (env.size() + sizeof version_control_prefix > sizeof version_control)
      return -1;
    unsetenv("VERSION_CONTROL");
    if (!env.empty()) {
      strcpy(version_control, version_control_prefix);
      strcat(version_control, env.c_str());
      if (putenv(version_control) != 0)
        abort();
    }
    got = xget_version("backup type", parts[0].empty() ? nullptr : parts[0].c_str());
    if (effective.empty())
      effective = env;
  }

  backup_type want;
  if (expected_method(effective, &want)) {
    check(!died);
    check(got == want);
  } else {
    check(died);
    check(got == no_backups); // what get_version gives when argmatch_die returns
  }
  return 0;
}
