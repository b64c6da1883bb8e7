// The copy options record: its defaults, its validity rules and the policy
// helpers the engine shares.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "copy.hpp"
#include "support/child.hpp"

namespace {

TEST(CpOptions, DefaultIsZeroExceptPrivilegesAndRenameErrno) {
  cp_options x;
  memset(&x, 0xa5, sizeof x);
  cp_options_default(&x);
  bool root = geteuid() == 0;
  EXPECT_EQ(x.chown_privileges, root);
  EXPECT_EQ(x.owner_privileges, root);
  EXPECT_EQ(x.rename_errno, -1);
  EXPECT_EQ(x.backup_type, no_backups);
  EXPECT_EQ(x.sparse_mode, SPARSE_UNUSED);
  EXPECT_EQ(x.mode, 0u);
  EXPECT_FALSE(x.set_mode || x.verbose || x.last_file || x.install_mode);
  EXPECT_EQ(x.dest_info, nullptr);
  EXPECT_EQ(x.src_info, nullptr);
}

TEST(CpOptions, EnumeratorNumbers) {
  EXPECT_EQ(int(numbered_backups), 3);
  EXPECT_EQ(int(DEREF_UNDEFINED), 1);
  EXPECT_EQ(int(DEREF_ALWAYS), 4);
  EXPECT_EQ(int(I_ALWAYS_YES), 1);
  EXPECT_EQ(int(I_UNSPECIFIED), 4);
  EXPECT_EQ(int(SPARSE_ALWAYS), 3);
  EXPECT_EQ(int(REFLINK_ALWAYS), 2);
}

cp_options valid_record() {
  cp_options x;
  cp_options_default(&x);
  x.sparse_mode = SPARSE_AUTO;
  return x;
}

TEST(CpOptions, ValidOptions) {
  struct Case {
    const char *name;
    void (*change)(cp_options &);
    const char *failed_condition; // null: the record is valid
  };
  const Case cases[] = {
      {"fresh record", [](cp_options &) {}, nullptr},
      {"sparse never", [](cp_options &x) { x.sparse_mode = SPARSE_NEVER; }, nullptr},
      {"sparse always with reflink auto",
       [](cp_options &x) {
         x.sparse_mode = SPARSE_ALWAYS;
         x.reflink_mode = REFLINK_AUTO;
       },
       nullptr},
      {"reflink always with sparse auto", [](cp_options &x) { x.reflink_mode = REFLINK_ALWAYS; },
       nullptr},
      {"numbered backups", [](cp_options &x) { x.backup_type = numbered_backups; }, nullptr},
      {"hard link alone", [](cp_options &x) { x.hard_link = true; }, nullptr},
      {"backup type out of range",
       [](cp_options &x) {
         unsigned int four = 4; // not an enumerator, so stored as a number
         memcpy(&x.backup_type, &four, sizeof four);
       },
       "VALID_BACKUP_TYPE (co->backup_type)"},
      {"sparse unused", [](cp_options &x) { x.sparse_mode = SPARSE_UNUSED; },
       "VALID_SPARSE_MODE (co->sparse_mode)"},
      {"sparse out of range", [](cp_options &x) { x.sparse_mode = static_cast<Sparse_type>(4); },
       "VALID_SPARSE_MODE (co->sparse_mode)"},
      {"reflink out of range", [](cp_options &x) { x.reflink_mode = static_cast<Reflink_type>(3); },
       "VALID_REFLINK_MODE (co->reflink_mode)"},
      {"hard and symbolic links", [](cp_options &x) { x.hard_link = x.symbolic_link = true; },
       "!(co->hard_link && co->symbolic_link)"},
      {"reflink always with sparse never",
       [](cp_options &x) {
         x.reflink_mode = REFLINK_ALWAYS;
         x.sparse_mode = SPARSE_NEVER;
       },
       "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cp_options x = valid_record();
    c.change(x);
    if (!c.failed_condition) {
      EXPECT_TRUE(valid_options(&x));
    } else {
      // The message names the condition; the process aborts.
      std::string expected = std::string("Assertion `") + c.failed_condition + "' failed";
      for (char &ch : expected)
        if (strchr("()!&=*+.[]", ch))
          ch = '.';
      EXPECT_DEATH((void)valid_options(&x), expected);
    }
  }
  EXPECT_DEATH((void)valid_options(nullptr), "Assertion `co != NULL' failed");
}

TEST(CpOptions, FreshDefaultIsNotValid) {
  cp_options x;
  cp_options_default(&x);
  EXPECT_DEATH((void)valid_options(&x), "VALID_SPARSE_MODE");
}

TEST(CpOptions, FailureOk) {
  struct Case {
    int err;
    bool privileges, ok;
  };
  const Case cases[] = {
      {EPERM, false, true}, {EINVAL, false, true}, {EACCES, false, false},
      {EPERM, true, false}, {EINVAL, true, false}, {0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.err << " " << c.privileges);
    cp_options x = valid_record();
    x.chown_privileges = c.privileges;
    x.owner_privileges = !c.privileges;
    errno = c.err;
    EXPECT_EQ(chown_failure_ok(&x), c.ok);
    x.owner_privileges = c.privileges;
    x.chown_privileges = !c.privileges;
    errno = c.err;
    EXPECT_EQ(owner_failure_ok(&x), c.ok);
  }
}

// The umask is read once: later changes are not seen, and reading it
// leaves it as it was.
// The umask is cached once per process, so the case runs in a process of
// its own, where no earlier test can have filled the cache.
TEST(CpOptions, CachedUmask) {
  harness::isolated([] {
    umask(027);
    EXPECT_EQ(cached_umask(), 027u) << "first read";
    EXPECT_EQ(umask(0), 027u) << "umask changed by the read";
    EXPECT_EQ(cached_umask(), 027u) << "second read saw the new umask";
  });
}

TEST(CpOptions, SeenFileSetsAreMade) {
  cp_options x = valid_record();
  dest_info_init(&x);
  src_info_init(&x);
  ASSERT_NE(x.dest_info, nullptr);
  ASSERT_NE(x.src_info, nullptr);
  EXPECT_EQ(hash_get_n_entries(x.dest_info), 0u);
  hash_free(x.dest_info);
  hash_free(x.src_info);
}

} // namespace
