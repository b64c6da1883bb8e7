/*
 * Resolves libselinux functions at run time and forwards calls to them through a table of
 * pointers. One macro list of names generates both the table's fields and the dlsym lookups, so
 * the two cannot drift apart. Each use goes through library(), which fills the table on its first
 * call, so callers need no set-up step. A pointer left null turns into a failure result in the
 * wrappers and into no action in the two release functions. Separately, a constant ELF note is
 * built at compile time and placed in the binary.
 */
#include "selinux-dl.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <sys/stat.h>

// matchpathcon and matchpathcon_init_prefix are marked deprecated in the
// headers; their types are still the ones to resolve.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The functions this system calls, each as NAME with its exact type.
#define SELINUX_FUNCTIONS(F)                                                                       \
  F(is_selinux_enabled)                                                                            \
  F(getcon)                                                                                        \
  F(getfilecon)                                                                                    \
  F(lgetfilecon)                                                                                   \
  F(fgetfilecon)                                                                                   \
  F(freecon)                                                                                       \
  F(mode_to_security_class)                                                                        \
  F(security_compute_create)                                                                       \
  F(matchpathcon)                                                                                  \
  F(matchpathcon_init_prefix)                                                                      \
  F(context_new)                                                                                   \
  F(context_free)                                                                                  \
  F(context_type_get)                                                                              \
  F(context_type_set)                                                                              \
  F(context_str)                                                                                   \
  F(setfscreatecon)                                                                                \
  F(getfscreatecon)                                                                                \
  F(lsetfilecon)                                                                                   \
  F(fsetfilecon)

// Each field takes its type from the library header's declaration. decltype does not evaluate its
// operand, so naming the functions here creates no link-time reference to them.
struct selinux_functions {
#define DECLARE(name) decltype(&::name) name;
  SELINUX_FUNCTIONS(DECLARE)
#undef DECLARE
};

// Static storage starts zeroed, so each pointer is null until library() resolves it.
selinux_functions functions;
bool loaded;

// Resolves every function once; a missing library leaves them all null.
const selinux_functions &library() {
  if (!loaded) {
    // Set before dlopen is tried, so a failed load is remembered too and later calls do not search
    // for the library again.
    loaded = true;
    // The handle is never closed: the resolved pointers must stay valid for the rest of the
    // process.
    if (void *handle = dlopen("libselinux.so.1", RTLD_LAZY | RTLD_LOCAL)) {
// dlsym gives null for a name the library lacks, which disables that one function and leaves the
// others usable.
#define RESOLVE(name) functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));
      SELINUX_FUNCTIONS(RESOLVE)
#undef RESOLVE
    }
  }
  return functions;
}

// Whether PATH may exist: anything but "no such file" counts, so that the
// library, not this probe, decides in doubtful cases.
bool may_exist(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The .note.dlopen note: packaging tools read the optional dependency from
// it, since dlopen leaves no DT_NEEDED entry.
constexpr char dlopen_json[] =
    R"([{"feature":"selinux","description":"security contexts of installed files",)"
    R"("priority":"recommended","soname":["libselinux.so.1"]}])";
// Rounds up to a multiple of 4: 5 gives 8 & ~3 = 8, while 8 gives 11 & ~3 = 8.
constexpr size_t pad4(size_t n) {
  return (n + 3) & ~size_t(3);
}

// Follows the ELF note layout: three 32-bit words, then name and descriptor, each filled up to a
// 4-byte boundary. No field needs compiler padding, so the struct's bytes are the note itself.
struct elf_note {
  uint32_t n_namesz;
  uint32_t n_descsz;
  uint32_t n_type;
  char name[4];
  char desc[pad4(sizeof dlopen_json)];
};

constexpr elf_note make_note() {
  // The descriptor size counts the JSON with its terminating null but not the fill bytes after it;
  // the name size 4 likewise includes the null. The empty braces zero desc, so the fill bytes stay
  // zero after the copy.
  elf_note note{4, sizeof dlopen_json, 0x407c0c0a, {'F', 'D', 'O', '\0'}, {}};
  for (size_t i = 0; i < sizeof dlopen_json; i++)
    note.desc[i] = dlopen_json[i];
  return note;
}

// Nothing refers to this object, so the used attribute is what keeps the compiler from dropping
// it.
__attribute__((section(".note.dlopen"), used, aligned(4))) const elf_note dlopen_note = make_note();

} // namespace

bool sel_enabled(void) {
  if (!may_exist("/sys/fs/selinux/enforce") && !may_exist("/selinux/enforce"))
    return false;
  auto f = library().is_selinux_enabled;
  // The library's error result of -1 counts as disabled, just like 0.
  return f && f() > 0;
}

// The wrappers: call the function when it was resolved, otherwise fail with
// FAILURE and errno ENOTSUP.
#define FORWARD(name, failure, ...)                                                                \
  auto f = library().name;                                                                         \
  if (!f) {                                                                                        \
    errno = ENOTSUP;                                                                               \
    return failure;                                                                                \
  }                                                                                                \
  return f(__VA_ARGS__)

// FORWARD supplies the whole body, including the return. Without the library, con is left
// unwritten; on success the caller releases the string with sel_freecon.
int sel_getcon(char **con) {
  FORWARD(getcon, -1, con);
}
int sel_getfilecon(const char *path, char **con) {
  FORWARD(getfilecon, -1, path, con);
}
int sel_lgetfilecon(const char *path, char **con) {
  FORWARD(lgetfilecon, -1, path, con);
}
int sel_fgetfilecon(int fd, char **con) {
  FORWARD(fgetfilecon, -1, fd, con);
}
// The class type is unsigned, so failure is 0 here rather than -1.
security_class_t sel_mode_to_security_class(mode_t mode) {
  FORWARD(mode_to_security_class, 0, mode);
}
int sel_security_compute_create(const char *scon, const char *tcon, security_class_t tclass,
                                char **newcon) {
  FORWARD(security_compute_create, -1, scon, tcon, tclass, newcon);
}
int sel_matchpathcon(const char *path, mode_t mode, char **con) {
  FORWARD(matchpathcon, -1, path, mode, con);
}
int sel_matchpathcon_init_prefix(const char *path, const char *prefix) {
  FORWARD(matchpathcon_init_prefix, -1, path, prefix);
}
context_t sel_context_new(const char *str) {
  FORWARD(context_new, nullptr, str);
}
// The string belongs to con and must not be freed separately.
const char *sel_context_type_get(context_t con) {
  FORWARD(context_type_get, nullptr, con);
}
int sel_context_type_set(context_t con, const char *type) {
  FORWARD(context_type_set, -1, con, type);
}
// The result is owned by con and lasts until the next sel_context_str or sel_context_free on it,
// so copy it to keep it longer.
char *sel_context_str(context_t con) {
  FORWARD(context_str, nullptr, con);
}
// A null context restores the policy's default labelling for new files.
int sel_setfscreatecon(const char *context) {
  FORWARD(setfscreatecon, -1, context);
}
int sel_getfscreatecon(char **con) {
  FORWARD(getfscreatecon, -1, con);
}
int sel_lsetfilecon(const char *path, const char *con) {
  FORWARD(lsetfilecon, -1, path, con);
}
int sel_fsetfilecon(int fd, const char *con) {
  FORWARD(fsetfilecon, -1, fd, con);
}

// Releasing nothing needs no library.
void sel_freecon(char *con) {
  if (con)
    if (auto f = library().freecon)
      f(con);
}
void sel_context_free(context_t con) {
  if (con)
    if (auto f = library().context_free)
      f(con);
}
