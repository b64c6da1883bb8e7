// Whether other users can change a directory's entries.
//
// directory_is_shared(FD, ST) is true when someone other than the effective
// user and root can make, rename or remove entries in the directory open as
// FD (any descriptor, O_PATH included) whose status is *ST: it is owned by
// such a user, or its mode bits or its access ACL grant write permission to
// its group, to another named user or group, or to others.  A sticky bit
// does not make a directory unshared: others cannot rename or remove this
// user's entries there, but they can plant their own.
//
// The group bits of a directory with an access ACL hold the ACL's mask, the
// most any named entry or the owning group is granted; so only when they
// allow writing is the ACL read, to tell whether an entry other than the
// effective user's or root's really can.  An ACL that cannot be read counts
// as shared.
//
//   owner me, 0755 => false      owner me, 0775 => true     owner me, 1777 => true
//   owner root, 0755 => false    owner other, 0700 => true
//   owner me, 0775 with ACL u:me:rwx, g::r-x => false
#pragma once

#include <sys/stat.h>

[[nodiscard]] bool directory_is_shared(int fd, struct stat const *st);
