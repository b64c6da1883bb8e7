/*
 * Checks each requirement for a mount in turn; the first failure fills why_, and path_, set only
 * on success, tells the destructor whether to unmount.
 */
#include "support/mount.hpp"

#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {

namespace {

bool enter_private_namespace() {
  // The static keeps the first outcome, even a failure. The new namespace can inherit shared
  // propagation, so without MS_PRIVATE later mounts could still appear outside.
  static const bool entered =
      unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return entered;
}

bool shell(const std::string &command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// mkdir also fails on an existing directory, so a second "tmpfs" under the same dir is refused.
ScratchFs::ScratchFs(const std::string &dir, const std::string &type, const std::string &size) {
  std::string mnt = dir + "/" + type;
  if (geteuid() != 0)
    why_ = "needs root";
  else if (!enter_private_namespace())
    why_ = "no mount namespace";
  else if (mkdir(mnt.c_str(), 0755) != 0)
    why_ = "cannot make " + mnt;
  else if (type == "tmpfs") {
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0)
      why_ = "cannot mount tmpfs";
  } else if (!shell("command -v mkfs." + type))
    why_ = "mkfs." + type + " is missing";
  else {
    std::string img = dir + "/" + type + ".img";
    if (!shell("truncate -s " + size + " " + img + " && mkfs." + type + " -q -F " + img +
               " && mount -o loop " + img + " " + mnt))
      why_ = "cannot mount " + type + " (loop devices?)";
  }
  if (why_.empty())
    path_ = mnt;
}

ScratchFs::~ScratchFs() {
  // MNT_DETACH lets this succeed while files there are still open.
  if (!path_.empty())
    umount2(path_.c_str(), MNT_DETACH);
}

} // namespace harness
