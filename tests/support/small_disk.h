#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

// A small file system of its own at `folder` (a tmpfs of `size`, such as
// "256k") for a test to fill; unmounted with the object. Needs root.
class TSmallDisk {
public:
  TSmallDisk(const std::string &folder, const char *size) : folder_(folder) {
    mounted_ =
        mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted_)
      error_ = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
  }
  ~TSmallDisk() {
    if (mounted_)
      umount2(folder_.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk &) = delete;
  TSmallDisk &operator=(const TSmallDisk &) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted, to skip with.
  const std::string &error() const { return error_; }

private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};
