#pragma once
// A small tmpfs mounted for one test, to see what the code does when the
// disk fills up. Mounting needs the right to do so (root here); without it
// `mounted()` is false and the test skips. Unmounted when it goes away.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kiv::testing {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, int megabytes) : at_(at) {
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) mounted_ = true;
    else why_not_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_ && ::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed, for the skip message.
  std::string skip_reason() const { return "cannot mount a tmpfs at " + at_.string() + ": " + why_not_; }

  // Bytes still free.
  uint64_t free_bytes() const {
    struct statvfs disk {};
    if (::statvfs(at_.c_str(), &disk) != 0) return 0;
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  }

  // Writes a file of zeros until no more than `leave` bytes are free.
  void fill(uint64_t leave = 0) {
    std::ofstream filler(at_ / ("filler" + std::to_string(fillers_++)), std::ios::binary);
    const std::vector<char> block(64 * 1024, '\0');
    for (uint64_t free = free_bytes(); free > leave && filler; free = free_bytes()) {
      const uint64_t size = std::min<uint64_t>(block.size(), free - leave);
      filler.write(block.data(), static_cast<std::streamsize>(size));
      filler.flush();
    }
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_not_;
  int fillers_ = 0;
};

}  // namespace kiv::testing
