// Scratch file systems for tests that must run on a given file system.
//
// ScratchFs(DIR, TYPE, SIZE) mounts a fresh, empty file system of TYPE
// ("tmpfs", or any type with a mkfs.TYPE program, made on a sparse image
// file of SIZE bytes under DIR and mounted through a loop device) at
// DIR/TYPE.  The mount is made in a private mount namespace that the
// calling process enters on first use, so nothing outside the process
// ever sees it; the destructor unmounts it.  When the machine cannot host
// it (not root, no namespaces, no mkfs, no loop device), path() is empty
// and why() says what was missing: the caller skips.  SIZE is a size as
// mount and truncate take it ("1m", "32M").
#pragma once

#include <string>

namespace harness {

class ScratchFs {
public:
  ScratchFs(const std::string &dir, const std::string &type, const std::string &size);
  ~ScratchFs();
  ScratchFs(const ScratchFs &) = delete;
  ScratchFs &operator=(const ScratchFs &) = delete;
  const std::string &path() const { return path_; }
  const std::string &why() const { return why_; }

private:
  std::string path_, why_;
};

} // namespace harness
