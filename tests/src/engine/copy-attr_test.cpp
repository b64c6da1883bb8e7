// Ownership, permission and security-context transfer of the engine.
#include "copy-acl.hpp"
#include "copy-attr.hpp"
#include "copy.hpp"
#include "gettext.hpp"
#include "qcopy-acl.hpp"
#include "set-acl.hpp"
#include "set-permissions.hpp"

#include "support/capture.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::file_info;
using harness::write_file;

std::string prog() {
  return program_invocation_name;
}

class SetOwner : public harness::FsTest {};

// An existing set-user-id file that is to end up 0644 under another owner
// is first cut down to 0600, so the new owner never sees the old bits.
TEST_F(SetOwner, RestrictsAnExistingFileBeforeGivingItAway) {
  SKIP_UNLESS_ROOT();
  write_file(path("src"), "s", 0644);
  write_file(path("dst"), "d", 04755);
  ASSERT_EQ(chmod(path("dst").c_str(), 04755), 0);
  ASSERT_EQ(chown(path("src").c_str(), 65534, 65534), 0);
  cp_options x;
  cp_options_default(&x);
  x.preserve_mode = true;
  struct stat src_sb, dst_sb;
  ASSERT_EQ(stat(path("src").c_str(), &src_sb), 0);
  ASSERT_EQ(stat(path("dst").c_str(), &dst_sb), 0);
  int fd = open(path("dst").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(set_owner(&x, path("dst").c_str(), fd, &src_sb, false, &dst_sb), 1);
  close(fd);
  harness::FileInfo d = file_info(path("dst"));
  EXPECT_EQ(d.mode, 0600u);
  EXPECT_EQ(d.uid, 65534u);
  EXPECT_EQ(d.gid, 65534u);
}

// Without privileges the refusal is silent and the result 0; with them,
// the same refusal is reported (as with require_preserve it fails).
TEST_F(SetOwner, RefusalIsToleratedOnlyWithoutPrivileges) {
  SKIP_UNLESS_ROOT();
  write_file(path("src"), "s", 0644);
  ASSERT_EQ(chmod(tmp->path().c_str(), 0777), 0);
  std::string src = path("src"), dst = path("dst");
  std::string failure = harness::in_child([&]() -> std::string {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      return "cannot drop privileges";
    int fd = open(dst.c_str(), O_WRONLY | O_CREAT, 0600);
    struct stat src_sb, dst_sb;
    stat(src.c_str(), &src_sb);
    fstat(fd, &dst_sb);
    cp_options x;
    cp_options_default(&x);
    int r = 9;
    std::string err = harness::capture_output(
        stderr, [&] { r = set_owner(&x, dst.c_str(), fd, &src_sb, true, &dst_sb); });
    if (r != 0 || !err.empty())
      return "unprivileged: " + std::to_string(r) + " " + err;
    // Claiming the privilege makes the same refusal a reported failure.
    x.chown_privileges = true;
    x.require_preserve = true;
    err = harness::capture_output(
        stderr, [&] { r = set_owner(&x, dst.c_str(), -1, &src_sb, true, &dst_sb); });
    std::string want =
        prog() + ": failed to preserve ownership for '" + dst + "': Operation not permitted\n";
    if (r != -1 || err != want)
      return "privileged: " + std::to_string(r) + " " + err;
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST_F(SetOwner, PermissionLayerQuotesInTheLocaleStyle) {
  cp_options x;
  cp_options_default(&x);
  // In the C locale the locale style differs from the shell style in how
  // it escapes a quote in the name: it\'s rather than it'\''s.
  locale_init();
  setlocale(LC_ALL, "C");
  std::string missing = path("it's");
  std::string shown = path("it\\'s");
  int r = 0;
  std::string err =
      harness::capture_output(stderr, [&] { r = set_acl(missing.c_str(), -1, 0644); });
  EXPECT_NE(r, 0);
  EXPECT_EQ(err, prog() + ": setting permissions for '" + shown + "': No such file or directory\n");
  err =
      harness::capture_output(stderr, [&] { r = copy_acl("src", -1, missing.c_str(), -1, 0644); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err,
            prog() + ": preserving permissions for '" + shown + "': No such file or directory\n");
  write_file(path("f"), "", 0600);
  EXPECT_EQ(qcopy_acl("src", -1, path("f").c_str(), -1, 0751), 0);
  EXPECT_EQ(file_info(path("f")).mode, 0751u);
  EXPECT_EQ(chmod_or_fchmod(path("f").c_str(), -1, 0640), 0);
  EXPECT_EQ(file_info(path("f")).mode, 0640u);
}

// Without SELinux every context call fails as ignorable: preserving a context
// then goes on in silence, unless the context is required or only
// metadata is copied.
TEST_F(SetOwner, ContextStepsWithoutSelinux) {
  write_file(path("src"), "s");
  struct Row {
    bool data_copy_required, require_preserve_context;
    bool want_ok;
    bool want_message;
  };
  constexpr Row rows[] = {
      {true, false, true, false}, {false, false, true, true}, {true, true, false, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.data_copy_required) + std::to_string(r.require_preserve_context));
    cp_options x;
    cp_options_default(&x);
    x.preserve_security_context = true;
    x.data_copy_required = r.data_copy_required;
    x.require_preserve_context = r.require_preserve_context;
    bool ok = !r.want_ok;
    std::string err = harness::capture_output(stderr, [&] {
      ok = set_process_security_ctx(path("src").c_str(), path("dst").c_str(), 0644, true, &x);
    });
    EXPECT_EQ(ok, r.want_ok);
    // The C library's libselinux answers "no data" for a file without a
    // context attribute; a file system without attributes answers "not
    // supported".
    std::string head = prog() + ": failed to get security context of '" + path("src") + "': ";
    if (r.want_message) {
      EXPECT_TRUE(err == head + "Operation not supported\n" || err == head + "No data available\n")
          << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  // -Z without SELinux: an unsupported default context is no error.
  cp_options x;
  cp_options_default(&x);
  x.set_security_context = true;
  x.data_copy_required = true;
  bool ok = false;
  std::string err = harness::capture_output(stderr, [&] {
    ok = set_process_security_ctx(path("src").c_str(), path("dst").c_str(), 0644, true, &x);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(ignorable_ctx_err(ENODATA));
  EXPECT_TRUE(ignorable_ctx_err(ENOTSUP));
  EXPECT_FALSE(ignorable_ctx_err(ENOENT));
}

} // namespace
