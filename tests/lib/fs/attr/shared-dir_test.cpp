// Which directories count as shared: owner, group and other write bits,
// the sticky bit, access ACL entries, root's and another user's
// directories, seen by an unprivileged effective user.
#include "shared-dir.hpp"

#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t me = 65534;
constexpr uid_t other = 65533;

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, GROUP = 0x08,
                        MASK = 0x10, OTHER = 0x20;
constexpr std::uint32_t no_id = 0xffffffff;

// An access ACL in the kernel's form: named entries between the owner's,
// the group's, a mask of rwx and others' r-x.
std::string acl_xattr(std::vector<AclEntry> named_users, std::uint16_t group_perm,
                      std::vector<AclEntry> named_groups) {
  std::vector<AclEntry> all{{USER_OBJ, 7, no_id}};
  all.insert(all.end(), named_users.begin(), named_users.end());
  all.push_back({GROUP_OBJ, group_perm, no_id});
  all.insert(all.end(), named_groups.begin(), named_groups.end());
  all.push_back({MASK, 7, no_id});
  all.push_back({OTHER, 5, no_id});
  std::string out(4, '\0');
  std::uint32_t version = 2;
  std::memcpy(out.data(), &version, 4);
  for (AclEntry const &e : all)
    out.append(reinterpret_cast<char const *>(&e), sizeof e);
  return out;
}

struct Case {
  char const *name;
  uid_t owner;
  mode_t mode;
  std::string acl; // empty: none
  bool shared;
};

// Asks directory_is_shared in a child whose effective user is `me`, with a
// descriptor of the kind given, opened before the privileges were dropped.
bool shared_as_me(std::string const &dir, int open_flags) {
  int fd = open(dir.c_str(), open_flags | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << dir << ": " << std::strerror(errno);
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(me, me, me) != 0 || setresuid(me, me, me) != 0)
      _exit(3);
    _exit(directory_is_shared(fd, &st) ? 1 : 0);
  }
  close(fd);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class SharedDir : public harness::FsTest {};

TEST_F(SharedDir, OwnerBitsAndAcls) {
  if (!harness::is_root())
    GTEST_SKIP() << "needs root to give directories to other users";
  const Case cases[] = {
      {"mine, 0755", me, 0755, "", false},
      {"mine, group write", me, 0775, "", true},
      {"mine, other write", me, 0757, "", true},
      {"mine, sticky 1777", me, 01777, "", true},
      {"mine, sticky 1755", me, 01755, "", false},
      {"root's, 0755", 0, 0755, "", false},
      {"root's, 0777", 0, 0777, "", true},
      {"another user's, 0755", other, 0755, "", true},
      {"another user's, 0700", other, 0700, "", true},
      {"ACL: another user may write", me, 0755, acl_xattr({{USER, 7, other}}, 5, {}), true},
      {"ACL: a named group may write", me, 0755, acl_xattr({}, 5, {{GROUP, 7, 4242}}), true},
      {"ACL: the owning group may write", me, 0755, acl_xattr({}, 7, {}), true},
      {"ACL: only I and root may write", me, 0755,
       acl_xattr({{USER, 7, me}, {USER, 7, 0}}, 5, {{GROUP, 5, 4242}}), false},
  };
  int n = 0;
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = path("d");
    dir += std::to_string(n++);
    harness::make_dir(dir, 0700);
    ASSERT_EQ(chown(dir.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    if (!c.acl.empty() &&
        setxattr(dir.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0) != 0) {
      ASSERT_TRUE(errno == ENOTSUP) << std::strerror(errno);
      continue; // no ACLs on this file system
    }
    EXPECT_EQ(shared_as_me(dir, O_PATH), c.shared) << "through an O_PATH descriptor";
    EXPECT_EQ(shared_as_me(dir, O_RDONLY), c.shared) << "through a readable descriptor";
  }
}

TEST_F(SharedDir, OwnDirectoryClosedToOthersIsNotShared) {
  struct stat st;
  ASSERT_EQ(chmod(tmp->path().c_str(), 0755), 0);
  ASSERT_EQ(stat(tmp->path().c_str(), &st), 0);
  int fd = open(tmp->path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(directory_is_shared(fd, &st));
  close(fd);
}

} // namespace
