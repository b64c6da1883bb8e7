// libselinux, loaded only when a run needs it.
//
// install is built against libselinux's headers but does not link the
// library: sel_enabled() decides whether SELinux is enabled, and the sel_
// functions call the library's function of the same name without the
// prefix, with the same arguments and results.  The library
// ("libselinux.so.1", found the way the dynamic loader finds any library)
// is loaded at the first call that needs it.
//
// sel_enabled() is false without loading anything when neither
// /sys/fs/selinux/enforce nor /selinux/enforce exists (no SELinux file
// system is mounted); otherwise it loads the library and is true when
// is_selinux_enabled() returns a value above 0.  A library that cannot be
// loaded counts as "not enabled".
//
// When the library, or one of its functions, is missing, a call fails the
// way an unsupported operation does: -1 (or null, or class 0) with errno
// ENOTSUP; sel_freecon and sel_context_free then do nothing.
//
// The binary declares the optional dependency in an ELF .note.dlopen note.
#pragma once

#include <selinux/context.h>
#include <selinux/selinux.h>

[[nodiscard]] bool sel_enabled(void);

[[nodiscard]] int sel_getcon(char **con);
[[nodiscard]] int sel_getfilecon(const char *path, char **con);
[[nodiscard]] int sel_lgetfilecon(const char *path, char **con);
[[nodiscard]] int sel_fgetfilecon(int fd, char **con);
void sel_freecon(char *con);
[[nodiscard]] security_class_t sel_mode_to_security_class(mode_t mode);
[[nodiscard]] int sel_security_compute_create(const char *scon, const char *tcon,
                                              security_class_t tclass, char **newcon);
[[nodiscard]] int sel_matchpathcon(const char *path, mode_t mode, char **con);
int sel_matchpathcon_init_prefix(const char *path, const char *prefix);
[[nodiscard]] context_t sel_context_new(const char *str);
void sel_context_free(context_t con);
[[nodiscard]] const char *sel_context_type_get(context_t con);
[[nodiscard]] int sel_context_type_set(context_t con, const char *type);
[[nodiscard]] char *sel_context_str(context_t con);
[[nodiscard]] int sel_setfscreatecon(const char *context);
[[nodiscard]] int sel_getfscreatecon(char **con);
[[nodiscard]] int sel_lsetfilecon(const char *path, const char *con);
[[nodiscard]] int sel_fsetfilecon(int fd, const char *con);
